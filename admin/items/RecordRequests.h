// The record requests: the request coclasses that carry configuration
// records between the front end and the configuration path (an operator's
// logon and logoff, the amendments and deletions of agents, devices,
// properties, sources, queues, breaks and groups), the configuration
// request that fetches one kind of records into a response it makes for
// itself, and the two team configuration requests that file the records
// belonging to each agent or directory source in the lists of its item.
//
// They are one family of requests (TRequestBase) that differ only by a row
// of settings (TRequestRow): the item coclass, the event number that
// completes an item, whether they keep indexes, the record kinds they take
// and whether a taken record updates the current item or starts a new one,
// and the record kinds filed into the lists of the current item. Each is a
// coclass named after it without the leading T, with a default interface
// I<coclass> whose one property RequestItem gives the current item under
// its own interface. Five of those interfaces are declared with the type
// library's framework (the upgrade managers hold such requests); their
// members are declared here on an interface of the same identifier derived
// from them. The unit registers its nineteen class factories when the
// library is loaded.
//
// A request has no lock of its own (the request base's rules apply).
#pragma once

#include "admin/framework/Coclasses.h"
#include "admin/framework/TRequestBase.h"
#include "admin/items/AgentItems.h"
#include "admin/items/BreakItems.h"
#include "admin/items/HuntDeviceItems.h"
#include "admin/items/QueueItems.h"
#include "admin/items/QueueRuleItems.h"
#include "admin/items/SettingsItems.h"
#include "admin/items/SourceItems.h"
#include "admin/items/TeamItems.h"

#include <string>
#include <vector>

