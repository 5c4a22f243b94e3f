// TZelk's route points and CTI ports on soapsimd's model in the forms of the
// PBX's major versions 4, 5 and 6: with defaults and from a template, on new
// and on existing numbers, this installation's devices and another's. The
// model afterwards is the oracle; the simulator refuses another version's form.
#include <algorithm>

#include <pugixml.hpp>

#include "ZelkFixture.h"
#include "common/SQLText.h"

using admin::TZelk;

namespace {

// The template phones tp-1 (line 7000 in Lobby) and tp-2 (line 7100); this
// installation's port on 5100 and route point on 5200, another
// installation's port on 5300, the number 5400 without a device; the same
// in Lobby (the template's partition) on 5101, 5201 and 5301, and a
// 13-digit number in Lobby and one in no partition, both without a device.
const char* const kModel = R"SQL(
INSERT INTO ProcessNode VALUES ('pn-2', 'pbx-a');
INSERT INTO ComponentVersion (softwarecomponent, version, fkprocessnode) VALUES ('dv-ver', '6.1.2', 'pn-2');
INSERT INTO routepartition (pkid, name) VALUES ('77777777-aaaa-4aaa-8aaa-777777777777', 'Lobby');
INSERT INTO device (pkid, name, description) VALUES ('tp-1', 'SEPTEMPLATE1', 'template'),
  ('tp-2', 'SEPTEMPLATE2', 'template'), ('qg-1', 'QGW000000005100', 'QSD-0A1B2C3D4E5F-000000000001-000000005100'),
  ('qr-2', 'QPR000000005200', 'QSD-0A1B2C3D4E5F-000000000002-000000005200'),
  ('qx-2', 'QGW000000005300', 'QSD-FFFFFFFFFFFF-000000000001-000000005300'),
  ('qg-3', 'QGW000000005101', 'QSD-0A1B2C3D4E5F-000000000001-000000005101'),
  ('qr-3', 'QPR000000005201', 'QSD-0A1B2C3D4E5F-000000000002-000000005201'),
  ('qx-3', 'QGW000000005301', 'QSD-FFFFFFFFFFFF-000000000001-000000005301');
INSERT INTO numplan (pkid, dnorpattern, fkroutepartition, description, alertingname) VALUES
  ('n-7000', '7000', '77777777-aaaa-4aaa-8aaa-777777777777', 'template line', 'Queue'),
  ('n-7100', '7100', NULL, 'second template line', 'Other'),
  ('n-5100', '5100', NULL, 'QSD-0A1B2C3D4E5F-5100', ''), ('n-5200', '5200', NULL, 'QSD-0A1B2C3D4E5F-5200', ''),
  ('n-5300', '5300', NULL, 'QSD-FFFFFFFFFFFF-5300', ''), ('n-5400', '5400', NULL, 'QSD-0A1B2C3D4E5F-5400', ''),
  ('n-13', '1234567890123', '77777777-aaaa-4aaa-8aaa-777777777777', '', ''),
  ('n-14', '1234567890125', NULL, '', ''),
  ('n-5101', '5101', '77777777-aaaa-4aaa-8aaa-777777777777', 'QSD-0A1B2C3D4E5F-5101', ''),
  ('n-5201', '5201', '77777777-aaaa-4aaa-8aaa-777777777777', 'QSD-0A1B2C3D4E5F-5201', ''),
  ('n-5301', '5301', '77777777-aaaa-4aaa-8aaa-777777777777', 'QSD-FFFFFFFFFFFF-5301', '');
INSERT INTO devicenumplanmap (fkdevice, fknumplan, label, display, callinfodisplaymask) VALUES
  ('tp-1', 'n-7000', 'Q&<''"ueue', 'Q', 9), ('tp-2', 'n-7100', 'Other', 'O', 0), ('qg-1', 'n-5100', '', '', 0),
  ('qr-2', 'n-5200', '', '', 0), ('qx-2', 'n-5300', '', '', 0), ('qg-3', 'n-5101', '', '', 0),
  ('qr-3', 'n-5201', '', '', 0), ('qx-3', 'n-5301', '', '', 0);
)SQL";

const char* const kVersions[] = {"4.3(1)", "5.0.4", "6.1.2"};

struct TRecord {
    std::string Code, Type, DeviceID, Number, LineID;
};

class TZelkDevicesTest : public zelktest::ZelkFixture {
protected:
    static void SetUpTestSuite() { StartDaemon(kModel); }

