// The external server as the manager's component: its sources get their
// statistics blocks, their warnings reach the warnings log, and a removed
// source's block forgets it at the end.
#include "dirsync/service/ExternalServerComponent.h"

#include "common/platform/TDateTime.h"
#include "dirsync/engine/server/tests/ServerTestSupport.h"
#include "dirsync/service/AdminReports.h"

#include "common/model/FormatHelpers.h"
#include "common/tests/TempProgramFolder.h"
#include "dirsync/service/TRealtimeDetails.h"
#include "dirsync/service/TStaticConfigDetails.h"

#include <gtest/gtest.h>

namespace dirsync {
namespace {

using common::testsupport::ReadFile;
using common::testsupport::TTempProgramFolder;

// A directory kind that only warns when it is bound.
class TWarningKind : public TExternalSource {
public:
    TWarningKind(ISourceOwner& owner, uint8_t kind, TSourceHeader& header) : TExternalSource(&owner, kind, &header) {}
    void InitializeSource() override
    {
        if (OnSourceWarning) OnSourceWarning(this, "MEDIUM", "No Modify Contact Privilages");
    }
    std::string ReturnSourceLog() override { return "Warning kind"; }
    void ProcessSynchMode(TTimerEventItem&) override {}
};

TEST(ExternalServerComponent, SourcesGetStatisticsAndTheirWarningsReachTheLog)
{
    TTempProgramFolder home;
    TStaticConfigDetails config;
    auto h = std::make_unique<TSourceHeader>();
    h->Source_Unique_Ref = "SRC000001";
    h->Source_Type = "LDAP";
    h->Source_Active = "Y";
    auto p = std::make_unique<TSourceProperty>();
    p->Property_Name = "PLATFORM";
    p->Property_Data = "AD";
    h->Properties.AddOrReplaceObject("SRC000001PLATFORM", std::move(p));
    config.SourceHeaders.AddOrReplaceObject("SRC000001", std::move(h));
    TRealtimeDetails realtime;

    auto component = MakeExternalServerComponent([](ISourceOwner& owner, uint8_t kind, TSourceHeader& header) {
        return std::make_unique<TWarningKind>(owner, kind, header);
    });
    std::vector<std::string> errors;
    component->Events.OnError = [&](const std::string& c, const std::string& s, const std::string&, const std::string&) {
        errors.push_back(c + "|" + s);
    };
    component->SetContext(&config, &realtime, nullptr, nullptr);
    component->Start();
    TRealtimeSourceStats* directory = realtime.SourceStats.FindObject("SRC000001");
    TRealtimeSourceStats* admin = realtime.SourceStats.FindObject("ADMSOURCE");
    ASSERT_NE(directory, nullptr);
    ASSERT_NE(admin, nullptr);
    EXPECT_NE(directory->Source, nullptr);
    EXPECT_NE(admin->Source, nullptr);
    const std::string warnings = ReadFile(home.Path() / "Log" / "LDAPWarnings.log");
    EXPECT_NE(warnings.find("No Modify Contact Privilages\",\"Warning kind\""), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("MEDIUM"), std::string::npos) << warnings;

    component->ShutDown();
    EXPECT_EQ(directory->Source, nullptr);
    EXPECT_EQ(admin->Source, nullptr);
    EXPECT_TRUE(errors.empty());
}


// The external-server report on a server without its thread (a fake clock):
// one directory source with a password property, a mapping and a rule, the
// administration source left out of the blocks, the pending lists.
TEST(ExternalServerReport, ShowsEachSourceButTheAdministrationSourceAndThePendingLists)
{
    testing::TTestContext context;
    TSourceConfiguration config;
    TSourceHeader* h = testing::AddHeader(config, "SRC000001", "LDAP");
    auto secret = std::make_unique<TSourceProperty>();
    secret->Source_Unique_Ref = "SRC000001";
    secret->Property_Name = "PASSTHROUGH_PASSWORD";
    secret->Property_Data = "clear-text";
    h->Properties.AddOrReplaceObject("SRC000001PASSTHROUGH_PASSWORD", std::move(secret));
    auto mapping = std::make_unique<TSourceMapping>();
    mapping->Source_Table = "USER";
    mapping->Source_Property = "MAIL";
    mapping->Destination_Table = "CONTACT";
    mapping->Destination_Property = "EMAIL";
    h->Mappings.AddOrReplaceObject("MAP000001", std::move(mapping));
    auto rule = std::make_unique<TSourceRuleHeader>();
    rule->Source_Rule_Unique_Ref = "RUL000001";
    rule->Contact_Type = "I";
    rule->BLF_Ind = "N";
    auto item = std::make_unique<TSourceRuleItem>();
    item->Property_Name = "DEPARTMENT";
    item->Property_Value = "Sales";
    item->Rule_Operator = "=";
    rule->RuleItems.AddOrReplaceObject("1", std::move(item));
    auto group = std::make_unique<TSourceRuleGroup>();
    group->Source_Rule_Unique_Ref = "RUL000001";
    group->Directory_Group_Unique_Ref = "GRP000001";
    rule->RuleGroups.AddOrReplaceObject("GRP000001", std::move(group));
    h->RuleHeaders.AddOrReplaceObject("RUL000001", std::move(rule));

    common::TFakeClock clock{common::EncodeDate(2026, 4, 15)};
    TExternalServer server(&config, context, clock, testing::ScriptedAdmin(), testing::ScriptedKinds(), false);
    std::vector<std::string> errors;
    const TReportErrorSink sink = [&](const char* sub, const std::string& m) { errors.push_back(std::string(sub) + m); };
    std::string text;
    for (const auto& line : BuildExtServerInfo(&server, sink)) text += line + "|";
    EXPECT_EQ(text, "....Ext Server General Informaiton....|{| |External Server Status:exsNone| |}|"
                    "....Ext Server Pending Transactions....|{| |Pending Transactions: 0| |}|"
                    "....External Server Pending Triggers....|{| |Pending Triggers: 0| |}|");
    server.InitExternalServer();
    server.QueueTransaction(server.FindSource("SRC000001"), 77, nullptr, mteSynchRequest);
    server.QueueTransaction(server.FindSource("ADMSOURCE"), 78, nullptr, mteConfigChange);
    text.clear();
    for (const auto& line : BuildExtServerInfo(&server, sink)) text += line + "|";
    const std::string pending = "Trigger Type: mteInitialize|Trigger Sub Type: tesNoEvent|"
                                "Trigger TDS: 15/04/2026 00:00:00|Trigger Create TDS: 15/04/2026 00:00:00| |";
    EXPECT_EQ(text,
              "....Ext Server General Informaiton....|{| |External Server Status:exsRunning| |}|"
              " |External Source Information ..................| |{|"
              "  SUR: SRC000001|  Name: Source SRC000001|  Data Access: R|  Status: Y|"
              "Source Properties Information ..................|{|"
              "  Name: PASSTHROUGH_PASSWORD, Value: ****|  Name: PLATFORM, Value: AD|}| |"
              "Source Field Mapping Information ..................|{|"
              " Source Table: USER, Source Property: MAIL, Dest Table: CONTACT, Dest Property: EMAIL|}| |"
              "Source Rule Header Information ..................|{|"
              "  SRUR: RUL000001|  Contact Type: I|  BLF: N| |Source Rule Items Information ..................|{|"
              "  Name: DEPARTMENT, Value: Sales, Operator: =|}| |Source Rule Groups Information ..................|{|"
              "  SRUR: RUL000001|  DGUR: GRP000001|}|}|"
              "Source Runtime Header Information ..................|{|"
              "  Session Status:ssUnknown|  Last Status:ssUnknown|  Connection Retries: 0|  Total Rules: 0|"
              "  Source State:essNormal|  Synch Contacts: 0|  Delete Detected: 0|}| |}| |"
              "....Ext Server Pending Transactions....|{| |"
              "Trans Parent Name: SRC000001|Trans No: 77|Trans Type: mteSynchRequest|Trans Sub Type: tesNoEvent|"
              "Trans TDS: 15/04/2026 00:00:30|Trans Create TDS: 15/04/2026 00:00:00| |"
              "Trans Parent Name: ADMSOURCE|Trans No: 78|Trans Type: mteConfigChange|Trans Sub Type: tesNoEvent|"
              "Trans TDS: 15/04/2026 00:00:30|Trans Create TDS: 15/04/2026 00:00:00| | |}|"
              "....External Server Pending Triggers....|{| |"
              "Trigger Parent Name: SRC000001|" + pending + "Trans Parent Name: ADMSOURCE|" + pending + " |}|");
    EXPECT_TRUE(errors.empty());
    server.ShutDownExternalServer();
}

}  // namespace
}  // namespace dirsync
