// The registry key item (coclass RegistryKey) and the registry key request
// (coclass RegistryKeyRequest) that carries such items to the registry
// client. A key item holds its path below its root, whether it may be
// created, its values (one typed property each, named as the value) and its
// sub-keys (again key items); both lists are array collections that the
// item owns from InitializeObject until it is destroyed. Both answer every
// interface of their bases (the key item the data item's comparer and key
// manager, the request the info object's index interfaces).
#pragma once

#include "admin/framework/TDataItemBase.h"
#include "admin/framework/TRequestBase.h"

namespace admin {

// The predefined key handles that the root keys stand for.
constexpr uint32_t kHKeyClassesRoot = 0x80000000u;
constexpr uint32_t kHKeyLocalMachine = 0x80000002u;
constexpr uint32_t kHKeyDynData = 0x80000006u;

class TRegistryKey : public TAutoObjectImpl<TDataItemBase, IRegistryKey> {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TRegistryKey"; }

    // IRegistryKey
    HRESULT Get_Name(BSTR* Value) override;
    HRESULT Set_Name(const BSTR& Value) override;
    HRESULT Get_CanCreate(VARIANT_BOOL* Value) override;
    HRESULT Set_CanCreate(VARIANT_BOOL Value) override;
    HRESULT Get_Values(ICollection** Value) override;
    HRESULT Get_SubKeys(ICollection** Value) override;
    // Appends Count new unnamed string or unsigned-integer properties; any
    // other kind creates nothing and answers INVALID_PARAMS.
    HRESULT AddValues(int32_t Count, DataTypes DataType, ReturnCodes* RetVal) override;
    HRESULT AddSubKeys(int32_t Count, ReturnCodes* RetVal) override;
    HRESULT Get_RootKey(RegistryRootKeys* Value) override;
    HRESULT Set_RootKey(RegistryRootKeys Value) override;

    // 1 to 7 give HKEY_CLASSES_ROOT to HKEY_DYN_DATA and answer 0; any other
    // value gives the handle 0 and answers -1.
    static int32_t RootKeyToHKey(RegistryRootKeys rootKey, uint32_t& hkey);
    static int32_t HKeyToRootKey(uint32_t hkey, RegistryRootKeys& rootKey);

    std::string Name;
    bool CanCreate = false;
    com::ComPtr<ICollection> Values;
    com::ComPtr<ICollection> SubKeys;
    uint32_t Root = 0;
};

class TRegistryKeyRequest : public TAutoObjectImpl<TRequestBase, IRegistryKeyRequest> {
public:
    void Initialize() override;
    const char* ClassName() const override { return "TRegistryKeyRequest"; }

    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override;
    // The item under the cursor, none when the cursor stands on none.
    HRESULT Get_RequestItem(IRegistryKey** Value) override;
};

}  // namespace admin
