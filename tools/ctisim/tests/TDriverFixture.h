// Test support for the driver libraries: a recorder of what the callbacks
// receive (the callbacks are plain C functions, so each loaded library gets
// its own slot of static functions), and a fixture that starts ctisimd with a
// device file in a temporary folder and loads a driver with dlopen.
#pragma once

#include "tools/ctisim/client/TCtiDriverLibrary.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"
#include "tools/ctisim/protocol/TCtiSimRecords.h"
#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ctisim::test {

// Spaces inside a value are written as %20, since a plain space separates the fields. Tests name
// these numbers directly, so changing a kind or a setting changes what they exercise.
inline constexpr const char* DeviceFile =
    "# the test PBX\n"
    "user name=CTSUSER password=s3cret%20pw\n"
    "environment service1=7 service2=9\n"
    "device number=9000 kind=trunk name=Trunk\n"
    "device number=2000 kind=gateway name=Main%20gateway\n"
    "device number=2001 kind=phone name=SEP001122334455\n"
    "device number=2002 kind=phone name=SEP00AABBCCDDEE\n"
    "device number=2003 kind=phone dnd=1\n"
    "device number=2004 kind=phone service=out\n"
    "device number=2005 kind=phone forward_immediate=2001 forward_busy=2002\n"
    "device number=3000 kind=park\n"
    "device number=4000 kind=voiceport\n"
    "device number=5000 kind=voicemail\n"
    "device number=6000 kind=queuing\n";

inline constexpr const char* User = "CTSUSER";
// The decoded form of the password in the user line above; the two must change together.
inline constexpr const char* Password = "s3cret pw";

// One thing a callback received.
struct TRecord {
    // Kind tells which member was filled in; the others keep their empty defaults. Debug uses both
    // DebugKind and Text.
    enum TKind { Line, Environment, Confirmation, Debug, Media } Kind = Line;
    TTAPILineEvent LineEvent{};
    TTAPIMediaEvent MediaEvent{};
    TTAPIEnvironmentEvent EnvironmentEvent{};
    TTAPIConfirmation Confirm{};
    int32_t DebugKind = 0;
    std::string Text;
};

// Shared between the threads that deliver callbacks and the test that waits: fMutex guards the
// records and thread ids, while the overlap check uses atomics outside it.
class TRecorder {
public:
    void Add(TRecord record)
    {
        // The count is raised before the lock is taken, because inside the lock two callbacks
        // could never be seen together. If a second thread enters while the first is still in Add,
        // fetch_add gives it 1 and the overlap is noted for good.
        if (fInside.fetch_add(1) > 0) fOverlapped = true;
        {
            std::scoped_lock lock(fMutex);
            fThreads.insert(std::this_thread::get_id());
            fRecords.push_back(std::move(record));
        }
        fChanged.notify_all();
        fInside.fetch_sub(1);
    }

    // Waits until pred holds for the records so far; generous deadline.
    bool WaitFor(const std::function<bool(const std::vector<TRecord>&)>& pred,
                 std::chrono::milliseconds deadline = std::chrono::seconds(120))
    {
        // Records that arrived before the call count too, as the condition is tested before any
        // waiting. pred runs with fMutex held, so it must use the vector it is given and not call
        // Records or Clear, which would lock the same mutex again.
        std::unique_lock lock(fMutex);
        return fChanged.wait_for(lock, deadline, [&] { return pred(fRecords); });
    }

    // Returns a copy, so a test can walk through it while callbacks go on adding records.
    std::vector<TRecord> Records()
    {
        std::scoped_lock lock(fMutex);
        return fRecords;
    }
    std::set<std::thread::id> Threads()
    {
        std::scoped_lock lock(fMutex);
        return fThreads;
    }
    bool Overlapped() const { return fOverlapped; }
    // Empties the records only; the thread ids and the overlap flag still cover the whole life of
    // the recorder.
    void Clear()
    {
        std::scoped_lock lock(fMutex);
        fRecords.clear();
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::vector<TRecord> fRecords;
    std::set<std::thread::id> fThreads;
    std::atomic<int> fInside{0};
    std::atomic<bool> fOverlapped{false};
};

// Every Slot value has its own Target and its own function addresses. Registering a second library
// under the same Slot would send the events of both to the newer recorder.
template <int Slot>
struct TCallbacks {
    // The callbacks use this without a check, so it must be set before the first one fires, and
    // the recorder must outlive the last.
    static inline TRecorder* Target = nullptr;

