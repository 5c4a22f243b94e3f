/*
 * Implements a hunt device item whose state is split between a fixed record, reached by property
 * name through Props(), and the ValidDevice flag kept in the item itself. Because the flag is
 * outside the record, name lookup, key listing and item-to-item copying each add it by hand to
 * what the record base does. Copies from device lines and to device rows translate between the
 * record's field names and those of the synchronisation. Three static helpers convert device
 * types, kind codes and record keys.
 */
#include "admin/items/HuntDeviceItems.h"

IZ_DISPATCH_GLUE(IHuntDeviceDetails, IDispatch, IZ_TABLE_IHuntDeviceDetails)

namespace admin {

using items::TPropKind;
using Traits = items::TRecordTraits<common::TFixedRecord>;

const std::vector<items::TPropDesc>& THuntDeviceDetails::Props()
{
    // Property and field names can differ: DeviceIdentifier is stored in Device_Name. ValidDevice
    // has no row because the record does not hold it.
    static const std::vector<items::TPropDesc> props = {
        {"DeviceUniqueRef", "Device_Unique_Ref", TPropKind::LongText},
        {"DeviceIdentifier", "Device_Name", TPropKind::LongText},
        {"DeviceType", "Device_Type", TPropKind::Int},
        {"ResourceGroupUnique", "Resource_Group_Unique", TPropKind::LongText},
        {"AccessGroupUnique", "Access_Group_Unique", TPropKind::LongText},
        {"SyncID", "Sync_ID", TPropKind::LongText},
        {"PartitionID", "Partition_ID", TPropKind::LongText},
    };
    return props;
}

void THuntDeviceDetails::Initialize()
{
    try {
        // The base runs first, so the two values set after it stand whatever the base assigns.
        TRecordItem::Initialize();
        DefaultCompareProperty = "DeviceIdentifier";
        ValidDevice = true;
    } catch (...) {
        RecordException(kErrInitialize, 101, "THuntDeviceDetails.Initialize");
    }
}

HRESULT THuntDeviceDetails::Get_ValidDevice(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ToVariantBool(ValidDevice);
    return com::S_OK;
}

HRESULT THuntDeviceDetails::Set_ValidDevice(VARIANT_BOOL Value)
{
    // Any non-zero value counts as true, so both 1 and the COM value -1 set the flag.
    ValidDevice = Value != 0;
    return com::S_OK;
}

HRESULT THuntDeviceDetails::GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal)
{
    // Answered before the table is searched, since Props() has no row for the flag. The text is
    // "1" or "0".
    if (SameName(PropName, "ValidDevice")) {
        if (PropValue) *PropValue = ValidDevice ? "1" : "0";
        if (RetVal) *RetVal = SUCCESS;
        return com::S_OK;
    }
    return PropStrValByTable(PropName, PropValue, RetVal, kErrFirstOwn);
}

