// TZelk's template reads on soapsimd: the template line by SQL and by
// getLine in the forms of the PBX's major versions, and the paged listing of
// template devices.
#include "ZelkFixture.h"

#include <algorithm>

#include "common/SQLText.h"

using admin::TZelk;

namespace {

// The template device SEPTEMPLATE and its line; eight more phones with a line
// each (three of them CTI ports, model 72) and devices the listing leaves out:
// this installation's kinds and mark, and another class.
const char* const kModel = R"SQL(
INSERT INTO ProcessNode VALUES ('pn-1', 'EnterpriseWideData'), ('pn-2', 'pbx-a');
INSERT INTO ComponentVersion (softwarecomponent, version, fkprocessnode) VALUES ('dv-ver', '6.1.2', 'pn-2');
INSERT INTO routepartition (pkid, name) VALUES ('11111111-aaaa-4aaa-8aaa-111111111111', 'Alpha');
INSERT INTO callingsearchspace (pkid, name) VALUES ('22222222-bbbb-4bbb-8bbb-222222222222', 'All'),
  ('33333333-cccc-4ccc-8ccc-333333333333', 'Internal');
INSERT INTO voicemessagingprofile VALUES ('44444444-dddd-4ddd-8ddd-444444444444', 'Default VM');
INSERT INTO aarneighborhood VALUES ('55555555-eeee-4eee-8eee-555555555555', 'Near');
INSERT INTO device (pkid, name, description) VALUES ('t-1', 'SEPTEMPLATE', 'template'),
  ('q-1', 'QGW9001', 'QSD-0A1B2C3D4E5F port'), ('o-1', 'SEPOWN', 'QSD-0A1B2C3D4E5F marked'),
  ('f-1', 'SEPFOREIGN', 'QSD-FFFFFFFFFFFF another installation');
INSERT INTO device (pkid, name, description, tkclass) VALUES ('c-2', 'SEPCLASS2', 'other class', 2);
UPDATE device SET fkcallingsearchspace = '22222222-bbbb-4bbb-8bbb-222222222222',
  fkaarneighborhood = '55555555-eeee-4eee-8eee-555555555555' WHERE pkid = 't-1';
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 7)
  INSERT INTO device (pkid, name, description, tkmodel) SELECT 'p-' || i, printf('SEPA%02d', i), 'phone',
  CASE WHEN i <= 3 THEN 72 ELSE 7 END FROM n;
INSERT INTO numplan (pkid, dnorpattern, fkroutepartition, description, alertingname, cfadestination,
  cfavoicemailenabled, fkcallingsearchspace_cfa, fkcallingsearchspace_scfa, cfnadestination, cfnaduration,
  fkcallingsearchspace_cfna, pffdestination, fkcallingsearchspace_pff, fkcallingsearchspace_sharedlineappear,
  fkvoicemessagingprofile, fkaarneighborhood)
  VALUES ('66666666-ffff-4fff-8fff-666666666666', '5000', '11111111-aaaa-4aaa-8aaa-111111111111', 'Template line',
  'Reception', '6000', 't', '22222222-bbbb-4bbb-8bbb-222222222222', '33333333-cccc-4ccc-8ccc-333333333333', '7000',
  '12', '33333333-cccc-4ccc-8ccc-333333333333', '8000', '22222222-bbbb-4bbb-8bbb-222222222222',
  '33333333-cccc-4ccc-8ccc-333333333333', '44444444-dddd-4ddd-8ddd-444444444444',
  '55555555-eeee-4eee-8eee-555555555555');
INSERT INTO devicenumplanmap (fkdevice, fknumplan, numplanindex, label, display, maxnumcalls)
  SELECT pkid, '66666666-ffff-4fff-8fff-666666666666', 1, 'Lbl', 'Disp', 4 FROM device;
)SQL";

// All tests share the one daemon started with kModel, and the fixture's SetUp sends it a reload
// before each test. The expected names, ids and counts below are the values of kModel's rows, so a
// change there has to be carried into the tests.
class TZelkTemplateTest : public zelktest::ZelkFixture {
protected:
    static void SetUpTestSuite() { StartDaemon(kModel); }
    void SetVersion(const char* version)
    {
        // No WHERE is needed, as kModel holds a single ComponentVersion row. The quoting makes a
        // version such as 4.3(1) a proper SQL literal.
        ModelSql(std::string("UPDATE ComponentVersion SET version = ") + common::SQLQuoted(version));
    }
};