    void SetVersion(const char* version)
    {
        ModelSql(std::string("UPDATE ComponentVersion SET version = ") + common::SQLQuoted(version));
    }
    std::unique_ptr<TZelk> Recording()
    {
        auto zelk = Client();
        zelk->SetRemovalPauseMs(0);
        zelk->SetReplacePauseMs(0);
        zelk->OnZelkResponse = [this](admin::TZelkResponse& r) {
            if (r.ResponseCode != admin::zelk::kResponseInternal)
                records_.push_back({r.ResponseCode, r.DeviceType, r.DeviceID, r.DirectoryNumber, r.LineID});
        };
        return zelk;
    }
    std::string Column(const std::string& sql)
    {
        TZelk zelk("127.0.0.1", daemon_->Port(), zelktest::kUser, zelktest::kPassword, 5000, 10);
        auto rows = TZelk::GetRows(zelk.PostRequest(common::SoapEnvelope("executeSQLQuery", "sql", sql)));
        std::string text;
        if (rows)
            for (const std::string& row : *rows) text += (text.empty() ? "" : ";") + row;
        return text;
    }
    // The devices on a number: "name>number" by name.
    std::string OnNumber(const std::string& number)
    {
        return Column("SELECT device.name || '>' || numplan.dnorpattern AS v FROM device, devicenumplanmap, numplan "
                      "WHERE device.pkid = fkdevice AND numplan.pkid = fknumplan AND dnorpattern = " +
                      common::SQLQuoted(number) + " ORDER BY 1");
    }
    std::string Lines(const std::string& number)
    {
        return Column("SELECT pkid FROM numplan WHERE dnorpattern = " + common::SQLQuoted(number) + " ORDER BY 1");
    }
    void Fresh(const char* version)
    {
        ASSERT_EQ(0, daemon_->Command({"reload"}));
        SetVersion(version);
        records_.clear();
        seen_.Errors.clear();
    }

    std::vector<TRecord> records_;
};

TEST_F(TZelkDevicesTest, NamesAndDescriptions)
{
    EXPECT_EQ("QPR0000000012SH", TZelk::BuildDeviceName("PR", "12*#"));
    EXPECT_EQ("QPR000000001000", TZelk::BuildDeviceName("PR", "1000"));
    EXPECT_EQ("QGW123456789012", TZelk::BuildDeviceName("GW", "123456789012"));
    for (const char* kind : {"PR", "GW", "SV", "PK"}) EXPECT_EQ("", TZelk::BuildDeviceName(kind, "1234567890123"));
    auto zelk = Client();
    EXPECT_EQ("QSD-0A1B2C3D4E5F-000000000007-000000001000", zelk->BuildDeviceDescription("1000", 7));
    EXPECT_EQ("QSD-0A1B2C3D4E5F-000000000007-1234567890123", zelk->BuildDeviceDescription("1234567890123", 7));
}

// Defaults in each version and each kind: the device named and described
// as this installation's, on the new line, reported with its identifiers.
TEST_F(TZelkDevicesTest, DefaultDevicesInEachVersion)
{
    struct TKind {
        const char* Kind;
        const char* Code;
    };
    const TKind kinds[] = {{"PR", "ZELK_RESPONSE_DEVICE_PRE_CT_GATEWAY_ADD"},
                           {"GW", "ZELK_RESPONSE_DEVICE_CT_GATEWAY_ADD"},
                           {"SV", "ZELK_RESPONSE_DEVICE_SERVICE_ADD"},
                           {"PK", "ZELK_RESPONSE_DEVICE_PARK_ADD"}};
    for (const char* version : kVersions) {
        for (const TKind& k : kinds) {
            SCOPED_TRACE(std::string(version) + " " + k.Kind);
            Fresh(version);
            auto zelk = Recording();
            if (std::string(k.Kind) == "PR")
                zelk->CreateCTIRoutePoint("", "12*#", 7);
            else
                zelk->CreateCTIPort("", k.Kind, 7, "12*#");
            EXPECT_TRUE(seen_.Errors.empty()) << seen_.Errors.front();
            if (std::string(k.Kind) != "PR") {
                // Version 4's default port line: empty label and display, the
                // system's ring setting and fixed caller information.
                pugi::xml_document body;
                ASSERT_TRUE(body.load_string(daemon_->State().Text("body").c_str()));
                pugi::xml_node line = body.select_node("//newPhone/lines/line").node();
                std::string info;
                for (pugi::xml_node child : line.child("callInfoDisplay").children())
                    info += std::string(child.text().get()) + " ";
                const bool v4 = version[0] == '4';
                EXPECT_EQ(v4 ? "Use System Default" : "", std::string(line.child("ringSetting").text().get()));
                EXPECT_EQ(v4, static_cast<bool>(line.child("label")));
                EXPECT_EQ(v4 ? "true false false true " : "", info);
                EXPECT_EQ("4|2", std::string(line.child("maxNumCalls").text().get()) + "|" +
                                     line.child("busyTrigger").text().get());
            }
            const std::string name = "Q" + std::string(k.Kind) + "0000000012SH";
            EXPECT_EQ(name + ">12*#", OnNumber("12*#"));
            EXPECT_EQ("QSD-0A1B2C3D4E5F-000000000007-0000000012*#",
                      Column("SELECT description FROM device WHERE name = " + common::SQLQuoted(name)));
            ASSERT_EQ(1u, records_.size());
            EXPECT_EQ(k.Code, records_[0].Code);
            EXPECT_EQ(k.Kind, records_[0].Type);
            EXPECT_EQ(Column("SELECT pkid FROM device WHERE name = " + common::SQLQuoted(name)), records_[0].DeviceID);
            EXPECT_EQ(Lines("12*#"), records_[0].LineID);
            EXPECT_EQ("12*#", records_[0].Number);
        }
    }
}

