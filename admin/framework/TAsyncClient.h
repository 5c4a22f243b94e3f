// TAsyncClient: the base of the clients whose peer answers later over a
// connection the client keeps. The caller's ExecuteRequest queues the
// request (first in, first out) and waits on the request's own wait event
// for up to 30 s; the client's worker thread takes the requests one at a
// time as the current request and lets the subclass send it; the reply
// (or, when none is awaited, the send itself) releases the request, which
// signals the caller. A request no reply released within the wait comes
// back as ASYNC_CALL_FAILURE, on the call and on the request's LastError
// (unless the peer already put an error there). The worker also brings the API up when it starts,
// down when it stops, and back up after a loss when AutoReInitAPI is on.
//
// TQuarnAsyncClient pairs the confirmation and failure records of the
// system's own protocols with the current request by invoke identifier and
// puts a failure's reason code on the request.
//
// The client's write lock is not re-entrant and never held across a wait.
// ProcessSignalEvent, ProcessConfirmationEvent, ProcessFailureEvent and the
// PostProcessAsyncRequest forms called with Lock false expect the caller
// to hold it. Every wait and expiry reads the process clock
// (common::Clock()).
#pragma once

#include "admin/framework/TAPIClientBase.h"
#include "admin/framework/TCollectionBase.h"
#include "admin/framework/TThreadBase.h"

