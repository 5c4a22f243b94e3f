/*
 * Loads an administration library and drives it from outside. Creating an object follows one path:
 * the programmatic identifier gives a class identifier, that gives a server path, the library at
 * that path gives a class factory, and the factory makes the object. Both lookups read the
 * registry file, so the class keys must be written before anything can be created. The library
 * named in the constructor serves only the registration and unload calls; creation loads whatever
 * path the registry names. Member calls resolve the name to an identifier first and then invoke
 * it.
 */
#include "admin/framework/testing/TFrontEnd.h"

#include "common/platform/RegistryText.h"
#include "common/platform/TRegistry.h"
#include "common/tests/ReadFileText.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

namespace admin::testing {

namespace {
constexpr const char* kClassesRoot = "HKEY_CLASSES_ROOT";

// The default value of a key under HKEY_CLASSES_ROOT, or "" when missing.
// The parsed file is kept while its text stays the same: parsing it again
// for each creation made creating many objects slow.
std::string ReadDefault(const std::string& key)
{
    // This cache is shared by the whole process, so the lock below covers the comparison, the
    // parsing and the lookup. The result is copied out before the lock goes, because the key and
    // value pointers point into the cached data.
    static std::mutex mutex;
    static common::TRegistryData data;
    static std::string parsedText;
    static std::string parsedPath;
    static bool valid = false;

    const std::string path = common::TRegistryFile::DefaultPath();
    if (::access(path.c_str(), R_OK) != 0) return {};
    // Read whole for each creation (a test rewrites the file between them):
    // in large blocks, which takes a fraction of a stream iterator's time.
    const std::string text = common::testsupport::ReadFileText(path);
    std::scoped_lock lock(mutex);
    // After a failed parse the flag stays false, so the next call parses again even if the text
    // matches the last good one.
    if (!valid || path != parsedPath || text != parsedText) {
        // Parsing into a fresh object keeps a half-read file out of the cached data.
        common::TRegistryData fresh;
        common::TRegistryParseError error;
        valid = common::ParseRegistryText(text, fresh, error);
        if (!valid) return {};
        data = std::move(fresh);
        parsedText = text;
        parsedPath = path;
    }
    // Keys arrive with their leading backslash, so "\X\CLSID" becomes "HKEY_CLASSES_ROOT\X\CLSID".
    // The empty value name asks for the key's default value.
    const common::TRegKey* k = data.FindKey(std::string(kClassesRoot) + key);
    const common::TRegValue* v = k ? k->FindValue("") : nullptr;
    return v && v->Kind == common::TRegValueKind::String ? v->Text : std::string();
}
}  // namespace

TFrontEnd::TFrontEnd(std::string libraryPath) : path_(std::move(libraryPath))
{
    library_ = Load(path_, error_);
}

void* TFrontEnd::Load(const std::string& path, std::string& error)
{
    // Libraries stay loaded: objects may still live when the front end goes.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* e = dlerror();
        error = e ? e : "cannot load " + path;
    }
    return library;
}

TFrontEnd::EntryPoint TFrontEnd::Symbol(void* library, const char* name)
{
    // On Linux a null handle makes dlsym search the global scope, which could find an entry point
    // of the same name in another library.
    if (!library) return nullptr;
    return reinterpret_cast<EntryPoint>(dlsym(library, name));
}

com::HRESULT TFrontEnd::RegisterServer()
{
    EntryPoint fn = Symbol(library_, "DllRegisterServer");
    return fn ? fn() : com::E_FAIL;
}

com::HRESULT TFrontEnd::UnregisterServer()
{
    EntryPoint fn = Symbol(library_, "DllUnregisterServer");
    return fn ? fn() : com::E_FAIL;
}

com::HRESULT TFrontEnd::CanUnloadNow()
{
    EntryPoint fn = Symbol(library_, "DllCanUnloadNow");
    return fn ? fn() : com::E_FAIL;
}

com::HRESULT TFrontEnd::CLSIDFromProgID(const std::string& progId, com::CLSID& clsid)
{
    return com::StringToGuid(ReadDefault("\\" + progId + "\\CLSID"), clsid) ? com::S_OK : com::CO_E_CLASSSTRING;
}

com::HRESULT TFrontEnd::CreateInstance(const com::CLSID& clsid, const com::IID& iid, void** object)
{
    if (!object) return com::E_POINTER;
    *object = nullptr;
    const std::string server = ReadDefault("\\CLSID\\" + com::GuidToString(clsid) + "\\InprocServer32");
    if (server.empty()) return com::REGDB_E_CLASSNOTREG;
    void* library = nullptr;
    {
        // The lock is held while loading, so threads asking for the same server share one map
        // entry. A failed load is not remembered, and the next call tries again.
        std::scoped_lock lock(mutex_);
        auto it = servers_.find(server);
        if (it == servers_.end()) {
            std::string error;
            library = Load(server, error);
            if (!library) return com::CO_E_CLASSSTRING;
            servers_.emplace(server, library);
        } else {
            library = it->second;
        }
    }
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(library, "DllGetClassObject"));
    if (!getClassObject) return com::CLASS_E_CLASSNOTAVAILABLE;
    com::ComPtr<com::IClassFactory> factory;
    com::HRESULT hr = getClassObject(&clsid, &com::IClassFactory::IID_, reinterpret_cast<void**>(factory.Put()));
    if (com::Failed(hr)) return hr;
    return factory->CreateInstance(nullptr, iid, object);
}

com::HRESULT TFrontEnd::CreateByProgID(const std::string& progId, com::ComPtr<IDispatch>& object)
{
    // Emptied first, so a failed lookup does not leave the caller with the previous object.
    object.Reset();
    com::CLSID clsid;
    com::HRESULT hr = CLSIDFromProgID(progId, clsid);
    if (com::Failed(hr)) return hr;
    return CreateInstance(clsid, IDispatch::IID_, reinterpret_cast<void**>(object.Put()));
}

TCallResult TFrontEnd::Call(IDispatch* object, const std::string& name, uint16_t flags,
                            std::vector<com::Variant>& args)
{
    TCallResult r;
    if (!object) {
        r.hr = com::E_POINTER;
        return r;
    }
    com::DISPID id = 0;
    r.hr = object->GetIDsOfNames(name, &id);
    if (com::Failed(r.hr)) return r;
    // Invoke works on the caller's own slots, which is how out arguments come back through Method.
    // Get and Put pass a local vector, so theirs are lost.
    r.hr = object->Invoke(id, flags, args.data(), uint32_t(args.size()), &r.Value, &r.Info, &r.ArgErr);
    return r;
}

TCallResult TFrontEnd::Get(IDispatch* object, const std::string& name, std::vector<com::Variant> args)
{
    return Call(object, name, com::DISPATCH_PROPERTYGET, args);
}

TCallResult TFrontEnd::Put(IDispatch* object, const std::string& name, com::Variant value)
{
    std::vector<com::Variant> args{std::move(value)};
    return Call(object, name, com::DISPATCH_PROPERTYPUT, args);
}

TCallResult TFrontEnd::Method(IDispatch* object, const std::string& name, std::vector<com::Variant>& args)
{
    return Call(object, name, com::DISPATCH_METHOD, args);
}

}  // namespace admin::testing