HRESULT THuntDeviceDetails::GetAllKeys(IKeyCollection** Keys, ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    // Cleared up front so that the caller holds a null pointer if anything below raises.
    if (Keys) *Keys = nullptr;
    try {
        com::ComPtr<IKeyCollection> keys;
        GetCollection("AllKeys", keys.Put(), &rc);
        if (!keys) throw com::EOleException(com::E_FAIL, "No key collection");
        step = 110;
        // The seven names of Props() plus the flag; a property added there has to be added here
        // too to appear among the keys.
        for (const char* name : {"DeviceUniqueRef", "DeviceIdentifier", "DeviceType", "ResourceGroupUnique",
                                 "AccessGroupUnique", "SyncID", "PartitionID", "ValidDevice"})
            keys->AddItem(name, nullptr, &rc);
        // Detach passes the reference to the caller. With no Keys pointer the local holder keeps
        // it and releases the collection on return.
        if (Keys) *Keys = keys.Detach();
    } catch (...) {
        RecordException(10300, step, "THuntDeviceDetails.GetAllKeys");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Picks the error number by the end of the routine name, so
// "THuntDeviceDetails.CopyFromNativeDataItem" gives 10230. GetAllKeys also logs under 10300, so
// the routine name is needed to tell the two apart.
int32_t THuntDeviceDetails::CopyErrorNumber(const std::string& routine) const
{
    if (routine.ends_with(".CopyFromHuntDeviceDetailsData")) return 10220;
    if (routine.ends_with(".CopyFromNativeDataItem")) return 10230;
    if (routine.ends_with(".CopyFromZelkDevLinesPropData")) return 10300;
    if (routine.ends_with(".CopyFromZelkDevLinesPropNativeDataItem")) return 10350;
    return kErrFirstOwn;
}

ReturnCodes THuntDeviceDetails::CopyFromNativeDataItem(uint32_t Source)
{
    ReturnCodes rc = TRecordItem::CopyFromNativeDataItem(Source);
    // The flag follows only after a successful record copy, so a failed copy leaves it as it was.
    if (rc == SUCCESS)
        if (auto other = com::THandleTable::Instance().Resolve<THuntDeviceDetails>(Source)) ValidDevice = other->ValidDevice;
    return rc;
}

void THuntDeviceDetails::CopyDeviceLine(const common::TDeviceLinesProps& line)
{
    // Sets three fields and leaves the others, including DeviceType and the key, at their present
    // values.
    common::TFixedRecord& r = Live();
    Traits::SetText(r, FieldOf(Prop("DeviceIdentifier")), line.DirectoryNumber);
    Traits::SetText(r, FieldOf(Prop("SyncID")), line.DeviceID);
    Traits::SetText(r, FieldOf(Prop("PartitionID")), line.PartitionID);
}

// The returned bool says whether the kind was recognised, while rc says how the copy went. A
// recognised kind with an unusable source thus gives true with rc at FAILURE.
bool THuntDeviceDetails::CopyFromOtherKind(DataSourceTypes kind, const char* routine, uint32_t Source, ReturnCodes& rc)
{
    if (kind != DataSourceTypes::ZelkDevLinesPropData && kind != DataSourceTypes::ZelkDevLinesPropNativeDataItem)
        return false;
    const std::string name = routine;
    rc = FAILURE;
    int32_t step = 101;
    try {
        if (Source == 0) return true;
        step = 120;
        if (kind == DataSourceTypes::ZelkDevLinesPropData) {
            auto line = TNativeRecord<common::TDeviceLinesProps>::Resolve(Source);
            if (!line) return true;
            CopyDeviceLine(line->Value);
            rc = SUCCESS;
            return true;
        }
        // A device-lines item: its record (the handle it lends), then its key.
        auto other = com::THandleTable::Instance().Resolve<TBaseObject>(Source);
        if (!other) return true;
        com::ComPtr<IDataItem> item;
        if (com::Failed(other->QueryInterface(IDataItem::IID_, reinterpret_cast<void**>(item.Put()))) || !item)
            return true;
        // Starts at 0, a handle that resolves to nothing, so an item that lends no record ends in
        // FAILURE.
        uint32_t handle = 0;
        item->Get_APIObject(&handle);
        auto line = TNativeRecord<common::TDeviceLinesProps>::Resolve(handle);
        if (!line) return true;
        com::DISPID id = 0;
        // The line record has no field for the key, so it is read from the item by property name
        // through IDispatch, without needing the item's C++ class.
        if (com::Failed(item->GetIDsOfNames("DeviceUniqueRef", &id))) return true;
        com::Variant key;
        uint32_t argErr = 0;
        if (com::Failed(item->Invoke(id, com::DISPATCH_PROPERTYGET, nullptr, 0, &key, nullptr, &argErr)) ||
            key.Type() != com::VT_BSTR)
            return true;
        // Nothing is written until both the line and its key are in hand, so a failed lookup
        // leaves this item unchanged.
        CopyDeviceLine(line->Value);
        Traits::SetText(Live(), FieldOf(Prop("DeviceUniqueRef")), key.Bstr());
        rc = SUCCESS;
    } catch (...) {
        RecordException(CopyErrorNumber(name), step, name);
        rc = EXCEPTION_ERROR;
    }
    return true;
}

ReturnCodes THuntDeviceDetails::CopyToZelkDeviceData(uint32_t Destination)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        if (Destination == 0) return rc;
        auto device = TNativeRecord<TDeviceEx>::Resolve(Destination);
        if (!device) return rc;
        step = 120;
        const common::TFixedRecord& r = Live();
        TDeviceEx& d = device->Value;
        // The reverse of CopyDeviceLine: SyncID becomes DeviceID and DeviceIdentifier becomes
        // DirectoryNumber. The key and the flag go along as well.
        d.DeviceID = Traits::GetText(r, FieldOf(Prop("SyncID")));
        d.DirectoryNumber = Traits::GetText(r, FieldOf(Prop("DeviceIdentifier")));
        d.PartitionID = Traits::GetText(r, FieldOf(Prop("PartitionID")));
        d.DeviceUniqueRef = Traits::GetText(r, FieldOf(Prop("DeviceUniqueRef")));
        d.ValidDevice = ValidDevice;
        rc = SUCCESS;
    } catch (...) {
        RecordException(10400, step, "THuntDeviceDetails.CopyToZelkDeviceData");
        rc = EXCEPTION_ERROR;
    }
    return rc;
}

