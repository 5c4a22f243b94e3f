/*
 * Checks the agent details item and the configuration item, mostly by reading and writing
 * properties by name through late binding. One table of agent properties drives the filling, the
 * snapshots and the comparisons, so a copy can be shown to change certain fields and leave the
 * rest. The tests make their own items but share one log recorder, which has to be emptied before
 * a step whose log lines are counted.
 */
#include "admin/items/AgentItems.h"
#include "admin/items/tests/ItemTestSupport.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

// The dispatch IDs run on from 0xC9 to 0xD8 in row order. Snapshots follow that order too, and
// tests index them by number: 0 is AgentUniqueRef, 1 is LoginName and 4 is FullName. A row
// inserted among these shifts the indexes.
const std::vector<TPropRow> kAgentRows = {
    {"AgentUniqueRef", 0xC9, TPropKind::Text, 9},       {"LoginName", 0xCA, TPropKind::Text, 40},
    {"LoginType", 0xCB, TPropKind::Int},                {"Password", 0xCC, TPropKind::Text, 20},
    {"FullName", 0xCD, TPropKind::Text, 50},            {"ForwardNoAnswerDelay", 0xCE, TPropKind::Int},
    {"ExternalPrefix", 0xCF, TPropKind::Text, 40},      {"RemoteNumber", 0xD0, TPropKind::Text, 40},
    {"WebDirDefaultBranch", 0xD1, TPropKind::Text, 9},  {"WebDirDefaultDept", 0xD2, TPropKind::Text, 9},
    {"WebDirWindowsLogin", 0xD3, TPropKind::Text, 30},  {"WebDirExtension", 0xD4, TPropKind::Text, 40},
    {"DeviceOptions", 0xD5, TPropKind::Int},            {"DDI", 0xD6, TPropKind::Text, 40},
    {"VirtualDDI", 0xD7, TPropKind::Text, 40},          {"PermissionUnique", 0xD8, TPropKind::Text, 9},
};

class AgentItemsTest : public ::testing::Test {};

TEST_F(AgentItemsTest, AgentDetailsPropertiesThroughLateBinding)
{
    auto item = NewItem<TAgentDetails>();
    CheckPropertyTable(Disp(item), com::DispTableOf<IAgentDetails>::Get(), kAgentRows);
}

TEST_F(AgentItemsTest, AgentDetailsCopyKinds)
{
    // Queue details serve as the foreign kind and record. The last argument is given here but left
    // to its default by the break item tests; OBJECT_NOT_ASSIGNED is also what agent details
    // answer to a zero handle in the next test.
    CheckRecordCopyKinds<TAgentDetails>(kAgentRows, DataSourceTypes::QueueDetailsData, common::cdrQueueDetails,
                                        OBJECT_NOT_ASSIGNED);
}

// The logon answer gives the agent's key and full name, cut to their
// widths, and nothing else; a missing source is logged and answered 18.
TEST_F(AgentItemsTest, AgentDetailsFromTheLogonAnswerAndMissingSources)
{
    // The probe wrapper shows in the log, where the function is named
    // TProbe.CopyFromAgentDetailsData and not after TAgentDetails.
    auto item = NewItem<TProbe<TAgentDetails>>();
    FillProperties(Disp(item), kAgentRows);
    const auto before = Values(Disp(item), kAgentRows);
    common::TAgentLogonRecord logon;
    // Both values are longer than their properties: ten characters against a width of 9 lose the
    // X, and 60 letters against 50 lose the last ten.
    logon.AgentReference = "A12345678X";
    logon.FullName = Repeat("n", 60);
    auto answer = TNativeRecord<common::TAgentLogonRecord>::New(logon);
    EXPECT_EQ(CopyFrom(item.Get(), answer->Handle(), DataSourceTypes::SessionInformationData), SUCCESS);
    auto after = Values(Disp(item), kAgentRows);
    EXPECT_EQ(after[0], "A12345678");
    EXPECT_EQ(after[4], Repeat("n", 50));
    // Putting the two old values back lets one comparison show that the other fourteen properties
    // did not change.
    after[0] = before[0];
    after[4] = before[4];
    EXPECT_EQ(after, before);

    for (DataSourceTypes kind : {DataSourceTypes::SessionInformationData, DataSourceTypes::AgentDetailsData,
                                 DataSourceTypes::NativeDataItem}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Empties the recorder, so the count below covers this kind alone and not the pass before
        // it.
        TLogRecorder::Instance().Take();
        EXPECT_EQ(CopyFrom(item.Get(), 0, kind), OBJECT_NOT_ASSIGNED);
        const auto lines = TLogRecorder::Instance().Starting("Source not assigned. Source: ");
        // An assertion that stops the test, because lines[1] is read next and must exist.
        ASSERT_EQ(lines.size(), 2u);  // the dispatch's and the copy's
        EXPECT_EQ(lines[1].Level, LogLevels::CriticalLog);
        EXPECT_EQ(lines[1].DebugCode, 130);
        // Only the start of the method name is matched, as the loop covers several kinds and so
        // more than one copy method.
        EXPECT_NE(lines[1].Function.find(".CopyFrom"), std::string::npos);
    }
    // LoginName is used because the logon copy left it alone; the key and full name no longer
    // equal the values in before.
    EXPECT_EQ(Values(Disp(item), kAgentRows)[1], before[1]);

    // An agent item whose record is gone is no source for the record copy,
    // which says so.
    auto finalised = NewItem<TAgentDetails>();
    // Finalising drops the record but not the object, so its handle still counts as a source for
    // the dispatch. The copy then finds no record behind it and logs source 0, which is why one
    // line is expected here and two above.
    ReturnCodes rc = FAILURE;
    finalised->FinalizeObject(&rc);
    const auto held = Values(Disp(item), kAgentRows);
    TLogRecorder::Instance().Take();
    EXPECT_EQ(CopyFrom(item.Get(), finalised->NativeObject(), DataSourceTypes::NativeDataItem), OBJECT_NOT_ASSIGNED);
    const auto lines = TLogRecorder::Instance().Starting("Source not assigned. Source: 0, Self.ToStr: ");
    ASSERT_EQ(lines.size(), 1u);  // the copy's only: the dispatch had a source
    EXPECT_EQ(lines[0].Level, LogLevels::CriticalLog);
    EXPECT_EQ(lines[0].DebugCode, 130);
    EXPECT_EQ(lines[0].Function, "TProbe.CopyFromAgentDetailsData");
    EXPECT_EQ(Values(Disp(item), kAgentRows), held);
}

