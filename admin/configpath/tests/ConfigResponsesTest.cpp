// The configuration responses in the test program: one table over the
// family's rows (defaults, interfaces, kinds taken and refused, index keys,
// one item per record, the current item), the two-level responses, the
// password properties of the external-source property response.
#include "admin/configpath/ConfigResponses.h"
#include "admin/framework/testing/TFrontEnd.h"
#include "common/protocol/Security.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace admin::tests {
namespace {

using com::ComPtr;
using K = DataSourceTypes;

// A blank record of an item class's own kind, kept alive by Holder.
struct TRecordFixture {
    // Type-erased so that rows with different record types fit one struct. The shared_ptr still
    // destroys the original Ref type. Keep the fixture in scope as long as Handle is in use.
    std::shared_ptr<void> Holder;
    uint32_t Handle = 0;
};

// Starts from the blank value of the item's kRecordType, wraps it in a record, and moves the
// resulting Ref to the heap so that it outlives this call. Handle is read from that heap copy.
// Code that needs the record itself must cast Holder back to exactly Item::Record::Ref, as the
// password test does.
template <class Item>
TRecordFixture BlankRecordOf()
{
    auto ref = std::make_shared<typename Item::Record::Ref>(Item::Record::New(Item::Traits::Blank(Item::kRecordType)));
    return {ref, (*ref)->Handle()};
}

// What one response class is expected to do. Create and Record are factories, not objects, so each
// use starts with a fresh response and a fresh blank record.
struct TFamilyRow {
    const char* Coclass;
    std::function<ComPtr<IUnknown>()> Create;
    // The complete set that VerifySourceType must accept. The first entry is also the kind under
    // which Record is fed, so the two must match. The two-level responses list only their outer
    // kind here, although ProcessNewInfo takes their inner kind as well.
    std::vector<K> Kinds;
    // When true, the response must expose IMultiIndexInfoObject and IndexKey must not be null;
    // when false, the interface must be absent.
    bool MultiIndexed;
    // Stands for two interfaces that come or go together: IKeyManagerProvider and
    // IMultiKeyInfoObject.
    bool KeyManaged;
    const char* IndexKey;  // a property of its items, written in lower case
    std::function<TRecordFixture()> Record;
};

// A plain function template, so that a table row can name Make<SomeClass> directly as its Create
// function.
template <class Co>
ComPtr<IUnknown> Make()
{
    return Co::Create().template As<IUnknown>();
}

// Built once on first use and returned by reference. The main test asserts the number of rows, so
// adding or removing one means changing that number too.
const std::vector<TFamilyRow>& Family()
{
    static const std::vector<TFamilyRow> rows = {
        {"AgentDetailsResponse", Make<CoAgentDetailsResponse>, {K::AgentDetailsData}, true, false, "loginname",
         BlankRecordOf<TAgentDetails>},
        {"HuntDeviceDetailsResponse", Make<CoHuntDeviceDetailsResponse>,
         {K::HuntDeviceDetailsData, K::ZelkDevLinesPropData, K::ZelkDevLinesPropNativeDataItem,
          K::HuntDeviceDetailsNativeDataItem},
         true, true, "deviceidentifier", BlankRecordOf<THuntDeviceDetails>},
        {"ExtSourceDetailsResponse", Make<CoExtSourceDetailsResponse>, {K::ExtSourceDetailsData}, true, false,
         "sourcedescription", BlankRecordOf<TExtSourceDetailsCls>},
        {"ExtSourcePropResponse", Make<CoExtSourcePropResponse>, {K::ExtSourcePropData}, true, false, "propertyname",
         BlankRecordOf<TExtSourceProp>},
        {"ExtSourceMappingResponse", Make<CoExtSourceMappingResponse>, {K::ExtSourceMappingData}, true, false,
         "directiontype", BlankRecordOf<TExtSourceMappingCls>},
        {"ExtSourceRuleHeaderResponse", Make<CoExtSourceRuleHeaderResponse>, {K::ExtSourceRuleHeaderData}, true,
         false, "rulename", BlankRecordOf<TExtSourceRuleHeaderCls>},
        {"ExtSourceRuleGroupResponse", Make<CoExtSourceRuleGroupResponse>, {K::ExtSourceRuleGroupData}, true, false,
         "directorygroupuniqueref", BlankRecordOf<TExtSourceRuleGroupCls>},
        {"DefaultDetailsResponse", Make<CoDefaultDetailsResponse>, {K::DefaultDetailsData}, false, false,
         "voicelocation", BlankRecordOf<TDefaultDetails>},
        {"QueueDetailsResponse", Make<CoQueueDetailsResponse>, {K::QueueDetailsData}, false, false, "queuename",
         BlankRecordOf<TQueueDetails>},
        {"FilterItemDetailsResponse", Make<CoFilterItemDetailsResponse>, {K::FilterItemDetailsData}, false, false,
         "routetag", BlankRecordOf<TFilterItemDetails>},
        {"EnvironmentPropertyResponse", Make<CoEnvironmentPropertyResponse>, {K::EnvironmentPropertyData}, true,
         false, "propertydata", BlankRecordOf<TEnvironmentPropertyCls>},
        {"QueueOverflowDetailsResponse", Make<CoQueueOverflowDetailsResponse>, {K::QueueOverflowDetailsData}, false,
         false, "overflowdestination", BlankRecordOf<TQueueOverflowDetails>},
        {"QueueConfigurationItemsResponse", Make<CoQueueConfigurationItemsResponse>, {K::QueueDetailsData}, false,
         false, nullptr, BlankRecordOf<TQueueDetails>},
        {"BHBreakItemResponse", Make<CoBHBreakItemResponse>, {K::BHBreakItemData}, false, false, "destination",
         BlankRecordOf<TBHBreakItem>},
        {"BHBreaksConfigurationItemsResponse", Make<CoBHBreaksConfigurationItemsResponse>, {K::BHBreakData}, false,
         false, nullptr, BlankRecordOf<TBHBreak>},
        {"DirectoryGroupDetailsResponse", Make<CoDirectoryGroupDetailsResponse>, {K::DirectoryGroupDetailsData},
         true, false, "groupname", BlankRecordOf<TDirectoryGroupDetails>},
        {"ReasonCodeDetailsResponse", Make<CoReasonCodeDetailsResponse>, {K::ReasonCodeDetailsData}, false, false,
         "reasondescription", BlankRecordOf<TReasonCodeDetails>},
        {"DirectoryGroupAllocationResponse", Make<CoDirectoryGroupAllocationResponse>,
         {K::DirectoryGroupAllocationData}, true, false, "allocationref", BlankRecordOf<TDirectoryGroupAllocation>},
        {"ExtSourceRuleItemResponse", Make<CoExtSourceRuleItemResponse>, {K::ExtSourceRuleItemData}, true, false,
         "ruleoperator", BlankRecordOf<TExtSourceRuleItemCls>},
    };
    return rows;
}

int32_t Count(IUnknown* obj)
{
    auto c = ComPtr<IUnknown>(obj).As<ICollection>();
    // Stays -1 when the object has no ICollection, which keeps "not a collection" apart from an
    // empty collection's 0.
    int32_t n = -1;
    if (c) c->Get_Count(&n);
    return n;
}

// ResponseItem through late binding: the current item, or null.
ComPtr<IUnknown> ResponseItem(IUnknown* response)
{
    auto disp = ComPtr<IUnknown>(response).As<IDispatch>();
    auto r = testing::TFrontEnd::Get(disp.Get(), "ResponseItem");
    EXPECT_TRUE(r.Ok()) << std::hex << r.hr;
    // A value that is not an object counts as "no current item". An object variant holding a null
    // pointer gives the same null result through the return below.
    if (r.Value.Type() != com::VT_UNKNOWN && r.Value.Type() != com::VT_DISPATCH) return {};
    return ComPtr<IUnknown>(r.Value.Unknown());
}

// Hands one record to the response and returns the code it reports through the out parameter. The
// IInfoObject pointer is used unchecked, so the response must implement that interface.
ReturnCodes Feed(IUnknown* response, uint32_t handle, K kind)
{
    ReturnCodes rc = SUCCESS;
    ComPtr<IUnknown>(response).As<IInfoObject>()->ProcessNewInfo(handle, kind, &rc);
    return rc;
}

// The steps within a row build on each other: the index is added and the empty state checked
// before anything is fed, and the final cursor walk relies on exactly two items being present.
TEST(ConfigResponsesTest, EveryClassOfTheFamilyByItsRow)
{
    ASSERT_EQ(Family().size(), 19u);
    for (const auto& row : Family()) {
        SCOPED_TRACE(row.Coclass);
        auto response = row.Create();
        ASSERT_TRUE(response);
        auto info = response.As<IInfoObject>();
        auto resp = response.As<IResponse>();
        // Both pointers are used unchecked from here on. A failed ASSERT leaves the whole test, so
        // the remaining rows are not run either.
        ASSERT_TRUE(info && resp);
        ResponseTypes type{};
        ResponseSubTypes subType{};
        resp->Get_ResponseType(&type);
        resp->Get_ResponseSubType(&subType);
        EXPECT_EQ(type, ResponseTypes::DBConfigResponse);
        EXPECT_EQ(subType, ResponseSubTypes::UnknownResponseSubType);
        // Starts as true (-1 in VARIANT_BOOL), so a getter that writes nothing cannot pass for the
        // expected default of false.
        VARIANT_BOOL update = -1;
        info->Get_UpdateCurrent(&update);
        EXPECT_EQ(update, 0);
        EXPECT_TRUE(response.As<IBaseAutoObject>() && response.As<ICollection>() && response.As<IEnumerator>() &&
                    response.As<IAPIError>() && response.As<IArrayCollection>());
        // As gives a null pointer for an interface the object lacks, so presence is compared with
        // the row in both directions: an unexpected interface fails as well as a missing one.
        auto indexed = response.As<IMultiIndexInfoObject>();
        EXPECT_EQ(static_cast<bool>(indexed), row.MultiIndexed);
        if (indexed) {
            VARIANT_BOOL multi = 0;
            indexed->Get_MultiIndexed(&multi);
            EXPECT_EQ(multi, -1);
        }
        EXPECT_EQ(static_cast<bool>(response.As<IKeyManagerProvider>()), row.KeyManaged);
        EXPECT_EQ(static_cast<bool>(response.As<IMultiKeyInfoObject>()), row.KeyManaged);

        // Exactly its kinds are taken; nothing else, and a refusal makes no item.
        for (int32_t kind = 0; kind <= 35; ++kind) {
            // Starts at a code that is neither of the two expected ones, so a call that leaves rc
            // untouched fails for taken and refused kinds alike.
            ReturnCodes rc = EXCEPTION_ERROR;
            info->VerifySourceType(static_cast<K>(kind), &rc);
            const bool takes = std::find(row.Kinds.begin(), row.Kinds.end(), static_cast<K>(kind)) != row.Kinds.end();
            EXPECT_EQ(rc, takes ? SUCCESS : FAILURE) << "kind " << kind;
        }
        ReturnCodes rc = EXCEPTION_ERROR;
        // Tested by name, so the refusal is covered whatever numeric value the enumerator has.
        info->VerifySourceType(K::UnknownDataSourceType, &rc);
        EXPECT_EQ(rc, FAILURE);

        // Index keys: a property of its items in any case.
        if (row.MultiIndexed) {
            ASSERT_NE(row.IndexKey, nullptr);
            indexed->ValidateIndexKey(row.IndexKey, &rc);
            EXPECT_EQ(rc, SUCCESS);
            indexed->ValidateIndexKey("NoSuchProperty", &rc);
            EXPECT_EQ(rc, FAILURE);
            // Added while the response is still empty; the Get_ItemsCount check further down then
            // shows that items fed later enter the index.
            indexed->AddIndex(row.IndexKey, &rc);
            EXPECT_EQ(rc, SUCCESS);
        }

        // An empty response has no current item.
        EXPECT_FALSE(ResponseItem(response.Get()));

        // One item per record taken, also when UpdateCurrent was set, and
        // the new item is current.
        info->Set_UpdateCurrent(-1);
        // This local owns the record behind the handle, so it has to live through all the Feed
        // calls below.
        auto record = row.Record();
        EXPECT_EQ(Feed(response.Get(), record.Handle, row.Kinds.front()), SUCCESS);
        // The same handle again: a repeated record is neither merged nor used to update the first
        // item, so the count becomes 2.
        EXPECT_EQ(Feed(response.Get(), record.Handle, row.Kinds.front()), SUCCESS);
        EXPECT_EQ(Count(response.Get()), 2);
        EXPECT_TRUE(ResponseItem(response.Get()));
        // Needs a kind outside the row's own set. AgentDetailsData is taken by the first row
        // alone, so it serves for all the others, and that row uses DefaultDetailsData instead.
        const K refused = row.Kinds.front() == K::AgentDetailsData ? K::DefaultDetailsData : K::AgentDetailsData;
        EXPECT_EQ(Feed(response.Get(), record.Handle, refused), FAILURE);
        EXPECT_EQ(Count(response.Get()), 2);
        if (indexed) {
            int32_t n = 0;
            // Both items come from one record and so share the same key value; the index must
            // count them both, not one per distinct key.
            indexed->Get_ItemsCount(row.IndexKey, &n);
            EXPECT_EQ(n, 2);
        }

        // A walk that passed the end leaves no current item.
        auto cursor = response.As<IEnumerator>();
        cursor->First(&rc);
        EXPECT_TRUE(ResponseItem(response.Get()));
        // With two items, First stands on item 1, this Next moves to item 2, and the second Next
        // passes the end.
        cursor->Next(&rc);
        cursor->Next(&rc);
        EXPECT_FALSE(ResponseItem(response.Get()));
    }
}

// Queue records with their overflow rules, break headers with their break
// items: an inner record belongs to the outer record that came last before
// it; one that comes before any outer record finds no item and adds none.
TEST(ConfigResponsesTest, TwoLevelResponsesNestInnerRecordsUnderTheLastOuterOne)
{
    // One outer/inner pairing. ListProperty is the property of an outer item that returns the
    // collection of its inner items.
    struct TCase {
        const char* Name;
        std::function<ComPtr<IUnknown>()> Create;
        K Outer, Inner;
        std::function<TRecordFixture()> OuterRecord, InnerRecord;
        const char* ListProperty;
    };
    const std::vector<TCase> cases = {
        {"queues", Make<CoQueueConfigurationItemsResponse>, K::QueueDetailsData, K::QueueOverflowDetailsData,
         BlankRecordOf<TQueueDetails>, BlankRecordOf<TQueueOverflowDetails>, "QueueOverflowDetailsItems"},
        {"breaks", Make<CoBHBreaksConfigurationItemsResponse>, K::BHBreakData, K::BHBreakItemData,
         BlankRecordOf<TBHBreak>, BlankRecordOf<TBHBreakItem>, "BHBreakItemItems"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto response = c.Create();
        auto outer = c.OuterRecord();
        auto inner = c.InnerRecord();
        // The kind itself is acceptable here, only the parent is missing, so the code is
        // EXCEPTION_ERROR and not the FAILURE given for a refused kind.
        EXPECT_EQ(Feed(response.Get(), inner.Handle, c.Inner), EXCEPTION_ERROR);
        EXPECT_EQ(Count(response.Get()), 0);
        // Both outer records use the same handle yet must become separate items, so nesting
        // depends on arrival order and not on record identity. The sequence outer, inner, inner,
        // outer, inner gives the first item two inner items and the second item one.
        for (auto [handle, kind] : std::vector<std::pair<uint32_t, K>>{{outer.Handle, c.Outer},
                                                                       {inner.Handle, c.Inner},
                                                                       {inner.Handle, c.Inner},
                                                                       {outer.Handle, c.Outer},
                                                                       {inner.Handle, c.Inner}})
            EXPECT_EQ(Feed(response.Get(), handle, kind), SUCCESS);
        ASSERT_EQ(Count(response.Get()), 2);
        auto cursor = ComPtr<IUnknown>(response).As<IEnumerator>();
        ReturnCodes rc = FAILURE;
        // Feeding leaves the newest item current, so the walk has to be rewound to the first one.
        cursor->First(&rc);
        std::vector<int32_t> counts;
        for (int i = 0; i < 2; ++i) {
            auto item = ResponseItem(response.Get()).As<IDispatch>();
            ASSERT_TRUE(item);
            auto list = testing::TFrontEnd::Get(item.Get(), c.ListProperty);
            ASSERT_TRUE(list.Ok());
            counts.push_back(Count(list.Value.Unknown()));
            cursor->Next(&rc);
        }
        // Comparing the whole vector checks placement as well as the total: three inner items
        // split as {3, 0} or {1, 2} would fail.
        EXPECT_EQ(counts, (std::vector<int32_t>{2, 1}));
    }
}

// A password property arrives scrambled and leaves plain, whatever the
// letter case of its name; every other property is copied unchanged.
TEST(ConfigResponsesTest, ExternalSourcePasswordPropertiesAreDecoded)
{
    using Traits = items::TRecordTraits<common::TItemRecord>;
    const std::string plain = "s3cret!Pw";
    const std::string scrambled = common::EncodeText(plain, common::kPasswordScrambleKey);
    // If the two texts were equal, a decoded value could not be told from an untouched one and the
    // cases below would prove nothing.
    ASSERT_NE(scrambled, plain);
    const std::vector<std::pair<const char*, bool>> cases = {
        {"PASSWORD", true},           {"Password", true},     {"PASSTHROUGH_PASSWORD", true},
        {"passthrough_password", true}, {"PASSWORD2", false}, {"Server", false},
        {"", false},
    };
    // One response serves all the cases. Each fed record adds an item that becomes current, so
    // ResponseItem returns the one just fed.
    auto response = CoExtSourcePropResponse::Create();
    for (const auto& [name, decoded] : cases) {
        SCOPED_TRACE(name);
        auto record = BlankRecordOf<TExtSourceProp>();
        // Undoes the type erasure of Holder. The reference points into the record that the handle
        // names, so the edits must be made before Feed.
        auto& value = (*std::static_pointer_cast<TExtSourceProp::Record::Ref>(record.Holder))->Value;
        Traits::SetText(value, Traits::Index(TExtSourceProp::kRecordType, "Property_Name"), name);
        Traits::SetText(value, Traits::Index(TExtSourceProp::kRecordType, "Property_Data"), scrambled);
        EXPECT_EQ(Feed(response.Get(), record.Handle, K::ExtSourcePropData), SUCCESS);
        auto item = ResponseItem(response.Get()).As<IDispatch>();
        ASSERT_TRUE(item);
        EXPECT_EQ(testing::TFrontEnd::Get(item.Get(), "PropertyName").Value.Bstr(), name);
        // Every case carries the same scrambled text, so the name alone decides: "Password" reads
        // back as "s3cret!Pw", while "PASSWORD2" and "Server" return the scrambled text.
        EXPECT_EQ(testing::TFrontEnd::Get(item.Get(), "PropertyData").Value.Bstr(), decoded ? plain : scrambled);
    }
    // Other kinds and foreign handles pass untouched.
    ReturnCodes rc = FAILURE;
    // Called directly here, whereas the loop above got its decoded values from Feed without a
    // separate call. The kind is the right one but handle 0 names no record made by this test, and
    // that still counts as success.
    response.As<IInfoObject>()->ProcessPasswords(0, K::ExtSourcePropData, &rc);
    EXPECT_EQ(rc, SUCCESS);
    response.As<IInfoObject>()->ProcessPasswords(12345, K::AgentDetailsData, &rc);
    EXPECT_EQ(rc, SUCCESS);
}

}  // namespace
}  // namespace admin::tests
