#include "admin/framework/TSystemInitializer.h"

#include "admin/framework/Coclasses.h"
#include "admin/framework/UtilityUnit.h"

namespace admin {

namespace {
int32_t ReferenceCountOf(IUnknown* object, int32_t none)
{
    if (!object) return none;
    const auto base = com::ComPtr<IUnknown>(object).As<IBaseAutoObject>();
    int32_t count = none;
    if (base) base->Get_ReferenceCount(&count);
    // Less the reference taken here to read it.
    return base ? count - 1 : none;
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
        m_ClientEventLogger = CoClientEventLogger::Create();
        if (m_ClientEventLogger) {
            step = 120;
            if (auto control = m_ClientEventLogger.As<IBaseObjectControl>())
                control->Set_Owner(static_cast<ISystemInitializer*>(this));
        }
        step = 130;
        ISystemInitializer* self = static_cast<ISystemInitializer*>(this);
        step = 140;
        if (g_SystemInitializer.Publish(self)) step = 150;
        step = 160;
        m_EnvironmentSettingsMgr = CoEnvironmentSettingsMgr::Create();
        if (m_EnvironmentSettingsMgr) {
            step = 170;
            if (auto control = m_EnvironmentSettingsMgr.As<IBaseObjectControl>())
                control->Set_Owner(static_cast<ISystemInitializer*>(this));
        }
        step = 180;
        if (auto si = g_SystemInitializer.Acquire()) {
            com::ComPtr<IEnvironmentSettingsMgr> mgr;
            si->Get_EnvironmentSettingsMgr(mgr.Put());
            LoadLogEnvSettings(mgr.Get(), "TSystemInitializer.InitializeObject");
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
        // Only this initializer is withdrawn: a first, live one that a
        // second initializer did not replace stays published.
        g_SystemInitializer.ClearIf(static_cast<ISystemInitializer*>(this));
    } catch (...) {
        RecordException(kErrFinalizeObject, step, "TSystemInitializer.FinalizeObject");
        if (RetVal) *RetVal = EXCEPTION_ERROR;
        return com::S_OK;
    }
    return TBaseAutoObject::FinalizeObject(RetVal);
}

void TSystemInitializer::Destroying() noexcept
{
    try {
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
    if (m_ClientEventLogger && ProcessLogging && LoggingLevel != 0)
        return m_ClientEventLogger->LogException(DebugCode, ModuleID_, ClassName_, FunctionName, ExceptionClass,
                                                 ExceptionDescription);
    return com::S_OK;
}

HRESULT TSystemInitializer::Get_LoggerInitialized(VARIANT_BOOL* Value)
{
    if (m_ClientEventLogger) return m_ClientEventLogger->Get_LoggerInitialized(Value);
    return com::S_OK;
}

}  // namespace admin
