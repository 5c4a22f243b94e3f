// TQuarnZelk against soapsimd over loopback HTTPS: a small model of the PBX's
// tables, the requests as the simulator received them, the platform probe
// and swap, the association operations and the error table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "BrenvoTestPaths.h"
#include "common/tests/LoopbackPeer.h"
#include "dirsync/engine/pbx/TQuarnZelk.h"
#include "tools/soapsim/client/TSoapSimDaemon.h"

using dirsync::TQuarnZelk;
using dirsync::TZelkRecord;
using dirsync::TZelkRecordList;

namespace {

// Both names go to the simulator's Start and to each client's Init, so they must agree. The user
// must also stay a userid in kModel's enduser rows: on LINUX Init looks up its pkid, and the tests
// expect u-tsp from that.
constexpr const char* kUser = "tspuser";
constexpr const char* kPassword = "Pbx-S3cret";

// Devices d1, d2, d4 support the feature the number search asks for, d3 does
// not; number 2001 sits in two partitions (Beta on n1, Alpha on n2).
const char* const kModel = R"SQL(
INSERT INTO ProcessNode VALUES ('pn-1', 'EnterpriseWideData'), ('pn-2', 'pbx-a');
INSERT INTO ComponentVersion (softwarecomponent, version, fkprocessnode) VALUES ('dv-ver', '6.1.2', 'pn-2'),
  ('dv-ver', '6.1.2', 'pn-1');
INSERT INTO ProductSupportsFeature (tkmodel, tkproduct, tksupportsfeature) VALUES (7, 7, 15), (9, 9, 3);
INSERT INTO routepartition (pkid, name) VALUES ('rp-a', 'Alpha'), ('rp-b', 'Beta');
INSERT INTO device (pkid, name, description, tkmodel, tkproduct) VALUES ('d1', 'SEP1', 'Desk one', 7, 7),
  ('d2', 'SEP2', 'Desk two', 7, 7), ('d3', 'SEP3', 'Analog', 9, 9), ('d4', 'SEP4', 'Desk four', 7, 7);
INSERT INTO numplan (pkid, dnorpattern, fkroutepartition) VALUES ('n1', '2001', 'rp-b'), ('n2', '2001', 'rp-a'),
  ('n3', '2002', NULL);
INSERT INTO devicenumplanmap (fkdevice, fknumplan, numplanindex) VALUES ('d1', 'n1', 1), ('d2', 'n2', 2),
  ('d3', 'n1', 1), ('d4', 'n1', 3), ('d1', 'n3', 2);
INSERT INTO enduser (pkid, userid, firstname, lastname) VALUES ('u-tsp', 'tspuser', 'Tsp', 'User'),
  ('u-ann', 'ann', 'Ann', 'Lee'), ('u-bob', 'bob o''neil', 'Bob', 'O''Neil');
INSERT INTO enduserdevicemap (fkenduser, fkdevice) VALUES ('u-tsp', 'd1'), ('u-tsp', 'd2'), ('u-bob', 'd4');
)SQL";

