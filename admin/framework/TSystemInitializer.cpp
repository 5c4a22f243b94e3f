/*
 * Creates the shared event logger and settings manager, publishes their holder through
 * g_SystemInitializer and hands out counted references to both. Initialize leaves the two service
 * members empty; InitializeObject fills them in a fixed order, with the publishing between them,
 * and then loads the log settings through whichever initializer is published. FinalizeObject
 * withdraws the published one before the base finalisation. Log calls made on the initializer go
 * to its own logger, or to the base class when LogAllToRunFile is set.
 */
#include "admin/framework/TSystemInitializer.h"

#include "admin/framework/Coclasses.h"
#include "admin/framework/UtilityUnit.h"

namespace admin {

namespace {
// The object's reference count less the one taken here to read it; a
// missing object counts as `none` and so shows none - 1.
int32_t ReferenceCountOf(IUnknown* object, int32_t none)
{
    // An object held by its owner alone reads 2 here, because base holds a second reference, and
    // so shows 1. With none as -100, a missing object shows -101, as does one that does not offer
    // IBaseAutoObject.
    int32_t count = none;
    if (object)
        if (const auto base = com::ComPtr<IUnknown>(object).As<IBaseAutoObject>()) base->Get_ReferenceCount(&count);
    return count - 1;
}
}  // namespace

void TSystemInitializer::Initialize()
{
    try {
        TBaseAutoObject::Initialize();
        ModuleID = "S";
        ProcessSettingName = "System Process";
        LevelSettingName = "System Level";
        AutoInitialize = false;
        m_ClientEventLogger.Reset();
        m_EnvironmentSettingsMgr.Reset();
    } catch (...) {
        RecordException(kErrInitialize, 101, "TSystemInitializer.Initialize");
    }
}

HRESULT TSystemInitializer::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // The initializer loads its own log settings below.
        UsesGlobalEventLogger = false;
        UsesGlobalEnvSettings = false;
        step = 110;
        // The logger comes first because this class's LogEvent and LogException send to it. If
        // Create gives nothing, initialisation goes on and those calls pass without logging.
        m_ClientEventLogger = CoClientEventLogger::Create();
        if (m_ClientEventLogger) {
            step = 120;
            if (auto control = m_ClientEventLogger.As<IBaseObjectControl>())
                control->Set_Owner(static_cast<ISystemInitializer*>(this));
        }
        step = 130;
        ISystemInitializer* self = static_cast<ISystemInitializer*>(this);
        step = 140;
        // Publishing comes before the settings manager is created, so objects made from here on
        // can already find the logger. Until the manager exists they get a null one, which the
        // settings calls in TEnvAwareObject treat as no manager. A refused publish does not stop
        // the routine.
        if (g_SystemInitializer.Publish(self)) step = 150;
        step = 160;
        m_EnvironmentSettingsMgr = CoEnvironmentSettingsMgr::Create();
        if (m_EnvironmentSettingsMgr) {
            step = 170;
            if (auto control = m_EnvironmentSettingsMgr.As<IBaseObjectControl>())
                control->Set_Owner(static_cast<ISystemInitializer*>(this));
        }
        step = 180;
        // Asks the published initializer, not this object's own member: a second initializer
        // therefore takes its log settings from the first one's manager.
        if (auto si = g_SystemInitializer.Acquire()) {
            com::ComPtr<IEnvironmentSettingsMgr> mgr;
            si->Get_EnvironmentSettingsMgr(mgr.Put());
            LoadLogEnvSettings(mgr.Get(), "TBaseAutoObject.LoadLogEnvSettings");
        }
        step = 210;
        TBaseAutoObject::InitializeObject(&rc);
    } catch (...) {
        RecordException(kErrInitializeObject, step, "TSystemInitializer.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TSystemInitializer::FinalizeObject(ReturnCodes* RetVal)
{
    int32_t step = 101;
    try {
        step = 110;
        // Whichever initializer is published goes: after any initializer is
        // finalised, objects find no process-wide logger or settings.
        g_SystemInitializer.Clear();
    } catch (...) {
        // An exception ends the routine here with EXCEPTION_ERROR, and the base finalisation is
        // not run.
        RecordException(kErrFinalizeObject, step, "TSystemInitializer.FinalizeObject");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
    return TBaseAutoObject::FinalizeObject(RetVal);
}

void TSystemInitializer::DestroyStarting() noexcept
{
    try {
        // Both counts are taken before the Log call, so references taken while logging do not
        // show. A count above 1 means that something besides this object still holds the service.
        const int32_t loggerCount = ReferenceCountOf(m_ClientEventLogger.Get(), -100);
        if (m_EnvironmentSettingsMgr) {
            const int32_t mgrCount = ReferenceCountOf(m_EnvironmentSettingsMgr.Get(), -100);
            Log(LogLevels::ObjectLifetimeLog, 101, "TSystemInitializer.Destroy",
                "m_EnvironmentSettingsMgr RefCount: " + std::to_string(mgrCount) +
                    ", m_ClientEventLogger RefCount: " + std::to_string(loggerCount));
        }
    } catch (...) {
        RecordException(kErrDestroy, 101, "TSystemInitializer.Destroy");
    }
}

void TSystemInitializer::LogLifetime(int32_t debugCode, const std::string& functionName, const std::string& text)
{
    // The qualified call goes past this class's own LogEvent override, and so past
    // m_ClientEventLogger.
    TBaseAutoObject::LogEvent(LogLevels::ObjectLifetimeLog, debugCode, ModuleID, ClassName(), functionName, text);
}

void* TSystemInitializer::GetInterface(const com::IID& iid)
{
    if (iid == com::IConnectionPointContainer::IID_) return static_cast<com::IConnectionPointContainer*>(this);
    return TAutoObjectImpl::GetInterface(iid);
}

HRESULT TSystemInitializer::EnumConnectionPoints(std::vector<com::ComPtr<com::IConnectionPoint>>* points)
{
    if (!points) return com::E_POINTER;
    points->clear();
    points->push_back(com::ComPtr<com::IConnectionPoint>(&eventsPoint_));
    return com::S_OK;
}

HRESULT TSystemInitializer::FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point)
{
    if (!point) return com::E_POINTER;
    *point = nullptr;
    if (iid != ISystemInitializerEvents::IID_) return com::CONNECT_E_NOCONNECTION;
    *point = com::ComPtr<com::IConnectionPoint>(&eventsPoint_).Detach();
    return com::S_OK;
}

HRESULT TSystemInitializer::Get_EventLogger(IClientEventLogger** Value)
{
    // The temporary copy adds a reference and Detach passes it to the caller, who must release it;
    // the member keeps its own. Before InitializeObject the caller gets null together with S_OK.
    if (Value) *Value = com::ComPtr<IClientEventLogger>(m_ClientEventLogger).Detach();
    return com::S_OK;
}

HRESULT TSystemInitializer::Get_EnvironmentSettingsMgr(IEnvironmentSettingsMgr** Value)
{
    if (Value) *Value = com::ComPtr<IEnvironmentSettingsMgr>(m_EnvironmentSettingsMgr).Detach();
    return com::S_OK;
}

HRESULT TSystemInitializer::Get_SystemVersion(BSTR* Value)
{
    // Declared outside the try so that a version already read is still returned if the logging
    // fails. If GetModuleVersion itself raises, the caller gets an empty text.
    std::string version;
    try {
        int32_t error = 0;
        version = GetModuleVersion(error);
        Log(LogLevels::NormalLog, 101, "TSystemInitializer.Get_SystemVersion",
            "Result: " + version + ", RetCode: " + std::to_string(error));
    } catch (...) {
        RecordException(kErrFirstOwn, 101, "TSystemInitializer.Get_SystemVersion");
    }
    if (Value) *Value = version;
    return com::S_OK;
}

HRESULT TSystemInitializer::LogEvent(LogLevels LogLevel, int32_t DebugCode, const BSTR& ModuleID_,
                                     const BSTR& ClassName_, const BSTR& FunctionName, const BSTR& LogString)
{
    // This route is taken before any level check here; the level is tested only for the
    // initializer's own logger below.
    if (LogAllToRunFile)
        return TBaseAutoObject::LogEvent(LogLevel, DebugCode, ModuleID_, ClassName_, FunctionName, LogString);
    return com::SafeCall(ClassName(), [&] {
        if (m_ClientEventLogger && IsLogLevelEnabled(LogLevel))
            m_ClientEventLogger->LogEvent(LogLevel, DebugCode, ModuleID_, ClassName_, FunctionName, LogString);
    });
}

HRESULT TSystemInitializer::LogException(int32_t DebugCode, const BSTR& ModuleID_, const BSTR& ClassName_,
                                         const BSTR& FunctionName, const BSTR& ExceptionClass,
                                         const BSTR& ExceptionDescription)
{
    if (LogAllToRunFile)
        return TBaseAutoObject::LogException(DebugCode, ModuleID_, ClassName_, FunctionName, ExceptionClass,
                                             ExceptionDescription);
    // An exception carries no log level to test, so any nonzero LoggingLevel lets it through while
    // ProcessLogging is on. Otherwise it is dropped with S_OK.
    if (m_ClientEventLogger && ProcessLogging && LoggingLevel != 0)
        return m_ClientEventLogger->LogException(DebugCode, ModuleID_, ClassName_, FunctionName, ExceptionClass,
                                                 ExceptionDescription);
    return com::S_OK;
}

HRESULT TSystemInitializer::Get_LoggerInitialized(VARIANT_BOOL* Value)
{
    // Without a logger *Value is not written, so the caller should preset it.
    if (m_ClientEventLogger) return m_ClientEventLogger->Get_LoggerInitialized(Value);
    return com::S_OK;
}

}  // namespace admin