// Follows one line from the model's numplan and devicenumplanmap rows into the template line's
// fields. References to other tables are expected back as names, for example routepartition
// 11111111-... as Alpha.
TEST_F(TZelkTemplateTest, TemplateLineBySql)
{
    SetVersion("5.1.3");
    auto zelk = Client();
    // No SetTemplateLine comes first: GetDeviceLine creates the template line itself, unlike
    // GetDeviceLine6x in the next test.
    zelk->GetDeviceLine("t-1");
    ASSERT_NE(nullptr, zelk->TemplateLine());
    const admin::TCTIDeviceLineProps& line = *zelk->TemplateLine();
    EXPECT_EQ("66666666-ffff-4fff-8fff-666666666666", line.pkid);
    EXPECT_EQ("5000", line.pattern);
    EXPECT_EQ("Template line", line.description);
    // kModel's INSERT sets no usage, nor a ring setting further down, so Device and Ring do not
    // come from its rows.
    EXPECT_EQ("Device", line.usage);
    EXPECT_EQ("Alpha", line.routePartitionName);
    EXPECT_EQ("Near", line.aarNeighborhoodName);
    EXPECT_EQ("All", line.callForwardAllCallingSearchSpace);  // a name, read by SQL
    EXPECT_EQ("6000", line.callForwardAllDestination);
    EXPECT_EQ("t", line.callForwardAllForwardToVoiceMail);
    EXPECT_EQ("Internal", line.callForwardNoAnswerCallingSearchSpace);
    EXPECT_EQ("12", line.callForwardNoAnswerDuration);
    EXPECT_EQ("Internal", line.sharedLineAppearanceCSSName);
    EXPECT_EQ("Default VM", line.voiceMessagingProfileName);
    EXPECT_EQ("Reception", line.alertingName);
    // The map's numbers arrive as text: index 1 and maxnumcalls 4 were inserted as integers.
    EXPECT_EQ("1", line.NumPlanMap.numPlanIndex);
    EXPECT_EQ("Lbl", line.NumPlanMap.label);
    EXPECT_EQ("4", line.NumPlanMap.maxNumCalls);
    EXPECT_EQ("Ring", line.NumPlanMap.ringSetting);
    EXPECT_EQ("", line.callPickupGroup);  // not selected
    EXPECT_TRUE(seen_.Errors.empty());

    // A pkid that finds no device leaves the template line as it was.
    const admin::TCTIDeviceLineProps* before = zelk->TemplateLine();
    // Pasted raw between quotes, this text would make the condition true for each row and find a
    // device after all. It has to be treated as one odd pkid that matches nothing.
    zelk->GetDeviceLine("t-1' OR '1'='1");
    // Compares pointers, so a new line object would fail the test even if its fields were equal.
    EXPECT_EQ(before, zelk->TemplateLine());
}

// One round of the test below: the version put into the model and the requests expected from it.
struct TVersionForm {
    const char* Version;
    const char* Request;  // what the simulator received
};

