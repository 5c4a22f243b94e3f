// TZelk's posting, error table, path switch, parsers, version and platform
// against soapsimd over loopback HTTPS.
#include "ZelkFixture.h"

#include "common/SQLText.h"
#include "common/tests/LoopbackPeer.h"

using admin::TZelk;
using zelktest::kPassword;

namespace {

// Two rows for the same component under different nodes. The tests expect 6.1, so the version has
// to come from pn-2; the row of the EnterpriseWideData node would give 9.9 instead.
const char* const kModel = R"SQL(
INSERT INTO ProcessNode VALUES ('pn-1', 'EnterpriseWideData'), ('pn-2', 'pbx-a');
INSERT INTO ComponentVersion (softwarecomponent, version, fkprocessnode) VALUES ('dv-ver', '9.9.9', 'pn-1'),
  ('dv-ver', '6.1.2.1000-5', 'pn-2');
)SQL";

class TZelkPostTest : public zelktest::ZelkFixture {
protected:
    // gtest runs this once for the suite, so the tests share one daemon and each sets the fault or
    // platform it needs.
    static void SetUpTestSuite() { StartDaemon(kModel); }
};

// A request for the tests that call PostRequest directly. Each of them expects an empty reply, so
// what matters is the outcome of the post and not the rows the query would select.
std::string VersionQuery()
{
    return common::SoapEnvelope("executeSQLQuery", "sql", " SELECT version FROM ComponentVersion");
}

// Fault needs at least three words, because the test's trace reads Fault[1] and Fault[2]. Error
// joins code and text with bars, and its last field is empty here, as in 9755|Read Timeout|.
struct TStatusCase {
    std::vector<std::string> Fault;  // the simulator's fault command
    const char* Error;               // the error event expected
};

TEST_F(TZelkPostTest, TransportOutcomesMapToTheErrorTable)
{
    // 9000 is the fallback for failures without a row of their own, here 403, 500 and 502. The
    // delay of 3000 ms outlasts the 1000 given to Client below, so that case ends in the read
    // timeout and not in a late reply.
    const TStatusCase cases[] = {
        {{"fault", "kind=status", "code=503"}, "9400|HTTP/1.1 503 Service Unavailable|"},
        {{"fault", "kind=status", "code=401"}, "9500|HTTP/1.1 401 Unauthorized|"},
        // Another reason phrase than the table's matches no specific row.
        {{"fault", "kind=status", "code=403"}, "9000|HTTP/1.1 403 Forbidden|"},
        {{"fault", "kind=status", "code=500"}, "9000|HTTP/1.1 500 Internal Server Error|"},
        {{"fault", "kind=status", "code=502"}, "9000|HTTP/1.1 502 Status|"},
        {{"fault", "kind=delay", "ms=3000"}, "9755|Read Timeout|"},
        // A fault answered with status 500 is a failed post: its body is
        // not read.
        {{"fault", "kind=soapfault", "code=-77", "message=no such table", "status=500"},
         "9000|HTTP/1.1 500 Internal Server Error|"},
    };
    for (const TStatusCase& c : cases) {
        SCOPED_TRACE(c.Fault[1] + " " + c.Fault[2]);
        seen_ = {};
        ASSERT_EQ(0, daemon_->Command(c.Fault));
        auto zelk = Client(1000);
        EXPECT_EQ("", zelk->PostRequest(VersionQuery()));
        ASSERT_EQ(1u, seen_.Errors.size());
        EXPECT_EQ(c.Error, seen_.Errors[0]);
        // A single post: none of these failures is retried or leads to a second path.
        EXPECT_EQ(1, seen_.Posts);
        EXPECT_TRUE(Traced("TZelk.PostRequest..EXCEPTION -> "));
    }
    EXPECT_FALSE(Traced(kPassword));
}

