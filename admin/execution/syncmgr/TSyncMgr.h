// TSyncMgr: the manager of the synchronisation requests. It serves none
// itself: each request is offered to the PBX device synchronisation client
// first and, when that client refuses it, to the LDAP driver client.
//
// It also answers the PBX client's system events, as the bridge between that
// client and the configuration: on the opening of the client's API it finds
// the PBX directory source (type "DVN" or "DVNH") among the external sources
// and writes the source's connection properties into the client; when a
// synchronisation completes it saves the new devices (with their new PBX
// identifiers) as hunt devices and re-activates the PBX directory source
// when the request asked for it. Every configuration read and write goes
// through the configuration manager's slot.
//
// Threads: requests on the caller's; events on the PBX client's worker,
// inside that client's write lock. No lock of its own, no state kept
// between calls. The PBX password is never logged.
#pragma once

#include "admin/devicesync/client/TZelkClient.h"
#include "admin/execution/TEnvironmentController.h"
#include "admin/framework/ManagerBases.h"

namespace admin {

class TSyncMgr : public TAPIMgrBase {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TSyncMgr"; }
    ReturnCodes ExecuteRequest(IRequest* request) override;
    using TAPIMgrBase::ExecuteRequest;

    // The PBX client's event receiver: kind 2 goes on, any other is -1.
    int32_t ZelkSystemEvent(TZelkClient* sender, uint8_t kind, int32_t code);
    // Code 1: connection data; code 2: sync complete; any other -1.
    int32_t ProcessZelkEvent(TZelkClient* sender, int32_t code);
    int32_t ProcessZelkConnectionDataEvent();
    int32_t ProcessZelkSyncCompleteEvent();
    int32_t ReActivateDorvanSource();

    // Not owned; set by the controller from its slots.
    TZelkClient* ZelkClient = nullptr;
    TControlledPart* DbConfigMgr = nullptr;
    TAPIClientBase* LDAPDriverClient = nullptr;

private:
    ReturnCodes Config(IRequest* request);
};

}  // namespace admin
