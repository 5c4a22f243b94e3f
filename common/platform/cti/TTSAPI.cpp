/*
 * Loads a driver library at run time, keeps the addresses of its entry points and forwards calls
 * through them. LoginServer binds the library, registers the static callbacks and logs in;
 * call-control requests then run directly or through the request queue, depending on the driver's
 * processing mode. Many other calls drain the queue first, so that they do not overtake earlier
 * requests. Driver callbacks find the object through gCurrent and call its hooks under hookLock_,
 * confirmations passing the queue first. The addresses and gCurrent are process-wide, so callbacks
 * reach only the object built last.
 */
#include "common/platform/cti/TTSAPI.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "common/platform/ProgramFolder.h"
#include "common/platform/cti/TTAPIEntryPoints.h"

namespace common {

namespace {

constexpr size_t kEntryCount = common::TTAPIEntryPoints.size();

// The bound addresses, process-wide as the driver library is; read by any
// thread, written by the binding.
std::array<std::atomic<void*>, kEntryCount> gEntries{};
// The object the static callbacks report to, as their signatures carry no object pointer.
std::atomic<TTSAPI*> gCurrent{nullptr};

// Answers kEntryCount, one past the last valid index, for an unknown name; Checked relies on that.
constexpr size_t IndexOf(std::string_view name)
{
    for (size_t i = 0; i < kEntryCount; ++i)
        if (common::TTAPIEntryPoints[i].Name == name) return i;
    return kEntryCount;
}

// Taking the index as a template argument forces IndexOf to run at compile time, so a misspelt
// name in TTAPI_ENTRY fails the build instead of reading past the table.
template <size_t Index>
constexpr size_t Checked()
{
    static_assert(Index < kEntryCount, "no such entry point");
    return Index;
}

void ClearEntries()
{
    for (auto& e : gEntries) e.store(nullptr);
}

// A string_view need not end in a zero byte, while the driver and the loader take C strings.
std::string Text(std::string_view v) { return std::string(v); }

std::string Upper(std::string_view v)
{
    std::string s(v);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

bool FileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The typed address of an entry point, nullptr while it is not bound.
#define TTAPI_ENTRY(name) \
    reinterpret_cast<decltype(&::TTAPI##name)>(gEntries[Checked<IndexOf("TTAPI" #name)>()].load())

// Calls the entry point when bound, else yields the not-loaded value.
#define TTAPI_CALL(notLoaded, name, ...)                        \
    do {                                                        \
        auto fn = handle_.load() ? TTAPI_ENTRY(name) : nullptr;        \
        if (!fn) return notLoaded;                              \
        return fn(__VA_ARGS__);                                 \
    } while (0)

// A call-control request (see Request); the arguments are copied into the
// request, as a queued one outlives the caller's.
// An entry point that is not bound answers -1 at once, as without the queue.
#define TTAPI_REQUEST(capture, name, ...)                                                     \
    do {                                                                                      \
        if (!handle_.load() || !TTAPI_ENTRY(name)) return -1;                                 \
        return Request([this, TTAPI_UNPACK capture]() -> int32_t { TTAPI_CALL(-1, name, __VA_ARGS__); }); \
    } while (0)
// Strips the parentheses around a capture list, which keep its commas from splitting it into
// several macro arguments.
#define TTAPI_UNPACK(...) __VA_ARGS__

TTSAPI::TTSAPI(std::string programFolder) : programFolder_(std::move(programFolder))
{
    // The folder ends up empty or with a trailing slash, so BindLibrary can append a file name
    // directly.
    if (programFolder_.empty()) programFolder_ = common::ProgramFolder();
    if (!programFolder_.empty() && programFolder_.back() != '/') programFolder_ += '/';
    // The queue is made before gCurrent is set, because OnConfirmation reaches it through that
    // pointer.
    requests_ = std::make_unique<TCTRequestQueue>([this](const TTAPIConfirmation& c) { DeliverConfirmation(c); });
    gCurrent.store(this);
}

TTSAPI::~TTSAPI()
{
    // Clears gCurrent only if it still points here, so a newer object keeps its callbacks.
    // Callbacks raised during the logout below then find no object and are dropped, unless a newer
    // one has taken over.
    TTSAPI* self = this;
    gCurrent.compare_exchange_strong(self, nullptr);
    // The queue's thread calls into the library: it ends before the library
    // goes. The queue itself stays until the driver's own thread, which
    // hands it the confirmations, has ended with the logout.
    if (requests_) requests_->Stop();
    FreeLibrary();
}

TTSAPI* TTSAPI::Current() { return gCurrent.load(); }

// The name must match exactly; an empty answer marks an unknown driver, which LoginServer refuses
// before it touches the loaded library.
std::string_view TTSAPI::LibraryFileOf(std::string_view driverName)
{
    if (driverName == kDriver14Name) return kDriver14File;
    if (driverName == kDriver2xName) return kDriver2xFile;
    return {};
}

void TTSAPI::FreeLibrary()
{
    void* handle = handle_.load();
    if (!handle) return;
    // A driver still logged in runs threads of its own inside the library:
    // it is logged out before its code is unmapped.
    if (auto loggedIn = TTAPI_ENTRY(IsLoggedIn); loggedIn && loggedIn())
        if (auto logout = TTAPI_ENTRY(LogoutServer)) logout();
    // Addresses and handle are withdrawn before the unmapping, so calls that start afterwards
    // yield the not-loaded value instead of jumping into code that is gone.
    ClearEntries();
    handle_.store(nullptr);
    loadedPath_.clear();
    ::dlclose(handle);
}

bool TTSAPI::BindLibrary(std::string_view fileName, bool raise)
{
    bindError_.clear();
    try {
        FreeLibrary();
        // The program folder first, then the library path.
        const std::string local = programFolder_ + Text(fileName);
        const std::string path = FileExists(local) ? local : Text(fileName);
        // RTLD_NOW makes unresolved symbols fail here rather than at some later call; RTLD_LOCAL
        // keeps the driver's symbols out of the lookups of other libraries.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error("Unable to load DLL " + Upper(fileName));
        // Stored before the lookups, so that after a missing entry point the next FreeLibrary
        // still finds the handle and closes it.
        handle_.store(handle);
        loadedPath_ = path;
        bool mwiComplete = true;
        for (size_t i = 0; i < kEntryCount; ++i) {
            const common::TTAPIEntryPoint& entry = common::TTAPIEntryPoints[i];
            void* address = ::dlsym(handle, Text(entry.Name).c_str());
            gEntries[i].store(address);
            if (address) continue;
            if (entry.Binding == common::TTAPIBinding::Required)
                throw std::runtime_error("Cannot find DLL function " + Text(entry.Name));
            if (entry.Binding == common::TTAPIBinding::OptionalGroup) mwiComplete = false;
        }
        // A library that exports TTAPIQueryMWI and TTAPISetMWI but not TTAPIGetMWI loses the first
        // two here, and SetMWI then answers -1.
        if (!mwiComplete)
            for (size_t i = 0; i < kEntryCount; ++i)
                if (common::TTAPIEntryPoints[i].Binding == common::TTAPIBinding::OptionalGroup) gEntries[i].store(nullptr);
        return true;
    } catch (const std::exception& e) {
        bindError_ = e.what();
        if (raise) throw;
        return false;
    }
}

// Finds the usable drivers by binding each in turn, so one that lacks a required entry point
// counts as absent. Once both have been tried, neither stays loaded. Found names are appended to
// the list, which may be null; 0 means that at least one driver was found.
int32_t TTSAPI::EnumServers(std::vector<std::string>* names)
{
    try {
        // Binding frees the loaded library: never while a login is in force.
        if (IsLoggedIn()) return -1;
        driver14Present_ = BindLibrary(kDriver14File);
        FreeLibrary();
        if (driver14Present_ && names) names->emplace_back(kDriver14Name);
        driver2xPresent_ = BindLibrary(kDriver2xFile);
        FreeLibrary();
        if (driver2xPresent_ && names) names->emplace_back(kDriver2xName);
        return (driver14Present_ || driver2xPresent_) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

// ---- callbacks

template <class Hook, class... Args>
void TTSAPI::Deliver(Hook THooks::*member, Args&&... args) noexcept
{
    // The callers are C callbacks of the driver, so what a hook throws is swallowed here and does
    // not travel into the driver's code.
    try {
        TTSAPI* self = gCurrent.load();
        if (!self) return;
        // Under the hooks' lock, so that once a hook is unset no call of it
        // is still under way.
        std::scoped_lock guard(self->hookLock_);
        const Hook& hook = self->hooks_.*member;
        // Runs with the lock held: a slow hook holds up deliveries and hook changes on other
        // threads.
        if (hook) hook(std::forward<Args>(args)...);
    } catch (...) {
    }
}

// A null text becomes an empty one, and a message whose copy cannot be made is dropped.
void TTSAPI::OnDebug(int32_t kind, const char* text)
{
    std::string copy;
    try {
        copy = text ? text : "";
    } catch (...) {
        return;
    }
    Deliver(&THooks::Error, kind, copy);
}

// The hook is given a local copy of the record, not the driver's own, and a null event is ignored.
// OnEnvironment and OnMedia work the same way.
void TTSAPI::OnLine(const TTAPILineEvent* event)
{
    if (!event) return;
    const TTAPILineEvent copy = *event;
    Deliver(&THooks::Line, copy);
}

void TTSAPI::OnEnvironment(const TTAPIEnvironmentEvent* event)
{
    if (!event) return;
    const TTAPIEnvironmentEvent copy = *event;
    Deliver(&THooks::System, copy);
}

// Unlike the other callbacks, this one does not go straight to the hook: while a request is with
// the driver the confirmation waits in the queue and is delivered later, on the queue's thread.
void TTSAPI::OnConfirmation(const TTAPIConfirmation* confirmation)
{
    if (!confirmation) return;
    const TTAPIConfirmation copy = *confirmation;
    try {
        // Through the queue, which names the confirmations of its requests.
        if (TTSAPI* self = gCurrent.load(); self && self->requests_) self->requests_->Confirmed(copy);
    } catch (...) {
    }
}

// The queue's callback. It swallows what the hook throws, because on the queue's thread nothing
// else catches it and the process would end.
void TTSAPI::DeliverConfirmation(const TTAPIConfirmation& confirmation)
{
    try {
        std::scoped_lock guard(hookLock_);
        if (hooks_.Confirmation) hooks_.Confirmation(confirmation);
    } catch (...) {
    }
}

// Chooses the path of a call-control request. Sent directly, it gives the caller the driver's own
// answer, such as a negative code for a refusal. Queued, it gives the caller an identifier at
// once, 0x40000000 for the first request, and the same refusal arrives later as a confirmation
// under that identifier. Without a login the request is sent directly.
int32_t TTSAPI::Request(std::function<int32_t()> send)
{
    if (!synchronous_.load() || !requests_ || !IsLoggedIn()) return send();
    try {
        return requests_->Submit(std::move(send));
    } catch (...) {
        return -1;
    }
}

// Do not call this from a hook: the hook runs under hookLock_, and the queue's thread needs that
// lock to deliver a verdict before it can send the next request, so the wait might not end.
void TTSAPI::Drain()
{
    if (requests_) requests_->Drain();
}

void TTSAPI::ReadProcessingMode()
{
    const TTAPIEnvironmentProperty* property = GetEnvironmentProperty();
    // Any mode other than 2 turns the queue on; without a property record requests go directly.
    synchronous_.store(property && property->RequestProcessingMode != 2);
}

void TTSAPI::OnMedia(const TTAPIMediaEvent* event)
{
    if (!event) return;
    const TTAPIMediaEvent copy = *event;
    Deliver(&THooks::Media, copy);
}

// ---- hooks: registered with a loaded library first, then stored

namespace {
// Does nothing while no library is loaded or the entry point is unbound; a hook set that early is
// registered by RegisterAssignedCallbacks at login.
template <class Register, class Proc>
void RegisterWith(bool loaded, Register reg, Proc proc)
{
    if (loaded && reg) reg(proc);
}
}  // namespace

// The driver is called before hookLock_ is taken, so a callback it makes during the registration
// does not wait on this method. An empty hook still registers the static callback, and Deliver
// then finds nothing to call. The other setters follow the same order.
void TTSAPI::SetErrorHook(TErrorHook hook)
{
    RegisterWith(handle_.load() != nullptr, TTAPI_ENTRY(SetDebugCBProc), &TTSAPI::OnDebug);
    std::scoped_lock guard(hookLock_);
    hooks_.Error = std::move(hook);
}

void TTSAPI::SetDeviceEventHook(TLineEventHook hook)
{
    RegisterWith(handle_.load() != nullptr, TTAPI_ENTRY(SetLineEventCBProc), &TTSAPI::OnLine);
    std::scoped_lock guard(hookLock_);
    hooks_.Line = std::move(hook);
}

void TTSAPI::SetSystemEventHook(TSystemEventHook hook)
{
    RegisterWith(handle_.load() != nullptr, TTAPI_ENTRY(SetEnvironmentEventCBProc), &TTSAPI::OnEnvironment);
    std::scoped_lock guard(hookLock_);
    hooks_.System = std::move(hook);
}

void TTSAPI::SetConfirmationHook(TConfirmationHook hook)
{
    RegisterWith(handle_.load() != nullptr, TTAPI_ENTRY(SetConfirmationEventCBProc), &TTSAPI::OnConfirmation);
    std::scoped_lock guard(hookLock_);
    hooks_.Confirmation = std::move(hook);
}

void TTSAPI::SetMediaEventHook(TMediaEventHook hook)
{
    RegisterWith(handle_.load() != nullptr, TTAPI_ENTRY(SetMediaEventCBProc), &TTSAPI::OnMedia);
    std::scoped_lock guard(hookLock_);
    hooks_.Media = std::move(hook);
}

// A newly bound library knows nothing of hooks set before, so their callbacks are registered
// again. The hooks are copied first, which keeps the driver calls outside hookLock_.
void TTSAPI::RegisterAssignedCallbacks()
{
    THooks assigned;
    {
        std::scoped_lock guard(hookLock_);
        assigned = hooks_;
    }
    if (assigned.Error) RegisterWith(true, TTAPI_ENTRY(SetDebugCBProc), &TTSAPI::OnDebug);
    if (assigned.Line) RegisterWith(true, TTAPI_ENTRY(SetLineEventCBProc), &TTSAPI::OnLine);
    if (assigned.System) RegisterWith(true, TTAPI_ENTRY(SetEnvironmentEventCBProc), &TTSAPI::OnEnvironment);
    if (assigned.Confirmation) RegisterWith(true, TTAPI_ENTRY(SetConfirmationEventCBProc), &TTSAPI::OnConfirmation);
    if (assigned.Media) RegisterWith(true, TTAPI_ENTRY(SetMediaEventCBProc), &TTSAPI::OnMedia);
}

// ---- login

int32_t TTSAPI::LoginServer(uint32_t threadHandle, std::string_view userName, std::string_view applicationName,
                            std::string_view driverName, std::string_view password)
{
    try {
        if (IsLoggedIn()) return -1;
        const std::string_view file = LibraryFileOf(driverName);
        if (file.empty()) return -1;
        if (!BindLibrary(file)) return -1;
        // Comes before the login so that events raised during the login already reach the hooks.
        RegisterAssignedCallbacks();
        auto login = TTAPI_ENTRY(LoginServer);
        if (!login) return -1;
        // The clear password lives in this buffer for the call only.
        std::string secret(password);
        // The temporary texts live until the end of this full expression, so their pointers hold
        // for the whole call.
        const int32_t result = login(threadHandle, Text(userName).c_str(), Text(applicationName).c_str(),
                                     Text(driverName).c_str(), secret.c_str());
        ::explicit_bzero(secret.data(), secret.size());
        if (result != 0) return -1;
        ReadProcessingMode();
        return 0;
    } catch (...) {
        return -1;
    }
}

// The order matters: Drain lets queued requests get their answers while the link still stands,
// clearing synchronous_ sends later requests directly, and Forget drops the identifiers the PBX
// will not confirm any more. The library stays bound afterwards.
int32_t TTSAPI::LogoutServer()
{
    Drain();
    synchronous_.store(false);
    if (requests_) requests_->Forget();
    TTAPI_CALL(-1, LogoutServer);
}

bool TTSAPI::IsLoggedIn()
{
    auto fn = handle_.load() ? TTAPI_ENTRY(IsLoggedIn) : nullptr;
    return fn && fn() != 0;
}

// ---- requests

int32_t TTSAPI::AnswerCall(int32_t call, std::string_view device)
{
    // c_str() is taken inside the lambda, from the captured copy, so the pointer is valid whenever
    // the request is sent. The requests below follow this pattern.
    TTAPI_REQUEST((call, d = Text(device)), AnswerCall, call, d.c_str());
}
int32_t TTSAPI::ClearCall(int32_t call, std::string_view device)
{
    TTAPI_REQUEST((call, d = Text(device)), ClearCall, call, d.c_str());
}
int32_t TTSAPI::HoldCall(int32_t call, std::string_view device)
{
    TTAPI_REQUEST((call, d = Text(device)), HoldCall, call, d.c_str());
}
int32_t TTSAPI::RetrieveCall(int32_t call, std::string_view device)
{
    TTAPI_REQUEST((call, d = Text(device)), RetrieveCall, call, d.c_str());
}
int32_t TTSAPI::DeflectCall(int32_t call, std::string_view destination)
{
    TTAPI_REQUEST((call, to = Text(destination)), DeflectCall, call, to.c_str());
}
int32_t TTSAPI::MakeCall(std::string_view device, std::string_view destination)
{
    TTAPI_REQUEST((d = Text(device), to = Text(destination)), MakeCall, d.c_str(), to.c_str());
}
int32_t TTSAPI::DialCall(int32_t call, std::string_view device, std::string_view digits)
{
    TTAPI_REQUEST((call, d = Text(device), x = Text(digits)), DialCall, call, d.c_str(), x.c_str());
}
int32_t TTSAPI::DialFAC(int32_t call, std::string_view device, std::string_view code)
{
    TTAPI_REQUEST((call, d = Text(device), x = Text(code)), DialFAC, call, d.c_str(), x.c_str());
}
int32_t TTSAPI::DialCMC(int32_t call, std::string_view device, std::string_view code)
{
    TTAPI_REQUEST((call, d = Text(device), x = Text(code)), DialCMC, call, d.c_str(), x.c_str());
}
int32_t TTSAPI::DirectTransfer(int32_t heldCall, int32_t activeCall, std::string_view device)
{
    TTAPI_REQUEST((heldCall, activeCall, d = Text(device)), DirectTransfer, heldCall, activeCall, d.c_str());
}
int32_t TTSAPI::ConferenceCall(int32_t heldCall, int32_t activeCall, std::string_view device)
{
    TTAPI_REQUEST((heldCall, activeCall, d = Text(device)), ConferenceCall, heldCall, activeCall, d.c_str());
}
int32_t TTSAPI::AlternateCall(int32_t heldCall, int32_t activeCall, std::string_view device)
{
    TTAPI_REQUEST((heldCall, activeCall, d = Text(device)), AlternateCall, heldCall, activeCall, d.c_str());
}
int32_t TTSAPI::ReconnectCall(int32_t heldCall, int32_t activeCall, std::string_view device)
{
    TTAPI_REQUEST((heldCall, activeCall, d = Text(device)), ReconnectCall, heldCall, activeCall, d.c_str());
}
int32_t TTSAPI::ConsultationTransfer(int32_t call, std::string_view device, std::string_view destination)
{
    TTAPI_REQUEST((call, d = Text(device), to = Text(destination)), ConsultationTransfer, call, d.c_str(), to.c_str());
}
int32_t TTSAPI::BlindTransfer(int32_t call, std::string_view device, std::string_view destination)
{
    TTAPI_REQUEST((call, d = Text(device), to = Text(destination)), BlindTransfer, call, d.c_str(), to.c_str());
}
int32_t TTSAPI::ConferenceTransfer(int32_t call, std::string_view device, std::string_view destination)
{
    TTAPI_REQUEST((call, d = Text(device), to = Text(destination)), ConferenceTransfer, call, d.c_str(), to.c_str());
}
int32_t TTSAPI::CallCompletion(int32_t call, std::string_view device, int32_t kind)
{
    TTAPI_REQUEST((call, d = Text(device), kind), CallCompletion, call, d.c_str(), kind);
}
// Runs on the caller's thread and returns the driver's own answer, not a queue identifier. Drain
// waits for the whole queue, not just this device's requests, so a slow driver holds up the caller
// here and in the other methods that drain.
int32_t TTSAPI::SetDoNotDisturb(std::string_view device, int32_t value)
{
    Drain();
    TTAPI_CALL(-1, SetDoNotDisturb, Text(device).c_str(), value);
}
int32_t TTSAPI::SetForward(std::string_view device, int32_t forwardType, std::string_view destination, int32_t value)
{
    Drain();
    // The driver takes the value before the destination, the reverse of this method's parameters.
    TTAPI_CALL(-1, SetForward, Text(device).c_str(), forwardType, value, Text(destination).c_str());
}
int32_t TTSAPI::SetMWI(std::string_view device, int32_t value)
{
    Drain();
    TTAPI_CALL(-1, SetMWI, Text(device).c_str(), value);
}

int32_t TTSAPI::StartMonitor(std::string_view device, int32_t monitorType)
{
    Drain();
    TTAPI_CALL(-1, StartMonitor, Text(device).c_str(), monitorType);
}
int32_t TTSAPI::StopMonitor(std::string_view device)
{
    Drain();
    TTAPI_CALL(-1, StopMonitor, Text(device).c_str());
}
int32_t TTSAPI::StopMonitorAll()
{
    Drain();
    TTAPI_CALL(-1, StopMonitorAll);
}

bool TTSAPI::DeviceRegistered(std::string_view device)
{
    auto fn = handle_.load() ? TTAPI_ENTRY(DeviceRegisterred) : nullptr;
    if (!fn) return false;
    char buffer[64] = {};
    // At most 63 bytes are copied, so the zero-filled buffer keeps a terminating zero: a device of
    // 70 bytes is looked up by its first 63.
    std::memcpy(buffer, device.data(), std::min<size_t>(device.size(), sizeof buffer - 1));
    return fn(buffer) != 0;
}

bool TTSAPI::DeviceMonitored(std::string_view device)
{
    auto fn = handle_.load() ? TTAPI_ENTRY(DeviceMonitored) : nullptr;
    return fn && fn(Text(device).c_str()) != 0;
}

bool TTSAPI::SetFirstDeviceInList()
{
    auto fn = handle_.load() ? TTAPI_ENTRY(SetFirstDeviceInList) : nullptr;
    return fn && fn() != 0;
}

bool TTSAPI::SetNextDeviceInList()
{
    auto fn = handle_.load() ? TTAPI_ENTRY(SetNextDeviceInList) : nullptr;
    return fn && fn() != 0;
}

std::string TTSAPI::GetCurrentDeviceInList()
{
    auto fn = handle_.load() ? TTAPI_ENTRY(GetCurrentDeviceInList) : nullptr;
    // A null from the driver becomes an empty text, which ends the caller's walk through the list.
    const char* text = fn ? fn() : nullptr;
    return text ? std::string(text) : std::string();
}

// Hands out the pointer the driver supplies without copying the record. It stays null when no
// driver is loaded or the driver sets none; the driver's return code is not looked at.
const TTAPIDeviceInformation* TTSAPI::GetDeviceInformation(std::string_view device)
{
    const TTAPIDeviceInformation* info = nullptr;
    Drain();
    if (auto fn = handle_.load() ? TTAPI_ENTRY(GetDeviceInformation) : nullptr) fn(Text(device).c_str(), &info);
    return info;
}

int32_t TTSAPI::QueryForward(std::string_view device)
{
    Drain();
    TTAPI_CALL(-1, QueryForward, Text(device).c_str());
}

int32_t TTSAPI::SnapshotDeviceState(std::string_view device)
{
    Drain();
    auto fn = handle_.load() ? TTAPI_ENTRY(SnapshotDeviceState) : nullptr;
    if (!fn) return -1;
    // Any non-zero answer, positive ones included, becomes -1.
    return fn(Text(device).c_str()) == 0 ? 0 : -1;
}

TTAPIEnvironmentProperty* TTSAPI::GetEnvironmentProperty() { TTAPI_CALL(nullptr, GetEnvironmentProperty); }

int32_t TTSAPI::SetEnvironmentProperty(const TTAPIEnvironmentProperty& property)
{
    Drain();
    auto fn = handle_.load() ? TTAPI_ENTRY(SetEnvironmentProperty) : nullptr;
    if (!fn) return -1;
    const int32_t result = fn(&property);
    // Later requests use or bypass the queue according to the mode just accepted; a refused change
    // leaves the former choice in force. The Drain above has finished the requests queued until
    // then.
    if (result == 0) synchronous_.store(property.RequestProcessingMode != 2);
    return result;
}

int32_t TTSAPI::HostRequestCall(int32_t call, std::string_view device, std::string_view request, int32_t code)
{
    Drain();
    TTAPI_CALL(-1, HostRequestCall, call, Text(device).c_str(), Text(request).c_str(), code);
}

int32_t TTSAPI::HostRequestDevice(std::string_view device, std::string_view request, int32_t value)
{
    Drain();
    TTAPI_CALL(-1, HostRequestDevice, Text(device).c_str(), Text(request).c_str(), value);
}

int32_t TTSAPI::DeflectCallFACCMC(int32_t call, std::string_view destination, std::string_view fac,
                                  std::string_view cmc)
{
    // An empty code still goes out as its terminator: fac "12" with an empty cmc gives "12#" and
    // "#".
    TTAPI_REQUEST((call, to = Text(destination), f = Text(fac) + "#", m = Text(cmc) + "#"), DeflectCallFACCMC, call,
                  to.c_str(), f.c_str(), m.c_str());
}

int32_t TTSAPI::BlindTransferFACCMC(int32_t call, std::string_view device, std::string_view destination,
                                    std::string_view fac, std::string_view cmc)
{
    TTAPI_REQUEST((call, d = Text(device), to = Text(destination), f = Text(fac) + "#", m = Text(cmc) + "#"),
                  BlindTransferFACCMC, call, d.c_str(), to.c_str(), f.c_str(), m.c_str());
}

int32_t TTSAPI::LineMonitorDigits(int32_t call, std::string_view device, int32_t mode)
{
    Drain();
    TTAPI_CALL(-1, LineMonitorDigits, call, Text(device).c_str(), mode);
}

int32_t TTSAPI::LineGenerateDigit(int32_t call, std::string_view device, char digit, int32_t count)
{
    // Lets an AnswerCall queued just before reach the driver ahead of the digits meant for that
    // call.
    Drain();
    TTAPI_CALL(-1, LineGenerateDigit, call, Text(device).c_str(), digit, count);
}

int32_t TTSAPI::LineMonitorTone(int32_t call, std::string_view device, int32_t tone, int32_t toneSetting)
{
    Drain();
    TTAPI_CALL(-1, LineMonitorTone, call, Text(device).c_str(), tone, toneSetting);
}

int32_t TTSAPI::LineGenerateTone(int32_t call, std::string_view device, int32_t tone, const char* toneText)
{
    Drain();
    // toneText is passed on as given, null included; it needs no copy because the driver is called
    // before this method returns.
    TTAPI_CALL(-1, LineGenerateTone, call, Text(device).c_str(), tone, toneText);
}

}  // namespace common