TEST_F(AgentItemsTest, AgentDetailsResetAndNamedProperties)
{
    auto item = NewItem<TAgentDetails>();
    FillProperties(Disp(item), kAgentRows);
    // A negative number, so the read by name below also has to carry the sign into the text.
    ASSERT_EQ(LatePut(Disp(item), "ForwardNoAnswerDelay", int32_t{-12}), com::S_OK);

    struct Case {
        const char* Name;
        ReturnCodes Rc;
        std::string Value;
    };
    // Names match whatever their case, numbers come back as decimal text, and an unknown or empty
    // name gives FAILURE with empty text. The expected texts are read from the filled item first,
    // before the reset further down.
    const std::vector<Case> cases = {
        {"loginname", SUCCESS, LateGet(Disp(item), "LoginName").Bstr()},
        {"PASSWORD", SUCCESS, LateGet(Disp(item), "Password").Bstr()},
        {"ForwardNoAnswerDelay", SUCCESS, "-12"},
        {"LoginType", SUCCESS, std::to_string(LateGet(Disp(item), "LoginType").I4())},
        {"Colour", FAILURE, ""},
        {"", FAILURE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both outputs start with the wrong answer for the two failing cases, so those pass only
        // if the call really writes FAILURE and clears the text.
        BSTR value = "stale";
        ReturnCodes rc = SUCCESS;
        item->GetItemPropStrVal(c.Name, &value, &rc);
        EXPECT_EQ(rc, c.Rc);
        EXPECT_EQ(value, c.Value);
    }

    ReturnCodes rc = FAILURE;
    item->ResetObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    for (const TPropRow& row : kAgentRows) {
        SCOPED_TRACE(row.Name);
        const std::string v = ValueText(LateGet(Disp(item), row.Name));
        if (row.Kind == TPropKind::Text) {
            EXPECT_EQ(v, "");
        }
    }
    // A reset does not zero every number: LoginType goes back to 10 and ForwardNoAnswerDelay to
    // -1. With DeviceOptions these are all the integer rows in the table, the rest being text.
    EXPECT_EQ(LateGet(Disp(item), "LoginType").I4(), 10);
    EXPECT_EQ(LateGet(Disp(item), "ForwardNoAnswerDelay").I4(), -1);
    EXPECT_EQ(LateGet(Disp(item), "DeviceOptions").I4(), 0);

    // Without a record: the exception path.
    item->FinalizeObject(&rc);
    item->ResetObject(&rc);
    EXPECT_EQ(rc, EXCEPTION_ERROR);
    BSTR value;
    item->GetItemPropStrVal("LoginName", &value, &rc);
    EXPECT_EQ(rc, EXCEPTION_ERROR);
}

TEST_F(AgentItemsTest, AgentDetailsTextHoldsNoPassword)
{
    auto item = NewItem<TAgentDetails>();
    // Gives all sixteen properties a value, so one missing from the text is missing by design and
    // not for being empty.
    const std::vector<std::pair<const char*, com::Variant>> values = {
        {"AgentUniqueRef", "A1"},       {"LoginName", "jsmith"},  {"LoginType", int32_t{4}},
        {"Password", "s3cr3t-PW"},      {"FullName", "Jo Smith"}, {"ForwardNoAnswerDelay", int32_t{-1}},
        {"ExternalPrefix", "9"},        {"RemoteNumber", "0123"}, {"WebDirDefaultBranch", "BR1"},
        {"WebDirDefaultDept", "DP2"},   {"WebDirWindowsLogin", "CORP\\jsmith"},
        {"WebDirExtension", "2001"},    {"DeviceOptions", int32_t{2}}, {"DDI", "5550100"},
        {"VirtualDDI", "5550199"},      {"PermissionUnique", "P7"},
    };
    for (const auto& [name, v] : values) ASSERT_EQ(LatePut(Disp(item), name, v), com::S_OK) << name;
    const std::string text = item->ToStr();
    // The handle differs from run to run and is taken from the item. The count of 1 holds only
    // while nothing else keeps a reference, and FullName follows LoginType directly, where
    // Password would stand in table order.
    EXPECT_EQ(text, "ClassName: TAgentDetails, NativeObject: " + std::to_string(item->NativeObject()) +
                        ", ReferenceCount: 1, Owner: 0, AgentUniqueRef: A1, LoginName: jsmith, LoginType: 4, "
                        "FullName: Jo Smith, ForwardNoAnswerDelay: -1, ExternalPrefix: 9, RemoteNumber: 0123, "
                        "WebDirDefaultBranch: BR1, WebDirDefaultDept: DP2, WebDirWindowsLogin: CORP\\jsmith, "
                        "WebDirExtension: 2001, DeviceOptions: 2, DDI: 5550100, VirtualDDI: 5550199, "
                        "PermissionUnique: P7");
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
    // The value is still held and readable as a property; only the text form leaves it out.
    EXPECT_EQ(LateGet(Disp(item), "Password").Bstr(), "s3cr3t-PW");
    ReturnCodes rc = FAILURE;
    item->FinalizeObject(&rc);
    const std::string bare = item->ToStr();
    // Without a record no properties are listed, so the text stops at the separator that would
    // come before them.
    EXPECT_EQ(bare.substr(bare.size() - 2), ", ");
}

TEST_F(AgentItemsTest, Configuration)
{
    const std::vector<TPropRow> rows = {
        {"CfgType", 0xC9, TPropKind::Int},
        {"CfgPReference", 0xCA, TPropKind::LongText},
        {"CfgSReference", 0xCB, TPropKind::LongText},
        {"CfgTReference", 0xCC, TPropKind::LongText},
        {"MaxRecords", 0xCD, TPropKind::Int},
    };
    auto item = NewItem<TConfiguration>();
    CheckPropertyTable(Disp(item), com::DispTableOf<IConfiguration>::Get(), rows);

    // A second, untouched item, so the two references that are never set are known to print as
    // empty.
    auto cfg = NewItem<TConfiguration>();
    ASSERT_EQ(LatePut(Disp(cfg), "CfgType", int32_t{2}), com::S_OK);
    ASSERT_EQ(LatePut(Disp(cfg), "CfgPReference", "Q1"), com::S_OK);
    ASSERT_EQ(LatePut(Disp(cfg), "MaxRecords", int32_t{-1}), com::S_OK);
    EXPECT_EQ(cfg->ToStr(), "ClassName: TConfiguration, NativeObject: " + std::to_string(cfg->NativeObject()) +
                                ", ReferenceCount: 1, Owner: 0, CfgType: 2, CfgPReference: Q1, CfgSReference: , "
                                "CfgTReference: , MaxRecords: -1");
    // Starts at 1, so the zero expected below must have been written by the call.
    uint32_t api = 1;
    cfg->Get_APIObject(&api);
    EXPECT_EQ(api, 0u);
    BSTR value = "x";
    ReturnCodes rc = SUCCESS;
    // CfgType is a real property, yet reading by name is not offered by this item. The old text is
    // cleared all the same.
    cfg->GetItemPropStrVal("CfgType", &value, &rc);
    EXPECT_EQ(rc, NOT_IMPLEMENTED);
    EXPECT_EQ(value, "");
    // The item is offered its own valid handle, so the refusal concerns the kind of copy and not a
    // missing source.
    EXPECT_EQ(CopyFrom(cfg.Get(), cfg->NativeObject(), DataSourceTypes::NativeDataItem), FAILURE);
}

}  // namespace
}  // namespace admin::tests
