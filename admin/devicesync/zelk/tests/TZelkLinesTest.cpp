// TZelk's directory numbers and removals on soapsimd's model in the forms of
// the PBX's major versions 4, 5 and 6: what the model holds afterwards is the
// oracle; the simulator refuses a request of another version's form.
#include <algorithm>
#include <functional>

#include "ZelkFixture.h"
#include "common/SQLText.h"

using admin::TCTIDeviceLineProps;
using admin::TZelk;

namespace {

// This installation's port QGW3001 (line 3001), service port QSV3002 (line
// 3002) and route point QPR4001 (line 4001 in Internal), another
// installation's port QGW5001 and a phone, with this installation's
// dangling number 9999 and another's 8888.
const char* const kModel = R"SQL(
INSERT INTO ProcessNode VALUES ('pn-2', 'pbx-a');
INSERT INTO ComponentVersion (softwarecomponent, version, fkprocessnode) VALUES ('dv-ver', '6.1.2', 'pn-2');
INSERT INTO routepartition (pkid, name) VALUES ('rp-1', 'Internal'), ('rp-2', 'Lobby');
INSERT INTO device (pkid, name, description) VALUES ('qp-1', 'QGW3001', 'QSD-0A1B2C3D4E5F-3001'),
  ('qp-2', 'QSV3002', 'QSD-0A1B2C3D4E5F-3002'), ('qr-1', 'QPR4001', 'QSD-0A1B2C3D4E5F-4001'),
  ('qx-1', 'QGW5001', 'QSD-FFFFFFFFFFFF-5001'), ('aa-1', 'SEPPHONE1', 'Reception');
INSERT INTO numplan (pkid, dnorpattern, fkroutepartition, description) VALUES
  ('n-3001', '3001', NULL, 'QSD-0A1B2C3D4E5F-3001'), ('n-3002', '3002', NULL, 'QSD-0A1B2C3D4E5F-3002'),
  ('n-4001', '4001', 'rp-1', 'QSD-0A1B2C3D4E5F-4001'), ('n-5001', '5001', NULL, 'QSD-FFFFFFFFFFFF-5001'),
  ('n-2001', '2001', 'rp-1', ''), ('n-9999', '9999', NULL, 'QSD-0A1B2C3D4E5F-9999'),
  ('n-8888', '8888', NULL, 'QSD-FFFFFFFFFFFF-8888');
INSERT INTO devicenumplanmap (fkdevice, fknumplan) VALUES ('qp-1', 'n-3001'), ('qp-2', 'n-3002'),
  ('qr-1', 'n-4001'), ('qx-1', 'n-5001'), ('aa-1', 'n-2001');
)SQL";

const char* const kVersions[] = {"4.3(1)", "5.0.4", "6.1.2"};

struct TSeen {
    std::string Code;
    int32_t Removed = 0;
    int32_t Numbers = 0;
};

class TZelkLinesTest : public zelktest::ZelkFixture {
protected:
    static void SetUpTestSuite() { StartDaemon(kModel); }

    void SetVersion(const char* version)
    {
        ModelSql(std::string("UPDATE ComponentVersion SET version = ") + common::SQLQuoted(version));
    }
    // A client that also records the removal counts of its responses.
    std::unique_ptr<TZelk> Recording(const std::string& mac = zelktest::kMac)
    {
        auto zelk = Client(5000, -1, 5000, mac);
        zelk->SetRemovalPauseMs(0);
        zelk->OnZelkResponse = [this](admin::TZelkResponse& r) {
            if (r.ResponseCode != admin::zelk::kResponseInternal)
                responses_.push_back({r.ResponseCode, r.TotalDevicesRemoved, r.TotalDirectoryNumbersRemoved});
        };
        return zelk;
    }
    // The first column of a query's rows, joined by ";".
    std::string Column(const std::string& sql)
    {
        TZelk zelk("127.0.0.1", daemon_->Port(), zelktest::kUser, zelktest::kPassword, 5000, 10);
        auto rows = TZelk::GetRows(zelk.PostRequest(common::SoapEnvelope("executeSQLQuery", "sql", sql)));
        std::string text;
        if (rows)
            for (const std::string& row : *rows) text += (text.empty() ? "" : ";") + row;
        return text;
    }
    static std::string State(const char* field) { return daemon_->State().Text(field); }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    std::vector<TSeen> responses_;
};

