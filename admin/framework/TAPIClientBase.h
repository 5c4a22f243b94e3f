// TAPIClientBase: the base of every client of the library, which speaks to
// one outside interface for the managers. It holds the API state and the
// rule that reinitialises the API, the acceptance of requests, the
// synchronous processing that runs a handler chosen by the request's
// sub-type over the request's items, the handshake by which the owner
// waits for the API to come up, and the client's write lock (a reader-
// writer lock, only for a client that switches Synchronized on; without
// one the lock operations do nothing and answer 0). TSyncClient is the base
// of the clients that serve requests on the caller's thread.
//
// Outside components hand their debug and error texts to APIDebugEvent,
// which logs them under the external-APIs module by a second set of log
// settings of the client's own (ExternalLogSettings).
#pragma once

#include "admin/framework/ManagerBases.h"
#include "admin/framework/Synchronizers.h"

namespace admin {

// The client's own interface (not in the type library): the API state and
// its reinitialisation, the acceptance of requests, the flags, the debug
// sink and the owner's handshake. A get of APIInitWait hands out a new
// counted reference (or null); a set replaces the held one.
struct IAPIClient : IUnknown {
    static constexpr com::IID IID_ = com::MakeGuid("{5A52B039-FF25-416A-B34E-EB8FF41834E9}");
    virtual ReturnCodes InitializeAPI() = 0;
    virtual ReturnCodes FinalizeAPI() = 0;
    virtual ReturnCodes ReInitializeAPI() = 0;
    virtual ReturnCodes CheckAPIInitialized() = 0;
    virtual ReturnCodes AcceptRequest(IRequest* Request) = 0;
    virtual bool RequiresAPI(IRequest* Request) = 0;
    virtual ReturnCodes ValidateRequestObject(IRequest* Request) = 0;
    virtual bool Get_AutoReInitAPI() = 0;
    virtual bool Get_ForceAPIReInit(bool Lock) = 0;
    virtual void Set_ForceAPIReInit(bool Lock, bool Value) = 0;
    virtual bool Get_APIInitialized() = 0;
    virtual bool Get_AllowRequest() = 0;
    virtual TWaitEvent* Get_APIInitWait() = 0;
    virtual void Set_APIInitWait(TWaitEvent* Value) = 0;
    virtual int32_t Get_InternalEvent(bool Lock) = 0;
    virtual void Set_InternalEvent(bool Lock, int32_t Value) = 0;
    virtual ReturnCodes ProcessInternalEvent() = 0;
    virtual void APIDebugText(const std::string& Text) = 0;
    virtual void APIDebugSenderText(IUnknown* Sender, const std::string& Text) = 0;
    virtual void APIDebugEvent(LogLevels Level, IUnknown* Sender, const std::string& Text) = 0;
    virtual ReturnCodes SignalAPIInitWait() = 0;

protected:
    ~IAPIClient() = default;
};

class TAPIClientBase : public TSimpleObject,
                       public ILockable,
                       public IRequestProcessor,
                       public IAPIClient,
                       public IRequestExecutor {
public:
    IZ_SIMPLE_OBJECT_IUNKNOWN_AND_IDISPATCH

    HRESULT ExecuteRequest(IRequest* RequestObj, ReturnCodes* RetVal) override;
    virtual ReturnCodes ExecuteRequest(IRequest* request) = 0;

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TAPIClientBase"; }

    // IAPIClient: the API operations.
    ReturnCodes InitializeAPI() override = 0;
    ReturnCodes FinalizeAPI() override { return NOT_IMPLEMENTED; }
    // Finalises and initialises the API again when it is allowed and the
    // API is not ready or a reinitialisation was forced.
    ReturnCodes ReInitializeAPI() override;
    // True unless the request asks to initialise the API.
    bool RequiresAPI(IRequest* request) override;
    ReturnCodes ValidateRequestObject(IRequest*) override { return SUCCESS; }
    ReturnCodes CheckAPIInitialized() override { return APIInitialized ? SUCCESS : API_NOT_INITIALIZED; }
    ReturnCodes ProcessInternalEvent() override { return NOT_IMPLEMENTED; }
    // SUCCESS when the client takes the request.
    ReturnCodes AcceptRequest(IRequest* request) override;
    // Signals the owner's wait event once and forgets it.
    ReturnCodes SignalAPIInitWait() override;

    // The sink for the texts of outside components: the run file when
    // "Log All to Run File" is on, else the process's event logger when
    // the external settings let the level through.
    void APIDebugEvent(LogLevels level, IUnknown* sender, const std::string& text) override;
    void APIDebugText(const std::string& text) override { APIDebugEvent(LogLevels::CriticalLog, nullptr, text); }
    void APIDebugSenderText(IUnknown* sender, const std::string& text) override
    {
        APIDebugEvent(LogLevels::CriticalLog, sender, text);
    }

    bool Get_ForceAPIReInit(bool lock) override;
    void Set_ForceAPIReInit(bool lock, bool value) override;
    int32_t Get_InternalEvent(bool lock) override;
    void Set_InternalEvent(bool lock, int32_t value) override;
    // The plain flags, without the lock.
    bool Get_AutoReInitAPI() override { return AutoReInitAPI; }
    bool Get_APIInitialized() override { return APIInitialized; }
    bool Get_AllowRequest() override { return AllowRequest; }
    TWaitEvent* Get_APIInitWait() override;
    void Set_APIInitWait(TWaitEvent* Value) override;

    // IRequestProcessor
    ReturnCodes ProcessAsyncRequest() override = 0;
    ReturnCodes ProcessSynchronousRequest(IRequest* request) override;
    ReturnCodes PostProcessAsyncRequest(int32_t invokeId, const std::string& debugString, bool lock) override = 0;
    ReturnCodes PostProcessAsyncRequest(bool requestSupported, bool lock) override = 0;
    // The base marks the request's sub-type as not supported.
    ReturnCodes GetSynchronousRequestHandler(IRequest* request, TRequestHandler* handler,
                                             int16_t* processOnce) override;

    // ILockable: the Synchronizer's when the client is synchronised.
    int32_t LockRead(int32_t Retries, uint32_t WaitTime) override;
    int32_t UnlockRead() override;
    int32_t LockWrite(int32_t Retries, uint32_t WaitTime) override;
    int32_t UnlockWrite() override;
    int32_t LockReadBasic() override;
    int32_t UnlockReadBasic() override;
    int32_t LockWriteBasic() override;
    int32_t UnlockWriteBasic() override;
    int32_t IsWriterThread(uint32_t ThreadID) override;
    uint32_t Get_WriterThreadID() override;
    bool Get_AllowRecursiveWrite() override;
    void Set_AllowRecursiveWrite(bool Value) override;
    using ILockable::IsWriterThread;
    using ILockable::LockRead;
    using ILockable::LockWrite;

    bool APIInitialized = false;
    bool AllowRequest = true;
    com::ComPtr<TWaitEvent> APIInitWait;
    bool AutoReInitAPI = false;
    bool ForceAPIReInit = false;
    int32_t InternalEvent = 0;
    TLogSettings ExternalLogSettings;

protected:
    TAPIClientBase() = default;
    void* GetInterface(const com::IID& iid) override;

private:
    ILockable* Lock();
    // Holds the client's write lock for a scope (nothing without a lock).
    class TWriteLock {
    public:
        explicit TWriteLock(TAPIClientBase& client) : client_(client) { client_.LockWrite(); }
        ~TWriteLock() { client_.UnlockWrite(); }
        TWriteLock(const TWriteLock&) = delete;
        TWriteLock& operator=(const TWriteLock&) = delete;

    private:
        TAPIClientBase& client_;
    };
};

class TSyncClient : public TAPIClientBase {
public:
    ReturnCodes ProcessAsyncRequest() override { return NOT_IMPLEMENTED; }
    ReturnCodes PostProcessAsyncRequest(int32_t, const std::string&, bool) override { return NOT_IMPLEMENTED; }
    ReturnCodes PostProcessAsyncRequest(bool, bool) override { return NOT_IMPLEMENTED; }
    const char* ClassName() const override { return "TSyncClient"; }

protected:
    TSyncClient() = default;
};

}  // namespace admin

namespace admin::com {
template <>
struct IsInterface<::admin::IAPIClient> : std::true_type {};
}  // namespace admin::com
