// TZelk's queries and user operations on soapsimd's model of the PBX's
// tables: results, what the PBX received, hostile values arriving as one
// literal, and this installation's devices picked by its own mark only.
#include <algorithm>
#include <functional>

#include "ZelkFixture.h"
#include "common/tests/LoopbackPeer.h"

using admin::TDevice;
using admin::TZelk;
using zelktest::kMac;

namespace {

// The phones aa-1 (2001 in Alpha) and aa-2 (2002, and 2001 in Beta on its
// second line); the operator device op-1 shares aa-1's line; qp-1, qp-2 and
// qr-1 are this installation's, qp-3 another installation's.
const char* const kModel = R"SQL(
INSERT INTO ProcessNode VALUES ('pn-2', 'pbx-a');
INSERT INTO ComponentVersion (softwarecomponent, version, fkprocessnode) VALUES ('dv-ver', '6.1.2', 'pn-2');
INSERT INTO routepartition (pkid, name) VALUES ('{RP-A}', 'Alpha'), ('rp-b', 'Beta');
INSERT INTO callingsearchspace (pkid, name) VALUES ('css-1', 'All');
INSERT INTO device (pkid, name, description) VALUES ('aa-1', 'SEPPHONE1', 'Reception'),
  ('aa-2', 'SEPPHONE2', 'Desk'), ('op-1', 'SEPOP1', 'Operator one'), ('op-2', 'SEPOP2', 'Operator two'),
  ('qp-1', 'QGW3001', 'QSD-0A1B2C3D4E5F port'), ('qp-2', 'QSV3002', 'QSD-0A1B2C3D4E5F service'),
  ('qp-3', 'QGW3003', 'QSD-FFFFFFFFFFFF other installation'), ('qr-1', 'QPR4001', 'QSD-0A1B2C3D4E5F point'),
  ('ob-1', 'O''Neil <&>', 'quoted name');
INSERT INTO numplan (pkid, dnorpattern, fkroutepartition, fkcallingsearchspace_sharedlineappear, description) VALUES
  ('n-2001', '2001', '{RP-A}', 'css-1', ''), ('n-2001b', '2001', 'rp-b', NULL, ''), ('n-2002', '2002', NULL, NULL, ''),
  ('n-3001', '3001', NULL, NULL, 'QSD-0A1B2C3D4E5F'), ('n-9', '9999', NULL, NULL, 'QSD-0A1B2C3D4E5F dangling'),
  ('n-8', '8888', NULL, NULL, 'QSD-FFFFFFFFFFFF dangling'), ('n-20x', '20%1', NULL, NULL, '');
INSERT INTO devicenumplanmap (fkdevice, fknumplan, numplanindex) VALUES ('aa-1', 'n-2001', 1),
  ('aa-2', 'n-2002', 1), ('aa-2', 'n-2001b', 2), ('op-1', 'n-2001', 1), ('qp-1', 'n-3001', 1),
  ('op-2', 'n-2002', 1), ('ob-1', 'n-20x', 1);
INSERT INTO enduser (pkid, userid) VALUES ('u-tsp', 'tspuser'), ('u-new', 'newuser'), ('u-x', 'o''brien <&>');
INSERT INTO enduserdevicemap (fkenduser, fkdevice) VALUES ('u-tsp', 'aa-1');
)SQL";

// The tests share one daemon and its tables, and some of them change the user associations. A test
// that relies on an association has to start from the model or undo its own changes.
class TZelkQueryTest : public zelktest::ZelkFixture {
protected:
    static void SetUpTestSuite() { StartDaemon(kModel); }

    // Makes list results comparable whatever order the rows arrive in. A missing list becomes the
    // single entry <nothing>, so that a comparison can tell it from an empty list.
    static std::vector<std::string> Sorted(const admin::TZelkList<std::string>& list)
    {
        if (!list) return {"<nothing>"};
        std::vector<std::string> values = *list;
        std::sort(values.begin(), values.end());
        return values;
    }
    // Reads the associations back from the PBX with a client of its own, as device names. That
    // client reports into seen_ too, so expectations about the call under test belong before this
    // one.
    std::vector<std::string> UserDevices(const std::string& user)
    {
        auto zelk = Client();
        return Sorted(zelk->GetUserDevices(user));
    }
};

