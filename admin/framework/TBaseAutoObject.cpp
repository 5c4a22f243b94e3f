/*
 * Gives automation objects their common ground: a process-wide count of live objects, calls by
 * name through a dispatch table, a stepwise start and access to shared settings. The shared logger
 * and settings manager are reached through g_SystemInitializer, which is acquired anew for each
 * use and may be absent. The settings methods do no work of their own but pass each call to that
 * manager. InitializeObject reads the two UsesGlobal flags, so they must be set before it runs, as
 * the coordinated client does. Method bodies run inside com::SafeCall where an exception could
 * otherwise reach the COM caller.
 */
#include "admin/framework/TBaseAutoObject.h"

namespace admin {

namespace {
// The process's settings manager, or empty while there is none.
com::ComPtr<IEnvironmentSettingsMgr> GlobalSettingsMgr()
{
    // Stays empty when no initializer can be acquired. The returned pointer holds its own
    // reference, so the manager remains valid after si is let go at the end of the if statement.
    com::ComPtr<IEnvironmentSettingsMgr> mgr;
    if (auto si = g_SystemInitializer.Acquire()) si->Get_EnvironmentSettingsMgr(mgr.Put());
    return mgr;
}

// An object's handle as the log lines show it (0 for none).
template <class Itf>
uint32_t HandleOf(Itf* itf)
{
    if (!itf) return 0;
    // Not every interface passed in need offer IBaseAutoObject. If the query gives nothing, handle
    // keeps its 0, so a 0 in the log means either no object or one without a handle.
    auto base = com::ComPtr<Itf>(itf).template As<IBaseAutoObject>();
    uint32_t handle = 0;
    if (base) base->Get_NativeObject(&handle);
    return handle;
}
}  // namespace

// Counted from construction, not from Initialize, so an object whose start fails still counts
// until it is destroyed. The counterpart below runs after the derived destructors, so the count
// drops only once their parts are gone.
TBaseAutoObject::TBaseAutoObject() { g_ServerObjectCount.fetch_add(1); }

TBaseAutoObject::~TBaseAutoObject() { g_ServerObjectCount.fetch_sub(1); }

void* TBaseAutoObject::GetInterface(const com::IID& iid)
{
    // The cast matters because the result is a void pointer: with several interface bases each has
    // its own address, and the caller will use this one as exactly the interface asked for.
    if (iid == IEnvironmentSettingsMgr::IID_) return static_cast<IEnvironmentSettingsMgr*>(this);
    return TBaseObject::GetInterface(iid);
}

HRESULT TBaseAutoObject::GetTypeInfoCount(uint32_t* count)
{
    if (!count) return com::E_POINTER;
    *count = 0;  // no type information object: names are resolved by GetIDsOfNames
    return com::S_OK;
}

HRESULT TBaseAutoObject::GetIDsOfNames(const std::string& name, com::DISPID* dispId)
{
    return com::SafeCall(ClassName(), [&] {
        if (!dispId) throw com::EOleException(com::E_POINTER, "no result");
        // The table writes the identifier straight into dispId. An unknown name is raised as an
        // exception so that SafeCall can turn it into the HRESULT.
        if (!DefaultDispTable().IdOfName(name, *dispId))
            throw com::EOleException(com::DISP_E_UNKNOWNNAME, "Unknown name: " + name);
    });
}

HRESULT TBaseAutoObject::Invoke(com::DISPID dispId, uint16_t flags, com::Variant* args, uint32_t argCount,
                                com::Variant* result, com::ExcepInfo* info, uint32_t* argErr)
{
    // Two results are kept apart: hr is what the table answered, guard tells whether the call
    // raised an exception. If the table returns an error without raising, guard is a success and
    // hr goes back; if it raises, hr is still S_OK and guard must win.
    HRESULT hr = com::S_OK;
    const HRESULT guard = com::SafeCall(ClassName(), [&] {
        hr = DefaultDispTable().Invoke(DefaultDispatch(), dispId, flags, args, argCount, result, info, argErr);
    });
    return com::Failed(guard) ? guard : hr;
}

void TBaseAutoObject::Initialize()
{
    try {
        TBaseObject::Initialize();
        // Set after the base's Initialize so that the base can't overwrite it. If the base raises,
        // the kind is left as it was and the exception is only recorded, since this method has no
        // result.
        ObjectKind = 1;
    } catch (...) {
        RecordException(kErrInitialize, 101, "TBaseAutoObject.Initialize");
    }
}

HRESULT TBaseAutoObject::InitializeObject(ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        // Recorded with an exception to show how far the start got: 101 acquiring the initializer,
        // 110 fetching and logging the shared objects, 120 loading the log settings, 130
        // finishing.
        int32_t step = 101;
        try {
            auto si = g_SystemInitializer.Acquire();
            // A missing initializer isn't a failure: the block is skipped and the object still
            // ends as SUCCESS at step 130.
            if ((UsesGlobalEventLogger || UsesGlobalEnvSettings) && si) {
                step = 110;
                com::ComPtr<IClientEventLogger> logger;
                com::ComPtr<IEnvironmentSettingsMgr> mgr;
                si->Get_EventLogger(logger.Put());
                si->Get_EnvironmentSettingsMgr(mgr.Put());
                Log(LogLevels::ObjectLifetimeLog, step, "TBaseAutoObject.InitializeObject",
                    "Global sys Init: g_SystemInitializer: " + std::to_string(HandleOf(si.Get())) +
                        ", Global event logger: g_SystemInitializer.EventLogger: " +
                        std::to_string(HandleOf(logger.Get())) +
                        ", Global env settings mgr: g_SystemInitializer.EnvironmentSettingsMgr: " +
                        std::to_string(HandleOf(mgr.Get())));
                step = 120;
                // Entering the block takes either flag, but loading takes both. With only
                // UsesGlobalEventLogger set, the handles are logged and the settings are not
                // loaded.
                if (UsesGlobalEventLogger && UsesGlobalEnvSettings)
                    LoadLogEnvSettings(mgr.Get(), "TBaseAutoObject.LoadLogEnvSettings");
            }
            step = 130;
            Initialized = true;
            rc = SUCCESS;
            Log(LogLevels::ObjectLifetimeLog, step, "TBaseAutoObject.InitializeObject", "Initialized. " + ToStr());
        } catch (...) {
            RecordException(kErrInitializeObject, step, "TBaseAutoObject.InitializeObject");
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TBaseAutoObject::InitializeLogger(ReturnCodes* RetVal)
{
    // Sets up nothing at this level and says so through RetVal, while the HRESULT stays S_OK.
    if (RetVal) *RetVal = FAILURE;
    return com::S_OK;
}

// ---------------------------------------------------------------- settings slots

#define IZ_FORWARD_SETTING(call)                            \
    return com::SafeCall(ClassName(), [&] {                 \
        if (auto mgr = GlobalSettingsMgr()) mgr->call;      \
    })

HRESULT TBaseAutoObject::AddEnvironmentSetting(const BSTR& Name, DataTypes DataType, ReturnCodes* RetVal)
{
    // The macro contains the return statement, so any preparation must come before it. The
    // manager's HRESULT is dropped and its outcome arrives in RetVal; with no manager, nothing is
    // written to RetVal.
    IZ_FORWARD_SETTING(AddEnvironmentSetting(Name, DataType, RetVal));
}

HRESULT TBaseAutoObject::RemoveEnvironmentSetting(const BSTR& Name, ReturnCodes* RetVal)
{
    IZ_FORWARD_SETTING(RemoveEnvironmentSetting(Name, RetVal));
}

HRESULT TBaseAutoObject::GetStringEnvSetting(const BSTR& Name, BSTR* Value, ReturnCodes* RetVal)
{
    // Cleared first so that a caller without a manager reads an empty string, not the previous
    // contents.
    if (Value) Value->clear();
    IZ_FORWARD_SETTING(GetStringEnvSetting(Name, Value, RetVal));
}

HRESULT TBaseAutoObject::SetStringEnvSetting(const BSTR& Name, const BSTR& Value, ReturnCodes* RetVal)
{
    IZ_FORWARD_SETTING(SetStringEnvSetting(Name, Value, RetVal));
}

HRESULT TBaseAutoObject::GetIntegerEnvSetting(const BSTR& Name, int32_t* Value, ReturnCodes* RetVal)
{
    // Value isn't preset here: without a manager it keeps what the caller put in.
    IZ_FORWARD_SETTING(GetIntegerEnvSetting(Name, Value, RetVal));
}

HRESULT TBaseAutoObject::SetIntegerEnvSetting(const BSTR& Name, int32_t Value, ReturnCodes* RetVal)
{
    IZ_FORWARD_SETTING(SetIntegerEnvSetting(Name, Value, RetVal));
}

HRESULT TBaseAutoObject::GetUnsignedIntEnvSetting(const BSTR& Name, uint32_t* Value, ReturnCodes* RetVal)
{
    IZ_FORWARD_SETTING(GetUnsignedIntEnvSetting(Name, Value, RetVal));
}

HRESULT TBaseAutoObject::SetUnsignedIntEnvSetting(const BSTR& Name, uint32_t Value, ReturnCodes* RetVal)
{
    IZ_FORWARD_SETTING(SetUnsignedIntEnvSetting(Name, Value, RetVal));
}

HRESULT TBaseAutoObject::GetEnvironmentSetting(const BSTR& Name, IProperty** Setting, ReturnCodes* RetVal)
{
    // Setting is both input and output: a reference already in it is released before the manager
    // writes a new one, which would otherwise leak. Callers must therefore pass a null or a valid
    // owned pointer, never an uninitialized one.
    if (Setting && *Setting) {
        (*Setting)->Release();
        *Setting = nullptr;
    }
    IZ_FORWARD_SETTING(GetEnvironmentSetting(Name, Setting, RetVal));
}

HRESULT TBaseAutoObject::LoadEnvironmentSettings(ReturnCodes* RetVal)
{
    IZ_FORWARD_SETTING(LoadEnvironmentSettings(RetVal));
}

HRESULT TBaseAutoObject::ClearEnvironmentSettings(ReturnCodes* RetVal)
{
    IZ_FORWARD_SETTING(ClearEnvironmentSettings(RetVal));
}

HRESULT TBaseAutoObject::ReloadEnvironmentSettings(ReturnCodes* RetVal)
{
    IZ_FORWARD_SETTING(ReloadEnvironmentSettings(RetVal));
}

#undef IZ_FORWARD_SETTING

// ---------------------------------------------------------------- coordinated client

void* TCoordinatedAutoClient::GetInterface(const com::IID& iid)
{
    if (iid == ICoordinatedClient::IID_) return static_cast<ICoordinatedClient*>(this);
    return TBaseAutoObject::GetInterface(iid);
}

HRESULT TCoordinatedAutoClient::InitializeObject(ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        try {
            // Both flags must be set before the base call, which reads them to decide on fetching
            // the shared objects and loading the log settings. Values set earlier by the owner are
            // overwritten.
            UsesGlobalEventLogger = true;
            UsesGlobalEnvSettings = true;
            TBaseAutoObject::InitializeObject(RetVal);
        } catch (...) {
            RecordException(kErrInitializeObject, 101, "TCoordinatedAutoClient.InitializeObject");
            if (RetVal) *RetVal = EXCEPTION_ERROR;
        }
    });
}

// Accepts any client, null included, without looking at it.
int32_t TCoordinatedAutoClient::CoordinateClient(IUnknown*) { return SUCCESS; }

}  // namespace admin
