/*
 * Registers the library's coclasses, interfaces and type library in a registry file and creates
 * objects of those classes inside the process. The two registration calls queue their changes in a
 * writer, commit them as one update and then reload the registrations held in memory.
 * CoCreateInstance checks that memory first and the factory map second, whereas GetClassObject
 * asks the factory map alone and so also answers for a class that is not registered. The
 * registrations and the factory map are shared by all threads, built at first use and not freed.
 * Each creation runs through a factory, which hands the caller one reference.
 */
#include "admin/framework/ComServer.h"

#include "admin/framework/Coclasses.h"
#include "common/platform/TRegistry.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cctype>
#include <functional>
#include <vector>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

namespace admin {

namespace {

// The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can be
// where char is signed.
std::string Fold(const std::string& s)
{
    std::string r = s;
    for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// What the registry says about the library's classes, held in memory.
class TClassRegistrations {
public:
    // EnsureLoaded runs before the lock is taken because it locks the same mutex itself, and a
    // std::shared_mutex must not be locked twice by one thread.
    bool IsRegistered(const com::CLSID& clsid)
    {
        EnsureLoaded();
        std::shared_lock lock(mutex_);
        return registered_.count(clsid) != 0;
    }
    // The lookup folds the name just as Refresh folds its keys, so the case of the letters does
    // not matter. For an unknown name clsid keeps the value it had.
    bool ProgId(const std::string& progId, com::CLSID& clsid)
    {
        EnsureLoaded();
        std::shared_lock lock(mutex_);
        auto it = progIds_.find(Fold(progId));
        if (it == progIds_.end()) return false;
        clsid = it->second;
        return true;
    }
    // Reads the file once and looks every class up in memory: one read per
    // key would parse the whole file again for each of them.
    void Refresh()
    {
        // Both tables are built in locals without the lock, so other threads go on reading the old
        // contents while the file is parsed.
        std::unordered_set<com::CLSID, com::GuidHash> registered;
        std::unordered_map<std::string, com::CLSID> progIds;
        common::TRegistryData data;
        std::string error;
        if (common::TRegistryFile().Load(data, error)) {  // an unreadable file registers nothing
            const std::string root = kClassesRoot;
            for (const TCoclassInfo& row : CoclassTable()) {
                // The presence of the InprocServer32 key is what makes a class registered; the
                // path stored in it is not compared with this library's.
                if (data.KeyExists(root + "\\CLSID\\" + com::GuidToString(row.Clsid) + "\\InprocServer32"))
                    registered.insert(row.Clsid);
                const std::string progId = std::string(kTypeLibName) + "." + row.Name;
                // The class identifier is taken from the file and not from the row, so the
                // programmatic identifier leads wherever the registry says. A missing key, a value
                // that is not a string or a malformed identifier leaves the name unknown.
                const common::TRegKey* key = data.FindKey(root + "\\" + progId + "\\CLSID");
                const common::TRegValue* value = key ? key->FindValue("") : nullptr;
                com::CLSID id;
                if (value && value->Kind == common::TRegValueKind::String && com::StringToGuid(value->Text, id))
                    progIds[Fold(progId)] = id;
            }
        }
        // The exclusive lock covers only the exchange, so a reader sees both tables old or both
        // new. loaded_ is set even when the file could not be read: the empty tables then stand
        // until the next Refresh.
        std::unique_lock lock(mutex_);
        registered_ = std::move(registered);
        progIds_ = std::move(progIds);
        loaded_ = true;
    }

private:
    // The inner block ends the shared lock before Refresh asks for the exclusive one; holding it
    // on would block the thread on itself. Two threads that come first together may both load, and
    // each puts in a complete result.
    void EnsureLoaded()
    {
        {
            std::shared_lock lock(mutex_);
            if (loaded_) return;
        }
        Refresh();
    }

    // Guards the three fields below: shared for lookups, exclusive for the exchange in Refresh.
    std::shared_mutex mutex_;
    bool loaded_ = false;
    std::unordered_set<com::CLSID, com::GuidHash> registered_;
    std::unordered_map<std::string, com::CLSID> progIds_;
};

TClassRegistrations& Registrations()
{
    static auto* r = new TClassRegistrations;  // used until the process ends
    return *r;
}

// The class factory of one coclass: every creation makes a new object,
// initialised when its AutoInitialize is set. Factories live as long as the
// library; their reference count only counts.
class TAutoInitObjectFactory final : public com::IClassFactory {
public:
    explicit TAutoInitObjectFactory(const TCoclassInfo& info) : info_(info) {}

    // Success adds a reference that the caller has to release. An unknown interface sets the
    // caller's pointer to null and adds none.
    HRESULT QueryInterface(const com::IID& iid, void** object) override
    {
        if (!object) return com::E_POINTER;
        if (iid == IUnknown::IID_ || iid == com::IClassFactory::IID_) {
            *object = static_cast<com::IClassFactory*>(this);
            AddRef();
            return com::S_OK;
        }
        *object = nullptr;
        return com::E_NOINTERFACE;
    }
    // fetch_add returns the count before the change, hence the 1 added: the first AddRef gives 1.
    // Release corrects its result the same way and deletes nothing, as the factory map owns the
    // object.
    uint32_t AddRef() override { return uint32_t(refs_.fetch_add(1) + 1); }
    uint32_t Release() override { return uint32_t(refs_.fetch_sub(1) - 1); }

    // Exceptions from making or initialising the object end here: they are logged, and the caller
    // gets a result code with a null pointer.
    HRESULT CreateInstance(IUnknown* outer, const com::IID& iid, void** object) override
    {
        if (!object) return com::E_POINTER;
        *object = nullptr;
        if (outer) return com::CLASS_E_NOAGGREGATION;
        // Declared outside the try so that the handler can delete a half-made object. If New
        // itself threw, the pointer is still null and the delete does nothing.
        TBaseAutoObject* obj = nullptr;
        try {
            obj = info_.New();
            obj->RunFactoryCreate();  // records its own failures; the object is handed out all the same
        } catch (...) {
            GlobalLogObjectException(kErrFirstOwn, 101, "IZZARDE", std::current_exception(),
                                     "TAutoInitObjectFactory.CreateComObject", "TAutoInitObjectFactory");
            delete obj;  // not yet counted or given a handle
            return com::E_OUTOFMEMORY;
        }
        // QueryInterface has to come before the Release: the reference it adds for the caller
        // keeps the object alive when the creation's reference goes. If the interface is not
        // supported, the caller gets that error and holds nothing.
        const HRESULT hr = obj->QueryInterface(iid, object);
        obj->Release();  // the creation's reference
        return hr;
    }
    // The count is one for the whole library, not one per factory, and CanUnloadNow reads it. Each
    // call with a non-zero argument therefore needs a matching call with zero.
    HRESULT LockServer(int32_t lock) override
    {
        if (lock)
            g_ServerLockCount.fetch_add(1);
        else
            g_ServerLockCount.fetch_sub(1);
        return com::S_OK;
    }

private:
    // A reference into the coclass table and not a copy, so the row has to stay in place as long
    // as the factory does.
    const TCoclassInfo& info_;
    std::atomic<int32_t> refs_{0};
};

// Returns null for a class that has no row or whose row has no New. The map keeps ownership of the
// factory, so callers must not delete it.
TAutoInitObjectFactory* FactoryOf(const com::CLSID& clsid)
{
    // The initialisation of a local static runs once even when several threads arrive together.
    // The map is not changed afterwards, so lookups need no lock.
    static auto* factories = [] {
        auto* map = new std::unordered_map<com::CLSID, std::unique_ptr<TAutoInitObjectFactory>, com::GuidHash>;
        for (const TCoclassInfo& row : CoclassTable())
            if (row.New) (*map)[row.Clsid] = std::make_unique<TAutoInitObjectFactory>(row);
        return map;
    }();
    auto it = factories->find(clsid);
    return it == factories->end() ? nullptr : it->second.get();
}

// The registration's changes, applied to the registry file as one
// transaction: all of them or none.
class TRegistrationWriter {
public:
    // A key's default value is the one with the empty name, which is also how Refresh looks it up.
    void Default(const std::string& key, const std::string& value) { Value(key, "", value); }
    // Only queues the change; the file is not touched before Commit.
    void Value(const std::string& key, const std::string& name, const std::string& value)
    {
        ops_.push_back({TOp::SetValue, Full(key), name, value});
    }
    void Key(const std::string& key) { ops_.push_back({TOp::CreateKey, Full(key), {}, {}}); }
    void Delete(const std::string& key) { ops_.push_back({TOp::DeleteKey, Full(key), {}, {}}); }
    // Update hands the parsed file to the callback, whose answer decides whether it is written
    // back. A false result leaves the reason in error.
    bool Commit(std::string& error)
    {
        common::TRegistryFile file;
        return file.Update(
            [&](common::TRegistryData& d, std::string&) {
                // The copy is there for the comparison: registering again with nothing changed
                // leaves the file unwritten.
                const common::TRegistryData before = d;
                Apply(d);
                return d == before ? common::TRegistryFile::TChange::Keep : common::TRegistryFile::TChange::Write;
            },
            error);
    }

private:
    // Name and Text matter to SetValue alone; the other two kinds leave them empty.
    struct TOp {
        enum TKind { SetValue, CreateKey, DeleteKey } Kind;
        std::string Key, Name, Text;
    };

    // Works in the order of the queue, so a key that is deleted and later set again ends up
    // present.
    void Apply(common::TRegistryData& d) const
    {
        for (size_t i = 0; i < ops_.size();) {
            const TOp& op = ops_[i];
            if (op.Kind == TOp::DeleteKey) {
                // A run of deletions goes in one pass over the keys: deleting
                // them one by one re-indexes the whole file each time.
                std::vector<std::string> keys;
                // This loop moves i past the whole run, which is why the continue below skips the
                // increment. With two deletions and then a value, i goes from 0 to 2 and the value
                // is handled next.
                for (; i < ops_.size() && ops_[i].Kind == TOp::DeleteKey; ++i) keys.push_back(ops_[i].Key);
                DeleteKeys(d, keys);
                continue;
            }
            // Serves both remaining kinds: for CreateKey this is the whole work, and SetValue goes
            // on to store its value in the key.
            common::TRegKey& key = d.CreateKey(op.Key);
            if (op.Kind == TOp::SetValue) {
                common::TRegValue v;
                v.Name = op.Name;
                v.Text = op.Text;
                key.SetValue(std::move(v));
            }
            ++i;
        }
    }

    // The same as deleting each key (and what is below it) in turn.
    static void DeleteKeys(common::TRegistryData& d, const std::vector<std::string>& keys)
    {
        // Names to delete and paths in the file go through the same Fold, so the two are compared
        // in one form.
        std::unordered_set<std::string> gone;
        for (const std::string& k : keys) gone.insert(common::TRegistryData::Fold(k));
        const auto deleted = [&](const common::TRegKey& key) {
            const std::string folded = common::TRegistryData::Fold(key.Path);
            // Tests each leading part of the path that ends at a backslash, then the path itself.
            // For a\b\c these are a, a\b and a\b\c, so deleting a\b takes a\b\c with it but leaves
            // a\bc alone. At the last step end is npos, and substr then yields the whole path.
            for (size_t end = folded.find('\\');; end = folded.find('\\', end + 1)) {
                if (gone.count(folded.substr(0, end))) return true;
                if (end == std::string::npos) return false;
            }
        };
        common::TRegistryData kept;
        // Copied by hand because the loop below carries over keys and values only.
        kept.Crlf = d.Crlf;
        bool any = false;
        for (const common::TRegKey& key : d.Keys()) {
            if (deleted(key)) {
                any = true;
                continue;
            }
            common::TRegKey& copy = kept.CreateKey(key.Path);
            copy.Values = key.Values;
            if (copy.Path != key.Path) {
                // Rebuilding changed how a path is written: fall back to the
                // slow way, which keeps every remaining key as it stands.
                for (const std::string& k : keys) d.DeleteKey(k);
                return;
            }
        }
        // d is replaced only here, so the fallback above still starts from the complete original.
        // When no key matched, d stays as it was and Commit can see that nothing changed.
        if (any) d = std::move(kept);
    }

    // The key has to begin with its own backslash, as none is added: \CLSID becomes
    // HKEY_CLASSES_ROOT\CLSID.
    static std::string Full(const std::string& key) { return std::string(kClassesRoot) + key; }
    std::vector<TOp> ops_;
};

std::string TypeLibKey() { return "\\TypeLib\\" + com::GuidToString(LIBID_Izzarde); }

}  // namespace

// Passing dladdr the address of this very function finds the binary that contains it, be it a
// shared library or the program. The result is empty if the loader knows no file for it.
std::string ModulePath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    // Resolves links and relative parts, so the path written at registration does not depend on
    // the current folder. If that fails, the loader's own spelling is returned.
    if (realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
}

std::string ComErrorText(com::HRESULT hr)
{
    switch (hr) {
    case com::REGDB_E_CLASSNOTREG:
        return "Class not registered";
    case com::CLASS_E_CLASSNOTAVAILABLE:
        return "ClassFactory cannot supply requested class";
    case com::CLASS_E_NOAGGREGATION:
        return "Class does not support aggregation";
    case com::E_NOINTERFACE:
        return "No such interface supported";
    case com::E_OUTOFMEMORY:
        return "Out of memory";
    case com::CO_E_CLASSSTRING:
        return "Invalid class string";
    default: {
        char buf[32];
        // The cast prints the code as eight hexadecimal digits without a sign; 0x80004005 gives
        // "OLE error 80004005".
        std::snprintf(buf, sizeof buf, "OLE error %08X", unsigned(hr));
        return buf;
    }
    }
}

void RefreshClassRegistrations() { Registrations().Refresh(); }

// Everything is queued before the one Commit, so an exception while the entries are being gathered
// leaves the file untouched.
com::HRESULT RegisterServer()
{
    try {
        const std::string path = ModulePath();
        const std::string libid = com::GuidToString(LIBID_Izzarde);
        // Major and minor are joined by a dot, so 2 and 5 give "2.5". The text is both a key name
        // below the type library and a value of the interfaces and classes.
        const std::string version = std::to_string(kTypeLibMajorVersion) + "." + std::to_string(kTypeLibMinorVersion);
        TRegistrationWriter w;
        w.Default(TypeLibKey() + "\\" + version, kTypeLibHelpString);
        w.Default(TypeLibKey() + "\\" + version + "\\0\\linux", path);
        w.Default(TypeLibKey() + "\\" + version + "\\FLAGS", "0");
        for (const TTypeLibInterface& itf : TypeLibInterfaces()) {
            const std::string key = "\\Interface\\" + com::GuidToString(itf.Iid);
            w.Default(key, itf.Name);
            w.Default(key + "\\TypeLib", libid);
            w.Value(key + "\\TypeLib", "Version", version);
        }
        for (const TCoclassInfo& row : CoclassTable()) {
            if (!row.New) continue;  // described in the type library only: no factory, not creatable
            const std::string clsid = com::GuidToString(row.Clsid);
            const std::string progId = std::string(kTypeLibName) + "." + row.Name;
            const std::string key = "\\CLSID\\" + clsid;
            // Without a help text the two keys are created with no default value, rather than with
            // an empty one.
            if (*row.HelpString) {
                w.Default(key, row.HelpString);
                w.Default("\\" + progId, row.HelpString);
            } else {
                w.Key(key);
                w.Key("\\" + progId);
            }
            // This key is the one that Refresh looks for to count the class as registered.
            w.Default(key + "\\InprocServer32", path);
            w.Value(key + "\\InprocServer32", "ThreadingModel", "Both");
            w.Default(key + "\\ProgID", progId);
            w.Default(key + "\\TypeLib", libid);
            w.Default(key + "\\Version", version);
            // The way back from name to class, which Refresh reads to serve CLSIDFromProgID.
            w.Default("\\" + progId + "\\CLSID", clsid);
        }
        std::string error;
        const bool ok = w.Commit(error);
        // Done after a failed commit too, so that memory follows what the file really holds.
        RefreshClassRegistrations();
        if (!ok) com::SetErrorInfo("DllRegisterServer", error);
        return ok ? com::S_OK : com::SELFREG_E_CLASS;
    } catch (...) {
        return com::HandleEscapedException(std::current_exception(), "DllRegisterServer");
    }
}

// Takes every row, also those without New for which RegisterServer writes nothing; deleting an
// absent key changes nothing. As the queue holds deletions only, Apply handles it in a single
// pass.
com::HRESULT UnregisterServer()
{
    try {
        TRegistrationWriter w;
        for (const TCoclassInfo& row : CoclassTable()) {
            w.Delete("\\CLSID\\" + com::GuidToString(row.Clsid));
            w.Delete("\\" + std::string(kTypeLibName) + "." + row.Name);
        }
        for (const TTypeLibInterface& itf : TypeLibInterfaces()) w.Delete("\\Interface\\" + com::GuidToString(itf.Iid));
        // Removes the key with all that is below it, so every version of the type library goes,
        // not just the current one.
        w.Delete(TypeLibKey());
        std::string error;
        const bool ok = w.Commit(error);
        RefreshClassRegistrations();
        if (!ok) com::SetErrorInfo("DllUnregisterServer", error);
        return ok ? com::S_OK : com::SELFREG_E_CLASS;
    } catch (...) {
        return com::HandleEscapedException(std::current_exception(), "DllUnregisterServer");
    }
}

com::HRESULT GetClassObject(const com::CLSID& clsid, const com::IID& iid, void** object)
{
    if (!object) return com::E_POINTER;
    *object = nullptr;
    TAutoInitObjectFactory* factory = FactoryOf(clsid);
    if (!factory) return com::CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(iid, object);
}

// Both counts have to be zero. References held on a factory do not enter into it; a client that
// wants to keep the library for a factory uses LockServer.
com::HRESULT CanUnloadNow()
{
    return g_ServerObjectCount.load() == 0 && g_ServerLockCount.load() == 0 ? com::S_OK : com::S_FALSE;
}

com::HRESULT CoCreateInstance(const com::CLSID& clsid, com::IUnknown* outer, uint32_t context,
                              const com::IID& iid, void** object)
{
    try {
        if (!object) return com::E_POINTER;
        *object = nullptr;
        // One of the two flags is enough, and either leads to the same factory in this process. A
        // context of 5 passes, while 2 has neither bit and is refused.
        if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER))) return com::E_INVALIDARG;
        // Asked before the factory map, because the factories exist whether or not the class is
        // registered. After UnregisterServer this line is what stops creation.
        if (!Registrations().IsRegistered(clsid)) return com::REGDB_E_CLASSNOTREG;
        TAutoInitObjectFactory* factory = FactoryOf(clsid);
        if (!factory) return com::CLASS_E_CLASSNOTAVAILABLE;
        return factory->CreateInstance(outer, iid, object);
    } catch (...) {
        return com::HandleEscapedException(std::current_exception(), "CoCreateInstance");
    }
}

com::HRESULT CLSIDFromProgID(const std::string& progId, com::CLSID& clsid)
{
    try {
        return Registrations().ProgId(progId, clsid) ? com::S_OK : com::CO_E_CLASSSTRING;
    } catch (...) {
        return com::HandleEscapedException(std::current_exception(), "CLSIDFromProgID");
    }
}

}  // namespace admin
