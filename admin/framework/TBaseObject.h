// TBaseObject: what the interfaced base object (TBaseInterfacedObject) and
// the automation base object (TBaseAutoObject) share: the atomic reference
// count and the destruction on the last release (finalised first when that
// has not happened), the object's handle (its NativeObject), the lifecycle
// flags, the error triple, the owner, the per-object log settings, and the
// type library's IBaseAutoObject, IAPIError and IClientEventLogger with the
// library's own IBaseObjectControl and ISynchronizedObject.
//
// Objects are free-threaded: the count is atomic; the object holds no lock
// of its own (classes that need one create a synchronizer). Objects are
// created only through TBaseInterfacedObject::Create or a class factory,
// never on the stack, and freed by their last Release.
#pragma once

#include "admin/framework/ExceptionLog.h"
#include "admin/framework/ObjectControl.h"
#include "admin/framework/com/HandleTable.h"

#include <atomic>
#include <string>

namespace admin {

// The per-object log settings: a module's switch and level (with the three
// special levels) and the names of the two settings they are read from.
// Every base object carries one set; an API client carries a second one for
// the texts of outside components.
struct TLogSettings {
    std::string ModuleID;
    std::string ProcessSettingName;
    std::string LevelSettingName;
    bool ProcessLogging = false;
    uint32_t LoggingLevel = 0;
    bool ObjectLifetimeLogging = false;
    bool ZelkActivityLogging = false;
    bool HeartbeatsLogging = false;

