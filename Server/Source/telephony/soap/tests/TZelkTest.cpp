// TZelk against soapsimd over loopback HTTPS, with certificates the daemon
// helper makes for each run.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Server/Source/telephony/soap/TZelk.h"
#include "common/tests/LoopbackPeer.h"
#include "tools/soapsim/client/TSoapSimDaemon.h"
#include "BrenvoTestPaths.h"

using server::soap::TDeviceLinesProps;
using server::soap::TZelk;

namespace {

constexpr const char* kUser = "axluser";
constexpr const char* kPassword = "S3cret-pw";

// The simulator's lines. 2001 is index 1 on SEP0001 but index 2 on SEP0004, which separates
// primary from other lines; 2002 is shared by two devices. The star, apostrophe and "<" entries
// test quoting and escaping, and "%20" stands for a space.
const char* const kLines =
    "line name=SEP0001 desc=Desk%20one extension=2001 index=1 partition=pk-p1 partitionName=Internal css=pk-c1 "
    "cssName=All\n"
    "line name=SEP0002 desc=Desk%20two extension=2002 index=1\n"
    "line name=SEP0003 desc=Shared extension=2002 index=1\n"
    "line name=SEP0004 desc=Second extension=2001 index=2\n"
    "line name=SEPSTAR extension=20*9 index=1\n"
    "line name=SEPQUOTE extension=20'1< index=1\n"
    "line name=SEP3001 extension=3001 index=1\n";

// One daemon serves the whole suite, while the collected traces and error codes belong to a single
// test. Clients keep a pointer to the fixture in their handlers, so they must not outlive the
// test.
class TZelkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        daemon_ = new soapsim::TSoapSimDaemon(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
        std::string error;
        ASSERT_TRUE(daemon_->Start(error, kLines, kUser, kPassword)) << error;
    }
    static void TearDownTestSuite()
    {
        delete daemon_;
        daemon_ = nullptr;
    }
    // The daemon keeps its fault setting between tests, so each test starts by clearing it.
    void SetUp() override { ASSERT_EQ(0, daemon_->Command({"fault", "kind=none"})); }

    // Port 0 and an empty CA stand for the suite daemon's own, so a test passes only what it wants
    // to differ.
    std::unique_ptr<TZelk> Client(int32_t timeOut = 5000, const std::string& ca = {}, int32_t port = 0)
    {
        auto zelk = std::make_unique<TZelk>("127.0.0.1", port ? port : daemon_->Port(), kUser, kPassword, timeOut,
                                            100, "", ca.empty() ? daemon_->CaFile() : ca);
        zelk->OnZelkDebug = [this](const std::string& text) { debug_ += text + "\n"; };
        zelk->OnZelkError = [this](const std::string& code, const std::string&, const std::string&) {
            codes_.push_back(code);
        };
        return zelk;
    }
    static std::vector<std::string> Names(const std::vector<TDeviceLinesProps>& rows)
    {
        std::vector<std::string> names;
        for (const auto& row : rows) names.push_back(row.DeviceName);
        return names;
    }
    // The default of -1 keeps a missing counter from looking like zero requests.
    int32_t Requests() { return std::stoi(daemon_->State().Text("requests", "-1")); }

    static soapsim::TSoapSimDaemon* daemon_;
    std::string debug_;
    std::vector<std::string> codes_;
};

soapsim::TSoapSimDaemon* TZelkTest::daemon_ = nullptr;

// Match and Literal check what reached the simulator, so a query that finds the right devices in
// the wrong way still fails.
struct TLookupCase {
    const char* Number;
    bool Primary;
    std::vector<std::string> Devices;
    const char* Match;    // how the simulator read the SQL literal
    const char* Literal;  // the number it read
};

TEST_F(TZelkTest, LooksUpLinesByExactNumberOrTrailingStarPrefix)
{
    // "200*" finds 2001 and 2002, but not SEP0004, whose 2001 is index 2. "20*9" stays exact
    // because its star is inside. "2' OR '1'='1" must arrive as one literal and match nothing;
    // unescaped, it would change the condition.
    const TLookupCase cases[] = {
        {"2001", true, {"SEP0001"}, "exact", "2001"},
        {"2001", false, {"SEP0001", "SEP0004"}, "exact", "2001"},
        {"200*", true, {"SEP0001", "SEP0002", "SEP0003"}, "prefix", "200"},
        {"20*9", true, {"SEPSTAR"}, "exact", "20*9"},
        {"*", true, {"SEP0001", "SEP0002", "SEP0003", "SEPSTAR", "SEPQUOTE", "SEP3001"}, "prefix", ""},
        {"20'1<", true, {"SEPQUOTE"}, "exact", "20'1<"},
        {"2' OR '1'='1", true, {}, "exact", "2' OR '1'='1"},
        {"4000", true, {}, "exact", "4000"},
    };
    auto zelk = Client();
    for (const TLookupCase& c : cases) {
        SCOPED_TRACE(c.Number);
        EXPECT_EQ(c.Devices, Names(zelk->GetLinesByDN(c.Number, c.Primary)));
        // The state describes the latest request, so it is read right after each look-up.
        const ctisim::TCtiSimLine state = daemon_->State();
        EXPECT_EQ(c.Match, state.Text("match"));
        EXPECT_EQ(c.Literal, state.Text("number"));
        // Matters most for "20'1<", whose "<" would break the envelope if it weren't escaped.
        EXPECT_EQ("valid", state.Text("xml"));
        EXPECT_EQ(kUser, state.Text("user"));
    }
    // Finding no device is not an error, so even 4000 must leave the list empty.
    EXPECT_TRUE(codes_.empty());
    EXPECT_EQ(std::string::npos, debug_.find(kPassword));
}

