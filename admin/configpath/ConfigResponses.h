// The configuration responses: the nineteen response classes in which a
// configuration fetch hands its records back to the front end. Each is a
// response (TResponseBase) whose items are data items of one coclass; they
// differ only by a row of settings (TResponseRow): the record kinds taken,
// the item coclass, whether they keep indexes, and the kind of record that
// the two-level ones pass on to the list inside their current item (a
// queue's overflow rules, a break's items). The external-source property
// response turns the scrambled password properties into plain text on
// their way in.
//
// Every class is a coclass named after it without the leading T, with a
// default interface I<coclass> whose one property ResponseItem gives the
// current item under its own interface. The unit registers the nineteen
// class factories when the library is loaded.
//
// A response is filled by one client and read by the front end after the
// request has completed; it takes no lock.
#pragma once

#include "admin/framework/Coclasses.h"
#include "admin/framework/TInfoObjectBase.h"
#include "admin/items/AgentItems.h"
#include "admin/items/BreakItems.h"
#include "admin/items/HuntDeviceItems.h"
#include "admin/items/QueueItems.h"
#include "admin/items/QueueRuleItems.h"
#include "admin/items/SettingsItems.h"
#include "admin/items/SourceItems.h"
#include "admin/items/TeamItems.h"

#include <vector>