TEST_F(TZelkPostTest, AFaultWithStatus500NeverReachesTheFaultHandling)
{
    // A fault with a success status first, so that there is a last fault
    // the failed post must leave alone.
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=soapfault", "code=-5", "message=bad", "status=200"}));
    auto zelk = Client();
    EXPECT_FALSE(zelk->SetDVNVeriosn());
    ASSERT_EQ("-5", zelk->LastErrorCode());
    seen_ = {};
    // The second fault differs in code and text. If the body of a status 500 reply were parsed,
    // LastErrorCode would change from -5 to -239.
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=soapfault", "code=-239", "message=dup & <row>", "status=500"}));
    EXPECT_FALSE(zelk->SetDVNVeriosn());
    EXPECT_EQ("-5", zelk->LastErrorCode());
    EXPECT_EQ("bad", zelk->LastErrorDesc());
    EXPECT_EQ((std::vector<std::string>{"9000|HTTP/1.1 500 Internal Server Error|"}), seen_.Errors);
    EXPECT_EQ((std::vector<std::string>{"error 9000"}), seen_.Responses);  // no internal response either
}

TEST_F(TZelkPostTest, AFaultWithSuccessStatusGivesOneResponseThenOneError)
{
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=soapfault", "code=-5", "message=bad", "status=200", "rows=1"}));
    auto zelk = Client();
    EXPECT_FALSE(zelk->SetDVNVeriosn());
    EXPECT_EQ("", zelk->DVNVersion());
    EXPECT_EQ("-5", zelk->LastErrorCode());
    EXPECT_EQ("bad", zelk->LastErrorDesc());
    // Errors are recorded in Responses too, as the word error and the code, so this one list
    // proves the order of the events as well as their number.
    EXPECT_EQ((std::vector<std::string>{"ZELK_RESPONSE_INTERNAL", "error -5"}), seen_.Responses);
    EXPECT_TRUE(Traced("TZelk.SetDVNVeriosn .. An Error Occured while Executing Zelk Command :- -5:bad"));
}

TEST_F(TZelkPostTest, RefusedUntrustedAndOversizedPostsFail)
{
    {
        SCOPED_TRACE("nobody listens");
        seen_ = {};
        auto zelk = Client(2000, common::testsupport::FreeLoopbackPort());
        EXPECT_EQ("", zelk->PostRequest(VersionQuery()));
        EXPECT_EQ((std::vector<std::string>{"9750|Connection refused|"}), seen_.Errors);
    }
    {
        SCOPED_TRACE("certificate of another authority: nothing is sent");
        seen_ = {};
        // The client is made after this call, so it checks the daemon's certificate against an
        // authority that did not issue it.
        SetCaFile(daemon_->OtherCaFile());
        auto zelk = Client();
        EXPECT_EQ("", zelk->PostRequest(VersionQuery()));
        ASSERT_EQ(1u, seen_.Errors.size());
        EXPECT_EQ(0u, seen_.Errors[0].find("9000|"));
        // The handshake fails before a request, and with it the credentials, can go out. The block
        // above used another port and adds nothing to this count.
        EXPECT_EQ("0", daemon_->State().Text("requests"));
        // The next block needs a working connection, or it would fail on the certificate before
        // the size of the reply could matter.
        SetCaFile(daemon_->CaFile());
    }
    {
        SCOPED_TRACE("a reply above the cap");
        seen_ = {};
        ASSERT_EQ(0, daemon_->Command({"fault", "kind=large", "mib=9"}));
        // The long timeout leaves room for 9 MiB to arrive, so that the size cap ends the post and
        // not the clock.
        auto zelk = Client(20000);
        EXPECT_EQ("", zelk->PostRequest(VersionQuery()));
        ASSERT_EQ(1u, seen_.Errors.size());
        EXPECT_EQ(0u, seen_.Errors[0].find("9000|Reply larger than"));
        EXPECT_LE(seen_.Debug.size(), 64u * 1024u);  // traces are cut
    }
}

TEST_F(TZelkPostTest, RedirectsGoToHttpsOnlyAndNeverCarryTheCredentialsElsewhere)
{
    const std::string port = std::to_string(daemon_->Port());
    {
        SCOPED_TRACE("to plain http");
        // The target is the same daemon and path, so the plain http scheme is what has to stop the
        // post.
        ASSERT_EQ(0, daemon_->Command({"fault", "kind=redirect", "location=http://127.0.0.1:" + port + "/zelk"}));
        auto zelk = Client();
        EXPECT_EQ("", zelk->PostRequest(VersionQuery()));
        ASSERT_EQ(1u, seen_.Errors.size());
        EXPECT_EQ(0u, seen_.Errors[0].find("9000|"));
    }
    {
        // The same server by another name: followed, but without the
        // credentials, so the server refuses it.
        SCOPED_TRACE("to another host");
        seen_ = {};
        ASSERT_EQ(0, daemon_->Command({"fault", "kind=redirect", "location=https://localhost:" + port + "/zelk"}));
        auto zelk = Client();
        EXPECT_EQ("", zelk->PostRequest(VersionQuery()));
        // 9500 and not 9000 shows that the redirected request reached the server and was answered
        // there. A redirect left alone, or a certificate refused for localhost, would not give a
        // 401.
        EXPECT_EQ((std::vector<std::string>{"9500|HTTP/1.1 401 Unauthorized|"}), seen_.Errors);
    }
}