// The eight values differ from each other, so two columns swapped in the SELECT or in the field
// table would show up here.
TEST_F(TZelkTest, ReplyRowFillsEveryFieldByPosition)
{
    auto zelk = Client();
    const auto rows = zelk->GetLinesByDN("2001", true);
    ASSERT_EQ(1u, rows.size());
    const TDeviceLinesProps& r = rows[0];
    EXPECT_EQ("SEP0001", r.DeviceName);
    EXPECT_EQ("Desk one", r.DeviceDescription);
    EXPECT_EQ("2001", r.Extension);
    EXPECT_EQ("1", r.LineIndex);
    EXPECT_EQ("pk-p1", r.RoutePartitionKey);
    EXPECT_EQ("pk-c1", r.CallingSearchSpaceKey);
    EXPECT_EQ("Internal", r.RoutePartitionName);
    EXPECT_EQ("All", r.CallingSearchSpaceName);
    EXPECT_NE(std::string::npos, debug_.find("TZelk.GetLinesByDN .. Total Devices Found:1"));
}

// The short row ends after the extension: the fields before that are filled and those after it
// stay empty.
TEST_F(TZelkTest, ShortRowKeepsItsMissingFieldsEmpty)
{
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=short"}));
    auto zelk = Client();
    const auto rows = zelk->GetLinesByDN("2001", true);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("SEP0001", rows[0].DeviceName);
    EXPECT_EQ("2001", rows[0].Extension);
    EXPECT_EQ("", rows[0].LineIndex);
    EXPECT_EQ("", rows[0].CallingSearchSpaceName);
}

// Fault holds the words of the daemon command, with the kind in second place; the trace in the
// loop relies on that.
struct TFailureCase {
    std::vector<std::string> Fault;
    const char* Code;  // "" when no error event is due
    int32_t TimeOut;
};

TEST_F(TZelkTest, FailuresGiveNoLinesAndTheirErrorCode)
{
    // Plain HTTP on the same port: the redirect has to end in an error, not in lines fetched from
    // there.
    const std::string plainUrl = "location=http://127.0.0.1:" + std::to_string(daemon_->Port()) + "/zelk";
    // 404 has no code of its own and falls back to "9000". The delay of 1500 ms far exceeds its
    // 300 ms time-out, while the large reply gets 20 s so that its size, not the clock, ends it.
    // Malformed XML expects no code, because a parse failure is only traced.
    const TFailureCase cases[] = {
        {{"fault", "kind=status", "code=503"}, "9400", 5000},
        {{"fault", "kind=status", "code=403"}, "9550", 5000},
        {{"fault", "kind=status", "code=401"}, "9500", 5000},
        {{"fault", "kind=status", "code=404"}, "9000", 5000},
        {{"fault", "kind=soapfault", "code=5007", "message=Item not valid", "rows=1"}, "5007", 5000},
        {{"fault", "kind=delay", "ms=1500"}, "9755", 300},
        {{"fault", "kind=malformed"}, "", 5000},
        {{"fault", "kind=large", "mib=9"}, "9000", 20000},
        {{"fault", "kind=redirect", plainUrl}, "9000", 5000},
    };
    for (const TFailureCase& c : cases) {
        SCOPED_TRACE(c.Fault[1]);
        ASSERT_EQ(0, daemon_->Command(c.Fault));
        // The clients of all cases add to the same list, so the codes of the case before must go
        // first.
        codes_.clear();
        auto zelk = Client(c.TimeOut);
        EXPECT_TRUE(zelk->GetLinesByDN("2001", true).empty());
        // Otherwise the whole list is compared, so an error reported twice fails as well.
        if (*c.Code == '\0') EXPECT_TRUE(codes_.empty());
        else EXPECT_EQ(std::vector<std::string>{c.Code}, codes_);
    }
    EXPECT_EQ(std::string::npos, debug_.find(kPassword));
}

// The fault reply also carries a row; the look-up must drop it and keep the fault's code and
// message.
TEST_F(TZelkTest, FaultReplyFillsLastErrorEvenWithRows)
{
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=soapfault", "code=5007", "message=Item not valid", "rows=1"}));
    auto zelk = Client();
    EXPECT_TRUE(zelk->GetLinesByDN("2001", true).empty());
    EXPECT_EQ("5007", zelk->LastErrorCode());
    EXPECT_EQ("Item not valid", zelk->LastErrorDesc());
}

