// The shared SOAP transport against soapsimd over loopback HTTPS: the raw
// outcome of each way a post can end, and the envelope and fault readers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BrenvoTestPaths.h"
#include "common/soap/TSoapTransport.h"
#include "common/tests/LoopbackPeer.h"
#include "tools/soapsim/client/TSoapSimDaemon.h"

using common::TSoapFailure;
using common::TSoapOutcome;
using common::TSoapTransport;

namespace {

// The simulator is started with these two values and Settings() sends the same ones, so a 401 in
// these tests means that the credentials were left off a request, not that they were wrong.
constexpr const char* kUser = "soapuser";
constexpr const char* kPassword = "Tr4nsport-pw";
// The one device the simulator knows at the start. AnswerCarriesTheRowsAndTheCredentials expects
// its name, SEP0001, back as a row.
const char* const kLines = "line name=SEP0001 desc=Desk extension=2001 index=1\n";

// The tests share one simulator process through the static daemon_, since starting it for each of
// them would be slow. Its state therefore outlives a test: SetUp takes back the injected fault,
// and a test that counts requests compares with a count it took earlier instead of with zero.
class TSoapTransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Assigned before Start, so that TearDownTestSuite has the object to delete even when the
        // assertion below leaves this function early.
        daemon_ = new soapsim::TSoapSimDaemon(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
        std::string error;
        ASSERT_TRUE(daemon_->Start(error, kLines, kUser, kPassword)) << error;
    }
    static void TearDownTestSuite()
    {
        delete daemon_;
        daemon_ = nullptr;
    }
    // EachWayAPostEnds leaves its last redirect in force; without this reset the next test would
    // meet it.
    void SetUp() override { ASSERT_EQ(0, daemon_->Command({"fault", "kind=none"})); }

    // Settings that reach the simulator with the right authority and credentials; a test then
    // spoils just the one field it is about. The port and the CA file come from the running
    // daemon, so this must not be called before SetUpTestSuite has started it.
    static common::TSoapPostSettings Settings(const std::string& host = "127.0.0.1", int32_t timeOut = 5000)
    {
        common::TSoapPostSettings s;
        s.Url = "https://" + host + ":" + std::to_string(daemon_->Port()) + "/zelk";
        s.UserName = kUser;
        s.Password = kPassword;
        s.TimeOutMs = timeOut;
        s.CaFile = daemon_->CaFile();
        return s;
    }
    static std::string Query() { return common::SoapEnvelope("executeSQLQuery", "sql", "SELECT name FROM device"); }
    // The fallback of -1 keeps a state without the field from passing as a count of zero.
    static int Requests() { return std::stoi(daemon_->State().Text("requests", "-1")); }

    static soapsim::TSoapSimDaemon* daemon_;
};

soapsim::TSoapSimDaemon* TSoapTransportTest::daemon_ = nullptr;

// One injected fault and the outcome it must give. Failure and Status answer different questions:
// a post that got a complete HTTP answer has Failure None whatever its status, 503 included, while
// the cases that fail expect Status 0 and no body.
struct TOutcomeCase {
    const char* Name;
    std::vector<std::string> Fault;  // empty: none
    int32_t TimeOut;
    TSoapFailure Failure;
    long Status;
    const char* StatusLine;  // "" : not checked
    bool Fault200;           // the body is a SOAP fault
};

