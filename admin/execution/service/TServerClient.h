// TServerClient: the base of the clients of the two programs that run as
// services (the server and the directory service). Besides the program's
// own TCP link, which the subclass handles, it can start, stop and query
// the program's service even while the program is down: it owns a service
// control client, keeps the service's identity and the last states of the
// service and of the program, serves the service actions of a server
// control request on the caller's thread, and lets server control requests
// through without an initialised TCP side as long as the service exists.
#pragma once

#include "admin/execution/service/TSCMClient.h"
#include "admin/framework/TAsyncClient.h"

#include <string>

namespace admin {

class TServerClient : public TQuarnAsyncClient {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TServerClient"; }

    // Subclasses call it first in their own InitializeAPI: FAILURE when the
    // service does not exist on this machine.
    ReturnCodes InitializeAPI() override;
    // A server control request needs no initialised API while the service
    // path works.
    bool RequiresAPI(IRequest* request) override;
    ReturnCodes CheckAPIInitialized() override;
    // Every service state the service control client reads.
    virtual void ServiceStatusEvent(uint32_t status);

    // The start, stop and status actions of a server control request.
    ReturnCodes ProcessControlServiceRequest(IRequest* request);

    bool ServiceAPIInitialized = false;
    int32_t ServerType = 0;
    std::string ServerName;
    int32_t ServerPort = -1;
    int32_t ServerStatus = -1;
    std::string ServiceName;
    int32_t ServicePort = -1;
    int32_t ServiceStatus = 0;
    com::ComPtr<TSCMClient> SCMClient;

protected:
    TServerClient() = default;
};

}  // namespace admin