// One simulator serves the whole suite, while googletest builds a new fixture object for each
// test. The logs and result fields below therefore start fresh per test, but the simulator's
// tables, fault and platform would carry over if SetUp did not put them back.
class TQuarnZelkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The pointer is stored before Start is tried, so a failed start still leaves an object
        // that TearDownTestSuite frees.
        daemon_ = new soapsim::TSoapSimDaemon(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
        daemon_->SetModel(kModel);
        std::string error;
        ASSERT_TRUE(daemon_->Start(error, "", kUser, kPassword)) << error;
    }
    static void TearDownTestSuite()
    {
        delete daemon_;
        daemon_ = nullptr;
    }
    void SetUp() override
    {
        // BothProbesFailingKeepTheConfiguredPlatformAndTheSecondCode ends with its 503 fault still
        // set, so without this command the next test's Init would meet it.
        ASSERT_EQ(0, daemon_->Command({"fault", "kind=none"}));
        ASSERT_EQ(0, daemon_->Command({"platform", "name=LINUX"}));
        // Several tests add and remove associations, and others count on tspuser having exactly d1
        // and d2. The reload also starts the received operations and the request count afresh,
        // which the exact comparisons of both depend on.
        ASSERT_EQ(0, daemon_->Command({"reload"}));
    }

    // A client, set up on the simulator (code 0 expected unless told).
    std::unique_ptr<TQuarnZelk> Client(const std::string& platform = "LINUX", int32_t timeOut = 5000,
                                       int32_t port = 0, const std::string& ca = {})
    {
        auto zelk = std::make_unique<TQuarnZelk>(ca.empty() ? daemon_->CaFile() : ca);
        // Both handlers capture the fixture, so a client must not outlive its test. They append,
        // so debug_ and errors_ gather the lines of all clients made through this helper within
        // one test.
        zelk->OnZelkDebugEvent = [this](const std::string& text) { debug_ += text + "\n"; };
        zelk->OnZelkErrorEvent = [this](const std::string& text) { errors_ += text + "\n"; };
        // A port of 0 is replaced by the simulator's port here, so a test of Init's own treatment
        // of port 0 has to build its client directly. The results land in code_, text_ and
        // osType_, which the next call to this helper overwrites.
        zelk->Init("127.0.0.1", port ? port : daemon_->Port(), platform, code_, text_, osType_, timeOut, kPassword,
                   kUser, "text/xml");
        return zelk;
    }
    static std::string Sql() { return daemon_->State().Text("sql"); }
    static std::string Received() { return daemon_->State().Text("received"); }
    static std::vector<std::string> Column(const TZelkRecordList* list, const char* name)
    {
        std::vector<std::string> values;
        // A null list and a list without rows both give an empty vector. Tests that must tell them
        // apart compare the pointer or call Count themselves.
        if (list == nullptr) return values;
        for (size_t i = 0; i < list->Count(); ++i) {
            const auto* field = (*list)[i].Fields.FieldByName(name);
            // The marker keeps a column that the answer lacks apart from one that is present with
            // an empty value.
            values.push_back(field != nullptr ? field->Value : "<missing>");
        }
        return values;
    }

    static soapsim::TSoapSimDaemon* daemon_;
    std::string debug_;
    std::string errors_;
    // No test expects -99, so an Init that left the code unwritten would show up in the
    // comparisons.
    int32_t code_ = -99;
    std::string text_;
    std::string osType_;
};

soapsim::TSoapSimDaemon* TQuarnZelkTest::daemon_ = nullptr;

// One start of a client: Configured is the platform handed to Init, Serves the one the simulator
// plays, and the remaining members are what the client must hold, or the simulator must have
// received, afterwards.
struct TProbeCase {
    const char* Configured;
    const char* Serves;  // the simulator's platform
    const char* Platform;
    const char* Path;
    const char* ProfileId;
    const char* Received;
};

// Init tries the path of the configured platform and, if that fails, the other path once. The
// operation list leaves out the probe on the path that is not served, so LINUX on WINDOWS shows
// one query, not two. Where LINUX answers, a second query follows for the profile id; on WINDOWS
// there is none and the id stays empty. A platform name that is neither, such as Solaris, still
// ends on the platform that answers.
TEST_F(TQuarnZelkTest, InitProbesThePathAndSwapsOnceToTheOther)
{
    const TProbeCase cases[] = {
        {"LINUX", "LINUX", "LINUX", "/zelk/", "u-tsp", "executeSQLQuery,executeSQLQuery"},
        {"LINUX", "WINDOWS", "WINDOWS", "/DVNApi/Zelk/V1/soapisapi.dll", "", "executeSQLQuery"},
        {"WINDOWS", "WINDOWS", "WINDOWS", "/DVNApi/Zelk/V1/soapisapi.dll", "", "executeSQLQuery"},
        {"WINDOWS", "LINUX", "LINUX", "/zelk/", "u-tsp", "executeSQLQuery,executeSQLQuery"},
        {"Solaris", "WINDOWS", "WINDOWS", "/DVNApi/Zelk/V1/soapisapi.dll", "", "executeSQLQuery"},
    };
    for (const TProbeCase& c : cases) {
        SCOPED_TRACE(std::string(c.Configured) + " on " + c.Serves);
        // Without a reload for each case, Received would still list the operations of the cases
        // before it.
        ASSERT_EQ(0, daemon_->Command({"reload"}));
        ASSERT_EQ(0, daemon_->Command({"platform", std::string("name=") + c.Serves}));
        auto zelk = Client(c.Configured);
        EXPECT_EQ(0, code_);
        EXPECT_EQ("SUCCESS", text_);
        EXPECT_EQ("dv-ver", osType_);
        EXPECT_EQ(c.Platform, zelk->DVNPlatform());
        EXPECT_EQ("https://127.0.0.1:" + std::to_string(daemon_->Port()) + c.Path, zelk->PushHeader());
        EXPECT_EQ(c.ProfileId, zelk->DVNProfileId());
        EXPECT_EQ(c.Received, Received());
    }
    // By now debug_ holds the lines of all five starts, so these searches ask whether some start
    // logged the text, while the password check below covers all of them.
    EXPECT_NE(std::string::npos, debug_.find("\"TquarnZelk.UpdateHTTPHeader\",\"Swaping\",\"CurrentDVNPlatform:LINUX\","
                                             "\"NewDVNPlatform:WINDOWS\""));
    EXPECT_NE(std::string::npos, debug_.find("\"TquarnZelk.GetOSType.2\",\"Host Machine:127.0.0.1\",\"UserDN:tspuser\","
                                             "\"OSType:dv-ver\",\n"));
    EXPECT_EQ(std::string::npos, debug_.find(kPassword));
    EXPECT_EQ("", errors_);
}

