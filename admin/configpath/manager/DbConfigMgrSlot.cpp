// The configuration manager in its slot of the environment controller:
// wired to the online configuration client and the offline database client
// that the controller made (an empty slot is a client that refuses).
#include "admin/configpath/manager/TDbConfigMgr.h"
#include "admin/execution/TEnvironmentController.h"

namespace admin {
namespace {

class TDbConfigMgrPart : public TControlledPart {
public:
    TDbConfigMgrPart() : mgr_(TBaseInterfacedObject::Create<TDbConfigMgr>()) {}
    void SetOwner(IUnknown* owner) override
    {
        if (mgr_) mgr_->Set_Owner(owner);
    }

    void Wire(TEnvironmentController& controller) override
    {
        auto client = [&](TControllerSlot slot) {
            TControlledPart* part = controller.Part(slot);
            return part ? part->APIClient() : nullptr;
        };
        mgr_->MSIClient = client(TControllerSlot::MSIClient);
        mgr_->DBServerClient = client(TControllerSlot::DbServerClient);
    }
    ReturnCodes ExecuteRequest(IRequest* request) override { return mgr_->ExecuteRequest(request); }

private:
    com::ComPtr<TDbConfigMgr> mgr_;
};

const bool kRegistered = [] {
    SetControllerSlotCreator(TControllerSlot::DbConfigMgr, [] { return std::make_unique<TDbConfigMgrPart>(); });
    return true;
}();

}  // namespace
}  // namespace admin
