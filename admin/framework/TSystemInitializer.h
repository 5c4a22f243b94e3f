// TSystemInitializer (coclass SystemInitializer): the object through which
// the library's shared services exist. Its InitializeObject creates the one
// event logger and the one environment settings manager and publishes the
// initializer as g_SystemInitializer, through which every other object of
// the library finds them. The front end creates and initialises it; the
// class factory does not (AutoInitialize off). A second initializer makes
// its own logger and manager but leaves the first one published; finalising
// an initializer empties g_SystemInitializer only when it names that one.
//
// The initializer logs through its own event logger rather than the
// process-wide one.
#pragma once

#include "admin/framework/TBaseAutoObject.h"

namespace admin {

class TSystemInitializer : public TAutoObjectImpl<TBaseAutoObject, ISystemInitializer> {
public:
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

    com::ComPtr<IClientEventLogger> m_ClientEventLogger;
    com::ComPtr<IEnvironmentSettingsMgr> m_EnvironmentSettingsMgr;

protected:
    void Destroying() noexcept override;
};

}  // namespace admin
