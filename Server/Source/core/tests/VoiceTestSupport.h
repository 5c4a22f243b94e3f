// The voice server handling's test fixture: a recording fake router, the
// handling on the test thread's message loop, voicesimd as a child process
// and an error file in a temporary folder.
#pragma once

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/TVoiceServerHandlers.h"
#include "common/platform/TMessageLoop.h"
#include "tools/voicesim/TVoiceSimDaemon.h"
#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace server::voicetest {

using namespace voicerouter;

// Tests own these fakes. The two counters start at 0 and are raised by CountVoiceAllocation, so a
// test can read them straight from its own object.
struct FakeQueue {
    std::string Reference;
    std::string Description;
    int32_t Type = 1;
    bool FirstFlag = true;
    int Allocations = 0;
    int Failures = 0;
};

// CallDetails reads these fields afresh on each call, so a test can change a call between two
// steps and the next query returns the new values.
struct FakeCall {
    int32_t Identifier = 0;
    int32_t Index = 0;
    std::string History;
    FakeQueue* Queue = nullptr;
    int32_t MessageType = 0;
    std::string MessageData;
};

struct FakeDevice {
    std::string Number;
    TDeviceClass Class = TDeviceClass::dcUnknown;
    bool Monitored = true;
    int32_t MonitorResult = 0;
    bool VoicePort = false;
};

// The router interface passes opaque handles, so a fake's address serves as the handle. Such a
// pointer must be cast back before its fields are read, and the fake must stay at its address for
// as long as a handle to it is in use.
inline TCall* AsCall(FakeCall& c) { return reinterpret_cast<TCall*>(&c); }
inline TDevice* AsDevice(FakeDevice& d) { return reinterpret_cast<TDevice*>(&d); }
inline FakeDevice* Dev(TDevice* d) { return reinterpret_cast<FakeDevice*>(d); }
inline FakeQueue* Que(TQueue* q) { return reinterpret_cast<FakeQueue*>(q); }

// One notification as the router received it.
struct TNote {
    TVoiceServerStatus Status;
    FakeCall* Call;
    int32_t Value;
    FakeDevice* ValueDevice;
    FakeDevice* Device;
    // Shared ownership keeps TNote copyable, which Notes() needs to return the list by value. All
    // copies of a note refer to the same outcome object.
    std::shared_ptr<TVoiceEventOutcome> Outcome;
};