// The default flows on numbers in use: this installation's device of
// another kind is replaced, one of the same kind reported as "9200",
// another installation's left alone; a failed add removes the line the call
// created and keeps one that was there.
TEST_F(TZelkDevicesTest, DefaultFlowOnExistingNumbers)
{
    struct TCase {
        const char* Version;
        const char* Kind;
        const char* Number;
        const char* Error;  // empty: none
        const char* Devices;
        const char* Lines;
    };
    const TCase cases[] = {
        {"6.1.2", "PR", "5100", "", "QPR000000005100>5100", "n-5100"},
        {"6.1.2", "PR", "5200", "9200|Device already created|qr-2", "QPR000000005200>5200", "n-5200"},
        {"6.1.2", "GW", "5300", "4052|<![CDATA[Duplicate value not allowed]]>|", "QGW000000005300>5300", "n-5300"},
        {"4.3(1)", "GW", "5300", "-239|Could not insert new row - duplicate value in a UNIQUE INDEX column.|",
         "QGW000000005300>5300", "n-5300"},
        {"6.1.2", "SV", "5100", "", "QSV000000005100>5100", "n-5100"},
        {"5.0.4", "PK", "5200", "", "QPK000000005200>5200", "n-5200"},
        {"6.1.2", "GW", "5100", "9200|Device already created|qg-1", "QGW000000005100>5100", "n-5100"},
        {"4.3(1)", "PR", "5400", "", "QPR000000005400>5400", "n-5400"},
        {"4.3(1)", "GW", "5400", "", "QGW000000005400>5400", "n-5400"},
        {"6.1.2", "PR", "5400", "4052|<![CDATA[Duplicate value not allowed]]>|", "", "n-5400"},
        {"6.1.2", "GW", "1234567890124", "5007|name missing|", "", ""},
        {"4.3(1)", "PR", "1234567890123", "5007|name missing|", "", "n-13"},
        {"5.0.4", "SV", "1234567890123", "5007|name missing|", "", "n-13"},
        // The line found on the number was not the call's: it stays.
        {"4.3(1)", "GW", "1234567890125", "5007|name missing|", "", "n-14"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Version) + " " + c.Kind + " " + c.Number);
        Fresh(c.Version);
        auto zelk = Recording();
        if (std::string(c.Kind) == "PR")
            zelk->CreateCTIRoutePoint("", c.Number, 1);
        else
            zelk->CreateCTIPort("", c.Kind, 1, c.Number);
        EXPECT_EQ(std::string(c.Error), seen_.Errors.empty() ? "" : seen_.Errors.front());
        EXPECT_LE(seen_.Errors.size(), 1u);
        EXPECT_EQ(c.Devices, OnNumber(c.Number));
        EXPECT_EQ(c.Lines, Lines(c.Number));
        EXPECT_EQ("QGW000000005300", Column("SELECT name FROM device WHERE pkid = 'qx-2'"));
    }
}

