// TEnvAwareObject and TSimpleObject: the interfaced base object made aware
// of the process's services. TEnvAwareObject (the environment-aware base:
// kind 2, not initialised by its constructor) writes the "Global sys Init"
// line and loads its log switches when it uses the process's logger and
// settings; TSimpleObject is the one the library's internal objects derive
// from: it always uses them and is initialised by its constructor.
// Routine names in the log are those of the environment-aware base,
// "TBaseObject.<operation>".
#pragma once

#include "admin/framework/TBaseInterfacedObject.h"

namespace admin {

class TEnvAwareObject : public TBaseInterfacedObject, public IEnvironmentSettingsMgr {
public:
    // IUnknown and IDispatch, again for the settings manager's interface.
    HRESULT QueryInterface(const com::IID& iid, void** object) override { return TBaseObject::QueryInterface(iid, object); }
    uint32_t AddRef() override { return TBaseObject::AddRef(); }
    uint32_t Release() override { return TBaseObject::Release(); }
    HRESULT GetTypeInfoCount(uint32_t* count) override { return TBaseInterfacedObject::GetTypeInfoCount(count); }
    HRESULT GetIDsOfNames(const std::string& name, com::DISPID* dispId) override
    {
        return TBaseInterfacedObject::GetIDsOfNames(name, dispId);
    }
    HRESULT Invoke(com::DISPID dispId, uint16_t flags, com::Variant* args, uint32_t argCount, com::Variant* result,
                   com::ExcepInfo* info, uint32_t* argErr) override
    {
        return TBaseInterfacedObject::Invoke(dispId, flags, args, argCount, result, info, argErr);
    }

    // IEnvironmentSettingsMgr: each member passed to the process's settings
    // manager (asked for on every call); without one, S_OK and nothing
    // touched but an output text or setting, which is emptied first. A
    // failure inside answers E_UNEXPECTED with RetVal as it was.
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

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TBaseObject"; }

protected:
    TEnvAwareObject() = default;
    void* GetInterface(const com::IID& iid) override;
};

// The requests a simple object works on. A get hands out a new counted
// reference (or null); a set replaces the held one.
struct ISimpleObject : IUnknown {
    static constexpr com::IID IID_ = com::MakeGuid("{6F1C0B7E-5A2D-4E83-9C41-B7D3E20A8F56}");
    virtual void Set_CurrentAsyncRequest(IRequest* Value) = 0;
    virtual IRequest* Get_CurrentAsyncRequest() = 0;
    virtual void Set_CurrentSyncRequest(IRequest* Value) = 0;
    virtual IRequest* Get_CurrentSyncRequest() = 0;

protected:
    ~ISimpleObject() = default;
};

class TSimpleObject : public TEnvAwareObject, public ISimpleObject {
public:
    HRESULT QueryInterface(const com::IID& iid, void** object) override { return TBaseObject::QueryInterface(iid, object); }
    uint32_t AddRef() override { return TBaseObject::AddRef(); }
    uint32_t Release() override { return TBaseObject::Release(); }

    // ISimpleObject
    void Set_CurrentAsyncRequest(IRequest* Value) override;
    IRequest* Get_CurrentAsyncRequest() override;
    void Set_CurrentSyncRequest(IRequest* Value) override;
    IRequest* Get_CurrentSyncRequest() override;

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TSimpleObject"; }

    // The requests that the object's asynchronous and synchronous paths work on.
    com::ComPtr<IUnknown> CurrentAsyncRequest;
    com::ComPtr<IUnknown> CurrentSyncRequest;

protected:
    TSimpleObject() = default;
    void* GetInterface(const com::IID& iid) override;
};

// An object's handle as the log lines show it (0 for none).
uint32_t HandleOfObject(IUnknown* itf);

}  // namespace admin
