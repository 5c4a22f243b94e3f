// Fixtures of the service tests: a temporary program folder and registry
// file, a fake clock, a recording fake of the main service thread and a
// service object whose event thread passes the test runs itself, with its
// replies collected per connection.
#pragma once

#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "common/TGenericIPServer.h"
#include "common/platform/TDateTime.h"
#include "common/tests/ReadFileText.h"
#include "common/tests/ReplaceFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace server::testing {

// A temporary folder, removed with its content.
class TTempFolder {
public:
    // mkdtemp rewrites the six X in the buffer it is given, so the name is held in a writable
    // string and after the call is the path of the folder just created. When it fails the
    // constructor throws, so no destructor runs and nothing is removed.
    TTempFolder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "brenvo-service-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    ~TTempFolder()
    {
        // With an error code, remove_all reports a failed removal there instead of throwing. An
        // exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Replaces the file whole: a service thread may read it meanwhile.
inline void WriteText(const std::filesystem::path& path, const std::string& text)
{
    // ADD_FAILURE marks the test failed but lets it run on, so the caller carries on with the file
    // as it was before.
    if (!common::testsupport::ReplaceFileText(path, text)) ADD_FAILURE() << "cannot write " << path;
}

inline std::string ReadText(const std::filesystem::path& path) { return common::testsupport::ReadFileText(path); }

// Records what the service asks of the main service thread; reports its
// states synchronously, the way the real thread does on its own thread.
// Owned by the fixture, so that a test reads it after the service freed its
// handle (TFakeThreadHandle).
class TFakeMainThread final : public IMainServiceThread {
public:
    explicit TFakeMainThread(TSystemStatusEvent OnStatus) : onStatus_(std::move(OnStatus)) {}
    // Separate from the constructor because the reports name the handle as their sender, and the
    // handle can be built only once the fake exists. With ReportRunning false the status stays
    // ssStopped and the test sends the reports itself.
    void Begin(IMainServiceThread* Handle, bool ReportRunning)
    {
        self_ = Handle;
        if (!ReportRunning) return;
        Report(ssStarting, 0);
        Report(ssRunning, 0);
    }
    // Counts the request and leaves the status alone; the stopping reports come from WaitFor.
    void Terminate() override { ++Terminated; }
    void WaitFor() override
    {
        // The stop is reported once: a second WaitFor, or one after EndBySelf, returns without a
        // report. The flag is set before the reports, so a WaitFor called from inside the status
        // callback does not repeat them.
        if (!ended_) {
            ended_ = true;
            Report(ssStopping, 0);
            Report(ssStopped, 0);
        }
    }
    // The thread ends by itself (a CT link failure, a database failure).
    void EndBySelf(int32_t Reason)
    {
        // Set first, so that a WaitFor made in answer to these reports stays silent. EndBySelf(5)
        // gives ssStopping with 0, then ssStopped with 5, and no later ssStopped with 0 hides the
        // reason.
        ended_ = true;
        Report(ssStopping, 0);
        Report(ssStopped, Reason);
    }
    // Sets the status under the report gate, as the real thread does, then
    // reports it.
    void Report(uint8_t State, int32_t Reason)
    {
        {
            // The inner block ends the lock before the callback runs. A holder of the gate sees a
            // status that Report cannot change meanwhile, and the callback itself is free to take
            // the gate.
            std::unique_lock gate(Gate);
            Status = State;
        }
        onStatus_(self_, State, Reason);
    }
    // Raised by the handle's destructor: it turns 1 when the service lets go of its handle, while
    // this object stays readable.
    int Freed = 0;
    void SetInitialisationReportPending(bool Pending) override { InitReport = Pending; }
    TICDCfgDetails* CfgDetails() override { return &Settings; }
    bool RuntimeLogActive() override { return LogActive; }
    void WriteRuntimeLog(const std::string& Text) override { RuntimeLog.push_back(Text); }
    void StartRuntimeLogging() override { ++LogStarts; }
    void StopRuntimeLogging() override { ++LogStops; }
    void ApplyRuntimeLoggingSwitches() override { ++SwitchesApplied; }
    void SetTraceLogNoOfFiles(int32_t n) override { NoOfFiles = n; }
    void SetTraceLogLinesPerFile(int32_t n) override { LinesPerFile = n; }
    void RestartVoiceServerClient() override { ++VoiceRestarts; }
    void CalendarServerChanged() override { ++CalendarChanges; }
    void ServerSettingsChanged() override { ++SettingsChanges; }
    bool ReadStatistics(common::TStatisticsRecord& s) override
    {
        // The record is filled even when HasRouting is false; the result alone tells the caller
        // whether the figures count.
        s = Stats;
        return HasRouting;
    }
    bool ReadCustomStatistics(common::TCustomStatisticsRecord& s) override
    {
        s = CustomStats;
        return HasRouting;
    }

    server::TReportGate& ReportGate() override { return Gate; }
    uint8_t SystemStatus() override { return Status; }
    TICDStaticDetails* StaticDetails() override { return Details.get(); }
    void LockRouter() override
    {
        // The fake's own mutex is taken first and the engine's lock second. The counter rises once
        // per call, nested calls included.
        Routing.lock();
        ++RoutingLocks;
        if (RouterEnv != nullptr) RouterEnv->LockRouter();
    }
    void UnlockRouter() override
    {
        // Releases in the reverse order of LockRouter. RouterEnv is looked at again here, so it
        // must not be set or cleared between the two calls, or the engine's lock and unlock would
        // not match.
        if (RouterEnv != nullptr) RouterEnv->UnlockRouter();
        Routing.unlock();
    }
    TICDEnvironment* Router() override { return RouterEnv; }
    TICDRealtimeDetails* RealtimeDetails() override { return Realtime; }
    TGenericPointerList<TICDClientConn>* CTLinkTappers() override { return LinkTappers; }
    void ClientServerOutput() override
    {
        if (ClientServer != nullptr) ClientServer->Output();
    }
    std::string CommsStatusText(TICDClientConn* c) override
    {
        // Without a function set by the test, the answer is the interface's own default text.
        return CommsStatus ? CommsStatus(c) : IMainServiceThread::CommsStatusText(c);
    }
    bool ReadOfflineState(TOfflineState& s) override
    {
        // With no state set, the caller's record is left untouched.
        if (!Offline) return false;
        s = *Offline;
        return true;
    }
    void ReadServerStatus(TServerStatusSnapshot& s) override { s = ServerStatus; }
    bool ReadCalendarClient(TCalendarClientSnapshot& c) override
    {
        // The hook runs before Calendar is looked at, so a test can set or clear it there and have
        // that count for this same call.
        if (OnReadCalendar) OnReadCalendar();
        if (!Calendar) return false;
        c = *Calendar;
        return true;
    }

    server::TReportGate Gate;
    // Atomic because SystemStatus reads it without taking the gate.
    std::atomic<uint8_t> Status{ssStopped};
    std::unique_ptr<TICDStaticDetails> Details = std::make_unique<TICDStaticDetails>();
    // Recursive, so a thread that already holds the routing lock can take it again; each
    // LockRouter needs its own UnlockRouter.
    std::recursive_mutex Routing;
    std::atomic<int> RoutingLocks{0};
    // This pointer and the three below it are borrowed: the fake never frees them, and what they
    // point to must live as long as the service can ask for it.
    TICDEnvironment* RouterEnv = nullptr;    // the routing engine the reports read
    TICDRealtimeDetails* Realtime = nullptr;  // the realtime lists
    TGenericPointerList<TICDClientConn>* LinkTappers = nullptr;  // the CT link's tappers
    common::TGenericIPServer* ClientServer = nullptr;              // the client protocol's socket server
    std::function<std::string(TICDClientConn*)> CommsStatus;       // its connection status text
    std::optional<TOfflineState> Offline;  // the thread's waiting work
    TServerStatusSnapshot ServerStatus;
    std::optional<TCalendarClientSnapshot> Calendar;
    std::function<void()> OnReadCalendar;  // runs inside the calendar report
    // CfgDetails hands out the address of this object, so what the service changes through it
    // shows up here.
    TICDCfgDetails Settings;
    // Merely the answer to RuntimeLogActive: WriteRuntimeLog records its text whatever this says.
    bool LogActive = true;
    bool HasRouting = true;
    bool InitReport = false;
    common::TStatisticsRecord Stats;
    common::TCustomStatisticsRecord CustomStats;
    std::vector<std::string> RuntimeLog;
    int Terminated = 0, LogStarts = 0, LogStops = 0, SwitchesApplied = 0, VoiceRestarts = 0, CalendarChanges = 0,
        SettingsChanges = 0;
    int32_t NoOfFiles = 0, LinesPerFile = 0;

private:
    TSystemStatusEvent onStatus_;
    // The handle the service owns, not this object. It is null until Begin and valid only while
    // the service keeps the handle, so reports belong to that time.
    IMainServiceThread* self_ = nullptr;
    bool ended_ = false;
};

// What the service holds: forwards to the fixture's fake.
class TFakeThreadHandle final : public IMainServiceThread {
public:
    // Holds a plain reference, so the fake must outlive the handle, whose destructor still writes
    // to it.
    explicit TFakeThreadHandle(TFakeMainThread& Fake) : f_(Fake) {}
    ~TFakeThreadHandle() override { ++f_.Freed; }
    void Terminate() override { f_.Terminate(); }
    void WaitFor() override { f_.WaitFor(); }
    void SetInitialisationReportPending(bool p) override { f_.SetInitialisationReportPending(p); }
    TICDCfgDetails* CfgDetails() override { return f_.CfgDetails(); }
    bool RuntimeLogActive() override { return f_.RuntimeLogActive(); }
    void WriteRuntimeLog(const std::string& t) override { f_.WriteRuntimeLog(t); }
    void StartRuntimeLogging() override { f_.StartRuntimeLogging(); }
    void StopRuntimeLogging() override { f_.StopRuntimeLogging(); }
    void ApplyRuntimeLoggingSwitches() override { f_.ApplyRuntimeLoggingSwitches(); }
    void SetTraceLogNoOfFiles(int32_t n) override { f_.SetTraceLogNoOfFiles(n); }
    void SetTraceLogLinesPerFile(int32_t n) override { f_.SetTraceLogLinesPerFile(n); }
    void RestartVoiceServerClient() override { f_.RestartVoiceServerClient(); }
    void CalendarServerChanged() override { f_.CalendarServerChanged(); }
    void ServerSettingsChanged() override { f_.ServerSettingsChanged(); }
    bool ReadStatistics(common::TStatisticsRecord& s) override { return f_.ReadStatistics(s); }
    bool ReadCustomStatistics(common::TCustomStatisticsRecord& s) override { return f_.ReadCustomStatistics(s); }
    server::TReportGate& ReportGate() override { return f_.ReportGate(); }
    uint8_t SystemStatus() override { return f_.SystemStatus(); }
    TICDStaticDetails* StaticDetails() override { return f_.StaticDetails(); }
    void LockRouter() override { f_.LockRouter(); }
    void UnlockRouter() override { f_.UnlockRouter(); }
    void ReadServerStatus(TServerStatusSnapshot& s) override { f_.ReadServerStatus(s); }
    bool ReadCalendarClient(TCalendarClientSnapshot& c) override { return f_.ReadCalendarClient(c); }
    TICDEnvironment* Router() override { return f_.Router(); }
    TICDRealtimeDetails* RealtimeDetails() override { return f_.RealtimeDetails(); }
    TGenericPointerList<TICDClientConn>* CTLinkTappers() override { return f_.CTLinkTappers(); }
    void ClientServerOutput() override { f_.ClientServerOutput(); }
    std::string CommsStatusText(TICDClientConn* c) override { return f_.CommsStatusText(c); }
    bool ReadOfflineState(TOfflineState& s) override { return f_.ReadOfflineState(s); }

private:
    TFakeMainThread& f_;
};

// A service object on a temporary registry and a fake clock, its event
// thread driven by Pass().
class TServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_ = folder_.Path() / "registry.reg";
        // RegistryText is virtual and called here rather than in a constructor, so a derived
        // fixture's override supplies the text. File and environment are in place before the
        // service object is created.
        WriteText(registry_, RegistryText());
        setenv("BRENVO_REGISTRY", registry_.c_str(), 1);
        setenv("BRENVO_HOME", folder_.Path().c_str(), 1);
        common::SetClock(&clock_);
        object_ = std::make_unique<TMainServiceObject>(
            [this](TSystemStatusEvent onStatus) -> std::unique_ptr<IMainServiceThread> {
                // Thrown before anything is recorded, so a failed creation adds no entry to
                // Threads.
                if (FactoryThrows) throw std::runtime_error("cannot create the thread");
                owned_.push_back(std::make_unique<TFakeMainThread>(std::move(onStatus)));
                Threads.push_back(owned_.back().get());
                auto handle = std::make_unique<TFakeThreadHandle>(*owned_.back());
                // The starting and running reports reach the service from within this call, before
                // the factory has returned the handle to it.
                owned_.back()->Begin(handle.get(), ReportRunning);
                return handle;
            },
            false);
        // The bytes are copied, one entry per call, so they can be read after the sender's buffer
        // is gone. The answer is always true: a send never fails here.
        object_->OnSendRecord = [this](TServiceConnection* c, const uint8_t* p, size_t n) {
            std::scoped_lock lock(sentLock_);
            Sent[c].emplace_back(p, p + n);
            return true;
        };
        object_->Configuration().ReadRegistryConfiguration();
        // The connections here have no socket: the peer rules are tested
        // on real ones (ServicePortAccessTest).
        object_->PeerCheck = [this](TServiceConnection&) { return Admit; };
    }
    void TearDown() override
    {
        // Must come first. The object's callbacks use this fixture, and its handles write to the
        // fakes in owned_. Left to the members' own destruction, in reverse order of declaration,
        // object_ would go after owned_ and Sent.
        object_.reset();
        // Takes the fake clock out of use before the member clock_ is destroyed.
        common::SetClock(nullptr);
        unsetenv("BRENVO_REGISTRY");
        unsetenv("BRENVO_HOME");
    }