// From the template in each version: the device takes the template's line
// appearance (its label as typed) and its line the template's partition.
TEST_F(TZelkDevicesTest, TemplateDevicesInEachVersion)
{
    for (const char* version : kVersions) {
        for (const char* kind : {"PR", "GW"}) {
            SCOPED_TRACE(std::string(version) + " " + kind);
            Fresh(version);
            auto zelk = Recording();
            if (std::string(kind) == "PR")
                zelk->CreateCTIRoutePoint("tp-1", "6100", 3);
            else
                zelk->CreateCTIPort("tp-1", kind, 3, "6100");
            EXPECT_TRUE(seen_.Errors.empty()) << seen_.Errors.front();
            const std::string name = TZelk::BuildDeviceName(kind, "6100");
            EXPECT_EQ(name + ">6100", OnNumber("6100"));
            EXPECT_EQ("Q&<'\"ueue|Lobby|QSD-0A1B2C3D4E5F-000000000003-000000006100",
                      Column("SELECT label || '|' || (SELECT name FROM routepartition WHERE pkid = "
                             "numplan.fkroutepartition) || '|' || device.description AS v FROM device, "
                             "devicenumplanmap, numplan WHERE device.pkid = fkdevice AND numplan.pkid = fknumplan "
                             "AND device.name = " + common::SQLQuoted(name)));
            ASSERT_EQ(1u, records_.size());
            EXPECT_EQ(kind, records_[0].Type);
            EXPECT_EQ(Lines("6100"), records_[0].LineID);
            EXPECT_EQ("tp-1", zelk->TemplateDeviceRef());
        }
    }
}

// The caller information of the copied appearance by the template's mask
// (read by SQL on version 5): the mask's bits, nothing for "0", the
// template's values without a mask.
TEST_F(TZelkDevicesTest, CallerInformationByMask)
{
    struct TCase {
        const char* Mask;
        const char* Expected;  // name=value of each child
    };
    const TCase cases[] = {
        {"9", "callerName=true callerNumber=false redirectedNumber=false dialedNumber=true "},
        {"6", "callerName=false callerNumber=true redirectedNumber=true dialedNumber=false "},
        {"0", ""},
        {"NULL", "callerName= callerNumber= redirectedNumber= dialedNumber= "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mask);
        Fresh("5.0.4");
        ModelSql("UPDATE devicenumplanmap SET callinfodisplaymask = " + std::string(c.Mask) +
                 " WHERE fkdevice = 'tp-1'");
        auto zelk = Recording();
        zelk->CreateCTIRoutePoint("tp-1", "6200", 1);
        ASSERT_EQ(1u, records_.size());
        pugi::xml_document body;
        ASSERT_TRUE(body.load_string(daemon_->State().Text("body").c_str()));
        pugi::xml_node group = body.select_node("//callInfoDisplay").node();
        ASSERT_TRUE(group);
        std::string children;
        for (pugi::xml_node child : group.children())
            children += std::string(child.name()) + "=" + child.text().get() + " ";
        EXPECT_EQ(c.Expected, children);
    }
}

// The template cache: route points keep the template they loaded first,
// ports load the one they name, which later route points then use; a
// template that cannot be read reports 9100 (route point) or 9300 (port).
TEST_F(TZelkDevicesTest, TemplateCacheAndMissingTemplate)
{
    auto zelk = Recording();
    const auto label = [&](const std::string& number) {
        return Column("SELECT label FROM devicenumplanmap, numplan WHERE numplan.pkid = fknumplan AND dnorpattern = " +
                      common::SQLQuoted(number));
    };
    zelk->CreateCTIRoutePoint("tp-1", "6301", 1);
    zelk->CreateCTIRoutePoint("tp-2", "6302", 2);
    EXPECT_EQ("tp-1", zelk->TemplateDeviceRef());
    EXPECT_EQ("Q&<'\"ueue", label("6302"));
    zelk->CreateCTIPort("tp-2", "GW", 3, "6303");
    EXPECT_EQ("tp-2", zelk->TemplateDeviceRef());
    EXPECT_EQ("Other", label("6303"));
    zelk->CreateCTIRoutePoint("tp-1", "6304", 4);
    EXPECT_EQ("Other", label("6304"));
    EXPECT_TRUE(seen_.Errors.empty());

    auto fresh = Recording();
    fresh->CreateCTIRoutePoint("no-such-phone", "6305", 5);
    fresh->CreateCTIPort("no-such-phone", "GW", 5, "6305");
    // The reads' own faults come first; then the route point's and the port's report.
    const auto at = [&](const char* text) {
        return std::find(seen_.Errors.begin(), seen_.Errors.end(), text) - seen_.Errors.begin();
    };
    EXPECT_LT(at("9100|Function parameter error|"), at("9300|Template device not found|"));
    EXPECT_LT(at("9300|Template device not found|"), static_cast<std::ptrdiff_t>(seen_.Errors.size()));
    EXPECT_EQ("", Lines("6305"));

    seen_.Errors.clear();
    const std::string before = daemon_->State().Text("requests");
    fresh->CreateCTIPort("", " ", 5, "6306");
    fresh->CreateCTIRoutePoint("tp-1", " ", 5);
    EXPECT_EQ((std::vector<std::string>{"9100|Function parameter error|", "9100|Function parameter error|"}),
              seen_.Errors);
    EXPECT_EQ(before, daemon_->State().Text("requests"));
}