TEST_F(TSoapTransportTest, EachWayAPostEnds)
{
    // The redirect cases lead back to this same simulator, so their locations need its port.
    const std::string port = std::to_string(daemon_->Port());
    // The numbers are chosen in pairs. A delay of 1500 ms against a time-out of 300 ms must end as
    // a read time-out; 7 MiB passes and 9 MiB does not, which puts the size limit between them,
    // and their 20000 ms keep a slow transfer from ending as a time-out instead. The SOAP fault
    // comes once with status 200 and once with 500, because a fault has to be found in the body
    // under either.
    const TOutcomeCase cases[] = {
        {"answer", {}, 5000, TSoapFailure::None, 200, "HTTP/1.1 200 OK", false},
        {"503", {"fault", "kind=status", "code=503"}, 5000, TSoapFailure::None, 503,
         "HTTP/1.1 503 Service Unavailable", false},
        {"403", {"fault", "kind=status", "code=403"}, 5000, TSoapFailure::None, 403, "HTTP/1.1 403 Forbidden", false},
        {"404", {"fault", "kind=status", "code=404"}, 5000, TSoapFailure::None, 404, "HTTP/1.1 404 Not Found", false},
        {"soap fault 200", {"fault", "kind=soapfault", "code=7", "message=Bad", "status=200"}, 5000,
         TSoapFailure::None, 200, "", true},
        {"soap fault 500", {"fault", "kind=soapfault", "code=7", "message=Bad"}, 5000, TSoapFailure::None, 500,
         "HTTP/1.1 500 Internal Server Error", true},
        {"read time-out", {"fault", "kind=delay", "ms=1500"}, 300, TSoapFailure::ReadTimeout, 0, "", false},
        {"7 MiB", {"fault", "kind=large", "mib=7"}, 20000, TSoapFailure::None, 200, "", false},
        {"9 MiB", {"fault", "kind=large", "mib=9"}, 20000, TSoapFailure::TooLarge, 0, "", false},
        {"redirect to http", {"fault", "kind=redirect", "location=http://127.0.0.1:" + port + "/zelk"}, 5000,
         TSoapFailure::Other, 0, "", false},
        // Another host name of the same simulator: followed, but without the
        // credentials, so it refuses.
        {"redirect to another host", {"fault", "kind=redirect", "location=https://localhost:" + port + "/zelk"},
         5000, TSoapFailure::None, 401, "HTTP/1.1 401 Unauthorized", false},
    };
    for (const TOutcomeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The case without a fault sends kind=none explicitly, as SetUp runs once per test and not
        // once per case.
        ASSERT_EQ(0, daemon_->Command(c.Fault.empty() ? std::vector<std::string>{"fault", "kind=none"} : c.Fault));
        const TSoapOutcome outcome = TSoapTransport::Post(Settings("127.0.0.1", c.TimeOut), Query());
        EXPECT_EQ(c.Failure, outcome.Failure) << outcome.Detail;
        EXPECT_EQ(c.Status, outcome.Status);
        // Holds for the failing cases too: the time-out, the oversized body and the refused
        // redirect all happen after the connection was made.
        EXPECT_TRUE(outcome.Connected);
        if (*c.StatusLine != '\0') EXPECT_EQ(c.StatusLine, outcome.StatusLine);
        EXPECT_EQ(c.Fault200, common::HasSoapFault(outcome.Body));
        if (c.Fault200) EXPECT_EQ("Bad", common::SoapFaultString(outcome.Body));
        // A failed post hands over no partial body, not even for the 9 MiB answer that was already
        // arriving.
        if (c.Failure != TSoapFailure::None) EXPECT_EQ("", outcome.Body);
    }
}

TEST_F(TSoapTransportTest, AnswerCarriesTheRowsAndTheCredentials)
{
    const TSoapOutcome outcome = TSoapTransport::Post(Settings(), Query());
    ASSERT_TRUE(outcome.Success()) << outcome.Detail;
    EXPECT_NE(std::string::npos, outcome.Body.find("<row><name>SEP0001</name></row>"));
    // Read after the post, so that it shows the user and the statement the simulator took from
    // that request.
    const ctisim::TCtiSimLine state = daemon_->State();
    EXPECT_EQ(kUser, state.Text("user"));
    EXPECT_EQ("SELECT name FROM device", state.Text("sql"));
}

