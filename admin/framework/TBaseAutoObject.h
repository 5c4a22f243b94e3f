// TBaseAutoObject: the base of every class of the type library. Besides the
// object contract of TBaseObject it answers late-bound calls over its
// default interface and the settings manager's operations, which it passes
// on to the process's settings manager. Its objects are made by their
// class factory (TAutoInitObjectFactory) and count as live objects of the
// server.
//
// TAutoObjectImpl<Base, Default, More...> is how a class adds the type
// library's interfaces it answers: Default is its default interface (the
// one late binding goes through), More the others it adds to Base's.
//
// TCoordinatedAutoClient: the base of the request executor, an automation
// object that always works with the process's logger and settings.
#pragma once

#include "admin/framework/TBaseObject.h"

namespace admin {

class TBaseAutoObject : public TBaseObject, public IEnvironmentSettingsMgr {
public:
    // IUnknown, again for the settings manager's interface.
    HRESULT QueryInterface(const com::IID& iid, void** object) override { return TBaseObject::QueryInterface(iid, object); }
    uint32_t AddRef() override { return TBaseObject::AddRef(); }
    uint32_t Release() override { return TBaseObject::Release(); }

    // IDispatch over the default interface's table.
    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetIDsOfNames(const std::string& name, com::DISPID* dispId) override;
    HRESULT Invoke(com::DISPID dispId, uint16_t flags, com::Variant* args, uint32_t argCount, com::Variant* result,
                   com::ExcepInfo* info, uint32_t* argErr) override;

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT InitializeLogger(ReturnCodes* RetVal) override;

    // IEnvironmentSettingsMgr: passed on to the process's settings manager;
    // while there is none, nothing happens and RetVal keeps what the caller
    // put there (the two getters of a text or a setting empty it first).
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

    const char* ClassName() const override { return "TBaseAutoObject"; }

    // Run by the class factory: handle, Initialize, then InitializeObject
    // when AutoInitialize is set (failures recorded as the factory's, error
    // 10200); the caller owns the one reference the object then has.
    void RunFactoryCreate()
    {
        RunCreate(kErrFirstOwn, "TAutoInitObjectFactory.CreateComObject", 101, 110, "IZZARDE",
                  "TAutoInitObjectFactory");
    }

    ~TBaseAutoObject() override;

protected:
    TBaseAutoObject();

    void* GetInterface(const com::IID& iid) override;
    // The late-binding table of the default interface.
    virtual const com::DispTable& DefaultDispTable() const { return com::DispTableOf<IBaseAutoObject>::Get(); }
    const char* LogPrefix() const override { return "TBaseAutoObject"; }
    const char* ErrorPrefix() const override { return "TBaseAutoObject"; }
    bool AutomationBase() const override { return true; }
};

template <class Base, class Default, class... More>
class TAutoObjectImpl : public Base, public Default, public More... {
public:
    HRESULT QueryInterface(const com::IID& iid, void** object) override { return Base::QueryInterface(iid, object); }
    uint32_t AddRef() override { return Base::AddRef(); }
    uint32_t Release() override { return Base::Release(); }
    HRESULT GetTypeInfoCount(uint32_t* count) override { return Base::GetTypeInfoCount(count); }
    HRESULT GetIDsOfNames(const std::string& name, com::DISPID* dispId) override
    {
        return Base::GetIDsOfNames(name, dispId);
    }
    HRESULT Invoke(com::DISPID dispId, uint16_t flags, com::Variant* args, uint32_t argCount, com::Variant* result,
                   com::ExcepInfo* info, uint32_t* argErr) override
    {
        return Base::Invoke(dispId, flags, args, argCount, result, info, argErr);
    }

protected:
    void* GetInterface(const com::IID& iid) override
    {
        if (iid == Default::IID_) return static_cast<Default*>(this);
        void* found = nullptr;
        ((found == nullptr && iid == More::IID_ ? (found = static_cast<More*>(this)) : nullptr), ...);
        return found ? found : Base::GetInterface(iid);
    }
    IDispatch* DefaultDispatch() override { return static_cast<Default*>(this); }
    const com::DispTable& DefaultDispTable() const override { return com::DispTableOf<Default>::Get(); }
};

// An interface of the library's own: one operation that does nothing.
struct ICoordinatedClient : IUnknown {
    static constexpr com::IID IID_ = com::MakeGuid("{D2A4E6F8-1B3C-4D5E-8F70-A1B2C3D4E5F6}");
    virtual int32_t CoordinateClient(IUnknown* client) = 0;

protected:
    ~ICoordinatedClient() = default;
};

class TCoordinatedAutoClient : public TBaseAutoObject, public ICoordinatedClient {
public:
    HRESULT QueryInterface(const com::IID& iid, void** object) override { return TBaseAutoObject::QueryInterface(iid, object); }
    uint32_t AddRef() override { return TBaseAutoObject::AddRef(); }
    uint32_t Release() override { return TBaseAutoObject::Release(); }

    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    int32_t CoordinateClient(IUnknown* client) override;
    const char* ClassName() const override { return "TCoordinatedAutoClient"; }

protected:
    void* GetInterface(const com::IID& iid) override;
};

}  // namespace admin

namespace admin::com {
template <>
struct IsInterface<::admin::ICoordinatedClient> : std::true_type {};
}  // namespace admin::com
