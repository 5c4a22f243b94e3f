/*
 * Tests the items that describe an external source: its details, properties, field mappings and
 * rules, and the team configuration that groups details with three rule lists. A macro runs the
 * six record items through the same property and copy checks, using row tables built by LongRows.
 * The other tests cover behaviour that differs from item to item: which failures are logged, how a
 * lookup without a record is reported, and how mappings are compared. Tests that count log lines
 * or exception records empty the shared recorders just before the call they measure.
 */
#include "admin/framework/ExceptionLog.h"
#include "admin/items/SourceItems.h"
#include "admin/items/tests/ItemListStandIns.h"
#include "admin/items/tests/ItemTestSupport.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

using com::ComPtr;
using Traits = items::TRecordTraits<common::TItemRecord>;

// Builds a row table from names alone, numbering them from 0xC9 in the order given, so the names
// must stand in the interface's order. A name that is also in ints becomes an integer row, and the
// others become long text, which has no width.
std::vector<TPropRow> LongRows(std::vector<const char*> names, std::vector<const char*> ints = {})
{
    std::vector<TPropRow> rows;
    com::DISPID id = 0xC9;
    for (const char* n : names) {
        // One side is turned into a std::string so that the texts are compared; two const char
        // pointers would compare by address.
        const bool isInt = std::find_if(ints.begin(), ints.end(), [&](const char* i) { return std::string(i) == n; }) !=
                           ints.end();
        rows.push_back({n, id++, isInt ? TPropKind::Int : TPropKind::LongText});
    }
    return rows;
}

const auto kDetailsRows =
    LongRows({"SourceUniqueRef", "SourceDescription", "SourceDataAccess", "SourceActive", "SourceType"});
const auto kPropRows = LongRows({"SourceUniqueRef", "PropertyName", "PropertyData"});
const auto kMappingRows = LongRows({"SourceUniqueRef", "SourceMappingUniqueRef", "SourceMappingDescription",
                                    "SourceTable", "SourceProperty", "DestinationTable", "DestinationProperty",
                                    "DefaultValue", "DirectionType"});
const auto kRuleHeaderRows = LongRows({"SourceUniqueRef", "SourceRuleUniqueRef", "RuleName", "ContactType", "BLFInd"});
// MaxRecords appears twice on purpose: its place in the first list gives it the id 0xCC, and the
// second list makes it an integer. A name found only in the second list would add no row.
const auto kRuleGroupRows =
    LongRows({"SourceUniqueRef", "SourceRuleUniqueRef", "DirectoryGroupUniqueRef", "MaxRecords"}, {"MaxRecords"});
const auto kRuleItemRows = LongRows(
    {"SourceUniqueRef", "SourceRuleUniqueRef", "RuleSeq", "PropertyName", "PropertyValue", "RuleOperator"}, {"RuleSeq"});

using THeaderList = TStandInList<CoExtSourceRuleHeader, DataSourceTypes::ExtSourceRuleHeaderData>;
using TGroupList = TStandInList<CoExtSourceRuleGroup, DataSourceTypes::ExtSourceRuleGroupData>;
using TItemList = TStandInList<CoExtSourceRuleItem, DataSourceTypes::ExtSourceRuleItemData>;
const TCoclassRows sourceListRows({
    StandInRow<THeaderList>("ExtSourceRuleHeaderResponse", com::MakeGuid("{5A0B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C01}")),
    StandInRow<TGroupList>("ExtSourceRuleGroupResponse", com::MakeGuid("{5A0B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C02}")),
    StandInRow<TItemList>("ExtSourceRuleItemResponse", com::MakeGuid("{5A0B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C03}")),
});

class SourceItemsTest : public ::testing::Test {};

