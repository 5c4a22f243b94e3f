// TRoutingFixture: a routing environment for tests, built without a running
// routing thread (a test runs the passes itself), with a manual clock, a
// recording CTI driver, recording handlers on the events the tests read, and
// builders for devices, calls, connections and clients.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/testing/TManualClock.h"
#include "Server/Source/routing/testing/TRecordingTTSAPI.h"

namespace server::testing {

struct TClientAnswer {
    TICDClientConn* Client;
    int32_t Code;
    int32_t TransactionNumber;
};

struct TErrorReport {
    std::string Code, SubCode, Description, Information;
};

// What the engine's events delivered; thread-safe.
class TRecordingHandlers {
public:
    void Wire(TICDEnvironment& env);
    std::vector<TClientAnswer> Answers() const;
    std::vector<TErrorReport> Errors() const;
    std::vector<std::pair<bool, int32_t>> ServerStatus() const;
    std::vector<std::string> Trace() const;
    std::vector<std::pair<std::string, int32_t>> AgentStatus() const;  // device number, status

private:
    mutable std::mutex lock_;
    std::vector<TClientAnswer> answers_;
    std::vector<TErrorReport> errors_;
    std::vector<std::pair<bool, int32_t>> serverStatus_;
    std::vector<std::string> trace_;
    std::vector<std::pair<std::string, int32_t>> agentStatus_;
};

class TRoutingFixture {
public:
    // `startThread`: run the routing thread as the server does, pausing at
    // most `passPeriod` between passes.
    explicit TRoutingFixture(bool startThread = false,
                             std::chrono::milliseconds passPeriod = TEnvironmentOptions().PassPeriod);
    ~TRoutingFixture();

    TManualClock Clock;
    TICDStaticDetails Details;
    TRecordingTTSAPI* Driver = nullptr;  // owned by the environment once created
    TRecordingHandlers Handlers;
    std::unique_ptr<TICDEnvironment> Env;

    TICDRouteThread& Thread() { return *Env->RouteThread(); }
    // Creates the driver wrapper and logs on, as the routing thread's start.
    void Initialize() { Thread().Initialize(); }
    // One pass of the routing thread (no routing turn).
    void Pass() { Thread().RunPass(false); }

    TDeviceQueueItem* Device(const std::string& number);
    // A call of the CT identifier in the environment's call list.
    TICDCallItem* Call(int32_t callId);
    // A call of the CT identifier with its type, last DEVT event and device
    // (under the routing lock).
    TICDCallItem* NewCall(int32_t callId, TRouteCallType type, int32_t event, TDeviceQueueItem* device);
    // Connects the call at the device with the DEVT state.
    TICDConnectionItem* Connect(TICDCallItem* call, TDeviceQueueItem* device, int32_t state);
    // A client connection owned by the fixture.
    TICDClientConn* Client();

    // ---- queues
    // A moment of the fixture's day (2 March 2026); minutes may run past 59.
    static common::TDateTime At(int hour, int minute, int second = 0)
    {
        return common::TDateTime(common::EncodeDate(2026, 3, 2).Value + ((hour * 60 + minute) * 60 + second) / 86400.0);
    }
    // Lets every source reach every destination: a default resource group
    // whose access group is of kind "U".
    void OpenAccess();
    // Lets a source reach only its own resource group: a default access
    // group of kind "R" over the groups "SAME" (the default) and "OTHER".
    void GroupAccess();
    // A device configured in the resource group.
    TDeviceQueueItem* DeviceInGroup(const std::string& number, const std::string& group);
    // The ICD queue of the reference (named as it), at the priority.
    TICDQueue* Queue(const std::string& reference, int32_t priority = 10);
    // An agent of the queue at the level, ready and idle since `idleSince`.
    TDeviceQueueItem* Agent(TICDQueue* queue, const std::string& number, int32_t level, common::TDateTime idleSince);
    // A call alerting at the gateway 8000, waiting in the queue since `queued`.
    TICDCallItem* Waiting(TBaseQueue* queue, int32_t callId, common::TDateTime queued);
    // Routes the engine's queues once in the configured mode (route manager
    // active): the thread's pass with its routing turns.
    void Route() { Thread().RunPass(true); }

private:
    std::vector<std::unique_ptr<TICDClientConn>> clients_;
    std::vector<std::unique_ptr<TICDDeviceDetails>> deviceDetails_;
};

}  // namespace server::testing