// Run hides the differing methods and arguments behind one signature, so that one table can cover
// them all.
struct TValueCase {
    const char* Name;
    std::function<std::string(TZelk&)> Run;
    const char* Expected;
};

TEST_F(TZelkQueryTest, SingleValueQueries)
{
    // Put between the statement's own quotes without escaping, this would read name='SEPPHONE1' OR
    // name LIKE '%' and match every device. As one literal it matches none.
    const std::string hostile = "SEPPHONE1' OR name LIKE '%";
    // The first line is the one with index 1: aa-2 also has n-2001b at index 2, but gives n-2002.
    // An empty partition argument asks for a number without partition, so 2002 is found, while
    // 2001, which exists only in Alpha and Beta, is not.
    const TValueCase cases[] = {
        {"pkid by name", [](TZelk& z) { return z.GetDevicePKIDByName("SEPPHONE1"); }, "aa-1"},
        {"pkid by hostile name", [&](TZelk& z) { return z.GetDevicePKIDByName(hostile); }, ""},
        {"pkid of a quoted name", [](TZelk& z) { return z.GetDevicePKIDByName("O'Neil <&>"); }, "ob-1"},
        {"name by pkid", [](TZelk& z) { return z.GetDeviceNameByPkID("aa-2"); }, "SEPPHONE2"},
        {"name of no device", [](TZelk& z) { return z.GetDeviceNameByPkID("zz"); }, ""},
        {"description by name", [](TZelk& z) { return z.GetDeviceDescByName("QGW3001"); }, "QSD-0A1B2C3D4E5F port"},
        {"first line by pkid", [](TZelk& z) { return z.GetDeviceLineIDByPKID("aa-2"); }, "n-2002"},
        {"first line by name", [](TZelk& z) { return z.GetDeviceLineID("SEPPHONE1"); }, "n-2001"},
        {"line in a partition", [](TZelk& z) { return z.GetLineIDbyDNandRP("2001", "rp-b"); }, "n-2001b"},
        {"line in no partition", [](TZelk& z) { return z.GetLineIDbyDNandRP("2002", ""); }, "n-2002"},
        {"number only in partitions", [](TZelk& z) { return z.GetLineIDbyDNandRP("2001", ""); }, ""},
    };
    for (const TValueCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto zelk = Client();
        EXPECT_EQ(c.Expected, c.Run(*zelk));
    }
    EXPECT_TRUE(seen_.Errors.empty());
    // A hostile value is one literal: its apostrophes doubled, the statement intact.
    auto zelk = Client();
    zelk->GetDevicePKIDByName(hostile);
    EXPECT_NE(std::string::npos, Sql().find("WHERE device.name='SEPPHONE1'' OR name LIKE ''%'"));
    EXPECT_EQ("valid", daemon_->State().Text("xml"));

    // This method returns the reply's text and not a list, so fragments are looked for. SEPOP1
    // must appear beside SEPPHONE1 because both carry the same line n-2001.
    const std::string raw = zelk->GetDeviceNameAndLineRoutePartitionXML("2001");
    EXPECT_NE(std::string::npos, raw.find("<devicename>SEPOP1</devicename>"));
    EXPECT_NE(std::string::npos, raw.find("<routepartitionname>Alpha</routepartitionname>"));
    // A number that no device has gives an empty text, not the XML of an empty result.
    EXPECT_EQ("", zelk->GetDeviceNameAndLineRoutePartitionXML("7777"));
}