TEST_F(TZelkPostTest, ACertificateForAnotherHostIsRefused)
{
    // This second daemon has a certificate made out to otherhost. Its own authority is trusted
    // below, so the host name is the one thing left to refuse.
    soapsim::TSoapSimDaemon other(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
    std::string error;
    ASSERT_TRUE(other.Start(error, "", zelktest::kUser, kPassword, "otherhost")) << error;
    SetCaFile(other.CaFile());
    auto zelk = Client(5000, other.Port());
    EXPECT_EQ("", zelk->PostRequest(VersionQuery()));
    ASSERT_EQ(1u, seen_.Errors.size());
    EXPECT_EQ(0u, seen_.Errors[0].find("9000|"));
    EXPECT_EQ("0", other.State().Text("requests"));
}

TEST_F(TZelkPostTest, TheSimulatorsHeaderIsKeptAndNotWrittenAgain)
{
    // The stored path and platform already fit the daemon, so the first post succeeds and the
    // registry values stay as they were.
    auto zelk = Client();
    EXPECT_EQ("https://127.0.0.1/zelk", zelk->URL());  // no port in the URL
    EXPECT_EQ("dv-ver", zelk->VersionComponent());
    EXPECT_EQ("", zelk->Password());
    EXPECT_TRUE(zelk->TestZelkConnection());
    EXPECT_EQ("6.1", zelk->DVNVersion());
    EXPECT_EQ("6", zelk->DVNMajorVersion());
    EXPECT_TRUE(Traced("TZelk.TestZelkConnection .. Test Connection successful"));
    EXPECT_EQ("/zelk", Registry("ZelkHeader"));
    EXPECT_EQ("LINUX", Registry("DVNPlatform"));
    EXPECT_TRUE(seen_.Errors.empty());
}

TEST_F(TZelkPostTest, A404SwitchesThePathOnceAndWritesTheWorkingOneBack)
{
    // The registry names the Linux path; the PBX serves the Windows one.
    ASSERT_EQ(0, daemon_->Command({"platform", "name=WINDOWS"}));
    auto zelk = Client();
    EXPECT_TRUE(zelk->SetDVNVeriosn());
    // The first post goes to /zelk and gets the 404, the second goes to the Windows path. The 404
    // that led to the switch raises no error event.
    EXPECT_EQ(2, seen_.Posts);
    EXPECT_EQ("https://127.0.0.1/DVNApi/Zelk/V1/soapisapi.dll", zelk->URL());
    EXPECT_EQ("dvn.exe", zelk->VersionComponent());
    EXPECT_EQ("/DVNApi/Zelk/V1/soapisapi.dll", Registry("ZelkHeader"));
    EXPECT_EQ("WINDOWS", Registry("DVNPlatform"));
    EXPECT_TRUE(seen_.Errors.empty());

    // A component made afterwards starts on the path that worked.
    seen_ = {};
    auto next = Client();
    EXPECT_EQ("https://127.0.0.1/DVNApi/Zelk/V1/soapisapi.dll", next->URL());
    EXPECT_TRUE(next->SetDVNVeriosn());
    EXPECT_EQ(1, seen_.Posts);
}

TEST_F(TZelkPostTest, A404OnBothPathsIsReportedAnd404sLaterAreNotSwitched)
{
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=status", "code=404"}));
    auto zelk = Client();
    EXPECT_EQ("", zelk->PostRequest(VersionQuery()));
    // Each path is tried once and both fail, yet only one error is raised for the whole request.
    EXPECT_EQ(2, seen_.Posts);
    EXPECT_EQ((std::vector<std::string>{"9555|HTTP/1.1 404|"}), seen_.Errors);
    seen_ = {};
    Bind(*zelk);
    EXPECT_EQ("", zelk->PostRequest(VersionQuery()));
    // The client has used up its one switch, so the second request posts once and reports the 404
    // at once.
    EXPECT_EQ(1, seen_.Posts);
    EXPECT_EQ((std::vector<std::string>{"9555|HTTP/1.1 404|"}), seen_.Errors);
    EXPECT_EQ("/zelk", Registry("ZelkHeader"));  // nothing written
}

TEST_F(TZelkPostTest, AnEmptyHeaderIsReportedWithoutASwitch)
{
    {
        // The scope ends the registry object's life before the client below reads the values.
        common::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(admin::zelk::kDefaultsKey, true));
        ASSERT_TRUE(registry.DeleteValue("ZelkHeader"));
    }
    SetRegistry("DVNPlatform", "");
    auto zelk = Client();
    // Without a stored path the URL ends at the host, and the empty platform gives the Windows
    // component name.
    EXPECT_EQ("https://127.0.0.1", zelk->URL());
    EXPECT_EQ("dvn.exe", zelk->VersionComponent());
    EXPECT_EQ("", zelk->PostRequest(VersionQuery()));
    EXPECT_EQ(1, seen_.Posts);
    EXPECT_EQ((std::vector<std::string>{"9555|HTTP/1.1 404|"}), seen_.Errors);
}