namespace admin {

#define IZ_TABLE_IAgentDetailsResponse(X) X(GET, ResponseItem, 0xC9, IAgentDetails*)
#define IZ_TABLE_IHuntDeviceDetailsResponse(X) X(GET, ResponseItem, 0xC9, IHuntDeviceDetails*)
#define IZ_TABLE_IExtSourceDetailsResponse(X) X(GET, ResponseItem, 0xC9, IExtSourceDetails*)
#define IZ_TABLE_IExtSourcePropResponse(X) X(GET, ResponseItem, 0xC9, IExtSourceProp*)
#define IZ_TABLE_IExtSourceMappingResponse(X) X(GET, ResponseItem, 0xC9, IExtSourceMapping*)
#define IZ_TABLE_IExtSourceRuleHeaderResponse(X) X(GET, ResponseItem, 0xC9, IExtSourceRuleHeader*)
#define IZ_TABLE_IExtSourceRuleGroupResponse(X) X(GET, ResponseItem, 0xC9, IExtSourceRuleGroup*)
#define IZ_TABLE_IDefaultDetailsResponse(X) X(GET, ResponseItem, 0xC9, IDefaultDetails*)
#define IZ_TABLE_IQueueDetailsResponse(X) X(GET, ResponseItem, 0xC9, IQueueDetails*)
#define IZ_TABLE_IFilterItemDetailsResponse(X) X(GET, ResponseItem, 0xC9, IFilterItemDetails*)
#define IZ_TABLE_IEnvironmentPropertyResponse(X) X(GET, ResponseItem, 0xC9, IEnvironmentProperty*)
#define IZ_TABLE_IQueueOverflowDetailsResponse(X) X(GET, ResponseItem, 0xC9, IQueueOverflowDetails*)
#define IZ_TABLE_IQueueConfigurationItemsResponse(X) X(GET, ResponseItem, 0xC9, IQueueConfigurationItems*)
#define IZ_TABLE_IBHBreakItemResponse(X) X(GET, ResponseItem, 0xC9, IBHBreakItem*)
#define IZ_TABLE_IBHBreaksConfigurationItemsResponse(X) X(GET, ResponseItem, 0xC9, IBHBreaksConfigurationItems*)
#define IZ_TABLE_IDirectoryGroupDetailsResponse(X) X(GET, ResponseItem, 0xC9, IDirectoryGroupDetails*)
#define IZ_TABLE_IReasonCodeDetailsResponse(X) X(GET, ResponseItem, 0xC9, IReasonCodeDetails*)
#define IZ_TABLE_IDirectoryGroupAllocationResponse(X) X(GET, ResponseItem, 0xC9, IDirectoryGroupAllocation*)
#define IZ_TABLE_IExtSourceRuleItemResponse(X) X(GET, ResponseItem, 0xC9, IExtSourceRuleItem*)

// X(Name, item interface, interface identifier, class identifier), in the
// order the classes are registered.
#define IZ_CONFIG_RESPONSES(X) \
    X(AgentDetails, IAgentDetails, "{65DAA58E-D777-4135-B329-E81B4A39214C}", "{E9875616-37F7-4B3F-8E16-C14F672B9173}") \
    X(HuntDeviceDetails, IHuntDeviceDetails, "{F9824A0C-D81F-47CE-8FFA-799A840C9027}", "{BF373896-18E9-4038-9032-0D62EB04B62D}") \
    X(ExtSourceDetails, IExtSourceDetails, "{5C9E028E-DF21-44A8-A4ED-3947B2737CAC}", "{92A1A561-645F-4D27-BF95-4854186DBD6D}") \
    X(ExtSourceProp, IExtSourceProp, "{B97D4910-300E-4839-9739-394A7171E16A}", "{B4F44085-71BE-4912-9689-A818D2212F3E}") \
    X(ExtSourceMapping, IExtSourceMapping, "{DFD8EEA5-C9B2-4844-8A38-B4502E6492B3}", "{1EF7AE99-60BB-42FE-AE29-E6E22D4C2DDD}") \
    X(ExtSourceRuleHeader, IExtSourceRuleHeader, "{AF7B6340-75F6-45A3-AD29-4D94B4571B15}", "{1FFC3499-549E-4FFA-BE05-6701BBCFC961}") \
    X(ExtSourceRuleGroup, IExtSourceRuleGroup, "{7E1A6691-8772-4D04-AFD4-4BA5A6EF67D1}", "{49097590-0FBE-4214-A7F0-A59D2F38469F}") \
    X(DefaultDetails, IDefaultDetails, "{4284D6AC-D68A-45A7-9DD6-F4DEEC69CEFC}", "{1B1E4A2D-0DA4-48BF-89DA-B3AA8518F798}") \
    X(QueueDetails, IQueueDetails, "{201BF2FB-C979-45A2-A693-C50C990C127A}", "{584FE03F-5795-45A4-B706-75FD6869878E}") \
    X(FilterItemDetails, IFilterItemDetails, "{11639626-F05A-41AC-8A6B-5AC71738D92A}", "{4F696430-081B-4291-90D8-8E739AD406C6}") \
    X(EnvironmentProperty, IEnvironmentProperty, "{9EB3736A-DC0C-4DB0-B3B8-E4E3CF813420}", "{4ED92CFA-26AD-4D46-AF0E-CF705432E9DC}") \
    X(QueueOverflowDetails, IQueueOverflowDetails, "{5F12F60D-4F34-4722-BAD0-7722625E7133}", "{E092316F-CCC1-4104-993B-90399AE90328}") \
    X(QueueConfigurationItems, IQueueConfigurationItems, "{D046509F-2D29-4DFA-844A-8D32BB2C9D09}", "{97406E8E-CDB2-40E1-A692-E9B0B1819E63}") \
    X(BHBreakItem, IBHBreakItem, "{0C7ED6D3-602F-4650-8A1D-DCF6DD3AF5BB}", "{5C2A4341-8F2C-41A3-BFC3-DAA4531E21A6}") \
    X(BHBreaksConfigurationItems, IBHBreaksConfigurationItems, "{1C157E22-BB01-4621-8AA7-43BA500337E8}", "{A4DA6791-AAED-42F9-A1DA-E7F87B295BA6}") \
    X(DirectoryGroupDetails, IDirectoryGroupDetails, "{85E21FA6-B010-4BF8-BCB4-7818933854A2}", "{08F74CF7-AD84-45D4-A12D-7432F9DE45E2}") \
    X(ReasonCodeDetails, IReasonCodeDetails, "{B73D03C2-1A70-4F0E-B090-DA0BE64F527E}", "{A4AF55C1-2A43-4EB7-9A2D-2F7BF3A258E6}") \
    X(DirectoryGroupAllocation, IDirectoryGroupAllocation, "{F2BDB51F-8D7E-4965-AB12-45EE4F4118CB}", "{562CC4F3-F639-4238-8FED-DB87719D4113}") \
    X(ExtSourceRuleItem, IExtSourceRuleItem, "{C1921447-F532-4F49-A597-D0704F684C4B}", "{DB2D0068-1E22-4EA0-976E-953DDBE15412}")

#define IZ_DECLARE_CONFIG_RESPONSE(Name, ItemItf, ItfGuid, ClsGuid)                                 \
    IZ_FORWARD(I##Name##Response)                                                                   \
    IZ_INTERFACE(I##Name##Response, IDispatch, ItfGuid, IZ_TABLE_I##Name##Response)                 \
    inline constexpr com::CLSID CLSID_##Name##Response = com::MakeGuid(ClsGuid);                    \
    using Co##Name##Response = TCoCreator<I##Name##Response, CLSID_##Name##Response>;
IZ_CONFIG_RESPONSES(IZ_DECLARE_CONFIG_RESPONSE)
#undef IZ_DECLARE_CONFIG_RESPONSE

// The settings by which one response class differs from the others.
struct TResponseRow {
    const char* ClassName = "";
    std::vector<DataSourceTypes> Kinds;  // the record kinds it takes as new items
    bool MultiIndexed = false;
    bool OwnValidateIndexKey = false;    // validates index keys under its own name
    bool KeyManaged = false;             // answers the key-manager interfaces
    bool DecodesPasswords = false;
    // A two-level response: records of InnerKind go to the list that
    // InnerList takes from the current item, logged under InnerRoutine.
    DataSourceTypes InnerKind = DataSourceTypes::UnknownDataSourceType;
    com::ComPtr<IInfoObject> (*InnerList)(IUnknown* item) = nullptr;
    const char* InnerRoutine = "";
    com::ComPtr<IUnknown> (*NewItem)() = nullptr;  // a new item of its item coclass
};

class TConfigResponseBase : public TResponseBase {
public:
    void Initialize() override;
    const char* ClassName() const override { return Row().ClassName; }

    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override;
    HRESULT VerifySourceType(DataSourceTypes SourceType, ReturnCodes* RetVal) override;
    HRESULT ValidateIndexKey(const BSTR& IndexKey, ReturnCodes* RetVal) override;
    HRESULT ProcessNewInfo(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal) override;
    HRESULT ProcessPasswords(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal) override;

    virtual const TResponseRow& Row() const = 0;

protected:
    TConfigResponseBase() = default;
    void* GetInterface(const com::IID& iid) override;
    // The current item under `iid` (none when there is no current item).
    void CurrentItemAs(const com::IID& iid, void** Value, const char* routine);
    void RecordTagged(int32_t errorNumber, int32_t step, const char* operation);

private:
    ReturnCodes ProcessInner(uint32_t Source);
};

template <class Itf, class ItemItf, const TResponseRow& TheRow>
class TConfigResponse : public TAutoObjectImpl<TConfigResponseBase, Itf> {
public:
    const TResponseRow& Row() const override { return TheRow; }
    HRESULT Get_ResponseItem(ItemItf** Value) override
    {
        if (!Value) return com::E_POINTER;
        this->CurrentItemAs(ItemItf::IID_, reinterpret_cast<void**>(Value), "ResponseItem");
        return com::S_OK;
    }
};

#define IZ_CONFIG_RESPONSE_CLASS(Name, ItemItf, ItfGuid, ClsGuid) \
    extern const TResponseRow k##Name##ResponseRow;               \
    using T##Name##Response = TConfigResponse<I##Name##Response, ItemItf, k##Name##ResponseRow>;
IZ_CONFIG_RESPONSES(IZ_CONFIG_RESPONSE_CLASS)
#undef IZ_CONFIG_RESPONSE_CLASS

}  // namespace admin
