// The record requests in the test program: one table over the family's
// rows (defaults, kinds taken, index keys, the current item), the
// configuration request's response, the team requests' filing.
#include "admin/configpath/ConfigResponses.h"
#include "admin/framework/ObjectControl.h"
#include "admin/framework/testing/TFrontEnd.h"
#include "admin/items/RecordRequests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace admin::tests {
namespace {

using com::ComPtr;
using K = DataSourceTypes;
using testing::TFrontEnd;

// A blank record of an item class's own kind, kept alive by Holder.
struct TRecordFixture {
    // Owns the record's Ref with its type erased. A shared_ptr<void> made from a typed shared_ptr
    // still runs the typed destructor, so one fixture struct serves every item class.
    std::shared_ptr<void> Holder;
    // Stays 0 until BlankRecordOf fills it. It is a plain number and holds no reference, so keep
    // the whole fixture in a local while the handle is in use, not just this field.
    uint32_t Handle = 0;
};

// Builds the record from the item's own Traits and kRecordType, so the handle is of the kind that
// item reads. The Ref goes on the heap because the fixture is returned by value and copies of it
// must share one owner.
template <class Item>
TRecordFixture BlankRecordOf()
{
    auto ref = std::make_shared<typename Item::Record::Ref>(Item::Record::New(Item::Traits::Blank(Item::kRecordType)));
    return {ref, (*ref)->Handle()};
}

// Returns IUnknown so that the factories of unrelated coclasses share one signature and fit the
// Create columns of the tables below. The word template is required because As is a member
// template of a type that depends on Co.
template <class Co>
ComPtr<IUnknown> Make()
{
    return Co::Create().template As<IUnknown>();
}

// Gives the ICollection count, or -1 when the object does not offer that interface. A missing
// interface therefore fails a check for 0 instead of passing as an empty list.
int32_t Count(IUnknown* obj)
{
    auto c = ComPtr<IUnknown>(obj).As<ICollection>();
    int32_t n = -1;
    if (c) c->Get_Count(&n);
    return n;
}

// RequestItem through late binding: the current item, or null.
ComPtr<IUnknown> RequestItem(IUnknown* request)
{
    auto disp = ComPtr<IUnknown>(request).As<IDispatch>();
    auto r = TFrontEnd::Get(disp.Get(), "RequestItem");
    EXPECT_TRUE(r.Ok()) << std::hex << r.hr;
    // Any type other than an interface pointer, an empty value included, counts as no current
    // item. The type is tested before Unknown() is read. The check above is an EXPECT because a
    // fatal ASSERT cannot be used in a function that returns a value.
    if (r.Value.Type() != com::VT_UNKNOWN && r.Value.Type() != com::VT_DISPATCH) return {};
    return ComPtr<IUnknown>(r.Value.Unknown());
}

// Passes a record straight to ProcessNewInfo without asking VerifySourceType first. Tests can thus
// see how a request files a kind that its own check would refuse. The returned code is the
// request's answer.
ReturnCodes Feed(IUnknown* request, uint32_t handle, K kind)
{
    ReturnCodes rc = SUCCESS;
    ComPtr<IUnknown>(request).As<IInfoObject>()->ProcessNewInfo(handle, kind, &rc);
    return rc;
}

// Expected behaviour of one request class. Coclass is just the label in failure traces; the object
// comes from Create, without the library or its registration.
struct TFamilyRow {
    const char* Coclass;
    std::function<ComPtr<IUnknown>()> Create;
    com::IID ItemIid;
    // Also tells the team requests apart: the two rows with -1000 are the ones expected to start
    // without an item.
    int32_t SignalEvent;
    // The flag expected on a new request. It does not depend on IndexKey: ExtSourcePropRequest has
    // the flag set but no key listed.
    bool MultiIndexed;
    std::vector<K> Kinds;  // empty: every kind refused
    // The value expected after each VerifySourceType call, taken or refused. It is true for every
    // row without kinds and for AgentDetailsRequest, which takes a kind and still leaves the flag
    // on.
    bool UpdateCurrentAfterVerify;
    const char* IndexKey;  // a property its own index check knows, lower case; null: base check
};

// The table is a local static, built on the first call and returned by reference, so the size
// check and the loop see the same rows.
const std::vector<TFamilyRow>& Family()
{
    static const std::vector<TFamilyRow> rows = {
        {"AgentDetailsRequest", Make<CoAgentDetailsRequest>, IAgentDetails::IID_, 2, false,
         {K::SessionInformationData}, true, nullptr},
        {"ConfigurationRequest", Make<CoConfigurationRequest>, IConfiguration::IID_, 101, false, {}, true, nullptr},
        {"HuntDeviceDetailsRequest", Make<CoHuntDeviceDetailsRequest>, IHuntDeviceDetails::IID_, 2, true,
         {K::HuntDeviceDetailsData, K::ZelkDevLinesPropData, K::ZelkDevLinesPropNativeDataItem}, false,
         "deviceidentifier"},
        {"EnvironmentPropertyRequest", Make<CoEnvironmentPropertyRequest>, IEnvironmentProperty::IID_, 2, false,
         {K::EnvironmentPropertyData}, false, nullptr},
        {"DefaultDetailsRequest", Make<CoDefaultDetailsRequest>, IDefaultDetails::IID_, 2, false, {}, true, nullptr},
        {"ExtSourcePropRequest", Make<CoExtSourcePropRequest>, IExtSourceProp::IID_, 2, true, {K::ExtSourcePropData},
         false, nullptr},
        {"ExtSourceMappingRequest", Make<CoExtSourceMappingRequest>, IExtSourceMapping::IID_, 2, false,
         {K::ExtSourceMappingData}, false, nullptr},
        {"ExtSourceDetailsRequest", Make<CoExtSourceDetailsRequest>, IExtSourceDetails::IID_, 2, false,
         {K::ExtSourceDetailsData}, false, nullptr},
        {"ExtSourceRuleHeaderRequest", Make<CoExtSourceRuleHeaderRequest>, IExtSourceRuleHeader::IID_, 2, false, {},
         true, nullptr},
        {"ExtSourceRuleGroupRequest", Make<CoExtSourceRuleGroupRequest>, IExtSourceRuleGroup::IID_, 2, false, {},
         true, nullptr},
        {"QueueDetailsRequest", Make<CoQueueDetailsRequest>, IQueueDetails::IID_, 2, false, {}, true, nullptr},
        {"FilterItemDetailsRequest", Make<CoFilterItemDetailsRequest>, IFilterItemDetails::IID_, 2, false, {}, true,
         nullptr},
        {"QueueOverflowDetailsRequest", Make<CoQueueOverflowDetailsRequest>, IQueueOverflowDetails::IID_, 2, false,
         {}, true, nullptr},
        {"BHBreakDetailsRequest", Make<CoBHBreakDetailsRequest>, IBHBreakDetails::IID_, 2, false, {}, true, nullptr},
        {"BHBreakItemRequest", Make<CoBHBreakItemRequest>, IBHBreakItem::IID_, 2, false, {}, true, nullptr},
        {"DirectoryGroupDetailsRequest", Make<CoDirectoryGroupDetailsRequest>, IDirectoryGroupDetails::IID_, 2,
         false, {}, true, nullptr},
        {"AgentTeamConfigurationRequest", Make<CoAgentTeamConfigurationRequest>, IAgentTeamConfiguration::IID_,
         -1000, true, {K::AgentDetailsData}, false, "loginname"},
        {"ExtSourceRuleItemRequest", Make<CoExtSourceRuleItemRequest>, IExtSourceRuleItem::IID_, 2, false,
         {K::ExtSourceRuleItemData}, false, nullptr},
        {"ExtSourceTeamConfigRequest", Make<CoExtSourceTeamConfigRequest>, IExtSourceTeamConfig::IID_, -1000, true,
         {K::ExtSourceDetailsData}, false, "sourcedescription"},
    };
    return rows;
}

TEST(RecordRequestsTest, EveryClassOfTheFamilyByItsRow)
{
    // Catches a row lost from or added to the table. The library tests expect the same number of
    // record requests, so a new class means changing both.
    ASSERT_EQ(Family().size(), 19u);
    for (const auto& row : Family()) {
        SCOPED_TRACE(row.Coclass);
        auto request = row.Create();
        ASSERT_TRUE(request);
        auto req = request.As<IRequest>();
        auto async = request.As<IAsync>();
        auto info = request.As<IInfoObject>();
        auto indexed = request.As<IMultiIndexInfoObject>();
        ASSERT_TRUE(req && async && info && indexed);
        EXPECT_TRUE(request.As<IBaseAutoObject>() && request.As<ICollection>() && request.As<IArrayCollection>() &&
                    request.As<IEnumerator>() && request.As<IAPIError>());
        RequestTypes type{};
        RequestSubTypes subType{};
        req->Get_RequestType(&type);
        req->Get_RequestSubType(&subType);
        EXPECT_EQ(type, RequestTypes::DBConfigRequest);
        EXPECT_EQ(subType, RequestSubTypes::UnknownRequestSubType);
        // Starts at 0, a value no row expects, so a getter that leaves its output untouched fails
        // the check.
        int32_t signal = 0;
        async->Get_SignalEvent(&signal);
        EXPECT_EQ(signal, row.SignalEvent);
        // Compared with zero rather than with 1, since the COM true value is -1.
        VARIANT_BOOL multi = 0;
        indexed->Get_MultiIndexed(&multi);
        EXPECT_EQ(multi != 0, row.MultiIndexed);

        // A record request starts with one current item; a team request with none.
        const bool team = row.SignalEvent == -1000;
        // UpdateCurrent and the item count go together at the start: a record request has the flag
        // on and one item, a team request has it off and none.
        VARIANT_BOOL update = 0;
        info->Get_UpdateCurrent(&update);
        EXPECT_EQ(update != 0, !team);
        EXPECT_EQ(Count(request.Get()), team ? 0 : 1);
        auto item = RequestItem(request.Get());
        EXPECT_EQ(static_cast<bool>(item), !team);
        // Having an item is not enough: it must answer to the row's interface, which shows that
        // the request made an item of its own class.
        if (item) {
            ComPtr<IUnknown> typed;
            EXPECT_EQ(item->QueryInterface(row.ItemIid, reinterpret_cast<void**>(typed.Put())), com::S_OK);
        }

        // Kinds taken: exactly the row's; the classes with a check of their
        // own set UpdateCurrent first, whatever the answer.
        for (int32_t kind = 0; kind <= 35; ++kind) {
            // Reset for every kind to a code that neither outcome expects, so an answer left over
            // from the previous kind cannot pass.
            ReturnCodes rc = EXCEPTION_ERROR;
            info->VerifySourceType(static_cast<K>(kind), &rc);
            // With an empty Kinds list the search finds nothing, so all 36 values from 0 to 35
            // must give FAILURE.
            const bool takes = std::find(row.Kinds.begin(), row.Kinds.end(), static_cast<K>(kind)) != row.Kinds.end();
            EXPECT_EQ(rc, takes ? SUCCESS : FAILURE) << "kind " << kind;
            // Read after each kind because the check itself may change the flag.
            // HuntDeviceDetailsRequest, for example, starts with it on and must read off from kind
            // 0 onwards, even for kinds it refuses.
            info->Get_UpdateCurrent(&update);
            EXPECT_EQ(update != 0, row.UpdateCurrentAfterVerify) << "kind " << kind;
        }

        // Index keys checked against the request's own item kind.
        ReturnCodes rc = EXCEPTION_ERROR;
        if (row.IndexKey) {
            indexed->ValidateIndexKey(row.IndexKey, &rc);
            EXPECT_EQ(rc, SUCCESS);
            indexed->AddIndex(row.IndexKey, &rc);
            EXPECT_EQ(rc, SUCCESS);
        }
        // Runs after AddIndex on purpose: holding one valid index must not make an unknown
        // property name acceptable.
        if (row.IndexKey) {
            indexed->ValidateIndexKey("NoSuchProperty", &rc);
            EXPECT_EQ(rc, FAILURE);
        }

        // After the walk has passed the (only) item there is no current item.
        if (!team) {
            // There is no call to First, because the item is already current from creation and a
            // single Next passes it. The code Next returns is not checked, just that RequestItem
            // is then null.
            auto cursor = request.As<IEnumerator>();
            cursor->Next(&rc);
            EXPECT_FALSE(RequestItem(request.Get()));
        }
    }
}

// The configuration request makes the response of its item's CfgType once.
struct TCfgCase {
    // Kept as a plain number and cast in SetCfgType, so the tests can also set values that have no
    // row, such as 0 or 76.
    int32_t CfgType;
    ResponseSubTypes SubType;
    com::IID ResponseIid;
};

const std::vector<TCfgCase>& CfgCases()
{
    using S = ResponseSubTypes;
    static const std::vector<TCfgCase> cases = {
        {1, S::AgentConfigurationResponse, IAgentDetailsResponse::IID_},
        {2, S::QueueConfigurationResponse, IQueueConfigurationItemsResponse::IID_},
        {4, S::FilterItemConfigurationResponse, IFilterItemDetailsResponse::IID_},
        {8, S::DeviceConfigurationResponse, IHuntDeviceDetailsResponse::IID_},
        {9, S::DefaultDetailsConfigResponse, IDefaultDetailsResponse::IID_},
        {16, S::DirectoryGroupDetailsConfigResponse, IDirectoryGroupDetailsResponse::IID_},
        {18, S::DirGroupAllocationConfigResponse, IDirectoryGroupAllocationResponse::IID_},
        {21, S::BHBreaksConfigurationResponse, IBHBreaksConfigurationItemsResponse::IID_},
        {22, S::OOHRSNCodesConfigResponse, IReasonCodeDetailsResponse::IID_},
        {29, S::EnvironmentPropConfigResponse, IEnvironmentPropertyResponse::IID_},
        {40, S::ExtSourceDetailsConfigResponse, IExtSourceDetailsResponse::IID_},
        {41, S::ExtSourceMappingConfigResponse, IExtSourceMappingResponse::IID_},
        {72, S::ExtSourcePropConfigResponse, IExtSourcePropResponse::IID_},
        {73, S::ExtSourceRuleHeaderConfigResponse, IExtSourceRuleHeaderResponse::IID_},
        {74, S::ExtSourceRuleGroupConfigResponse, IExtSourceRuleGroupResponse::IID_},
        {75, S::ExtSourceRuleItemConfigResponse, IExtSourceRuleItemResponse::IID_},
    };
    return cases;
}

// Changes the request's current item, so one must exist. The ASSERT leaves this helper alone; the
// calling test goes on after a failure here.
void SetCfgType(IUnknown* request, int32_t cfgType)
{
    auto item = RequestItem(request).As<IConfiguration>();
    ASSERT_TRUE(item);
    item->Set_CfgType(static_cast<ICDConfigurationType>(cfgType));
}

ComPtr<IResponse> ResponseOf(IUnknown* request)
{
    ComPtr<IResponse> response;
    ComPtr<IUnknown>(request).As<IRequest>()->Get_Response(response.Put());
    return response;
}

TEST(ConfigurationRequestTest, AssignResponseMakesTheResponseOfEveryCfgType)
{
    for (const auto& c : CfgCases()) {
        SCOPED_TRACE(c.CfgType);
        // A new request for each case, because a request keeps the first response it makes and
        // would refuse the next CfgType.
        auto request = Make<CoConfigurationRequest>();
        SetCfgType(request.Get(), c.CfgType);
        ReturnCodes rc = FAILURE;
        request.As<IRequest>()->AssignResponse(&rc);
        EXPECT_EQ(rc, SUCCESS);
        auto response = ResponseOf(request.Get());
        ASSERT_TRUE(response);
        ResponseTypes type{};
        ResponseSubTypes subType{};
        response->Get_ResponseType(&type);
        response->Get_ResponseSubType(&subType);
        EXPECT_EQ(type, ResponseTypes::DBConfigResponse);
        EXPECT_EQ(subType, c.SubType);
        ComPtr<IUnknown> typed;
        // The subtype is a value the response reports about itself; the interface query also ties
        // the row to the actual response class.
        EXPECT_EQ(response->QueryInterface(c.ResponseIid, reinterpret_cast<void**>(typed.Put())), com::S_OK);
        auto control = response.As<IBaseObjectControl>();
        ASSERT_TRUE(control);
        // The response refers to its owner by native handle, not by interface pointer, so the
        // request's handle is fetched for the comparison.
        uint32_t requestHandle = 0;
        request.As<IBaseAutoObject>()->Get_NativeObject(&requestHandle);
        EXPECT_EQ(control->Get_Owner(), requestHandle);
    }
    // CfgTypes without a row make none.
    for (int32_t cfgType : {0, 3, 30, 76}) {
        // The values probe the edges of the table: 0 lies below the first row, 3 and 30 fall in
        // gaps, and 76 is just past the last row, 75.
        SCOPED_TRACE(cfgType);
        auto request = Make<CoConfigurationRequest>();
        SetCfgType(request.Get(), cfgType);
        ReturnCodes rc = SUCCESS;
        request.As<IRequest>()->AssignResponse(&rc);
        EXPECT_EQ(rc, FAILURE);
        EXPECT_FALSE(ResponseOf(request.Get()));
    }
}

// One response per request: a second AssignResponse, also through a second
// execution's reset after CfgType changed, keeps the first and its items;
// the records of a second item go to that one response, which refuses
// records of any other kind.
TEST(ConfigurationRequestTest, OneResponseKeptAcrossExecutionsAndItems)
{
    auto request = Make<CoConfigurationRequest>();
    SetCfgType(request.Get(), 29);
    auto req = request.As<IRequest>();
    ReturnCodes rc = FAILURE;
    // No AssignResponse call comes before this: the reset itself makes the response, from the
    // CfgType set above.
    request.As<IBaseAutoObject>()->ResetObject(&rc);
    auto first = ResponseOf(request.Get());
    ASSERT_TRUE(first);
    auto property = BlankRecordOf<TEnvironmentPropertyCls>();
    // The family table has this request refusing every kind in VerifySourceType, yet the record is
    // taken here, because ProcessNewInfo files it in the response.
    EXPECT_EQ(Feed(request.Get(), property.Handle, K::EnvironmentPropertyData), SUCCESS);
    EXPECT_EQ(Count(first.Get()), 1);

    req->AssignResponse(&rc);
    EXPECT_EQ(rc, FAILURE);
    // On a new request, CfgType 1 would give an AgentConfigurationResponse. Here the reset must
    // leave the existing object, its subtype and its one item as they were.
    SetCfgType(request.Get(), 1);
    request.As<IBaseAutoObject>()->ResetObject(&rc);
    EXPECT_EQ(ResponseOf(request.Get()).Get(), first.Get());
    ResponseSubTypes subType{};
    first->Get_ResponseSubType(&subType);
    EXPECT_EQ(subType, ResponseSubTypes::EnvironmentPropConfigResponse);
    EXPECT_EQ(Count(first.Get()), 1);

    // A second Configuration item: its records land in the same response.
    request.As<IInfoObject>()->AddInfoItems(1, &rc);
    EXPECT_EQ(Count(request.Get()), 2);
    // The same handle is fed a second time and counts again, 1 to 2: the response does not drop
    // duplicates.
    EXPECT_EQ(Feed(request.Get(), property.Handle, K::EnvironmentPropertyData), SUCCESS);
    EXPECT_EQ(Count(first.Get()), 2);
    auto agent = BlankRecordOf<TAgentDetails>();
    // Refused although CfgType 1 was set above: the kind of the response already made decides what
    // is taken, not the later setting.
    EXPECT_EQ(Feed(request.Get(), agent.Handle, K::AgentDetailsData), FAILURE);
    EXPECT_EQ(Count(first.Get()), 2);
}

TEST(ConfigurationRequestTest, TextIsTheBaseTextAndItsItems)
{
    auto request = Make<CoConfigurationRequest>();
    BSTR text;
    request.As<IBaseAutoObject>()->ToStr(&text);
    BSTR itemText;
    RequestItem(request.Get()).As<IBaseAutoObject>()->ToStr(&itemText);
    // With an empty item text the tail would be just a comma and a space, and the comparison below
    // would prove little.
    ASSERT_FALSE(itemText.empty());
    EXPECT_EQ(text.rfind("ClassName: TConfigurationRequest", 0), 0u) << text;
    const std::string tail = ", " + itemText;
    // Must be fatal: the sizes are unsigned, so a text shorter than the tail would wrap the
    // subtraction and make substr throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The team requests: a record of their own kind starts an item; dependent
// records are filed in the lists of the last one; before any, nothing.
TEST(TeamRequestsTest, RecordsFiledIntoTheListsOfTheLastItem)
{
    struct TCase {
        const char* Name;
        std::function<ComPtr<IUnknown>()> Create;
        K Own;
        // A factory rather than a finished record, so each pass of the loop makes its own record
        // and holds it for as long as the handle is fed.
        std::function<TRecordFixture()> OwnRecord;
        K Dependent;
        std::function<TRecordFixture()> DependentRecord;
        const char* List;  // the item's list that takes Dependent
    };
    const std::vector<TCase> cases = {
        {"agent team groups", Make<CoAgentTeamConfigurationRequest>, K::AgentDetailsData,
         BlankRecordOf<TAgentDetails>, K::DirectoryGroupDetailsData, BlankRecordOf<TDirectoryGroupDetails>,
         "DirectoryGroupDetails"},
        {"agent team allocations", Make<CoAgentTeamConfigurationRequest>, K::AgentDetailsData,
         BlankRecordOf<TAgentDetails>, K::DirectoryGroupAllocationData, BlankRecordOf<TDirectoryGroupAllocation>,
         "DirectoryGroupAllocation"},
        {"source team rule headers", Make<CoExtSourceTeamConfigRequest>, K::ExtSourceDetailsData,
         BlankRecordOf<TExtSourceDetailsCls>, K::ExtSourceRuleHeaderData, BlankRecordOf<TExtSourceRuleHeaderCls>,
         "ExtSourceRuleHeader"},
        {"source team rule groups", Make<CoExtSourceTeamConfigRequest>, K::ExtSourceDetailsData,
         BlankRecordOf<TExtSourceDetailsCls>, K::ExtSourceRuleGroupData, BlankRecordOf<TExtSourceRuleGroupCls>,
         "ExtSourceRuleGroup"},
        {"source team rule items", Make<CoExtSourceTeamConfigRequest>, K::ExtSourceDetailsData,
         BlankRecordOf<TExtSourceDetailsCls>, K::ExtSourceRuleItemData, BlankRecordOf<TExtSourceRuleItemCls>,
         "ExtSourceRuleItem"},
    };
    auto listCount = [](IUnknown* item, const char* list) {
        auto got = TFrontEnd::Get(ComPtr<IUnknown>(item).As<IDispatch>().Get(), list);
        EXPECT_TRUE(got.Ok());
        return Count(got.Value.Unknown());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto request = c.Create();
        auto own = c.OwnRecord();
        auto dependent = c.DependentRecord();
        // A dependent record with no item to go to gives EXCEPTION_ERROR, while a kind the request
        // does not handle at all, like the queue record below, gives FAILURE. Neither may add an
        // item.
        EXPECT_EQ(Feed(request.Get(), dependent.Handle, c.Dependent), EXCEPTION_ERROR);
        EXPECT_EQ(Count(request.Get()), 0);
        auto queue = BlankRecordOf<TQueueDetails>();
        EXPECT_EQ(Feed(request.Get(), queue.Handle, K::QueueDetailsData), FAILURE);
        EXPECT_EQ(Count(request.Get()), 0);

        // Feeding the same own record twice must make two items, and each new one becomes current,
        // which is how RequestItem picks up first the one and then the other.
        EXPECT_EQ(Feed(request.Get(), own.Handle, c.Own), SUCCESS);
        auto firstItem = RequestItem(request.Get());
        EXPECT_EQ(Feed(request.Get(), own.Handle, c.Own), SUCCESS);
        EXPECT_EQ(Count(request.Get()), 2);
        auto secondItem = RequestItem(request.Get());
        ASSERT_TRUE(firstItem && secondItem);
        EXPECT_NE(firstItem.Get(), secondItem.Get());
        // The dependent record leaves the request at 2 items and goes to the second item's list,
        // giving counts of 1 there and 0 in the first item's list.
        EXPECT_EQ(Feed(request.Get(), dependent.Handle, c.Dependent), SUCCESS);
        EXPECT_EQ(Count(request.Get()), 2);
        EXPECT_EQ(listCount(secondItem.Get(), c.List), 1);
        EXPECT_EQ(listCount(firstItem.Get(), c.List), 0);
    }
}

}  // namespace
}  // namespace admin::tests