    virtual std::string RegistryText() const
    {
        // The service port is hexadecimal: 00002e53 is 11859. Some keys stand without values, and
        // the last key lies outside the program's own branch. An override replaces the whole text,
        // so it must repeat whatever it still needs.
        return "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
               "\"Service Port No.\"=dword:00002e53\n"
               "\"CT User Password\"=\"stored-secret\"\n"
               "\"Voice Server Name\"=\"voice\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
               "\"Automatic Server Restart Delay\"=dword:00000000\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging]\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Host PBX Configuration]\n"
               "\"Call Arrival Mode\"=\"Held\"\n"
               "\"Reallocation Transfer Mode\"=\"Blind\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Calendar Settings]\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
               "\"Value\"=\"outside\"\n";
    }

    // One pass of the event thread.
    bool Pass() { return object_->EventThread().ProcessPass(); }
    // Connects a client (a standalone connection record).
    TServiceConnection* Connect()
    {
        connections_.push_back(std::make_unique<TServiceConnection>());
        auto* c = connections_.back().get();
        c->ConnAddress = "127.0.0.1";
        // The size is taken after the push, so the first client gets port 40001 and the second
        // 40002. Connections stay in the list until the fixture ends, so no port comes twice.
        c->ConnPort = static_cast<uint16_t>(40000 + connections_.size());
        // Comes last, so that the service finds address and port already filled in.
        object_->CommsClientInfoEvent(c, common::ciConnected);
        return c;
    }
    void Send(TServiceConnection* c, const common::TServicePortBytes& bytes)
    {
        object_->CommsReceiveEvent(c, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // The records sent to a connection since the last call.
    std::vector<common::TServicePortBytes> Take(TServiceConnection* c)
    {
        std::scoped_lock lock(sentLock_);
        // Sent[c] makes an empty entry for a connection that was sent nothing, so the result is
        // then an empty list. The clear matters because a moved-from vector has no promised
        // content.
        auto out = std::move(Sent[c]);
        Sent[c].clear();
        return out;
    }
    static common::TServicePortHeader HeaderOf(const common::TServicePortBytes& b)
    {
        common::TServicePortHeader h;
        // A record that does not decode fails the test without stopping it, and the header is
        // returned all the same.
        EXPECT_TRUE(common::DecodeServicePortHeader(b.data(), b.size(), h));
        return h;
    }
    // The statuses of the status records among `records`.
    static std::vector<uint16_t> Statuses(const std::vector<common::TServicePortBytes>& records)
    {
        std::vector<uint16_t> out;
        for (const auto& r : records) {
            common::TServerStatusRecord s;
            // Records of other kinds fail to decode and are skipped; the order is kept. A running
            // status, a text and a stopped status give two entries, ssRunning then ssStopped.
            if (common::DecodeServerStatus(r.data(), r.size(), s)) out.push_back(s.Status);
        }
        return out;
    }

    // Declared first, so it is destroyed after the other members and the files last as long as
    // they do.
    TTempFolder folder_;
    std::filesystem::path registry_;
    common::TFakeClock clock_;
    std::unique_ptr<TMainServiceObject> object_;
    // Held by pointer, so a connection keeps its address as the list grows; the service and Sent
    // both identify it by that address.
    std::vector<std::unique_ptr<TServiceConnection>> connections_;
    std::vector<std::unique_ptr<TFakeMainThread>> owned_;
    // The same fakes as owned_, in order of creation: after a restart the newest is at the back
    // and the earlier ones can still be read.
    std::vector<TFakeMainThread*> Threads;
    // Read each time the service creates a thread, so a change affects the next one and not those
    // already begun.
    bool ReportRunning = true;
    bool FactoryThrows = false;
    // Copied at each check, so a test can change it between two connections.
    TPeerVerdict Admit{true, {}};  // what PeerCheck answers
    std::mutex sentLock_;
    // Guarded by sentLock_, since records may be sent from a thread other than the test's; Take
    // uses the same lock.
    std::map<TServiceConnection*, std::vector<common::TServicePortBytes>> Sent;
};

}  // namespace server::testing