TCTIDeviceLineProps TemplateLine(bool partitionUuid, bool partitionName)
{
    TCTIDeviceLineProps t;
    t.usage = "Device";
    if (partitionUuid) t.routePartition = "{RP-2}";
    if (partitionName) t.routePartitionName = "Lobby";
    t.alertingName = "Queue <A&B>";
    t.asciiAlertingName = "Queue";
    t.callForwardAllDestination = "7000";
    t.callForwardNoAnswerDestination = "7001";
    t.callForwardNoAnswerDuration = "12";
    t.hrInterval = "5";
    t.hrDuration = "10";
    return t;
}

// Each version's create forms, run on a model of the same version: the
// line arrives with this installation's description and the template's
// values, in the partition the template names (by uuid, by name, or none),
// and a second add of the same number gets the version's duplicate fault.
TEST_F(TZelkLinesTest, CreatesLinesInEachVersionsForm)
{
    struct TCase {
        const char* Name;
        bool Uuid, PartitionName, Default;
        const char* Partition;  // the partition the line lands in
    };
    const TCase cases[] = {
        {"default line", false, false, true, ""},
        {"template in a partition by uuid", true, true, false, "Lobby"},
        {"template with a partition by name", false, true, false, "Lobby"},
        {"template without a partition", false, false, false, ""},
    };
    for (const char* version : kVersions) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(version) + ": " + c.Name);
            ASSERT_EQ(0, daemon_->Command({"reload"}));
            SetVersion(version);
            auto zelk = Recording();
            ASSERT_TRUE(zelk->CheckDVNVersion());
            zelk->SetTemplateLine(std::make_unique<TCTIDeviceLineProps>(TemplateLine(c.Uuid, c.PartitionName)));
            const std::string major = zelk->DVNMajorVersion();
            const auto create = [&](const std::string& dn) {
                if (c.Default) return zelk->CreateDefaultDirectoryNumber(dn);
                if (major == "4") return zelk->CreateDirectorNumberFromDevice43(dn);
                if (major == "5") return zelk->CreateDirectorNumberFromDevice(dn);
                return zelk->CreateDirectorNumberFromDevice6x(dn);
            };
            const std::string reply = create("12*#");
            ASSERT_FALSE(common::HasSoapFault(reply)) << reply;
            const std::string id = TZelk::FormateID(TZelk::ParseReturnValueInXML(reply));
            EXPECT_EQ("12*#/" + std::string(c.Partition) + ":QSD-0A1B2C3D4E5F-12*#",
                      Column("SELECT dnorpattern || '/' || coalesce((SELECT name FROM routepartition WHERE pkid = "
                             "fkroutepartition), '') || ':' || description AS v FROM numplan WHERE pkid = " +
                             common::SQLQuoted(id)));
            if (!c.Default)
                EXPECT_EQ("Queue <A&B>|7000|12",
                          Column("SELECT alertingname || '|' || cfadestination || '|' || cfnaduration AS v FROM numplan "
                                 "WHERE pkid = " + common::SQLQuoted(id)));
            EXPECT_TRUE(responses_.empty()) << "creates leave the reply to their caller";
            const std::string again = create("12*#");
            EXPECT_TRUE(common::HasSoapFault(again)) << again;
            EXPECT_TRUE(Has(again, major == "4" ? "duplicate value in a UNIQUE INDEX column."
                                                : "<![CDATA[Duplicate value not allowed]]>"))
                << again;
        }
    }
}