TEST_F(TQuarnZelkTest, AFailingDebugHandlerIsReportedAndChangesNothing)
{
    TQuarnZelk zelk(daemon_->CaFile());
    // This client is built by hand because the throwing handler must be in place before Init. The
    // exception must not leave Init: it is turned into a line for the error event with the
    // exception's type and message, and the start goes on to find the profile id.
    zelk.OnZelkDebugEvent = [](const std::string&) { throw std::runtime_error("handler broke"); };
    std::string errors;
    zelk.OnZelkErrorEvent = [&](const std::string& text) { errors += text + "\n"; };
    int32_t code = -1;
    std::string text, os;
    zelk.Init("127.0.0.1", daemon_->Port(), "LINUX", code, text, os, 5000, kPassword, kUser, "text/xml");
    EXPECT_EQ(0, code);
    EXPECT_EQ("u-tsp", zelk.DVNProfileId());
    EXPECT_NE(std::string::npos, errors.find("\"TQuarnZelk.PostZelkErrorEvent\",\"std::runtime_error - handler broke\""))
        << errors;
}

TEST_F(TQuarnZelkTest, BothProbesFailingKeepTheConfiguredPlatformAndTheSecondCode)
{
    // The first probe meets 503 on its path, the second 404 on the other.
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=status", "code=503"}));
    auto zelk = Client("LINUX");
    EXPECT_EQ(9800, code_);
    // The code and text come from the second probe, yet the platform and URL go back to the
    // configured ones. A caller thus sees 9800 for the other path together with the address it
    // asked for.
    EXPECT_EQ("HTTP/1.1 404", text_);
    EXPECT_EQ("LINUX", zelk->DVNPlatform());
    EXPECT_EQ("https://127.0.0.1:" + std::to_string(daemon_->Port()) + "/zelk/", zelk->PushHeader());
    EXPECT_EQ("", osType_);
    EXPECT_EQ("", zelk->DVNProfileId());
    // Two probes went out but the simulator counts one, in keeping with the operation lists of the
    // probe test, which omit the path that is not served.
    EXPECT_EQ("1", daemon_->State().Text("requests"));
}

TEST_F(TQuarnZelkTest, PortZeroMeansTheHttpsDefaultUnnamedAndAnyOtherPortIsInTheUrl)
{
    TQuarnZelk zelk(daemon_->CaFile());
    std::string text, os;
    int32_t code = 0;
    // Nothing listens on 443 here (or it is not our simulator): only the URL matters.
    zelk.Init("127.0.0.1", 0, "LINUX", code, text, os, 1000, kPassword, kUser, "text/xml");
    EXPECT_EQ("https://127.0.0.1/zelk/", zelk.PushHeader());
    // What answers on port 443 depends on the machine, so any failure code will do; the short
    // time-out keeps the wait small.
    EXPECT_NE(0, code);
    // A host text holding a semicolon and a slash makes Init end with -1.
    zelk.Init("127.0.0.1;evil/x", 8443, "LINUX", code, text, os, 1000, kPassword, kUser, "text/xml");
    EXPECT_EQ(-1, code);
}