// The template flows on numbers in use: this installation's device of the
// same name is updated, one of another kind replaced on its updated line,
// another installation's left alone; a failed add removes only the line
// the call created.
TEST_F(TZelkDevicesTest, TemplateFlowOnExistingNumbers)
{
    struct TCase {
        const char* Version;
        const char* Kind;
        const char* Number;
        const char* Record;  // empty: none
        const char* Error;   // empty: none
        const char* Devices;
        const char* Lines;
    };
    const TCase cases[] = {
        {"6.1.2", "PR", "5201", "ZELK_RESPONSE_DEVICE_PRE_CT_GATEWAY_UPDATE", "", "QPR000000005201>5201", "n-5201"},
        {"4.3(1)", "GW", "5101", "ZELK_RESPONSE_DEVICE_CT_GATEWAY_UPDATE", "", "QGW000000005101>5101", "n-5101"},
        {"6.1.2", "SV", "5101", "ZELK_RESPONSE_DEVICE_SERVICE_ADD", "", "QSV000000005101>5101", "n-5101"},
        {"5.0.4", "PR", "5101", "ZELK_RESPONSE_DEVICE_PRE_CT_GATEWAY_ADD", "", "QPR000000005101>5101", "n-5101"},
        {"6.1.2", "PK", "5201", "ZELK_RESPONSE_DEVICE_PARK_ADD", "", "QPK000000005201>5201", "n-5201"},
        {"6.1.2", "GW", "5301", "", "4052|<![CDATA[Duplicate value not allowed]]>|", "QGW000000005301>5301",
         "n-5301"},
        {"6.1.2", "GW", "1234567890124", "ZELK_RESPONSE_LINE_CLEANUP", "5007|name missing|", "", ""},
        {"4.3(1)", "GW", "1234567890124", "", "5007|name missing|", "", ""},
        {"4.3(1)", "PR", "1234567890123", "", "5007|name missing|", "", "n-13"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Version) + " " + c.Kind + " " + c.Number);
        Fresh(c.Version);
        auto zelk = Recording();
        if (std::string(c.Kind) == "PR")
            zelk->CreateCTIRoutePoint("tp-1", c.Number, 1);
        else
            zelk->CreateCTIPort("tp-1", c.Kind, 1, c.Number);
        EXPECT_EQ(std::string(c.Record), records_.empty() ? "" : records_.back().Code);
        EXPECT_EQ(std::string(c.Error), seen_.Errors.empty() ? "" : seen_.Errors.front());
        EXPECT_EQ(c.Devices, OnNumber(c.Number));
        EXPECT_EQ(c.Lines, Lines(c.Number));
        EXPECT_EQ("QGW000000005301", Column("SELECT name FROM device WHERE pkid = 'qx-3'"));
    }

    // This installation's route point exists on the number in another
    // partition: the new line in the template's partition replaces its line.
    Fresh("6.1.2");
    auto zelk = Recording();
    zelk->CreateCTIRoutePoint("tp-1", "5200", 1);
    ASSERT_FALSE(records_.empty());
    EXPECT_EQ("ZELK_RESPONSE_DEVICE_PRE_CT_GATEWAY_UPDATE", records_.back().Code);
    EXPECT_EQ("QPR000000005200>5200", OnNumber("5200"));
    EXPECT_EQ("Lobby", Column("SELECT (SELECT name FROM routepartition WHERE pkid = fkroutepartition) AS v FROM "
                              "numplan WHERE dnorpattern = '5200'"));
}

}  // namespace