class FakeVoiceRouter : public IVoiceRouter {
public:
    void ProcessVoiceServerResponse(TVoiceNotification n) override
    {
        std::scoped_lock hold(lock);
        notes.push_back({n.Status, reinterpret_cast<FakeCall*>(n.Call), n.Value, Dev(n.ValueDevice), Dev(n.Device),
                         std::shared_ptr<TVoiceEventOutcome>(std::move(n.Outcome))});
    }
    void SetVoiceEnabled(bool enabled) override { voiceEnabled = enabled; }
    TCallDetails CallDetails(TCall* call) override
    {
        const FakeCall& c = *reinterpret_cast<FakeCall*>(call);
        return {c.Identifier, c.Index, c.History, reinterpret_cast<TQueue*>(c.Queue), c.MessageType, c.MessageData};
    }
    std::string DeviceNumber(TDevice* device) override { return Dev(device)->Number; }
    TDevice* FindDevice(const std::string& number) override
    {
        // A lookup here adds nothing: an unknown number gives nullptr, whereas GetDevice would
        // create the device.
        std::scoped_lock hold(lock);
        const auto it = devices.find(number);
        return it == devices.end() ? nullptr : AsDevice(it->second);
    }
    TDevice* GetDevice(const std::string& number) override
    {
        std::scoped_lock hold(lock);
        // The subscript inserts a default device for an unknown number, and its empty Number marks
        // it as new. It then starts unmonitored, unlike a device the test set up with its Number,
        // which keeps its state. Map nodes do not move, so handles returned earlier survive later
        // insertions.
        FakeDevice& d = devices[number];
        if (d.Number.empty()) {
            d.Number = number;
            d.Monitored = false;
        }
        return AsDevice(d);
    }
    bool DeviceMonitored(TDevice* device) override { return Dev(device)->Monitored; }
    int32_t RuntimeMonitorDevice(TDevice* device, int32_t kind) override
    {
        // The kind is recorded before the result is known, so failed attempts are listed too.
        monitorKinds.push_back(kind);
        // Only a MonitorResult of 0 turns monitoring on. With 5, for example, Monitored stays as
        // it was and 5 is returned.
        if (Dev(device)->MonitorResult == 0) Dev(device)->Monitored = true;
        return Dev(device)->MonitorResult;
    }
    TDeviceClass DeviceClass(TDevice* device) override { return Dev(device)->Class; }
    void SetDeviceClass(TDevice* device, TDeviceClass c) override { Dev(device)->Class = c; }
    void SetVoicePort(TDevice* device, bool inService) override { Dev(device)->VoicePort = inService; }
    std::string QueueDescription(TQueue* queue) override { return Que(queue)->Description; }
    void CountVoiceAllocation(TQueue* queue, bool failed) override
    {
        std::scoped_lock hold(lock);
        // The conditional yields the counter itself, not a copy, so one increment lands on either
        // Failures or Allocations.
        ++(failed ? Que(queue)->Failures : Que(queue)->Allocations);
    }
    TQueue* FindQueue(const std::string& reference) override
    {
        for (FakeQueue* q : queues)
            if (q->Reference == reference) return reinterpret_cast<TQueue*>(q);
        return nullptr;
    }
    int32_t QueueType(TQueue* queue) override { return Que(queue)->Type; }
    bool QueueFirstFlag(TQueue* queue) override { return Que(queue)->FirstFlag; }
    size_t GatewayDeviceCount() override { return gateways.size(); }
    void ForEachGatewayDevice(const std::function<void(TDevice*)>& each) override
    {
        for (FakeDevice* d : gateways) each(AsDevice(*d));
    }
    void AddVoicePort(TDevice* device) override { voicePorts.push_back(Dev(device)); }
    // Removes every entry for the device, so one added twice is gone after one call; an absent
    // device changes nothing.
    void RemoveVoicePort(TDevice* device) override { std::erase(voicePorts, Dev(device)); }
    void ClearVoicePorts(const std::function<void(TDevice*)>& each) override
    {
        // The callback runs while the list is being walked, so it must not add or remove voice
        // ports. The list is emptied only after the last callback.
        for (FakeDevice* d : voicePorts) each(AsDevice(*d));
        voicePorts.clear();
    }

    std::vector<TNote> Notes()
    {
        std::scoped_lock hold(lock);
        return notes;
    }
    size_t Count(TVoiceServerStatus s)
    {
        std::scoped_lock hold(lock);
        size_t n = 0;
        for (const TNote& note : notes) n += note.Status == s ? 1 : 0;
        return n;
    }

    std::mutex lock;
    std::vector<TNote> notes;
    std::map<std::string, FakeDevice> devices;
    std::vector<FakeQueue*> queues;
    std::vector<FakeDevice*> gateways;
    std::vector<FakeDevice*> voicePorts;
    std::vector<int32_t> monitorKinds;
    std::atomic<bool> voiceEnabled{false};
};

class VoiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // The daemon must run first because its port goes into the settings below. If the start
        // fails, SetUp returns here and handlers stays null, which TearDown checks for.
        ASSERT_TRUE(daemon.Start(error)) << error;
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/voicelog.XXXXXX";
        folder = ::mkdtemp(pattern);
        settings.VoiceServerName = "127.0.0.1";
        settings.VoiceServerPortNo = daemon.Port();
        settings.LoggingFileName = folder + "/icdrun.log";
        TVoiceServerEnvironment env;
        env.VoiceState = &state;
        env.ApplicationLoop = &loop;
        // Reads the fixture's settings at the moment of the call, which is how the port changed in
        // StartWithoutVoiceServer can still take effect after SetUp.
        env.Settings = [this] { return settings; };
        env.Trace = [this](const std::string& line) {
            std::scoped_lock hold(traceLock);
            traces.push_back(line);
        };
        env.BroadcastServiceStatus = [this](const std::string& s, int32_t status) {
            // Service and status are joined into one string, so a status of 2 for "Voice" is
            // stored as "Voice=2".
            broadcasts.push_back(s + "=" + std::to_string(status));
        };
        env.ServerStopping = [this] { return serverStopping; };
        env.RunError = [this](const std::string& code, const std::string&, const std::string&) {
            runErrors.push_back(code);
        };
        env.StopWaitMs = 300;
        env.ReconnectDelayMs = reconnectDelayMs;
        handlers = std::make_unique<TVoiceServerHandlers>(std::move(env), &router);
        handlers->ErrorLog().Open(settings.LoggingFileName);
    }

    void TearDown() override
    {
        // The client is released while the loop, router and callbacks it was given still exist.
        // The folder is removed last because the error log was opened on a path inside it.
        if (handlers) handlers->ReleaseVoiceServerClient();
        handlers.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    bool PumpUntil(const std::function<bool()>& done, int ms = 60000)
    {
        // The condition is tested before each round, so one that already holds returns true
        // without processing a message. The deadline is checked only between rounds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            loop.ProcessPending(5);
        }
        return true;
    }
    void PumpFor(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) loop.ProcessPending(5);
    }
    // Counts all notes held since the last clear, not just new ones, and more than n also
    // satisfies it.
    bool PumpNotes(size_t n) { return PumpUntil([&] { return router.Notes().size() >= n; }); }

    void Start()
    {
        handlers->VoiceServerInitialize();
        // A failed assertion leaves only this helper, not the calling test. The cast makes the
        // state print as a number instead of a character.
        ASSERT_TRUE(PumpUntil([&] { return state.load() == vcsRunning; })) << int(state.load());
    }
    // A client that exists but has no session: every send fails.
    void StartWithoutVoiceServer()
    {
        settings.VoiceServerPortNo = 1;  // nothing listens there
        handlers->VoiceServerInitialize();
        ASSERT_TRUE(PumpUntil([&] { return state.load() == vcsStopped; }));
        // The failed connection left the state at vcsStopped, so it is set to running by hand. The
        // notes of that attempt are dropped so that a test counts from zero.
        state = vcsRunning;
        router.notes.clear();
    }

    // The error file's lines, without their time stamps.
    std::vector<std::string> ErrorLines()
    {
        std::vector<std::string> out;
        std::ifstream in(folder + "/icdvoice.log");
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Cuts after the first field but keeps the next field's opening quote: "time","Error
            // Code:V0001 becomes "Error Code:V0001. A line without the separator is kept whole.
            const size_t comma = line.find("\",\"");
            out.push_back(comma == std::string::npos ? line : line.substr(comma + 2));
        }
        return out;
    }
    std::vector<std::string> ErrorCodes()
    {
        std::vector<std::string> out;
        // The quote is at index 0 and "Error Code:" fills 1 to 11, so the code starts at 12. A
        // line shorter than 12 characters makes substr throw.
        for (const std::string& l : ErrorLines()) out.push_back(l.substr(12, 5));  // "Error Code:Vnnnn
        return out;
    }
    bool Traced(const std::string& text)
    {
        std::scoped_lock hold(traceLock);
        for (const std::string& t : traces)
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
    ctisim::TCtiSimLine Session() { return daemon.StateLines("session").at(0); }

    common::TMessageLoop loop;
    voicesim::TVoiceSimDaemon daemon{VOICESIMD_PATH, {"4001", "4002"}};
    std::string folder;
    TVoiceServerSettings settings;
    std::atomic<uint8_t> state{vcsNotStarted};
    std::mutex traceLock;
    std::vector<std::string> traces;
    std::vector<std::string> broadcasts;
    std::vector<std::string> runErrors;
    bool serverStopping = false;
    // The pause before a client that stopped on its own connects again; a
    // fixture of the reconnection shortens it before SetUp.
    uint32_t reconnectDelayMs = 60000;
    FakeVoiceRouter router;
    std::unique_ptr<TVoiceServerHandlers> handlers;
};

}  // namespace server::voicetest
