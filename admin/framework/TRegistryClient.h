// TRegistryClient: the library's reader and writer of the registry, a
// synchronous client that serves registry key requests on the caller's
// thread. A load (LoadRegistryKeysRequest) reads each key item's tree, its
// string and integer values and its sub-keys, into the items; a save
// (SaveRegistryKeysRequest) writes the items' values back, creating keys
// where the item allows it. A save writes only what the items hold and
// never deletes a key or a value.
//
// The registry object keeps a root key (a predefined key handle), an access
// mask and the open key; the access mask is kept as a value. Not shared
// between threads: each owner has its own client.
//
// Besides its C++ operations the client answers IRegistryClient (through
// QueryInterface), whose members run the same operations.
#pragma once

#include "admin/framework/TAPIClientBase.h"

#include "common/platform/TRegistry.h"

#include <memory>
#include <string>
#include <vector>

namespace admin {

constexpr uint32_t kKeyRead = 0x20019u;
constexpr uint32_t kKeyWrite = 0x20006u;
constexpr uint32_t kKeyReadWrite = 0x2001Fu;
constexpr uint32_t kKeyAllAccess = 0xF003Fu;

// The registry kinds as the client reports them.
enum TRegistryKind : int32_t {
    kRegUnknown = 0,
    kRegString = 1,
    kRegExpandString = 2,
    kRegInteger = 3,
    kRegBinary = 4,
};

class TRegistryClient : public TSyncClient {
public:
    TRegistryClient();
    ~TRegistryClient() override;
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TRegistryClient"; }

    ReturnCodes InitializeAPI() override;
    ReturnCodes ExecuteRequest(IRequest* request) override;
    using TAPIClientBase::ExecuteRequest;
    ReturnCodes ProcessSynchronousRequest(IRequest* request) override;

    // The registry primitives. Failures of the opens and name reads go to
    // the request being served (none outside a request).
    uint32_t Access() const;
    void SetAccess(uint32_t access);
    uint32_t RootKey() const;
    void SetRootKey(uint32_t hkey);
    // The handle of the open key: a fresh non-zero number for each opening,
    // 0 while no key is open.
    uint32_t CurrentKey() const;
    std::string CurrentPath() const;
    bool LazyWrite() const;
    void SetLazyWrite(bool value);
    int32_t OpenKey(const std::string& key, bool canCreate = false);
    int32_t OpenKey(const std::string& key, bool canCreate, uint32_t access);
    int32_t CloseKey();
    int32_t OpenKeyRead(const std::string& key, bool canCreate = false) { return OpenKey(key, canCreate, kKeyRead); }
    int32_t OpenKeyWrite(const std::string& key, bool canCreate = false) { return OpenKey(key, canCreate, kKeyWrite); }
    int32_t OpenKeyReadWrite(const std::string& key, bool canCreate = false)
    {
        return OpenKey(key, canCreate, kKeyReadWrite);
    }
    int32_t OpenKeyAllAccess(const std::string& key, bool canCreate = false)
    {
        return OpenKey(key, canCreate, kKeyAllAccess);
    }
    int32_t GetKeyNames(std::vector<std::string>* names);
    int32_t GetValueNames(std::vector<std::string>* names);
    int32_t GetValueType(const std::string& name, int32_t& kind);
    int32_t ReadString(const std::string& name, std::string& value);
    int32_t ReadUnsignedInt(const std::string& name, uint32_t& value);
    int32_t WriteString(const std::string& name, const std::string& value);
    int32_t WriteUnsignedInt(const std::string& name, uint32_t value);

    // The predefined key's name in the registry file ("" for none).
    static std::string RootName(uint32_t hkey);

protected:
    void* GetInterface(const com::IID& iid) override;

private:
    struct TRegistryObject;

    // IRegistryClient, answered on the client's behalf: its IUnknown is the
    // client's, so it lives and dies with the client.
    class TClientInterface final : public IRegistryClient {
    public:
        explicit TClientInterface(TRegistryClient& owner) : owner_(owner) {}
        HRESULT QueryInterface(const com::IID& iid, void** object) override;
        uint32_t AddRef() override;
        uint32_t Release() override;