TEST_F(TZelkTemplateTest, TemplateLineByGetLineInEachVersionsForm)
{
    // The request names are the same for the three versions. What may differ is the form of the
    // getLine messages, and the field checks below show that each form ends in the same fields.
    for (const TVersionForm& form : {TVersionForm{"6.1.2", "executeSQLQuery,executeSQLQuery,getLine"},
                                     TVersionForm{"4.3(1)", "executeSQLQuery,executeSQLQuery,getLine"},
                                     TVersionForm{"5.1.3", "executeSQLQuery,executeSQLQuery,getLine"}}) {
        SCOPED_TRACE(form.Version);
        // The request check below reads from the first executeSQLQuery to the end of the list, so
        // requests left from the previous round would make it fail. The version is set after the
        // reload and before CheckDVNVersion reads it.
        ASSERT_EQ(0, daemon_->Command({"reload"}));
        SetVersion(form.Version);
        auto zelk = Client();
        ASSERT_TRUE(zelk->CheckDVNVersion());
        // GetDeviceLine6x fills a line that already exists, so an empty one is handed over first.
        // The end of this test shows the result without it.
        zelk->SetTemplateLine(std::make_unique<admin::TCTIDeviceLineProps>());
        zelk->GetDeviceLine6x("t-1");
        // Cutting at the first executeSQLQuery drops the executeSQLUpdate that SetVersion sent.
        // What remains is the traffic of CheckDVNVersion and GetDeviceLine6x together.
        EXPECT_EQ(form.Request, Received().substr(Received().find("executeSQLQuery")));
        const admin::TCTIDeviceLineProps& line = *zelk->TemplateLine();
        // Ids from getLine carry braces, while the pkid read by SQL in the test above has none.
        EXPECT_EQ("{11111111-aaaa-4aaa-8aaa-111111111111}", line.routePartition);
        EXPECT_EQ("Alpha", line.routePartitionName);
        EXPECT_EQ("{33333333-cccc-4ccc-8ccc-333333333333}", line.shareLineAppearanceCSS);
        EXPECT_EQ("{44444444-dddd-4ddd-8ddd-444444444444}", line.voiceMailProfile);
        EXPECT_EQ("Reception", line.asciiAlertingName);
        // kModel gives this column no value, so true does not come from its rows.
        EXPECT_EQ("true", line.aarKeepCallHistory);
        // The same field held the name All after the SQL read. Code that uses it has to know which
        // of the two reads filled the line.
        EXPECT_EQ("{22222222-bbbb-4bbb-8bbb-222222222222}", line.callForwardAllCallingSearchSpace);
        EXPECT_EQ("{33333333-cccc-4ccc-8ccc-333333333333}", line.callForwardAllSecondaryCallingSearchSpace);
        EXPECT_EQ("6000", line.callForwardAllDestination);
        EXPECT_EQ("t", line.callForwardAllForwardToVoiceMail);
        EXPECT_EQ("7000", line.callForwardNoAnswerDestination);
        EXPECT_EQ("12", line.callForwardNoAnswerDuration);
        // UnRegistered (versions 4, 5) and NotRegistered (6) both fill the NotRegistered fields.
        EXPECT_EQ("8000", line.callForwardNotRegisteredDestination);
        // The destination 8000 and this search space come from the model's two pff columns.
        EXPECT_EQ("{22222222-bbbb-4bbb-8bbb-222222222222}", line.callForwardNotRegisteredCallingSearchSpace);
        EXPECT_TRUE(seen_.Errors.empty());
    }
    // Without a template line nothing is filled, and nothing fails.
    auto zelk = Client();
    // A fresh client has no template line, and the call must neither create one nor crash on the
    // null pointer.
    zelk->GetDeviceLine6x("t-1");
    EXPECT_EQ(nullptr, zelk->TemplateLine());
}

// The simulator's getPhone, which the template device read asks, in the
// forms of versions 6 and 4.
TEST_F(TZelkTemplateTest, TheSimulatorAnswersGetPhoneInEachVersionsForm)
{
    for (const char* version : {"6.1.2", "4.3(1)"}) {
        SCOPED_TRACE(version);
        // The first character is enough to tell the two versions apart: 4.3(1) gives true, 6.1.2
        // gives false.
        const bool v4 = version[0] == '4';
        SetVersion(version);
        auto zelk = Client();
        ASSERT_TRUE(zelk->CheckDVNVersion());
        const std::string reply = zelk->PostRequest(common::SoapEnvelope("getPhone", "phoneId", "{t-1}"));
        // The version 4 form has two spaces before uuid, and the search is exact, so the spacing
        // is part of what is tested.
        EXPECT_NE(std::string::npos, reply.find(v4 ? "<phone  uuid=\"{t-1}\">" : "<phone uuid=\"{t-1}\">"));
        EXPECT_EQ("SEPTEMPLATE", TZelk::ParseTAGValue("name", reply));
        EXPECT_EQ("All", TZelk::ParseTAGValue("callingSearchSpaceName", reply));
        // Version 4 names the neighbourhood by a uuid attribute and leaves the tag without text,
        // version 6 does the reverse. Each version is checked for both, so a reply mixing the
        // forms fails.
        EXPECT_EQ(v4 ? "{55555555-eeee-4eee-8eee-555555555555}" : "",
                  zelk->ParseUUIDAttribute("aarNeighborhood", reply));
        EXPECT_EQ(v4 ? "" : "Near", TZelk::ParseTAGValue("aarNeighborhood", reply));
        const size_t line = reply.find("<line index=\"1\">");
        ASSERT_NE(std::string::npos, line);
        // Narrows the search to the first line's element, so that the tags below cannot be matched
        // elsewhere in the phone. Should the end tag be absent, substr simply runs to the end of
        // the reply.
        const std::string section = reply.substr(line, reply.find("</line>", line) - line);
        EXPECT_EQ("Lbl", TZelk::ParseTAGValue("label", section));
        EXPECT_EQ("4", TZelk::ParseTAGValue("maxNumCalls", section));
        EXPECT_EQ("Ring", TZelk::ParseTAGValue("ringSetting", section));
        EXPECT_EQ("{66666666-ffff-4fff-8fff-666666666666}", zelk->ParseUUIDAttribute("dirn", section));
    }
}

