// TAgentServerLink: the main window's server link over the console's session
// with the server (TICDAgent). It owns the session, which binds to the
// message loop of the thread that creates the link (the GUI thread's loop in
// the program), and passes the main window's calls on to it.
//
// Main thread only; the session's events fire there.
#pragma once

#include <memory>

#include "console/dialogs/IServerLink.h"
#include "console/events/LogonDownload.h"
#include "console/link/TICDAgent.h"
#include "console/model/TRuntimeEventsThread.h"

namespace console {

class TAgentServerLink final : public IServerLink, public IRuntimeLink, public IDownloadLink {
public:
    TAgentServerLink();
    ~TAgentServerLink() override;

    bool Connected() const override;
    bool LoggedIn() const override;
    int ICDAgentLogout(uint32_t& invokeId) override;
    int ICDDisconnect() override;
    int ICDConnect(int how, const std::string& server, int32_t port) override;
    int ICDAgentReady(uint32_t& invokeId) override;
    void SetLogSinks(TTextSink error, TTextSink debug) override;
    ISessionInfo* SessionInfo() override { return agent_.get(); }

    // IRuntimeLink: what the keep-alive and primary-server checks use.
    int32_t KeepAliveRequest(int32_t& invokeId) override { return agent_->KeepAliveRequest(invokeId); }
    int32_t NewConnectionRequest(int32_t addressType, const std::string& host, uint16_t port) override
    {
        return agent_->NewConnectionRequest(addressType, host, port);
    }
    // IDownloadLink: the configuration fetches of the logon download.
    int32_t ICDGetConfigurationInfo(int32_t code, int32_t count, const std::string& reference,
                                    int32_t& invokeId) override
    {
        return agent_->ICDGetConfigurationInfo(code, count, reference, invokeId);
    }

    // The session itself, for the event processing.
    TICDAgent& Agent() { return *agent_; }

private:
    std::unique_ptr<TICDAgent> agent_;
};

}  // namespace console
