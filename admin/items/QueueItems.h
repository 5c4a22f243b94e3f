// The queue items: TQueueDetails (coclass QueueDetails), a record item over
// one queue record (record 65 of the configuration fetch), and
// TQueueConfigurationItems (coclass QueueConfigurationItems), a composite
// that joins one QueueDetails item with the list of its overflow rules.
#pragma once

#include "admin/items/TRecordItem.h"

#include <string>

namespace admin {

IZ_FORWARD(IQueueDetails)
IZ_FORWARD(IQueueConfigurationItems)

#define IZ_TABLE_IQueueDetails(X)                       \
    X(RW, QueueUniqueRef, 0xC9, BSTR)                   \
    X(RW, QueueName, 0xCA, BSTR)                        \
    X(RW, QueueType, 0xCB, ICDQueueType)                \
    X(RW, QueueLocation, 0xCC, BSTR)                    \
    X(RW, HoldRecallTimer, 0xCD, int32_t)               \
    X(RW, TransferRecallTimer, 0xCE, int32_t)           \
    X(RW, ParkRecallTimer, 0xCF, int32_t)               \
    X(RW, DistributionType, 0xD0, ICDDistributionType)  \
    X(RW, PriorityRouting, 0xD1, VARIANT_BOOL)          \
    X(RW, WrapupInd, 0xD2, VARIANT_BOOL)                \
    X(RW, WrapupTime, 0xD3, int32_t)                    \
    X(RW, AutoUnavailableInd, 0xD4, VARIANT_BOOL)       \
    X(RW, CamponRecallTimer, 0xD5, int32_t)             \
    X(RW, AnswerDelay, 0xD6, int32_t)                   \
    X(RW, CompletionInd, 0xD7, VARIANT_BOOL)            \
    X(RW, CompletionTimeOut, 0xD8, int32_t)             \
    X(RW, CompletionLevel, 0xD9, int32_t)               \
    X(RW, CompletionRequired1, 0xDA, VARIANT_BOOL)      \
    X(RW, CompletionGroup1, 0xDB, BSTR)                 \
    X(RW, CompletionRequired2, 0xDC, VARIANT_BOOL)      \
    X(RW, CompletionGroup2, 0xDD, BSTR)                 \
    X(RW, CompletionRequired3, 0xDE, VARIANT_BOOL)      \
    X(RW, CompletionGroup3, 0xDF, BSTR)
IZ_INTERFACE(IQueueDetails, IDispatch, "{B873DA67-F900-4879-B6D2-29CCF42E61FC}", IZ_TABLE_IQueueDetails)

// The list of overflow rules is typed by the interface every response
// answers; the response class itself belongs to the configuration path.
#define IZ_TABLE_IQueueConfigurationItems(X)         \
    X(GET, QueueDetailsItem, 0xC9, IQueueDetails*)   \
    X(GET, QueueOverflowDetailsItems, 0xCA, IInfoObject*)
IZ_INTERFACE(IQueueConfigurationItems, IDispatch, "{94FA2746-D13E-47ED-86A6-449B17E3DADD}",
             IZ_TABLE_IQueueConfigurationItems)

inline constexpr com::CLSID CLSID_QueueDetails = DataItemClsid("QueueDetails");
inline constexpr com::CLSID CLSID_QueueConfigurationItems = DataItemClsid("QueueConfigurationItems");
using CoQueueDetails = TCoCreator<IQueueDetails, CLSID_QueueDetails>;
using CoQueueConfigurationItems = TCoCreator<IQueueConfigurationItems, CLSID_QueueConfigurationItems>;
// The coclass of the list of a queue's overflow rules.
inline constexpr const char* kQueueOverflowDetailsResponse = "QueueOverflowDetailsResponse";

class TQueueDetails : public items::TRecordItem<TQueueDetails, IQueueDetails, common::TDataRecord> {
public:
    static const std::vector<items::TPropDesc>& Props();
    static constexpr uint16_t kRecordType = common::cdrQueueDetails;
    static constexpr DataSourceTypes kRecordKind = DataSourceTypes::QueueDetailsData;
    static constexpr const char* kRecordHook = "CopyFromQueueDetailsData";
    static constexpr bool kLendsRecord = true;

    const char* ClassName() const override { return "TQueueDetails"; }
    IZ_RECORD_ITEM_MEMBERS(IZ_TABLE_IQueueDetails)
};

// One queue with the list of its overflow rules. Holds one counted
// reference to each from InitializeObject until it is destroyed (a
// front end that took one through a getter keeps it alive beyond the
// composite); lends no record (APIObject 0).
class TQueueConfigurationItems : public TAutoObjectImpl<TDataItemBase, IQueueConfigurationItems> {
public:
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT Get_QueueDetailsItem(IQueueDetails** Value) override;
    HRESULT Get_QueueOverflowDetailsItems(IInfoObject** Value) override;
    // The queue record goes to the queue item; the overflow list is filled
    // by the response that holds the composite.
    ReturnCodes CopyFromQueueDetailsData(uint32_t Source) override;
    const char* ClassName() const override { return "TQueueConfigurationItems"; }

private:
    com::ComPtr<IQueueDetails> queue_;
    com::ComPtr<IInfoObject> overflows_;
};

}  // namespace admin
