// The database-server configuration manager in its slot of the environment
// controller: wired to the offline database client and the server manager
// that the controller made, then initialised (which also makes it the
// receiver of the offline client's repair-state events).
#include "admin/execution/TEnvironmentController.h"
#include "admin/execution/dbserverconfig/TDbServerConfigMgr.h"

namespace admin {
namespace {

class TDbServerConfigMgrPart : public TControlledPart {
public:
    TDbServerConfigMgrPart() : mgr_(TBaseInterfacedObject::Create<TDbServerConfigMgr>()) {}
    void SetOwner(IUnknown* owner) override
    {
        if (mgr_) mgr_->Set_Owner(owner);
    }

    void Wire(TEnvironmentController& controller) override
    {
        if (TControlledPart* client = controller.Part(TControllerSlot::DbServerClient))
            mgr_->DbServerClient = client->APIClient();
        if (TControlledPart* serverMgr = controller.Part(TControllerSlot::ServerMgr))
            mgr_->ServerMgr = [serverMgr](IRequest* request) { return serverMgr->ExecuteRequest(request); };
    }
    ReturnCodes InitializeManager() override
    {
        ReturnCodes rc = FAILURE;
        mgr_->InitializeObject(&rc);
        return rc;
    }
    ReturnCodes ExecuteRequest(IRequest* request) override { return mgr_->ExecuteRequest(request); }
    TDbServerConfigMgr* Manager() const { return mgr_.Get(); }

private:
    com::ComPtr<TDbServerConfigMgr> mgr_;
};

const bool kRegistered = [] {
    SetControllerSlotCreator(TControllerSlot::DbServerConfigMgr,
                             [] { return std::make_unique<TDbServerConfigMgrPart>(); });
    return true;
}();

}  // namespace
}  // namespace admin
