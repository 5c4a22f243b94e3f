#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server::testing {

void TRecordingHandlers::Wire(TICDEnvironment& env)
{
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

std::vector<TClientAnswer> TRecordingHandlers::Answers() const { std::scoped_lock g(lock_); return answers_; }
std::vector<TErrorReport> TRecordingHandlers::Errors() const { std::scoped_lock g(lock_); return errors_; }
std::vector<std::pair<bool, int32_t>> TRecordingHandlers::ServerStatus() const { std::scoped_lock g(lock_); return serverStatus_; }
std::vector<std::string> TRecordingHandlers::Trace() const { std::scoped_lock g(lock_); return trace_; }
std::vector<std::pair<std::string, int32_t>> TRecordingHandlers::AgentStatus() const { std::scoped_lock g(lock_); return agentStatus_; }

TRoutingFixture::TRoutingFixture(bool startThread)
{
    TEnvironmentOptions options;
    options.Clock = &Clock;
    options.StartRoutingThread = false;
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
    Env.reset();
}

TDeviceQueueItem* TRoutingFixture::Device(const std::string& number) { return Env->DeviceList().GetDevice(number.c_str()); }

TICDCallItem* TRoutingFixture::Call(int32_t callId)
{
    TICDCallItem* call = Env->CallList().AddCall(callId);
    Env->AssignCallIndex(call);
    return call;
}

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
    clients_.push_back(std::make_unique<TICDClientConn>(nullptr));
    return clients_.back().get();
}

}  // namespace server::testing
