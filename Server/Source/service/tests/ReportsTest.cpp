// The diagnostic reports through the service object's event pass: the
// frame's answers, the golden text of each report and the secrets.
#include "Server/Source/service/tests/ReportConfiguration.h"
#include "Server/Source/service/tests/ReportFixture.h"

namespace server::testing {
namespace {

using namespace common;

class ReportsTest : public TReportFixture {};

TEST_F(ReportsTest, EveryReportTypeAnswersNotAvailableWhileTheServerDoesNotRun)
{
    // No server at all, then one that is still starting.
    for (int phase = 0; phase < 2; ++phase) {
        // Phase 0 asks with no server at all. Phase 1 clears ReportRunning before StartServer, so
        // the server exists but has not reported that it runs.
        if (phase == 1) {
            ReportRunning = false;
            StartServer();
        }
        for (uint16_t type = etFirstReport; type <= etLastReport; ++type) {
            // Sub-code 10 names a real section in kSections, so type 22 is refused for the
            // server's state and not for its sub-code.
            const TReportAnswer a = Ask(type, 10);
            EXPECT_EQ(a.Failure, efcNotAvailable) << "type " << type;
            // The failure is the whole answer: no confirmation or text line comes with it.
            EXPECT_EQ(a.Records, 1u) << "type " << type;
        }
    }
}

TEST_F(ReportsTest, ServerStatusReport)
{
    TFakeMainThread& server = StartServer();
    server.ServerStatus.VoiceServerStatus = 2;
    server.ServerStatus.CalendarClientStatus = 7;
    server.ServerStatus.NetworkClients = 3;
    server.ServerStatus.CTLoggedIn = true;
    server.ServerStatus.MessagingStatus = 5;
    // The Database entry gives only its name and leaves the other fields at their defaults, which
    // covers a thread without a handle or id beside four that have them.
    server.ServerStatus.Threads = {{"Main", true, 140230812345600ULL, 4321, false},
                                   {"Router", true, 140230800000000ULL, 4322, true},
                                   {"Database"},
                                   {"Call Recording", true, 1, 4400, false},
                                   {"Calendar Client", true, 2, 4401, false}};
    // Both settings pick a thread by its name in the list above, so renaming an entry there means
    // changing them too.
    Info->TimelessThread = "Router";
    Info->FailingThread = "Call Recording";
    const TReportAnswer a = Ask(etFirstReport);
    EXPECT_TRUE(a.Confirmed);
    ExpectGolden(a.Lines, "server_status");
}

TEST_F(ReportsTest, ServerStatusWithoutCalendarClientOrRecording)
{
    TFakeMainThread& server = StartServer();
    // Neither Call Recording nor Calendar Client is in the list, unlike the full report above.
    server.ServerStatus.Threads = {{"Main", true, 5, 6, false}, {"Router"}, {"Database"}};
    Info->PriorityValue = 7;  // none of the levels: normal
    const TReportAnswer a = Ask(etFirstReport);
    ExpectGolden(a.Lines, "server_status_minimal");
}

TEST_F(ReportsTest, ServerStatusReportWithTheProgramsOwnThreadInformation)
{
    TFakeMainThread& server = StartServer();
    object_->SetThreadInformation(nullptr);  // the kernel's statistics
    // The test's own thread id is one the kernel certainly knows while the report is made.
    TReportThread self{"Main", true, 1, static_cast<uint32_t>(::gettid()), false};
    // Linux thread ids stay below 4194304 at the most, so 999999999 can never belong to a live
    // thread.
    TReportThread gone{"Router", true, 2, 999999999u, false};
    server.ServerStatus.Threads = {self, gone};
    const TReportAnswer a = Ask(etFirstReport);
    // Creation times differ from run to run, so this test looks for fragments instead of comparing
    // with a golden text.
    const std::string text = Joined(a.Lines);
    // The id and the priority are matched as one piece, which ties the priority to this thread's
    // block and not to another one.
    EXPECT_NE(text.find("    ThreadID: " + std::to_string(self.ThreadId) + "\n    Priority: 3\n"), std::string::npos);
    EXPECT_NE(text.find("    Creation Time:-\n      HDT: "), std::string::npos);
    // The thread is still running, so both halves of its exit time are zero.
    EXPECT_NE(text.find("    Exit Time:-\n      HDT: 0 [0x00000000]\n      LDT: 0 [0x00000000]\n"), std::string::npos);
    // A thread the kernel does not know: its block ends at the priority.
    EXPECT_NE(text.find("  Thread - Router\n  {\n    Handle: 2\n    ThreadID: 999999999\n}\n"), std::string::npos);
}

TEST_F(ReportsTest, RegistrySettingsReport)
{
    TFakeMainThread& server = StartServer();
    // The settings belong to the fake server, so they can be filled only after StartServer and
    // must be in place before the report is asked.
    FillSettings(server.Settings);
    const TReportAnswer a = Ask(21);
    EXPECT_TRUE(a.Confirmed);
    ExpectGolden(a.Lines, "registry_settings");
}

TEST_F(ReportsTest, RegistrySettingsDefaults)
{
    StartServer();
    const TReportAnswer a = Ask(21);
    ExpectGolden(a.Lines, "registry_settings_defaults");
}

TEST_F(ReportsTest, CommunityAndPermissionReports)
{
    TFakeMainThread& server = StartServer();
    FillCommunities(*server.Details);
    // Indexed by type - 33, so the order must follow the report types: type 36 takes index 3,
    // permission_properties.
    const char* names[] = {"community_details",      "community_elements",     "community_items",
                           "permission_properties",  "permission_groups",      "permission_group_items",
                           "permission_group_instances"};
    for (uint16_t type = 33; type <= 39; ++type) {
        const TReportAnswer a = Ask(type);
        EXPECT_TRUE(a.Confirmed);
        ExpectGolden(a.Lines, names[type - 33]);
    }
}

TEST_F(ReportsTest, EmptyCommunityAndPermissionLists)
{
    StartServer();
    // The seven answers share one golden text, joined in the order of their types.
    std::vector<std::string> all;
    for (uint16_t type = 33; type <= 39; ++type) {
        const auto lines = Ask(type).Lines;
        all.insert(all.end(), lines.begin(), lines.end());
    }
    ExpectGolden(all, "community_permission_empty");
}

TEST_F(ReportsTest, CalendarClientReport)
{
    TFakeMainThread& server = StartServer();
    // Before a snapshot is set the report still answers, with its heading and an empty pair of
    // braces. This ask therefore has to come before the assignment below.
    EXPECT_EQ(Ask(32).Lines, (std::vector<std::string>{" ", " Calendar Client Runtime Information:  ", " {", " }", " "}));
    server.Calendar = TCalendarClientSnapshot{10, 4, 12, 1, 2, 3, 0};
    const TReportAnswer a = Ask(32);
    EXPECT_TRUE(a.Confirmed);
    ExpectGolden(a.Lines, "calendar_client");
}

// Every section's sub-code with the name of its golden file.
const std::pair<uint16_t, const char*> kSections[] = {
    {10, "default_details"},  {11, "devices"},           {12, "reason_codes"},
    {13, "agents"},           {14, "queues"},            {15, "skills"},
    {16, "queue_filters"},    {17, "queue_messages"},    {18, "queue_out_of_hours"},
    {22, "queue_overflow"},   {23, "completion_codes"},  {24, "directory_regions"},
    {25, "directory_branches"}, {26, "directory_departments"}, {27, "environment_properties"},
    {28, "resource_groups"},  {29, "resource_access_groups"}, {30, "external_sources"}};

TEST_F(ReportsTest, StaticConfigurationSections)
{
    TFakeMainThread& server = StartServer();
    FillStaticConfiguration(*server.Details);
    // The table skips sub-codes 19 to 21, which a later test expects to be refused.
    for (const auto& [subCode, name] : kSections) {
        const TReportAnswer a = Ask(22, subCode);
        EXPECT_FALSE(a.Confirmed) << name << ": no confirmation precedes a section";
        EXPECT_EQ(a.Failure, 0) << name;
        ExpectGolden(a.Lines, name);
    }
}

TEST_F(ReportsTest, StaticConfigurationSectionsOfAnEmptyConfiguration)
{
    StartServer();
    std::vector<std::string> all;
    // The answers are joined in table order, so moving a row in kSections changes this golden
    // comparison, while the test of the separate sections would still pass.
    for (const auto& [subCode, name] : kSections) {
        const auto lines = Ask(22, subCode).Lines;
        all.insert(all.end(), lines.begin(), lines.end());
    }
    ExpectGolden(all, "static_configuration_empty");
}

TEST_F(ReportsTest, SubCodesThatNameNoSectionAnswerInvalidSubType)
{
    StartServer();
    // The values lie just outside the sections: 0 and 9 come before the first (10), 19 to 21 fill
    // the gap between 18 and 22, 31 follows the last (30), and 65535 is the largest a uint16_t
    // holds.
    for (uint16_t subCode : {0, 9, 19, 20, 21, 31, 65535}) {
        const TReportAnswer a = Ask(22, subCode);
        EXPECT_EQ(a.Failure, efcInvalidSubType) << subCode;
        EXPECT_TRUE(a.Lines.empty());
    }
}

TEST_F(ReportsTest, NoReportCarriesASecretInClearOrScrambled)
{
    TFakeMainThread& server = StartServer();
    FillSettings(server.Settings);
    FillStaticConfiguration(*server.Details);
    FillCommunities(*server.Details);
    // The marker is run through the scrambling in both directions, so a report that encodes or
    // decodes a stored password before writing it is caught as well as one that copies it.
    const std::string scrambled = EncodeText(kSecretMarker, kPasswordScrambleKey);
    const std::string unscrambled = DecodeText(kSecretMarker, kPasswordScrambleKey);
    std::string everything;
    for (uint16_t type = etFirstReport; type <= etLastReport; ++type) {
        // Sub-codes 0 to 30 take in every section of kSections as well as the refused values below
        // 30.
        for (uint16_t subCode = 0; subCode <= 30; ++subCode) {
            // Sent directly instead of through Ask, because the search below covers the raw bytes
            // of every record, headers and failures included.
            Send(Client, EncodeHeaderOnly(type, subCode, 5));
            ASSERT_TRUE(Pass());
            for (const auto& r : Take(Client)) everything.append(r.begin(), r.end());
        }
    }
    // These three searches would also pass on empty output; the masked fields expected further
    // down show that the parts holding secrets were really written.
    EXPECT_EQ(everything.find(kSecretMarker), std::string::npos);
    EXPECT_EQ(everything.find(scrambled), std::string::npos);
    EXPECT_EQ(everything.find(unscrambled), std::string::npos);
    // The secrets that are set show as "****", the empty one as "".
    EXPECT_NE(everything.find("   Password: \"****\""), std::string::npos);
    EXPECT_NE(everything.find("   Password: \"\""), std::string::npos);
    EXPECT_NE(everything.find("   CT User Password: \"****\""), std::string::npos);
    EXPECT_NE(everything.find("   Mailbox_PIN: \"****\""), std::string::npos);
    EXPECT_NE(everything.find(" SourceData: ****"), std::string::npos);
    // The same label shows an ordinary value in clear, so masking depends on the entry and not on
    // the SourceData label alone.
    EXPECT_NE(everything.find(" SourceData: ldap.example"), std::string::npos);
}

}  // namespace
}  // namespace server::testing