TEST_F(TZelkQueryTest, ListQueries)
{
    auto zelk = Client();
    // The blank identifier in the middle is skipped: three entries give two names, and the call
    // does not fail.
    const std::vector<std::string> ids{"aa-1", "", "qp-1"};
    EXPECT_EQ((std::vector<std::string>{"QGW3001", "SEPPHONE1"}), Sorted(zelk->GetDeviceNamesFromIDs(&ids)));
    const std::vector<std::string> none;
    // An empty list of identifiers gives no list, the same as a null pointer.
    EXPECT_FALSE(zelk->GetDeviceNamesFromIDs(&none));
    EXPECT_FALSE(zelk->GetDeviceNamesFromIDs(nullptr));
    // Only first lines are returned: n-2001b, the second line of aa-2, is missing from the result.
    EXPECT_EQ((std::vector<std::string>{"n-2001", "n-2002"}), Sorted(zelk->GetDeviceLineIDs({"aa-1", "aa-2"})));

    auto partitions = zelk->GetRoutePartition();
    ASSERT_TRUE(partitions);
    ASSERT_EQ(2u, partitions->size());
    EXPECT_EQ("rp-a", (*partitions)[0].PKID);  // braces gone, lower case
    EXPECT_EQ("Alpha", (*partitions)[0].Name);
    EXPECT_TRUE(Traced("TZelk.GetRoutePartition .. Total Partitions Found:2"));
}

// Primary limits the search to lines with index 1, and Wildcard lets a star at the end of Value
// stand for any ending.
struct TLinesCase {
    const char* Value;
    bool Primary;
    bool Wildcard;
    std::vector<std::string> Devices;  // "<nothing>" for no list
};

TEST_F(TZelkQueryTest, LinesByDirectoryNumber)
{
    // For 2001 the primary search drops SEPPHONE2, which has that number on its second line. For
    // 20* the same phone appears twice, because 2002 and its 2001 both match. An unescaped % in
    // 20%* would match all of these numbers and not just 20%1.
    const TLinesCase cases[] = {
        {"2001", false, false, {"SEPOP1", "SEPPHONE1", "SEPPHONE2"}},
        {"2001", true, false, {"SEPOP1", "SEPPHONE1"}},
        {"20*", false, true, {"O'Neil <&>", "SEPOP1", "SEPOP2", "SEPPHONE1", "SEPPHONE2", "SEPPHONE2"}},
        {"20*", false, false, {}},      // a trailing star is part of the value
        {"2*0*", false, true, {}},      // a star before the end: exact
        {"20%*", false, true, {"O'Neil <&>"}},  // the value's own % is no wildcard
        {"2001' OR '1'='1", false, false, {}},
        {"", false, true, {"<nothing>"}},
    };
    for (const TLinesCase& c : cases) {
        SCOPED_TRACE(std::string(c.Value) + (c.Primary ? " primary" : "") + (c.Wildcard ? " wildcard" : ""));
        seen_ = {};
        auto zelk = Client();
        auto lines = zelk->GetLinesByDN(c.Value, c.Primary, c.Wildcard);
        std::vector<std::string> names;
        // Keeps a refused value apart from a search that found nothing, which leaves names empty.
        if (!lines) names.push_back("<nothing>");
        for (const auto& line : lines ? *lines : std::vector<admin::TDeviceLinesProps>{}) names.push_back(line.DeviceName);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(c.Devices, names);
        if (*c.Value == '\0') EXPECT_EQ((std::vector<std::string>{"9100|Function parameter error|"}), seen_.Errors);
    }
    auto zelk = Client();
    auto all = zelk->GetLinesByDN("*", true, true);
    ASSERT_TRUE(all);
    // The model maps seven lines to devices, and six of them have index 1. A lone star is a valid
    // value here, although an empty one is refused.
    EXPECT_EQ(6u, all->size());  // every first line
    auto one = zelk->GetLinesByDN("2001", true, false);
    ASSERT_TRUE(one);
    // aa-1 and op-1 both have 2001 as their first line and may come in either order, so the
    // phone's entry is picked by name.
    const auto& line = (*one)[0].DeviceName == "SEPPHONE1" ? (*one)[0] : (*one)[1];
    EXPECT_EQ("aa-1", line.DeviceID);
    EXPECT_EQ("Reception", line.DeviceDescription);
    EXPECT_EQ("2001", line.DirectoryNumber);
    EXPECT_EQ("1", line.LineIndex);
    EXPECT_EQ("rp-a", line.PartitionID);
    EXPECT_EQ("Alpha", line.PartitionName);
    EXPECT_EQ("css-1", line.CSSID);
    EXPECT_EQ("All", line.CSSName);
}

