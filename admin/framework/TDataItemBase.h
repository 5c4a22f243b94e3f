// TDataItemBase: the base of every data item, an automation object that
// wraps one native record of the process and copies itself from and into
// records of the kinds of DataSourceTypes (a Source or Destination is the
// record's handle). It answers
//  - IDataItem: copies dispatched by kind to one hook per kind (the base
//    hooks answer FAILURE), and the members a data-item class overrides;
//  - IPropertyComparer (and IObjectComparer): compares two items on one
//    property read as text through GetItemPropStrVal, in the locale's
//    order, with or without regard to case;
//  - IKeyManager: the item's key values for keyed collections, read
//    through GetItemPropStrVal.
//
// A data-item class owns its native record: it creates it in its
// InitializeObject before the base's, destroys it in its FinalizeObject
// before the base's, gives its handle as APIObject, overrides
// GetItemPropStrVal (names compared without regard to case) and the copy
// hooks of the kinds it copies from.
#pragma once

#include "admin/framework/TBaseAutoObject.h"

namespace admin {

// The copy-in hooks, in the order of the class's operations, with the kind
// each serves.
#define IZ_DATA_ITEM_COPY_HOOKS(X)                                                \
    X(CopyFromSessionInformationData, SessionInformationData)                     \
    X(CopyFromAgentDetailsData, AgentDetailsData)                                 \
    X(CopyFromHuntDeviceDetailsData, HuntDeviceDetailsData)                       \
    X(CopyFromNativeDataItem, NativeDataItem)                                     \
    X(CopyFromExtSourceDetailsData, ExtSourceDetailsData)                         \
    X(CopyFromExtSourcePropData, ExtSourcePropData)                               \
    X(CopyFromDefaultDetailsData, DefaultDetailsData)                             \
    X(CopyFromQueueDetailsData, QueueDetailsData)                                 \
    X(CopyFromFilterItemDetailsData, FilterItemDetailsData)                       \
    X(CopyFromEnvironmentPropertyData, EnvironmentPropertyData)                   \
    X(CopyFromQueueOverflowDetailsData, QueueOverflowDetailsData)                 \
    X(CopyFromBHBreakData, BHBreakData)                                           \
    X(CopyFromBHBreakItemData, BHBreakItemData)                                   \
    X(CopyFromQuarnServerRegSettingsData, QuarnServerRegSettingsData)             \
    X(CopyFromServerPropertyData, ServerPropertyData)                             \
    X(CopyFromZelkConnectionData, ZelkConnData)                                   \
    X(CopyFromZelkTemplateDeviceData, ZelkTemplateDeviceData)                     \
    X(CopyFromExtSourceMappingData, ExtSourceMappingData)                         \
    X(CopyFromExtSourceRuleHeaderData, ExtSourceRuleHeaderData)                   \
    X(CopyFromExtSourceRuleGroupData, ExtSourceRuleGroupData)                     \
    X(CopyFromDirectoryGroupDetailsData, DirectoryGroupDetailsData)               \
    X(CopyFromReasonCodeDetailsData, ReasonCodeDetailsData)                       \
    X(CopyFromQuarnServerStatisticsData, QuarnServerStatisticsData)               \
    X(CopyFromQuarnUlmetraStatisticsData, QuarnUlmetraStatisticsData)             \
    X(CopyFromDirectoryGroupAllocationData, DirectoryGroupAllocationData)         \
    X(CopyFromExtSourceRuleItemData, ExtSourceRuleItemData)                       \
    X(CopyFromServerInformationData, ServerInformationData)                       \
    X(CopyFromVersionInfoData, VersionInfoData)                                   \
    X(CopyFromDOMDocumentData, DOMDocumentData)                                   \
    X(CopyFromDorvanRoutePartitionData, DorvanRoutePartitionData)                 \
    X(CopyFromZelkDevLinesPropData, ZelkDevLinesPropData)                         \
    X(CopyFromZelkDevLinesPropNativeDataItem, ZelkDevLinesPropNativeDataItem)     \
    X(CopyFromHuntDeviceDetailsNativeDataItem, HuntDeviceDetailsNativeDataItem)

class TDataItemBase : public TAutoObjectImpl<TBaseAutoObject, IDataItem, IKeyManager, IPropertyComparer> {
public:
    void Initialize() override;
    const char* ClassName() const override { return "TDataItemBase"; }

