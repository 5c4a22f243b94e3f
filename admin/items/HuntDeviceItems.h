// THuntDeviceDetails (coclass HuntDeviceDetails): a record item over one
// hunt device (record 74 of the server's fixed records; every text a long
// text) with a flag of its own, ValidDevice, true from construction and
// usable without a record. It gives its properties by name and as its
// keys, compares on DeviceIdentifier by default, copies from the PBX's
// device-line records and into the device synchronisation's device rows,
// and has three class operations for device kinds and record keys.
#pragma once

#include "admin/devicesync/DeviceRecords.h"
#include "admin/items/TRecordItem.h"
#include "common/protocol/ServerFixedRecords.h"
#include "common/soap/TSoapTransport.h"

namespace admin {

IZ_FORWARD(IHuntDeviceDetails)

#define IZ_TABLE_IHuntDeviceRecord(X)           \
    X(RW, DeviceUniqueRef, 0xC9, BSTR)          \
    X(RW, DeviceIdentifier, 0xCA, BSTR)         \
    X(RW, DeviceType, 0xCB, ICDDeviceType)      \
    X(RW, ResourceGroupUnique, 0xCC, BSTR)      \
    X(RW, AccessGroupUnique, 0xCD, BSTR)        \
    X(RW, SyncID, 0xCE, BSTR)                   \
    X(RW, PartitionID, 0xCF, BSTR)
#define IZ_TABLE_IHuntDeviceDetails(X) \
    IZ_TABLE_IHuntDeviceRecord(X)      \
    X(RW, ValidDevice, 0xD0, VARIANT_BOOL)
IZ_INTERFACE(IHuntDeviceDetails, IDispatch, "{E7097AEE-084C-49A0-8A78-D0BF72690ADF}", IZ_TABLE_IHuntDeviceDetails)

inline constexpr com::CLSID CLSID_HuntDeviceDetails = DataItemClsid("HuntDeviceDetails");
using CoHuntDeviceDetails = TCoCreator<IHuntDeviceDetails, CLSID_HuntDeviceDetails>;

class THuntDeviceDetails
    : public items::TRecordItem<THuntDeviceDetails, IHuntDeviceDetails, common::TFixedRecord> {
public:
    static const std::vector<items::TPropDesc>& Props();
    static constexpr uint16_t kRecordType = common::sfrHuntDevice;
    static constexpr DataSourceTypes kRecordKind = DataSourceTypes::HuntDeviceDetailsData;
    static constexpr const char* kRecordHook = "CopyFromHuntDeviceDetailsData";
    static constexpr bool kLendsRecord = true;

    void Initialize() override;
    const char* ClassName() const override { return "THuntDeviceDetails"; }
    IZ_RECORD_ITEM_MEMBERS(IZ_TABLE_IHuntDeviceRecord)
    HRESULT Get_ValidDevice(VARIANT_BOOL* Value) override;
    HRESULT Set_ValidDevice(VARIANT_BOOL Value) override;

    HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override;
    HRESULT GetAllKeys(IKeyCollection** Keys, ReturnCodes* RetVal) override;
    // Another item's record, then its ValidDevice (kinds 3 and 35).
    ReturnCodes CopyFromNativeDataItem(uint32_t Source) override;
    ReturnCodes CopyFromHuntDeviceDetailsNativeDataItem(uint32_t Source) override
    {
        return CopyFromNativeDataItem(Source);
    }
    ReturnCodes CopyToZelkDeviceData(uint32_t Destination) override;

    // Class operations.
    static ReturnCodes DeviceTypeToStr(ICDDeviceType DeviceType, std::string& Text);
    static ReturnCodes DeviceKindToDeviceType(const std::string& Kind, ICDDeviceType& DeviceType);
    static ReturnCodes UniqueRefNumPart(const std::string& UniqueRef, std::string& NumPart);

    bool ValidDevice = true;

protected:
    // The PBX's device lines: kinds 32 (a record) and 34 (a device-lines item).
    bool CopyFromOtherKind(DataSourceTypes kind, const char* routine, uint32_t Source, ReturnCodes& rc) override;
    int32_t CopyErrorNumber(const std::string& routine) const override;
    // Its routines record their exceptions under the item's module.
    bool RecordsUnderItemModule() const override { return true; }

private:
    void CopyDeviceLine(const common::TDeviceLinesProps& line);
};

}  // namespace admin