// The simulator takes a request only in the envelope form the PBX wants, so
// that every client test against it shows the form it sends.
TEST_F(TSoapTransportTest, TheSimulatorRefusesAnEnvelopeOfTheWrongForm)
{
    // Replaces the first occurrence of a text. A missing text is reported as a failure, since the
    // case would otherwise post an unaltered envelope and test nothing.
    auto swapped = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(std::string::npos, at) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    // This overload hands the request element to a callback, for requests whose content is nested
    // and not a single tag with a text.
    const std::string add = common::SoapEnvelope("addLine", [](pugi::xml_node request) {
        request.append_child("newLine").append_child("pattern").text().set("4711");
    });
    // Every case alters a single place and leaves the rest correct, so one wrong namespace or
    // schema name is enough for a refusal. The first two change one of the two prefixes, which
    // leaves an envelope that mixes both forms.
    const struct {
        const char* Name;
        std::string Request;
        const char* Why;
    } cases[] = {
        {"an add in the query form", swapped(add, "2000/10/XMLSchema-instance", "2001/10/XMLSchema-instance"),
         "addLine needs the update form of the envelope"},
        {"a query in the update form", swapped(Query(), "2001/XMLSchema\"", "1999/XMLSchema\""),
         "executeSQLQuery needs the query form of the envelope"},
        {"another schema document", swapped(Query(), " zelksoap.xsd", " zelk.xsd"),
         "executeSQLQuery names no schema document zelksoap.xsd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSoapOutcome outcome = TSoapTransport::Post(Settings(), c.Request);
        EXPECT_EQ(500, outcome.Status);
        EXPECT_NE(std::string::npos, common::SoapFaultString(outcome.Body).find(c.Why)) << outcome.Body;
    }
    // The same add without the swap is accepted, which shows that the refusal above came from the
    // altered namespace and not from the request itself.
    const TSoapOutcome added = TSoapTransport::Post(Settings(), add);
    EXPECT_TRUE(added.Success()) << added.Body;
    EXPECT_FALSE(common::HasSoapFault(added.Body)) << added.Body;
}

TEST_F(TSoapTransportTest, RefusedAndConnectTimeOutNeverConnect)
{
    auto settings = Settings();
    // Nothing should be listening on a port that was just found free, so the connect is turned
    // down at once instead of running into the time-out.
    settings.Url = "https://127.0.0.1:" + std::to_string(common::testsupport::FreeLoopbackPort()) + "/zelk";
    TSoapOutcome outcome = TSoapTransport::Post(settings, Query());
    EXPECT_EQ(TSoapFailure::Refused, outcome.Failure);
    EXPECT_FALSE(outcome.Connected);

    // A listener whose queue is full and that never accepts: the handshake
    // never completes.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which lets the system choose one at bind;
    // getsockname then writes the chosen port back for the fillers and the URL.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(listener, 0));
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    // The sockets are non-blocking because a connect to a full queue would otherwise hang here.
    // Four are more than a backlog of 0 takes, and they stay open until the post has ended so that
    // the queue stays full.
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    settings.Url = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/zelk";
    settings.TimeOutMs = 500;
    outcome = TSoapTransport::Post(settings, Query());
    EXPECT_EQ(TSoapFailure::ConnectTimeout, outcome.Failure) << outcome.Detail;
    EXPECT_FALSE(outcome.Connected);
    for (const int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST_F(TSoapTransportTest, WrongAuthorityOrHostSendsNothing)
{
    // Taken first, because earlier tests have already raised the count.
    const int before = Requests();
    auto settings = Settings();
    // The authority is one that did not issue the simulator's certificate, so the post ends in the
    // TLS handshake, before a request with the password could be sent.
    settings.CaFile = daemon_->OtherCaFile();
    TSoapOutcome outcome = TSoapTransport::Post(settings, Query());
    EXPECT_EQ(TSoapFailure::Other, outcome.Failure);
    EXPECT_EQ(before, Requests());

    // Now the authority is right and the name is wrong: this simulator is started for otherhost
    // but is reached as 127.0.0.1.
    soapsim::TSoapSimDaemon other(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
    std::string error;
    ASSERT_TRUE(other.Start(error, kLines, kUser, kPassword, "otherhost")) << error;
    settings.CaFile = other.CaFile();
    settings.Url = "https://127.0.0.1:" + std::to_string(other.Port()) + "/zelk";
    outcome = TSoapTransport::Post(settings, Query());
    EXPECT_EQ(TSoapFailure::Other, outcome.Failure);
    // A newly started simulator counts from zero, so no earlier count is needed.
    EXPECT_EQ("0", other.State().Text("requests"));
}

TEST(TSoapText, EnvelopeEscapesAndReadersFindTheirTags)
{
    // The full text is compared, attributes and order included. In the value, the two angle
    // brackets and the ampersand are escaped, while both kinds of quote stay as they are, which is
    // valid inside element text.
    EXPECT_EQ("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:xsi=\"http://www.w3.org/2001/10/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
              "<SOAP-ENV:Body><zelk:getUser xmlns:zelk=\"urn:brenvo:pbx:zelk:1\" "
              "xsi:schemaLocation=\"urn:brenvo:pbx:zelk:1 zelksoap.xsd\" xsi:type=\"XRequest\" sequence=\"1234\">"
              "<userid>a&lt;b&gt;&amp;'\"</userid></zelk:getUser></SOAP-ENV:Body></SOAP-ENV:Envelope>",
              common::SoapEnvelope("getUser", "userid", "a<b>&'\""));
    // The add and update requests of lines, phones and route points bind
    // the schema prefixes to the older namespaces; every other request, the
    // removals included, to the query form above.
    for (const char* operation :
         {"addLine", "addPhone", "addCTIRoutePoint", "updateLine", "updatePhone", "updateCTIRoutePoint"})
        EXPECT_EQ(0u, common::SoapEnvelope(operation, "pattern", "1")
                          .find("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                "xmlns:xsi=\"http://www.w3.org/2000/10/XMLSchema-instance\" "
                                "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\"><SOAP-ENV:Body><zelk:" +
                                std::string(operation) + " "))
            << operation;
    // updateUser is here on purpose: the word update in a name does not select the older
    // namespaces, the particular operation does.
    for (const char* operation : {"removeLine", "removePhone", "getPhone", "getLine", "updateUser"})
        EXPECT_NE(std::string::npos, common::SoapEnvelope(operation, "uuid", "1").find("2001/10/XMLSchema-instance"))
            << operation;
    const std::string fault =
        "<SOAP-ENV:Fault><faultstring>Item not valid</faultstring><detail><zelk:code>5007</zelk:code>"
        "<zelk:message>bad</zelk:message></detail></SOAP-ENV:Fault>";
    EXPECT_TRUE(common::HasSoapFault(fault));
    EXPECT_EQ("Item not valid", common::SoapFaultString(fault));
    EXPECT_EQ("5007", common::ZelkFaultCode(fault));
    EXPECT_EQ("bad", common::ZelkFaultMessage(fault));
    // A closing tag ahead of the opening one does not count, and an opening tag without an end
    // gives an empty text.
    EXPECT_EQ("", common::TextBetween("</a>x<a>", "<a>", "</a>"));
    // Control characters become a backslash, an x and two upper-case hex digits, so the newline
    // (10) reads \x0A and a trace stays on one line.
    EXPECT_EQ("a\\x0Ab\\x7F", common::TraceText("a\nb\x7f"));
    // A text of 5000 characters is longer than the limit, so it is cut to kMaxTrace and gets three
    // more characters.
    EXPECT_EQ(TSoapTransport::kMaxTrace + 3, common::TraceText(std::string(5000, 'x')).size());
}

}  // namespace