TEST_F(TZelkQueryTest, LinesOfGivenDevices)
{
    struct TCase {
        const char* Name;
        std::vector<TDevice> Devices;
        size_t Lines;
    } cases[] = {
        {"any partition", {{"aa-2", "2001", ""}}, 1},
        {"named partition", {{"aa-2", "2001", "rp-b"}}, 1},
        {"no partition wanted", {{"aa-2", "2001", admin::kNoPartition}}, 0},
        {"no partition", {{"aa-2", "2002", admin::kNoPartition}}, 1},
        {"two devices, the last without identifier", {{"aa-1", "2001", ""}, {"aa-2", "2002", ""}, {"", "2001", ""}}, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        seen_ = {};
        auto zelk = Client();
        // With false, second lines count as well: the 2001 of aa-2 has index 2 and is found in the
        // first two cases.
        auto lines = zelk->GetLinesByDeviceIDDNandRP(&c.Devices, false);
        // A search without matches still gives a list, with no entries, as in the case where no
        // partition is wanted.
        ASSERT_TRUE(lines);
        EXPECT_EQ(c.Lines, lines->size());
        EXPECT_TRUE(seen_.Errors.empty());
    }
    auto zelk = Client();
    // An entry without identifier is skipped when others remain, but here nothing is left to ask
    // for. That counts as a parameter error, like the null pointer, which makes two errors.
    const std::vector<TDevice> unusable{{"", "2001", ""}};
    EXPECT_FALSE(zelk->GetLinesByDeviceIDDNandRP(&unusable, true));
    EXPECT_FALSE(zelk->GetLinesByDeviceIDDNandRP(nullptr, true));
    EXPECT_EQ(2u, seen_.Errors.size());
}

TEST_F(TZelkQueryTest, LinesOfNamedDevicesAreSortedAndLeaveTheCallersListAlone)
{
    // The names are given out of order on purpose of the sort check, and op-1 is left out although
    // it shares the number 2001, so it must not turn up in the lines.
    const std::vector<std::string> names{"SEPPHONE2", "SEPPHONE1", "O'Neil <&>"};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto zelk = Client();
        auto lines = zelk->GetDeviceLinesbyDeviceNames(&names);
        ASSERT_TRUE(lines);
        std::vector<std::string> got;
        for (const auto& line : *lines) got.push_back(line.DirectoryNumber + ":" + line.Device.DeviceID);
        // Sorted by number, then by device: 20%1 comes before 2001 because the percent sign
        // precedes the digits in ASCII, and aa-1 comes before aa-2 on the shared number.
        EXPECT_EQ((std::vector<std::string>{"20%1:ob-1", "2001:aa-1", "2001:aa-2", "2002:aa-2"}), got);
        EXPECT_EQ("SEPPHONE2", names[0]);
    }
}

