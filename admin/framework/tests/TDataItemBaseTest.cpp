/*
 * Tests the data item base through two small classes: one that overrides nothing and shows the
 * base's own answers, and one that supplies a property lookup and a single copy hook. Comparing,
 * reading key values and verifying keys all end in that lookup, so filling Props is enough to
 * steer them. Copies go through the base's dispatch to the hook. Failures are checked twice, by
 * the return code and by the entries in the log recorder or the exception records, which are
 * emptied before the call under test.
 */
#include "admin/framework/Coclasses.h"
#include "admin/framework/TDataItemBase.h"
#include "admin/framework/tests/TestProbes.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <map>
#include <string>
#include <vector>

namespace admin::tests {
namespace {

using com::ComPtr;

// A data item that overrides nothing.
class TBareItem : public TDataItemBase {
public:
    const char* ClassName() const override { return "TBareItem"; }
};

// A small data item: named text properties (names without regard to case),
// a copy from agent records that answers a missing source itself.
class TTestItem : public TDataItemBase {
public:
    HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override
    {
        // The value is cleared first, so a miss gives an empty string with FAILURE in RetVal,
        // while the call itself still returns S_OK.
        PropValue->clear();
        *RetVal = FAILURE;
        // The loop does not stop at a match, so the last one wins: with both "Name" and "name" in
        // the map, "name" sorts later and gives the value.
        for (const auto& [name, value] : Props)
            if (strcasecmp(name.c_str(), PropName.c_str()) == 0) {
                *PropValue = value;
                *RetVal = SUCCESS;
            }
        return com::S_OK;
    }
    ReturnCodes CopyFromAgentDetailsData(uint32_t Source) override
    {
        if (Source == 0) {
            Log(LogLevels::CriticalLog, 101, "TTestItem.CopyFromAgentDetailsData", "Source not assigned. Source: 0");
            return OBJECT_NOT_ASSIGNED;
        }
        // Leaves a trace that the hook ran and which source it was given: 42 is stored as "42".
        Props["Copied"] = std::to_string(Source);
        return SUCCESS;
    }
    const char* ClassName() const override { return "TTestItem"; }
    std::map<std::string, std::string> Props;
};

using TItemProbe = TProbe<TTestItem>;

ComPtr<TItemProbe> Item(std::map<std::string, std::string> props)
{
    auto item = NewAuto<TItemProbe>();
    item->Props = std::move(props);
    return item;
}

class TDataItemBaseTest : public RegisteredClasses {};

// The base's settings and the answers of a class that overrides nothing.
TEST_F(TDataItemBaseTest, DefaultsOfAClassThatOverridesNothing)
{
    auto item = NewAuto<TBareItem>();
    EXPECT_EQ(item->ModuleID, "D");
    EXPECT_EQ(item->ProcessSettingName, "Data Objects Process");
    EXPECT_EQ(item->LevelSettingName, "Data Objects Level");
    EXPECT_TRUE(item->UsesGlobalEventLogger && item->UsesGlobalEnvSettings);
    EXPECT_EQ(item->Get_ObjectKind(), 1);

    ReturnCodes rc = SUCCESS;
    // Starts with text so that the empty string below must come from the call.
    BSTR value = "stale";
    item->GetItemPropStrVal("Name", &value, &rc);
    EXPECT_EQ(rc, NOT_IMPLEMENTED);
    EXPECT_EQ(value, "");
    // Reset before the call, or the code left by the previous one would pass the check.
    rc = SUCCESS;
    // The unsigned literal picks the overload that takes a numeric source and its kind, not the
    // one that takes an object.
    item->CompareTo(1u, DataSourceTypes::AgentDetailsData, com::ToVariantBool(false), &rc);
    EXPECT_EQ(rc, NOT_IMPLEMENTED);
    uint32_t instance = 9;
    item->CreateNewInstance(DataSourceTypes::AgentDetailsData, &instance, &rc);
    EXPECT_EQ(rc, NOT_IMPLEMENTED);
    // The output started at 9, so a failed call must write 0 and not just leave it alone.
    EXPECT_EQ(instance, 0u);
    ComPtr<IKeyCollection> keys;
    item->GetAllKeys(keys.Put(), &rc);
    EXPECT_EQ(rc, NOT_IMPLEMENTED);
    EXPECT_FALSE(keys);
    uint32_t api = 9;
    item->Get_APIObject(&api);
    EXPECT_EQ(api, 0u);
}

// Copies go to the hook of their kind; kinds without a copy-in (or a hook
// the class does not override) answer FAILURE, copy-out only two kinds.
TEST_F(TDataItemBaseTest, CopiesDispatchByKind)
{
    auto item = Item({});
    auto bare = NewAuto<TBareItem>();
    struct Case {
        DataSourceTypes Kind;
        // Expected answers for the class with one hook and for the class with none. They differ
        // only in the AgentDetailsData row, the one kind whose hook TTestItem overrides.
        ReturnCodes Item, Bare;
    };
    const Case cases[] = {
        {DataSourceTypes::AgentDetailsData, SUCCESS, FAILURE},
        {DataSourceTypes::QueueDetailsData, FAILURE, FAILURE},
        {DataSourceTypes::ListCollectionData, FAILURE, FAILURE},
        {DataSourceTypes::ZelkDeviceData, FAILURE, FAILURE},
        {DataSourceTypes::UnknownDataSourceType, FAILURE, FAILURE},
        {static_cast<DataSourceTypes>(26), FAILURE, FAILURE},
        {DataSourceTypes::HuntDeviceDetailsNativeDataItem, NOT_IMPLEMENTED, NOT_IMPLEMENTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int32_t>(c.Kind));
        // No row expects EXCEPTION_ERROR, so a dispatch that forgets to set the code fails in
        // every row.
        ReturnCodes rc = EXCEPTION_ERROR;
        item->CopyFrom(42, c.Kind, &rc);
        EXPECT_EQ(rc, c.Item);
        rc = EXCEPTION_ERROR;
        bare->CopyFrom(42, c.Kind, &rc);
        EXPECT_EQ(rc, c.Bare);
    }
    // Among the kinds in the table only AgentDetailsData reaches the hook, and it receives the
    // source unchanged.
    EXPECT_EQ(item->Props["Copied"], "42");
    for (auto kind : {DataSourceTypes::QuarnServerRegSettingsData, DataSourceTypes::ZelkDeviceData,
                      DataSourceTypes::AgentDetailsData, DataSourceTypes::NativeDataItem}) {
        // Preset to the opposite of the expected answer, so FAILURE has to be written by CopyTo.
        ReturnCodes rc = SUCCESS;
        bare->CopyTo(42, kind, &rc);
        EXPECT_EQ(rc, FAILURE);
    }

    // A missing source: the base's entry, then the hook's, and the hook's answer.
    TLogRecorder::Instance().Take();
    ReturnCodes rc = SUCCESS;
    item->CopyFrom(0, DataSourceTypes::AgentDetailsData, &rc);
    EXPECT_EQ(rc, OBJECT_NOT_ASSIGNED);
    // The earlier Take threw away what the loop had logged, so exactly the two entries of this one
    // copy remain.
    const auto lines = TLogRecorder::Instance().Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Function, "TDataItemBase.CopyFrom");
    EXPECT_EQ(lines[0].Level, LogLevels::CriticalLog);
    // rfind with position 0 is a test for a prefix; the text goes on with a description of the
    // item that is not pinned here.
    EXPECT_EQ(lines[0].Text.rfind("Source not assigned. Source: 0, Self.ToStr: ClassName: TProbe", 0), 0u);
    EXPECT_NE(lines[0].Text.find(", SourceType: 1"), std::string::npos);
    EXPECT_EQ(lines[1].Function, "TTestItem.CopyFromAgentDetailsData");
}

// The comparer on one property, as a table: which property, case, values.
TEST_F(TDataItemBaseTest, ComparerTable)
{
    struct Case {
        const char* Property;
        const char* Default;
        bool CaseSensitive;
        std::map<std::string, std::string> Own, Other;
        CompareRelation Relation;
        ReturnCodes Result;
        const char* LogStart;  // a line that must be written, or ""
    };
    using R = CompareRelation;
    // Rows run from plain comparison to fallback to failure. In the case-sensitive row "abc" comes
    // before "ABC", which is not byte order, where 'A' (65) is less than 'a' (97). An empty
    // property falls back to the default one, and if both are empty the answer is INVALID_PARAMS.
    // A property missing on either side gives COMPARE_ERROR, while the log line for the own side
    // carries the result of the lookup, -1.
    const std::vector<Case> cases = {
        {"Name", "", false, {{"Name", "abc"}}, {{"name", "abd"}}, R::LessThanRelation, SUCCESS, ""},
        {"name", "", false, {{"Name", "b"}}, {{"Name", "a"}}, R::GreaterThanRelation, SUCCESS, ""},
        {"Name", "", false, {{"Name", "abc"}}, {{"Name", "ABC"}}, R::EqualsRelation, SUCCESS, ""},
        {"Name", "", true, {{"Name", "abc"}}, {{"Name", "ABC"}}, R::LessThanRelation, SUCCESS, ""},
        {"", "DeviceIdentifier", false, {{"DeviceIdentifier", "7"}}, {{"DeviceIdentifier", "7"}},
         R::EqualsRelation, SUCCESS, "CompareProperty not set. Using default. CompareProperty: "},
        {"", "", false, {{"Name", "a"}}, {{"Name", "a"}}, R::NotEqualsRelation, INVALID_PARAMS,
         "Compare properties not set. CompareProperty: , DefaultCompareProperty: , PropToUse: , Result: 51"},
        {"Code", "", false, {{"Name", "a"}}, {{"Code", "a"}}, R::NotEqualsRelation, COMPARE_ERROR,
         "Own property not found. PropToUse: Code, Result: -1"},
        {"Code", "", false, {{"Code", "a"}}, {{"Name", "a"}}, R::NotEqualsRelation, COMPARE_ERROR,
         "Obj property not found. PropToUse: Code, Obj string: ClassName: TProbe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Property) + "/" + c.Default);
        auto own = Item(c.Own);
        auto other = Item(c.Other);
        own->CompareProperty = c.Property;
        own->DefaultCompareProperty = c.Default;
        own->Set_CompareCaseSensitive(com::ToVariantBool(c.CaseSensitive));
        // Drops entries written while the items were set up, so the count below belongs to this
        // comparison alone.
        TLogRecorder::Instance().Take();
        CompareRelation relation = R::NotEqualsRelation;
        // No row expects FAILURE, so the code has to come from CompareTo.
        ReturnCodes rc = FAILURE;
        own->CompareTo(static_cast<IDataItem*>(other.Get()), &relation, &rc);
        EXPECT_EQ(relation, c.Relation);
        EXPECT_EQ(rc, c.Result);
        if (*c.LogStart) {
            // Exactly one entry must start with the text: a missing line and a repeated one both
            // fail.
            EXPECT_EQ(TLogRecorder::Instance().Starting(c.LogStart).size(), 1u);
        }
    }
}

// The comparer's failures that do not come from the properties, and
// CompareObjects, which gives the first object's CompareTo.
TEST_F(TDataItemBaseTest, ComparerFailuresAndCompareObjects)
{
    auto a = Item({{"Name", "a"}});
    auto b = Item({{"Name", "b"}});
    a->CompareProperty = "Name";
    // Starts as equal, so the failing call must actively set NotEqualsRelation.
    CompareRelation relation = CompareRelation::EqualsRelation;
    ReturnCodes rc = SUCCESS;
    // The typed null picks the object overload; a bare nullptr would not say which interface is
    // meant.
    a->CompareTo(static_cast<IUnknown*>(nullptr), &relation, &rc);
    EXPECT_EQ(rc, OBJECT_NOT_ASSIGNED);
    EXPECT_EQ(relation, CompareRelation::NotEqualsRelation);

    // Emptied so that the last record, read below, can only come from the next comparison.
    ClearExceptionRecords();
    auto notAnItem = TAutoProbe::New();
    // This object is not null but is no data item either, so the failure is reported as an
    // exception record and EXCEPTION_ERROR, not as OBJECT_NOT_ASSIGNED.
    a->CompareTo(static_cast<IBaseAutoObject*>(notAnItem.Get()), &relation, &rc);
    EXPECT_EQ(rc, EXCEPTION_ERROR);
    EXPECT_EQ(relation, CompareRelation::NotEqualsRelation);
    const auto records = RecentExceptionRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().ErrorNumber, 10250);
    EXPECT_EQ(records.back().Text, "TDataItemBase.CompareTo");

    // The comparer is taken from b on purpose. Only a has a CompareProperty, and LessThanRelation
    // is "a" against "b" as seen from a, so the result shows that the first argument does the
    // comparing and the comparer's own settings play no part.
    auto comparer = ComPtr<IUnknown>(static_cast<IDataItem*>(b.Get())).As<IObjectComparer>();
    ASSERT_TRUE(comparer);
    comparer->CompareObjects(static_cast<IDataItem*>(a.Get()), static_cast<IDataItem*>(b.Get()), &relation, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(relation, CompareRelation::LessThanRelation);
    comparer->CompareObjects(nullptr, static_cast<IDataItem*>(b.Get()), &relation, &rc);
    EXPECT_EQ(rc, OBJECT_NOT_ASSIGNED);
    EXPECT_EQ(relation, CompareRelation::NotEqualsRelation);
}

// Lists the keys in index order. The count comes from ICollection, asked for through a temporary
// pointer with its own reference; c must not be null and must offer that interface, since neither
// is checked.
std::vector<std::string> KeysOf(IKeyCollection* c)
{
    std::vector<std::string> r;
    int32_t n = 0;
    ComPtr<IUnknown>(c).As<ICollection>()->Get_Count(&n);
    for (int32_t i = 0; i < n; ++i) {
        BSTR k;
        c->Get_Keys(i, &k);
        r.push_back(k);
    }
    return r;
}

// The key manager reads key values through the item's properties.
TEST_F(TDataItemBaseTest, KeyManagerReadsValuesThroughTheProperties)
{
    auto item = Item({{"Name", "n1"}, {"Code", "c1"}, {"Site", "s1"}});
    ComPtr<IKeyCollection> keys;
    ReturnCodes rc = FAILURE;
    // The collection starts out empty; the keys added further down decide which properties are
    // read.
    item->GetCollection("Keys", keys.Put(), &rc);
    ASSERT_EQ(rc, SUCCESS);
    ASSERT_TRUE(keys);

    // No keys: SUCCESS and an empty collection named "KeysValues".
    ComPtr<IKeyCollection> values;
    item->GetKeysValues(keys.Get(), values.Put(), com::ToVariantBool(false), &rc);
    EXPECT_EQ(rc, SUCCESS);
    ASSERT_TRUE(values);
    EXPECT_TRUE(KeysOf(values.Get()).empty());
    ComPtr<IStringProperty> name;
    values->Get_Key(name.Put());
    BSTR keyName;
    name->Get_PropertyValue(&keyName);
    EXPECT_EQ(keyName, "KeysValues");

    // "site" finds the property "Site". The values come back in the order the keys were added, s1
    // then n1, not in the map's order, which would put Name before Site.
    for (const char* k : {"site", "Name"}) keys->AddItem(k, nullptr, &rc);
    item->VerifyKeys(keys.Get(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    item->GetKeysValues(keys.Get(), values.Put(), com::ToVariantBool(false), &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(KeysOf(values.Get()), (std::vector<std::string>{"s1", "n1"}));

    // A third key the item lacks: its failure, with the first two values kept.
    keys->AddItem("Missing", nullptr, &rc);
    TLogRecorder::Instance().Take();
    item->GetKeysValues(keys.Get(), values.Put(), com::ToVariantBool(false), &rc);
    EXPECT_EQ(rc, FAILURE);
    EXPECT_EQ(KeysOf(values.Get()), (std::vector<std::string>{"s1", "n1"}));
    // Counter is the index from zero: site is 0, Name is 1 and Missing is 2. Reading ends with a
    // failure there, but the values already collected are still handed out.
    EXPECT_EQ(TLogRecorder::Instance().Starting("Failed. Result: -1, Counter: 2, Key: Missing").size(), 1u);

    item->GetKeysValues(nullptr, values.Put(), com::ToVariantBool(false), &rc);
    EXPECT_EQ(rc, OBJECT_NOT_ASSIGNED);
    // The pointer held the two-value collection before this call, so a null key list must also
    // leave the output empty.
    EXPECT_FALSE(values);

    item->VerifyKey("CODE", &rc);
    EXPECT_EQ(rc, SUCCESS);
    item->VerifyKey("Other", &rc);
    EXPECT_EQ(rc, FAILURE);
    BSTR v;
    item->Get_KeyValue("code", &v);
    EXPECT_EQ(v, "c1");
    // This getter has no result code to check, so an unknown name shows only as an empty string.
    item->Get_KeyValue("Other", &v);
    EXPECT_EQ(v, "");
}

}  // namespace
}  // namespace admin::tests