    // IDataItem
    HRESULT CopyFrom(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal) override;
    HRESULT CopyTo(uint32_t Destination, DataSourceTypes DestinationType, ReturnCodes* RetVal) override;
    HRESULT Get_APIObject(uint32_t* Value) override;
    HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override;
    HRESULT CompareTo(uint32_t Item, DataSourceTypes ItemType, VARIANT_BOOL IgnoreUnique,
                      ReturnCodes* RetVal) override;
    HRESULT CreateNewInstance(DataSourceTypes DataSourceType, uint32_t* Instance, ReturnCodes* RetVal) override;

    // IObjectComparer and IPropertyComparer
    HRESULT CompareTo(IUnknown* Obj, CompareRelation* Relation, ReturnCodes* RetVal) override;
    HRESULT CompareObjects(IUnknown* Obj1, IUnknown* Obj2, CompareRelation* Relation, ReturnCodes* RetVal) override;
    HRESULT Get_CompareCaseSensitive(VARIANT_BOOL* Value) override;
    HRESULT Set_CompareCaseSensitive(VARIANT_BOOL Value) override;
    HRESULT Get_CompareProperty(BSTR* Value) override;
    HRESULT Set_CompareProperty(const BSTR& Value) override;
    HRESULT Get_DefaultCompareProperty(BSTR* Value) override;

    // IKeyManager
    HRESULT GetAllKeys(IKeyCollection** Keys, ReturnCodes* RetVal) override;
    HRESULT VerifyKey(const BSTR& Key, ReturnCodes* RetVal) override;
    HRESULT VerifyKeys(IKeyCollection* Keys, ReturnCodes* RetVal) override;
    HRESULT GetKeyValue(const BSTR& Key, BSTR* Value, ReturnCodes* RetVal) override;
    HRESULT Get_KeyValue(const BSTR& Key, BSTR* Value) override;
    HRESULT GetKeysValues(IKeyCollection* Keys, IKeyCollection** Values, VARIANT_BOOL VerifyOnly,
                          ReturnCodes* RetVal) override;
    HRESULT GetCollection(const BSTR& KeyName, IKeyCollection** CollectionObj, ReturnCodes* RetVal) override;

    // The copy hooks: FAILURE and nothing done in the base, but for the
    // native hunt-device item, NOT_IMPLEMENTED.
#define IZ_DECLARE_COPY_HOOK(Hook, Kind) virtual ReturnCodes Hook(uint32_t Source);
    IZ_DATA_ITEM_COPY_HOOKS(IZ_DECLARE_COPY_HOOK)
#undef IZ_DECLARE_COPY_HOOK
    virtual ReturnCodes CopyToQuarnServerRegSettingsData(uint32_t Destination);
    virtual ReturnCodes CopyToZelkDeviceData(uint32_t Destination);

    std::string CompareProperty;
    std::string DefaultCompareProperty;
    bool CompareCaseSensitive = false;

protected:
    TDataItemBase() = default;
    void* GetInterface(const com::IID& iid) override;
};

// The NativeDataItem copy of an item that owns one native record (its
// Record): Source names another live item of the same class, whose record
// goes through the class's own record-kind copy (as 0 when that item has
// no record any more, which the record-kind copy answers as it answers any
// missing source); that copy's answer is the answer. Source 0, or a handle
// of anything else, answers FAILURE. An exception is handed to `failed`
// (from its catch block), and EXCEPTION_ERROR answered.
template <class Item, class Failed>
ReturnCodes CopyFromItemRecord(Item& self, uint32_t Source, ReturnCodes (Item::*recordCopy)(uint32_t),
                               Failed&& failed)
{
    if (Source == 0) return FAILURE;
    try {
        auto source = com::THandleTable::Instance().Resolve<Item>(Source);
        if (!source) return FAILURE;
        return (self.*recordCopy)(source.Get()->Record.Handle());
    } catch (...) {
        failed();
        return EXCEPTION_ERROR;
    }
}

}  // namespace admin
