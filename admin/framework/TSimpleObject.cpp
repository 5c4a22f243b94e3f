#include "admin/framework/TSimpleObject.h"

namespace admin {

uint32_t HandleOfObject(IUnknown* itf)
{
    if (!itf) return 0;
    auto base = com::ComPtr<IUnknown>(itf).As<IBaseAutoObject>();
    uint32_t handle = 0;
    if (base) base->Get_NativeObject(&handle);
    return handle;
}

void TEnvAwareObject::Initialize()
{
    try {
        TBaseInterfacedObject::Initialize();
        AutoInitialize = false;
        ObjectKind = 2;
    } catch (...) {
        GlobalLogObjectException(kErrInitialize, 101, "IZZARDE", std::current_exception(), "TBaseObject.Initialize",
                                 ClassName());
    }
}

HRESULT TEnvAwareObject::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        ISystemInitializer* si = g_SystemInitializer.load();
        if ((UsesGlobalEventLogger || UsesGlobalEnvSettings) && si) {
            step = 110;
            com::ComPtr<IClientEventLogger> logger;
            com::ComPtr<IEnvironmentSettingsMgr> mgr;
            si->Get_EventLogger(logger.Put());
            si->Get_EnvironmentSettingsMgr(mgr.Put());
            Log(LogLevels::ObjectLifetimeLog, step, "TBaseObject.InitializeObject",
                "Global sys Init: g_SystemInitializer: " + std::to_string(HandleOfObject(si)) +
                    ", Global event logger: g_SystemInitializer.EventLogger: " +
                    std::to_string(HandleOfObject(logger.Get())) +
                    ", Global env settings mgr: g_SystemInitializer.EnvironmentSettingsMgr: " +
                    std::to_string(HandleOfObject(mgr.Get())));
            step = 120;
            if (UsesGlobalEventLogger && UsesGlobalEnvSettings)
                LoadLogEnvSettings(mgr.Get(), "TBaseObject.LoadLogEnvSettings");
        }
        step = 130;
        TBaseInterfacedObject::InitializeObject(&rc);
    } catch (...) {
        GlobalLogObjectException(kErrInitializeObject, step, "IZZARDE", std::current_exception(),
                                 "TBaseObject.InitializeObject", ClassName());
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

void TSimpleObject::Initialize()
{
    try {
        TEnvAwareObject::Initialize();
        AutoInitialize = true;
        CurrentAsyncRequest.Reset();
        CurrentSyncRequest.Reset();
    } catch (...) {
        GlobalLogObjectException(kErrInitialize, 101, "IZZARDE", std::current_exception(),
                                 "TSimpleObject.Initialize", ClassName());
    }
}

HRESULT TSimpleObject::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    try {
        UsesGlobalEventLogger = true;
        UsesGlobalEnvSettings = true;
        TEnvAwareObject::InitializeObject(&rc);
    } catch (...) {
        GlobalLogObjectException(kErrInitializeObject, 101, "IZZARDE", std::current_exception(),
                                 "TSimpleObject.InitializeObject", ClassName());
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

}  // namespace admin
