// TEnvironmentSettingsMgr (coclass EnvironmentSettingsMgr): the library's
// store of named, typed settings. Its creation loads the values directly in
// nine registry keys, each setting named by its key's prefix followed by
// the value's name (a text value gives a string setting, an integer value
// an unsigned one), then completes the library's own logging and behaviour
// settings with their defaults. Settings can be added, changed and removed
// at run time; nothing is written back to the registry.
//
// Reads take the manager's reader-writer lock for reading and every change
// takes it for writing, one operation at a time (the load itself takes no
// lock: each add and set inside it locks on its own). Names are compared
// exactly, letter case included.
#pragma once

#include "admin/framework/Synchronizers.h"
#include "admin/framework/TBaseAutoObject.h"
#include "admin/framework/TRegistryClient.h"

#include <string>
#include <vector>

namespace admin {



struct TEnvSettingsKey {
    const char* Key;
    const char* Prefix;
};
// The registry keys (below HKEY_LOCAL_MACHINE) in load order, with their
// name prefixes.
const std::vector<TEnvSettingsKey>& EnvironmentSettingsKeys();

struct TEnvSettingDefault {
    std::string Name;
    bool Text;                 // a string setting, else an unsigned one
    std::string TextDefault;
    uint32_t NumberDefault;
    bool AlsoWhenEmpty;        // an empty text or 0 gets the default too
    bool RecordInRunLog;
};
// The settings that every load guarantees, in the order they are checked.
std::vector<TEnvSettingDefault> EnvironmentSettingDefaults();

class TEnvironmentSettingsMgr : public TBaseAutoObject, public ILockable {
public:
    HRESULT QueryInterface(const com::IID& iid, void** object) override { return TBaseAutoObject::QueryInterface(iid, object); }
    uint32_t AddRef() override { return TBaseAutoObject::AddRef(); }
    uint32_t Release() override { return TBaseAutoObject::Release(); }

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TEnvironmentSettingsMgr"; }

    // IEnvironmentSettingsMgr
    HRESULT AddEnvironmentSetting(const BSTR& Name, DataTypes DataType, ReturnCodes* RetVal) override;
    HRESULT RemoveEnvironmentSetting(const BSTR& Name, ReturnCodes* RetVal) override;
    HRESULT GetStringEnvSetting(const BSTR& Name, BSTR* Value, ReturnCodes* RetVal) override;
    HRESULT SetStringEnvSetting(const BSTR& Name, const BSTR& Value, ReturnCodes* RetVal) override;
    HRESULT GetIntegerEnvSetting(const BSTR& Name, int32_t* Value, ReturnCodes* RetVal) override;
    HRESULT SetIntegerEnvSetting(const BSTR& Name, int32_t Value, ReturnCodes* RetVal) override;
    HRESULT GetUnsignedIntEnvSetting(const BSTR& Name, uint32_t* Value, ReturnCodes* RetVal) override;
    HRESULT SetUnsignedIntEnvSetting(const BSTR& Name, uint32_t Value, ReturnCodes* RetVal) override;
    HRESULT GetEnvironmentSetting(const BSTR& Name, IProperty** Setting, ReturnCodes* RetVal) override;
    HRESULT LoadEnvironmentSettings(ReturnCodes* RetVal) override;
    HRESULT ClearEnvironmentSettings(ReturnCodes* RetVal) override;
    HRESULT ReloadEnvironmentSettings(ReturnCodes* RetVal) override;

    // ILockable: the reader-writer lock's, 0 at once while there is none.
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

    // The number of settings (0 before InitializeObject).
    int32_t SettingsCount();

    ReturnCodes SetWebConfigEnvironment();
    ReturnCodes AddMissingStrSetting(const std::string& Name, const std::string& Default, bool ApplyWhenEmpty,
                                     bool RecordInRunLog);
    ReturnCodes AddMissingUnsignedIntSetting(const std::string& Name, uint32_t Default, bool ApplyWhenZero,
                                             bool RecordInRunLog);

    com::ComPtr<IKeyCollection> Settings;

protected:
    void* GetInterface(const com::IID& iid) override;
    IDispatch* DefaultDispatch() override { return static_cast<IEnvironmentSettingsMgr*>(this); }
    const com::DispTable& DefaultDispTable() const override
    {
        return com::DispTableOf<IEnvironmentSettingsMgr>::Get();
    }

private:
    ILockable* Lock();
    // The setting of that name as Itf; null when there is none. Raises when
    // the setting is of another kind.
    template <class Itf>
    com::ComPtr<Itf> Find(const std::string& name, bool& found);

    com::ComPtr<TRegistryClient> registryClient_;
};

}  // namespace admin