TEST_F(TQuarnZelkTest, RequestsGoOutAsWritten)
{
    auto zelk = Client();
    ASSERT_EQ(0, code_);
    // State shows the last request, which after a start on LINUX is the profile id lookup and not
    // the probe. The comparison is exact to the character, down to the blank before SELECT and the
    // two after pkid.
    const std::string body = daemon_->State().Text("body");
    EXPECT_EQ(
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/10/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
        "<SOAP-ENV:Body><zelk:executeSQLQuery xmlns:zelk=\"urn:brenvo:pbx:zelk:1\" "
        "xsi:schemaLocation=\"urn:brenvo:pbx:zelk:1 zelksoap.xsd\" xsi:type=\"XRequest\" sequence=\"1234\">"
        "<sql> SELECT pkid  FROM enduser WHERE userid = 'tspuser'</sql></zelk:executeSQLQuery></SOAP-ENV:Body>"
        "</SOAP-ENV:Envelope>",
        body);

    int32_t code = 0;
    std::string text;
    // The partition "<None>" leaves the ORDER BY without a partition column, so it begins with
    // numplanindex.
    zelk->FindRecordsByDNMatch("<None>", "2001", code, text);
    EXPECT_EQ(" SELECT device.pkid, device.name, device.description, numplan.dnorpattern, "
              "devicenumplanmap.numplanindex, numplan.fkroutepartition, "
              " (SELECT name from routepartition where routepartition.pkid = numplan.fkroutepartition) as "
              "routepartitionname "
              " FROM device, numplan, devicenumplanmap "
              " WHERE device.pkid = devicenumplanmap.fkdevice"
              " AND numplan.pkid = devicenumplanmap.fknumplan"
              " AND numplan.dnorpattern = '2001'"
              " AND device.tkmodel in ( SELECT tkmodel from ProductSupportsFeature where tkSupportsFeature  = 15 )"
              " AND device.tkproduct in ( SELECT tkproduct from ProductSupportsFeature where tkSupportsFeature  = 15 )"
              " ORDER BY devicenumplanmap.numplanindex, device.description, device.name",
              Sql());
    zelk->FetchDeviceNamesAssociatedToUser("ann", code, text);
    EXPECT_EQ(" SELECT device.pkid, device.name, device.description, numplan.DNOrPattern, "
              "devicenumplanmap.numplanindex, numplan.fkroutepartition "
              " FROM device, enduser, enduserdevicemap, DeviceNumPlanMap, numplan "
              " WHERE enduser.userid='ann' "
              " AND enduser.pkid=enduserdevicemap.fkenduser "
              " AND device.pkid=enduserdevicemap.fkdevice  "
              " AND numplan.pkid = DeviceNumPlanMap.fkNumPlan "
              " AND device.pkid = DeviceNumPlanMap.fkDevice ",
              Sql());
    // This call takes two requests: getUser returns the names of the user's devices, then a query
    // reads their rows. Sql shows the second, whose IN list carries SEP1 and SEP2 from tspuser's
    // rows in kModel.
    zelk->FetchDeviceNamesAssociatedToUserEx("tspuser", code, text);
    EXPECT_EQ(" SELECT device.pkid, device.name, device.description  FROM device  WHERE device.name IN ('SEP1', 'SEP2' )",
              Sql());
    zelk->ValidatePartition("rp-a", code, text);
    EXPECT_EQ(" select pkid, name from routepartition where pkid = 'rp-a'", Sql());
    // No user is passed: the statement uses u-tsp, the profile id that Init looked up, so a
    // successful start on LINUX has to come first. The values are device pkids, whereas
    // UpdateDevicestoUserEx takes device names.
    zelk->RemoveDevicesFromUserEx({"d1", "d2"}, code, text);
    EXPECT_EQ(" DELETE FROM enduserdevicemap WHERE fkenduser='u-tsp' AND fkdevice IN ('d1', 'd2' )", Sql());
    zelk->UpdateSingleDeviceToUserEx("d3", 1, code, text);
    EXPECT_EQ(" INSERT INTO enduserdevicemap  (fkenduser, fkdevice, defaultprofile, description, tkuserassociation)"
              " VALUES ('u-tsp', 'd3', 'f', 'TSP USER DEVICE' , 1)",
              Sql());
    // The number picks the action: 1 above inserted the association, 3 deletes the same pair of
    // user and device.
    zelk->UpdateSingleDeviceToUserEx("d3", 3, code, text);
    EXPECT_EQ(" DELETE FROM enduserdevicemap  WHERE fkenduser = 'u-tsp' AND fkdevice = 'd3'", Sql());
    // The empty name between the two others is dropped, so no empty device element is sent.
    zelk->UpdateDevicestoUserEx("ann", {"SEP1", "", "SEP4"}, code, text);
    EXPECT_NE(std::string::npos,
              daemon_->State().Text("body").find("<zelk:updateUser xmlns:zelk=\"urn:brenvo:pbx:zelk:1\" "
                                                 "xsi:schemaLocation=\"urn:brenvo:pbx:zelk:1 zelksoap.xsd\" "
                                                 "xsi:type=\"XRequest\" sequence=\"1234\"><userid>ann</userid>"
                                                 "<associatedDevices><device>SEP1</device><device>SEP4</device>"
                                                 "</associatedDevices></zelk:updateUser>"));
    // The order follows the calls above: two queries from Init, one each for the number search and
    // the user's lines, getUser with its query, one for the partition, then three updates and
    // updateUser.
    EXPECT_EQ("executeSQLQuery,executeSQLQuery,executeSQLQuery,executeSQLQuery,getUser,executeSQLQuery,"
              "executeSQLQuery,executeSQLUpdate,executeSQLUpdate,executeSQLUpdate,updateUser",
              Received());
}

