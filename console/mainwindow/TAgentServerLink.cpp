#include "console/mainwindow/TAgentServerLink.h"

#include "console/link/TPermissions.h"

namespace console {

namespace {

// The session numbers requests as signed 32-bit values; the window keeps
// them unsigned, bit for bit.
int Numbered(int32_t result, int32_t invoke, uint32_t& invokeId)
{
    invokeId = static_cast<uint32_t>(invoke);
    return result;
}

}  // namespace

TAgentServerLink::TAgentServerLink() : agent_(std::make_unique<TICDAgent>())
{
    // The operator's permissions start with the server's logon information.
    TICDAgent* agent = agent_.get();
    agent_->SetPermissionsFactory([agent](const std::string& community, const std::string& group) {
        return std::make_unique<TPermissions>(agent, community, group);
    });
}

TAgentServerLink::~TAgentServerLink()
{
    // Nothing is reported while the session is torn down.
    agent_->OnICDAgentEvent = nullptr;
    agent_->OnErrorEvent = nullptr;
    agent_->SetOnDebugEvent(nullptr);
}

bool TAgentServerLink::Connected() const { return agent_->Properties().Connected; }

bool TAgentServerLink::LoggedIn() const { return agent_->Properties().LoggedIn; }

int TAgentServerLink::ICDAgentLogout(uint32_t& invokeId)
{
    int32_t invoke = 0;
    const int32_t result = agent_->ICDAgentLogout(invoke);
    return Numbered(result, invoke, invokeId);
}

int TAgentServerLink::ICDDisconnect() { return agent_->ICDDisconnect(); }

int TAgentServerLink::ICDConnect(int how, const std::string& server, int32_t port)
{
    // A port the session cannot address is a connection failure.
    if (port < 0 || port > 0xFFFF) return 1;
    return agent_->ICDConnect(how, server, static_cast<uint16_t>(port));
}

int TAgentServerLink::ICDAgentReady(uint32_t& invokeId)
{
    int32_t invoke = 0;
    const int32_t result = agent_->ICDAgentReady(invoke);
    return Numbered(result, invoke, invokeId);
}

void TAgentServerLink::SetLogSinks(TTextSink error, TTextSink debug)
{
    agent_->OnErrorEvent = std::move(error);
    agent_->SetOnDebugEvent(std::move(debug));
}

}  // namespace console