TEST_F(TZelkPostTest, AnUnreadableRegistryGivesTheLinuxDefaults)
{
    ::setenv("BRENVO_REGISTRY", "/proc/no-such-dir/registry.reg", 1);
    // No directory can be made under /proc, so the registry can be neither opened nor created. The
    // component still has to come up, on the Linux path.
    auto zelk = Client();
    EXPECT_TRUE(zelk->IsCreationSuccessfull());
    EXPECT_EQ("https://127.0.0.1/zelk", zelk->URL());
    EXPECT_EQ("dv-ver", zelk->VersionComponent());
    EXPECT_TRUE(Traced("TZelk.ReadRegistry..Registry key cannot be opened, setting default values"));
}

// Result is what SetDVNVeriosn returns, not whether a version was found: an empty text gives true
// and an empty version.
struct TVersionCase {
    const char* Stored;
    bool Result;
    const char* Version;
    const char* Major;
};

TEST_F(TZelkPostTest, VersionTextsGiveVersionAndMajor)
{
    // The version is the first three characters of the text and the major version the first one:
    // 5.1.3.2000-1 gives 5.1 and 5.
    const TVersionCase cases[] = {
        {"4.3(1.17)", true, "4.3", "4"}, {"5.1.3.2000-1", true, "5.1", "5"}, {"6.1.2", true, "6.1", "6"},
        {"12.5.1", true, "12.", "1"},    {"", true, "", ""},
    };
    for (const TVersionCase& c : cases) {
        SCOPED_TRACE(c.Stored);
        ModelSql("UPDATE ComponentVersion SET version = " + common::SQLQuoted(c.Stored) +
                 " WHERE fkprocessnode = 'pn-2'");
        seen_ = {};
        auto zelk = Client();
        EXPECT_EQ(c.Result, zelk->SetDVNVeriosn());
        EXPECT_EQ(c.Version, zelk->DVNVersion());
        EXPECT_EQ(c.Major, zelk->DVNMajorVersion());
        // The check posts only while the version is unknown.
        seen_ = {};
        Bind(*zelk);
        EXPECT_EQ(*c.Version != '\0', zelk->CheckDVNVersion());
        // A known version is answered from the client without a post. With an empty one the check
        // posts once, still finds nothing, returns false and raises 9650.
        EXPECT_EQ(*c.Version != '\0' ? 0 : 1, seen_.Posts);
        if (*c.Version == '\0') EXPECT_EQ("9650|Dorvan Version not detected|", seen_.Errors.back());
    }
}

TEST_F(TZelkPostTest, PlatformQueryAndSetServer)
{
    auto zelk = Client();
    EXPECT_TRUE(zelk->SetOSType());
    EXPECT_EQ("dv-ver", zelk->VersionComponent());
    ASSERT_TRUE(zelk->SetDVNVeriosn());
    // A version belongs to the server it was read from, so changing the server has to drop it.
    zelk->SetServer("localhost");
    EXPECT_EQ("https://localhost/zelk", zelk->URL());
    EXPECT_EQ("", zelk->DVNVersion());
    EXPECT_TRUE(zelk->CheckDVNVersion());  // read again, by host name
    EXPECT_EQ("6.1", zelk->DVNVersion());
}

