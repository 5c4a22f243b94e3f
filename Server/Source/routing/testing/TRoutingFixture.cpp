/*
 * Builds a routing environment around a recording driver and a manual clock, and fills it with the
 * devices, queues, agents and calls a test needs. The constructor creates the environment, wires
 * the recording handlers to its events and only then starts the routing thread, if asked. The
 * builders write engine state directly instead of going through driver events, and several take
 * the routing lock so a running thread doesn't see half-built objects. Clients and device details
 * stay owned by the fixture, while the engine holds plain pointers to them, so the environment has
 * to be destroyed first.
 */
#include "Server/Source/routing/testing/TRoutingFixture.h"

#include "Server/Source/routing/TQueueList.h"

namespace server::testing {

// The callbacks capture this object, so it must outlive the environment's use of them. Each one
// takes lock_, because the routing thread may deliver an event while a test is reading.
void TRecordingHandlers::Wire(TICDEnvironment& env)
{
    // Keeps the client pointer, code and transaction number; the text and the time are dropped.
    // The pointer stays usable as long as the fixture owns the client.
    env.OnClientResponseEvent = [this](TICDClientConn* c, int32_t code, int32_t tn, const std::string*, common::TDateTime) {
        std::scoped_lock g(lock_);
        answers_.push_back({c, code, tn});
    };
    env.OnErrorEvent = [this](TICDEnvironment*, const std::string& code, const std::string& sub, const std::string& d,
                              const std::string& i) {
        std::scoped_lock g(lock_);
        errors_.push_back({code, sub, d, i});
    };
    env.OnCTServerStatusEvent = [this](bool up, int32_t reason) {
        std::scoped_lock g(lock_);
        serverStatus_.emplace_back(up, reason);
    };
    // Copies the device's number instead of keeping the pointer, so the record doesn't depend on
    // the device's lifetime.
    env.OnAgentStatusEvent = [this](TICDEnvironment*, int32_t, int32_t status, TDeviceQueueItem* d, common::TDateTime) {
        std::scoped_lock g(lock_);
        agentStatus_.emplace_back(d->Number(), status);
    };
    env.SetRouterTrace(
        [this](const std::string& line) {
            std::scoped_lock g(lock_);
            trace_.push_back(line);
        },
        true);
}

// The getters return copies made under the lock, so a test can examine a result without holding
// it. Each copy is a snapshot of that moment.
std::vector<TClientAnswer> TRecordingHandlers::Answers() const { std::scoped_lock g(lock_); return answers_; }
std::vector<TErrorReport> TRecordingHandlers::Errors() const { std::scoped_lock g(lock_); return errors_; }
std::vector<std::pair<bool, int32_t>> TRecordingHandlers::ServerStatus() const { std::scoped_lock g(lock_); return serverStatus_; }
std::vector<std::string> TRecordingHandlers::Trace() const { std::scoped_lock g(lock_); return trace_; }
std::vector<std::pair<std::string, int32_t>> TRecordingHandlers::AgentStatus() const { std::scoped_lock g(lock_); return agentStatus_; }

// Clock, Details and Handlers are declared before Env and so exist by the time the environment is
// given pointers to them.
TRoutingFixture::TRoutingFixture(bool startThread, std::chrono::milliseconds passPeriod)
{
    TEnvironmentOptions options;
    options.PassPeriod = passPeriod;
    options.Clock = &Clock;
    // Left off even when startThread is true: the thread is started at the end of the constructor,
    // once the handlers are wired, so that no early event goes unrecorded.
    options.StartRoutingThread = false;
    // The environment takes ownership of the driver, and the fixture keeps a plain pointer for the
    // test. Driver stays null until the environment calls this function, and points to the newest
    // driver if it is called again.
    options.CreateTTSAPI = [this]() {
        auto api = std::make_unique<TRecordingTTSAPI>();
        Driver = api.get();
        return api;
    };
    Env = std::make_unique<TICDEnvironment>(&Details, options);
    Handlers.Wire(*Env);
    if (startThread) Thread().Start();
}

TRoutingFixture::~TRoutingFixture()
{
    // The explicit reset matters. Members are destroyed in reverse order of declaration, so
    // without it clients_ and deviceDetails_ would go before Env, leaving the environment with
    // dangling pointers while it shuts down.
    Env.reset();
}

// The builders use the result without a null check, so they rely on the list giving a device for a
// number it hasn't seen before.
TDeviceQueueItem* TRoutingFixture::Device(const std::string& number) { return Env->DeviceList().GetDevice(number.c_str()); }

// Takes no lock itself. NewCall and Waiting hold the routing lock around it; a test that calls it
// directly should not have the routing thread running.
TICDCallItem* TRoutingFixture::Call(int32_t callId)
{
    TICDCallItem* call = Env->CallList().AddCall(callId);
    Env->AssignCallIndex(call);
    return call;
}

TICDCallItem* TRoutingFixture::NewCall(int32_t callId, TRouteCallType type, int32_t event, TDeviceQueueItem* device)
{
    // Held until all fields are set, so that a running routing thread doesn't meet the call
    // without its type, event or device.
    std::scoped_lock guard(Thread().RoutingLock());
    TICDCallItem* call = Call(callId);
    call->CallType = type;
    call->EventType = event;
    call->Device = device;
    return call;
}

// Puts one connection object in both the device's and the call's list, so a state change is seen
// from either side. Takes no lock.
TICDConnectionItem* TRoutingFixture::Connect(TICDCallItem* call, TDeviceQueueItem* device, int32_t state)
{
    auto* c = new TICDConnectionItem(device, call, Env->Now());
    c->State = state;
    device->Connections->AddConnection(c);
    call->Connections->AddConnection(c);
    return c;
}

TICDClientConn* TRoutingFixture::Client()
{
    // Each client is a separate heap object, so pointers given out earlier stay valid when the
    // vector grows.
    clients_.push_back(std::make_unique<TICDClientConn>(nullptr));
    return clients_.back().get();
}

void TRoutingFixture::OpenAccess()
{
    auto access = std::make_unique<TResourceAccessGroup>();
    access->Access_Group_Unique = "AG1";
    access->Access_Group_Flow_Type = "U";
    // The plain pointer is taken before the move, since the unique_ptr is empty afterwards and the
    // group still has to be linked and made the default.
    TResourceAccessGroup* ag = access.get();
    Details.ResourceAccessGroupList->AddOrReplaceObject("AG1", std::move(access));
    Details.ResourceAccessGroupList->SetDefaultGroup(ag);
    auto group = std::make_unique<TResourceGroup>();
    group->Resource_Group_Unique = "RG1";
    group->Access_Group_Unique = "AG1";
    group->AccessGroup = ag;
    TResourceGroup* rg = group.get();
    Details.ResourceGroupList->AddOrReplaceObject("RG1", std::move(group));
    Details.ResourceGroupList->SetDefaultGroup(rg);
    Details.Resource_Group_Unique = "RG1";
}

void TRoutingFixture::GroupAccess()
{
    auto access = std::make_unique<TResourceAccessGroup>();
    access->Access_Group_Unique = "AGR";
    access->Access_Group_Flow_Type = "R";
    TResourceAccessGroup* ag = access.get();
    Details.ResourceAccessGroupList->AddOrReplaceObject("AGR", std::move(access));
    Details.ResourceAccessGroupList->SetDefaultGroup(ag);
    // Both resource groups share the one access group, so a test can place a source and a
    // destination in the same group or in different ones.
    for (const char* ref : {"SAME", "OTHER"}) {
        auto group = std::make_unique<TResourceGroup>();
        group->Resource_Group_Unique = ref;
        group->Access_Group_Unique = "AGR";
        group->AccessGroup = ag;
        TResourceGroup* rg = group.get();
        Details.ResourceGroupList->AddOrReplaceObject(ref, std::move(group));
        // Converted to std::string to compare the text; == on two const char* values would compare
        // addresses.
        if (std::string(ref) == "SAME") Details.ResourceGroupList->SetDefaultGroup(rg);
    }
    Details.Resource_Group_Unique = "SAME";
}

TDeviceQueueItem* TRoutingFixture::DeviceInGroup(const std::string& number, const std::string& group)
{
    auto details = std::make_unique<TICDDeviceDetails>();
    details->Device_Unique_Ref = "D" + number;
    details->Resource_Group_Unique = group;
    TDeviceQueueItem* d = Device(number);
    // The device gets a plain pointer and the fixture keeps the object alive in deviceDetails_.
    // Moving the unique_ptr doesn't move the details, so the pointer stays valid.
    d->DeviceDetails = details.get();
    deviceDetails_.push_back(std::move(details));
    return d;
}

TICDQueue* TRoutingFixture::Queue(const std::string& reference, int32_t priority)
{
    std::scoped_lock guard(Thread().RoutingLock());
    // The cast is unchecked and relies on the qtICD argument to yield a TICDQueue.
    auto* queue = static_cast<TICDQueue*>(Env->QueueList().GetQueue(reference, qtICD));
    queue->QueueName = reference;
    queue->SetQueuePriority(priority);
    return queue;
}

TDeviceQueueItem* TRoutingFixture::Agent(TICDQueue* queue, const std::string& number, int32_t level,
                                         common::TDateTime idleSince)
{
    TDeviceQueueItem* device = Device(number);
    {
        // The lock covers just the state changes and is released before the skill is applied to
        // the queue.
        std::scoped_lock guard(Thread().RoutingLock());
        device->Available = true;
        device->AgentDDIStatus.store(AG_READY);
        device->AgentICDStatus.store(AG_READY);
        device->IdleSince = idleSince;
        device->SetReady(true);
    }
    queue->ApplyAgentSkill(number, nullptr, level, true);
    return device;
}

// Sets up the state of a call that has already been routed to the queue and only lacks an agent,
// so the next Route() can allocate it.
TICDCallItem* TRoutingFixture::Waiting(TBaseQueue* queue, int32_t callId, common::TDateTime queued)
{
    std::scoped_lock guard(Thread().RoutingLock());
    TICDCallItem* call = Call(callId);
    call->Device = Device("8000");
    call->EventType = 3;  // alerting at the gateway
    call->RouteAssigned = true;
    call->Queue = queue;
    call->RouteProcess = rpAwaitingAllocation;
    call->QueuedTime = queued;
    // The routing lock is taken first and the queue's mutex second. Code that needs both should
    // keep this order, or two threads could deadlock.
    std::scoped_lock queueGuard(queue->Mutex());
    // Appends at the end whatever the queued time is, so a test that wants calls in time order
    // must add them in that order.
    queue->Calls.push_back(call);
    return call;
}

}  // namespace server::testing
