// TServerMgr: routes server requests to the client of their ServerType:
// the server's client (QuarnServer) or the directory service's client
// (QuarnUlmetra). The chosen client is asked first whether it takes the
// request; its refusal is reported on the request and the request is not
// sent. The other client is never tried. A request object that is no
// server request (it has no ServerType) is refused as INVALID_OBJECT_TYPE.
//
// Threads: the caller's; no lock of its own.
#pragma once

#include "admin/framework/ManagerBases.h"
#include "admin/framework/TAPIClientBase.h"

namespace admin {

class TServerMgr : public TAPIMgrBase {
public:
    void Initialize() override;
    const char* ClassName() const override { return "TServerMgr"; }
    ReturnCodes ExecuteRequest(IRequest* request) override;
    using TAPIMgrBase::ExecuteRequest;

    // Not owned; set by the controller from its client slots.
    TAPIClientBase* QuarnServerClient = nullptr;
    TAPIClientBase* QuarnUlmetraClient = nullptr;

private:
    ReturnCodes Through(TAPIClientBase* client, IRequest* request, const char* name, int32_t& step);
};

}  // namespace admin