// The simulator's form checks hold: each version's copy is refused on a PBX
// of another version where the forms differ.
TEST_F(TZelkLinesTest, AnotherVersionsFormIsRefused)
{
    struct TCase {
        const char* Version;
        std::function<std::string(TZelk&)> Run;
    };
    const TCase cases[] = {
        {"4.3(1)", [](TZelk& z) { return z.CreateDirectorNumberFromDevice6x("3100"); }},
        {"4.3(1)", [](TZelk& z) { return z.CreateDirectorNumberFromDevice("3100"); }},
        {"6.1.2", [](TZelk& z) { return z.CreateDirectorNumberFromDevice43("3100"); }},
        {"6.1.2", [](TZelk& z) { return z.CreateDirectorNumberFromDevice("3100"); }},
        {"5.0.4", [](TZelk& z) { return z.CreateDirectorNumberFromDevice6x("3100"); }},
        {"4.3(1)", [](TZelk& z) { return z.UpdateDirectoryNumberFromDevice6x("4001", "Internal", "rp-1"); }},
        {"6.1.2", [](TZelk& z) { return z.UpdateDirectoryNumberFromDevice43("4001", "Internal", "rp-1"); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Version);
        SetVersion(c.Version);
        auto zelk = Recording();
        zelk->SetTemplateLine(std::make_unique<TCTIDeviceLineProps>(TemplateLine(false, false)));
        EXPECT_TRUE(common::HasSoapFault(c.Run(*zelk)));
    }
    EXPECT_EQ("", Column("SELECT pkid FROM numplan WHERE dnorpattern = '3100'"));
}

// The update forms find the line by number and partition (4.3: the id as
// given; 5: the name; 6: the uuid, braced) and write the template's values;
// a duration of -1 is left out and an empty one is sent empty.
TEST_F(TZelkLinesTest, UpdatesLinesInEachVersionsForm)
{
    struct TCase {
        const char* Duration;
        const char* Stored;
    };
    const TCase durations[] = {{"-1", "<null>"}, {"", ""}, {"30", "30"}};
    for (const char* version : kVersions) {
        for (const TCase& d : durations) {
            SCOPED_TRACE(std::string(version) + " duration '" + d.Duration + "'");
            ASSERT_EQ(0, daemon_->Command({"reload"}));
            SetVersion(version);
            auto zelk = Recording();
            ASSERT_TRUE(zelk->CheckDVNVersion());
            TCTIDeviceLineProps t = TemplateLine(false, false);
            t.callForwardNoAnswerDuration = d.Duration;
            zelk->SetTemplateLine(std::make_unique<TCTIDeviceLineProps>(t));
            const std::string major = zelk->DVNMajorVersion();
            const std::string reply = major == "4"   ? zelk->UpdateDirectoryNumberFromDevice43("4001", "Internal", "{rp-1}")
                                      : major == "5" ? zelk->UpdateDirectoryNumberFromDevice("4001", "Internal")
                                                     : zelk->UpdateDirectoryNumberFromDevice6x("4001", "Internal", "rp-1");
            ASSERT_FALSE(common::HasSoapFault(reply)) << reply;
            EXPECT_EQ("n-4001", TZelk::FormateID(TZelk::ParseReturnValueInXML(reply)));
            EXPECT_EQ("Queue <A&B>|7001|" + std::string(d.Stored),
                      Column("SELECT alertingname || '|' || cfnadestination || '|' || coalesce(cfnaduration, "
                             "'<null>') AS v FROM numplan WHERE pkid = 'n-4001'"));
        }
    }
    // A number in another partition is not this line.
    auto zelk = Recording();
    EXPECT_TRUE(common::HasSoapFault(zelk->UpdateDirectoryNumberFromDevice6x("4001", "Lobby", "rp-2")));
}

// A number, description or alerting name with XML and SQL characters
// arrives as typed and changes nothing else.
TEST_F(TZelkLinesTest, ValuesArriveAsTyped)
{
    const std::string dn = "1&<'\"2";
    auto zelk = Recording();
    TCTIDeviceLineProps t = TemplateLine(false, true);
    t.alertingName = "O'Neil </alertingName><usage>x";
    zelk->SetTemplateLine(std::make_unique<TCTIDeviceLineProps>(t));
    const std::string before = Column("SELECT count(*) AS n FROM numplan");
    ASSERT_FALSE(common::HasSoapFault(zelk->CreateDirectorNumberFromDevice6x(dn)));
    EXPECT_EQ(dn + "|QSD-0A1B2C3D4E5F-" + dn + "|" + t.alertingName,
              Column("SELECT dnorpattern || '|' || description || '|' || alertingname AS v FROM numplan WHERE dnorpattern = " +
                     common::SQLQuoted(dn)));
    EXPECT_EQ(std::to_string(std::stoi(before) + 1), Column("SELECT count(*) AS n FROM numplan"));
    // A quoted identifier list cannot widen the removal.
    const std::vector<std::string> hostile = {"x') OR ('1'='1"};
    EXPECT_TRUE(zelk->RemoveLines(&hostile));
    EXPECT_EQ(std::to_string(std::stoi(before) + 1), Column("SELECT count(*) AS n FROM numplan"));
}

// The removals by identifier and by SQL: counts, nothing sent for an empty
// list, a fault reported once with an empty third text and true returned.
TEST_F(TZelkLinesTest, RemovesLinesByIdentifierAndBySql)
{
    auto zelk = Recording();
    const int postsBefore = seen_.Posts;
    EXPECT_TRUE(zelk->RemoveLines(nullptr));
    const std::vector<std::string> none;
    EXPECT_TRUE(zelk->RemoveLines(&none));
    EXPECT_EQ(postsBefore, seen_.Posts);
    EXPECT_TRUE(Traced("TZelk.RemoveLines .. No Lines to Remove, Exiting"));

    const std::vector<std::string> lines = {"n-9999", "n-8888"};
    EXPECT_TRUE(zelk->RemoveLines(&lines));
    ASSERT_EQ(1u, responses_.size());
    EXPECT_EQ("ZELK_RESPONSE_LINE_CLEANUP", responses_[0].Code);
    EXPECT_EQ(2, responses_[0].Removed);
    EXPECT_EQ("", Column("SELECT pkid FROM numplan WHERE pkid IN ('n-9999', 'n-8888')"));

    zelk->RemoveLine43("N-3001");
    EXPECT_EQ("", Column("SELECT pkid FROM numplan WHERE pkid = 'n-3001'"));
    EXPECT_TRUE(Has(State("received"), "removeLine"));

    seen_.Errors.clear();
    zelk->RemoveLine43("no-such-line");
    EXPECT_EQ((std::vector<std::string>{"5007|Item not valid: {no-such-line} not found|"}), seen_.Errors);

    ASSERT_EQ(0, daemon_->Command({"fault", "kind=soapfault", "code=-1", "message=line in use", "status=200"}));
    seen_.Errors.clear();
    EXPECT_TRUE(zelk->RemoveLines(&lines));
    EXPECT_EQ(std::vector<std::string>{"-1|line in use|"}, seen_.Errors);
}

// The sweep removes this installation's devices that are not kept, with
// their lines (version 4: the maps first, which the PBX requires), and
// nothing of another installation or a kept device.
TEST_F(TZelkLinesTest, SweepRemovesOwnDevicesNotKept)
{
    struct TCase {
        const char* Version;
        std::vector<std::string> Keep;
        const char* Devices;  // what stays
        int32_t Removed;
    };
    const TCase cases[] = {
        {"5.0.4", {}, "QGW5001;SEPPHONE1", 3},
        {"6.1.2", {"unrelated text", "keep qr-1 please"}, "QGW5001;QPR4001;SEPPHONE1", 2},
        {"4.3(1)", {"qp-2"}, "QGW5001;QSV3002;SEPPHONE1", 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Version);
        ASSERT_EQ(0, daemon_->Command({"reload"}));
        SetVersion(c.Version);
        responses_.clear();
        seen_.Debug.clear();
        auto zelk = Recording();
        zelk->RemoveUnwantedDevices(&c.Keep);
        EXPECT_EQ(c.Devices, Column("SELECT name FROM device ORDER BY name"));
        ASSERT_FALSE(responses_.empty());
        EXPECT_EQ("ZELK_RESPONSE_DEVICE_CLEANUP_COMPLETE", responses_.back().Code);
        EXPECT_EQ(c.Removed, responses_.back().Removed);
        // Lines of removed devices are gone; the others' and the dangling ones stay.
        const std::string lines = Column("SELECT dnorpattern FROM numplan ORDER BY dnorpattern");
        for (const char* kept : {"2001", "5001", "8888", "9999"}) EXPECT_TRUE(Has(lines, kept)) << lines;
        EXPECT_EQ(c.Removed, 6 - static_cast<int32_t>(std::count(lines.begin(), lines.end(), ';')));
        EXPECT_EQ(c.Version[0] == '4', Traced("TZelk.RemoveUnwantedDevices .. Removing Map"));
        EXPECT_EQ("", Column("SELECT pkid FROM devicenumplanmap WHERE fkdevice NOT IN (SELECT pkid FROM device)"));
    }
}

TEST_F(TZelkLinesTest, SweepReportsWhenNothingIsToBeRemoved)
{
    const std::vector<std::string> all = {"qp-1", "qp-2", "qr-1"};
    auto zelk = Recording();
    const std::string devicesBefore = State("devices");
    zelk->RemoveUnwantedDevices(&all);
    EXPECT_EQ((std::vector<std::string>{
                  "9800|TZelk.RemoveUnwantedDevices .. No Devices for Found for removal|"}),
              seen_.Errors);
    EXPECT_FALSE(Has(State("received"), "executeSQLUpdate"));

    seen_.Errors.clear();
    zelk->RemoveUnwantedDevices(nullptr);
    EXPECT_EQ(std::vector<std::string>{"9100|Function parameter error|"}, seen_.Errors);

    // Without a local address no device is this installation's own.
    seen_.Errors.clear();
    auto blind = Recording("");
    const std::vector<std::string> none;
    blind->RemoveUnwantedDevices(&none);
    EXPECT_EQ((std::vector<std::string>{
                  "9800|TZelk.RemoveUnwantedDevices .. No System created devices found in DVN|"}),
              seen_.Errors);
    EXPECT_EQ(devicesBefore, State("devices"));
}

// One stale port or route point goes with its line; a port without a line
// goes alone and still reports its record.
TEST_F(TZelkLinesTest, RemovesOneStaleDeviceWithItsLine)
{
    for (const char* version : kVersions) {
        SCOPED_TRACE(version);
        ASSERT_EQ(0, daemon_->Command({"reload"}));
        SetVersion(version);
        ModelSql("DELETE FROM devicenumplanmap WHERE fkdevice = 'qp-2'");
        responses_.clear();
        auto zelk = Recording();
        zelk->RemoveUnwantedCTIPorts("qp-1");
        zelk->RemoveUnwantedCTIPRoutePoints("QR-1");
        zelk->RemoveUnwantedCTIPorts("qp-2");
        EXPECT_TRUE(State("received").ends_with(
            "executeSQLQuery,removePhone,removeLine,executeSQLQuery,removeCTIRoutePoint,removeLine,"
            "executeSQLQuery,removePhone"))
            << State("received");
        EXPECT_EQ("QGW5001;SEPPHONE1", Column("SELECT name FROM device ORDER BY name"));
        EXPECT_EQ("", Column("SELECT pkid FROM numplan WHERE pkid IN ('n-3001', 'n-4001')"));
        EXPECT_EQ("n-3002", Column("SELECT pkid FROM numplan WHERE pkid = 'n-3002'"));
        ASSERT_EQ(3u, responses_.size());
        EXPECT_EQ("ZELK_RESPONSE_DEVICE_CT_GATEWAY_REMOVE", responses_[0].Code);
        EXPECT_EQ("ZELK_RESPONSE_DEVICE_PRE_CT_GATEWAY_REMOVE", responses_[1].Code);
        EXPECT_EQ("ZELK_RESPONSE_DEVICE_CT_GATEWAY_REMOVE", responses_[2].Code);
        EXPECT_TRUE(seen_.Errors.empty());
    }
}

// The dangling numbers of this installation go in one request; version 4
// leaves them.
TEST_F(TZelkLinesTest, CleansUpDanglingNumbers)
{
    for (const char* version : kVersions) {
        SCOPED_TRACE(version);
        ASSERT_EQ(0, daemon_->Command({"reload"}));
        SetVersion(version);
        responses_.clear();
        auto zelk = Recording();
        zelk->ProcessDirectoryNumberCleanUp();
        const bool v4 = version[0] == '4';
        EXPECT_EQ(v4 ? "n-9999" : "", Column("SELECT pkid FROM numplan WHERE pkid = 'n-9999'"));
        EXPECT_EQ("n-8888", Column("SELECT pkid FROM numplan WHERE pkid = 'n-8888'"));
        if (v4) {
            EXPECT_TRUE(responses_.empty());
            continue;
        }
        ASSERT_EQ(2u, responses_.size());  // the removal's own record, then completion
        EXPECT_EQ("ZELK_RESPONSE_DANGLING_DIRECTORY_NUMBER_CLEANUP_COMPLETE", responses_[1].Code);
        EXPECT_EQ(1, responses_[1].Numbers);
        // Nothing dangling any more: the completion reports none.
        responses_.clear();
        zelk->ProcessDirectoryNumberCleanUp();
        ASSERT_EQ(1u, responses_.size());
        EXPECT_EQ(0, responses_[0].Numbers);
    }
}

}  // namespace