TEST_F(TQuarnZelkTest, FindRecordsPagesThroughTheRowsAndClearEmptiesThem)
{
    auto zelk = Client();
    int32_t count = -1, code = -1;
    std::string text;
    // FindRecords keeps the rows inside the client and returns their number; GetRecord then hands
    // them out one at a time.
    zelk->FindRecords("SELECT FIRST 3 pkid, name FROM device ORDER BY name", count, code, text);
    ASSERT_EQ(0, code);
    EXPECT_EQ(3, count);
    std::optional<TZelkRecord> record;
    std::vector<std::string> names;
    while (zelk->GetRecord(record, code, text) && code == 0) names.push_back(record->Fields.FieldByName("NAME")->Value);
    EXPECT_EQ((std::vector<std::string>{"SEP1", "SEP2", "SEP3"}), names);
    // The end of the rows is told by the code and not by the return value: GetRecord still returns
    // true after the last row, with 9500 and no record. A loop that tested the result alone would
    // not stop there.
    EXPECT_EQ(9500, code);
    EXPECT_EQ("NO RECORD", text);
    EXPECT_FALSE(record.has_value());

    // A new search replaces the old rows and starts paging from the front. The last of the four
    // names is SEP4, so the single row is d4; name was only sorted by, not selected, hence the
    // null field.
    zelk->FindRecords("SELECT TOP 1 pkid FROM device ORDER BY name DESC", count, code, text);
    EXPECT_EQ(1, count);
    ASSERT_TRUE(zelk->GetRecord(record, code, text));
    EXPECT_EQ("d4", record->Fields.FieldByName("pkid")->Value);
    EXPECT_EQ(nullptr, record->Fields.FieldByName("name"));
    zelk->FindRecords("SELECT pkid FROM device", count, code, text);
    // Rows are waiting to be read at this point, and after Clear the next GetRecord answers as it
    // does past the last row.
    zelk->Clear();
    EXPECT_TRUE(zelk->GetRecord(record, code, text));
    EXPECT_EQ(9500, code);

    // A query the PBX refuses: a fault answered with status 500.
    zelk->FindRecords("SELECT nothing FROM nowhere", count, code, text);
    EXPECT_EQ(-1, code);
    EXPECT_EQ("HTTP/1.1 500 Internal Server Error", text);
    // The search before this one found the four devices, so the 0 shows that a failing call resets
    // the count too.
    EXPECT_EQ(0, count);
    // The simulator runs queries only: nothing reaches a file.
    const std::string file = daemon_->Folder() + "/attached.db";
    zelk->FindRecords("ATTACH DATABASE '" + file + "' AS other", count, code, text);
    EXPECT_EQ(-1, code);
    // access returns 0 if the file exists, so any other result means the statement created none.
    EXPECT_NE(0, ::access(file.c_str(), F_OK));
}

TEST_F(TQuarnZelkTest, NumberSearchOrdersByPartitionOnlyWhenOneIsGiven)
{
    auto zelk = Client();
    int32_t code = -1;
    std::string text;
    auto none = zelk->FindRecordsByDNMatch("<None>", "2001", code, text);
    EXPECT_EQ(0, code);
    // Number 2001 is mapped to d1 at index 1, d2 at index 2, d4 at index 3, and d3 at index 1. The
    // feature condition drops d3, whose model and product are 9, and the index orders the rest.
    EXPECT_EQ((std::vector<std::string>{"SEP1", "SEP2", "SEP4"}), Column(none.get(), "name"));
    auto byPartition = zelk->FindRecordsByDNMatch("rp-a", "2001", code, text);
    // Giving a partition changes the order but does not filter: all three rows are still there.
    // SEP2 in Alpha moves to the front, and the two Beta rows follow by index, 1 before 3.
    EXPECT_EQ((std::vector<std::string>{"SEP2", "SEP1", "SEP4"}), Column(byPartition.get(), "name"));
    EXPECT_EQ((std::vector<std::string>{"Alpha", "Beta", "Beta"}), Column(byPartition.get(), "routepartitionname"));
    // The seven are the columns of the SELECT list, with the partition name from the subquery as
    // the last.
    ASSERT_EQ(7u, (*byPartition)[0].Fields.Count());
    EXPECT_NE(std::string::npos, debug_.find("\"TquarnZelk.FindRecordsByDNMatch\",ZelkRecordList.Count:3\""));

    auto partition = zelk->ValidatePartition("rp-b", code, text);
    EXPECT_EQ((std::vector<std::string>{"Beta"}), Column(partition.get(), "name"));
    // An unknown partition gives a list without rows, not a null pointer, so Count may be called
    // on the result.
    EXPECT_EQ(0u, zelk->ValidatePartition("rp-z", code, text)->Count());
}