TEST_F(TZelkQueryTest, ThisInstallationsDevicesAreFoundByItsOwnMarkOnly)
{
    auto zelk = Client();
    // The mark is QSD- and the local address in the description. qp-3 has the same prefix with
    // another address and must stay out.
    EXPECT_EQ((std::vector<std::string>{"qp-1", "qp-2", "qr-1"}), Sorted(zelk->GetQUARNDevices()));
    // Dangling means marked but mapped to no device: n-3001 has the mark but belongs to qp-1, and
    // n-8 has another installation's mark.
    EXPECT_EQ((std::vector<std::string>{"n-9"}), Sorted(zelk->GetDanglingQUARNDNs()));

    seen_ = {};
    const std::vector<std::string> wanted{"keep QP-2 and aa-1"};  // a substring counts, letter case ignored
    auto ports = zelk->GetDeviceListTobeRemoved(&wanted, admin::zelk::kDeviceTypeCtiPort);
    // qp-2 is kept because its identifier occurs in the wanted text, which leaves qp-1. The route
    // point qr-1 is not wanted either, but it is of another type and stays out.
    EXPECT_EQ((std::vector<std::string>{"qp-1"}), Sorted(ports));
    ASSERT_EQ(1u, seen_.Lists.size());
    ASSERT_TRUE(seen_.Lists[0]);
    EXPECT_EQ((std::vector<std::string>{"qp-1"}), *seen_.Lists[0]);
    EXPECT_EQ("ZELK_RESPONSE_DEVICE_CT_GATEWAY_GET", seen_.Responses.back());

    seen_ = {};
    const std::vector<std::string> keepPoint{"qr-1"};
    EXPECT_FALSE(zelk->GetDeviceListTobeRemoved(&keepPoint, admin::zelk::kDeviceTypeCtiRoutePoint));
    ASSERT_EQ(1u, seen_.Lists.size());
    EXPECT_FALSE(seen_.Lists[0]);  // route points with nothing to remove: no list
    EXPECT_EQ("ZELK_RESPONSE_DEVICE_PRE_CT_GATEWAY_GET", seen_.Responses.back());

    // No reply, or a fault: nothing, and no removal response.
    for (const char* kind : {"kind=status", "kind=soapfault"}) {
        seen_ = {};
        // One command serves both kinds: the first uses 503 as the HTTP status, the second as the
        // fault code in a reply with status 200.
        ASSERT_EQ(0, daemon_->Command({"fault", kind, "code=503", "status=200"}));
        EXPECT_FALSE(zelk->GetDeviceListTobeRemoved(&wanted, admin::zelk::kDeviceTypeCtiPort));
        EXPECT_TRUE(seen_.Lists.empty());
        EXPECT_EQ(1u, seen_.Errors.size());
    }
    // With the fault lifted, the three errors counted below can only come from the parameter
    // checks and not from a failed post.
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=none"}));

    seen_ = {};
    EXPECT_FALSE(zelk->GetDeviceListTobeRemoved(&wanted, ""));
    EXPECT_FALSE(zelk->GetDeviceListTobeRemoved(&wanted, "ZELK_DEVICE_TYPE_PHONE"));
    EXPECT_FALSE(zelk->GetDeviceListTobeRemoved(nullptr, admin::zelk::kDeviceTypeCtiPort));
    EXPECT_EQ(3u, seen_.Errors.size());
    EXPECT_TRUE(Traced("TZelk.GetDeviceListTobeRemoved .. Device type not specified"));
    EXPECT_TRUE(Traced("TZelk.GetDeviceListTobeRemoved .. Invalid Device type"));
}

TEST_F(TZelkQueryTest, WithoutALocalAddressNoInstallationsDevicesArePicked)
{
    // The empty last argument leaves the client without a local address. The mark would then
    // shrink to QSD-, which also fits qp-3 of another installation, so the queries have to refuse.
    auto zelk = Client(5000, -1, 5000, "");
    seen_ = {};
    Bind(*zelk);
    EXPECT_FALSE(zelk->GetQUARNDevices());
    EXPECT_FALSE(zelk->GetDanglingQUARNDNs());
    const std::vector<std::string> wanted;
    EXPECT_FALSE(zelk->GetQUARNCTIPortDevicesTobeRemoved(&wanted));
    EXPECT_EQ(0, seen_.Posts);
    // The removal query still raises its list event, without a list, so a listener is not left
    // waiting. The other two calls raise none.
    ASSERT_EQ(1u, seen_.Lists.size());
    EXPECT_FALSE(seen_.Lists[0]);
}

