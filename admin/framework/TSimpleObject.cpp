/*
 * Connects objects to the event logger and settings manager held by the published
 * g_SystemInitializer. The settings members all pass through one helper, which looks the manager
 * up again for each call, so an object keeps no reference to it and follows a later change of
 * initializer. Initialize sets defaults, and InitializeObject acts on them: it logs the services
 * found, may load the log settings and hands over to the base routine. The derived class forces
 * both service flags on before that inherited routine reads them.
 */
#include "admin/framework/TSimpleObject.h"

namespace admin {

// Answers 0 both for a null pointer and for an object that does not offer IBaseAutoObject, so a
// log line can be built without checking first.
uint32_t HandleOfObject(IUnknown* itf)
{
    if (!itf) return 0;
    auto base = com::ComPtr<IUnknown>(itf).As<IBaseAutoObject>();
    uint32_t handle = 0;
    if (base) base->Get_NativeObject(&handle);
    return handle;
}

namespace {
com::ComPtr<IEnvironmentSettingsMgr> ProcessSettingsMgr()
{
    // The result is empty when no initializer is published, and also while a published one has not
    // yet created its manager, as happens partway through TSystemInitializer::InitializeObject.
    com::ComPtr<IEnvironmentSettingsMgr> mgr;
    if (auto si = g_SystemInitializer.Acquire()) si->Get_EnvironmentSettingsMgr(mgr.Put());
    return mgr;
}

// Runs `call` on the process's settings manager; a failing result of the
// manager, or anything raised, answers E_UNEXPECTED.
template <class F>
HRESULT Forward(F call) noexcept
{
    try {
        auto mgr = ProcessSettingsMgr();
        // A missing manager is no error, but RetVal is then left alone: a caller that must tell
        // the cases apart has to preset it.
        if (!mgr) return com::S_OK;
        return com::Failed(call(mgr.Get())) ? com::E_UNEXPECTED : com::S_OK;
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}
}  // namespace

void* TEnvAwareObject::GetInterface(const com::IID& iid)
{
    // The cast gives the address of this interface's own base within the object, which can differ
    // from the address of the object itself.
    if (iid == IEnvironmentSettingsMgr::IID_) return static_cast<IEnvironmentSettingsMgr*>(this);
    return TBaseInterfacedObject::GetInterface(iid);
}

HRESULT TEnvAwareObject::AddEnvironmentSetting(const BSTR& Name, DataTypes DataType, ReturnCodes* RetVal)
{
    return Forward([&](IEnvironmentSettingsMgr* m) { return m->AddEnvironmentSetting(Name, DataType, RetVal); });
}

HRESULT TEnvAwareObject::RemoveEnvironmentSetting(const BSTR& Name, ReturnCodes* RetVal)
{
    return Forward([&](IEnvironmentSettingsMgr* m) { return m->RemoveEnvironmentSetting(Name, RetVal); });
}

HRESULT TEnvAwareObject::GetStringEnvSetting(const BSTR& Name, BSTR* Value, ReturnCodes* RetVal)
{
    if (Value) Value->clear();
    return Forward([&](IEnvironmentSettingsMgr* m) { return m->GetStringEnvSetting(Name, Value, RetVal); });
}

HRESULT TEnvAwareObject::SetStringEnvSetting(const BSTR& Name, const BSTR& Value, ReturnCodes* RetVal)
{
    return Forward([&](IEnvironmentSettingsMgr* m) { return m->SetStringEnvSetting(Name, Value, RetVal); });
}

HRESULT TEnvAwareObject::GetIntegerEnvSetting(const BSTR& Name, int32_t* Value, ReturnCodes* RetVal)
{
    // The number is not preset, unlike the text in GetStringEnvSetting: without a manager, a
    // caller's 30 in *Value is still 30 and the result is S_OK.
    return Forward([&](IEnvironmentSettingsMgr* m) { return m->GetIntegerEnvSetting(Name, Value, RetVal); });
}

HRESULT TEnvAwareObject::SetIntegerEnvSetting(const BSTR& Name, int32_t Value, ReturnCodes* RetVal)
{
    return Forward([&](IEnvironmentSettingsMgr* m) { return m->SetIntegerEnvSetting(Name, Value, RetVal); });
}

HRESULT TEnvAwareObject::GetUnsignedIntEnvSetting(const BSTR& Name, uint32_t* Value, ReturnCodes* RetVal)
{
    return Forward([&](IEnvironmentSettingsMgr* m) { return m->GetUnsignedIntEnvSetting(Name, Value, RetVal); });
}

HRESULT TEnvAwareObject::SetUnsignedIntEnvSetting(const BSTR& Name, uint32_t Value, ReturnCodes* RetVal)
{
    return Forward([&](IEnvironmentSettingsMgr* m) { return m->SetUnsignedIntEnvSetting(Name, Value, RetVal); });
}

HRESULT TEnvAwareObject::GetEnvironmentSetting(const BSTR& Name, IProperty** Setting, ReturnCodes* RetVal)
{
    // Cleared before the lookup so that a caller does not take a stale pointer for a setting when
    // no manager is reached.
    if (Setting) *Setting = nullptr;
    return Forward([&](IEnvironmentSettingsMgr* m) { return m->GetEnvironmentSetting(Name, Setting, RetVal); });
}

HRESULT TEnvAwareObject::LoadEnvironmentSettings(ReturnCodes* RetVal)
{
    return Forward([&](IEnvironmentSettingsMgr* m) { return m->LoadEnvironmentSettings(RetVal); });
}

HRESULT TEnvAwareObject::ClearEnvironmentSettings(ReturnCodes* RetVal)
{
    return Forward([&](IEnvironmentSettingsMgr* m) { return m->ClearEnvironmentSettings(RetVal); });
}

HRESULT TEnvAwareObject::ReloadEnvironmentSettings(ReturnCodes* RetVal)
{
    return Forward([&](IEnvironmentSettingsMgr* m) { return m->ReloadEnvironmentSettings(RetVal); });
}

void TEnvAwareObject::Initialize()
{
    try {
        TBaseInterfacedObject::Initialize();
        // Set after the base call so that these values win. TSimpleObject and TThreadBase run this
        // routine first and then turn AutoInitialize on again.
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
        auto si = g_SystemInitializer.Acquire();
        // Either flag is enough for the log line, but the log settings below need both: with only
        // UsesGlobalEventLogger set, the handles are logged and LoadLogEnvSettings is skipped.
        // Without a published initializer the block is passed over and the base routine still
        // runs.
        if ((UsesGlobalEventLogger || UsesGlobalEnvSettings) && si) {
            step = 110;
            com::ComPtr<IClientEventLogger> logger;
            com::ComPtr<IEnvironmentSettingsMgr> mgr;
            si->Get_EventLogger(logger.Put());
            si->Get_EnvironmentSettingsMgr(mgr.Put());
            Log(LogLevels::ObjectLifetimeLog, step, "TBaseObject.InitializeObject",
                "Global sys Init: g_SystemInitializer: " + std::to_string(HandleOfObject(si.Get())) +
                    ", Global event logger: g_SystemInitializer.EventLogger: " +
                    std::to_string(HandleOfObject(logger.Get())) +
                    ", Global env settings mgr: g_SystemInitializer.EnvironmentSettingsMgr: " +
                    std::to_string(HandleOfObject(mgr.Get())));
            step = 120;
            if (UsesGlobalEventLogger && UsesGlobalEnvSettings)
                LoadLogEnvSettings(mgr.Get(), "TBaseObject.LoadLogEnvSettings", "IZZARDE");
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

void* TSimpleObject::GetInterface(const com::IID& iid)
{
    if (iid == ISimpleObject::IID_) return static_cast<ISimpleObject*>(this);
    return TEnvAwareObject::GetInterface(iid);
}

namespace {
IRequest* HandOutRequest(const com::ComPtr<IUnknown>& held)
{
    if (!held) return nullptr;
    IRequest* request = nullptr;
    // QueryInterface adds a reference, which the caller must release; the held one stays.
    held->QueryInterface(IRequest::IID_, reinterpret_cast<void**>(&request));
    return request;
}
}  // namespace

void TSimpleObject::Set_CurrentAsyncRequest(IRequest* Value)
{
    // The new ComPtr takes its own reference and the assignment drops the previous one. A null
    // Value empties the field, after which the getter answers null.
    CurrentAsyncRequest = com::ComPtr<IUnknown>(static_cast<IUnknown*>(Value));
}

IRequest* TSimpleObject::Get_CurrentAsyncRequest() { return HandOutRequest(CurrentAsyncRequest); }

void TSimpleObject::Set_CurrentSyncRequest(IRequest* Value)
{
    CurrentSyncRequest = com::ComPtr<IUnknown>(static_cast<IUnknown*>(Value));
}

IRequest* TSimpleObject::Get_CurrentSyncRequest() { return HandOutRequest(CurrentSyncRequest); }

void TSimpleObject::Initialize()
{
    try {
        TEnvAwareObject::Initialize();
        // Must follow the base call, which switches AutoInitialize off.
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
        // Both flags have to be on before the base routine reads them. Setting them here rather
        // than in Initialize overrides a change made between the two calls.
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