    // The level passes when the module is on and the level is at most its
    // own, or when it is a special level whose bit is set.
    bool IsLogLevelEnabled(LogLevels level) const;
};

// The result codes of the error numbers the operations record.
constexpr int32_t kErrCreate = 10030;
constexpr int32_t kErrDestroy = 10040;
constexpr int32_t kErrInitialize = 10050;
constexpr int32_t kErrInitializeObject = 10060;
constexpr int32_t kErrFinalizeObject = 10070;
constexpr int32_t kErrExecuteRequest = 10080;
constexpr int32_t kErrToStr = 10100;
constexpr int32_t kErrFirstOwn = 10200;

class TBaseObject : public com::THandleTarget,
                    public IBaseAutoObject,
                    public IAPIError,
                    public IClientEventLogger,
                    public IBaseObjectControl,
                    public ISynchronizedObject,
                    public TLogSettings {
public:
    TBaseObject(const TBaseObject&) = delete;
    TBaseObject& operator=(const TBaseObject&) = delete;

    // IUnknown
    HRESULT QueryInterface(const com::IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    // THandleTarget
    bool TryAddRef() noexcept override;
    void ReleaseRef() noexcept override { Release(); }

    // IBaseAutoObject
    HRESULT Get_NativeObject(uint32_t* Value) override;
    HRESULT Validate(ReturnCodes* RetVal) override;
    HRESULT Get_Initialized(VARIANT_BOOL* Value) override;
    HRESULT Get_AutoInitialize(VARIANT_BOOL* Value) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    HRESULT Get_Finalized(VARIANT_BOOL* Value) override;
    HRESULT Get_LastError(ReturnCodes* Value) override;
    HRESULT Set_LastError(ReturnCodes Value) override;
    HRESULT Get_ReferenceCount(int32_t* Value) override;
    HRESULT ResetObject(ReturnCodes* RetVal) override;
    HRESULT ToStr(BSTR* RetVal) override;

    // IAPIError
    HRESULT Get_ErrorCode(int32_t* Value) override;
    HRESULT Set_ErrorCode(int32_t Value) override;
    HRESULT Get_ErrorString(BSTR* Value) override;
    HRESULT Set_ErrorString(const BSTR& Value) override;

    // IClientEventLogger: the object's events go to the process's event
    // logger when its configured level lets them through.
    HRESULT LogEvent(LogLevels LogLevel, int32_t DebugCode, const BSTR& ModuleID, const BSTR& ClassName,
                     const BSTR& FunctionName, const BSTR& LogString) override;
    HRESULT LogException(int32_t DebugCode, const BSTR& ModuleID, const BSTR& ClassName, const BSTR& FunctionName,
                         const BSTR& ExceptionClass, const BSTR& ExceptionDescription) override;
    HRESULT GlobalLogException(int32_t ErrorCode, int32_t DebugCode, const BSTR& ModuleID, const BSTR& ClassName,
                               const BSTR& FunctionName, const BSTR& ExceptionClass,
                               const BSTR& ExceptionDescription) override;
    HRESULT FinalizeLogger(ReturnCodes* RetVal) override;
    HRESULT Get_LoggerInitialized(VARIANT_BOOL* Value) override;

    // IBaseObjectControl
    void Initialize() override;
    uint8_t Get_ObjectKind() override { return ObjectKind; }
    void Set_UsesGlobalEventLogger(bool value) override { UsesGlobalEventLogger = value; }
    bool Get_UsesGlobalEventLogger() override { return UsesGlobalEventLogger; }
    void Set_UsesGlobalEnvSettings(bool value) override { UsesGlobalEnvSettings = value; }
    bool Get_UsesGlobalEnvSettings() override { return UsesGlobalEnvSettings; }
    void Set_Owner(IUnknown* owner) override;
    uint32_t Get_Owner() override { return Owner; }
    void AssignOwnErrorCode(int32_t lastError, int32_t errorCode) override;
    void AssignOwnErrorString(int32_t lastError, const std::string& errorString) override;
    void AssignOwnErrors(int32_t lastError, int32_t errorCode, const std::string& errorString) override;
    int32_t AssignErrorCode(IUnknown* target, int32_t lastError, int32_t errorCode) override;
    int32_t AssignErrorString(IUnknown* target, int32_t lastError, const std::string& errorString) override;
    int32_t AssignErrors(IUnknown* target, int32_t lastError, int32_t errorCode,
                         const std::string& errorString) override;
    int32_t AssignAndLogErrors(IBaseAutoObject* source, int32_t result, LogLevels level, int32_t debugCode,
                               const std::string& functionName, const std::string& prefix) override;

    // ISynchronizedObject
    bool Get_Synchronized() override { return Synchronized; }

    // Native side.
    virtual const char* ClassName() const = 0;
    virtual std::string ToStr();
    uint32_t NativeObject() const { return handle_; }
    int32_t ReferenceCount() const { return refCount_.load(std::memory_order_relaxed); }
    void SetOwnerHandle(uint32_t owner) { Owner = owner; }
    // IsLogLevelEnabled (of TLogSettings): whether the level is written for
    // this object, by its own log settings.
    // Reads the object's log switches from the settings under
    // "CC_WEB_ADM_RT_LOG_" + ProcessSettingName / LevelSettingName and
    // "Log All to Run File"; nothing happens without a manager or names.
    // `routine` names the caller in its log lines and records; a failure
    // is recorded under `recordModule` when given, else the object's module.
    ReturnCodes LoadLogEnvSettings(IEnvironmentSettingsMgr* mgr, const std::string& routine,
                                   const char* recordModule = nullptr);
    // The same reads into another set of log settings (by its own names);
    // "Log All to Run File" still goes to the object's LogAllToRunFile, and
    // the lines are the object's. A failure keeps what was read before it.
    ReturnCodes LoadLogEnvSettings(TLogSettings& into, IEnvironmentSettingsMgr* mgr, const std::string& routine,
                                   const char* recordModule = nullptr);
    // Logs at `level` under this object's module and class name.
    void Log(LogLevels level, int32_t debugCode, const std::string& functionName, const std::string& text);
    // The "Finalized. " and "Destroyed. " lines, at the object-lifetime level.
    virtual void LogLifetime(int32_t debugCode, const std::string& functionName, const std::string& text);
    // Records an exception that `functionName` caught, under this object's
    // module and class name.
    void RecordException(int32_t errorNumber, int32_t step, const std::string& functionName,
                         std::exception_ptr e = std::current_exception()) const;

    // Fields, as the object contract names them.
    bool Initialized = false;
    bool Finalized = false;
    int32_t LastError = 0;
    bool AutoInitialize = true;
    uint8_t ObjectKind = 0;
    bool UsesGlobalEventLogger = false;
    bool UsesGlobalEnvSettings = false;
    uint32_t Owner = 0;  // the owner's handle, not counted
    int32_t ErrorCode = -1;
    std::string ErrorString;
    // The log settings (ModuleID, the two setting names, the switch, the
    // level and the three special levels) are those of TLogSettings.
    bool Synchronized = false;
    com::ComPtr<IUnknown> Synchronizer;  // owned; freed by FinalizeObject
    bool LogAllToRunFile = false;

    // Public only so that an object whose creation failed before it was
    // counted can be deleted; a created object is freed by its last Release.
    ~TBaseObject() override;

protected:
    TBaseObject() = default;

    // Gives the object its handle, runs Initialize, then InitializeObject
    // when AutoInitialize is set, holding one reference to itself (which the
    // caller then owns). Failures are recorded as `errorNumber` under
    // `routine`, with the object's module and class unless `recordModule`
    // and `recordClass` name the creator's; the object is still usable.
    void RunCreate(int32_t errorNumber, const char* routine, int32_t initializeStep, int32_t initializeObjectStep,
                   const char* recordModule = nullptr, const char* recordClass = nullptr);

    // The interface of this object for `iid`, or null. Derived classes add
    // their own interfaces and fall back on their parent's.
    virtual void* GetInterface(const com::IID& iid);
    // The object's identity and default interface.
    virtual IDispatch* DefaultDispatch() { return static_cast<IBaseAutoObject*>(this); }
    // The routine-name prefix of the lifetime lines ("TBaseObject") and of
    // the error records ("TBaseInterfacedObject").
    virtual const char* LogPrefix() const = 0;
    virtual const char* ErrorPrefix() const = 0;
    virtual bool AutomationBase() const = 0;
    // The module under which a failure of FinalizeObject or of the
    // destruction is recorded: the object's own, unless a class says.
    virtual std::string LifecycleRecordModule() const { return ModuleID; }
    // Runs on the last release first, before the object is finalised.
    virtual void DestroyStarting() noexcept {}
    // Runs on the last release after finalisation, before the "Destroyed"
    // line and the deletion, while the object is still whole (a class that
    // runs a thread of its own ends it here).
    virtual void Destroying() noexcept {}

private:
    void Destroy() noexcept;

    std::atomic<int32_t> refCount_{0};
    std::atomic<bool> destroying_{false};
    uint32_t handle_ = 0;
};

// The number of live automation objects and of server locks, for
// DllCanUnloadNow.
extern std::atomic<int32_t> g_ServerObjectCount;
extern std::atomic<int32_t> g_ServerLockCount;

}  // namespace admin