TEST_F(SourceItemsTest, PropertiesAndCopyKinds)
{
// Each use expands to a block of its own, so the name item can be reused. Refused is a bare
// enumerator name that the macro qualifies. The first row is long text in all six tables, so 1000
// characters must come back uncut. Only the rule item answers a missing record with
// OBJECT_NOT_ASSIGNED. A failed ASSERT returns from the whole test, so the classes after it are
// not checked.
#define IZ_SOURCE_CASE(Class, Itf, Rows, Refused)                                        \
    {                                                                                    \
        SCOPED_TRACE(#Class);                                                            \
        auto item = NewItem<Class>();                                                    \
        CheckPropertyTable(Disp(item), com::DispTableOf<Itf>::Get(), Rows);              \
        ASSERT_EQ(LatePut(Disp(item), Rows[0].Name, Repeat("d", 1000)), com::S_OK);     \
        EXPECT_EQ(LateGet(Disp(item), Rows[0].Name).Bstr(), Repeat("d", 1000));         \
        CheckRecordCopyKinds<Class>(Rows, DataSourceTypes::Refused, 154,                 \
                                    std::is_same_v<Class, TExtSourceRuleItemCls> ? OBJECT_NOT_ASSIGNED : FAILURE, \
                                    FAILURE);                                            \
    }
    // The last argument is a kind that belongs to another of these six items, so what each one
    // refuses is a genuine source kind and not an unknown number.
    IZ_SOURCE_CASE(TExtSourceDetailsCls, IExtSourceDetails, kDetailsRows, ExtSourcePropData)
    IZ_SOURCE_CASE(TExtSourceProp, IExtSourceProp, kPropRows, ExtSourceDetailsData)
    IZ_SOURCE_CASE(TExtSourceMappingCls, IExtSourceMapping, kMappingRows, ExtSourceRuleHeaderData)
    IZ_SOURCE_CASE(TExtSourceRuleHeaderCls, IExtSourceRuleHeader, kRuleHeaderRows, ExtSourceRuleGroupData)
    IZ_SOURCE_CASE(TExtSourceRuleGroupCls, IExtSourceRuleGroup, kRuleGroupRows, ExtSourceRuleItemData)
    IZ_SOURCE_CASE(TExtSourceRuleItemCls, IExtSourceRuleItem, kRuleItemRows, ExtSourceMappingData)
#undef IZ_SOURCE_CASE
}

// Source 0: the rule item's record copy logs and answers 18; its item copy
// and the other items' copies answer FAILURE without a line of their own.
TEST_F(SourceItemsTest, MissingSources)
{
    auto ruleItem = NewItem<TProbe<TExtSourceRuleItemCls>>();
    auto ruleGroup = NewItem<TProbe<TExtSourceRuleGroupCls>>();
    struct Case {
        IDataItem* Item;
        DataSourceTypes Kind;
        ReturnCodes Rc;
        size_t Lines;  // besides the dispatch's own
    };
    for (const Case& c : std::vector<Case>{{ruleItem.Get(), DataSourceTypes::ExtSourceRuleItemData, OBJECT_NOT_ASSIGNED, 1},
                                           {ruleItem.Get(), DataSourceTypes::NativeDataItem, FAILURE, 0},
                                           {ruleGroup.Get(), DataSourceTypes::ExtSourceRuleGroupData, FAILURE, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.Kind));
        // The result is dropped on purpose: the call empties the recorder, so the lines counted
        // below come from this copy alone.
        TLogRecorder::Instance().Take();
        EXPECT_EQ(CopyFrom(c.Item, 0, c.Kind), c.Rc);
        const auto lines = TLogRecorder::Instance().Starting("Source not assigned. Source: ");
        // The dispatch writes one line in all three cases. The rule item's record copy adds its
        // own after it, which makes two and puts the item's line at index 1.
        ASSERT_EQ(lines.size(), 1 + c.Lines);
        if (c.Lines) {
            EXPECT_EQ(lines[1].Level, LogLevels::CriticalLog);
            EXPECT_EQ(lines[1].DebugCode, 130);
            // Searching back from position 0 can match only at the start, so this is a prefix
            // test; the item's description that follows is not compared.
            EXPECT_EQ(lines[1].Text.rfind("Source not assigned. Source: 0, Self.ToStr: ClassName: ", 0), 0u);
        }
    }
}

TEST_F(SourceItemsTest, NamedProperties)
{
    auto prop = NewItem<TProbe<TExtSourceProp>>();
    ASSERT_EQ(LatePut(Disp(prop), "PropertyName", "PLATFORM"), com::S_OK);
    auto mapping = NewItem<TProbe<TExtSourceMappingCls>>();
    auto rule = NewItem<TExtSourceRuleItemCls>();
    ASSERT_EQ(LatePut(Disp(rule), "RuleSeq", int32_t{-3}), com::S_OK);
    struct Case {
        IDataItem* Item;
        const char* Name;
        ReturnCodes Rc;
        const char* Value;
        size_t Lines;
    };
    // Both the source property and the mapping fail on an unknown name, but only the source
    // property logs it. The other two cases show that letter case is ignored and that an integer
    // comes back as text with its sign.
    for (const Case& c : std::vector<Case>{{prop.Get(), "propertyname", SUCCESS, "PLATFORM", 0},
                                           {prop.Get(), "Password", FAILURE, "", 1},
                                           {mapping.Get(), "Password", FAILURE, "", 0},
                                           {rule.Get(), "RULESEQ", SUCCESS, "-3", 0}}) {
        SCOPED_TRACE(c.Name);
        TLogRecorder::Instance().Take();
        BSTR value = "stale";
        ReturnCodes rc = SUCCESS;
        c.Item->GetItemPropStrVal(c.Name, &value, &rc);
        EXPECT_EQ(rc, c.Rc);
        EXPECT_EQ(value, c.Value);
        const auto lines = TLogRecorder::Instance().Starting("Prop not found. PropName: ");
        ASSERT_EQ(lines.size(), c.Lines);
        if (c.Lines) {
            // The whole text is compared: the name appears as the caller wrote it, and the value
            // is empty, so the stale text passed in does not reach the log.
            EXPECT_EQ(lines[0].Text, std::string("Prop not found. PropName: ") + c.Name + ", PropValue: , Result: -1");
            EXPECT_EQ(lines[0].Level, LogLevels::CriticalLog);
            EXPECT_EQ(lines[0].DebugCode, 120);
        }
    }
}

// A name asked for on an item that has lost its record takes the exception
// path: the source property records it under the item's module (and its own
// error number), the mapping under the library's tag.
TEST_F(SourceItemsTest, NamedPropertiesWithoutTheRecordAreRecordedUnderTheirModules)
{
    auto prop = NewItem<TExtSourceProp>();
    auto mapping = NewItem<TExtSourceMappingCls>();
    struct Case {
        IDataItem* Item;
        int32_t ErrorNumber;
        const char* Module;
        const char* Routine;
    };
    for (const Case& c : {Case{prop.Get(), 10190, "D", "TExtSourceProp.GetItemPropStrVal"},
                          Case{mapping.Get(), 10070, "IZZARDE", "TExtSourceMappingCls.GetItemPropStrVal"}}) {
        SCOPED_TRACE(c.Routine);
        ReturnCodes rc = FAILURE;
        // FinalizeObject is reached through another interface of the same item. It takes away the
        // record, while prop and mapping above keep the item itself alive for the lookup.
        ComPtr<IDataItem>(c.Item).As<IBaseAutoObject>()->FinalizeObject(&rc);
        ASSERT_EQ(rc, SUCCESS);
        // Cleared after finalising, so the single record expected below can come only from the
        // lookup.
        ClearExceptionRecords();
        TLogRecorder::Instance().Take();
        BSTR value = "stale";
        // Both items have this property, so the failure comes from the lost record and not from an
        // unknown name.
        c.Item->GetItemPropStrVal("SourceUniqueRef", &value, &rc);
        EXPECT_EQ(rc, EXCEPTION_ERROR);
        EXPECT_EQ(value, "");
        const auto records = RecentExceptionRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].ErrorNumber, c.ErrorNumber);
        EXPECT_EQ(records[0].Step, 110);
        EXPECT_EQ(records[0].ModuleID, c.Module);
        EXPECT_EQ(records[0].Text, c.Routine);
        // The exception path replaces the ordinary one: even the source property, which logs
        // unknown names, writes no such line here.
        EXPECT_TRUE(TLogRecorder::Instance().Starting("Prop not found. PropName: ").empty());
    }
}

