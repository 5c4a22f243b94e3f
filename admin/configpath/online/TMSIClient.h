// TMSIClient: the library's online path to the server. It holds one
// multi-session protocol session to the server's client port, created and
// used only on the client's worker thread (the session lives on that
// thread's message loop), registers on it, and serves configuration
// requests by sending their records and waiting for the server's answer:
// a confirmation releases the request, a failure puts the server's reason
// code on it, a fetch ends with the configuration end record.
//
// The client serves requests only while the server's status (the shared
// setting the server-service client writes) is active and its session is
// registered; otherwise the configuration manager hands requests to the
// offline database client. When the status leaves active while the
// interface is up, the owner hears of it (kind 1, event 3) once and the
// interface comes up again only when the status is active again.
//
// Re-login: the agent of the last successful login is kept; when the
// owner asks for it (SetReLoginPending), the next worker cycle repeats that
// login at the server, one at a time; a repeat asked for while one is out
// is dropped when that one succeeds, and internal events wait until it ended.
//
// The client lock guards the flags, the signal event, the pending internal
// event, ReLoginPending and the current request; it is held while a session
// event is processed and while OnClientEvent runs, never across a wait.
#pragma once

#include "admin/execution/TEnvironmentController.h"
#include "admin/framework/TAsyncClient.h"
#include "admin/items/RecordRequests.h"

#include <functional>
#include <memory>
#include <string>

namespace common {
class TICDQuarnMultiSession;
}

namespace admin {

class TMSIClient : public TQuarnAsyncClient {
public:
    // The owner's event receiver: kind 1 for an event of the session (1 link
    // state, 3 failure or server lost, 4 logon record), kind 0 for an
    // internal-event number the client does not handle itself.
    using TClientEvent = std::function<int32_t(TMSIClient* sender, uint8_t kind, int32_t event)>;

    static constexpr const char* kServerStatusSetting = "WEB_ADM_API_CLNT_SRV_CLNT_QUARN_SRV_CLNT_ServerStatus";
    static constexpr const char* kTavikVersionSetting = "WEB_ADM_QUARN_DB_ENV_PROPS_TavikVersion";
    static constexpr uint32_t kServerStatusActive = 2;
    // Tries of 10 ms for the connection and for the logon answer.
    static constexpr int32_t kStartTries = 10;

    TMSIClient();
    ~TMSIClient() override;

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TMSIClient"; }

    ReturnCodes InitializeAPI() override;
    ReturnCodes FinalizeAPI() override;
    ReturnCodes ProcessInternalEvent() override;
    ReturnCodes ProcessAsyncRequest() override;
    HRESULT APIClientEvent(int32_t Event) override;
    HRESULT Execute() override;
    int32_t GetReasonCode() override;
    int32_t GetInvokeIdentifier() override;
    int32_t GetConfirmationSignal() override { return 2; }
    using TQuarnAsyncClient::GetConfirmationSignal;
    using TQuarnAsyncClient::GetInvokeIdentifier;
    using TQuarnAsyncClient::GetReasonCode;

    // The re-login operations; with lock false the caller holds the lock.
    ReturnCodes CopyToReLoginRequest(IUnknown* agentItem, bool lock);
    ReturnCodes ResetReLoginObject(bool lock);
    ReturnCodes ProcessReLoginRequest();
    ReturnCodes ProcessServerStatus();
    void SetReLoginPending(bool value);
    bool GetReLoginPending();

    // The session (worker thread only; null before the first start-up).
    common::TICDQuarnMultiSession* Session() const { return session_.get(); }

    std::string ServerName;
    int32_t ServerPort = -1;
    TClientEvent OnClientEvent;
    bool ReLoginPending = false;
    com::ComPtr<IAgentDetailsRequest> ReLoginRequest;

    // The configuration events and the PBX version setting (worker thread;
    // the setting's log lines name the sender, the client itself when its
    // internal event runs it).
    ReturnCodes ProcessConfigurationEvent();
    ReturnCodes ProcessSetTavikVerEnvSettingEvent(TBaseObject* sender);

private:
    ReturnCodes ProcessConnectionEvent();
    ReturnCodes ProcessLogonEvent();
    // The handler of the current request's sub-type; false when none.
    bool ProcessRequest(TRequestBase* request, ReturnCodes& result);
    uint32_t ReadServerStatus(ReturnCodes* rc = nullptr);
    std::string ReLoginAgentText();
    void FreeSession();

    std::unique_ptr<common::TICDQuarnMultiSession> session_;
    // A re-login is out (worker thread only).
    bool reLoginRunning_ = false;
};

// The controller's MSIClient slot: the client with its worker, and the view
// the request executor uses while it handles the client's events.
class TMSIClientPart : public TControlledPart, public TOnlineClientView {
public:
    TMSIClientPart();
    void SetOwner(IUnknown* owner) override
    {
        if (client_) client_->Set_Owner(owner);
    }
    ~TMSIClientPart() override;

    bool Threaded() const override { return true; }
    void SetAPIInitWait(TWaitEvent* wait) override;
    void Resume() override;
    void Stop() override;
    void SetInternalEvent(int32_t number) override;
    bool Up() override;
    ReturnCodes ExecuteRequest(IRequest* request) override;
    TOnlineClientView* OnlineView() override { return this; }
    void SetOnClientEvent(TExecutionController::TSystemEvent handler) override;
    ReturnCodes CopyToReLoginRequest(IRequest* login) override;
    // The configuration manager routes its online requests to the client.
    TAPIClientBase* APIClient() override { return client_.Get(); }

    // TOnlineClientView (on the client's worker, under its lock).
    bool Connected() override;
    ReturnCodes ReLoginLastError() override;
    bool ReLoginAgent(std::string* agentUniqueRef, std::string* fullName) override;
    bool EventLogonRecord(TLogonRecord* record) override;
    void SetReLoginPending(bool value) override;
    void ResetReLoginObject() override;
    void SetInternalEventUnlocked(int32_t value) override;

    TMSIClient* Client() const { return client_.Get(); }

private:
    com::ComPtr<TMSIClient> client_;
    bool stopped_ = false;
};

}  // namespace admin