TEST_F(TZelkTest, WrongPasswordIsRefusedWithItsCodeAndNeverTraced)
{
    auto zelk = Client();
    // Changed after construction, so this also shows that a request uses the setter's value. The
    // 401 answer maps to "9500".
    zelk->SetPassword("wrong-Pw");
    EXPECT_TRUE(zelk->GetLinesByDN("2001", true).empty());
    EXPECT_EQ(std::vector<std::string>{"9500"}, codes_);
    EXPECT_EQ(std::string::npos, debug_.find("wrong-Pw"));
    EXPECT_EQ(std::string::npos, debug_.find("Authorization"));
}

TEST_F(TZelkTest, UntrustedCertificateSendsNothing)
{
    // The counter runs on across the suite, so it is compared with its value before the look-up
    // and not with zero.
    const int32_t before = Requests();
    auto zelk = Client(5000, daemon_->OtherCaFile());
    EXPECT_TRUE(zelk->GetLinesByDN("2001", true).empty());
    EXPECT_EQ(std::vector<std::string>{"9000"}, codes_);
    EXPECT_EQ(before, Requests());
}

// The client trusts this daemon's CA, so the host name is the only mismatch: the certificate is
// for "otherhost", the connection goes to 127.0.0.1.
TEST_F(TZelkTest, CertificateForAnotherHostSendsNothing)
{
    soapsim::TSoapSimDaemon other(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
    std::string error;
    ASSERT_TRUE(other.Start(error, kLines, kUser, kPassword, "otherhost")) << error;
    // Built directly because Client would supply the suite daemon's port and CA.
    TZelk zelk("127.0.0.1", other.Port(), kUser, kPassword, 5000, 100, "", other.CaFile());
    std::vector<std::string> codes;
    zelk.OnZelkError = [&](const std::string& code, const std::string&, const std::string&) { codes.push_back(code); };
    EXPECT_TRUE(zelk.GetLinesByDN("2001", true).empty());
    EXPECT_EQ(std::vector<std::string>{"9000"}, codes);
    // A fresh daemon starts at zero, so no earlier count is needed.
    EXPECT_EQ("0", other.State().Text("requests"));
}

TEST_F(TZelkTest, RefusedConnectionGives9750)
{
    // A port bound once and closed again: nobody listens there.
    auto zelk = Client(5000, {}, common::testsupport::FreeLoopbackPort());
    EXPECT_TRUE(zelk->GetLinesByDN("2001", true).empty());
    EXPECT_EQ(std::vector<std::string>{"9750"}, codes_);
}

// The number is checked before a request is built, so "9100" comes without any network traffic.
TEST_F(TZelkTest, EmptyNumberIsAParameterError)
{
    auto zelk = Client();
    EXPECT_TRUE(zelk->GetLinesByDN("", true).empty());
    EXPECT_EQ(std::vector<std::string>{"9100"}, codes_);
}

TEST(TZelk, SettingsAndTraceText)
{
    // Needs no daemon, as nothing is posted. The time-out of 0 must turn into the default.
    TZelk zelk("pbx.example", 8443, "u", "p", 0, 10, "4.3(1)");
    EXPECT_EQ("https://pbx.example:8443/DVNApi/Zelk/V1/soapisapi.dll", zelk.Url());
    EXPECT_EQ(TZelk::kDefaultTimeOut, zelk.TimeOut());
    zelk.SetServer("other.example");
    // The port survives the change of server, but the path and the version are reset.
    EXPECT_EQ("https://other.example:8443/zelk", zelk.Url());
    EXPECT_EQ("", zelk.DVNVersion());
    EXPECT_EQ("a\\x0Ab\\x1B", TZelk::TraceText("a\nb\x1b"));
    // The text is longer than the limit; the 3 extra characters are what TraceText adds after a
    // cut.
    EXPECT_EQ(TZelk::kMaxTrace + 3, TZelk::TraceText(std::string(10000, 'x')).size());
}

// The delayed reply keeps the look-up under way while another thread calls the setters over and
// over.
TEST_F(TZelkTest, SettersDuringALookUpNeitherRaceNorBlock)
{
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=delay", "ms=300"}));
    auto zelk = Client();
    std::atomic<bool> done{false};
    // The setters write the values already in force, so the look-up must succeed whichever moment
    // its snapshot is taken. SetServer changes nothing either, because the client was created with
    // an empty version and so uses "/zelk" already.
    std::thread reader([&] {
        for (int i = 0; !done; ++i) {
            zelk->SetPort(daemon_->Port());
            zelk->SetUserName(kUser);
            zelk->SetPassword(kPassword);
            zelk->SetServer("127.0.0.1");
        }
    });
    const auto rows = zelk->GetLinesByDN("2001", true);
    // Set before the join, as the loop has no other end; the join then comes before the client is
    // destroyed.
    done = true;
    reader.join();
    EXPECT_EQ(1u, rows.size());
}

}  // namespace
