#include "tools/ctisim/driver/TDriverSession.h"

#include "tools/ctisim/protocol/CtiSimSocket.h"
#include "tools/ctisim/protocol/TCtiSimRecords.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace ctisim {

namespace {

// How long an entry point waits for the PBX's answer.
constexpr auto AnswerTimeout = std::chrono::seconds(10);
// How often the reader tries to reach the PBX again after a link loss.
constexpr auto ReconnectInterval = std::chrono::milliseconds(250);
constexpr size_t MaxLine = 1 << 20;

bool ParseSequence(const std::string& text, uint64_t& out)
{
    if (text.empty() || text.size() > 20) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

TDriverSession& TDriverSession::Instance()
{
    static TDriverSession session;
    return session;
}

TDriverSession::TDriverSession() { fProperty.RequestProcessingMode = 1; }

TDriverSession::~TDriverSession()
{
    std::scoped_lock life(fLifecycle);
    StopThreads();
    for (std::thread& t : fRetired) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
}

int TDriverSession::Connect()
{
    const std::string path = DefaultSocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // A PBX that stops reading must not hold a caller for ever.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

bool TDriverSession::Write(const std::string& text)
{
    std::scoped_lock lock(fWrite);
    if (fFd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fFd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The reader sees the broken link and reports it.
            ::shutdown(fFd, SHUT_RDWR);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void TDriverSession::CloseSocket()
{
    std::scoped_lock lock(fWrite);
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
}

bool TDriverSession::Stopped(uint64_t generation)
{
    std::scoped_lock lock(fMutex);
    return fGeneration != generation;
}

std::string TDriverSession::LoginLine(uint64_t seq) const
{
    TCtiSimLineWriter w;
    w.Word(std::to_string(seq)).Word("LoginServer");
    w.Field("user", fUser).Field("password", fPassword).Field("app", fApplication).Field("driver", fDriver);
    return w.Text();
}

// ---- Login and logout ------------------------------------------------------

int32_t TDriverSession::Login(const char* user, const char* application, const char* driver, const char* password)
{
    std::scoped_lock life(fLifecycle);
    {
        std::scoped_lock lock(fMutex);
        if (fActive) return ACTE_FAILURE;
    }
    for (auto it = fRetired.begin(); it != fRetired.end();) {
        if (it->get_id() == std::this_thread::get_id()) {
            ++it;
            continue;
        }
        if (it->joinable()) it->join();
        it = fRetired.erase(it);
    }
    const int fd = Connect();
    if (fd < 0) return ACTE_NOSESSION;
    uint64_t generation = 0;
    {
        std::scoped_lock lock(fMutex);
        fActive = true;
        fLinkUp = false;
        fUser = user ? user : "";
        fApplication = application ? application : "";
        fDriver = driver ? driver : "";
        fPassword = password ? password : "";
        fQueue.clear();
        fMonitors.clear();
        fAsynchronous = false;
        fLastInvoke = 0;
        FailOpenRequestsLocked(ACTE_NOSESSION, false);
        generation = fGeneration;
    }
    {
        std::scoped_lock lock(fWrite);
        fFd = fd;
    }
    fDispatcher = std::thread(&TDriverSession::DispatcherLoop, this, generation);
    fReader = std::thread(&TDriverSession::ReaderLoop, this, fd, generation);

    TAnswer answer = Exchange("LoginServer", {}, true);
    if (answer.Rc == ACTE_SUCCESS) {
        ReadEnvironmentProperty(answer.Line, fProperty);
        fAsynchronous = fProperty.RequestProcessingMode == 2;
        return ACTE_SUCCESS;
    }
    StopThreads();
    std::scoped_lock lock(fMutex);
    EndSessionLocked();
    return answer.Rc > 0 ? ACTE_FAILURE : answer.Rc;
}

int32_t TDriverSession::Logout()
{
    std::scoped_lock life(fLifecycle);
    {
        std::scoped_lock lock(fMutex);
        if (!fActive) return ACTE_NOSESSION;
    }
    // A link that is down has no session to end at the PBX.
    if (IsLoggedIn()) Call("LogoutServer");
    StopThreads();
    std::scoped_lock lock(fMutex);
    EndSessionLocked();
    return ACTE_SUCCESS;
}

bool TDriverSession::LinkDownLocked()
{
    const bool wasUp = fLinkUp;
    fLinkUp = false;
    fLoginSeq = 0;
    for (auto& [seq, pending] : fPending) {
        pending->Done = true;
        pending->Answer.Rc = ACTE_NOSESSION;
    }
    fPending.clear();
    fAnswered.notify_all();
    return wasUp;
}

void TDriverSession::FailOpenRequestsLocked(int32_t code, bool queue)
{
    fSent.clear();
    if (queue)
        for (int32_t invoke : fOpen) EnqueueLocked(TTAPIConfirmation{invoke, code, 0});
    fOpen.clear();
}

void TDriverSession::EndSessionLocked()
{
    fActive = false;
    fMonitors.clear();
    // The password is kept only while a login is in force.
    fPassword.assign(fPassword.size(), '\0');
    fPassword.clear();
}

void TDriverSession::StopThreads()
{
    std::thread reader;
    std::thread dispatcher;
    {
        std::scoped_lock lock(fMutex);
        ++fGeneration;
        LinkDownLocked();
        FailOpenRequestsLocked(ACTE_NOSESSION, false);
        fQueue.clear();
        reader = std::move(fReader);
        dispatcher = std::move(fDispatcher);
    }
    {
        std::scoped_lock lock(fWrite);
        if (fFd >= 0) ::shutdown(fFd, SHUT_RDWR);
    }
    fWake.notify_all();
    fQueued.notify_all();
    if (reader.joinable()) reader.join();
    if (dispatcher.joinable()) {
        // Logout from inside a callback: that thread ends when it returns.
        if (dispatcher.get_id() == std::this_thread::get_id())
            fRetired.push_back(std::move(dispatcher));
        else
            dispatcher.join();
    }
    CloseSocket();
}

bool TDriverSession::IsLoggedIn()
{
    std::scoped_lock lock(fMutex);
    return fLinkUp;
}

// ---- Requests --------------------------------------------------------------

TDriverSession::TAnswer TDriverSession::Request(std::string_view command, const TCtiSimLineWriter& fields)
{
    return Exchange(command, fields, false);
}

TDriverSession::TAnswer TDriverSession::Exchange(std::string_view command, const TCtiSimLineWriter& fields,
                                                 bool login)
{
    TPending pending;
    uint64_t seq = 0;
    std::string text;
    {
        std::scoped_lock lock(fMutex);
        if (!login && !fLinkUp) return {};
        seq = fNextSeq++;
        fPending[seq] = &pending;
        if (login) {
            fLoginSeq = seq;
            text = LoginLine(seq);
        }
    }
    if (!login) text = RequestLine(seq, command, fields, 0);
    const bool written = Write(text);
    std::unique_lock lock(fMutex);
    if (!written) {
        fPending.erase(seq);
        return {};
    }
    if (!fAnswered.wait_for(lock, AnswerTimeout, [&] { return pending.Done; })) {
        fPending.erase(seq);
        return {ACTE_TIMEOUT, {}};
    }
    return std::move(pending.Answer);
}

std::string TDriverSession::RequestLine(uint64_t seq, std::string_view command, const TCtiSimLineWriter& fields,
                                       int32_t invoke)
{
    TCtiSimLineWriter w;
    w.Word(std::to_string(seq)).Word(command);
    std::string text = w.Body();
    if (!fields.Body().empty()) text += " " + fields.Body();
    if (invoke > 0) text += " invoke=" + std::to_string(invoke);
    return text + "\n";
}

int32_t TDriverSession::Invoke(std::string_view command, const TCtiSimLineWriter& fields)
{
    if (!fAsynchronous) return Call(command, fields);
    // Numbering and writing under one lock: the PBX takes the requests in
    // the order of their identifiers, so each device sees them in the order
    // its callers made them.
    std::scoped_lock send(fSend);
    uint64_t seq = 0;
    int32_t invoke = 0;
    {
        std::scoped_lock lock(fMutex);
        if (!fLinkUp) return ACTE_NOSESSION;
        seq = fNextSeq++;
        invoke = fLastInvoke = fLastInvoke == INT32_MAX ? 1 : fLastInvoke + 1;
        fSent[seq] = invoke;
        fOpen.insert(invoke);
    }
    if (Write(RequestLine(seq, command, fields, invoke))) return invoke;
    std::scoped_lock lock(fMutex);
    // Not sent. A link loss reported meanwhile has already confirmed it as
    // failed; else the caller learns the failure at once.
    if (fSent.erase(seq) == 0) return invoke;
    fOpen.erase(invoke);
    return ACTE_NOSESSION;
}

bool TDriverSession::IsMonitored(const std::string& device)
{
    std::scoped_lock lock(fMutex);
    return fLinkUp && fMonitors.count(device) != 0;
}

bool TDriverSession::WalkFirst()
{
    TAnswer answer = Request("DeviceList");
    std::scoped_lock lock(fMutex);
    TWalk& walk = fWalks[std::this_thread::get_id()];
    walk.Devices.clear();
    walk.Position = 0;
    if (answer.Rc != ACTE_SUCCESS) return false;
    walk.Devices = answer.Line.All("dev");
    return !walk.Devices.empty();
}

bool TDriverSession::WalkNext()
{
    std::scoped_lock lock(fMutex);
    const auto it = fWalks.find(std::this_thread::get_id());
    if (it == fWalks.end() || it->second.Position >= it->second.Devices.size()) return false;
    return ++it->second.Position < it->second.Devices.size();
}

const char* TDriverSession::WalkCurrent()
{
    std::scoped_lock lock(fMutex);
    const auto it = fWalks.find(std::this_thread::get_id());
    if (it == fWalks.end() || it->second.Position >= it->second.Devices.size()) return nullptr;
    return it->second.Devices[it->second.Position].c_str();
}

int32_t TDriverSession::DeviceInformation(const char* device, const TTAPIDeviceInformation** info)
{
    if (!info) return ACTE_INVALIDPARAM;
    *info = nullptr;
    if (!device) return ACTE_INVALIDPARAM;
    TCtiSimLineWriter fields;
    fields.Field("dev", device);
    TAnswer answer = Request("DeviceInformation", fields);
    if (answer.Rc != ACTE_SUCCESS) return answer.Rc;
    std::scoped_lock lock(fMutex);
    // Records are kept for the library's lifetime, so that a pointer handed
    // out once stays valid; a record changes only when the name does.
    auto& record = fDeviceInfo[device];
    if (!record) {
        record = std::make_unique<TTAPIDeviceInformation>();
        SetText(record->Number, device);
    }
    const std::string name = answer.Line.Text("name");
    if (TextOf(record->Name) != name) SetText(record->Name, name);
    *info = record.get();
    return ACTE_SUCCESS;
}

int32_t TDriverSession::SetEnvironmentProperty(const TTAPIEnvironmentProperty* property)
{
    if (!property) return ACTE_INVALIDPARAM;
    const TTAPIEnvironmentProperty copy = *property;
    if (property != &fProperty) fProperty = copy;
    TCtiSimLineWriter fields;
    WriteEnvironmentProperty(fields, copy);
    const int32_t rc = Call("SetEnvironmentProperty", fields);
    if (rc == ACTE_SUCCESS) fAsynchronous = copy.RequestProcessingMode == 2;
    return rc;
}

// ---- Reader thread ---------------------------------------------------------

void TDriverSession::ReaderLoop(int fd, uint64_t generation)
{
    for (;;) {
        ReadUntilClosed(fd);
        if (Stopped(generation)) return;
        LinkLost();
        // Log in again by itself until the PBX is back or logout stops it.
        for (;;) {
            {
                std::unique_lock lock(fMutex);
                if (fWake.wait_for(lock, ReconnectInterval, [&] { return fGeneration != generation; })) return;
            }
            fd = Connect();
            if (fd < 0) continue;
            {
                std::scoped_lock lock(fWrite);
                fFd = fd;
            }
            std::string line;
            {
                std::scoped_lock lock(fMutex);
                if (fGeneration != generation) break;
                fLoginSeq = fNextSeq++;
                line = LoginLine(fLoginSeq);
            }
            if (Write(line)) break;
            CloseSocket();
        }
        if (Stopped(generation)) {
            CloseSocket();
            return;
        }
    }
}

void TDriverSession::ReadUntilClosed(int fd)
{
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1)
            HandleLine(std::string_view(buffer.data() + start, nl - start));
        buffer.erase(0, start);
        if (buffer.size() > MaxLine) {
            Enqueue(TDebugText{TTAPI_DEBUG_EXCEPTION, "The PBX sent a line that is too long; link closed"});
            return;
        }
    }
}

void TDriverSession::HandleLine(std::string_view text)
{
    TCtiSimLine line;
    std::string error;
    if (!ParseLine(text, line, error)) {
        Enqueue(TDebugText{TTAPI_DEBUG_EXCEPTION, "Malformed line from the PBX: " + error});
        return;
    }
    if (line.Words.size() == 3 && line.Words[0] == ReplyMarker) {
        uint64_t seq = 0;
        int32_t rc = 0;
        if (!ParseSequence(line.Words[1], seq) || !ParseInt32(line.Words[2], rc)) {
            Enqueue(TDebugText{TTAPI_DEBUG_EXCEPTION, "Malformed answer from the PBX"});
            return;
        }
        std::unique_lock lock(fMutex);
        if (const auto sent = fSent.find(seq); sent != fSent.end()) {
            const int32_t invoke = sent->second;
            fSent.erase(sent);
            // Accepted under the identifier the driver chose: its
            // confirmation follows from the PBX.
            if (rc == invoke) return;
            fOpen.erase(invoke);
            // Another identifier (the PBX's own numbering) is confirmed
            // under that one; a refusal reaches the caller as a failed
            // confirmation, in its place among the events.
            if (rc > 0) return;
            EnqueueLocked(TTAPIConfirmation{invoke, rc, 0});
            lock.unlock();
            fQueued.notify_one();
            return;
        }
        const auto it = fPending.find(seq);
        if (seq == fLoginSeq && seq != 0) {
            fLoginSeq = 0;
            if (rc == ACTE_SUCCESS) {
                fLinkUp = true;
            } else if (it == fPending.end()) {
                // A refused login after a link loss: try again later.
                std::scoped_lock write(fWrite);
                if (fFd >= 0) ::shutdown(fFd, SHUT_RDWR);
            }
        }
        if (it != fPending.end()) {
            it->second->Answer = {rc, std::move(line)};
            it->second->Done = true;
            fPending.erase(it);
            fAnswered.notify_all();
        }
        return;
    }

    bool ok = false;
    switch (EventKindOf(line)) {
    case TEventKind::Line: {
        TTAPILineEvent e;
        if ((ok = DecodeLineEvent(line, e))) Enqueue(e);
        break;
    }
    case TEventKind::Environment: {
        TTAPIEnvironmentEvent e;
        if ((ok = DecodeEnvironmentEvent(line, e))) {
            if (e.Class == SEVT_MONITOR) {
                std::scoped_lock lock(fMutex);
                if (e.Code == EEVT_ON) fMonitors[TextOf(e.Device)] = e.Status;
                if (e.Code == EEVT_OFF) fMonitors.erase(TextOf(e.Device));
            }
            Enqueue(e);
        }
        break;
    }
    case TEventKind::Confirmation: {
        TTAPIConfirmation c;
        if ((ok = DecodeConfirmation(line, c))) {
            {
                std::scoped_lock lock(fMutex);
                fOpen.erase(c.InvokeID);
                EnqueueLocked(c);
            }
            fQueued.notify_one();
        }
        break;
    }
    case TEventKind::Media: {
        TTAPIMediaEvent e;
        if ((ok = DecodeMediaEvent(line, e))) Enqueue(e);
        break;
    }
    case TEventKind::Debug: {
        TDebugText d;
        if ((ok = DecodeDebug(line, d.Kind, d.Text))) Enqueue(std::move(d));
        break;
    }
    case TEventKind::Unknown:
        break;
    }
    if (!ok) Enqueue(TDebugText{TTAPI_DEBUG_EXCEPTION, "Malformed event from the PBX"});
}

void TDriverSession::LinkLost()
{
    bool wasUp = false;
    std::map<std::string, int32_t> monitors;
    {
        std::scoped_lock lock(fMutex);
        wasUp = LinkDownLocked();
        monitors.swap(fMonitors);
    }
    CloseSocket();
    if (wasUp) {
        EnqueueEnvironment(SEVT_LOGIN, EEVT_DISABLED, {}, TTAPI_STATUS_FAILURE);
        for (const auto& [device, type] : monitors) EnqueueEnvironment(SEVT_MONITOR, EEVT_OFF, device, type);
    }
    // The asynchronous requests that the PBX never confirmed are lost with
    // the link: each still gets its one confirmation, a failed one.
    {
        std::scoped_lock lock(fMutex);
        FailOpenRequestsLocked(ACTE_NOSESSION, true);
    }
    fQueued.notify_one();
}

void TDriverSession::EnqueueEnvironment(int32_t cls, int32_t code, const std::string& device, int32_t status)
{
    TTAPIEnvironmentEvent e{};
    e.Class = cls;
    e.Code = code;
    SetText(e.Device, device);
    e.Status = status;
    Enqueue(e);
}

void TDriverSession::Enqueue(TEvent event)
{
    {
        std::scoped_lock lock(fMutex);
        fQueue.push_back(std::move(event));
    }
    fQueued.notify_one();
}

// ---- Callback thread -------------------------------------------------------

void TDriverSession::DispatcherLoop(uint64_t generation)
{
    for (;;) {
        TEvent event;
        {
            std::unique_lock lock(fMutex);
            fQueued.wait(lock, [&] { return !fQueue.empty() || fGeneration != generation; });
            if (fGeneration != generation) return;
            event = std::move(fQueue.front());
            fQueue.pop_front();
        }
        Deliver(event);
    }
}

void TDriverSession::Deliver(const TEvent& event)
{
    try {
        if (const auto* e = std::get_if<TTAPILineEvent>(&event)) {
            if (auto proc = LineProc.load()) proc(e);
        } else if (const auto* e = std::get_if<TTAPIEnvironmentEvent>(&event)) {
            if (auto proc = EnvironmentProc.load()) proc(e);
        } else if (const auto* c = std::get_if<TTAPIConfirmation>(&event)) {
            if (auto proc = ConfirmationProc.load()) proc(c);
        } else if (const auto* m = std::get_if<TTAPIMediaEvent>(&event)) {
            if (auto proc = MediaProc.load()) proc(m);
        } else if (const auto* d = std::get_if<TDebugText>(&event)) {
            if (auto proc = DebugProc.load()) proc(d->Kind, d->Text.c_str());
        }
    } catch (...) {
        // A callback's exception ends with it: the driver goes on.
    }
}

}  // namespace ctisim
