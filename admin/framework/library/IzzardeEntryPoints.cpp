// The four entry points of libizzarde.so, the in-process server that the
// web front end loads. C linkage; no exception crosses them.
#include "admin/framework/ComServer.h"
#include "admin/framework/ExceptionLog.h"
#include "admin/framework/ObjectControl.h"
#include "common/platform/VersionInfo.h"

using admin::com::CLSID;
using admin::com::HRESULT;
using admin::com::IID;

namespace {
// The library's own version block (its copy of the platform layer).
const bool g_versionSet = [] {
    try {
        common::SetVersionInfoValue("FileDescription", "Izzarde");
    } catch (...) {
    }
    return true;
}();

// The run file's name and folder are loaded when the library is loaded (the
// event log's settings, its folder created) and emptied when it is unloaded.
__attribute__((constructor)) void LoadRunFileOnLoad() { admin::LoadRunFileSettings(); }
// Unloading also forgets the published system initializer.
__attribute__((destructor)) void ClearRunFileOnUnload()
{
    admin::g_SystemInitializer.Clear();
    admin::ClearRunFileSettings();
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllRegisterServer() { return admin::RegisterServer(); }

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return admin::UnregisterServer(); }

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** object)
{
    if (!clsid || !iid) return admin::com::E_INVALIDARG;
    try {
        return admin::GetClassObject(*clsid, *iid, object);
    } catch (...) {
        return admin::com::HandleEscapedException(std::current_exception(), "DllGetClassObject");
    }
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return admin::CanUnloadNow(); }

}  // extern "C"