TEST_F(SourceItemsTest, MappingComparison)
{
    auto item = NewItem<TExtSourceMappingCls>();
    FillProperties(Disp(item), kMappingRows);
    // Copies the item's current record and applies one change, so each comparison turns on a
    // single field. The result must stay in a named variable, because the cases below carry only
    // its handle and do not keep the record alive.
    auto record = [&](std::function<void(common::TItemRecord&)> change) {
        auto r = TNativeRecord<common::TItemRecord>::New(*item->RecordValue());
        change(r->Value);
        return r;
    };
    auto at = [](const char* f) { return Traits::Index(607, f); };
    auto otherSource = record([&](common::TItemRecord& r) { Traits::SetText(r, at("Source_Unique_Ref"), "S9"); });
    // Changes nothing but letter case. The case-sensitive comparison can fail only if
    // FillProperties gave the table name at least one lower-case letter.
    auto upperTable = record([&](common::TItemRecord& r) {
        std::string t = Traits::GetText(r, at("Source_Table"));
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char may hold.
        for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        Traits::SetText(r, at("Source_Table"), t);
    });
    auto otherDefault = record([&](common::TItemRecord& r) { Traits::SetText(r, at("Default_Value"), "x"); });
    auto details = TNativeRecord<common::TItemRecord>::New(Traits::Blank(606));

    struct Case {
        const char* What;
        uint32_t Item;
        DataSourceTypes Kind;
        bool IgnoreUnique;
        bool CaseSensitive;
        ReturnCodes Rc;
    };
    // Ignoring the unique reference excuses a different Source_Unique_Ref but not a different
    // default value. The last case reuses a record that matches in the first one, so its
    // INVALID_SOURCE_TYPE is due to the kind alone, while a record of the wrong family under the
    // right kind gives plain FAILURE.
    for (const Case& c : std::vector<Case>{
             {"other source, unique ignored", otherSource->Handle(), DataSourceTypes::ExtSourceMappingData, true, false, SUCCESS},
             {"other source", otherSource->Handle(), DataSourceTypes::ExtSourceMappingData, false, false, FAILURE},
             {"table in upper case", upperTable->Handle(), DataSourceTypes::ExtSourceMappingData, false, false, SUCCESS},
             {"table in upper case, case counts", upperTable->Handle(), DataSourceTypes::ExtSourceMappingData, false, true, FAILURE},
             {"other default", otherDefault->Handle(), DataSourceTypes::ExtSourceMappingData, true, false, FAILURE},
             {"no item", 0, DataSourceTypes::ExtSourceMappingData, true, false, FAILURE},
             {"a details record", details->Handle(), DataSourceTypes::ExtSourceMappingData, true, false, FAILURE},
             {"another kind", otherSource->Handle(), DataSourceTypes::ExtSourceDetailsData, true, false, INVALID_SOURCE_TYPE},
         }) {
        SCOPED_TRACE(c.What);
        // The flag stays on the item between calls, and all cases share one item, so it is set
        // afresh each time.
        item->CompareCaseSensitive = c.CaseSensitive;
        // No case expects this starting value, so a comparison that failed to write its result
        // would be caught.
        ReturnCodes rc = EXCEPTION_ERROR;
        item->CompareTo(c.Item, c.Kind, com::ToVariantBool(c.IgnoreUnique), &rc);
        EXPECT_EQ(rc, c.Rc);
    }
}

