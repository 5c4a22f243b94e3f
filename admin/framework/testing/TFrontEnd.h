// TFrontEnd: a stand-in for the web front end and for the platform's COM
// runtime on its side. It loads the administration library (dlopen),
// registers and unregisters it through its exported entry points, finds
// classes the way the runtime does (programmatic identifier and class
// identifier under HKEY_CLASSES_ROOT of the registry file, then the
// registered in-process server's class factory) and calls objects by name
// through their late binding. It knows the library only through the type
// library's declarations. Used by tests and benchmarks; one thread or many.
#pragma once

#include "admin/framework/TypeLib.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace admin::testing {

struct TCallResult {
    com::HRESULT hr = com::S_OK;
    com::Variant Value;
    com::ExcepInfo Info;
    uint32_t ArgErr = 0;
    bool Ok() const { return hr == com::S_OK; }
};

class TFrontEnd {
public:
    // Loads the library; Loaded() and LoadError() tell how that went.
    explicit TFrontEnd(std::string libraryPath);
    TFrontEnd(const TFrontEnd&) = delete;
    TFrontEnd& operator=(const TFrontEnd&) = delete;

    bool Loaded() const { return library_ != nullptr; }
    const std::string& LoadError() const { return error_; }

    com::HRESULT RegisterServer();
    com::HRESULT UnregisterServer();
    com::HRESULT CanUnloadNow();

    // The runtime's side: CO_E_CLASSSTRING for an unknown programmatic
    // identifier, REGDB_E_CLASSNOTREG for a class without a registered
    // in-process server.
    com::HRESULT CLSIDFromProgID(const std::string& progId, com::CLSID& clsid);
    com::HRESULT CreateInstance(const com::CLSID& clsid, const com::IID& iid, void** object);
    com::HRESULT CreateByProgID(const std::string& progId, com::ComPtr<IDispatch>& object);

    // Late-bound calls by member name (arguments in declared order; out
    // arguments come back in their slots).
    static TCallResult Call(IDispatch* object, const std::string& name, uint16_t flags,
                            std::vector<com::Variant>& args);
    static TCallResult Get(IDispatch* object, const std::string& name, std::vector<com::Variant> args = {});
    static TCallResult Put(IDispatch* object, const std::string& name, com::Variant value);
    static TCallResult Method(IDispatch* object, const std::string& name, std::vector<com::Variant>& args);

private:
    using EntryPoint = com::HRESULT (*)();
    using GetClassObjectFn = com::HRESULT (*)(const com::CLSID*, const com::IID*, void**);

    void* Load(const std::string& path, std::string& error);
    EntryPoint Symbol(void* library, const char* name);

    std::string path_;
    std::string error_;
    void* library_ = nullptr;
    std::mutex mutex_;
    std::unordered_map<std::string, void*> servers_;  // loaded in-process servers by path
};

}  // namespace admin::testing