namespace admin {

#define IZ_TABLE_IAgentDetailsRequest(X) X(GET, RequestItem, 0xC9, IAgentDetails*)
#define IZ_TABLE_IConfigurationRequest(X) X(GET, RequestItem, 0xC9, IConfiguration*)
#define IZ_TABLE_IHuntDeviceDetailsRequest(X) X(GET, RequestItem, 0xC9, IHuntDeviceDetails*)
#define IZ_TABLE_IEnvironmentPropertyRequestFull(X) X(GET, RequestItem, 0xC9, IEnvironmentProperty*)
#define IZ_TABLE_IDefaultDetailsRequest(X) X(GET, RequestItem, 0xC9, IDefaultDetails*)
#define IZ_TABLE_IExtSourcePropRequestFull(X) X(GET, RequestItem, 0xC9, IExtSourceProp*)
#define IZ_TABLE_IExtSourceMappingRequestFull(X) X(GET, RequestItem, 0xC9, IExtSourceMapping*)
#define IZ_TABLE_IExtSourceDetailsRequestFull(X) X(GET, RequestItem, 0xC9, IExtSourceDetails*)
#define IZ_TABLE_IExtSourceRuleHeaderRequest(X) X(GET, RequestItem, 0xC9, IExtSourceRuleHeader*)
#define IZ_TABLE_IExtSourceRuleGroupRequest(X) X(GET, RequestItem, 0xC9, IExtSourceRuleGroup*)
#define IZ_TABLE_IQueueDetailsRequest(X) X(GET, RequestItem, 0xC9, IQueueDetails*)
#define IZ_TABLE_IFilterItemDetailsRequest(X) X(GET, RequestItem, 0xC9, IFilterItemDetails*)
#define IZ_TABLE_IQueueOverflowDetailsRequest(X) X(GET, RequestItem, 0xC9, IQueueOverflowDetails*)
#define IZ_TABLE_IBHBreakDetailsRequest(X) X(GET, RequestItem, 0xC9, IBHBreakDetails*)
#define IZ_TABLE_IBHBreakItemRequest(X) X(GET, RequestItem, 0xC9, IBHBreakItem*)
#define IZ_TABLE_IDirectoryGroupDetailsRequest(X) X(GET, RequestItem, 0xC9, IDirectoryGroupDetails*)
#define IZ_TABLE_IAgentTeamConfigurationRequest(X) X(GET, RequestItem, 0xC9, IAgentTeamConfiguration*)
#define IZ_TABLE_IExtSourceRuleItemRequestFull(X) X(GET, RequestItem, 0xC9, IExtSourceRuleItem*)
#define IZ_TABLE_IExtSourceTeamConfigRequest(X) X(GET, RequestItem, 0xC9, IExtSourceTeamConfig*)

// X(Name, item interface, default interface, its parent, interface identifier,
// class identifier), in the order the classes are registered.
#define IZ_RECORD_REQUESTS(X) \
    X(AgentDetails, IAgentDetails, IAgentDetailsRequest, IDispatch, "{CDBE2F6D-C1BD-449D-AEE9-64E719DBDBF1}", "{4A534D09-5EAD-4F39-8307-4F0930E085BC}") \
    X(Configuration, IConfiguration, IConfigurationRequest, IDispatch, "{1173E1C1-34C2-4603-8691-3476D2E9019F}", "{0D55EFCC-CB1E-41C7-9A22-05D91BE9FA48}") \
    X(HuntDeviceDetails, IHuntDeviceDetails, IHuntDeviceDetailsRequest, IDispatch, "{CB966D62-F1DC-4195-B12F-69DAC5B89E78}", "{13E0EDEA-7F86-405C-8FA7-0DC4C94649BC}") \
    X(EnvironmentProperty, IEnvironmentProperty, IEnvironmentPropertyRequestFull, IEnvironmentPropertyRequest, "{497FE423-204E-4DE7-87CC-157547EAE726}", "{FDACCFC3-8068-4ADF-A755-C1004442258F}") \
    X(DefaultDetails, IDefaultDetails, IDefaultDetailsRequest, IDispatch, "{A164FAF8-E955-43CB-AC6B-AA79F6247D50}", "{B61855C3-0F9C-4060-A070-9089A71B2ECA}") \
    X(ExtSourceProp, IExtSourceProp, IExtSourcePropRequestFull, IExtSourcePropRequest, "{246FE2D0-F6CA-40A0-8C2D-788112905183}", "{E8A3B57C-44A6-4426-9232-1CFC6468BDAF}") \
    X(ExtSourceMapping, IExtSourceMapping, IExtSourceMappingRequestFull, IExtSourceMappingRequest, "{D46744C6-97F2-4166-94AE-517B638423EB}", "{110092F2-2D5A-438F-9F33-9A8620FF2E21}") \
    X(ExtSourceDetails, IExtSourceDetails, IExtSourceDetailsRequestFull, IExtSourceDetailsRequest, "{FF57867B-10A7-4EC8-9361-1EE9C04D2FDA}", "{70F445C4-120E-4F5F-BB07-64658218B508}") \
    X(ExtSourceRuleHeader, IExtSourceRuleHeader, IExtSourceRuleHeaderRequest, IDispatch, "{8BD4860A-FB43-463D-A81C-20C851C5CD09}", "{CB0DF85C-7CCE-4489-9CE6-B1C53A7AC03D}") \
    X(ExtSourceRuleGroup, IExtSourceRuleGroup, IExtSourceRuleGroupRequest, IDispatch, "{658BB18B-CBDD-4011-8CA7-92C0E06555C7}", "{42C91483-4586-419A-AFE2-92E046762CB7}") \
    X(QueueDetails, IQueueDetails, IQueueDetailsRequest, IDispatch, "{D59012AF-CA51-4CF4-8EEB-15CDAAC6CAE5}", "{30E272A4-1C1C-465F-B487-52354DD5448E}") \
    X(FilterItemDetails, IFilterItemDetails, IFilterItemDetailsRequest, IDispatch, "{A34DF8B5-977A-4192-BA9F-813340671A2B}", "{CE2E0CED-DC3E-4219-8DF3-3B51BE0801E5}") \
    X(QueueOverflowDetails, IQueueOverflowDetails, IQueueOverflowDetailsRequest, IDispatch, "{2F6349EE-55A6-4086-87A4-8C697E2EB851}", "{EC9C5186-BFBD-4EED-BC6A-F9CFF1202EC3}") \
    X(BHBreakDetails, IBHBreakDetails, IBHBreakDetailsRequest, IDispatch, "{FDC3DE7D-FA68-4AA7-B3C3-5FF76989408D}", "{F3D40F67-BC15-472B-9F86-835FEEAAFA72}") \
    X(BHBreakItem, IBHBreakItem, IBHBreakItemRequest, IDispatch, "{11B61862-5262-4FDE-AB91-09A87F7F160D}", "{D2E78791-1E33-4DBD-B72E-79B5B4477799}") \
    X(DirectoryGroupDetails, IDirectoryGroupDetails, IDirectoryGroupDetailsRequest, IDispatch, "{FF68CBBA-B322-410E-A716-F684C3786CFB}", "{19DAAAA5-C1C8-4090-8BB7-730270E3EC36}") \
    X(AgentTeamConfiguration, IAgentTeamConfiguration, IAgentTeamConfigurationRequest, IDispatch, "{34482337-158A-4FAF-8326-935EDD5BF6FD}", "{4F5D73D8-D2A9-4967-94AC-D04A240E6F4B}") \
    X(ExtSourceRuleItem, IExtSourceRuleItem, IExtSourceRuleItemRequestFull, IExtSourceRuleItemRequest, "{16333DB7-549B-4AFF-84B5-E12BCC085979}", "{D8846CF6-DA2D-468E-B36E-CCAF48B2FEF3}") \
    X(ExtSourceTeamConfig, IExtSourceTeamConfig, IExtSourceTeamConfigRequest, IDispatch, "{E9DEAA96-DC47-47CE-9BB0-B8DDE991289F}", "{A0006C71-E2B2-44BD-A97F-D7E6B9C5CD5C}")

#define IZ_DECLARE_RECORD_REQUEST(Name, ItemItf, Itf, Parent, ItfGuid, ClsGuid)        \
    IZ_FORWARD(Itf)                                                                    \
    IZ_INTERFACE(Itf, Parent, ItfGuid, IZ_TABLE_##Itf)                                 \
    inline constexpr com::CLSID CLSID_##Name##Request = com::MakeGuid(ClsGuid);        \
    using Co##Name##Request = TCoCreator<Itf, CLSID_##Name##Request>;
IZ_RECORD_REQUESTS(IZ_DECLARE_RECORD_REQUEST)
#undef IZ_DECLARE_RECORD_REQUEST

// A record kind that a team request files into a list of its current item.
struct TListFiling {
    DataSourceTypes Kind;
    const char* Routine;                                // "Process" + the kind's name
    com::ComPtr<IInfoObject> (*List)(IUnknown* item);  // the list of the current item
};

// The settings by which one request class differs from the others.
struct TRequestRow {
    const char* ClassName = "";
    com::ComPtr<IUnknown> (*NewItem)() = nullptr;  // a new item of its item coclass
    int32_t SignalEvent = 2;
    bool MultiIndexed = false;
    bool StartsEmpty = false;  // no first item: records of its kind make the items
    // Its own VerifySourceType: the kinds it takes, and the UpdateCurrent it
    // sets first (true: a record fills the current item; false: a new one).
    bool OwnVerify = false;
    std::vector<DataSourceTypes> Kinds;
    bool UpdateCurrentOnVerify = false;
    bool OwnValidateIndexKey = false;
    std::vector<TListFiling> Filings;
    bool AssignsResponse = false;  // the configuration request's response by CfgType
    RequestTypes Type = RequestTypes::DBConfigRequest;
    DataSourceTypes DefaultSource = DataSourceTypes::UnknownDataSourceType;  // of record lists
    bool VerifyLeavesUpdateCurrent = false;  // its own check leaves UpdateCurrent as it is
    // The module its exception records carry: the family's fixed tag when
    // none, the object's own module identifier when OwnModule is set.
    const char* Module = nullptr;
    bool OwnModule = false;
    int32_t RequestItemError = 10210;  // the error number of Get_RequestItem's records
};

class TRecordRequestBase : public TRequestBase {
public:
    void Initialize() override;
    const char* ClassName() const override { return Row().ClassName; }
    std::string ToStr() override;
    using TRequestBase::ToStr;

    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override;
    HRESULT VerifySourceType(DataSourceTypes SourceType, ReturnCodes* RetVal) override;
    HRESULT ValidateIndexKey(const BSTR& IndexKey, ReturnCodes* RetVal) override;
    HRESULT ProcessNewInfo(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal) override;
    HRESULT AssignResponse(ReturnCodes* RetVal) override;

    virtual const TRequestRow& Row() const = 0;

protected:
    TRecordRequestBase() = default;
    // The current item under `iid` (none when the cursor stands on none).
    void CurrentItemAs(const com::IID& iid, void** Value);
    void RecordTagged(int32_t errorNumber, int32_t step, const std::string& operation);
    // The same under the object's own module identifier.
    void RecordOwnModule(int32_t errorNumber, int32_t step, const std::string& operation);

private:
    ReturnCodes FileInList(const TListFiling& filing, uint32_t Source);
    // The configuration request's response for the CfgType of its item.
    void MakeResponseByCfgType();
};

template <class Itf, class ItemItf, const TRequestRow& TheRow>
class TRecordRequest : public TAutoObjectImpl<TRecordRequestBase, Itf> {
public:
    const TRequestRow& Row() const override { return TheRow; }
    HRESULT Get_RequestItem(ItemItf** Value) override
    {
        if (!Value) return com::E_POINTER;
        this->CurrentItemAs(ItemItf::IID_, reinterpret_cast<void**>(Value));
        return com::S_OK;
    }
};

#define IZ_RECORD_REQUEST_CLASS(Name, ItemItf, Itf, Parent, ItfGuid, ClsGuid) \
    extern const TRequestRow k##Name##RequestRow;                            \
    using T##Name##Request = TRecordRequest<Itf, ItemItf, k##Name##RequestRow>;
IZ_RECORD_REQUESTS(IZ_RECORD_REQUEST_CLASS)
#undef IZ_RECORD_REQUEST_CLASS

}  // namespace admin