TEST_F(TQuarnZelkTest, AssociationsAreReadAndChanged)
{
    auto zelk = Client();
    int32_t code = -1;
    std::string text;
    // This call gives a row per line and not per device: d1 has 2001 and 2002, d2 has 2001, so
    // three rows for two devices. The statement has no ORDER BY, which is why the numbers are
    // sorted before the comparison.
    auto lines = zelk->FetchDeviceNamesAssociatedToUser(kUser, code, text);
    std::vector<std::string> numbers = Column(lines.get(), "dnorpattern");
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ((std::vector<std::string>{"2001", "2001", "2002"}), numbers);
    // A user name of blanks alone gives a null pointer, so callers must test the result before
    // using it.
    EXPECT_EQ(nullptr, zelk->FetchDeviceNamesAssociatedToUser("  ", code, text));

    auto devices = zelk->FetchDeviceNamesAssociatedToUserEx(kUser, code, text);
    EXPECT_EQ((std::vector<std::string>{"SEP1", "SEP2"}), Column(devices.get(), "name"));
    // A user without devices: no associatedDevices in the answer.
    code = -1;
    // Null with code 0 means the user was read but has no devices. The code is set to -1
    // beforehand to prove that the call writes it.
    EXPECT_EQ(nullptr, zelk->FetchDeviceNamesAssociatedToUserEx("ann", code, text));
    EXPECT_EQ(0, code);

    zelk->UpdateDevicestoUserEx("ann", {"SEP4", "", "SEP1"}, code, text);
    EXPECT_EQ(0, code);
    // The list is a temporary that lives to the end of this full expression; Column returns copies
    // of the values, so nothing points into it later.
    EXPECT_EQ((std::vector<std::string>{"SEP1", "SEP4"}),
              Column(zelk->FetchDeviceNamesAssociatedToUserEx("ann", code, text).get(), "name"));

    zelk->RemoveDevicesFromUserEx({"d1"}, code, text);
    EXPECT_EQ(0, code);
    // Action 2 inserts an association as action 1 does. With d1 removed just before, tspuser goes
    // from SEP1 and SEP2 to SEP2 and SEP3, and action 3 below takes SEP3 away again.
    zelk->UpdateSingleDeviceToUserEx("d3", 2, code, text);
    EXPECT_EQ(0, code);
    EXPECT_EQ((std::vector<std::string>{"SEP2", "SEP3"}),
              Column(zelk->FetchDeviceNamesAssociatedToUserEx(kUser, code, text).get(), "name"));
    zelk->UpdateSingleDeviceToUserEx("d3", 3, code, text);
    EXPECT_EQ((std::vector<std::string>{"SEP2"}),
              Column(zelk->FetchDeviceNamesAssociatedToUserEx(kUser, code, text).get(), "name"));
    // Ann's devices were not touched by the removals of the configured user.
    EXPECT_EQ(2u, zelk->FetchDeviceNamesAssociatedToUserEx("ann", code, text)->Count());
}

TEST_F(TQuarnZelkTest, NothingIsSentForAnEmptyRemovalOrNoAction)
{
    auto zelk = Client();
    // Taken after Client, because Init itself sends requests.
    const std::string before = daemon_->State().Text("requests");
    int32_t code = 77;
    std::string text = "kept";
    // An empty removal counts as done and writes code 0. It must not build a statement, since an
    // IN list without values is no valid SQL.
    zelk->RemoveDevicesFromUserEx({}, code, text);
    EXPECT_EQ(0, code);
    code = 77;
    // Action 0 or an empty device id returns without writing the code or the text, so a caller
    // still sees the values it passed in.
    zelk->UpdateSingleDeviceToUserEx("d3", 0, code, text);
    zelk->UpdateSingleDeviceToUserEx("", 1, code, text);
    EXPECT_EQ(77, code);
    EXPECT_EQ("kept", text);
    zelk->UpdateDevicestoUserEx(" ", {"SEP1"}, code, text);
    EXPECT_EQ(before, daemon_->State().Text("requests"));
}

