// The queue routing rule items: TFilterItemDetails (coclass
// FilterItemDetails), one call filter entry of a queue over record 68 of
// the configuration fetch, and TQueueOverflowDetails (coclass
// QueueOverflowDetails), one overflow rule of a queue over record 130.
// Record items; neither lends its record (APIObject 0).
#pragma once

#include "admin/items/TRecordItem.h"

namespace admin {

// Declares two record items, their dispatch interfaces and the creators for them. The member
// tables generate both the interface and the accessors of the class, while the static members of
// the class tell the TRecordItem base which record it wraps and which source kind it takes. The
// base receives the class itself as its first template argument, which is how it can reach those
// members without virtual calls. A new property therefore needs a row in the member table and one
// in Props.
IZ_FORWARD(IFilterItemDetails)
IZ_FORWARD(IQueueOverflowDetails)

#define IZ_TABLE_IFilterItemDetails(X)              \
    X(RW, QueueUniqueRef, 0xC9, BSTR)               \
    X(RW, FilterUniqueRef, 0xCA, BSTR)              \
    X(RW, FilterItemUniqueRef, 0xCB, BSTR)          \
    X(RW, FilterType, 0xCC, ICDQueueFilterType)     \
    X(RW, FilterDescription, 0xCD, BSTR)            \
    X(RW, FilterItemSeq, 0xCE, int32_t)             \
    X(RW, FilterItemData, 0xCF, BSTR)               \
    X(RW, RouteTag, 0xD0, BSTR)                     \
    X(RW, FilterPriority, 0xD1, int32_t)            \
    X(RW, FilterProcessType, 0xD2, int32_t)         \
    X(RW, DataContent, 0xD3, BSTR)                  \
    X(RW, Salutation, 0xD4, BSTR)                   \
    X(RW, ResourceGroupUnique, 0xD5, BSTR)
IZ_INTERFACE(IFilterItemDetails, IDispatch, "{73C98A8E-E848-47B5-8710-B8DDA41BEC39}", IZ_TABLE_IFilterItemDetails)

#define IZ_TABLE_IQueueOverflowDetails(X)                    \
    X(RW, QueueUniqueRef, 0xC9, BSTR)                        \
    X(RW, OverflowType, 0xCA, ICDOverflowType)               \
    X(RW, QueueIndex, 0xCB, BSTR)                            \
    X(RW, OverflowDestinationType, 0xCC, ICDRedirectionType) \
    X(RW, OverflowDestination, 0xCD, BSTR)                   \
    X(RW, OverflowData, 0xCE, int32_t)
IZ_INTERFACE(IQueueOverflowDetails, IDispatch, "{57E1AF15-B163-400F-970D-C3C6C8C8696D}",
             IZ_TABLE_IQueueOverflowDetails)

inline constexpr com::CLSID CLSID_FilterItemDetails = DataItemClsid("FilterItemDetails");
// The id is computed at compile time from this text, so the text is part of the class's identity
// and not just a label.
inline constexpr com::CLSID CLSID_QueueOverflowDetails = DataItemClsid("QueueOverflowDetails");
using CoFilterItemDetails = TCoCreator<IFilterItemDetails, CLSID_FilterItemDetails>;
using CoQueueOverflowDetails = TCoCreator<IQueueOverflowDetails, CLSID_QueueOverflowDetails>;

class TFilterItemDetails
    : public items::TRecordItem<TFilterItemDetails, IFilterItemDetails, common::TDataRecord> {
public:
    // Has to stay static and keep this signature, since it is defined once for the class and not
    // per object.
    static const std::vector<items::TPropDesc>& Props();
    // The record type selects the layout, and with it the fields a blank record gets and the
    // positions that Index finds.
    static constexpr uint16_t kRecordType = common::cdrQueueFilterItem;
    static constexpr DataSourceTypes kRecordKind = DataSourceTypes::FilterItemDetailsData;
    // The hook's name is plain text, so the compiler does not notice when it and the method it
    // names drift apart.
    static constexpr const char* kRecordHook = "CopyFromFilterItemDetailsData";
    // Differs from TQueueDetails, which sets this to true.
    static constexpr bool kLendsRecord = false;

    // Carries the leading T, unlike the coclass name FilterItemDetails used for the class id.
    const char* ClassName() const override { return "TFilterItemDetails"; }
    // Must be given the same table as the interface, or the class would lack overrides for some of
    // its pure virtual members.
    IZ_RECORD_ITEM_MEMBERS(IZ_TABLE_IFilterItemDetails)
};

class TQueueOverflowDetails
    : public items::TRecordItem<TQueueOverflowDetails, IQueueOverflowDetails, common::TDataRecord> {
public:
    static const std::vector<items::TPropDesc>& Props();
    // Paired with kRecordKind below: one names the stored record, the other the source it is
    // copied from. They belong to the same rule record and change together.
    static constexpr uint16_t kRecordType = common::cdrQueueOverflow;
    static constexpr DataSourceTypes kRecordKind = DataSourceTypes::QueueOverflowDetailsData;
    static constexpr const char* kRecordHook = "CopyFromQueueOverflowDetailsData";
    static constexpr bool kLendsRecord = false;

    const char* ClassName() const override { return "TQueueOverflowDetails"; }
    IZ_RECORD_ITEM_MEMBERS(IZ_TABLE_IQueueOverflowDetails)
};

}  // namespace admin
