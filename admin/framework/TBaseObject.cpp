/*
 * Carries a counted object from registration in the handle table to its deletion, and holds the
 * logging and error state that derived classes share. RunCreate registers the object, resets it
 * and may run InitializeObject; the last Release enters Destroy, which withdraws the handle,
 * finalizes and deletes. Log lines are first filtered by the object's own settings and then go to
 * the event logger, reached through the system initializer slot, or straight to the run file.
 * Error state is passed between objects by the Assign methods, which treat LastError, ErrorCode
 * and ErrorString as one set where they can.
 */
#include "admin/framework/TBaseObject.h"

#include "admin/framework/LogLevels.h"

#include <cctype>

namespace admin {

// The slot stores a bare pointer and takes no reference, so it does not keep the initializer
// alive. Clear has to run before the initializer's memory goes away.
TSystemInitializerSlot g_SystemInitializer;

// Reads the pointer and takes the reference under one lock, so Clear cannot slip in between.
// Attach then adopts that reference without adding a second. An empty result means there is no
// usable initializer, and callers test for it.
com::ComPtr<ISystemInitializer> TSystemInitializerSlot::Acquire() const
{
    std::scoped_lock lock(mutex_);
    if (!initializer_) return {};
    // An initializer whose last reference is gone is being destroyed (and
    // is about to clear the slot): it is not handed out again.
    if (auto* target = dynamic_cast<com::THandleTarget*>(initializer_)) {
        if (!target->TryAddRef()) return {};
    } else {
        initializer_->AddRef();
    }
    return com::ComPtr<ISystemInitializer>::Attach(initializer_);
}

// The first initializer wins: while one is present, a second Publish returns false and changes
// nothing. The test and the write share the lock, so two threads cannot both succeed.
bool TSystemInitializerSlot::Publish(ISystemInitializer* si)
{
    std::scoped_lock lock(mutex_);
    if (initializer_) return false;
    initializer_ = si;
    return true;
}

void TSystemInitializerSlot::Clear()
{
    std::scoped_lock lock(mutex_);
    initializer_ = nullptr;
}

// The lock covers only the read, and the pointer comes back without a reference. Code that goes on
// to use the initializer needs Acquire.
ISystemInitializer* TSystemInitializerSlot::load() const
{
    std::scoped_lock lock(mutex_);
    return initializer_;
}

// Unlike Publish, this replaces whatever is in the slot.
void TSystemInitializerSlot::store(ISystemInitializer* si)
{
    std::scoped_lock lock(mutex_);
    initializer_ = si;
}
std::atomic<int32_t> g_ServerObjectCount{0};
std::atomic<int32_t> g_ServerLockCount{0};

namespace {
// The process's event logger, or empty while there is no system initializer.
com::ComPtr<IClientEventLogger> GlobalEventLogger()
{
    com::ComPtr<IClientEventLogger> logger;
    if (auto si = g_SystemInitializer.Acquire()) si->Get_EventLogger(logger.Put());
    return logger;
}
}  // namespace

TBaseObject::~TBaseObject() = default;

void TBaseObject::RunCreate(int32_t errorNumber, const char* routine, int32_t initializeStep,
                            int32_t initializeObjectStep, const char* recordModule, const char* recordClass)
{
    // Stands outside the try so that a full table reaches the caller as an exception. Anything
    // that fails later is recorded and swallowed, and the object lives on with its one reference.
    handle_ = com::THandleTable::Instance().Add(this);  // throws when the table is full: no object
    // Counting from 1 before Initialize runs protects the object during creation: code that takes
    // and drops a reference goes 1, 2, 1 and never reaches the zero that would destroy it.
    refCount_.store(1);
    int32_t step = initializeStep;
    try {
        Initialize();
        step = initializeObjectStep;
        // Read only after Initialize, which sets it to true; a derived Initialize can turn it off
        // to leave InitializeObject to the caller.
        if (AutoInitialize) {
            ReturnCodes rc = FAILURE;  // not looked at; a failing call is
            const HRESULT hr = InitializeObject(&rc);
            // Turns a failed HRESULT into an exception, so both start-up steps end in the same
            // handler; step tells them apart, 110 or 120 for objects made by Create.
            if (com::Failed(hr)) throw com::EOleException(hr, com::GetErrorDescription());
        }
    } catch (...) {
        GlobalLogObjectException(errorNumber, step, recordModule ? std::string(recordModule) : ModuleID,
                                 std::current_exception(), routine, recordClass ? recordClass : ClassName());
    }
}

HRESULT TBaseObject::QueryInterface(const com::IID& iid, void** object)
{
    if (!object) return com::E_POINTER;
    *object = GetInterface(iid);
    if (!*object) return com::E_NOINTERFACE;
    AddRef();
    return com::S_OK;
}

void* TBaseObject::GetInterface(const com::IID& iid)
{
    // The class inherits IUnknown along several paths, and COM requires one IUnknown pointer per
    // object. Both requests therefore go to the single pointer DefaultDispatch chooses.
    if (iid == IUnknown::IID_ || iid == IDispatch::IID_) return DefaultDispatch();
    if (iid == IBaseAutoObject::IID_) return static_cast<IBaseAutoObject*>(this);
    if (iid == IAPIError::IID_) return static_cast<IAPIError*>(this);
    if (iid == IClientEventLogger::IID_) return static_cast<IClientEventLogger*>(this);
    if (iid == IBaseObjectControl::IID_) return static_cast<IBaseObjectControl*>(this);
    if (iid == ISynchronizedObject::IID_) return static_cast<ISynchronizedObject*>(this);
    return nullptr;
}

uint32_t TBaseObject::AddRef() { return uint32_t(refCount_.fetch_add(1, std::memory_order_relaxed) + 1); }

// The release that takes the count from 1 to 0 destroys the object. During finalization the count
// can go 0, 1, 0 again; destroying_ is set by then, so Destroy is not entered twice.
uint32_t TBaseObject::Release()
{
    const int32_t left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0 && !destroying_.load(std::memory_order_acquire)) Destroy();
    // Uses the local copy because the object may already be deleted here.
    return uint32_t(left);
}