TEST_F(TQuarnZelkTest, HostileValuesArriveAsOneLiteralAndChangeNothingElse)
{
    auto zelk = Client();
    int32_t code = -1;
    std::string text;
    // Each apostrophe in the value is doubled, so 2001' OR '1'='1 arrives as '2001'' OR
    // ''1''=''1', a single literal that no number equals. If the quotes went out as they are, the
    // condition would match other rows.
    auto rows = zelk->FindRecordsByDNMatch("<None>", "2001' OR '1'='1", code, text);
    EXPECT_EQ(0, code);
    EXPECT_EQ(0u, rows->Count());
    EXPECT_NE(std::string::npos, Sql().find(" AND numplan.dnorpattern = '2001'' OR ''1''=''1' AND"));
    EXPECT_EQ(0u, zelk->ValidatePartition("x' OR 'a'='a", code, text)->Count());

    // A name with an apostrophe is found as it is.
    EXPECT_EQ((std::vector<std::string>{"SEP4"}),
              Column(zelk->FetchDeviceNamesAssociatedToUser("bob o'neil", code, text).get(), "name"));
    // A removal with a hostile id removes nothing.
    zelk->RemoveDevicesFromUserEx({"d1') OR ('1'='1"}, code, text);
    EXPECT_EQ(0, code);
    EXPECT_EQ(2u, zelk->FetchDeviceNamesAssociatedToUserEx(kUser, code, text)->Count());
    // Markup in a value is escaped: the PBX reads one unknown device name.
    zelk->UpdateDevicestoUserEx("ann", {"<device>SEP1</device>&"}, code, text);
    EXPECT_EQ(-1, code);
    EXPECT_NE(std::string::npos,
              daemon_->State().Text("body").find("<device>&lt;device&gt;SEP1&lt;/device&gt;&amp;</device>"));
}

// Fault holds the complete argument list of one simulator command, Code and Text what FindRecords
// must then report.
struct TErrorCase {
    std::vector<std::string> Fault;
    int32_t Code;
    const char* Text;  // "" : not checked
};

TEST_F(TQuarnZelkTest, TransportFailuresMapToTheirCodes)
{
    const std::string plain = "location=http://127.0.0.1:" + std::to_string(daemon_->Port()) + "/zelk/";
    const TErrorCase cases[] = {
        {{"fault", "kind=status", "code=503"}, 9100, "HTTP/1.1 503 Service Unavailable"},
        {{"fault", "kind=status", "code=403"}, 10000, "HTTP/1.1 403 Access to the requested resource has been denied"},
        {{"fault", "kind=status", "code=404"}, 9800, "HTTP/1.1 404"},
        {{"fault", "kind=status", "code=500"}, -1, "HTTP/1.1 500 Internal Server Error"},
        {{"fault", "kind=soapfault", "code=5007", "message=Item not valid", "status=200"}, 9400, "Item not valid"},
        {{"fault", "kind=soapfault", "code=5007", "message=Item not valid"}, -1, "HTTP/1.1 500 Internal Server Error"},
        {{"fault", "kind=delay", "ms=2500"}, 9600, "Read Timeout"},
        {{"fault", "kind=large", "mib=9"}, -1, ""},
        {{"fault", "kind=redirect", plain}, -1, ""},
        {{"fault", "kind=malformed"}, 0, "SUCCESS"},
    };
    // Only the delay case is meant to meet the read time-out; the others get
    // one that a loaded machine reading 9 MiB does not reach.
    auto impatient = Client("LINUX", 1000);
    // Both clients are set up before the first fault is set, since their own Init has to succeed.
    ASSERT_EQ(0, code_);
    auto patient = Client("LINUX", 60000);
    ASSERT_EQ(0, code_);
    // The same SOAP fault appears twice in the table: with status 200 its body is read and gives
    // 9400 with the fault's message, while without that setting the HTTP status 500 decides and
    // gives -1.
    for (const TErrorCase& c : cases) {
        SCOPED_TRACE(c.Fault[1] + " " + c.Fault.back());
        ASSERT_EQ(0, daemon_->Command(c.Fault));
        // Neither start value is expected by any case, so a code or count left unwritten would
        // fail.
        int32_t count = -1, code = 12345;
        std::string text;
        // The delay of 2500 ms lies above the 1000 ms of one client and far below the 60000 ms of
        // the other.
        TQuarnZelk& zelk = c.Code == 9600 ? *impatient : *patient;
        zelk.FindRecords("SELECT pkid FROM device", count, code, text);
        EXPECT_EQ(c.Code, code);
        if (*c.Text != '\0') EXPECT_EQ(c.Text, text);
        EXPECT_EQ(0, count);
    }
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=none"}));
    // Wrong credentials, and nobody listening.
    TQuarnZelk wrong(daemon_->CaFile());
    int32_t code = 0;
    std::string text, os;
    std::string wrongDebug;
    wrong.OnZelkDebugEvent = [&](const std::string& line) { wrongDebug += line + "\n"; };
    wrong.Init("127.0.0.1", daemon_->Port(), "LINUX", code, text, os, 5000, "not-it", kUser, "text/xml");
    // The first probe is refused, the second (on the other path) not found.
    EXPECT_NE(std::string::npos, wrongDebug.find("\"ErrorCode:9200\",\"ErrorDesc:HTTP/1.1 401 Unauthorized\""));
    EXPECT_EQ(9800, code);
    EXPECT_EQ(std::string::npos, wrongDebug.find("not-it"));
    TQuarnZelk refused(daemon_->CaFile());
    refused.Init("127.0.0.1", common::testsupport::FreeLoopbackPort(), "LINUX", code, text, os, 5000, kPassword,
                 kUser, "text/xml");
    EXPECT_EQ(10100, code);
    EXPECT_EQ("Connection refused", text);
    EXPECT_EQ(std::string::npos, debug_.find(kPassword));
}

