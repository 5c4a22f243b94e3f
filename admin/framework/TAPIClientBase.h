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

// The per-object log settings, as a set of their own.
struct TLogSettings {
    std::string ModuleID;
    std::string ProcessSettingName;
    std::string LevelSettingName;
    bool ProcessLogging = false;
    uint32_t LoggingLevel = 0;
    bool ObjectLifetimeLogging = false;
    bool ZelkActivityLogging = false;
    bool HeartbeatsLogging = false;

    bool IsLogLevelEnabled(LogLevels level) const;
};

class TAPIClientBase : public TSimpleObject, public ILockable, public IRequestProcessor, public IRequestExecutor {
public:
    IZ_SIMPLE_OBJECT_IUNKNOWN_AND_IDISPATCH

    HRESULT ExecuteRequest(IRequest* RequestObj, ReturnCodes* RetVal) override;
    virtual ReturnCodes ExecuteRequest(IRequest* request) = 0;

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TAPIClientBase"; }

    // The API operations.
    virtual ReturnCodes InitializeAPI() = 0;
    virtual ReturnCodes FinalizeAPI() { return NOT_IMPLEMENTED; }
    // Finalises and initialises the API again when it is allowed and the
    // API is not ready or a reinitialisation was forced.
    virtual ReturnCodes ReInitializeAPI();
    // True unless the request asks to initialise the API.
    virtual bool RequiresAPI(IRequest* request);
    virtual ReturnCodes ValidateRequestObject(IRequest*) { return SUCCESS; }
    virtual ReturnCodes CheckAPIInitialized() { return APIInitialized ? SUCCESS : API_NOT_INITIALIZED; }
    virtual ReturnCodes ProcessInternalEvent() { return NOT_IMPLEMENTED; }
    // SUCCESS when the client takes the request.
    ReturnCodes AcceptRequest(IRequest* request);
    // Signals the owner's wait event once and forgets it.
    ReturnCodes SignalAPIInitWait();

    // The sink for the texts of outside components: the run file when
    // "Log All to Run File" is on, else the process's event logger when
    // the external settings let the level through.
    void APIDebugEvent(LogLevels level, IUnknown* sender, const std::string& text);
    virtual void APIDebugText(const std::string& text) { APIDebugEvent(LogLevels::CriticalLog, nullptr, text); }
    virtual void APIDebugSenderText(IUnknown* sender, const std::string& text)
    {
        APIDebugEvent(LogLevels::CriticalLog, sender, text);
    }

    bool Get_ForceAPIReInit(bool lock);
    void Set_ForceAPIReInit(bool lock, bool value);
    int32_t Get_InternalEvent(bool lock);
    void Set_InternalEvent(bool lock, int32_t value);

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
    ReturnCodes LoadExternalLogSettings(IEnvironmentSettingsMgr* mgr);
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