bool TBaseObject::TryAddRef() noexcept
{
    int32_t n = refCount_.load(std::memory_order_relaxed);
    // A failed exchange reloads n, so the loop retries with the current count and gives up once it
    // is 0. With n at 2 it succeeds only if the count is still 2, making it 3; a count of 0 is
    // never revived.
    while (n > 0) {
        if (refCount_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

// Finalization runs before delete rather than in the destructor, while virtual calls such as
// ClassName and ErrorPrefix still reach the derived class.
void TBaseObject::Destroy() noexcept
{
    // No one finds the object by its handle any more; references that
    // finalisation takes and drops do not free it a second time.
    com::THandleTable::Instance().Remove(handle_);
    destroying_.store(true, std::memory_order_release);
    int32_t step = 101;
    try {
        DestroyStarting();
        // An object that was finalized explicitly is not finalized again.
        if (!Finalized) {
            ReturnCodes rc = FAILURE;
            FinalizeObject(&rc);
        }
        step = 110;
        Destroying();
        LogLifetime(110, std::string(ErrorPrefix()) + ".Destroy", "Destroyed. " + ToStr());
    } catch (...) {
        GlobalLogObjectException(kErrDestroy, step, LifecycleRecordModule(), std::current_exception(),
                                 std::string(ErrorPrefix()) + ".Destroy", ClassName());
    }
    // Placed after the handler, so a caught failure in the steps above does not keep the memory
    // from being freed.
    delete this;
}

// ---------------------------------------------------------------- lifecycle

void TBaseObject::Initialize()
{
    Initialized = false;
    Finalized = false;
    LastError = 0;
    AutoInitialize = true;
    ObjectKind = 0;
    UsesGlobalEventLogger = false;
    UsesGlobalEnvSettings = false;
    Owner = 0;
    // -1 goes with the absence of a code; AssignOwnErrorString stores the same value when it has
    // only a text.
    ErrorCode = -1;
    ErrorString.clear();
    ModuleID.clear();
    // With these two names empty, LoadLogEnvSettings returns at once and logging stays off as set
    // below. A class that wants its settings loaded must fill in both after this reset.
    ProcessSettingName.clear();
    LevelSettingName.clear();
    ProcessLogging = false;
    LoggingLevel = 0;
    ObjectLifetimeLogging = false;
    ZelkActivityLogging = false;
    HeartbeatsLogging = false;
    Synchronized = false;
    Synchronizer.Reset();
    LogAllToRunFile = false;
}

HRESULT TBaseObject::FinalizeObject(ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        try {
            Synchronizer.Reset();
            // Set before logging, so an exception while the line is built does not make Destroy
            // finalize a second time.
            Finalized = true;
            rc = SUCCESS;
            LogLifetime(101, std::string(LogPrefix()) + ".FinalizeObject", "Finalized. " + ToStr());
        } catch (...) {
            GlobalLogObjectException(kErrFinalizeObject, 101, LifecycleRecordModule(), std::current_exception(),
                                     std::string(ErrorPrefix()) + ".FinalizeObject", ClassName());
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TBaseObject::Validate(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = SUCCESS;
    return com::S_OK;
}

HRESULT TBaseObject::ResetObject(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = SUCCESS;
    return com::S_OK;
}

std::string TBaseObject::ToStr()
{
    return std::string("ClassName: ") + ClassName() + ", NativeObject: " + std::to_string(handle_) +
           ", ReferenceCount: " + std::to_string(ReferenceCount()) + ", Owner: " + std::to_string(Owner);
}

HRESULT TBaseObject::ToStr(BSTR* RetVal)
{
    // A null RetVal is accepted and ignored. If building the text fails, the caller gets an empty
    // string and the exception is recorded here.
    return com::SafeCall(ClassName(), [&] {
        if (!RetVal) return;
        RetVal->clear();
        try {
            *RetVal = ToStr();
        } catch (...) {
            RetVal->clear();
            RecordException(kErrToStr, 101, std::string(ErrorPrefix()) + ".ToStr");
        }
    });
}

// ---------------------------------------------------------------- accessors

HRESULT TBaseObject::Get_NativeObject(uint32_t* Value)
{
    // The numeric and flag getters refuse a null pointer with E_POINTER and write nothing.
    if (!Value) return com::E_POINTER;
    *Value = handle_;
    return com::S_OK;
}

HRESULT TBaseObject::Get_Initialized(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ToVariantBool(Initialized);
    return com::S_OK;
}

HRESULT TBaseObject::Get_AutoInitialize(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ToVariantBool(AutoInitialize);
    return com::S_OK;
}

HRESULT TBaseObject::Get_Finalized(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ToVariantBool(Finalized);
    return com::S_OK;
}

HRESULT TBaseObject::Get_LastError(ReturnCodes* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = static_cast<ReturnCodes>(LastError);
    return com::S_OK;
}

HRESULT TBaseObject::Set_LastError(ReturnCodes Value)
{
    LastError = Value;
    return com::S_OK;
}

HRESULT TBaseObject::Get_ReferenceCount(int32_t* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = ReferenceCount();
    return com::S_OK;
}

HRESULT TBaseObject::Get_ErrorCode(int32_t* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = ErrorCode;
    return com::S_OK;
}

HRESULT TBaseObject::Set_ErrorCode(int32_t Value)
{
    ErrorCode = Value;
    return com::S_OK;
}

HRESULT TBaseObject::Get_ErrorString(BSTR* Value)
{
    // Copying a string can throw, so the text accessors run inside SafeCall. A null Value is
    // skipped here, without the E_POINTER of the other getters.
    return com::SafeCall(ClassName(), [&] {
        if (Value) *Value = ErrorString;
    });
}

HRESULT TBaseObject::Set_ErrorString(const BSTR& Value)
{
    return com::SafeCall(ClassName(), [&] { ErrorString = Value; });
}

// ---------------------------------------------------------------- logging

bool TLogSettings::IsLogLevelEnabled(LogLevels level) const
{
    // The general test is a threshold: with LoggingLevel 3, a level numbered 3 passes and 4 does
    // not. The three special levels can also pass through their own switches, even while
    // ProcessLogging is off.
    if (ProcessLogging && static_cast<uint32_t>(level) <= LoggingLevel) return true;
    if (level == LogLevels::ObjectLifetimeLog && ObjectLifetimeLogging) return true;
    if (level == LogLevels::ZelkActivityLog && ZelkActivityLogging) return true;
    return level == LogLevels::HeartbeatsLog && HeartbeatsLogging;
}

ReturnCodes TBaseObject::LoadLogEnvSettings(IEnvironmentSettingsMgr* mgr, const std::string& routine,
                                            const char* recordModule)
{
    return LoadLogEnvSettings(static_cast<TLogSettings&>(*this), mgr, routine, recordModule);
}

// Each setting is written as soon as it is read, so a line logged later in
// the load already passes the object's new settings when they are its own.
ReturnCodes TBaseObject::LoadLogEnvSettings(TLogSettings& into, IEnvironmentSettingsMgr* mgr,
                                            const std::string& routine, const char* recordModule)
{
    // step records how far the load has come, so a logged failure names the setting: 120 is the
    // enabled text, 140 the level number.
    int32_t step = 101;
    try {
        if (!mgr) return SUCCESS;
        step = 110;
        // A missing manager or setting name counts as success and leaves the settings untouched.
        if (into.ProcessSettingName.empty() || into.LevelSettingName.empty()) return SUCCESS;
        const std::string prefix = "CC_WEB_ADM_RT_LOG_";
        step = 120;
        BSTR enabled;
        ReturnCodes rc = FAILURE;
        mgr->GetStringEnvSetting(prefix + into.ProcessSettingName, &enabled, &rc);
        step = 130;
        std::string upper = enabled;
        // The cast matters because toupper is undefined for negative char values. Upper-casing
        // makes "yes" and "Yes" count as YES; any other text, including an empty one, is logged
        // and leaves ProcessLogging as it was.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == "YES")
            into.ProcessLogging = true;
        else if (upper == "NO")
            into.ProcessLogging = false;
        else
            Log(LogLevels::CriticalLog, step, routine, "UNEXPECTED LOG ENABLED VALUE: " + enabled);
        step = 140;
        uint32_t value = 0;
        mgr->GetUnsignedIntEnvSetting(prefix + into.LevelSettingName, &value, &rc);
        step = 150;
        // The one number just read supplies both the level and the three special switches below.
        // It starts at 0, which is what gets decoded if the manager writes nothing.
        into.LoggingLevel = GetLogLevel(value);
        step = 160;
        into.ObjectLifetimeLogging = GetSpecialLogLevel(value, int32_t(SpecialLogLevelBits::ObjectLifetimeBit));
        step = 170;
        into.ZelkActivityLogging = GetSpecialLogLevel(value, int32_t(SpecialLogLevelBits::ZelkActivityBit));
        step = 180;
        into.HeartbeatsLogging = GetSpecialLogLevel(value, int32_t(SpecialLogLevelBits::HeartbeatsBit));
        step = 190;
        uint32_t all = 0;
        mgr->GetUnsignedIntEnvSetting(prefix + "Log All to Run File", &all, &rc);
        step = 200;
        // This switch belongs to the object itself, even when the other settings go into a
        // separate block. 1 turns it on and 0 off; a value such as 2 is logged and keeps the
        // former state.
        if (all == 1)
            LogAllToRunFile = true;
        else if (all == 0)
            LogAllToRunFile = false;
        else
            Log(LogLevels::CriticalLog, step, routine, "UNEXPECTED LOG ALL VALUE: " + std::to_string(all));
        return SUCCESS;
    } catch (...) {
        GlobalLogObjectException(kErrFirstOwn, step, recordModule ? std::string(recordModule) : ModuleID,
                                 std::current_exception(), routine, ClassName());
        return EXCEPTION_ERROR;
    }
}

void TBaseObject::Log(LogLevels level, int32_t debugCode, const std::string& functionName, const std::string& text)
{
    LogEvent(level, debugCode, ModuleID, ClassName(), functionName, text);
}

void TBaseObject::LogLifetime(int32_t debugCode, const std::string& functionName, const std::string& text)
{
    Log(LogLevels::ObjectLifetimeLog, debugCode, functionName, text);
}

HRESULT TBaseObject::LogEvent(LogLevels LogLevel, int32_t DebugCode, const BSTR& ModuleID_, const BSTR& ClassName_,
                              const BSTR& FunctionName, const BSTR& LogString)
{
    return com::SafeCall(ClassName(), [&] {
        // "Log All to Run File": every event goes to the run file, whatever its level.
        if (LogAllToRunFile) {
            // The run file record has no field for plain text, so the message is joined to the
            // function name and the exception fields stay empty.
            admin::GlobalLogException(10000, DebugCode, ModuleID_, ClassName_, FunctionName + ". " + LogString, "", "");
            return;
        }
        // Filtering comes before the logger is fetched, so a disabled level costs no lock on the
        // initializer slot. An enabled event is dropped when there is no logger.
        if (!IsLogLevelEnabled(LogLevel)) return;
        if (auto logger = GlobalEventLogger())
            logger->LogEvent(LogLevel, DebugCode, ModuleID_, ClassName_, FunctionName, LogString);
    });
}

HRESULT TBaseObject::LogException(int32_t DebugCode, const BSTR& ModuleID_, const BSTR& ClassName_,
                                  const BSTR& FunctionName, const BSTR& ExceptionClass,
                                  const BSTR& ExceptionDescription)
{
    return com::SafeCall(ClassName(), [&] {
        if (LogAllToRunFile) {
            admin::GlobalLogException(10000, DebugCode, ModuleID_, ClassName_, FunctionName, ExceptionClass,
                                      ExceptionDescription);
            return;
        }
        // Exceptions carry no level, so ProcessLogging and a nonzero LoggingLevel decide. The
        // special switches alone do not let them through.
        if (!ProcessLogging || LoggingLevel == 0) return;
        if (auto logger = GlobalEventLogger())
            logger->LogException(DebugCode, ModuleID_, ClassName_, FunctionName, ExceptionClass,
                                 ExceptionDescription);
    });
}

HRESULT TBaseObject::GlobalLogException(int32_t ErrorCode_, int32_t DebugCode, const BSTR& ModuleID_,
                                        const BSTR& ClassName_, const BSTR& FunctionName,
                                        const BSTR& ExceptionClass, const BSTR& ExceptionDescription)
{
    // Always the run file, whatever the object's settings.
    return com::SafeCall(ClassName(), [&] {
        // The admin:: qualifier selects the free function; the bare name would find this member
        // and recurse.
        admin::GlobalLogException(ErrorCode_, DebugCode, ModuleID_, ClassName_, FunctionName, ExceptionClass,
                                  ExceptionDescription);
    });
}

HRESULT TBaseObject::FinalizeLogger(ReturnCodes* RetVal)
{
    // The HRESULT is S_OK in both cases, so only RetVal tells the caller that nothing was
    // finalized.
    if (RetVal) *RetVal = AutomationBase() ? FAILURE : NOT_IMPLEMENTED;
    return com::S_OK;
}

HRESULT TBaseObject::Get_LoggerInitialized(VARIANT_BOOL* Value)
{
    return com::SafeCall(ClassName(), [&] {
        // Without a logger, Value keeps what the caller put there.
        if (auto logger = GlobalEventLogger()) logger->Get_LoggerInitialized(Value);
    });
}

void TBaseObject::RecordException(int32_t errorNumber, int32_t step, const std::string& functionName,
                                  std::exception_ptr e) const
{
    // Only writes a record; the object's LastError, ErrorCode and ErrorString stay as they are.
    GlobalLogObjectException(errorNumber, step, ModuleID, e, functionName, ClassName());
}

// ---------------------------------------------------------------- errors and owner

void TBaseObject::Set_Owner(IUnknown* owner)
{
    // Keeps only the owner's handle number, not a reference, so owner and owned object cannot keep
    // each other alive. It stays 0 for a null owner or one that does not answer IBaseAutoObject.
    Owner = 0;
    if (!owner) return;
    com::ComPtr<IUnknown> o(owner);
    if (auto base = o.As<IBaseAutoObject>()) base->Get_NativeObject(&Owner);
}

void TBaseObject::AssignOwnErrorCode(int32_t lastError, int32_t errorCode)
{
    // The text is cleared so that an older message is not read together with the new code.
    LastError = lastError;
    ErrorCode = errorCode;
    ErrorString.clear();
}

void TBaseObject::AssignOwnErrorString(int32_t lastError, const std::string& errorString)
{
    LastError = lastError;
    ErrorString = errorString;
    ErrorCode = -1;
}

void TBaseObject::AssignOwnErrors(int32_t lastError, int32_t errorCode, const std::string& errorString)
{
    LastError = lastError;
    ErrorCode = errorCode;
    ErrorString = errorString;
}

int32_t TBaseObject::AssignErrors(IUnknown* target, int32_t lastError, int32_t errorCode,
                                  const std::string& errorString)
{
    int32_t step = 101;
    try {
        // No target means nothing to assign and counts as success. A target that lacks
        // IBaseObjectControl ends in the handler and returns EXCEPTION_ERROR.
        if (!target) return 0;
        step = 110;
        com::ComPtr<IUnknown> t(target);
        auto control = t.As<IBaseObjectControl>();
        if (!control) throw com::EIntfCastError("Interface not supported");
        step = 120;
        control->AssignOwnErrors(lastError, errorCode, errorString);
        return 0;
    } catch (...) {
        RecordException(kErrFirstOwn, step, std::string(ErrorPrefix()) + ".AssignErrors");
        return EXCEPTION_ERROR;
    }
}

int32_t TBaseObject::AssignErrorCode(IUnknown* target, int32_t lastError, int32_t errorCode)
{
    // The empty text replaces the target's old one: lastError 5 with errorCode 7 leaves it with 5,
    // 7 and an empty ErrorString.
    return AssignErrors(target, lastError, errorCode, std::string());
}

int32_t TBaseObject::AssignErrorString(IUnknown* target, int32_t lastError, const std::string& errorString)
{
    return AssignErrors(target, lastError, -1, errorString);
}

int32_t TBaseObject::AssignAndLogErrors(IBaseAutoObject* source, int32_t result, LogLevels level,
                                        int32_t debugCode, const std::string& functionName,
                                        const std::string& prefix)
{
    // The interfaced base logs every line with DebugCode 101 and keeps
    // LastError when nothing failed; the automation base logs the caller's
    // code and clears LastError then.
    const bool automation = AutomationBase();
    const int32_t code = automation ? debugCode : 101;
    int32_t step = 150;
    try {
        // The source's own error outranks result. With sourceError 3 and result 5, the method
        // returns 3 and 5 appears only in the log line; with sourceError 0 or no source, 5 is
        // stored and returned.
        ReturnCodes sourceError = SUCCESS;
        if (source) source->Get_LastError(&sourceError);
        if (source && sourceError != 0) {
            step = 200;
            com::ComPtr<IBaseAutoObject> s(source);
            auto apiError = s.As<IAPIError>();
            if (!apiError) throw com::EIntfCastError("Interface not supported");
            // These defaults are what gets logged and assigned if the source does not fill them
            // in.
            int32_t errorCode = -1;
            BSTR errorString;
            apiError->Get_ErrorCode(&errorCode);
            apiError->Get_ErrorString(&errorString);
            Log(level, code, functionName,
                prefix + " , LastError: " + std::to_string(sourceError) + ", ErrorCode: " +
                    std::to_string(errorCode) + ", ErrorString: " + errorString +
                    ", Result: " + std::to_string(result));
            AssignOwnErrors(sourceError, errorCode, errorString);
            return sourceError;
        }
        step = 250;
        if (result != 0) {
            Log(level, code, functionName, prefix + " , Result: " + std::to_string(result));
            // A bare result brings no code or text, so ErrorCode and ErrorString keep their
            // earlier contents.
            LastError = result;
            return result;
        }
        if (automation) LastError = 0;
        return 0;
    } catch (...) {
        RecordException(kErrFirstOwn, step, std::string(ErrorPrefix()) + ".AssignAndLogErrors");
        return EXCEPTION_ERROR;
    }
}

}  // namespace admin