TEST_F(TQuarnZelkTest, UntrustedCertificatesSendNothing)
{
    const std::string before = daemon_->State().Text("requests");
    // The returned client is destroyed at once; its outcome stays in code_. The CA file is not the
    // one behind the simulator's certificate, so the TLS handshake fails before a request is sent.
    Client("LINUX", 5000, 0, daemon_->OtherCaFile());
    EXPECT_EQ(-1, code_);
    EXPECT_EQ(before, daemon_->State().Text("requests"));

    soapsim::TSoapSimDaemon other(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
    std::string error;
    // This simulator is started for the name otherhost, while the client connects to 127.0.0.1.
    // The client is given the matching CA file, which leaves the host name as the ground for
    // refusal.
    ASSERT_TRUE(other.Start(error, "", kUser, kPassword, "otherhost")) << error;
    TQuarnZelk zelk(other.CaFile());
    int32_t code = 0;
    std::string text, os;
    zelk.Init("127.0.0.1", other.Port(), "LINUX", code, text, os, 5000, kPassword, kUser, "text/xml");
    EXPECT_EQ(-1, code);
    EXPECT_EQ("0", other.State().Text("requests"));
}

// The parsers are static and work on text alone, so this test needs neither the fixture nor the
// simulator.
TEST(TQuarnZelkParse, TagValuesAndResultSets)
{
    // The first complete element wins, and a closing tag ahead of the opening one is passed over.
    // A missing opening tag, a missing closing tag and an empty element all give an empty string,
    // so a caller cannot tell these apart.
    struct {
        const char* Text;
        const char* Value;
    } const tags[] = {
        {"<a><pkid>u-1</pkid><pkid>u-2</pkid></a>", "u-1"},
        {"<a></pkid><pkid>u-1</pkid></a>", "u-1"},
        {"<a>u-1</pkid></a>", ""},
        {"<a><pkid></pkid></a>", ""},
        {"<a><pkid>open", ""},
    };
    for (const auto& t : tags) EXPECT_EQ(t.Value, TQuarnZelk::ParseTagValue("pkid", t.Text)) << t.Text;

    TZelkRecordList list;
    // The rows here do not stand inside a return element, so none is read and the result is false.
    EXPECT_FALSE(TQuarnZelk::ParseResultSet("<x><row><a>1</a></row></x>", list));
    EXPECT_EQ(0u, list.Count());
    EXPECT_TRUE(TQuarnZelk::ParseResultSet("<e><return><row><A>1</A><b/></row><row><a>2</a></row></return></e>", list));
    ASSERT_EQ(2u, list.Count());
    EXPECT_EQ("1", list[0].Fields.FieldByName("a")->Value);
    // An empty element still makes a field, with an empty value, and the lookup ignores case: B
    // finds b, as a finds A in the line before.
    EXPECT_EQ("", list[0].Fields.FieldByName("B")->Value);
    // No XML: the rows read before the error stay, then it raises.
    list.Clear();
    EXPECT_THROW(TQuarnZelk::ParseResultSet("<e><return><row><a>1</a></row><row><a>2</a></row><row", list),
                 std::runtime_error);
    // Two rows were complete before the text broke off. The check is for at least two, which
    // leaves open whether the unfinished third one is in the list.
    ASSERT_GE(list.Count(), 2u);
    EXPECT_EQ("2", list[1].Fields.FieldByName("a")->Value);
}

}  // namespace