ReturnCodes THuntDeviceDetails::DeviceTypeToStr(ICDDeviceType DeviceType, std::string& Text)
{
    switch (DeviceType) {
    case ICDDeviceType::GatewayDevice: Text = "CT Gateway Device"; return SUCCESS;
    case ICDDeviceType::UnknownDevice: Text = "Vodevorir Console Device"; return SUCCESS;
    case ICDDeviceType::PrequeueDevice: Text = "Queue Location"; return SUCCESS;
    case ICDDeviceType::ServiceDevice: Text = "Service Device"; return SUCCESS;
    case ICDDeviceType::ParkDevice: Text = "Park Device"; return SUCCESS;
    // A type without a caption gives empty text, so nothing from an earlier call remains in Text.
    default: Text.clear(); return FAILURE;
    }
}

ReturnCodes THuntDeviceDetails::DeviceKindToDeviceType(const std::string& Kind, ICDDeviceType& DeviceType)
{
    // The codes are compared exactly, so "gw" is not taken for "GW". UnknownDevice has a caption
    // above but no code here.
    if (Kind == "GW") DeviceType = ICDDeviceType::GatewayDevice;
    else if (Kind == "PR") DeviceType = ICDDeviceType::PrequeueDevice;
    else if (Kind == "SV") DeviceType = ICDDeviceType::ServiceDevice;
    else if (Kind == "PK") DeviceType = ICDDeviceType::ParkDevice;
    else {
        // The output is overwritten on failure too, so callers must go by the return code.
        DeviceType = static_cast<ICDDeviceType>(0);
        return FAILURE;
    }
    return SUCCESS;
}

ReturnCodes THuntDeviceDetails::UniqueRefNumPart(const std::string& UniqueRef, std::string& NumPart)
{
    // Only a nine-character key is split: "ABC000123" gives "000123". The last six characters are
    // not checked to be digits.
    if (UniqueRef.size() != 9) {
        NumPart.clear();
        return FAILURE;
    }
    NumPart = UniqueRef.substr(3);
    return SUCCESS;
}

namespace {
// Besides the usual interfaces the row lists the comparer and the key manager.
const TCoclassRows huntDeviceItemsRows({
    {"HuntDeviceDetails", CLSID_HuntDeviceDetails, "",
     {IHuntDeviceDetails::IID_, IBaseAutoObject::IID_, IDataItem::IID_, IPropertyComparer::IID_,
      IKeyManager::IID_},
     &items::NewObject<THuntDeviceDetails>},
});
}  // namespace

}  // namespace admin
