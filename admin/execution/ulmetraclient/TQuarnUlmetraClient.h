// TQuarnUlmetraClient: the library's client of the directory
// synchronisation service. It serves the server requests of server type
// QuarnUlmetra: start, stop and status of the service (the server actions
// are taken as the service's own) through the service control client of the
// base, on the caller's thread; and, over the service's administration port
// (a TLDAPClient made anew on every start-up, on the worker's loop, and
// registered as the administration application), a property read or write
// and the global statistics, released by the service's confirmation or its
// statistics record.
//
// An InitializeAPIRequest is released at the end of the worker's cycle that
// takes it; a connection that is not fully up is made anew after it, one
// that is up stays.
#pragma once

#include "admin/execution/serverclient/TServerClientPart.h"
#include "admin/execution/service/TQuarnLinkClient.h"
#include "admin/execution/ulmetraclient/TLDAPClient.h"

#include <memory>

namespace admin {

class TQuarnUlmetraClient : public TQuarnLinkClient {
public:
    TQuarnUlmetraClient();
    ~TQuarnUlmetraClient() override;

    const char* ClassName() const override { return "TQuarnUlmetraClient"; }

    ReturnCodes InitializeAPI() override;
    ReturnCodes FinalizeAPI() override;
    int32_t GetReasonCode() override;
    int32_t GetInvokeIdentifier() override;
    int32_t GetConfirmationSignal() override { return 1; }
    using TQuarnAsyncClient::GetConfirmationSignal;
    using TQuarnAsyncClient::GetInvokeIdentifier;
    using TQuarnAsyncClient::GetReasonCode;
    void ServiceStatusEvent(uint32_t status) override;

    // The administration connection of the current start-up (worker thread only).
    TLDAPClient* Connection() const { return connection_.get(); }

protected:
    void DescribeServer() override;
    void FreeLink() override;
    bool LinkConnected() const override;
    ReturnCodes ProcessControlServerRequest(IRequest* request) override;
    ReturnCodes ProcessLinkRequest(TRequestBase* r, bool& supported) override;
    void ProcessLinkEvent(int32_t event) override;

private:
    ReturnCodes ProcessServerPropertyRequest(TRequestBase* request, bool write);
    ReturnCodes ProcessGetServerStatisticsRequest(TRequestBase* request);
    ReturnCodes ProcessRegisterEvent();
    ReturnCodes ProcessServerPropertyEvent();
    ReturnCodes ProcessRealtimeEvent();
    ReturnCodes ProcessRealtimeGlobalStatsEvent();

    std::unique_ptr<TLDAPClient> connection_;
};

// The controller's QuarnUlmetraClient slot.
using TQuarnUlmetraClientPart = TServerClientPart<TQuarnUlmetraClient>;

}  // namespace admin
