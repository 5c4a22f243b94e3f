// The call store: the engine's two call lists, the call index counter and
// the look-ups on them.
#include "Server/Source/routing/TCallStore.h"

#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

TCallStore::TCallStore(TICDEnvironment& env)
    : env_(env), calls_(std::make_unique<TICDCallList>(env)), systemCalls_(std::make_unique<TICDCallList>(env))
{
}

TCallStore::~TCallStore() = default;

int32_t TCallStore::AssignCallIndex(TICDCallItem* call)
{
    int32_t index;
    {
        std::scoped_lock guard(indexLock_);
        index = nextCallIndex_++;
    }
    if (call) {
        call->InboundInfo->CallIdentifier = index;
        call->OutboundInfo->CallIdentifier = index;
        if (env_.RouterTraceOn())
            env_.TraceRouter(TraceFields({"TIEnv", "Call(Index)", CallField(call), CallIndexField(call)}));
    }
    return index;
}

bool TCallStore::IsLiveCall(const TICDCallItem* call, int32_t callId) const
{
    if (!call) return false;
    // Found by address in the lists' indexes: the item is never read, as it
    // may have been freed.
    return calls_->ContainsItemWithId(call, callId) || systemCalls_->ContainsItemWithId(call, callId);
}

std::vector<TICDCallItem*> TCallStore::CallsInOrder() const
{
    std::vector<TICDCallItem*> calls;
    for (TICDCallItem* c = calls_->First(); c; c = TICDCallList::NextOf(c)) calls.push_back(c);
    return calls;
}

void TCallStore::KeepSystemCall(TICDCallItem* call)
{
    if (!systemCalls_->ContainsItem(call) && !call->Owner) systemCalls_->AddItem(call);
}

void TCallStore::ForgetSystemCall(TICDCallItem* call)
{
    if (systemCalls_->ContainsItem(call)) systemCalls_->RemoveCall(call);
}

void TCallStore::ReleaseCalls()
{
    calls_.reset();
    systemCalls_.reset();
}

}  // namespace server