    static void OnLine(const TTAPILineEvent* e)
    {
        TRecord r;
        r.Kind = TRecord::Line;
        // Copies the struct, so the record does not hold on to the driver's pointer after the
        // callback returns.
        r.LineEvent = *e;
        Target->Add(std::move(r));
    }
    static void OnEnvironment(const TTAPIEnvironmentEvent* e)
    {
        TRecord r;
        r.Kind = TRecord::Environment;
        r.EnvironmentEvent = *e;
        Target->Add(std::move(r));
    }
    static void OnConfirmation(const TTAPIConfirmation* c)
    {
        TRecord r;
        r.Kind = TRecord::Confirmation;
        r.Confirm = *c;
        Target->Add(std::move(r));
    }
    static void OnDebug(int32_t kind, const char* text)
    {
        TRecord r;
        r.Kind = TRecord::Debug;
        r.DebugKind = kind;
        // A std::string must not be built from a null pointer, so a null text is recorded as
        // empty.
        r.Text = text ? text : "";
        Target->Add(std::move(r));
    }

    static void OnMedia(const TTAPIMediaEvent* e)
    {
        TRecord r;
        r.Kind = TRecord::Media;
        r.MediaEvent = *e;
        Target->Add(std::move(r));
    }

    static void Register(TCtiDriverLibrary& lib, TRecorder& recorder)
    {
        // Set before the callbacks are handed over, so that one fired during registration already
        // finds its recorder.
        Target = &recorder;
        lib.SetLineEventCBProc(&OnLine);
        lib.SetEnvironmentEventCBProc(&OnEnvironment);
        lib.SetConfirmationEventCBProc(&OnConfirmation);
        lib.SetDebugCBProc(&OnDebug);
        lib.SetMediaEventCBProc(&OnMedia);
    }
};

// Readable forms for assertions.
struct TLineSeen {
    std::string Device;
    int32_t Event;
    int32_t Cause;
    bool operator==(const TLineSeen&) const = default;
};
// Lets a failed comparison print device, event and cause as readable values.
inline std::ostream& operator<<(std::ostream& os, const TLineSeen& s)
{
    return os << "{" << s.Device << "," << s.Event << "," << s.Cause << "}";
}

// Keeps the order of arrival, which tests compare as a whole sequence. An empty device selects the
// events of all devices.
inline std::vector<TLineSeen> LinesOf(const std::vector<TRecord>& records, const std::string& device = {})
{
    std::vector<TLineSeen> seen;
    for (const auto& r : records) {
        if (r.Kind != TRecord::Line) continue;
        const std::string d = TextOf(r.LineEvent.Device);
        if (device.empty() || d == device) seen.push_back({d, r.LineEvent.Event, r.LineEvent.Cause});
    }
    return seen;
}

inline size_t CountLines(const std::vector<TRecord>& records) { return LinesOf(records).size(); }

// In order of arrival, so a test can match the i-th confirmation with its i-th request.
inline std::vector<TTAPIConfirmation> ConfirmationsOf(const std::vector<TRecord>& records)
{
    std::vector<TTAPIConfirmation> seen;
    for (const auto& r : records)
        if (r.Kind == TRecord::Confirmation) seen.push_back(r.Confirm);
    return seen;
}

inline std::vector<TTAPIEnvironmentEvent> EnvironmentOf(const std::vector<TRecord>& records)
{
    std::vector<TTAPIEnvironmentEvent> seen;
    for (const auto& r : records)
        if (r.Kind == TRecord::Environment) seen.push_back(r.EnvironmentEvent);
    return seen;
}

// True for a failed confirmation as well; the caller has to check Status itself.
inline bool HasConfirmation(const std::vector<TRecord>& records, int32_t invoke)
{
    for (const auto& c : ConfirmationsOf(records))
        if (c.InvokeID == invoke) return true;
    return false;
}

// Class, code and device must match in one and the same event; an empty device matches any.
inline bool HasEnvironment(const std::vector<TRecord>& records, int32_t cls, int32_t code,
                           const std::string& device = {})
{
    for (const auto& e : EnvironmentOf(records))
        if (e.Class == cls && e.Code == code && (device.empty() || TextOf(e.Device) == device)) return true;
    return false;
}

// Checks a condition every few milliseconds until it holds or the deadline
// passes; for state that is not announced by an event.
inline bool PollUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline = std::chrono::seconds(120))
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The condition is tested before the deadline, so even a deadline of zero gives it one try.
    // The steady clock keeps the wait independent of changes to the system time.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// ctisimd with the test device file, a driver library loaded from path, the
