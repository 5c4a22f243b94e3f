// TSystemInitializer (coclass SystemInitializer): the object through which
// the library's shared services exist. Its InitializeObject creates the one
// event logger and the one environment settings manager and publishes the
// initializer as g_SystemInitializer, through which every other object of
// the library finds them. The front end creates and initialises it; the
// class factory does not (AutoInitialize off). A second initializer makes
// its own logger and manager but leaves the first one published; finalising
// any initializer empties g_SystemInitializer.
//
// The initializer logs through its own event logger rather than the
// process-wide one.
#pragma once

#include "admin/framework/TBaseAutoObject.h"
#include "admin/framework/com/ConnectionPoint.h"

namespace admin {

class TSystemInitializer : public TAutoObjectImpl<TBaseAutoObject, ISystemInitializer>,
                           public com::IConnectionPointContainer {
public:
    HRESULT QueryInterface(const com::IID& iid, void** object) override
    {
        return TAutoObjectImpl::QueryInterface(iid, object);
    }
    uint32_t AddRef() override { return TAutoObjectImpl::AddRef(); }
    uint32_t Release() override { return TAutoObjectImpl::Release(); }

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TSystemInitializer"; }

    // ISystemInitializer
    HRESULT Get_EventLogger(IClientEventLogger** Value) override;
    HRESULT Get_EnvironmentSettingsMgr(IEnvironmentSettingsMgr** Value) override;
    HRESULT Get_SystemVersion(BSTR* Value) override;

    // IClientEventLogger, on the initializer's own event logger.
    HRESULT LogEvent(LogLevels LogLevel, int32_t DebugCode, const BSTR& ModuleID, const BSTR& ClassName,
                     const BSTR& FunctionName, const BSTR& LogString) override;
    HRESULT LogException(int32_t DebugCode, const BSTR& ModuleID, const BSTR& ClassName, const BSTR& FunctionName,
                         const BSTR& ExceptionClass, const BSTR& ExceptionDescription) override;
    HRESULT Get_LoggerInitialized(VARIANT_BOOL* Value) override;

    // The one connection point, for ISystemInitializerEvents: it takes one
    // sink, which the initializer keeps; no event is ever sent.
    HRESULT EnumConnectionPoints(std::vector<com::ComPtr<com::IConnectionPoint>>* points) override;
    HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) override;

    com::ComPtr<IClientEventLogger> m_ClientEventLogger;
    com::ComPtr<IEnvironmentSettingsMgr> m_EnvironmentSettingsMgr;
    com::ComPtr<IUnknown> m_EventSink;

protected:
    void* GetInterface(const com::IID& iid) override;
    // The reference counts of the two services, before finalisation.
    void DestroyStarting() noexcept override;
    // The base object's routing, not the initializer's own: once finalised
    // the initializer is withdrawn, so these lines reach no event logger.
    void LogLifetime(int32_t debugCode, const std::string& functionName, const std::string& text) override;

private:
    com::TSingleSinkConnectionPoint eventsPoint_{static_cast<com::IConnectionPointContainer*>(this),
                                                 ISystemInitializerEvents::IID_,
                                                 [this](IUnknown* sink) { m_EventSink = com::ComPtr<IUnknown>(sink); }};
};

}  // namespace admin
