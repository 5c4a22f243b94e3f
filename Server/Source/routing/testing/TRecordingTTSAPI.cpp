/*
 * Stands in for a telephony interface in tests: it writes requests down as text and answers with
 * results the test chose, without tracking calls. Requests such as MakeCall end in Record, which
 * adds the text and takes the next scripted result or the default; LoginServer has a result of its
 * own. In the other direction, Confirm and SystemEvent play the server's part and call the
 * installed hooks. The device list, login flag and written property are separate state. Record
 * takes the lock itself, so methods that also need the lock hold it before or after that call, not
 * across it.
 */
#include "Server/Source/routing/testing/TRecordingTTSAPI.h"

namespace server::testing {

namespace {
std::string S(std::string_view v) { return std::string(v); }
std::string N(int32_t v) { return std::to_string(v); }
}  // namespace

void TRecordingTTSAPI::ScriptResults(std::initializer_list<int32_t> results)
{
    std::scoped_lock g(lock_);
    // Appends to what is still unused, so several calls build one queue of results.
    scripted_.insert(scripted_.end(), results.begin(), results.end());
}

void TRecordingTTSAPI::SetDefaultResult(int32_t result)
{
    std::scoped_lock g(lock_);
    defaultResult_ = result;
}

void TRecordingTTSAPI::SetLoginResult(int32_t result)
{
    std::scoped_lock g(lock_);
    loginResult_ = result;
}

std::vector<std::string> TRecordingTTSAPI::Calls() const
{
    std::scoped_lock g(lock_);
    // Returns a copy made under the lock; requests recorded later do not show up in it.
    return calls_;
}

std::string TRecordingTTSAPI::LastLoginPassword() const
{
    std::scoped_lock g(lock_);
    return lastPassword_;
}

int32_t TRecordingTTSAPI::Record(std::string text)
{
    std::scoped_lock g(lock_);
    calls_.push_back(std::move(text));
    // The text is recorded whatever the result, so a request scripted to fail still appears in
    // Calls. With 7 and 8 scripted and 0 as the default, three requests return 7, 8 and 0. Each
    // request that comes through here uses up one result, monitor and query requests included, so
    // a script has to count those too.
    if (scripted_.empty()) return defaultResult_;
    int32_t r = scripted_.front();
    scripted_.pop_front();
    return r;
}

void TRecordingTTSAPI::Confirm(int32_t invokeId, int32_t status, int32_t error)
{
    TConfirmationHook hook;
    {
        std::scoped_lock g(lock_);
        // The hook is copied under the lock and called after its release, so that it can call back
        // into this object without blocking on the lock. The copy also stays valid if another
        // thread replaces the hook meanwhile; the old one may then still run once.
        hook = confirmationHook_;
    }
    if (hook) hook(TTAPIConfirmation{invokeId, status, error});
}

void TRecordingTTSAPI::SystemEvent(int32_t eventClass, int32_t code)
{
    // Fields other than Class and Code are zero; a test that needs more fills an event itself and
    // uses the other overload.
    TTAPIEnvironmentEvent e{};
    e.Class = eventClass;
    e.Code = code;
    SystemEvent(e);
}

void TRecordingTTSAPI::SystemEvent(const TTAPIEnvironmentEvent& event)
{
    TSystemEventHook hook;
    {
        std::scoped_lock g(lock_);
        hook = systemHook_;
    }
    // Called outside the lock for the same reason as in Confirm; without a hook the event is
    // dropped.
    if (hook) hook(event);
}

bool TRecordingTTSAPI::HasConfirmationHook() const
{
    std::scoped_lock g(lock_);
    // True for a hook that can be called; setting an empty one makes this false again.
    return static_cast<bool>(confirmationHook_);
}

bool TRecordingTTSAPI::HasDeviceEventHook() const
{
    std::scoped_lock g(lock_);
    return static_cast<bool>(deviceHook_);
}

bool TRecordingTTSAPI::HasErrorHook() const
{
    std::scoped_lock g(lock_);
    return static_cast<bool>(errorHook_);
}

// Each setter replaces the previous hook, so there is one listener per kind.
void TRecordingTTSAPI::SetDeviceEventHook(TLineEventHook hook) { std::scoped_lock g(lock_); deviceHook_ = std::move(hook); }
void TRecordingTTSAPI::SetSystemEventHook(TSystemEventHook hook) { std::scoped_lock g(lock_); systemHook_ = std::move(hook); }
void TRecordingTTSAPI::SetErrorHook(TErrorHook hook) { std::scoped_lock g(lock_); errorHook_ = std::move(hook); }
void TRecordingTTSAPI::SetConfirmationHook(TConfirmationHook hook) { std::scoped_lock g(lock_); confirmationHook_ = std::move(hook); }
void TRecordingTTSAPI::SetMediaEventHook(TMediaEventHook hook) { std::scoped_lock g(lock_); mediaHook_ = std::move(hook); }

int32_t TRecordingTTSAPI::LoginServer(uint32_t, std::string_view userName, std::string_view applicationName,
                                      std::string_view driverName, std::string_view password)
{
    std::scoped_lock g(lock_);
    // The password is kept aside for LastLoginPassword, while the recorded text shows just
    // asterisks.
    lastPassword_ = S(password);
    calls_.push_back("LoginServer(" + S(userName) + "," + S(applicationName) + "," + S(driverName) + ",****)");
    // Login bypasses Record and so uses up no scripted result. A non-zero login result also clears
    // the flag of an earlier successful login.
    loggedIn_ = loginResult_ == 0;
    return loginResult_;
}

int32_t TRecordingTTSAPI::LogoutServer()
{
    // Record comes before the guard because it takes the same lock. A non-zero result leaves the
    // login flag as it was.
    int32_t result = Record("LogoutServer()");
    std::scoped_lock g(lock_);
    if (result == 0) loggedIn_ = false;
    return result;
}
// The texts have one form, with arguments in parameter order and no spaces after the commas: call
// 7 at device 100 gives "AnswerCall(7,100)". Tests that compare texts depend on it exactly.
int32_t TRecordingTTSAPI::AnswerCall(int32_t c, std::string_view d) { return Record("AnswerCall(" + N(c) + "," + S(d) + ")"); }
int32_t TRecordingTTSAPI::ClearCall(int32_t c, std::string_view d) { return Record("ClearCall(" + N(c) + "," + S(d) + ")"); }
int32_t TRecordingTTSAPI::HoldCall(int32_t c, std::string_view d) { return Record("HoldCall(" + N(c) + "," + S(d) + ")"); }
int32_t TRecordingTTSAPI::RetrieveCall(int32_t c, std::string_view d) { return Record("RetrieveCall(" + N(c) + "," + S(d) + ")"); }
int32_t TRecordingTTSAPI::DeflectCall(int32_t c, std::string_view to) { return Record("DeflectCall(" + N(c) + "," + S(to) + ")"); }
int32_t TRecordingTTSAPI::MakeCall(std::string_view d, std::string_view to) { return Record("MakeCall(" + S(d) + "," + S(to) + ")"); }
int32_t TRecordingTTSAPI::DialCall(int32_t c, std::string_view d, std::string_view digits)
{
    return Record("DialCall(" + N(c) + "," + S(d) + "," + S(digits) + ")");
}
// Codes never reach the record in clear, as in any trace.
int32_t TRecordingTTSAPI::DialFAC(int32_t c, std::string_view d, std::string_view) { return Record("DialFAC(" + N(c) + "," + S(d) + ",****)"); }
int32_t TRecordingTTSAPI::DialCMC(int32_t c, std::string_view d, std::string_view) { return Record("DialCMC(" + N(c) + "," + S(d) + ",****)"); }
// Both call numbers are written in parameter order, so a swapped pair shows:
// "DirectTransfer(5,6,100)" is not "DirectTransfer(6,5,100)".
int32_t TRecordingTTSAPI::DirectTransfer(int32_t h, int32_t a, std::string_view d) { return Record("DirectTransfer(" + N(h) + "," + N(a) + "," + S(d) + ")"); }
int32_t TRecordingTTSAPI::ConferenceCall(int32_t h, int32_t a, std::string_view d) { return Record("ConferenceCall(" + N(h) + "," + N(a) + "," + S(d) + ")"); }
int32_t TRecordingTTSAPI::AlternateCall(int32_t h, int32_t a, std::string_view d) { return Record("AlternateCall(" + N(h) + "," + N(a) + "," + S(d) + ")"); }
int32_t TRecordingTTSAPI::ReconnectCall(int32_t h, int32_t a, std::string_view d) { return Record("ReconnectCall(" + N(h) + "," + N(a) + "," + S(d) + ")"); }
int32_t TRecordingTTSAPI::ConsultationTransfer(int32_t c, std::string_view d, std::string_view to)
{
    return Record("ConsultationTransfer(" + N(c) + "," + S(d) + "," + S(to) + ")");
}
int32_t TRecordingTTSAPI::BlindTransfer(int32_t c, std::string_view d, std::string_view to)
{
    return Record("BlindTransfer(" + N(c) + "," + S(d) + "," + S(to) + ")");
}
int32_t TRecordingTTSAPI::ConferenceTransfer(int32_t c, std::string_view d, std::string_view to)
{
    return Record("ConferenceTransfer(" + N(c) + "," + S(d) + "," + S(to) + ")");
}
int32_t TRecordingTTSAPI::CallCompletion(int32_t c, std::string_view d, int32_t k)
{
    return Record("CallCompletion(" + N(c) + "," + S(d) + "," + N(k) + ")");
}
// Nothing but the text is kept; the device's setting is not remembered.
int32_t TRecordingTTSAPI::SetDoNotDisturb(std::string_view d, int32_t v) { return Record("SetDoNotDisturb(" + S(d) + "," + N(v) + ")"); }
int32_t TRecordingTTSAPI::SetForward(std::string_view d, int32_t t, std::string_view to, int32_t v)
{
    return Record("SetForward(" + S(d) + "," + N(t) + "," + S(to) + "," + N(v) + ")");
}
int32_t TRecordingTTSAPI::SetMWI(std::string_view d, int32_t v) { return Record("SetMWI(" + S(d) + "," + N(v) + ")"); }

bool TRecordingTTSAPI::IsLoggedIn()
{
    std::scoped_lock g(lock_);
    return loggedIn_;
}
// Monitoring does not touch the device list, so DeviceRegistered answers the same before and
// after.
int32_t TRecordingTTSAPI::StartMonitor(std::string_view d, int32_t t) { return Record("StartMonitor(" + S(d) + "," + N(t) + ")"); }
int32_t TRecordingTTSAPI::StopMonitor(std::string_view d) { return Record("StopMonitor(" + S(d) + ")"); }
int32_t TRecordingTTSAPI::StopMonitorAll() { return Record("StopMonitorAll()"); }
bool TRecordingTTSAPI::DeviceRegistered(std::string_view d)
{
    std::scoped_lock g(lock_);
    // Compares the whole name with the list given to SetDeviceList; the question is not recorded.
    for (const auto& n : devices_)
        if (n == d) return true;
    return false;
}
bool TRecordingTTSAPI::SetFirstDeviceInList()
{
    std::scoped_lock g(lock_);
    // The walk uses one position stored in the object. Each step is locked but the walk as a whole
    // is not, so two walks at once would move each other's position.
    devicePosition_ = 0;
    return !devices_.empty();
}
bool TRecordingTTSAPI::SetNextDeviceInList()
{
    std::scoped_lock g(lock_);
    // The position stops one past the last device. With devices 100 and 200, the first step
    // returns true at 200, the second returns false, and further ones stay there.
    if (devicePosition_ < devices_.size()) ++devicePosition_;
    return devicePosition_ < devices_.size();
}
std::string TRecordingTTSAPI::GetCurrentDeviceInList()
{
    std::scoped_lock g(lock_);
    // An empty string means that the position is past the end or the list is empty.
    return devicePosition_ < devices_.size() ? devices_[devicePosition_] : std::string();
}
void TRecordingTTSAPI::SetDeviceList(std::vector<std::string> devices)
{
    std::scoped_lock g(lock_);
    devices_ = std::move(devices);
    // A position from the old list would mean nothing in the new one, so the walk starts over.
    devicePosition_ = 0;
}
// The answer is a result code alone; a forward recorded earlier by SetForward has no influence on
// it.
int32_t TRecordingTTSAPI::QueryForward(std::string_view d) { return Record("QueryForward(" + S(d) + ")"); }
int32_t TRecordingTTSAPI::SnapshotDeviceState(std::string_view d) { return Record("SnapshotDeviceState(" + S(d) + ")"); }
// Hands out the address of Property itself, without the lock, so the caller sees later changes to
// it.
TTAPIEnvironmentProperty* TRecordingTTSAPI::GetEnvironmentProperty() { return &Property; }
int32_t TRecordingTTSAPI::SetEnvironmentProperty(const TTAPIEnvironmentProperty& property)
{
    {
        std::scoped_lock g(lock_);
        // The written value is kept apart from Property, so GetEnvironmentProperty does not return
        // it. It is stored even when the scripted result reports a failure, and the block ends
        // before Record takes the lock again.
        written_ = property;
    }
    return Record("SetEnvironmentProperty()");
}
TTAPIEnvironmentProperty TRecordingTTSAPI::WrittenProperty() const
{
    std::scoped_lock g(lock_);
    return written_;
}
int32_t TRecordingTTSAPI::HostRequestCall(int32_t c, std::string_view d, std::string_view r, int32_t code)
{
    return Record("HostRequestCall(" + N(c) + "," + S(d) + "," + S(r) + "," + N(code) + ")");
}
int32_t TRecordingTTSAPI::LineGenerateDigit(int32_t c, std::string_view d, char digit, int32_t count)
{
    // The digit becomes a one-character string: digit 5 twice on call 7 at device 100 gives
    // "LineGenerateDigit(7,100,5,2)".
    return Record("LineGenerateDigit(" + N(c) + "," + S(d) + "," + std::string(1, digit) + "," + N(count) + ")");
}
int32_t TRecordingTTSAPI::LineGenerateTone(int32_t c, std::string_view d, int32_t tone, const char* text)
{
    // A null text is written as "nil", since appending a null pointer to a string is undefined.
    return Record("LineGenerateTone(" + N(c) + "," + S(d) + "," + N(tone) + "," + (text ? text : "nil") + ")");
}
int32_t TRecordingTTSAPI::LineMonitorDigits(int32_t c, std::string_view d, int32_t mode)
{
    return Record("LineMonitorDigits(" + N(c) + "," + S(d) + "," + N(mode) + ")");
}
int32_t TRecordingTTSAPI::LineMonitorTone(int32_t c, std::string_view d, int32_t tone, int32_t setting)
{
    return Record("LineMonitorTone(" + N(c) + "," + S(d) + "," + N(tone) + "," + N(setting) + ")");
}
int32_t TRecordingTTSAPI::HostRequestDevice(std::string_view d, std::string_view r, int32_t value)
{
    return Record("HostRequestDevice(" + S(d) + "," + S(r) + "," + N(value) + ")");
}

int32_t TRecordingTTSAPI::DeflectCallFACCMC(int32_t c, std::string_view to, std::string_view fac, std::string_view cmc)
{
    return Record("DeflectCallFACCMC(" + N(c) + "," + S(to) + "," + S(fac) + "," + S(cmc) + ")");
}
int32_t TRecordingTTSAPI::BlindTransferFACCMC(int32_t c, std::string_view d, std::string_view to, std::string_view fac,
                                              std::string_view cmc)
{
    return Record("BlindTransferFACCMC(" + N(c) + "," + S(d) + "," + S(to) + "," + S(fac) + "," + S(cmc) + ")");
}

}  // namespace server::testing
