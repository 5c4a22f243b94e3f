// TDbConfigMgr: the manager of configuration requests (request type
// DBConfigRequest). It serves the three team views itself (agent team 36,
// agent configuration 37, external-source team 38), built from ordinary
// configuration fetches that it runs through its own ExecuteRequest; every
// other request goes to the online configuration client when that client
// takes it, else to the offline database client when that one takes it,
// else both refused (the offline client's refusal code on the request).
//
// Threads: the callers' (the executor's caller and the PBX client's worker,
// whose connection data come through here, may call at once). One small
// lock guards the manager's own state (current synchronous request, own
// errors) and is never held across a request. The team routines run their
// fetches one after another, each blocking for the client's wait at most.
#pragma once

#include "admin/framework/LockOrder.h"
#include "admin/framework/ManagerBases.h"
#include "admin/framework/TAPIClientBase.h"

#include <mutex>

namespace admin {

class TDbConfigMgr : public TAPIMgrBase {
public:
    void Initialize() override;
    const char* ClassName() const override { return "TDbConfigMgr"; }

    ReturnCodes ExecuteRequest(IRequest* request) override;
    ReturnCodes ProcessSynchronousRequest(IRequest* request) override;

    ReturnCodes ProcessGetAgentTeamConfigRequest(IRequest* request);
    ReturnCodes ProcessGetAgentConfigurationRequest(IRequest* request);
    ReturnCodes ProcessGetExtSourceTeamConfigRequest(IRequest* request);

    // The team assembly.
    ReturnCodes AddAgentConfigToAgentTeamConfig(IRequest* request);
    ReturnCodes AddDirGroupConfigToAgentTeamConfig(IRequest* request);
    ReturnCodes AddExtSourceConfigToExtSourceTeamConfig(IRequest* request);
    ReturnCodes AddExtSourceItemsConfigToExtSourceTeamConfig(IRequest* request);

    // Not owned: the controller creates, starts and frees the clients. A
    // client that is absent refuses every request (API_NOT_INITIALIZED).
    TAPIClientBase* MSIClient = nullptr;
    TAPIClientBase* DBServerClient = nullptr;

private:
    ReturnCodes Accept(TAPIClientBase* client, IRequest* request);
    // Sets the current synchronous request (null: none) and clears the own
    // errors, under stateLock_.
    void SetSyncState(IRequest* request);

    TLeafMutex stateLock_;
};

}  // namespace admin
