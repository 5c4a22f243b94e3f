// The offline database client in its slot of the environment controller:
// every controller the program makes gets one, started after the
// database-server configuration manager is wired and stopped (its worker
// ended) before it is freed.
#include "admin/configpath/offline/TDbServerClient.h"
#include "admin/execution/TEnvironmentController.h"

namespace admin {
namespace {

class TDbServerClientPart : public TControlledPart {
public:
    TDbServerClientPart() : client_(TBaseInterfacedObject::Create<TDbServerClient>()) {}
    void SetOwner(IUnknown* owner) override
    {
        if (client_) client_->Set_Owner(owner);
    }
    ~TDbServerClientPart() override { Stop(); }

    bool Threaded() const override { return true; }
    void SetAPIInitWait(TWaitEvent* wait) override { client_->APIInitWait = com::ComPtr<TWaitEvent>(wait); }
    void Resume() override
    {
        if (client_->Resume() == com::S_OK) resumed_ = true;
    }
    void Stop() override
    {
        if (!resumed_) return;
        resumed_ = false;
        client_->Terminate();
        uint32_t exitValue = 0;
        client_->WaitFor(&exitValue);
    }
    bool Up() override { return client_->AcceptRequest(nullptr) == SUCCESS; }
    ReturnCodes ExecuteRequest(IRequest* request) override { return client_->ExecuteRequest(request); }
    TAPIClientBase* APIClient() override { return client_.Get(); }

private:
    com::ComPtr<TDbServerClient> client_;
    bool resumed_ = false;
};

const bool kRegistered = [] {
    SetControllerSlotCreator(TControllerSlot::DbServerClient, [] { return std::make_unique<TDbServerClientPart>(); });
    return true;
}();

}  // namespace
}  // namespace admin
