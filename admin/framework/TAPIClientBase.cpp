/*
 * Drives a client of an outside interface: it sets up two sets of log settings and an optional
 * lock, decides whether a request may be taken, restarts the API when needed and runs synchronous
 * requests item by item. The API flags, the forced-restart mark and the current request are shared
 * between threads, and the methods that change them together do so under the write lock.
 * InitializeObject makes that lock, so before it has run, or for an unsynchronised client, every
 * lock call falls through as a no-op. Most methods catch exceptions, record them with the step
 * reached and answer with a return code.
 */
#include "admin/framework/TAPIClientBase.h"

#include "admin/framework/LogLevels.h"

namespace admin {

namespace {
std::string Text(int32_t v) { return std::to_string(v); }

struct TRequestView {
    int32_t Type = 0, SubType = 0;
    bool Processed = false;
};

// The request must not be null; the callers in this code test it first. The getters' results are
// ignored, so the locals start at the unknown values and a getter that writes nothing still leaves
// something defined to log.
TRequestView View(IRequest* request)
{
    TRequestView v;
    RequestTypes t = RequestTypes::UnknownRequestType;
    RequestSubTypes s = RequestSubTypes::UnknownRequestSubType;
    VARIANT_BOOL p = 0;
    request->Get_RequestType(&t);
    request->Get_RequestSubType(&s);
    request->Get_Processed(&p);
    v.Type = static_cast<int32_t>(t);
    v.SubType = static_cast<int32_t>(s);
    v.Processed = p != 0;
    return v;
}
}  // namespace

void TAPIClientBase::Initialize()
{
    try {
        // The base goes first, so the module and setting names assigned below are the ones that
        // stand.
        TSimpleObject::Initialize();
        ModuleID = "A";
        ProcessSettingName = "API Clients Process";
        LevelSettingName = "API Clients Level";
        APIInitialized = false;
        AllowRequest = true;
        APIInitWait.Reset();
        AutoReInitAPI = false;
        ForceAPIReInit = false;
        InternalEvent = 0;
        ExternalLogSettings = TLogSettings{};
        ExternalLogSettings.ModuleID = "E";
        ExternalLogSettings.ProcessSettingName = "External APIs Process";
        ExternalLogSettings.LevelSettingName = "External APIs Level";
    } catch (...) {
        GlobalLogObjectException(kErrInitialize, 101, "IZZARDE", std::current_exception(),
                                 "TAPIClientBase.Initialize", ClassName());
    }
}

HRESULT TAPIClientBase::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // Synchronized has to be set before this point. Switching it on afterwards leaves
        // Synchronizer empty, and Lock() then still answers null.
        if (Synchronized) {
            auto lock = TBaseInterfacedObject::Create<TReaderWriterLock>();
            lock->Set_Owner(static_cast<ILockable*>(this));
            // The cast goes through ILockable because the lock object derives from IUnknown along
            // more than one path, and a direct conversion would be ambiguous.
            Synchronizer = com::ComPtr<IUnknown>(static_cast<ILockable*>(lock.Get()));
        }
        step = 110;
        TSimpleObject::InitializeObject(&rc);
        if (auto si = g_SystemInitializer.Acquire()) {
            step = 120;
            com::ComPtr<IEnvironmentSettingsMgr> mgr;
            si->Get_EnvironmentSettingsMgr(mgr.Put());
            // The external APIs' switch and level, by the same rule as the
            // client's own.
            rc = LoadLogEnvSettings(ExternalLogSettings, mgr.Get(), "TAPIClientBase.LoadLogEnvSettings");
        }
    } catch (...) {
        RecordException(kErrInitializeObject, step, "TAPIClientBase.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    // The outcome travels in RetVal alone; the HRESULT is S_OK even after an exception, so callers
    // must look at RetVal.
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

void* TAPIClientBase::GetInterface(const com::IID& iid)
{
    // The result is an untyped pointer, so each branch must first cast to the exact interface.
    // With several bases these addresses differ, and returning plain `this` would give the caller
    // the wrong vtable.
    if (iid == IAPIClient::IID_) return static_cast<IAPIClient*>(this);
    if (iid == ILockable::IID_) return static_cast<ILockable*>(this);
    if (iid == IRequestProcessor::IID_) return static_cast<IRequestProcessor*>(this);
    if (iid == IRequestExecutor::IID_) return static_cast<IRequestExecutor*>(this);
    return TSimpleObject::GetInterface(iid);
}

// Interface entry to the overload that the derived client implements. A failing return code still
// comes back with S_OK; only an exception gives E_UNEXPECTED, and RetVal is then left unwritten.
HRESULT TAPIClientBase::ExecuteRequest(IRequest* RequestObj, ReturnCodes* RetVal)
{
    try {
        const ReturnCodes rc = ExecuteRequest(RequestObj);
        if (RetVal) *RetVal = rc;
        return com::S_OK;
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}

// A null request keeps the unknown sub-type and therefore counts as needing the API.
bool TAPIClientBase::RequiresAPI(IRequest* request)
{
    RequestSubTypes s = RequestSubTypes::UnknownRequestSubType;
    if (request) request->Get_RequestSubType(&s);
    return s != RequestSubTypes::InitializeAPIRequest;
}

ReturnCodes TAPIClientBase::AcceptRequest(IRequest* request)
{
    int32_t step = 101;
    try {
        TWriteLock lock(*this);
        step = 110;
        ReturnCodes r = CheckAPIInitialized();
        // The initialise request is let through while the API is down, since otherwise no request
        // could ever bring it up. Other requests get the not-ready code here, before validation
        // and without a log line.
        if (r != SUCCESS && RequiresAPI(request)) return r;
        step = 120;
        r = ValidateRequestObject(request);
        step = 130;
        // A null request reaches ValidateRequestObject as it is, and the default there accepts it;
        // only the log view needs the guard, showing type and sub-type as 0.
        const TRequestView v = request ? View(request) : TRequestView{};
        Log(LogLevels::GeneralLog, step, "TAPIClientBase.AcceptRequest",
            std::string("APIInitialized: ") + (APIInitialized ? "1" : "0") +
                ", APIFullyInitialized: " + Text(CheckAPIInitialized()) + ", RequestType: " + Text(v.Type) +
                ", RequestSubType: " + Text(v.SubType) + ", Result: " + Text(r));
        return r;
    } catch (...) {
        RecordException(10120, step, "TAPIClientBase.AcceptRequest");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TAPIClientBase::ReInitializeAPI()
{
    int32_t step = 101;
    try {
        if (!AutoReInitAPI) return FAILURE;
        step = 110;
        {
            TWriteLock lock(*this);
            // A forced restart skips the readiness test and uses up its mark here, so one
            // Set_ForceAPIReInit gives one restart attempt, even if the finalising below fails.
            // Without the mark, a ready API is left alone.
            if (ForceAPIReInit)
                ForceAPIReInit = false;
            else if (CheckAPIInitialized() == SUCCESS)
                return SUCCESS;
        }
        step = 120;
        // Runs after the write lock is released, so that FinalizeAPI and InitializeAPI can take it
        // themselves; a nested write lock is refused unless recursion is allowed. InitializeAPI
        // follows only on SUCCESS, so a client that keeps the default FinalizeAPI, which answers
        // NOT_IMPLEMENTED, stops here.
        ReturnCodes r = FinalizeAPI();
        if (r == SUCCESS) {
            step = 130;
            r = InitializeAPI();
        }
        if (r == SUCCESS) {
            step = 140;
            // The state under the lock: the owner may be closing the API.
            bool initialized = false;
            ReturnCodes full = FAILURE;
            {
                TWriteLock lock(*this);
                initialized = APIInitialized;
                full = CheckAPIInitialized();
            }
            Log(LogLevels::NormalLog, step, "TAPIClientBase.ReInitializeAPI",
                std::string("ReInitialized. APIInitialized: ") + (initialized ? "1" : "0") +
                    ", APIFullyInitialized: " + Text(full) + ", Result: 0");
        }
        return r;
    } catch (...) {
        RecordException(10110, step, "TAPIClientBase.ReInitializeAPI");
        return EXCEPTION_ERROR;
    }
}

void TAPIClientBase::APIDebugEvent(LogLevels level, IUnknown* sender, const std::string& text)
{
    int32_t step = 101;
    try {
        std::string prefix;
        if (sender) {
            // Only an object of this library can give a class name. For any other sender the cast
            // yields null and the prefix becomes "Sender: , ".
            auto base = com::ComPtr<IUnknown>(sender).As<IBaseObjectControl>();
            auto* object = base ? dynamic_cast<TBaseObject*>(base.Get()) : nullptr;
            prefix = std::string("Sender: ") + (object ? object->ClassName() : "") + ", ";
        }
        step = 110;
        // This branch comes before the level test, so with the switch on, texts of every level are
        // written.
        if (LogAllToRunFile) {
            admin::GlobalLogException(10000, step, "E", ClassName(),
                                      "TAPIClientBase.APIDebugEvent. " + prefix + text, "", "");
            return;
        }
        step = 120;
        auto si = g_SystemInitializer.Acquire();
        // Without a system initializer there is no event logger to reach, and the text is dropped
        // silently.
        if (!si || !ExternalLogSettings.IsLogLevelEnabled(level)) return;
        com::ComPtr<IClientEventLogger> logger;
        si->Get_EventLogger(logger.Put());
        if (logger)
            logger->LogEvent(level, step, "E", ClassName(), "TAPIClientBase.APIDebugEvent", prefix + text);
    } catch (...) {
        RecordException(10200, step, "TAPIClientBase.APIDebugEvent");
    }
}

// Copying into a temporary ComPtr adds a reference and Detach gives it up without releasing it, so
// the caller owns that reference and must release it.
TWaitEvent* TAPIClientBase::Get_APIInitWait() { return com::ComPtr<TWaitEvent>(APIInitWait).Detach(); }

void TAPIClientBase::Set_APIInitWait(TWaitEvent* Value) { APIInitWait = com::ComPtr<TWaitEvent>(Value); }

ReturnCodes TAPIClientBase::SignalAPIInitWait()
{
    try {
        // The member is emptied before the signal, so a second call finds nothing and just answers
        // SUCCESS. The local pointer keeps the event alive until Signal and the log line are done.
        if (auto event = std::exchange(APIInitWait, nullptr)) {
            event->Signal();
            Log(LogLevels::NormalLog, 101, "TAPIClientBase.SignalAPIInitWait", "APIInitWait signalled");
        }
        return SUCCESS;
    } catch (...) {
        RecordException(10210, 101, "TAPIClientBase.SignalAPIInitWait");
        return EXCEPTION_ERROR;
    }
}

// Pass lock as false when the thread already holds the client's write lock, as a handler run by
// ProcessSynchronousRequest does, because a nested write lock is refused by default. If the lock
// can't be had, the answer is false, the same as for an unset mark.
bool TAPIClientBase::Get_ForceAPIReInit(bool lock)
{
    try {
        if (!lock) return ForceAPIReInit;
        TWriteLock held(*this);
        return ForceAPIReInit;
    } catch (...) {
        RecordException(10130, 101, "TAPIClientBase.Get_ForceAPIReInit");
        return false;
    }
}

// The same lock rule as for the getter. When locking fails the exception is recorded and the old
// value stays, with no sign to the caller.
void TAPIClientBase::Set_ForceAPIReInit(bool lock, bool value)
{
    try {
        if (!lock) {
            ForceAPIReInit = value;
            return;
        }
        TWriteLock held(*this);
        ForceAPIReInit = value;
    } catch (...) {
        RecordException(10140, 101, "TAPIClientBase.Set_ForceAPIReInit");
    }
}

// A failed lock answers 0, which is also the value set by Initialize, so 0 alone does not prove
// that the field was read.
int32_t TAPIClientBase::Get_InternalEvent(bool lock)
{
    try {
        if (!lock) return InternalEvent;
        TWriteLock held(*this);
        return InternalEvent;
    } catch (...) {
        RecordException(10150, 101, "TAPIClientBase.Get_InternalEvent");
        return 0;
    }
}

void TAPIClientBase::Set_InternalEvent(bool lock, int32_t value)
{
    try {
        if (!lock) {
            InternalEvent = value;
            return;
        }
        TWriteLock held(*this);
        InternalEvent = value;
    } catch (...) {
        RecordException(10160, 101, "TAPIClientBase.Set_InternalEvent");
    }
}

// Looks up one handler for the request and calls it for each item, or once if there are no items.
// The write lock is held from the lookup to the last handler call, so synchronous requests on a
// synchronised client run one at a time.
ReturnCodes TAPIClientBase::ProcessSynchronousRequest(IRequest* request)
{
    const char* routine = "TAPIClientBase.ProcessSynchronousRequest";
    int32_t step = 101;
    try {
        if (!request) {
            Log(LogLevels::CriticalLog, step, routine, "Object not assigned. Result: 18");
            return OBJECT_NOT_ASSIGNED;
        }
        TRequestView v = View(request);
        Log(LogLevels::DebugLog, step, routine,
            std::string("RequestObj.Processed: ") + (v.Processed ? "1" : "0") + ", RequestType: " + Text(v.Type) +
                ", RequestSubType: " + Text(v.SubType));
        ReturnCodes r = FAILURE;
        int16_t once = 0;
        // As a 16-bit Boolean: -1 for true, whatever non-zero a handler lookup gave.
        const auto onceText = [&once] { return Text(once != 0 ? -1 : 0); };
        bool handled = false;
        {
            TWriteLock lock(*this);
            // The exit actions, also when something below raises.
            struct TLeave {
                TAPIClientBase& Client;
                // `leave` is declared after `lock` and so is destroyed before it: the current
                // request and the own errors are cleared while the write lock is still held.
                ~TLeave()
                {
                    Client.CurrentSyncRequest.Reset();
                    Client.AssignOwnErrors(SUCCESS, -1, "");
                }
            } leave{*this};
            step = 110;
            CurrentSyncRequest = com::ComPtr<IUnknown>(static_cast<IUnknown*>(request));
            AssignOwnErrors(SUCCESS, -1, "");
            step = 120;
            TRequestHandler handler;
            r = GetSynchronousRequestHandler(request, &handler, &once);
            if (r != SUCCESS || !handler.Assigned()) return r;
            handled = true;
            step = 130;
            // The request itself must also be the enumerator of its items; one that is not ends in
            // the catch below as EXCEPTION_ERROR.
            auto items = com::ComPtr<IUnknown>(static_cast<IUnknown*>(request)).As<IEnumerator>();
            if (!items) throw com::EIntfCastError("Interface not supported");
            items->Reset(&r);
            int32_t count = 0;
            items->Get_Count(&count);
            if (count > 0) {
                for (;;) {
                    step = 140;
                    ReturnCodes moved = FAILURE;
                    // Next is called before the first handler run, so Reset has to leave the
                    // position ahead of the first item.
                    items->Next(&moved);
                    if (moved != SUCCESS) break;
                    // Cleared for each item, so that a mark set for the previous one does not
                    // carry over to this one.
                    request->Set_Processed(com::ToVariantBool(false));
                    int32_t index = -1;
                    items->Get_CurrentIndex(&index);
                    Log(LogLevels::GeneralLog, step, routine,
                        "RequestObj.Processed: 0, Processing request item: " + Text(index) +
                            ", ProcessOnce: " + onceText());
                    step = 150;
                    // Each call overwrites r, so the caller sees the last handler's result. With
                    // three items and once at 0 the handler runs three times and the third result
                    // is returned; with once non-zero it runs for the first item only.
                    r = handler(request);
                    if (once) break;
                }
            } else {
                step = 160;
                request->Set_Processed(com::ToVariantBool(false));
                Log(LogLevels::GeneralLog, step, routine,
                    "Processing without request items. RequestObj.Processed: 0, Count: 0");
                r = handler(request);
            }
        }
        if (handled) {
            // Read again because the handler may have changed the Processed flag; the lock has
            // been released by now, so this logging does not hold up other threads.
            v = View(request);
            Log(LogLevels::NormalLog, step, routine,
                std::string("RequestObj.Processed: ") + (v.Processed ? "1" : "0") + ", ProcessOnce: " + onceText() +
                    ", RequestType: " + Text(v.Type) + ", RequestSubType: " + Text(v.SubType) +
                    ", Result: " + Text(r));
        }
        return r;
    } catch (...) {
        RecordException(10250, step, routine);
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TAPIClientBase::GetSynchronousRequestHandler(IRequest* request, TRequestHandler* handler,
                                                         int16_t* processOnce)
{
    try {
        // Both outputs are cleared before anything can fail, so a caller never sees a handler or
        // flag left from an earlier lookup. A client has to override this method to serve any
        // sub-type, as the base always ends without a handler.
        if (handler) handler->Clear();
        if (processOnce) *processOnce = 0;
        if (!request) return FAILURE;
        AssignErrorCode(request, REQUEST_SUBTYPE_NOT_SUPPORTED, -1);
        const TRequestView v = View(request);
        Log(LogLevels::FailuresLog, 101, "TAPIClientBase.GetSynchronousRequestHandler",
            "Request subtype not supported. RequestType: " + Text(v.Type) + ", RequestSubType: " +
                Text(v.SubType) + ", RequestObj.LastError: 14");
        return FAILURE;
    } catch (...) {
        RecordException(10300, 101, "TAPIClientBase.GetSynchronousRequestHandler");
        return EXCEPTION_ERROR;
    }
}

// ------------------------------------------------------------ ILockable

ILockable* TAPIClientBase::Lock()
{
    // Synchronizer is tested as well as the flag, because it is still empty until InitializeObject
    // has run.
    if (!Synchronized || !Synchronizer) return nullptr;
    return Synchronizer.As<ILockable>().Get();  // the Synchronizer keeps it alive
}

int32_t TAPIClientBase::LockRead(int32_t Retries, uint32_t WaitTime)
{
    auto* l = Lock();
    return l ? l->LockRead(Retries, WaitTime) : 0;
}

int32_t TAPIClientBase::UnlockRead()
{
    auto* l = Lock();
    return l ? l->UnlockRead() : 0;
}

// TWriteLock arrives here through the short form, that is with 0 retries and a wait time of 10000.
// A failure in the lock object leaves as an ELockException, which the calling method must catch.
int32_t TAPIClientBase::LockWrite(int32_t Retries, uint32_t WaitTime)
{
    auto* l = Lock();
    return l ? l->LockWrite(Retries, WaitTime) : 0;
}

// Must run on the thread that took the write lock; the lock object refuses any other.
int32_t TAPIClientBase::UnlockWrite()
{
    auto* l = Lock();
    return l ? l->UnlockWrite() : 0;
}

// The Basic calls go straight to the primitive, past the retry loop, and report a failure as a
// code instead of an ELockException.
int32_t TAPIClientBase::LockReadBasic()
{
    auto* l = Lock();
    return l ? l->LockReadBasic() : 0;
}

int32_t TAPIClientBase::UnlockReadBasic()
{
    auto* l = Lock();
    return l ? l->UnlockReadBasic() : 0;
}

int32_t TAPIClientBase::LockWriteBasic()
{
    auto* l = Lock();
    return l ? l->LockWriteBasic() : 0;
}

int32_t TAPIClientBase::UnlockWriteBasic()
{
    auto* l = Lock();
    return l ? l->UnlockWriteBasic() : 0;
}

int32_t TAPIClientBase::IsWriterThread(uint32_t ThreadID)
{
    auto* l = Lock();
    return l ? l->IsWriterThread(ThreadID) : 0;
}

// The 0 given without a lock cannot be mistaken for a real thread, as CurrentThreadId never
// answers 0.
uint32_t TAPIClientBase::Get_WriterThreadID()
{
    auto* l = Lock();
    return l ? l->Get_WriterThreadID() : 0;
}

bool TAPIClientBase::Get_AllowRecursiveWrite()
{
    auto* l = Lock();
    return l ? l->Get_AllowRecursiveWrite() : false;
}

void TAPIClientBase::Set_AllowRecursiveWrite(bool Value)
{
    // Without a lock the value is dropped and the getter goes on answering false, so set it after
    // InitializeObject.
    if (auto* l = Lock()) l->Set_AllowRecursiveWrite(Value);
}

}  // namespace admin
