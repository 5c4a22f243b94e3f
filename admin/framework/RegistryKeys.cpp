/*
 * Builds registry key items and the request that carries them, with errors logged rather than
 * thrown. InitializeObject creates both collections, so it has to run before AddValues and
 * AddSubKeys can append to them. The root is held as a numeric handle and translated to and from
 * the enumeration at the property boundary. Most results travel in RetVal while the HRESULT stays
 * S_OK, and a step counter kept beside the work tells the log how far a routine got.
 */
#include "admin/framework/RegistryKeys.h"

#include "admin/framework/Coclasses.h"
#include "admin/framework/Properties.h"

#include <stdexcept>

namespace admin {

namespace {
// The key and its request keep the modules of their kinds ("D", "R") for
// their log lines; their own routines record exceptions under the
// library's tag.
void RecordTagged(const TBaseObject& object, int32_t errorNumber, int32_t step, const char* routine)
{
    // The exception is read from the running handler, so this must be called from inside a catch
    // block; elsewhere current_exception is null.
    GlobalLogObjectException(errorNumber, step, "IZZARDE", std::current_exception(), routine, object.ClassName());
}

// Makes an array collection (at step `made`), holds it in `into` and makes
// `owner` its owner (the steps `held`, `held` + 10 and `held` + 20); a
// collection that is not made is skipped and `into` stays empty.
void HoldOwnedArray(com::ComPtr<ICollection>& into, IUnknown* owner, int32_t& step, int32_t made, int32_t held)
{
    // The step is the caller's variable, so its catch block logs how far this got. For Values the
    // sequence is 101, 110, 120, 130; for SubKeys it is 150, 160, 170, 180.
    step = made;
    auto created = CoArrayCollection::Create();
    if (!created) return;
    step = held;
    into = created.As<ICollection>();
    step = held + 10;
    auto control = created.As<IBaseObjectControl>();
    step = held + 20;
    // A collection without the control interface is still held in `into`, just without an owner.
    if (control) control->Set_Owner(owner);
}
}  // namespace

// ---------------------------------------------------------------- TRegistryKey

int32_t TRegistryKey::RootKeyToHKey(RegistryRootKeys rootKey, uint32_t& hkey)
{
    // The enumeration counts from 1 and the handles run consecutively from kHKeyClassesRoot, so 3
    // becomes 0x80000000 + 2, which is kHKeyLocalMachine.
    const auto n = static_cast<int32_t>(rootKey);
    if (n < 1 || n > 7) {
        hkey = 0;
        return -1;
    }
    hkey = kHKeyClassesRoot + static_cast<uint32_t>(n - 1);
    return 0;
}

int32_t TRegistryKey::HKeyToRootKey(uint32_t hkey, RegistryRootKeys& rootKey)
{
    // The inverse of RootKeyToHKey over the same seven handles: 0x80000006 gives 6 + 1 = 7. The
    // bounds test comes first because the subtraction is unsigned and would wrap for smaller
    // handles.
    if (hkey < kHKeyClassesRoot || hkey > kHKeyDynData) {
        rootKey = RegistryRootKeys::UnknownRootKey;
        return -1;
    }
    rootKey = static_cast<RegistryRootKeys>(static_cast<int32_t>(hkey - kHKeyClassesRoot) + 1);
    return 0;
}

void TRegistryKey::Initialize()
{
    try {
        TDataItemBase::Initialize();
        Name.clear();
        CanCreate = false;
        // Zero lies below the handle range, so Get_RootKey answers UnknownRootKey until a root is
        // set.
        Root = 0;
    } catch (...) {
        RecordTagged(*this, kErrInitialize, 101, "TRegistryKey.Initialize");
    }
}

HRESULT TRegistryKey::InitializeObject(ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            // Going through IRegistryKey names one path to IUnknown, and both collections get that
            // same pointer as owner.
            IUnknown* self = static_cast<IRegistryKey*>(this);
            HoldOwnedArray(Values, self, step, 101, 110);
            HoldOwnedArray(SubKeys, self, step, 150, 160);
            step = 200;
            TDataItemBase::InitializeObject(&rc);
        } catch (...) {
            RecordTagged(*this, kErrInitializeObject, step, "TRegistryKey.InitializeObject");
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TRegistryKey::FinalizeObject(ReturnCodes* RetVal)
{
    // The collections stay until the key is destroyed.
    ReturnCodes rc = FAILURE;
    try {
        const HRESULT hr = TDataItemBase::FinalizeObject(&rc);
        // A failed HRESULT is turned into an exception so that it takes the same logging path and
        // ends as EXCEPTION_ERROR in RetVal.
        if (com::Failed(hr)) throw com::EOleException(hr, "FinalizeObject failed");
    } catch (...) {
        RecordTagged(*this, kErrFinalizeObject, 101, "TRegistryKey.FinalizeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TRegistryKey::Get_Name(BSTR* Value)
{
    if (Value) *Value = Name;
    return com::S_OK;
}

HRESULT TRegistryKey::Set_Name(const BSTR& Value)
{
    Name = Value;
    return com::S_OK;
}

HRESULT TRegistryKey::Get_CanCreate(VARIANT_BOOL* Value)
{
    if (Value) *Value = com::ToVariantBool(CanCreate);
    return com::S_OK;
}

HRESULT TRegistryKey::Set_CanCreate(VARIANT_BOOL Value)
{
    CanCreate = Value != 0;
    return com::S_OK;
}

HRESULT TRegistryKey::Get_Values(ICollection** Value)
{
    // Detach empties a temporary copy, so the caller receives a reference of its own and the
    // member keeps the collection.
    if (Value) *Value = com::ComPtr<ICollection>(Values).Detach();
    return com::S_OK;
}

HRESULT TRegistryKey::Get_SubKeys(ICollection** Value)
{
    if (Value) *Value = com::ComPtr<ICollection>(SubKeys).Detach();
    return com::S_OK;
}

HRESULT TRegistryKey::AddValues(int32_t Count, DataTypes DataType, ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            // The data type picks a factory once, before the loop; a null pointer afterwards means
            // an unsupported type.
            ReturnCodes (*create)(IProperty**) = nullptr;
            if (DataType == DataTypes::StringDataType) create = &TStringProperty::CreateInstanceAsBase;
            if (DataType == DataTypes::UnsignedIntDataType) create = &TUnsignedIntProperty::CreateInstanceAsBase;
            if (!create) {
                // Registry values are texts and unsigned integers only; a
                // property of another kind would never be loaded or saved.
                rc = INVALID_PARAMS;
            } else {
                step = 110;
                // A Count of zero or less skips the loop and answers SUCCESS without touching
                // Values.
                for (int32_t i = 0; i < Count; ++i) {
                    step = 120;
                    com::ComPtr<IProperty> prop;
                    create(prop.Put());
                    // A property that could not be made is skipped, so SUCCESS does not promise
                    // that Count items were added.
                    if (!prop) continue;
                    step = 130;
                    ReturnCodes ignored = FAILURE;
                    prop->InitializeProperty(com::VARIANT_FALSE, "", com::VARIANT_FALSE, NativeObject(), &ignored);
                    step = 140;
                    // Without InitializeObject there is no collection; the throw is logged with
                    // step 140 and becomes EXCEPTION_ERROR.
                    if (!Values) throw std::runtime_error("Values collection not assigned");
                    Values->AddItem(prop.Get(), &ignored);
                }
                rc = SUCCESS;
            }
        } catch (...) {
            RecordTagged(*this, kErrFirstOwn, step, "TRegistryKey.AddValues");
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TRegistryKey::AddSubKeys(int32_t Count, ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            for (int32_t i = 0; i < Count; ++i) {
                step = 110;
                auto key = CoRegistryKey::Create();
                if (!key) continue;
                step = 120;
                // Checked in each pass after a key is made. If an exception ends the loop, keys
                // appended by earlier passes stay in the collection.
                if (!SubKeys) throw std::runtime_error("SubKeys collection not assigned");
                ReturnCodes ignored = FAILURE;
                SubKeys->AddItem(key.Get(), &ignored);
            }
            rc = SUCCESS;
        } catch (...) {
            RecordTagged(*this, kErrFirstOwn, step, "TRegistryKey.AddSubKeys");
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TRegistryKey::Get_RootKey(RegistryRootKeys* Value)
{
    RegistryRootKeys root = RegistryRootKeys::UnknownRootKey;
    HKeyToRootKey(Root, root);
    if (Value) *Value = root;
    return com::S_OK;
}

HRESULT TRegistryKey::Set_RootKey(RegistryRootKeys Value)
{
    // The -1 for an unknown root is not passed on: the call answers S_OK, Root becomes 0, and
    // Get_RootKey then reads UnknownRootKey.
    RootKeyToHKey(Value, Root);
    return com::S_OK;
}

// ---------------------------------------------------------------- TRegistryKeyRequest

void TRegistryKeyRequest::Initialize()
{
    try {
        TRequestBase::Initialize();
        RequestType = RequestTypes::UnknownRequestType;
        RequestSubType = RequestSubTypes::UnknownRequestSubType;
        UpdateCurrent = false;
        SignalEvent = -1000;
    } catch (...) {
        RecordTagged(*this, kErrInitialize, 101, "TRegistryKeyRequest.Initialize");
    }
}

HRESULT TRegistryKeyRequest::CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        // Cleared before any work, so the caller never sees a stale pointer after a failure.
        if (Item) *Item = nullptr;
        try {
            auto key = CoRegistryKey::Create();
            // Without an output pointer nothing can be handed over, so the new key is dropped and
            // the answer stays FAILURE. Otherwise the caller takes over the reference.
            if (key && Item) {
                *Item = key.As<IUnknown>().Detach();
                rc = SUCCESS;
            }
        } catch (...) {
            RecordTagged(*this, kErrFirstOwn, 101, "TRegistryKeyRequest.CreateInfoItem");
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TRegistryKeyRequest::Get_RequestItem(IRegistryKey** Value)
{
    if (Value) *Value = nullptr;
    try {
        com::ComPtr<IDataItem> item;
        Get_InfoItem(item.Put());
        // The interface is queried into a reference for the caller, while `item` gives up its own
        // at the end of the block. On an exception Value stays null and the call still answers
        // S_OK.
        if (item && Value) *Value = item.As<IRegistryKey>().Detach();
    } catch (...) {
        RecordTagged(*this, 10210, 101, "TRegistryKeyRequest.Get_RequestItem");
    }
    return com::S_OK;
}

}  // namespace admin
