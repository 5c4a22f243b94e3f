#include "Server/Source/sessions/tests/DispatcherHarness.h"

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/sessions/TClientSessions.h"

namespace server::sessiontests {

TDispatcherHarness::TDispatcherHarness(TICDServer& server, TClientSessions& sessions)
    : dispatcher_(std::make_unique<TRequestDispatcher>(server)), deferred_(std::make_shared<int>(0))
{
    TRequestDispatcher* d = dispatcher_.get();
    server.OnRequestEvent = [d](uint16_t request, TICDClientConn* c, const TRequestData& data, int32_t invoke) {
        d->CRNEvt(request, c, data, invoke);
    };
    sessions.Bind(*dispatcher_);
    auto count = deferred_;
    dispatcher_->AddRuntimeEvent = [count](TRuntimeLoginEvent) { ++*count; };
}

TDispatcherHarness::~TDispatcherHarness() = default;

int TDispatcherHarness::Deferred() const { return *deferred_; }

}  // namespace server::sessiontests
