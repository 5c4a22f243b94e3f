// TServerClientPart: a server client (the server's or the directory
// service's) in its controller slot: given the start-up event, resumed,
// routed to by the server manager, and stopped (its worker ended, which
// takes its connection down) before it is freed.
#pragma once

#include "admin/execution/TEnvironmentController.h"
#include "admin/framework/TBaseInterfacedObject.h"

namespace admin {

template <class TClient>
class TServerClientPart : public TControlledPart {
public:
    TServerClientPart() : client_(TBaseInterfacedObject::Create<TClient>()) {}
    void SetOwner(IUnknown* owner) override
    {
        if (client_) client_->Set_Owner(owner);
    }
    ~TServerClientPart() override { Stop(); }

    bool Threaded() const override { return true; }
    void SetAPIInitWait(TWaitEvent* wait) override
    {
        if (!client_) return;
        client_->LockWrite();
        client_->APIInitWait = com::ComPtr<TWaitEvent>(wait);
        client_->UnlockWrite();
    }
    void Resume() override
    {
        if (client_) client_->Resume();
    }
    void Stop() override
    {
        if (!client_ || stopped_) return;
        stopped_ = true;
        ReturnCodes ignored = FAILURE;
        client_->FinalizeObject(&ignored);
    }
    ReturnCodes ExecuteRequest(IRequest* request) override
    {
        return client_ && !stopped_ ? client_->ExecuteRequest(request) : EXCEPTION_ERROR;
    }
    TAPIClientBase* APIClient() override { return stopped_ ? nullptr : client_.Get(); }

    TClient* Client() const { return client_.Get(); }

private:
    com::ComPtr<TClient> client_;
    bool stopped_ = false;
};

}  // namespace admin
