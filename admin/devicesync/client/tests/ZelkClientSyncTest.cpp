// Whole device synchronisations through the client's request path against
// soapsimd's model in the forms of the PBX's major versions 4, 5 and 6: the
// model, the report and the devices' new PBX identifiers afterwards; the
// retries and the stalls that must not keep a sync running for good.
#include "ZelkClientFixture.h"
#include "admin/framework/testing/EventLogLines.h"

namespace admin::tests {
namespace {

std::string Model(const std::string& mac)
{
    const std::string own = "QSD-" + mac;
    return "INSERT INTO ProcessNode VALUES ('pn-2', 'pbx-a');\n"
           "INSERT INTO ComponentVersion (softwarecomponent, version, fkprocessnode) VALUES ('dv-ver', '6.1.2', "
           "'pn-2');\n"
           "INSERT INTO enduser (pkid, userid, firstname, lastname) VALUES ('u-1', 'tspuser', 'Tess', 'Pike');\n"
           "INSERT INTO routepartition (pkid, name) VALUES ('77777777-aaaa-4aaa-8aaa-777777777777', 'Lobby');\n"
           "INSERT INTO device (pkid, name, description) VALUES ('tp-1', 'SEPTEMPLATE1', 'template'),\n"
           "  ('op-1', 'SEPOPERATOR1', 'operator phone'),\n"
           "  ('qg-old', 'QGW000000004900', '" + own + "-000000000009-000000004900'),\n"
           "  ('qg-4800', 'QGW000000004800', '" + own + "-000000000008-000000004800'),\n"
           "  ('qx-1', 'QGW000000004901', 'QSD-FFFFFFFFFFFF-000000000001-000000004901');\n"
           "INSERT INTO numplan (pkid, dnorpattern, fkroutepartition, description, alertingname) VALUES\n"
           "  ('n-7000', '7000', '77777777-aaaa-4aaa-8aaa-777777777777', 'template line', 'Queue'),\n"
           "  ('n-4000', '4000', NULL, 'operator line', ''),\n"
           "  ('n-4900', '4900', NULL, '" + own + "-4900', ''),\n"
           "  ('n-4800', '4800', NULL, '" + own + "-4800', ''),\n"
           "  ('n-4901', '4901', NULL, 'QSD-FFFFFFFFFFFF-4901', '');\n"
           "INSERT INTO devicenumplanmap (fkdevice, fknumplan, label, display) VALUES\n"
           "  ('tp-1', 'n-7000', 'Queue', 'Q'), ('op-1', 'n-4000', '', ''), ('qg-old', 'n-4900', '', ''),\n"
           "  ('qg-4800', 'n-4800', '', ''), ('qx-1', 'n-4901', '', '');\n";
}

struct TVersionCase;
struct TFaultCase;

class ZelkClientSyncTest : public ZelkClientFixture {
protected:
    // A whole sync of the devices on a PBX version, with a template device
    // or without; a sync while the PBX fails as the row says.
    void WholeSynchronisation(const TVersionCase& c);
    void RetriesAndStalls(const TFaultCase& c);

    static void SetUpTestSuite() { StartSuite(Model(GetLocalMACAddress())); }

    void SetVersion(const std::string& version)
    {
        SetText(TZelkClient::kTavikVersionSetting, version);
        ASSERT_EQ(0, daemon_->Command({"reload"}));
        // The model's version as the PBX reports it.
        TZelk zelk("127.0.0.1", daemon_->Port(), kUser, kPassword, 5000, 10);
        ASSERT_FALSE(zelk.PostRequest(common::SoapEnvelope("executeSQLUpdate", "sql",
                                                           "UPDATE ComponentVersion SET version = '" + version + "'"))
                         .empty());
    }

    // Runs one sync to its end; the request's result.
    ReturnCodes RunSync(const com::ComPtr<IZelkDeviceSyncRequest>& request)
    {
        const ReturnCodes rc = client_->ExecuteRequest(request.As<IRequest>().Get());
        EXPECT_TRUE(WaitSyncDone()) << "the sync did not end";
        return rc;
    }