// The parsers are static and work on text alone, so they need neither the fixture nor a daemon.
TEST(TZelkParsers, FaultReturnTagAndIdParsers)
{
    EXPECT_EQ("-1", TZelk::ParseFErrorCodeInXML("<a><zelk:code>-1</zelk:code><code>2</code></a>"));
    EXPECT_EQ("2", TZelk::ParseFErrorCodeInXML("<a><code>2</code></a>"));
    // faultcode ends in the same letters as the wanted tag but is a different tag, so it must not
    // match.
    EXPECT_EQ("", TZelk::ParseFErrorCodeInXML("<SOAP-ENV:Fault><faultcode>x</faultcode></SOAP-ENV:Fault>"));
    // The closing tag stands before the opening one. Looking for the two independently would give
    // a value of negative length.
    EXPECT_EQ("", TZelk::ParseFErrorCodeInXML("</code><code>2"));
    EXPECT_EQ("", TZelk::ParseFErrorCodeInXML("   "));
    EXPECT_EQ("m", TZelk::ParseFErrorDescInXML("<message>m</message>"));
    EXPECT_EQ("{ID}", TZelk::ParseReturnValueInXML("<return>{ID}</return>"));
    EXPECT_EQ("6.1", TZelk::ParseTAGValue("version", "<row><version>6.1</version></row><row><version>5"
                                                     "</version></row>"));
    EXPECT_EQ("", TZelk::ParseTAGValue("version", "<row></row>"));
    // Letters become lower case and one brace is taken off each end, so a doubled pair still
    // leaves {abc}.
    EXPECT_EQ("abc-def", TZelk::FormateID("{ABC-DEF}"));
    EXPECT_EQ("abc", TZelk::FormateID("ABC"));
    EXPECT_EQ("{abc}", TZelk::FormateID("{{ABC}}"));
    EXPECT_EQ("", TZelk::FormateID(""));
    auto rows = TZelk::GetRows("<r><row><a>1</a><b>x</b></row><row><a>2</a></row></r>");
    ASSERT_TRUE(rows);
    // Each row gives its first column only: the x in the second column of the first row is left
    // out.
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), *rows);
    // No list and an empty list differ. An element without content and broken XML give no list,
    // while well-formed content without rows gives an empty one.
    EXPECT_FALSE(TZelk::GetRows("<r/>"));
    EXPECT_FALSE(TZelk::GetRows("<r><row><a>1"));
    ASSERT_TRUE(TZelk::GetRows("<r><x/></r>"));
    EXPECT_TRUE(TZelk::GetRows("<r><x/></r>")->empty());
}

struct TMacCase {
    const char* Name;
    std::vector<admin::TInterfaceAddress> Interfaces;
    const char* Address;
};

TEST(TZelkMacAddress, FirstNonLoopbackInterfaceByNameWithAHardwareAddress)
{
    const std::vector<uint8_t> a = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    const std::vector<uint8_t> b = {0xf0, 0x0d, 0x00, 0x00, 0xbe, 0xef};
    // Names decide, not positions: eth0 is listed after eth1 but wins, giving 001A2B3C4D5E. The
    // loopback interface is passed over even when it has a hardware address, and dummy0 because
    // its six bytes are zero.
    const TMacCase cases[] = {
        {"none", {}, ""},
        {"loopback only", {{"lo", true, {0, 0, 0, 0, 0, 0}}}, ""},
        {"no hardware address", {{"tun0", false, {}}, {"lo", true, a}}, ""},
        {"by name", {{"eth1", false, b}, {"eth0", false, a}, {"lo", true, a}}, "001A2B3C4D5E"},
        {"all-zero skipped", {{"dummy0", false, {0, 0, 0, 0, 0, 0}}, {"eth9", false, b}}, "F00D0000BEEF"},
    };
    for (const TMacCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Address, admin::MACAddressOf(c.Interfaces));
    }
    // The result depends on the machine, so only its form is checked: six bytes make twelve hex
    // digits, and no usable interface makes an empty text.
    const std::string local = admin::GetLocalMACAddress();
    EXPECT_TRUE(local.empty() || local.size() == 12u) << local;
}

}  // namespace