// callbacks recorded, and a control connection.
class TDriverTest : public ::testing::Test {
protected:
    // The order matters: the daemon must run before its socket path is used, and CTISIM_SOCKET is
    // set before the driver is loaded, so it is there whenever the driver reads it. No login
    // happens here; tests that need one call Login or LoginAndMonitor.
    void SetUp() override
    {
        // Devices is read here, so a fixture with another device file must change it before this
        // SetUp runs.
        Daemon = std::make_unique<TCtiSimDaemon>(CTISIMD_PATH, Devices);
        std::string error;
        ASSERT_TRUE(Daemon->Start(error)) << error;
        ::setenv("CTISIM_SOCKET", Daemon->SocketPath().c_str(), 1);
        Driver = std::make_unique<TCtiDriverLibrary>(KTTAPI2X_PATH);
        ASSERT_TRUE(Driver->Loaded()) << Driver->Error();
        TCallbacks<0>::Register(*Driver, Recorder);
        ASSERT_TRUE(Control.Connect(Daemon->SocketPath(), error)) << error;
    }

    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when the driver may be absent or not loaded.
        if (Driver && Driver->Loaded()) Driver->LogoutServer();
        // Dropped here rather than left to the destructor: members are destroyed in reverse order,
        // so Recorder would go before Driver while callbacks may still point to it.
        Driver.reset();
        Control.Disconnect();
        Daemon.reset();
    }

    int32_t Login() { return Driver->LoginServer(0, User, "CTS", "simulated driver", Password); }

    // Logs in and monitors the devices with control rights.
    void LoginAndMonitor(std::initializer_list<const char*> devices)
    {
        ASSERT_EQ(Login(), ACTE_SUCCESS);
        for (const char* d : devices) ASSERT_EQ(Driver->StartMonitor(d, MT_CONTROL), ACTE_SUCCESS) << d;
        // The login and monitor events are not what the tests look at.
        ASSERT_TRUE(Recorder.WaitFor([&](const auto& r) {
            return EnvironmentOf(r).size() >= 1 + 2 * devices.size();
        }));
        Recorder.Clear();
    }

    // Counts the line events of all devices since the last Clear, not those of a single one.
    bool WaitLines(size_t count)
    {
        return Recorder.WaitFor([count](const auto& r) { return CountLines(r) >= count; });
    }
    bool WaitConfirmation(int32_t invoke)
    {
        return Recorder.WaitFor([invoke](const auto& r) { return HasConfirmation(r, invoke); });
    }

    // The device file the daemon starts with.
    std::string Devices = DeviceFile;
    std::unique_ptr<TCtiSimDaemon> Daemon;
    std::unique_ptr<TCtiDriverLibrary> Driver;
    TRecorder Recorder;
    TCtiSimClient Control;
};

}  // namespace ctisim::test