    static std::string State(const char* field) { return daemon_->State().Text(field); }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

const std::vector<TDeviceSpec> kDevices = {
    {"5000", ICDDeviceType::PrequeueDevice, "HDV000101"},
    {"5001", ICDDeviceType::GatewayDevice, "HDV000102"},
    {"5002", ICDDeviceType::ServiceDevice, "HDV000103"},
    {"5003", ICDDeviceType::ParkDevice, "HDV000104"},
    {"5004", ICDDeviceType::TrunkDevice, "HDV000105"},  // no PBX device of its own
    // Existing ones: this installation's port, and two operator devices.
    {"4800", ICDDeviceType::GatewayDevice, "HDV000108", "qg-4800"},
    {"4000", ICDDeviceType::UnknownDevice, "HDV000110", "op-1"},
    {"4999", ICDDeviceType::UnknownDevice, "HDV000111", "op-missing", false},
};

// One table: versions 4, 5 and 6, with a template device and without.
struct TVersionCase {
    const char* Version;
    const char* Template;
};
// Each row is a test of its own (below), so that the binary's shards share them.
void ZelkClientSyncTest::WholeSynchronisation(const TVersionCase& c)
{
    SetVersion(c.Version);
    completions_ = 0;
    SetText("CC_WEB_ADM_RT_LOG_API Clients Process", "YES");
    SetNumber("CC_WEB_ADM_RT_LOG_API Clients Level", 3);
    const size_t mark = testing::EventLogLines(si_->Get()).size();
    StartClient();
    auto request = SyncRequest(kDevices, c.Template);
    EXPECT_EQ(RunSync(request), SUCCESS);
    // A device step's lines begin with the state fields; the device's own
    // line then names the device, its reference number and the template.
    {
        const auto logged = testing::EventLogLines(si_->Get());
        const auto lines = [&](const std::string& a, const std::string& b) {
            return std::count_if(logged.begin() + static_cast<std::ptrdiff_t>(std::min(mark, logged.size())),
                                 logged.end(), [&](const std::string& line) {
                                     return line.find(a) != std::string::npos && line.find(b) != std::string::npos;
                                 });
        };
        const std::string step = "\"TZelkClient.ExecuteSync\"\"ZelkSynchState: 0, LastZelkSynchState: 4, ";
        EXPECT_EQ(lines(step, ", DeviceIdentifier: 5001, UniqueRefNumPart: 102, TemplateDevice: " +
                                  std::string(c.Template) + "\""),
                  1);
        EXPECT_EQ(lines("TZelkClient.ExecuteSync", "Device sync. "), 0);
        RemoveSetting("CC_WEB_ADM_RT_LOG_API Clients Process");
        RemoveSetting("CC_WEB_ADM_RT_LOG_API Clients Level");
    }
    ReturnCodes rc = FAILURE;
    request.As<IEnumerator>()->First(&rc);
    com::ComPtr<IZelkDeviceSyncData> item;
    request->Get_RequestItem(item.Put());
    ASSERT_TRUE(item);
    VARIANT_BOOL started = 0;
    item->Get_SyncInProgress(&started);
    EXPECT_NE(started, 0) << "the sync was not started";
    EXPECT_EQ(completions_.load(), 1);

    // The model: the new devices created under this installation's
    // names, the stale own device gone, another installation's kept.
    const std::string devices = State("devices");
    for (const char* name : {"QPR000000005000", "QGW000000005001", "QSV000000005002", "QPK000000005003",
                             "QGW000000004800", "QGW000000004901"})
        EXPECT_TRUE(Has(devices, name)) << name << " in " << devices;
    EXPECT_FALSE(Has(devices, "QGW000000004900")) << devices;
    EXPECT_FALSE(Has(devices, "5004")) << devices;
    // Every kept device and the valid operator device belong to the user.
    const std::string users = State("users");
    for (const char* name : {"QPR000000005000", "QGW000000005001", "QSV000000005002", "QPK000000005003",
                             "QGW000000004800", "SEPOPERATOR1"})
        EXPECT_TRUE(Has(users, name)) << name << " in " << users;

    // The identifiers written back for the sync manager: one per new
    // device, a PBX key for each that got a PBX device.
    ASSERT_EQ(syncIds_.size(), 5u);
    for (const std::string& id : syncIds_) {
        if (id.rfind("5004=", 0) == 0)
            EXPECT_EQ(id, "5004=");
        else
            EXPECT_GT(id.size(), 6u) << id;
    }

    // The report, as a tree with the times normalised.
    const std::string templateName = *c.Template ? "SEPTEMPLATE1" : "";
    std::string expected = "SyncStatus Status=Completed StartTDS=T EndTDS=T\n"
                           "TemplateDevice Name:" + templateName + "\n"
                           "UserValidation Status=Completed ErrorCode= ErrorDescription= User:tspuser\n";
    auto entry = [](const char* dn, const char* type, const char* status, const char* code = "",
                    const char* description = "") {
        return std::string("DeviceSync Status=") + status + " ErrorCode=" + code + " ErrorDescription=" +
               description + " DN:" + dn + " Type:" + type + "\n";
    };
    expected += entry("5000", "Queue Location", "Completed");
    expected += entry("5001", "CT Gateway Device", "Completed");
    if (*c.Template) expected += entry("4800", "CT Gateway Device", "Completed");
    expected += entry("5002", "Service Device", "Completed");
    expected += entry("5003", "Park Device", "Completed");
    // Without a template the existing port is only kept and associated:
    // on version 4 all at once after the new devices, on the others after
    // the operator devices, whose association comes first there.
    const bool v4 = c.Version[0] == '4';
    if (!*c.Template && v4) expected += entry("4800", "CT Gateway Device", "Completed");
    expected += entry("4000", "Vodevorir Console Device", "Completed");
    expected += entry("4999", "Vodevorir Console Device", "Error", "20000", "Device not found on Dorvan");
    if (!*c.Template && !v4) expected += entry("4800", "CT Gateway Device", "Completed");
    const std::string report = ReportText();
    EXPECT_EQ(Render(report), expected);
    // Between runs the report is read from the file, which holds the same.
    EXPECT_EQ(Render(ReportFileText()), expected);
    EXPECT_FALSE(Has(report, kPassword));
    StopClient();
}

const TVersionCase kVersionCases[] = {{"4.3(1)", ""}, {"4.3(1)", "tp-1"}, {"5.0.4", ""},
                                     {"5.0.4", "tp-1"}, {"6.1.2", ""}, {"6.1.2", "tp-1"}};
TEST_F(ZelkClientSyncTest, WholeSynchronisationOfVersion4) { WholeSynchronisation(kVersionCases[0]); }
TEST_F(ZelkClientSyncTest, WholeSynchronisationOfVersion4WithTemplate) { WholeSynchronisation(kVersionCases[1]); }
TEST_F(ZelkClientSyncTest, WholeSynchronisationOfVersion5) { WholeSynchronisation(kVersionCases[2]); }
TEST_F(ZelkClientSyncTest, WholeSynchronisationOfVersion5WithTemplate) { WholeSynchronisation(kVersionCases[3]); }
TEST_F(ZelkClientSyncTest, WholeSynchronisationOfVersion6) { WholeSynchronisation(kVersionCases[4]); }
TEST_F(ZelkClientSyncTest, WholeSynchronisationOfVersion6WithTemplate) { WholeSynchronisation(kVersionCases[5]); }

// Empty lists: the sync still checks the user and cleans up, and completes.
TEST_F(ZelkClientSyncTest, EmptyListsStillComplete)
{
    StartClient();
    auto request = SyncRequest({}, "");
    EXPECT_EQ(RunSync(request), SUCCESS);
    EXPECT_EQ(completions_.load(), 1);
    EXPECT_TRUE(syncIds_.empty());
    EXPECT_EQ(Render(ReportText()), "SyncStatus Status=Completed StartTDS=T EndTDS=T\n"
                                    "TemplateDevice Name:\n"
                                    "UserValidation Status=Completed ErrorCode= ErrorDescription= User:tspuser\n");
    // This installation's unrequested device is removed, another's is not.
    EXPECT_FALSE(Has(State("devices"), "QGW000000004900"));
    EXPECT_TRUE(Has(State("devices"), "QGW000000004901"));
}

// Retries and stalls, one table with the simulator's faults. Each case sets
// its fault, then (from inside the clock's waits) clears it or changes it.
struct TFaultCase {
    std::vector<std::string> Fault;
    uint32_t Wait;                  // the wait that counts the retries
    size_t ClearAfter;              // fault cleared after this many such waits (0: never)
    std::vector<std::string> Then;  // or replaced by this fault after the first wait
    bool Completes;
    size_t Waits;                   // how many such waits the run had
};
// A read time-out of 1 s against a delay of 3 s is a transport failure; a
// clean answer meets no time-out even on a loaded, instrumented run.
const std::vector<std::string> kSlow = {"fault", "kind=delay", "ms=3000"};
const std::vector<std::string> kSoapFault = {"fault", "kind=soapfault", "code=5007", "message=Busy"};
const TFaultCase kFaultCases[] = {
    {kSlow, 5000, 10, {}, true, 10},
    {kSlow, 5000, 0, {}, false, 10},
    {{"fault", "kind=status", "code=503"}, 30000, 4, {}, true, 4},
    // A retried request that then fails with a code that neither retries
    // nor ends the sync: counted against the retry limit, then failed.
    {kSlow, 5000, 0, kSoapFault, false, 10},
};
// Each row is a test of its own (below), so that the binary's shards share
// the rows that wait out their read time-outs.
void ZelkClientSyncTest::RetriesAndStalls(const TFaultCase& c)
{
    ASSERT_EQ(0, daemon_->Command({"reload"}));
    timeOut_ = 1000;
    completions_ = 0;
    StartClient();
    clock_.Reset();
    std::atomic<size_t> seen{0};
    clock_.SetHook([&](uint32_t ms) {
        if (ms != c.Wait) return;
        const size_t n = ++seen;
        if (!c.Then.empty() && n == 1) daemon_->Command(c.Then);
        if (c.ClearAfter != 0 && n == c.ClearAfter) daemon_->Command({"fault", "kind=none"});
    });
    ASSERT_EQ(0, daemon_->Command(c.Fault));
    // No devices: the association waits (5000 ms too) stay out of the count.
    RunSync(SyncRequest({}, ""));
    clock_.SetHook(nullptr);
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=none"}));
    EXPECT_EQ(completions_.load(), c.Completes ? 1 : 0);
    EXPECT_EQ(clock_.Count(c.Wait), c.Waits);
    const std::string report = Render(ReportText());
    EXPECT_TRUE(Has(report, c.Completes ? "SyncStatus Status=Completed" : "SyncStatus Status=Error")) << report;
    // The next sync is not refused and starts its retries afresh.
    client_->LockWrite();
    EXPECT_EQ(client_->SyncState, 0);
    EXPECT_EQ(client_->RetryCount, 0);
    client_->UnlockWrite();
    StopClient();
}

TEST_F(ZelkClientSyncTest, RetriesAndStallsTenTransportFailuresThenSuccess) { RetriesAndStalls(kFaultCases[0]); }
TEST_F(ZelkClientSyncTest, RetriesAndStallsElevenTransportFailures) { RetriesAndStalls(kFaultCases[1]); }
TEST_F(ZelkClientSyncTest, RetriesAndStallsBusyOnTheUserCheckRepeated) { RetriesAndStalls(kFaultCases[2]); }
TEST_F(ZelkClientSyncTest, RetriesAndStallsRetryMetByAnotherError) { RetriesAndStalls(kFaultCases[3]); }

// A device whose reference holds no number ends its step by an exception:
// the sync fails instead of staying in progress.
TEST_F(ZelkClientSyncTest, AStepEndedByAnExceptionFailsTheSync)
{
    StartClient();
    RunSync(SyncRequest({{"5001", ICDDeviceType::GatewayDevice, "HDV"}}, ""));
    EXPECT_EQ(completions_.load(), 0);
    EXPECT_TRUE(Has(Render(ReportText()), "SyncStatus Status=Error")) << ReportText();
    // And the client takes the next sync.
    EXPECT_EQ(RunSync(SyncRequest({}, "")), SUCCESS);
    EXPECT_EQ(completions_.load(), 1);
}

// A user unknown to the PBX ends the sync at the user check.
TEST_F(ZelkClientSyncTest, UnknownUserEndsTheSync)
{
    TZelk zelk("127.0.0.1", daemon_->Port(), kUser, kPassword, 5000, 10);
    ASSERT_FALSE(zelk.PostRequest(common::SoapEnvelope("executeSQLUpdate", "sql", "DELETE FROM enduser")).empty());
    StartClient();
    RunSync(SyncRequest(kDevices, ""));
    EXPECT_EQ(completions_.load(), 0);
    const std::string report = Render(ReportText());
    EXPECT_TRUE(Has(report, "SyncStatus Status=Error")) << report;
    EXPECT_FALSE(Has(report, "DeviceSync")) << report;
    EXPECT_FALSE(Has(State("devices"), "QPR000000005000"));
}

}  // namespace
}  // namespace admin::tests