TEST_F(TZelkQueryTest, UserChecks)
{
    auto zelk = Client();
    EXPECT_TRUE(zelk->IsUserNameValid("tspuser"));
    EXPECT_TRUE(seen_.Errors.empty());
    EXPECT_FALSE(zelk->IsUserNameValid("nobody"));
    EXPECT_EQ(1u, seen_.Errors.size());
    EXPECT_EQ((std::vector<std::string>{"SEPPHONE1"}), UserDevices("tspuser"));
    // newuser exists but has no devices, and the query answers that with no list and not with an
    // empty one.
    EXPECT_EQ((std::vector<std::string>{"<nothing>"}), UserDevices("newuser"));

    // The PBX unreachable: the version cannot be read and the user counts as valid.
    seen_ = {};
    auto away = Client(2000, common::testsupport::FreeLoopbackPort());
    EXPECT_TRUE(away->IsUserNameValid("tspuser"));
    // The last error is compared because the refused connection may raise one of its own before
    // it.
    EXPECT_EQ("9650|Dorvan Version not detected|", seen_.Errors.back());
}

TEST_F(TZelkQueryTest, SingleAssociationsAddAndRemoveOneRow)
{
    auto zelk = Client();
    // The user name holds an apostrophe, angle brackets and an ampersand, so it has to be escaped
    // for the SQL literal and again for the XML around it.
    EXPECT_TRUE(zelk->InserDeviceToUserDeviceList("o'brien <&>", "aa-2"));
    EXPECT_EQ((std::vector<std::string>{"ZELK_RESPONSE_INTERNAL", "ZELK_RESPONSE_DEVICE_ASSOCIATION"}),
              seen_.Responses);
    EXPECT_EQ((std::vector<std::string>{"SEPPHONE2"}), UserDevices("o'brien <&>"));
    EXPECT_EQ((std::vector<std::string>{"SEPPHONE1"}), UserDevices("tspuser"));  // nothing else changed
    // The daemon's own view of all users, each with its devices after the colon. It shows that the
    // insert touched one user and left newuser empty.
    EXPECT_EQ("newuser:;o'brien <&>:SEPPHONE2;tspuser:SEPPHONE1", daemon_->State().Text("users"));

    seen_ = {};
    EXPECT_TRUE(zelk->RemoveDeviceFromUserDeviceList("o'brien <&>", "aa-2"));
    EXPECT_EQ("ZELK_RESPONSE_DEVICE_DEASSOCIATION", seen_.Responses.back());
    EXPECT_TRUE(Traced("TZelk.RemoveDeviceFromUserDeviceList .. Device Removed"));
    EXPECT_EQ((std::vector<std::string>{"<nothing>"}), UserDevices("o'brien <&>"));

    // An association that exists: the PBX's duplicate fault counts as success.
    seen_ = {};
    // -239 is the one fault code treated as success here: no error event is raised and the
    // association response still follows. The -1 further down is reported as an error.
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=soapfault", "code=-239", "message=duplicate", "status=200"}));
    EXPECT_TRUE(zelk->InserDeviceToUserDeviceList("tspuser", "aa-1"));
    EXPECT_TRUE(seen_.Errors.empty());
    EXPECT_TRUE(Traced("TZelk.InserDeviceToUserDeviceList .. Device already associated"));
    EXPECT_EQ("ZELK_RESPONSE_DEVICE_ASSOCIATION", seen_.Responses.back());
    // Another fault is reported and the PBX did answer.
    seen_ = {};
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=soapfault", "code=-1", "message=broken", "status=200"}));
    EXPECT_TRUE(zelk->InserDeviceToUserDeviceList("tspuser", "aa-1"));
    EXPECT_EQ((std::vector<std::string>{"-1|broken|"}), seen_.Errors);
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=none"}));

    // Parameters missing: nothing is sent.
    seen_ = {};
    // A user name of blanks counts as missing, just like the empty device identifier in the next
    // call.
    EXPECT_FALSE(zelk->InserDeviceToUserDeviceList(" ", "aa-1"));
    EXPECT_FALSE(zelk->RemoveDeviceFromUserDeviceList("tspuser", ""));
    EXPECT_EQ(0, seen_.Posts);
    EXPECT_EQ(2u, seen_.Errors.size());
}