TEST_F(SourceItemsTest, PlatformToDirectoryType)
{
    struct Case {
        const char* Platform;
        ReturnCodes Rc;
        common::TDirectoryType Type;
    };
    // Unlike property names, platform names must match in case: "AD" is known and "ad" is not.
    // "Unknown" is a valid name that succeeds with DT_Unknown, the same type a failure gives, so
    // only the return code tells the two apart.
    for (const Case& c : std::vector<Case>{{"Unknown", SUCCESS, common::DT_Unknown},
                                           {"AD", SUCCESS, common::DT_AD},
                                           {"IP", SUCCESS, common::DT_IP},
                                           {"DCD", SUCCESS, common::DT_DCD},
                                           {"ad", FAILURE, common::DT_Unknown},
                                           {"", FAILURE, common::DT_Unknown}}) {
        // Starts as a real type, so the failing cases show that the output is reset to DT_Unknown
        // and not left as it was.
        common::TDirectoryType type = common::DT_IP;
        EXPECT_EQ(TExtSourceProp::PlatformToDirectoryType(c.Platform, type), c.Rc) << c.Platform;
        EXPECT_EQ(type, c.Type) << c.Platform;
    }
}

TEST_F(SourceItemsTest, TeamConfig)
{
    auto team = NewItem<TExtSourceTeamConfig>();
    // Fetched before any copy, so that the later checks see whether copies change the objects
    // already handed out.
    ComPtr<IExtSourceDetails> details;
    ComPtr<IInfoObject> headers, groups, ruleItems;
    team->Get_ExtSourceDetails(details.Put());
    team->Get_ExtSourceRuleHeader(headers.Put());
    team->Get_ExtSourceRuleGroup(groups.Put());
    team->Get_ExtSourceRuleItem(ruleItems.Put());
    ASSERT_TRUE(details && headers && groups && ruleItems);
    for (IInfoObject* list : {headers.Get(), groups.Get(), ruleItems.Get()}) EXPECT_EQ(CountOf(list), 0);
    uint32_t api = 1;
    team->Get_APIObject(&api);
    EXPECT_EQ(api, 0u);

    auto record = TNativeRecord<common::TItemRecord>::New(Traits::Blank(606));
    Traits::SetText(record->Value, Traits::Index(606, "Source_Type"), "LDAP");
    auto ruleRecord = TNativeRecord<common::TItemRecord>::New(Traits::Blank(626));
    EXPECT_EQ(CopyFrom(team.Get(), 0, DataSourceTypes::ExtSourceDetailsData), FAILURE);
    // The team has a list for rule items but does not take their records itself; the loop below
    // confirms that the refused copy added nothing to the three lists.
    EXPECT_EQ(CopyFrom(team.Get(), ruleRecord->Handle(), DataSourceTypes::ExtSourceRuleItemData), FAILURE);
    for (IInfoObject* list : {headers.Get(), groups.Get(), ruleItems.Get()}) EXPECT_EQ(CountOf(list), 0);
    EXPECT_EQ(CopyFrom(team.Get(), record->Handle(), DataSourceTypes::ExtSourceDetailsData), SUCCESS);
    // The details item fetched at the start shows the new type, so the copy fills it in place.
    EXPECT_EQ(LateGet(details.Get(), "SourceType").Bstr(), "LDAP");

    BSTR value;
    ReturnCodes rc = FAILURE;
    // The team holds no such property itself: the answer is the value just copied into its details
    // item, found whatever the letter case.
    team->GetItemPropStrVal("sourcetype", &value, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(value, "LDAP");
    // The variable still holds "LDAP" from the lookup before, so the empty text expected below
    // shows that a failed lookup clears it.
    team->GetItemPropStrVal("NoSuchName", &value, &rc);
    EXPECT_EQ(rc, FAILURE);
    EXPECT_EQ(value, "");
}

}  // namespace
}  // namespace admin::tests