namespace admin {

class TRequestBase;

struct IAsyncClient : IUnknown {
    static constexpr com::IID IID_ = com::MakeGuid("{A20437B9-A83E-49BE-BCD5-E61F38EA0098}");
    virtual HRESULT APIClientEvent(int32_t Event) = 0;
    virtual HRESULT ProcessInternalRequest(IRequest* Request, ReturnCodes* RetVal) = 0;
    virtual HRESULT Get_Connected(bool* Value) = 0;
    virtual HRESULT Get_AutoStart(bool* Value) = 0;
    virtual HRESULT Set_AutoStart(bool Value) = 0;

protected:
    ~IAsyncClient() = default;
};

struct IQuarnAsyncClient : IUnknown {
    static constexpr com::IID IID_ = com::MakeGuid("{A07E7295-E777-46EF-A4A6-EA18E6BC6BDE}");
    virtual HRESULT ProcessConfirmationEvent(ReturnCodes* RetVal) = 0;
    virtual HRESULT ProcessFailureEvent(ReturnCodes* RetVal) = 0;
    virtual HRESULT GetReasonCode(int32_t* Value) = 0;
    virtual HRESULT GetInvokeIdentifier(int32_t* Value) = 0;
    virtual HRESULT GetConfirmationSignal(int32_t* Value) = 0;

protected:
    ~IQuarnAsyncClient() = default;
};

class TAsyncClient : public TAPIClientBase,
                     public IOrderedCollection,
                     public ICollection,
                     public IAsync,
                     public IWaitableObject,
                     public IAsyncClient,
                     public IThreadControl {
public:
    static constexpr uint32_t kCallerWaitMs = 30000;
    static constexpr uint32_t kInternalQueueWaitMs = 40000;
    static constexpr uint32_t kInternalRequestWaitMs = 30000;
    static constexpr uint32_t kInitializeSleepMs = 100;
    static constexpr uint32_t kCycleSleepMs = 5;
    static constexpr uint32_t kTryWaitMs = 10;

    HRESULT QueryInterface(const com::IID& iid, void** object) override { return TBaseObject::QueryInterface(iid, object); }
    uint32_t AddRef() override { return TBaseObject::AddRef(); }
    uint32_t Release() override { return TBaseObject::Release(); }
    HRESULT GetTypeInfoCount(uint32_t* count) override { return TBaseInterfacedObject::GetTypeInfoCount(count); }
    HRESULT GetIDsOfNames(const std::string& name, com::DISPID* dispId) override
    {
        return TBaseInterfacedObject::GetIDsOfNames(name, dispId);
    }
    HRESULT Invoke(com::DISPID dispId, uint16_t flags, com::Variant* args, uint32_t argCount, com::Variant* result,
                   com::ExcepInfo* info, uint32_t* argErr) override
    {
        return TBaseInterfacedObject::Invoke(dispId, flags, args, argCount, result, info, argErr);
    }

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TAsyncClient"; }

    using TAPIClientBase::ExecuteRequest;
    ReturnCodes ExecuteRequest(IRequest* request) override;
    ReturnCodes InitializeAPI() override;
    ReturnCodes FinalizeAPI() override;
    ReturnCodes CheckAPIInitialized() override;
    ReturnCodes ProcessAsyncRequest() override;
    ReturnCodes PostProcessAsyncRequest(int32_t invokeId, const std::string& debugString, bool lock) override;
    ReturnCodes PostProcessAsyncRequest(bool requestSupported, bool lock) override;

    // IAsyncClient's event member: does nothing here; the subclass
    // dispatches its protocol's events.
    HRESULT APIClientEvent(int32_t) override { return com::S_OK; }
    // IThreadControl's Execute: one worker cycle, ReInitializeAPI then
    // ProcessAsyncRequest (the worker's cycle hook).
    HRESULT Execute() override;

    ReturnCodes AddNewRequest(IRequest* request, bool lock);
    ReturnCodes ProcessSignalEvent(int32_t signalEvent, int32_t asyncId, bool processNext);
    // 0 when APIEvent was signalled within the tries, 258 when every try
    // ran out, -1 for no tries.
    uint32_t WaitForAPIEvent(int32_t tries);
    // Runs a request the client makes itself: queued once the queue is
    // empty (40 s at most), then worker cycles until it is released (30 s at
    // most). As with ExecuteRequest, a request served gives SUCCESS and its
    // own LastError tells its outcome; one not taken gives AddNewRequest's
    // failure; one never queued or never released gives ASYNC_CALL_FAILURE,
    // on the request as well (unless the peer already put an error there).
    ReturnCodes ProcessInternalRequest(IRequest* request);

    // The current request as the request base (null when none).
    TRequestBase* CurrentRequest() const;
    int32_t QueuedCount();

    // IWaitableObject, on APIEvent.
    uint32_t Wait(uint32_t Milliseconds) override;
    bool Signal() override;
    bool UnSignal() override;
    int32_t Waiting() override;

    // IOrderedCollection and ICollection, on RequestQueue, so that the owner
    // can inspect or empty the queue. Before InitializeObject has made the
    // queue they change nothing: Count 0, no item, RetCode FAILURE.
    HRESULT Push(IUnknown* Item, ReturnCodes* RetVal) override;
    HRESULT Pop(IUnknown** Item, ReturnCodes* RetVal) override;
    HRESULT Peek(IUnknown** Item, ReturnCodes* RetVal) override;
    HRESULT Get_Count(int32_t* Value) override;
    HRESULT Clear(ReturnCodes* RetVal) override;
    HRESULT Add(ICollectionItem* Item, ReturnCodes* RetVal) override;
    HRESULT Remove(ICollectionItem* Item, ReturnCodes* RetVal) override;
    HRESULT Get_Items(int32_t Index, ICollectionItem** Value) override;
    HRESULT AddItem(IUnknown* Item, ReturnCodes* RetVal) override;
    HRESULT GetItem(int32_t Index, IUnknown** Item, ReturnCodes* RetVal) override;
    HRESULT Get_OwnedItems(VARIANT_BOOL* Value) override;
    HRESULT Set_OwnedItems(VARIANT_BOOL Value) override;

    // IAsync: the client's own fields.
    HRESULT Get_IsAsync(VARIANT_BOOL* Value) override;
    HRESULT Get_AsyncID(int32_t* Value) override;
    HRESULT Get_SignalEvent(int32_t* Value) override;
    HRESULT Set_SignalEvent(int32_t Value) override;

    // IAsyncClient
    HRESULT ProcessInternalRequest(IRequest* Request, ReturnCodes* RetVal) override;
    HRESULT Get_Connected(bool* Value) override;
    HRESULT Get_AutoStart(bool* Value) override;
    HRESULT Set_AutoStart(bool Value) override;

    // IThreadControl: the worker's, except Execute (above) and the hook
    // setters (the client's hooks are fixed).
    HRESULT Get_Terminated(bool* value) override;
    HRESULT SetOnExecute(void (*)(void*), void*) override { return com::S_OK; }
    HRESULT SetOnStart(void (*)(void*), void*) override { return com::S_OK; }
    HRESULT SetOnStop(void (*)(void*), void*) override { return com::S_OK; }
    HRESULT Get_ThreadID(uint32_t* value) override;
    HRESULT Suspend() override;
    HRESULT Resume() override;
    HRESULT Terminate() override;
    HRESULT WaitFor(uint32_t* exitValue) override;
    HRESULT ProcessMessages() override;

    bool IsAsync = true;
    int32_t AsyncID = -1;
    int32_t SignalEvent = -1;
    bool Connected = false;
    bool AutoStart = false;
    com::ComPtr<TWaitEvent> APIEvent;
    com::ComPtr<TThreadBase> WorkerThread;
    com::ComPtr<TInterfaceQueue> RequestQueue;

protected:
    TAsyncClient() = default;
    void* GetInterface(const com::IID& iid) override;
    // A request no reply released in time (`queued`) or never queued:
    // ASYNC_CALL_FAILURE, put on the request too. The caller holds the lock.
    ReturnCodes TimedOut(TRequestBase* request, bool queued);

    // Holds the client's write lock for a scope.
    class TLockGuard {
    public:
        explicit TLockGuard(TAsyncClient& client, bool take = true) : client_(client), held_(take)
        {
            if (held_) client_.LockWrite();
        }
        ~TLockGuard()
        {
            if (held_) client_.UnlockWrite();
        }
        void Release()
        {
            if (held_) client_.UnlockWrite();
            held_ = false;
        }
        TLockGuard(const TLockGuard&) = delete;
        TLockGuard& operator=(const TLockGuard&) = delete;

    private:
        TAsyncClient& client_;
        bool held_;
    };
};

class TQuarnAsyncClient : public TAsyncClient, public IQuarnAsyncClient {
public:
    HRESULT QueryInterface(const com::IID& iid, void** object) override { return TBaseObject::QueryInterface(iid, object); }
    uint32_t AddRef() override { return TBaseObject::AddRef(); }
    uint32_t Release() override { return TBaseObject::Release(); }
    const char* ClassName() const override { return "TQuarnAsyncClient"; }

    // The protocol component's view of the last reply.
    virtual int32_t GetReasonCode() = 0;
    virtual int32_t GetInvokeIdentifier() = 0;
    virtual int32_t GetConfirmationSignal() = 0;

    // Both expect the caller to hold the lock.
    ReturnCodes ProcessConfirmationEvent();
    ReturnCodes ProcessFailureEvent();

    // IQuarnAsyncClient
    HRESULT ProcessConfirmationEvent(ReturnCodes* RetVal) override;
    HRESULT ProcessFailureEvent(ReturnCodes* RetVal) override;
    HRESULT GetReasonCode(int32_t* Value) override;
    HRESULT GetInvokeIdentifier(int32_t* Value) override;
    HRESULT GetConfirmationSignal(int32_t* Value) override;

protected:
    TQuarnAsyncClient() = default;
    void* GetInterface(const com::IID& iid) override;
};

}  // namespace admin