// SearchCount is the page size given to the client. Devices is the expected total over all pages,
// not the size of one page.
struct TPageCase {
    int32_t SearchCount;
    bool PortsOnly;
    size_t Devices;
    int Pages;  // requests of the listing
};

TEST_F(TZelkTemplateTest, TemplateDevicesArePagedBySearchCount)
{
    SetVersion("6.1.2");
    // The listing ends with the first page that is not full, so the requests number Devices /
    // SearchCount in whole division, plus one. Nine devices by 9 take 2 because the full page
    // needs an empty one after it, while by 10 the single short page is enough. Three ports by 2
    // give pages of 2 and 1.
    const TPageCase cases[] = {
        {3, false, 9, 4},  // 3, 3, 3, then an empty page
        {4, false, 9, 3},  // 4, 4, 1
        {9, false, 9, 2},  {10, false, 9, 1}, {3, true, 3, 2}, {2, true, 3, 2},
    };
    for (const TPageCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.SearchCount) + (c.PortsOnly ? " ports" : ""));
        seen_ = {};
        auto zelk = Client(5000, -1, c.SearchCount);
        ASSERT_TRUE(zelk->CheckDVNVersion());
        // Taken after CheckDVNVersion, so that its own posts do not count as pages.
        const int before = seen_.Posts;
        auto devices = zelk->GetTavikDevices(c.PortsOnly);
        ASSERT_TRUE(devices);
        EXPECT_EQ(c.Pages, seen_.Posts - before);
        std::vector<std::string> names;
        for (const auto& device : *devices) names.push_back(device.Name);
        EXPECT_EQ(c.Devices, names.size());
        // The order must hold across page borders too, since the names of all pages are joined
        // here.
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        for (const std::string& name : names) {
            EXPECT_NE('Q', name[0]) << name;
            EXPECT_NE("SEPOWN", name);
            EXPECT_NE("SEPCLASS2", name);
            // The ports are SEPA01 to SEPA03, the rows with model 72, and text comparison is
            // enough because the numbers have two digits.
            if (c.PortsOnly) EXPECT_LE(name, "SEPA03");
        }
        // SEPA01 to SEPA07 take the places 0 to 6, then F sorts before the T of SEPTEMPLATE, which
        // is ninth.
        if (!c.PortsOnly) EXPECT_EQ("SEPFOREIGN", names[7]);  // another installation's mark is no own mark
        // SEPA01 sorts first with and without the port filter, so this holds in each case.
        EXPECT_EQ("p-1", (*devices)[0].PKID);
    }
    // The Windows platform reads its pages with TOP.
    SetRegistry("DVNPlatform", "WINDOWS");
    // Both registry values are changed before the client is made. They need no undoing, as SetUp
    // begins each test with a new registry file.
    SetRegistry("ZelkHeader", "/DVNApi/Zelk/V1/soapisapi.dll");
    // The simulator is switched as well, so that both ends agree on the platform.
    ASSERT_EQ(0, daemon_->Command({"platform", "name=WINDOWS"}));
    auto zelk = Client(5000, -1, 4);
    auto devices = zelk->GetTavikDevices(false);
    ASSERT_TRUE(devices);
    EXPECT_EQ(9u, devices->size());
    // Position 0 means that the statement must begin with this text, leading space included. The 4
    // is the client's search count.
    EXPECT_EQ(0u, Sql().find(" SELECT TOP 4 device.pkid"));
}

}  // namespace