        HRESULT Get_Access(uint32_t* Value) override;
        HRESULT Set_Access(uint32_t Value) override;
        HRESULT Get_RootKey(uint32_t* Value) override;
        HRESULT Set_RootKey(uint32_t Value) override;
        HRESULT Get_CurrentKey(uint32_t* Value) override;
        HRESULT Get_CurrentPath(BSTR* Value) override;
        HRESULT Get_LazyWrite(VARIANT_BOOL* Value) override;
        HRESULT Set_LazyWrite(VARIANT_BOOL Value) override;
        HRESULT OpenKey(const BSTR& Key, ReturnCodes* RetVal) override;
        HRESULT OpenKey(const BSTR& Key, VARIANT_BOOL CanCreate, ReturnCodes* RetVal) override;
        HRESULT OpenKey(const BSTR& Key, uint32_t Access, ReturnCodes* RetVal) override;
        HRESULT OpenKey(const BSTR& Key, VARIANT_BOOL CanCreate, uint32_t Access, ReturnCodes* RetVal) override;
        HRESULT CloseKey(ReturnCodes* RetVal) override;
        HRESULT OpenKeyRead(const BSTR& Key, VARIANT_BOOL CanCreate, ReturnCodes* RetVal) override;
        HRESULT OpenKeyRead(const BSTR& Key, ReturnCodes* RetVal) override;
        HRESULT OpenKeyWrite(const BSTR& Key, VARIANT_BOOL CanCreate, ReturnCodes* RetVal) override;
        HRESULT OpenKeyWrite(const BSTR& Key, ReturnCodes* RetVal) override;
        HRESULT OpenKeyReadWrite(const BSTR& Key, VARIANT_BOOL CanCreate, ReturnCodes* RetVal) override;
        HRESULT OpenKeyReadWrite(const BSTR& Key, ReturnCodes* RetVal) override;
        HRESULT OpenKeyAllAccess(const BSTR& Key, VARIANT_BOOL CanCreate, ReturnCodes* RetVal) override;
        HRESULT OpenKeyAllAccess(const BSTR& Key, ReturnCodes* RetVal) override;
        HRESULT GetKeyNames(std::vector<std::string>* Strings, ReturnCodes* RetVal) override;
        HRESULT GetValueNames(std::vector<std::string>* Strings, ReturnCodes* RetVal) override;
        HRESULT GetValueType(const BSTR& Name, int32_t* Kind, ReturnCodes* RetVal) override;
        HRESULT ReadString(const BSTR& Name, BSTR* Value, ReturnCodes* RetVal) override;
        HRESULT ReadUnsignedInt(const BSTR& Name, uint32_t* Value, ReturnCodes* RetVal) override;
        HRESULT WriteString(const BSTR& Name, const BSTR& Value, ReturnCodes* RetVal) override;
        HRESULT WriteUnsignedInt(const BSTR& Name, uint32_t Value, ReturnCodes* RetVal) override;

    private:
        TRegistryClient& owner_;
    };

    ReturnCodes ProcessKeysRequest(IRequest* request, bool save);
    int32_t KeysRecursive(IRegistryKey* item, bool save);
    int32_t LoadAllValues(IRegistryKey* item);
    int32_t LoadValue(IRegistryKey* item, const std::string& name, bool text);
    int32_t LoadAllSubKeys(IRegistryKey* item);
    int32_t SaveAllValues(IRegistryKey* item);
    int32_t SaveAllSubKeys(IRegistryKey* item);
    // Assigns an error to the request being served, when there is one.
    void AssignRequestError(ReturnCodes lastError, int32_t errorCode);
    TRegistryObject& Registry() const;
    int32_t Caught(int32_t errorNumber, int32_t step, const char* routine);

    std::unique_ptr<TRegistryObject> registry_;
    TClientInterface clientInterface_{*this};
    com::ComPtr<IRequest> currentRequest_;
};

}  // namespace admin
