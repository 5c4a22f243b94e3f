// The business-hour break items: TBHBreak (coclass BHBreak), one break
// header over record 142 of the configuration fetch; TBHBreakItem (coclass
// BHBreakItem), one dated break over record 143; and two composites:
// TBHBreaksConfigurationItems (a header with the list of its break items,
// as a fetch of breaks returns them) and TBHBreakDetails (a header and one
// break item, amended together).
#pragma once

#include "admin/items/TRecordItem.h"

namespace admin {

IZ_FORWARD(IBHBreak)
IZ_FORWARD(IBHBreakItem)
IZ_FORWARD(IBHBreaksConfigurationItems)
IZ_FORWARD(IBHBreakDetails)

#define IZ_TABLE_IBHBreak(X)          \
    X(RW, BHUniqueRef, 0xC9, BSTR)    \
    X(RW, QueueUniqueRef, 0xCA, BSTR) \
    X(RW, DayType, 0xCB, int32_t)     \
    X(RW, DayDesc, 0xCC, BSTR)
IZ_INTERFACE(IBHBreak, IDispatch, "{9D26CE94-5FE3-4FFE-9478-3B2CA5D19ADA}", IZ_TABLE_IBHBreak)

#define IZ_TABLE_IBHBreakItem(X)                     \
    X(RW, BHIUniqueRef, 0xC9, BSTR)                  \
    X(RW, BHUniqueRef, 0xCA, BSTR)                   \
    X(RW, ReasonUniqueRef, 0xCB, BSTR)               \
    X(RW, BreakDate, 0xCC, common::TDateTime)        \
    X(RW, FromTime, 0xCD, common::TDateTime)         \
    X(RW, ToTime, 0xCE, common::TDateTime)           \
    X(RW, DestinationType, 0xCF, ICDRedirectionType) \
    X(RW, Destination, 0xD0, BSTR)
IZ_INTERFACE(IBHBreakItem, IDispatch, "{ED04AF10-9C52-465E-9750-1F7D6BD622C4}", IZ_TABLE_IBHBreakItem)

// The list of break items is typed by the interface every response
// answers; the response class itself belongs to the configuration path.
#define IZ_TABLE_IBHBreaksConfigurationItems(X) \
    X(GET, BHBreakItem, 0xC9, IBHBreak*)        \
    X(GET, BHBreakItemItems, 0xCA, IInfoObject*)
IZ_INTERFACE(IBHBreaksConfigurationItems, IDispatch, "{9ABCEC8A-E544-461D-8419-5B7F4FA27D67}",
             IZ_TABLE_IBHBreaksConfigurationItems)

#define IZ_TABLE_IBHBreakDetails(X)          \
    X(GET, BHBreakDataItem, 0xC9, IBHBreak*) \
    X(GET, BHBreakItemDataItem, 0xCA, IBHBreakItem*)
IZ_INTERFACE(IBHBreakDetails, IDispatch, "{AE49A075-8298-4BB8-81BC-93FF59CFDBC8}", IZ_TABLE_IBHBreakDetails)

inline constexpr com::CLSID CLSID_BHBreak = DataItemClsid("BHBreak");
inline constexpr com::CLSID CLSID_BHBreakItem = DataItemClsid("BHBreakItem");
inline constexpr com::CLSID CLSID_BHBreaksConfigurationItems = DataItemClsid("BHBreaksConfigurationItems");
inline constexpr com::CLSID CLSID_BHBreakDetails = DataItemClsid("BHBreakDetails");
using CoBHBreak = TCoCreator<IBHBreak, CLSID_BHBreak>;
using CoBHBreakItem = TCoCreator<IBHBreakItem, CLSID_BHBreakItem>;
using CoBHBreaksConfigurationItems = TCoCreator<IBHBreaksConfigurationItems, CLSID_BHBreaksConfigurationItems>;
using CoBHBreakDetails = TCoCreator<IBHBreakDetails, CLSID_BHBreakDetails>;
// The coclass of the list of a break's items.
inline constexpr const char* kBHBreakItemResponse = "BHBreakItemResponse";

class TBHBreak : public items::TRecordItem<TBHBreak, IBHBreak, common::TDataRecord> {
public:
    static const std::vector<items::TPropDesc>& Props();
    static constexpr uint16_t kRecordType = common::cdrBusinessHours;
    static constexpr DataSourceTypes kRecordKind = DataSourceTypes::BHBreakData;
    static constexpr const char* kRecordHook = "CopyFromBHBreakData";
    static constexpr bool kLendsRecord = true;

    const char* ClassName() const override { return "TBHBreak"; }
    IZ_RECORD_ITEM_MEMBERS(IZ_TABLE_IBHBreak)
};

class TBHBreakItem : public items::TRecordItem<TBHBreakItem, IBHBreakItem, common::TDataRecord> {
public:
    static const std::vector<items::TPropDesc>& Props();
    static constexpr uint16_t kRecordType = common::cdrBusinessHoursBreak;
    static constexpr DataSourceTypes kRecordKind = DataSourceTypes::BHBreakItemData;
    static constexpr const char* kRecordHook = "CopyFromBHBreakItemData";
    static constexpr bool kLendsRecord = true;

    const char* ClassName() const override { return "TBHBreakItem"; }
    IZ_RECORD_ITEM_MEMBERS(IZ_TABLE_IBHBreakItem)
};

// A break header with the list of its items; holds both until destroyed.
class TBHBreaksConfigurationItems : public TAutoObjectImpl<TDataItemBase, IBHBreaksConfigurationItems> {
public:
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT Get_BHBreakItem(IBHBreak** Value) override;
    HRESULT Get_BHBreakItemItems(IInfoObject** Value) override;
    ReturnCodes CopyFromBHBreakData(uint32_t Source) override;
    const char* ClassName() const override { return "TBHBreaksConfigurationItems"; }

private:
    com::ComPtr<IBHBreak> header_;
    com::ComPtr<IInfoObject> items_;
};

// A break header and one break item; holds both until destroyed.
class TBHBreakDetails : public TAutoObjectImpl<TDataItemBase, IBHBreakDetails> {
public:
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT Get_BHBreakDataItem(IBHBreak** Value) override;
    HRESULT Get_BHBreakItemDataItem(IBHBreakItem** Value) override;
    ReturnCodes CopyFromBHBreakData(uint32_t Source) override;
    ReturnCodes CopyFromBHBreakItemData(uint32_t Source) override;
    const char* ClassName() const override { return "TBHBreakDetails"; }

private:
    com::ComPtr<IBHBreak> header_;
    com::ComPtr<IBHBreakItem> item_;
};

}  // namespace admin
