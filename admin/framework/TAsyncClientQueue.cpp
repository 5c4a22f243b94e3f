// The asynchronous client's collection and IAsync members: its request
// queue shown to the owner, and its own exchange fields. The worker changes
// the queue under the client's write lock, so these take it too (the
// caller must not hold it).
#include "admin/framework/TAsyncClient.h"

namespace admin {

namespace {
// Runs one queue call; a failure raised inside is recorded under the
// routine's error number and answered as EXCEPTION_ERROR.
template <class Call>
HRESULT OnQueue(TAsyncClient& client, int32_t errorNumber, const char* routine, ReturnCodes* RetVal, Call call)
{
    // Starts as FAILURE so that a client without a queue answers FAILURE: call is skipped then and
    // nothing overwrites rc. When there is a queue, call passes rc to the queue's own method,
    // which puts its result there.
    ReturnCodes rc = FAILURE;
    try {
        if (client.RequestQueue) call(*client.RequestQueue.Get(), rc);
    } catch (...) {
        // Runs with the write lock still held, because each caller's guard outlives this function.
        // Code reached from RecordException must therefore not take that lock again.
        client.RecordException(errorNumber, 101, routine);
        rc = EXCEPTION_ERROR;
    }
    // The outcome travels only in RetVal. The HRESULT is S_OK even after an exception, so a caller
    // passing null for RetVal can't tell failure from success.
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}
}  // namespace

HRESULT TAsyncClient::Push(IUnknown* Item, ReturnCodes* RetVal)
{
    // The guard is destroyed after the return expression has been evaluated, so the queue's Push
    // finishes before the worker can get the lock.
    TLockGuard guard(*this);
    if (!RequestQueue) {
        if (RetVal) *RetVal = FAILURE;
        return com::S_OK;
    }
    // Goes to the queue directly, not through OnQueue, so both the HRESULT and RetVal are the
    // queue's own.
    return RequestQueue->Push(Item, RetVal);
}

HRESULT TAsyncClient::Pop(IUnknown** Item, ReturnCodes* RetVal)
{
    TLockGuard guard(*this);
    if (!RequestQueue) {
        // Cleared so that a caller who ignores RetVal doesn't use or release a stale pointer.
        if (Item) *Item = nullptr;
        if (RetVal) *RetVal = FAILURE;
        return com::S_OK;
    }
    return RequestQueue->Pop(Item, RetVal);
}

HRESULT TAsyncClient::Peek(IUnknown** Item, ReturnCodes* RetVal)
{
    TLockGuard guard(*this);
    if (!RequestQueue) {
        if (Item) *Item = nullptr;
        if (RetVal) *RetVal = FAILURE;
        return com::S_OK;
    }
    return RequestQueue->Peek(Item, RetVal);
}

HRESULT TAsyncClient::Get_Count(int32_t* Value)
{
    TLockGuard guard(*this);
    if (!Value) return com::E_POINTER;
    *Value = 0;
    // Two values tell the cases apart: 0 is an empty or not yet created queue, -1 a count that
    // raised an exception. Loops over the count must allow for -1.
    try {
        if (RequestQueue) RequestQueue->Get_Count(Value);
    } catch (...) {
        RecordException(10220, 101, "TAsyncClient.Get_Count");
        *Value = -1;
    }
    return com::S_OK;
}

HRESULT TAsyncClient::Clear(ReturnCodes* RetVal)
{
    TLockGuard guard(*this);
    // The lambda ignores the HRESULT of q.Clear and keeps only rc, which OnQueue then copies to
    // RetVal.
    return OnQueue(*this, 10300, "TAsyncClient.Clear", RetVal,
                   [](TInterfaceQueue& q, ReturnCodes& rc) { q.Clear(&rc); });
}

HRESULT TAsyncClient::Add(ICollectionItem* Item, ReturnCodes* RetVal)
{
    TLockGuard guard(*this);
    return OnQueue(*this, 10260, "TAsyncClient.Add", RetVal,
                   [Item](TInterfaceQueue& q, ReturnCodes& rc) { q.Add(Item, &rc); });
}

HRESULT TAsyncClient::Remove(ICollectionItem* Item, ReturnCodes* RetVal)
{
    TLockGuard guard(*this);
    return OnQueue(*this, 10290, "TAsyncClient.Remove", RetVal,
                   [Item](TInterfaceQueue& q, ReturnCodes& rc) { q.Remove(Item, &rc); });
}

HRESULT TAsyncClient::Get_Items(int32_t Index, ICollectionItem** Value)
{
    TLockGuard guard(*this);
    if (!Value) return com::E_POINTER;
    *Value = nullptr;
    // There is no RetVal here, so a null item is the only sign that no queue exists.
    try {
        if (RequestQueue) RequestQueue->Get_Items(Index, Value);
    } catch (...) {
        RecordException(10250, 101, "TAsyncClient.Get_Item");
    }
    return com::S_OK;
}

HRESULT TAsyncClient::AddItem(IUnknown* Item, ReturnCodes* RetVal)
{
    TLockGuard guard(*this);
    return OnQueue(*this, 10270, "TAsyncClient.AddItem", RetVal,
                   [Item](TInterfaceQueue& q, ReturnCodes& rc) { q.AddItem(Item, &rc); });
}

HRESULT TAsyncClient::GetItem(int32_t Index, IUnknown** Item, ReturnCodes* RetVal)
{
    TLockGuard guard(*this);
    // Cleared before the call because OnQueue never touches Item: with no queue the caller gets
    // null together with FAILURE.
    if (Item) *Item = nullptr;
    return OnQueue(*this, 10280, "TAsyncClient.GetItem", RetVal,
                   [Index, Item](TInterfaceQueue& q, ReturnCodes& rc) { q.GetItem(Index, Item, &rc); });
}

HRESULT TAsyncClient::Get_OwnedItems(VARIANT_BOOL* Value)
{
    TLockGuard guard(*this);
    if (!Value) return com::E_POINTER;
    try {
        if (RequestQueue) RequestQueue->Get_OwnedItems(Value);
    } catch (...) {
        RecordException(10230, 101, "TAsyncClient.Get_OwnedItems");
    }
    return com::S_OK;
}

HRESULT TAsyncClient::Set_OwnedItems(VARIANT_BOOL Value)
{
    TLockGuard guard(*this);
    try {
        if (RequestQueue) RequestQueue->Set_OwnedItems(Value);
    } catch (...) {
        RecordException(10240, 101, "TAsyncClient.Set_OwnedItems");
    }
    return com::S_OK;
}

HRESULT TAsyncClient::Get_IsAsync(VARIANT_BOOL* Value)
{
    // The client's own fields are read without the write lock, unlike the queue members above, so
    // this doesn't block a caller that already holds it.
    if (!Value) return com::E_POINTER;
    *Value = com::ToVariantBool(IsAsync);
    return com::S_OK;
}

HRESULT TAsyncClient::Get_AsyncID(int32_t* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = AsyncID;
    return com::S_OK;
}

HRESULT TAsyncClient::Get_SignalEvent(int32_t* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = SignalEvent;
    return com::S_OK;
}

HRESULT TAsyncClient::Set_SignalEvent(int32_t Value)
{
    SignalEvent = Value;
    return com::S_OK;
}

}  // namespace admin
