/*
 * Keeps the process's environment settings as named, typed properties in one keyed collection.
 * InitializeObject builds the collection and a registry client, loads the values under a fixed
 * list of registry keys, fills the gaps from a table of defaults and only then creates the
 * reader-writer lock. From then on the get, set, add, remove and clear operations each take that
 * lock for their own duration. Setters change existing settings only, so a new name has to go
 * through AddEnvironmentSetting first. The manager also offers the same lock to others by passing
 * the ILockable calls on to it.
 */
#include "admin/framework/TEnvironmentSettingsMgr.h"

#include "admin/framework/Coclasses.h"
#include "admin/framework/LogLevels.h"
#include "admin/framework/UtilityUnit.h"
#include "admin/framework/Properties.h"
#include "admin/framework/RegistryKeys.h"
#include "admin/framework/TRegistryClient.h"

#include <stdexcept>

namespace admin {

namespace {
// Has to equal the prefix given to the runtime logging key in EnvironmentSettingsKeys. If the two
// differed, the defaults would be added under new names beside the loaded values instead of
// standing in for missing ones.
constexpr const char* kLogPrefix = "CC_WEB_ADM_RT_LOG_";

std::string Str(int64_t v) { return std::to_string(v); }

// Holds a read or write lock of the manager for a scope; a lock that is not
// granted raises (ELockException) out of the operation.
class TScopedLock {
public:
    TScopedLock(ILockable* lock, bool write) : lock_(lock), write_(write)
    {
        // A null lock means the manager is not synchronised, or not yet, and the scope then does
        // nothing.
        if (!lock_) return;
        // If this throws, the object was never fully constructed and its destructor does not run,
        // so a lock that was not granted is not released either.
        write_ ? lock_->LockWrite() : lock_->LockRead();
    }
    ~TScopedLock()
    {
        if (lock_) write_ ? lock_->UnlockWrite() : lock_->UnlockRead();
    }
    // Not copyable, because a copy would release the same lock a second time.
    TScopedLock(const TScopedLock&) = delete;
    TScopedLock& operator=(const TScopedLock&) = delete;

private:
    ILockable* lock_;
    bool write_;
};

// A specialBit of 0 means no special level and returns base unchanged, so bit number 0 cannot be
// requested through this helper.
uint32_t Level(uint32_t base, int32_t specialBit)
{
    uint32_t v = base;
    if (specialBit) AddSpecialLogLevel(specialBit, v);
    return v;
}
}  // namespace

// Pairs each registry key with the prefix that its values get as settings. A value called "System
// Level" under the runtime logging key becomes the setting "CC_WEB_ADM_RT_LOG_System Level". The
// prefixes keep equal value names under different keys apart, so they must stay distinct.
const std::vector<TEnvSettingsKey>& EnvironmentSettingsKeys()
{
    static const std::vector<TEnvSettingsKey> keys = {
        {"SOFTWARE\\Quarn Solutions\\Brenvo\\Configuration Database", "CC_CNF_DB_"},
        {"SOFTWARE\\Quarn Solutions\\Brenvo\\Logging Database", "CC_LOG_DB_"},
        {"SOFTWARE\\Quarn Solutions\\Brenvo\\Defaults", "CC_DEFS_"},
        {"SOFTWARE\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Defaults", "CC_LDAP_DEFS_"},
        {"SOFTWARE\\Quarn Solutions\\Brenvo\\Server\\Version", "CC_SRVR_VER_"},
        {"SOFTWARE\\Quarn Solutions\\Brenvo\\Web Admin\\Runtime Logging", "CC_WEB_ADM_RT_LOG_"},
        {"SOFTWARE\\Quarn Solutions\\Brenvo\\Web Admin\\Defaults", "CC_WEB_ADM_DEFS_"},
        {"SOFTWARE\\Tavik Systems, Inc.\\Tavik TSP", "CR_ZTSP_"},
        {"SOFTWARE\\Quarn Solutions\\Brenvo\\Web Admin\\Version", "CC_WEB_ADM_VER_"},
    };
    return keys;
}

// The settings that must exist after a load, each with its default. The list is built anew on each
// call, since the log file name depends on the server path. Both default fields are filled in each
// row, but only the one matching the row's type is used.
std::vector<TEnvSettingDefault> EnvironmentSettingDefaults()
{
    // The object-lifetime and PBX-activity bits of the special levels.
    constexpr int32_t kObjectLifetimeBitNumber = 9;
    constexpr int32_t kZelkActivityBitNumber = 10;
    int32_t error = 0;
    // The parts are joined with no separator between them, so the path has to bring its own
    // trailing one.
    const std::string logFile = GetServerFilePath(error) + "Log/izzardelog.log";
    auto text = [](const char* name, const char* value, bool empty, bool record) {
        return TEnvSettingDefault{std::string(kLogPrefix) + name, true, value, 0, empty, record};
    };
    auto number = [](const char* name, uint32_t value, bool empty, bool record) {
        return TEnvSettingDefault{std::string(kLogPrefix) + name, false, "", value, empty, record};
    };
    // The last two flags of a row say whether the default also replaces an empty or zero value,
    // and whether the addition is written to the run log. With the first flag true, a stored 0 for
    // "Logging No Of Files" becomes 10. With it false, a stored 0 for the retry count stays 0, and
    // 3 is used only when the setting is absent.
    return {
        text("System Process", "YES", true, true),
        text("Management Process", "YES", true, true),
        text("API Clients Process", "YES", true, true),
        text("External APIs Process", "YES", true, true),
        text("Internal Objects Process", "NO", true, true),
        text("Data Objects Process", "NO", true, true),
        text("Request Response Process", "YES", true, true),
        text("Clients Process", "YES", true, true),
        number("System Level", Level(3, kObjectLifetimeBitNumber), true, true),
        number("Management Level", Level(3, kObjectLifetimeBitNumber), true, true),
        number("API Clients Level", Level(3, kObjectLifetimeBitNumber), true, true),
        number("External APIs Level", Level(2, kZelkActivityBitNumber), true, true),
        number("Internal Objects Level", 2, true, true),
        number("Data Objects Level", 2, true, true),
        number("Request Response Level", 3, true, true),
        number("Clients Level", 3, true, true),
        number("Log All to Run File", 0, false, false),
        TEnvSettingDefault{std::string(kLogPrefix) + "Logging File Name", true, logFile, 0, true, true},
        number("Logging Lines Per File", 20000, true, true),
        number("Logging No Of Files", 10, true, true),
        {"CC_WEB_ADM_DEFS_CTI Ports Only", true, "YES", 0, true, true},
        {"CC_WEB_ADM_DEFS_AutoUpgrade Retry Count", false, "", 3, false, true},
        {"WEB_ADM_API_CLNT_SRV_CLNT_QUARN_SRV_CLNT_ServerStatus", false, "", 0, false, false},
        {"WEB_ADM_REQ_EXCTR_OnlineLogin", false, "", 0, false, false},
        {"WEB_ADM_QUARN_DB_ENV_PROPS_TavikVersion", true, "6", 0, false, false},
    };
}

// ---------------------------------------------------------------- lifecycle

void TEnvironmentSettingsMgr::Initialize()
{
    try {
        TBaseAutoObject::Initialize();
        ModuleID = "S";
        ProcessSettingName = "System Process";
        LevelSettingName = "System Level";
        // Only asks for a lock. The lock itself is created at the end of InitializeObject.
        Synchronized = true;
        UsesGlobalEventLogger = true;
        // This object is the source of the environment settings, so InitializeObject passes the
        // manager itself to LoadLogEnvSettings.
        UsesGlobalEnvSettings = false;
        Settings.Reset();
        registryClient_.Reset();
    } catch (...) {
        RecordException(kErrInitialize, 101, "TEnvironmentSettingsMgr.Initialize");
    }
}

// The order matters. The collection and the registry client must exist before
// LoadEnvironmentSettings, and the log switches can be read only after it. The step number moves
// on with each stage, so a recorded exception shows how far the start got.
HRESULT TEnvironmentSettingsMgr::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        Settings = CoKeyCollection::Create();
        if (Settings) {
            step = 130;
            VARIANT_BOOL autoInit = com::VARIANT_FALSE;
            Settings.As<IBaseAutoObject>()->Get_AutoInitialize(&autoInit);
            // A collection that initialises itself on creation must not be initialised twice. In
            // the other case, item ownership is set before the call.
            if (!autoInit) {
                step = 140;
                Settings.As<ICollection>()->Set_OwnedItems(com::VARIANT_TRUE);
                step = 150;
                Settings.As<IBaseAutoObject>()->InitializeObject(&rc);
            }
            step = 160;
            com::ComPtr<IStringProperty> key;
            Settings->Get_Key(key.Put());
            if (key) key->Set_PropertyValue("EnvironmentSettingName");
            step = 170;
            if (auto control = Settings.As<IBaseObjectControl>())
                control->Set_Owner(static_cast<IEnvironmentSettingsMgr*>(this));
        }
        step = 180;
        // LoadEnvironmentSettings throws when there is no client, so this has to come before it.
        registryClient_ = TBaseInterfacedObject::Create<TRegistryClient>();
        step = 190;
        registryClient_->Set_Owner(static_cast<IEnvironmentSettingsMgr*>(this));
        step = 200;
        TBaseAutoObject::InitializeObject(&rc);
        step = 210;
        LoadEnvironmentSettings(&rc);
        step = 220;
        // Its own log switches, from the settings just loaded.
        rc = LoadLogEnvSettings(static_cast<IEnvironmentSettingsMgr*>(this), "TBaseAutoObject.LoadLogEnvSettings");
        step = 230;
        // The lock comes last. Until Synchronizer is set, Lock() returns null, so the load above
        // ran without locking.
        if (Synchronized) {
            step = 240;
            auto lock = TBaseInterfacedObject::Create<TReaderWriterLock>();
            step = 250;
            lock->Set_Owner(static_cast<IEnvironmentSettingsMgr*>(this));
            // Synchronizer keeps the reference that outlives this block. Lock() relies on it when
            // it hands out a bare pointer.
            Synchronizer = com::ComPtr<IUnknown>(static_cast<ILockable*>(lock.Get()));
        }
    } catch (...) {
        RecordException(kErrInitializeObject, step, "TEnvironmentSettingsMgr.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TEnvironmentSettingsMgr::FinalizeObject(ReturnCodes* RetVal)
{
    try {
        // The member is emptied before the client is finalised, so a second call finds nothing
        // left to do. Should the client throw, that is recorded and the base is still finalised;
        // RetVal carries the base's result alone.
        if (auto client = std::exchange(registryClient_, nullptr)) {
            ReturnCodes ignored = FAILURE;
            client->FinalizeObject(&ignored);
        }
    } catch (...) {
        RecordException(kErrFinalizeObject, 101, "TEnvironmentSettingsMgr.FinalizeObject");
    }
    return TBaseAutoObject::FinalizeObject(RetVal);
}

// The manager answers for ILockable itself, and its methods further down forward to the
// Synchronizer.
void* TEnvironmentSettingsMgr::GetInterface(const com::IID& iid)
{
    if (iid == ILockable::IID_) return static_cast<ILockable*>(this);
    return TBaseAutoObject::GetInterface(iid);
}

// ---------------------------------------------------------------- settings

template <class Itf>
com::ComPtr<Itf> TEnvironmentSettingsMgr::Find(const std::string& name, bool& found)
{
    // Looks a setting up by name; the caller must already hold the lock. There are three outcomes:
    // an absent name gives null with found false, a property of the requested type gives its
    // pointer, and a property of another type throws.
    found = false;
    if (!Settings) return {};
    com::ComPtr<IUnknown> unk;
    ReturnCodes rc = FAILURE;
    Settings->GetItem(name, unk.Put(), &rc);
    if (rc != SUCCESS || !unk) return {};
    found = true;
    auto itf = unk.As<Itf>();
    // Asking for a setting through the wrong type is therefore not reported as missing: the
    // calling operation records the exception and answers EXCEPTION_ERROR.
    if (!itf) throw com::EIntfCastError("Interface not supported");
    return itf;
}

// The common frame of the settings operations. The body sets rc, and an exception turns it into
// EXCEPTION_ERROR. The macro ends in a return and uses the parameter name RetVal. Commas in a body
// must sit inside parentheses, because braces do not protect them from being read as argument
// separators. A lock declared in the body is released before the catch block runs.
#define IZ_SETTINGS_OP(errorNumber, routine, body)                    \
    ReturnCodes rc = FAILURE;                                         \
    try {                                                             \
        body                                                          \
    } catch (...) {                                                   \
        RecordException(errorNumber, 101, routine);                   \
        rc = EXCEPTION_ERROR;                                         \
    }                                                                 \
    if (RetVal) *RetVal = rc;                                         \
    return com::S_OK;

// Adds a setting of the given type with no value yet; callers set that afterwards. Integer, string
// and unsigned types are supported, and any other is logged and answered with FAILURE.
HRESULT TEnvironmentSettingsMgr::AddEnvironmentSetting(const BSTR& Name, DataTypes DataType, ReturnCodes* RetVal)
{
    IZ_SETTINGS_OP(10200, "TEnvironmentSettingsMgr.AddEnvironmentSetting", {
        ReturnCodes (*create)(IProperty**) = nullptr;
        if (DataType == DataTypes::IntegerDataType) create = &TIntegerProperty::CreateInstanceAsBase;
        if (DataType == DataTypes::StringDataType) create = &TStringProperty::CreateInstanceAsBase;
        if (DataType == DataTypes::UnsignedIntDataType) create = &TUnsignedIntProperty::CreateInstanceAsBase;
        if (!create) {
            Log(LogLevels::CriticalLog, 101, "TEnvironmentSettingsMgr.AddEnvironmentSetting",
                "UNSUPPORTED DATA TYPE: " + Str(static_cast<int32_t>(DataType)));
        } else {
            com::ComPtr<IProperty> prop;
            create(prop.Put());
            if (!prop) throw std::runtime_error("Setting property not created");
            ReturnCodes ignored = FAILURE;
            prop->InitializeProperty(com::VARIANT_TRUE, Name, com::VARIANT_FALSE, NativeObject(), &ignored);
            // The property is created and set up before this point, so the write lock covers only
            // the insertion into the shared collection.
            TScopedLock lock(Lock(), true);
            if (!Settings) throw std::runtime_error("Settings collection not assigned");
            Settings->AddItem(Name, prop.Get(), &rc);
        }
    })
}

// With no collection the answer stays FAILURE; otherwise it is whatever the collection's Remove
// reports.
HRESULT TEnvironmentSettingsMgr::RemoveEnvironmentSetting(const BSTR& Name, ReturnCodes* RetVal)
{
    IZ_SETTINGS_OP(10210, "TEnvironmentSettingsMgr.RemoveEnvironmentSetting", {
        TScopedLock lock(Lock(), true);
        if (Settings) Settings->Remove(Name, &rc);
    })
}

// Hands out the live property, not a copy, with a reference the caller must release. The lock
// covers only the lookup, so what the caller then does with the property happens outside it.
HRESULT TEnvironmentSettingsMgr::GetEnvironmentSetting(const BSTR& Name, IProperty** Setting, ReturnCodes* RetVal)
{
    if (Setting) *Setting = nullptr;
    IZ_SETTINGS_OP(10220, "TEnvironmentSettingsMgr.GetEnvironmentSetting", {
        TScopedLock lock(Lock(), false);
        bool found = false;
        auto prop = Find<IProperty>(Name, found);
        if (prop) {
            if (Setting) *Setting = prop.Detach();
            rc = SUCCESS;
        }
    })
}

HRESULT TEnvironmentSettingsMgr::GetStringEnvSetting(const BSTR& Name, BSTR* Value, ReturnCodes* RetVal)
{
    // Cleared before anything else, so a missing setting gives empty text together with FAILURE.
    if (Value) Value->clear();
    IZ_SETTINGS_OP(10230, "TEnvironmentSettingsMgr.GetStringEnvSetting", {
        TScopedLock lock(Lock(), false);
        bool found = false;
        if (auto prop = Find<IStringProperty>(Name, found)) {
            std::string v;
            prop->Get_PropertyValue(&v);
            if (Value) *Value = v;
            rc = SUCCESS;
        }
    })
}

// Changes an existing string setting only. An unknown name answers FAILURE and adds nothing.
HRESULT TEnvironmentSettingsMgr::SetStringEnvSetting(const BSTR& Name, const BSTR& Value, ReturnCodes* RetVal)
{
    IZ_SETTINGS_OP(10240, "TEnvironmentSettingsMgr.SetStringEnvSetting", {
        TScopedLock lock(Lock(), true);
        bool found = false;
        if (auto prop = Find<IStringProperty>(Name, found)) {
            prop->Set_PropertyValue(Value);
            rc = SUCCESS;
        }
    })
}

// Unlike the string version, this leaves *Value untouched when the setting is missing, so a caller
// can put its own fallback there beforehand.
HRESULT TEnvironmentSettingsMgr::GetIntegerEnvSetting(const BSTR& Name, int32_t* Value, ReturnCodes* RetVal)
{
    IZ_SETTINGS_OP(10250, "TEnvironmentSettingsMgr.GetIntegerEnvSetting", {
        TScopedLock lock(Lock(), false);
        bool found = false;
        if (auto prop = Find<IIntegerProperty>(Name, found)) {
            int32_t v = 0;
            prop->Get_PropertyValue(&v);
            if (Value) *Value = v;
            rc = SUCCESS;
        }
    })
}

// The setting must already exist as an integer property; an unsigned one goes through
// SetUnsignedIntEnvSetting.
HRESULT TEnvironmentSettingsMgr::SetIntegerEnvSetting(const BSTR& Name, int32_t Value, ReturnCodes* RetVal)
{
    IZ_SETTINGS_OP(10260, "TEnvironmentSettingsMgr.SetIntegerEnvSetting", {
        TScopedLock lock(Lock(), true);
        bool found = false;
        if (auto prop = Find<IIntegerProperty>(Name, found)) {
            prop->Set_PropertyValue(Value);
            rc = SUCCESS;
        }
    })
}

// As with the signed version, *Value changes only on SUCCESS. AddMissingUnsignedIntSetting starts
// its variable at 0 for that reason, and so logs 0 for an absent setting.
HRESULT TEnvironmentSettingsMgr::GetUnsignedIntEnvSetting(const BSTR& Name, uint32_t* Value, ReturnCodes* RetVal)
{
    IZ_SETTINGS_OP(10270, "TEnvironmentSettingsMgr.GetUnsignedIntEnvSetting", {
        TScopedLock lock(Lock(), false);
        bool found = false;
        if (auto prop = Find<IUnsignedIntProperty>(Name, found)) {
            uint32_t v = 0;
            prop->Get_PropertyValue(&v);
            if (Value) *Value = v;
            rc = SUCCESS;
        }
    })
}

HRESULT TEnvironmentSettingsMgr::SetUnsignedIntEnvSetting(const BSTR& Name, uint32_t Value, ReturnCodes* RetVal)
{
    IZ_SETTINGS_OP(10280, "TEnvironmentSettingsMgr.SetUnsignedIntEnvSetting", {
        TScopedLock lock(Lock(), true);
        bool found = false;
        if (auto prop = Find<IUnsignedIntProperty>(Name, found)) {
            prop->Set_PropertyValue(Value);
            rc = SUCCESS;
        }
    })
}

// Empties the collection but keeps the collection object, so settings can be added again straight
// away.
HRESULT TEnvironmentSettingsMgr::ClearEnvironmentSettings(ReturnCodes* RetVal)
{
    IZ_SETTINGS_OP(10300, "TEnvironmentSettingsMgr.ClearEnvironmentSettings", {
        TScopedLock lock(Lock(), true);
        if (Settings) Settings.As<ICollection>()->Clear(&rc);
    })
}

// Settings that were added at run time and are in neither the registry nor the defaults table are
// gone after this. It takes no lock of its own, because the operations it calls take theirs. The
// load is skipped when the clear does not succeed.
HRESULT TEnvironmentSettingsMgr::ReloadEnvironmentSettings(ReturnCodes* RetVal)
{
    IZ_SETTINGS_OP(10310, "TEnvironmentSettingsMgr.ReloadEnvironmentSettings", {
        ClearEnvironmentSettings(&rc);
        if (rc == SUCCESS) LoadEnvironmentSettings(&rc);
    })
}

int32_t TEnvironmentSettingsMgr::SettingsCount()
{
    // There is no catch here, so a lock that is not granted raises out to the caller, unlike in
    // the operations that return a code.
    TScopedLock lock(Lock(), false);
    int32_t n = 0;
    if (Settings) Settings.As<ICollection>()->Get_Count(&n);
    return n;
}

// Works in three stages: describe the keys in one request, let the registry client fill in their
// values, then copy each value into a setting named prefix plus value name. The table of defaults
// is applied at the end. No lock is held for the load as a whole; the add and set calls each take
// the write lock.
HRESULT TEnvironmentSettingsMgr::LoadEnvironmentSettings(ReturnCodes* RetVal)
{
    const char* routine = "TEnvironmentSettingsMgr.LoadEnvironmentSettings";
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        auto request = CoRegistryKeyRequest::Create();
        step = 110;
        // One request object is used through three interfaces: as the collection of its key items,
        // as the maker of those items, and as the request to execute. All three are needed, so
        // lacking one ends the load.
        auto items = request.As<ICollection>();
        auto info = request.As<IInfoObject>();
        auto req = request.As<IRequest>();
        if (!items || !info || !req) throw com::EIntfCastError("Interface not supported");
        step = 130;
        items->Clear(&rc);
        step = 140;
        const auto& keys = EnvironmentSettingsKeys();
        const auto n = static_cast<int32_t>(keys.size());
        step = 160;
        // Makes one blank item per registry key. From here on item i belongs to keys[i], and both
        // loops below depend on that pairing.
        info->AddInfoItems(n, &rc);
        step = 170;
        Log(LogLevels::NormalLog, step, routine,
            "REGISTRY_ROOT: " + Str(kHKeyLocalMachine) + ", HKEY_LOCAL_MACHINE: " + Str(kHKeyLocalMachine) +
                ", RegistryRootKey: " + Str(static_cast<int32_t>(RegistryRootKeys::HKEYLocalMachine)) +
                ", Item count: " + Str(n));
        for (int32_t i = 0; i < n; ++i) {
            step = 180;
            com::ComPtr<IUnknown> unk;
            items->GetItem(i, unk.Put(), &rc);
            auto key = unk ? unk.As<IRegistryKey>() : com::ComPtr<IRegistryKey>();
            // An unfilled item would break the request, so this loop throws, while the loop over
            // the results merely skips an item it cannot use.
            if (!key) throw std::runtime_error("Registry key item not created");
            key->Set_RootKey(RegistryRootKeys::HKEYLocalMachine);
            key->Set_Name(keys[i].Key);
            // Loading is meant only to read, so a key that is absent is not to be created.
            key->Set_CanCreate(com::VARIANT_FALSE);
            Log(LogLevels::ExtraLog, step, routine,
                "Adding key item, Name: " + std::string(keys[i].Key) + ", RootKey: 3, CanCreate: 0, Counter: " +
                    Str(i) + ", Item count: " + Str(n) + ", Result: " + Str(rc));
        }
        step = 220;
        req->Set_RequestSubType(RequestSubTypes::LoadRegistryKeysRequest);
        step = 230;
        if (!registryClient_) throw std::runtime_error("Registry client not assigned");
        // Replaces the results of the preparation calls, so the check below looks at the outcome
        // of the request alone.
        rc = registryClient_->ExecuteRequest(req.Get());
        {
            // Gathers the error details for the log line only. The values set here appear in the
            // log when the request does not supply its own.
            ReturnCodes last = SUCCESS;
            int32_t code = -1;
            std::string text;
            request.As<IBaseAutoObject>()->Get_LastError(&last);
            if (auto err = request.As<IAPIError>()) {
                err->Get_ErrorCode(&code);
                err->Get_ErrorString(&text);
            }
            Log(LogLevels::ExtraLog, step, routine,
                "LastError: " + Str(last) + ", ErrorCode: " + Str(code) + ", ErrorString: " + text +
                    ", Result: " + Str(rc));
        }
        // When the request fails the copying is skipped, but the defaults after it are still
        // applied, so the logging settings exist even without the registry.
        if (rc == SUCCESS) {
            for (int32_t i = 0; i < n; ++i) {
                step = 260;
                com::ComPtr<IUnknown> unk;
                // Kept apart from rc, so that fetching an item does not disturb the result that is
                // being logged.
                ReturnCodes got = FAILURE;
                items->GetItem(i, unk.Put(), &got);
                auto key = unk ? unk.As<IRegistryKey>() : com::ComPtr<IRegistryKey>();
                if (!key) continue;
                const std::string keyName = keys[i].Key;
                const std::string prefix = keys[i].Prefix;
                Log(LogLevels::ExtraLog, step, routine,
                    "Processing key, Name: " + keyName + ", RootKey: 3, CanCreate: 0, Counter: " + Str(i) +
                        ", Item count: " + Str(n) + ", Result: " + Str(rc));
                step = 290;
                com::ComPtr<ICollection> values;
                key->Get_Values(values.Put());
                // Stays 0 when the key brought no value list, and the key then adds no settings.
                int32_t count = 0;
                if (values) values->Get_Count(&count);
                for (int32_t v = 0; v < count; ++v) {
                    step = 330;
                    com::ComPtr<IUnknown> valueUnk;
                    values->GetItem(v, valueUnk.Put(), &got);
                    auto prop = valueUnk ? valueUnk.As<IProperty>() : com::ComPtr<IProperty>();
                    if (!prop) continue;
                    std::string valueName;
                    prop->Get_PropertyName(&valueName);
                    DataTypes kind = DataTypes::UnknownDataType;
                    prop->Get_PropertyType(&kind);
                    // For example, the prefix "CC_WEB_ADM_DEFS_" and the value "CTI Ports Only"
                    // give "CC_WEB_ADM_DEFS_CTI Ports Only", the very name that the defaults table
                    // checks for.
                    const std::string name = prefix + valueName;
                    // Must come before the set calls below, which find only settings that already
                    // exist.
                    AddEnvironmentSetting(name, kind, &rc);
                    // Names and kinds only: values (such as the scrambled
                    // database passwords) never reach the log.
                    Log(LogLevels::GeneralLog, step, routine,
                        "Adding setting, KeyName: " + keyName + ", ItemName: " + prefix + ", ValueName: " +
                            valueName + ", Setting Name: " + name +
                            ", ValueType: " + Str(static_cast<int32_t>(kind)) + ", Result: " + Str(rc));
                    step = 340;
                    if (kind == DataTypes::StringDataType) {
                        std::string text;
                        // The text stays empty if the property does not offer the string
                        // interface, and the setting is then stored empty.
                        if (auto p = prop.As<IStringProperty>()) p->Get_PropertyValue(&text);
                        SetStringEnvSetting(name, text, &rc);
                    } else if (kind == DataTypes::UnsignedIntDataType) {
                        uint32_t number = 0;
                        if (auto p = prop.As<IUnsignedIntProperty>()) p->Get_PropertyValue(&number);
                        SetUnsignedIntEnvSetting(name, number, &rc);
                    } else {
                        Log(LogLevels::CriticalLog, step, routine,
                            "UNHANDLED DATA TYPE, KeyName: " + keyName + ", ItemName: " + prefix +
                                ", ValueName: " + valueName + ", Setting Name: " + name +
                                ", ValueType: " + Str(static_cast<int32_t>(kind)) + ", Result: " + Str(rc));
                    }
                }
            }
        }
        step = 410;
        // Runs after a failed request as well as a good one, and its answer becomes the result of
        // the load. It must follow the copying, or the defaults would be in place before the
        // registry values were known.
        rc = SetWebConfigEnvironment();
    } catch (...) {
        RecordException(10290, step, routine);
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

ReturnCodes TEnvironmentSettingsMgr::SetWebConfigEnvironment()
{
    const char* routine = "TEnvironmentSettingsMgr.SetWebConfigEnvironment";
    ReturnCodes rc = FAILURE;
    try {
        Log(LogLevels::NormalLog, 101, routine, "Verifying web config env settings.");
        // The rows are independent: the two helpers catch their own exceptions, so a row that
        // fails does not keep later rows from being checked.
        for (const TEnvSettingDefault& d : EnvironmentSettingDefaults()) {
            // The Text flag picks the property type as well as the default. It must match the type
            // under which the registry value was loaded, since a lookup through the wrong type
            // throws inside the getter.
            rc = d.Text ? AddMissingStrSetting(d.Name, d.TextDefault, d.AlsoWhenEmpty, d.RecordInRunLog)
                        : AddMissingUnsignedIntSetting(d.Name, d.NumberDefault, d.AlsoWhenEmpty, d.RecordInRunLog);
        }
        Log(LogLevels::NormalLog, 110, routine, "Verifying web config env settings. Result: " + Str(rc));
    } catch (...) {
        RecordException(10320, 101, routine);
        rc = EXCEPTION_ERROR;
    }
    return rc;
}

// Makes sure a string setting exists and, if asked, is not empty. An absent setting is added and
// then set, an empty one is only set, and one with a value is left alone.
ReturnCodes TEnvironmentSettingsMgr::AddMissingStrSetting(const std::string& Name, const std::string& Default,
                                                          bool ApplyWhenEmpty, bool RecordInRunLog)
{
    const char* routine = "TEnvironmentSettingsMgr.AddMissingStrSetting";
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        std::string value;
        GetStringEnvSetting(Name, &value, &rc);
        step = 110;
        // Any answer but SUCCESS counts as missing, not only an absent name.
        const bool missing = rc != SUCCESS;
        step = 120;
        // With ApplyWhenEmpty false, an existing empty value is accepted and the method ends here
        // with SUCCESS. With it true, the default goes in.
        if (!missing && !(ApplyWhenEmpty && value.empty())) return rc;
        step = 130;
        // Built before anything is changed, so the logged result is that of the read.
        const std::string tail =
            "MISSING ENV SETTING. Adding default. Name: " + Name + ", Setting: " + value + ", Value: " + Default +
            ", Result: " + Str(rc);
        if (RecordInRunLog)
            GlobalLogObjectException(10330, step, ModuleID, nullptr, std::string(routine) + ". " + tail, ClassName());
        Log(LogLevels::CriticalLog, step, routine, tail);
        // An empty setting already has its property, so adding is needed only when the read found
        // none.
        if (missing) {
            step = 140;
            AddEnvironmentSetting(Name, DataTypes::StringDataType, &rc);
            const std::string added = "Adding setting: Setting Name: " + Name + ", Result: " + Str(rc);
            if (RecordInRunLog)
                GlobalLogObjectException(10340, step, ModuleID, nullptr, std::string(routine) + ": " + added,
                                         ClassName());
            Log(LogLevels::CriticalLog, step, routine, added);
        }
        step = 150;
        // Serves both cases, the newly added setting and the empty one, and its result becomes the
        // answer.
        SetStringEnvSetting(Name, Default, &rc);
    } catch (...) {
        RecordException(10350, step, routine);
    }
    return rc;
}

// The counterpart for numbers, where zero plays the part of the empty text. It works on unsigned
// settings only.
ReturnCodes TEnvironmentSettingsMgr::AddMissingUnsignedIntSetting(const std::string& Name, uint32_t Default,
                                                                  bool ApplyWhenZero, bool RecordInRunLog)
{
    const char* routine = "TEnvironmentSettingsMgr.AddMissingUnsignedIntSetting";
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        uint32_t value = 0;
        GetUnsignedIntEnvSetting(Name, &value, &rc);
        step = 110;
        const bool missing = rc != SUCCESS;
        step = 120;
        // A stored 0 for "Logging Lines Per File" goes on and becomes 20000, because its row asks
        // for that. A stored 0 for "AutoUpgrade Retry Count" returns here unchanged.
        if (!missing && !(ApplyWhenZero && value == 0)) return rc;
        step = 130;
        const std::string tail = "MISSING ENV SETTING. Adding default. Name: " + Name + ", Setting: " +
                                 std::to_string(value) + ", Value: " + std::to_string(Default) +
                                 ", Result: " + Str(rc);
        if (RecordInRunLog)
            GlobalLogObjectException(10360, step, ModuleID, nullptr, std::string(routine) + ". " + tail, ClassName());
        Log(LogLevels::CriticalLog, step, routine, tail);
        if (missing) {
            step = 140;
            AddEnvironmentSetting(Name, DataTypes::UnsignedIntDataType, &rc);
            const std::string added = "Adding setting: Setting Name: " + Name + ", Result: " + Str(rc);
            if (RecordInRunLog)
                GlobalLogObjectException(10370, step, ModuleID, nullptr, std::string(routine) + ": " + added,
                                         ClassName());
            Log(LogLevels::CriticalLog, step, routine, added);
        }
        step = 150;
        // The property exists by now in either case, which this setter requires.
        SetUnsignedIntEnvSetting(Name, Default, &rc);
    } catch (...) {
        RecordException(10380, step, routine);
    }
    return rc;
}

// ---------------------------------------------------------------- ILockable

ILockable* TEnvironmentSettingsMgr::Lock()
{
    // Null tells callers to go on without locking: TScopedLock then does nothing, and the
    // forwarding methods below return 0 or false.
    if (!Synchronized || !Synchronizer) return nullptr;
    return Synchronizer.As<ILockable>().Get();  // the Synchronizer keeps it alive
}

// Works on the same lock that the settings operations take, so code holding it from outside
// competes with them. With no lock set up, it returns 0 without waiting.
int32_t TEnvironmentSettingsMgr::LockRead(int32_t Retries, uint32_t WaitTime)
{
    ILockable* l = Lock();
    return l ? l->LockRead(Retries, WaitTime) : 0;
}
int32_t TEnvironmentSettingsMgr::UnlockRead()
{
    ILockable* l = Lock();
    return l ? l->UnlockRead() : 0;
}
int32_t TEnvironmentSettingsMgr::LockWrite(int32_t Retries, uint32_t WaitTime)
{
    // The write side is the one that adding, setting, removing and clearing settings use, through
    // TScopedLock.
    ILockable* l = Lock();
    return l ? l->LockWrite(Retries, WaitTime) : 0;
}
int32_t TEnvironmentSettingsMgr::UnlockWrite()
{
    ILockable* l = Lock();
    return l ? l->UnlockWrite() : 0;
}
int32_t TEnvironmentSettingsMgr::LockReadBasic()
{
    ILockable* l = Lock();
    return l ? l->LockReadBasic() : 0;
}
int32_t TEnvironmentSettingsMgr::UnlockReadBasic()
{
    ILockable* l = Lock();
    return l ? l->UnlockReadBasic() : 0;
}
int32_t TEnvironmentSettingsMgr::LockWriteBasic()
{
    ILockable* l = Lock();
    return l ? l->LockWriteBasic() : 0;
}
int32_t TEnvironmentSettingsMgr::UnlockWriteBasic()
{
    ILockable* l = Lock();
    return l ? l->UnlockWriteBasic() : 0;
}
// With no lock there is no writer, so the answer is 0 for any thread.
int32_t TEnvironmentSettingsMgr::IsWriterThread(uint32_t ThreadID)
{
    ILockable* l = Lock();
    return l ? l->IsWriterThread(ThreadID) : 0;
}
uint32_t TEnvironmentSettingsMgr::Get_WriterThreadID()
{
    ILockable* l = Lock();
    return l ? l->Get_WriterThreadID() : 0;
}
bool TEnvironmentSettingsMgr::Get_AllowRecursiveWrite()
{
    ILockable* l = Lock();
    return l ? l->Get_AllowRecursiveWrite() : false;
}
void TEnvironmentSettingsMgr::Set_AllowRecursiveWrite(bool Value)
{
    // Without a lock the value is dropped, not remembered for later, so this has effect only once
    // InitializeObject has created the lock.
    if (ILockable* l = Lock()) l->Set_AllowRecursiveWrite(Value);
}

}  // namespace admin
