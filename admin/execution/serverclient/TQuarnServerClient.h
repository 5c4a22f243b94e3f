// TQuarnServerClient: the library's client of the server as a service. It
// serves the server requests of server type QuarnServer: start, stop and
// status of the server and of its service, the server's registry settings,
// its statistics and its version. The service actions and the status from
// memory run on the caller's thread through the service control client of
// the base; everything else goes through the worker and the server's
// service port (a TServiceClient made anew on every start-up, on the
// worker's loop) and is released by the server's reply.
//
// Every status report of the server is published in the process-wide
// setting "WEB_ADM_API_CLNT_SRV_CLNT_QUARN_SRV_CLNT_ServerStatus", which
// the online configuration client reads.
//
// Signal events: a start waits for status 2 (active), a stop for status 4
// (inactive), a settings write for the confirmation (2), a settings read
// for the settings block (4), statistics for the custom statistics record
// (9), the version for the version record (15); a failure record releases
// the current request whatever it waits for.
#pragma once

#include "admin/execution/TEnvironmentController.h"
#include "admin/execution/serverclient/TServerClientPart.h"
#include "admin/execution/serverclient/TServiceClient.h"
#include "admin/execution/service/TQuarnLinkClient.h"

#include <memory>

namespace admin {

class TQuarnServerClient : public TQuarnLinkClient {
public:
    static constexpr const char* kServerStatusSetting = "WEB_ADM_API_CLNT_SRV_CLNT_QUARN_SRV_CLNT_ServerStatus";

    TQuarnServerClient();
    ~TQuarnServerClient() override;

    const char* ClassName() const override { return "TQuarnServerClient"; }

    ReturnCodes InitializeAPI() override;
    ReturnCodes FinalizeAPI() override;
    bool RequiresAPI(IRequest* request) override;
    int32_t GetReasonCode() override;
    int32_t GetInvokeIdentifier() override;
    int32_t GetConfirmationSignal() override { return 2; }
    using TQuarnAsyncClient::GetConfirmationSignal;
    using TQuarnAsyncClient::GetInvokeIdentifier;
    using TQuarnAsyncClient::GetReasonCode;

    // The service-port client of the current start-up (worker thread only).
    TServiceClient* ServiceClient() const { return serviceClient_.get(); }

protected:
    void DescribeServer() override;
    void FreeLink() override;
    bool LinkConnected() const override;
    ReturnCodes ProcessControlServerRequest(IRequest* request) override;
    ReturnCodes ProcessLinkRequest(TRequestBase* r, bool& supported) override;
    void ProcessLinkEvent(int32_t event) override;

private:
    ReturnCodes ProcessControlServerRequestAsync(TRequestBase* request);
    ReturnCodes ProcessGetServerRegSettingsRequest(TRequestBase* request);
    ReturnCodes ProcessSetServerRegSettingsRequest(TRequestBase* request);
    ReturnCodes ProcessGetServerStatisticsRequest(TRequestBase* request);
    ReturnCodes ProcessGetServerVersionRequest(TRequestBase* request);
    ReturnCodes ProcessServerStatusEvent();
    // The settings block, the custom statistics and the version reply.
    ReturnCodes ProcessDataEvent(int32_t event);
    void FillControlItem(IServerControlData* item);
    // The link's settings and state for a log line, read under the lock.
    std::string StateText();

    std::unique_ptr<TServiceClient> serviceClient_;
};

// The controller's QuarnServerClient slot.
using TQuarnServerClientPart = TServerClientPart<TQuarnServerClient>;

}  // namespace admin