TEST_F(TZelkQueryTest, TheWholeListReplacesDevicesOnOperatorNumbers)
{
    // tspuser has aa-1, whose line is 2001. Naming op-1 as the operator device for that number is
    // what makes aa-1 the one to replace.
    const std::vector<TDevice> operators{{"op-1", "2001", ""}};
    const std::vector<std::string> pkids{"qp-1"};
    auto zelk = Client();
    // aa-1 shares the operator's number: it is named once for de-association.
    EXPECT_EQ((std::vector<std::string>{"aa-1"}),
              Sorted(zelk->GetDeviceListToBeRemovedFromUserList("tspuser", &operators)));
    ASSERT_FALSE(seen_.Lists.empty());
    ASSERT_TRUE(seen_.Lists.back());
    EXPECT_EQ((std::vector<std::string>{"aa-1"}), *seen_.Lists.back());

    seen_ = {};
    zelk->AssociateDevicesToUsers43("tspuser", &pkids, &operators);
    EXPECT_TRUE(seen_.Errors.empty());
    EXPECT_EQ("ZELK_RESPONSE_DEVICE_ASSOCIATION", seen_.Responses.back());
    // The call returns nothing, so the outcome is read from the events. Two devices are
    // associated, the given qp-1 and the operator's op-1, while aa-1 is dropped.
    EXPECT_EQ(2, seen_.Associated.back());
    EXPECT_EQ((std::vector<std::string>{"QGW3001", "SEPOP1"}), UserDevices("tspuser"));

    // No operator list: the user keeps its devices and gains the given ones.
    seen_ = {};
    const std::vector<std::string> point{"qr-1"};
    zelk->AssociateDevicesToUsers43("tspuser", &point, nullptr);
    // The count covers the one device given, not the three that the user ends up with.
    EXPECT_EQ(1, seen_.Associated.back());
    EXPECT_EQ((std::vector<std::string>{"QGW3001", "QPR4001", "SEPOP1"}), UserDevices("tspuser"));

    // The operator device is associated already: it stays, and nothing is to go.
    seen_ = {};
    // op-1 has the number 2001 itself, but as the operator device it is not listed against its own
    // number. The result is an empty list, unlike the missing list for an absent operator list in
    // the next test.
    auto none = zelk->GetDeviceListToBeRemovedFromUserList("tspuser", &operators);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(TZelkQueryTest, AUserWithoutDevicesGetsTheOperatorsAndTheGivenDevices)
{
    const std::vector<TDevice> operators{{"op-1", "2001", ""}, {"op-2", "2002", ""}};
    const std::vector<std::string> pkids{"qr-1"};
    auto zelk = Client();
    ASSERT_EQ(0, daemon_->Command({"reload"}));
    zelk->AssociateDevicesToUsers43("newuser", &pkids, &operators);
    // The user is read first, and the new list is written last in a single update. Since newuser
    // has no devices, one SQL query in between is enough.
    EXPECT_EQ("getUser,executeSQLQuery,updateUser", Received());
    // One given device and two operator devices make three.
    EXPECT_EQ(3, seen_.Associated.back());
    EXPECT_TRUE(Traced("TZelk.AssociateDevicesToUsers43 .. User had no devices"));
    EXPECT_EQ((std::vector<std::string>{"QPR4001", "SEPOP1", "SEPOP2"}), UserDevices("newuser"));
    EXPECT_FALSE(zelk->GetDeviceListToBeRemovedFromUserList("newuser", nullptr));

    seen_ = {};
    // A blank user name and a missing device list are each refused with an error before anything
    // is posted. A missing operator list, by contrast, is accepted, as the previous test shows.
    zelk->AssociateDevicesToUsers43(" ", &pkids, &operators);
    zelk->AssociateDevicesToUsers43("newuser", nullptr, &operators);
    EXPECT_EQ(2u, seen_.Errors.size());
    EXPECT_EQ(0, seen_.Posts);
}

}  // namespace
