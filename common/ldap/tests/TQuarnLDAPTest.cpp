// TQuarnLDAP against the slapd of scripts/test-services.sh (and, for another
// host's certificate, a private slapd of tools/ldapsim/slapd-fixture.sh).
#include "common/ldap/TQuarnLDAP.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BrenvoTestPaths.h"
#include "common/ldap/testing/TLdapTestDirectory.h"
#include "common/platform/TMessageLoop.h"
#include "common/tests/LoopbackPeer.h"
#include "common/tests/TiedChild.h"

namespace common {
namespace {

using common::testing::TLdapTestServer;
using common::testing::TLdifSubtree;
using common::testsupport::PumpUntil;

// LDAP's own scope numbers, in which 0 would be the base entry alone.
constexpr int kSubtree = 2;
constexpr int kOneLevel = 1;

// People under {root}: cn=p0000 .. cn=p<count-1>.
std::string People(int count)
{
    std::string ldif;
    // Padding to four digits makes the names sort in the order of their numbers: 7 becomes p0007.
    char cn[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(cn, sizeof cn, "p%04d", i);
        // The {root} marker stays in the text for TLdifSubtree to replace, and the empty line at
        // the end separates this record from the next.
        ldif += std::string("dn: cn=") + cn + ",{root}\nobjectClass: inetOrgPerson\ncn: " + cn + "\nsn: Person " +
                std::to_string(i) + "\n\n";
    }
    return ldif;
}

// One call of the notification event as the fixture saw it. Record serves only as an identity to
// compare with; it is never dereferenced, because the record may be gone by the time the entry is
// looked at.
struct TSearchEvent {
    int32_t Type = 0;
    int32_t Reason = 0;
    TQDLRecord* Record = nullptr;
    std::thread::id Thread;
};

// Gives each test a message loop, the server's settings and sessions whose three events are
// recorded. Handlers may run on a search or notification thread while the test reads, so the
// recorded lists are touched only under mutex_. Tests clear them between cases with ClearTraces
// and read them as copies.
class TQuarnLDAPTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = TLdapTestServer::FromEnvironment();
        // A fatal failure in SetUp keeps the test's body from running, so a missing server shows
        // as a failed test with the reason in Error.
        ASSERT_TRUE(server_.Valid()) << server_.Error;
    }

    std::unique_ptr<TQuarnLDAP> MakeSession()
    {
        // The handlers capture the fixture, so a session must be gone before the fixture is. Tests
        // hold sessions in local variables, which sees to that, and lines posted by the session's
        // destructor are still recorded.
        auto s = std::make_unique<TQuarnLDAP>();
        s->OnLDAPErrorEvent = [this](const std::string& t) {
            std::scoped_lock lock(mutex_);
            errors_.push_back(t);
        };
        s->OnLDAPDebugEvent = [this](const std::string& t) {
            std::scoped_lock lock(mutex_);
            debug_.push_back(t);
        };
        s->OnLDAPNotificationEvent = [this](int32_t type, int32_t reason, TQDLRecord& r) {
            std::scoped_lock lock(mutex_);
            events_.push_back({type, reason, &r, std::this_thread::get_id()});
        };
        return s;
    }

    // A bound session of the given kind over ldap://.
    std::unique_ptr<TQuarnLDAP> Bound(TDirectoryType kind)
    {
        auto s = MakeSession();
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. After a failure here the test carries on with an unusable session and
        // reports further failures.
        EXPECT_EQ(s->Init(server_.Host, server_.Port, kind, false), 0);
        EXPECT_EQ(s->Login(server_.AdminDN, server_.Password, 3), 0);
        return s;
    }

    std::vector<std::string> Errors()
    {
        // The copy is made under the lock, so the caller can walk through it while a worker thread
        // appends further lines.
        std::scoped_lock lock(mutex_);
        return errors_;
    }
    std::vector<std::string> Debug()
    {
        std::scoped_lock lock(mutex_);
        return debug_;
    }
    size_t EventCount()
    {
        std::scoped_lock lock(mutex_);
        return events_.size();
    }
    TSearchEvent Event(size_t i)
    {
        std::scoped_lock lock(mutex_);
        return events_.at(i);
    }
    void ClearTraces()
    {
        std::scoped_lock lock(mutex_);
        errors_.clear();
        debug_.clear();
        events_.clear();
    }
    bool AnyLineHas(const std::vector<std::string>& lines, const std::string& part)
    {
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
    }
    // For a line the search thread writes after it handed its result to the
    // owner's loop: waits until it is there (or a generous deadline passes).
    bool DebugLineArrives(const std::string& part)
    {
        // Only copies of the lines are polled here. The loop is not run, so no search result is
        // delivered in the meantime.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until;) {
            if (AnyLineHas(Debug(), part)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Waits on the owner's loop for the search's ET_SearchResult; its reason.
    int32_t AwaitSearchResult(TQDLRecord& record)
    {
        // The lock is held just for one look. It must be free again before the loop runs on, since
        // the handler locks the same non-recursive mutex on this very thread.
        const auto found = [&] {
            std::scoped_lock lock(mutex_);
            return std::any_of(events_.begin(), events_.end(), [&](const auto& e) {
                return e.Type == ET_SearchResult && e.Record == &record;
            });
        };
        EXPECT_TRUE(PumpUntil(loop_, found)) << "no ET_SearchResult";
        // The event is taken: a later record at the same address waits for its own.
        std::scoped_lock lock(mutex_);
        // Matching by type and address lets several records wait side by side, each taking only
        // its own result.
        for (auto e = events_.begin(); e != events_.end(); ++e) {
            if (e->Type == ET_SearchResult && e->Record == &record) {
                EXPECT_EQ(e->Thread, std::this_thread::get_id()) << "not delivered on the owner's loop";
                const int32_t reason = e->Reason;
                // Erasing invalidates the iterator, which is why the reason is copied first and
                // the function returns at once.
                events_.erase(e);
                return reason;
            }
        }
        // Reached only after the wait has failed; -1 equals none of the codes the tests expect, so
        // the caller's comparison fails as well.
        return -1;
    }

    // Reads the whole result: the DNs in order; the last error code in `code`.
    std::vector<std::string> ReadAll(TQuarnLDAP& s, TQDLRecord& r, int32_t& code)
    {
        std::vector<std::string> dns;
        code = 0;
        // The following pages of a paged search are fetched inside GetResultRecord, so a result of
        // several pages reads here as one list.
        while (s.GetResultRecord(r, code)) {
            dns.push_back(r.FDN);
            // Empties the fields of the entry just read but keeps the search's position, so the
            // next call goes on from there.
            r.Clear();
        }
        return dns;
    }

    std::vector<int> PageCounts()
    {
        // Reads the page sizes out of the trace: a line ending in "Total Count=500" adds 500. The
        // tag must match the session's text exactly, otherwise the list stays empty.
        std::vector<int> counts;
        const std::string tag = "GetADPage: ldap_count_entries: Total Count=";
        for (const auto& l : Debug())
            if (l.rfind(tag, 0) == 0) counts.push_back(std::stoi(l.substr(tag.size())));
        return counts;
    }

    // A session made without an argument belongs to the calling thread's loop, so this one has to
    // exist before MakeSession. As a fixture member it also outlives the sessions a test holds
    // locally.
    TMessageLoop loop_;
    TLdapTestServer server_;
    std::mutex mutex_;
    std::vector<std::string> errors_, debug_;
    std::vector<TSearchEvent> events_;
};

// Init is never called here, so each operation has to stop at the session check. The routine names
// double as the expected first field of the error line.
TEST_F(TQuarnLDAPTest, EveryOperationWithoutASessionReturns10001WithTheAnyErrorLine)
{
    auto s = MakeSession();
    TQDLRecord r;
    int one = 1;
    const std::vector<std::pair<std::string, std::function<int32_t()>>> calls = {
        {"Login", [&] { return s->Login(server_.AdminDN, server_.Password, 3); }},
        {"SetOption", [&] { return s->SetOption(LDAP_SESSION_OPT_SIZELIMIT, &one); }},
        {"FindRecord", [&] { return s->FindRecord("(cn=*)", server_.BaseDN, 0, 500, kSubtree, r); }},
        {"CheckBaseDN", [&] { return s->CheckBaseDN(server_.BaseDN); }},
        {"CheckFilter", [&] { return s->CheckFilter("(ObjectClass=*)", server_.BaseDN, kSubtree); }},
        {"EnableNotification", [&] { return s->EnableNotification(server_.BaseDN, kSubtree, "", true); }},
        {"Logout", [&] { return s->Logout(); }},
    };
    for (const auto& [routine, call] : calls) {
        // Emptied for each routine, so that the count of exactly one line below belongs to this
        // call alone.
        ClearTraces();
        EXPECT_EQ(call(), ERROR_LDAP_NOT_INITIALIZED) << routine;
        const auto errors = Errors();
        ASSERT_EQ(errors.size(), 1u) << routine;
        EXPECT_EQ(errors[0].rfind("\"" + routine + "\",\"AnyError\",\"ErrorCode:10001\",\"ErrorDesc:", 0), 0u)
            << errors[0];
    }
    // Not part of the table because it returns a bool: without a session it is simply false.
    int32_t code = -1;
    EXPECT_FALSE(s->GetResultRecord(r, code));
    // An event posted by the refused FindRecord would still be waiting in the loop. Running the
    // loop first makes the zero below meaningful.
    loop_.ProcessPending(0);
    EXPECT_EQ(EventCount(), 0u);

    // Destroying a session that has no handle reports the logout it cannot do.
    ClearTraces();
    s.reset();
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("\"Logout\",\"AnyError\",\"ErrorCode:10001\"", 0), 0u);
}

// Each case fails at a different point of Login, and both the code and the stage named in the
// single error line are checked. In LDAP's numbers 49 is invalid credentials and 2 a protocol
// error; 89 and 81 are the session's numbers for a parameter error and an unreachable server.
TEST_F(TQuarnLDAPTest, LoginReportsTheFailingStageAndNeverTracesThePassword)
{
    struct TCase {
        const char* Name;
        int32_t Port;
        std::string Password;
        int32_t Version;
        int32_t Result;
        const char* Stage;  // nullptr: no error line
    };
    // A port on which nothing listens, so that the connection itself fails.
    const int32_t closedPort = common::testsupport::FreeLoopbackPort();
    const std::vector<TCase> cases = {
        {"good", server_.Port, server_.Password, 3, 0, nullptr},
        {"wrong password", server_.Port, server_.Password + "x", 3, 49, "LDAP Binding"},
        {"bad version", server_.Port, server_.Password, 7, 89, "LDAP Version Setting"},
        {"version 2", server_.Port, server_.Password, 2, 2, "LDAP Binding"},
        {"nobody listens", closedPort, server_.Password, 3, 81, "LDAP Connect"},
    };
    for (const auto& c : cases) {
        ClearTraces();
        auto s = MakeSession();
        // Succeeds even for the closed port, since Init only makes a handle; the trouble shows at
        // Login.
        ASSERT_EQ(s->Init(server_.Host, c.Port, DT_IP, false), 0) << c.Name;
        EXPECT_EQ(s->Login(server_.AdminDN, c.Password, c.Version), c.Result) << c.Name;
        const auto errors = Errors();
        if (c.Stage) {
            ASSERT_EQ(errors.size(), 1u) << c.Name;
            // rfind with position 0 tests for a prefix: the text after the code, which is the
            // library's wording, is left open.
            EXPECT_EQ(errors[0].rfind("\"Login\",\"" + std::string(c.Stage) + "\",\"Failed\",\"ErrorCode:" +
                                          std::to_string(c.Result) + "\"",
                                      0),
                      0u)
                << errors[0];
        } else {
            // The streamed errors[0] is evaluated only when the check fails, and then the list has
            // an element.
            EXPECT_TRUE(errors.empty()) << errors[0];
        }
        EXPECT_TRUE(AnyLineHas(Debug(), "\"Login\",\"UserDN:" + server_.AdminDN + "\",\"Version:"));
        // A failed login leaves the handle until Logout.
        EXPECT_TRUE(s->HasSession());
        EXPECT_EQ(s->Logout(), 0);
        EXPECT_FALSE(s->HasSession());
        // Done after Logout, so that its lines are searched for the password too.
        for (const auto& l : Errors()) EXPECT_EQ(l.find(c.Password), std::string::npos) << l;
        for (const auto& l : Debug()) EXPECT_EQ(l.find(c.Password), std::string::npos) << l;
    }
}

// Needs no connection, because Init causes no traffic. The kind is traced as its number, DT_DCD as
// 3 and DT_AD as 1, and the flag as -1 for true and 0 for false. The second Init replaces nothing
// the caller must log out of first: one Logout at the end is enough.
TEST_F(TQuarnLDAPTest, InitPostsItsTraceLine)
{
    auto s = MakeSession();
    ASSERT_EQ(s->Init("127.0.0.1", 636, DT_DCD, true), 0);
    EXPECT_TRUE(AnyLineHas(Debug(), "\"Init\",\"Host:127.0.0.1\",\"PortNumber:636\",\"Ulmetra:3\",\"SSLEnabled:-1\""));
    ASSERT_EQ(s->Init("127.0.0.1", 389, DT_AD, false), 0);
    EXPECT_TRUE(AnyLineHas(Debug(), "\"Ulmetra:1\",\"SSLEnabled:0\""));
    EXPECT_EQ(s->Logout(), 0);
}

TEST_F(TQuarnLDAPTest, TlsChecksTheChainBeforeTheBind)
{
    // The test services keep a second authority beside the real one; it did not sign the server's
    // certificate.
    const std::string otherCA = std::filesystem::path(server_.CAFile).parent_path() / "otherca.pem";
    struct TCase {
        const char* Name;
        std::string Host;
        std::string CAFile;
        bool Accepted;
    };
    const std::vector<TCase> cases = {
        {"the right CA", "127.0.0.1", server_.CAFile, true},
        {"another CA", "127.0.0.1", otherCA, false},
        {"the system store", "127.0.0.1", "", false},
    };
    for (const auto& c : cases) {
        ClearTraces();
        auto s = MakeSession();
        // Accepts any of the three authorities, because the certificate is first seen when Login
        // connects.
        ASSERT_EQ(s->Init(c.Host, server_.TlsPort, DT_IP, true, c.CAFile), 0) << c.Name;
        const int32_t rc = s->Login(server_.AdminDN, server_.Password, 3);
        if (c.Accepted) {
            EXPECT_EQ(rc, 0) << c.Name;
            EXPECT_EQ(s->CheckBaseDN(server_.BaseDN), 0) << c.Name;
        } else {
            // The exact code is left open; what counts is the stage. A connect error without a
            // binding error shows that the refusal came before the credentials were used.
            EXPECT_NE(rc, 0) << c.Name;
            EXPECT_TRUE(AnyLineHas(Errors(), "\"Login\",\"LDAP Connect\",\"Failed\"")) << c.Name;
            EXPECT_FALSE(AnyLineHas(Errors(), "LDAP Binding")) << c.Name;
        }
    }
}

// The authority is the right one here, so the host name is the only thing left for the TLS check
// to refuse. The login over the plain port at the end rules out a broken server or a wrong
// password as the cause.
TEST_F(TQuarnLDAPTest, TlsRefusesACertificateForAnotherHost)
{
    // A private slapd whose ldaps:// port serves a certificate for another
    // host name, signed by the same kind of authority.
    char folder[] = "/tmp/brenvo-ldap-otherhost.XXXXXX";
    // mkdtemp writes the final name over the X characters, so the path has to be a writable array
    // and not a literal.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string script = BRENVO_SLAPD_FIXTURE;
    // Stopped and removed however the test ends; killed with the test's
    // process if that ends first (the script leaves slapd detached).
    struct TStop {
        // The guard is complete before the server is started, so a start that fails halfway is
        // cleaned up as well.
        std::string Script, Dir;
        pid_t Slapd = -1;
        ~TStop()
        {
            // The server is stopped before its folder is removed, because the stop command works
            // on that folder.
            [[maybe_unused]] const int rc = std::system(("bash '" + Script + "' stop '" + Dir + "/slapd'").c_str());
            // Once the server has been stopped, its process id may be given to another process,
            // which must not be killed at exit.
            if (Slapd > 0) common::testsupport::ForgetAtExit(Slapd);
            std::filesystem::remove_all(Dir);
        }
    } stop{script, dir};
    // Its certificates are copies of the test services' slapd's (made by
    // the same script), not made anew.
    const std::string certs = std::filesystem::path(server_.CAFile).parent_path().string();
    const int started = std::system(("BRENVO_SLAPD_CERTS='" + certs + "' bash '" + script + "' start '" + dir +
                                     "/slapd' otherhost >/dev/null")
                                        .c_str());
    // The id is read before the start result is asserted, so a server that came up despite a
    // failing script is still covered. Without a readable file Slapd is not above 0 and nothing is
    // registered.
    if (std::ifstream pidFile(dir + "/slapd/slapd.pid"); pidFile >> stop.Slapd && stop.Slapd > 0)
        common::testsupport::KillWithThisProcess(stop.Slapd);
    ASSERT_EQ(started, 0);
    const auto other = TLdapTestServer::FromEnvFile(dir + "/slapd/env");
    {
        ASSERT_TRUE(other.Valid()) << other.Error;
        auto s = MakeSession();
        ASSERT_EQ(s->Init("127.0.0.1", other.TlsPort, DT_IP, true, other.CAFile), 0);
        EXPECT_NE(s->Login(other.AdminDN, other.Password, 3), 0);
        EXPECT_TRUE(AnyLineHas(Errors(), "\"Login\",\"LDAP Connect\",\"Failed\""));
        EXPECT_FALSE(AnyLineHas(Errors(), "LDAP Binding"));
        // The plain port of the same server binds: only the name was wrong.
        auto plain = MakeSession();
        ASSERT_EQ(plain->Init("127.0.0.1", other.Port, DT_IP, false), 0);
        EXPECT_EQ(plain->Login(other.AdminDN, other.Password, 3), 0);
    }
}

// Sizes from 300 to 900 are used as asked, and those outside fall back to 500. With 1100 entries,
// 299 therefore gives pages of 500, 500 and 100, while 300 gives three full pages and one of 200.
// The cases sit on both limits and one step beyond each.
TEST_F(TQuarnLDAPTest, PagedSearchesUseTheClampedPageSizeAndReadEveryEntryOnce)
{
    TLdifSubtree tree(server_, People(1100));
    struct TCase {
        uint32_t Asked;
        std::vector<int> Pages;
    };
    const std::vector<TCase> cases = {
        {0, {500, 500, 100}},   {299, {500, 500, 100}}, {901, {500, 500, 100}},
        {300, {300, 300, 300, 200}}, {900, {900, 200}},
    };
    auto s = Bound(DT_AD);
    for (const auto& c : cases) {
        ClearTraces();
        TQDLRecord r;
        ASSERT_EQ(s->FindRecord("(objectClass=inetOrgPerson)", tree.Root(), 1500, c.Asked, kSubtree, r), 0);
        // The first page is fetched at once, the event follows on the loop.
        EXPECT_EQ(EventCount(), 0u);
        EXPECT_EQ(AwaitSearchResult(r), 0);
        // The trace shows the size the caller asked for; the size really used can only be seen
        // from the page counts.
        EXPECT_TRUE(AnyLineHas(Debug(), "\"PageSize:" + std::to_string(c.Asked) + "\""));
        int32_t code = -1;
        const auto dns = ReadAll(*s, r, code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(dns.size(), 1100u) << "asked " << c.Asked;
        // A set drops duplicates, so 1100 here together with 1100 above means that no entry came
        // twice across the page borders.
        EXPECT_EQ(std::set<std::string>(dns.begin(), dns.end()).size(), 1100u);
        EXPECT_EQ(PageCounts(), c.Pages) << "asked " << c.Asked;
        EXPECT_EQ(r.FGrandTotalRecords, 1100u);
        EXPECT_TRUE(r.FLastPage);
        // Past the end stays at the end.
        EXPECT_FALSE(s->GetResultRecord(r, code));
        EXPECT_FALSE(s->GetResultRecord(r, code));
        EXPECT_EQ(code, 0);
    }
}

// Three entries fit into one page of 500, so the server's first answer is also its last. Both
// kinds that use the paged search are run through the same checks.
TEST_F(TQuarnLDAPTest, APagedSearchWhoseFirstCookieIsEmptyYieldsThatPageThenFalse)
{
    TLdifSubtree tree(server_, People(3));
    for (const auto kind : {DT_AD, DT_DCD}) {
        ClearTraces();
        auto s = Bound(kind);
        TQDLRecord r;
        ASSERT_EQ(s->FindRecord("(objectClass=inetOrgPerson)", tree.Root(), 0, 500, kOneLevel, r), 0);
        // Already known before the event arrives, because FindRecord fetches the first page
        // itself.
        EXPECT_TRUE(r.FLastPage);
        EXPECT_EQ(AwaitSearchResult(r), 0);
        int32_t code = -1;
        EXPECT_EQ(ReadAll(*s, r, code),
                  (std::vector<std::string>{"cn=p0000," + tree.Root(), "cn=p0001," + tree.Root(),
                                            "cn=p0002," + tree.Root()}));
        // A single count of 3 shows that no second, empty page was asked for.
        EXPECT_EQ(PageCounts(), std::vector<int>{3});
        EXPECT_FALSE(s->GetResultRecord(r, code));
    }
}

TEST_F(TQuarnLDAPTest, OtherServersSearchOnAThreadAndDeliverOnTheOwnersLoop)
{
    TLdifSubtree tree(server_, People(3));
    auto s = Bound(DT_IP);
    TQDLRecord r;
    // Returns 0 as soon as the search is under way. Its outcome comes only with the event.
    ASSERT_EQ(s->FindRecord("(objectClass=inetOrgPerson)", tree.Root(), 0, 500, kOneLevel, r), 0);
    EXPECT_EQ(AwaitSearchResult(r), 0);
    int32_t code = -1;
    ASSERT_TRUE(s->GetResultRecord(r, code));
    EXPECT_EQ(r.FDN, "cn=p0000," + tree.Root());
    // Entries on this kind of server get their DN as identifier.
    EXPECT_EQ(r.FGUID, r.FDN);
    const auto sn = std::find_if(r.FFields.begin(), r.FFields.end(), [](const auto& f) { return f.FName == "sn"; });
    ASSERT_NE(sn, r.FFields.end());
    EXPECT_EQ(sn->FValues, std::vector<std::string>{"Person 0"});
    const auto oc =
        std::find_if(r.FFields.begin(), r.FFields.end(), [](const auto& f) { return f.FName == "objectClass"; });
    ASSERT_NE(oc, r.FFields.end());
    EXPECT_EQ(oc->FValues, std::vector<std::string>{"inetOrgPerson"});
    r.Clear();
    // One of the three entries was read above, so two are left.
    EXPECT_EQ(ReadAll(*s, r, code).size(), 2u);
    EXPECT_FALSE(s->GetResultRecord(r, code));
    EXPECT_TRUE(AnyLineHas(Debug(), "Search Thread Start Event"));
    // The start line is there before the result, but the end line may follow it, hence the wait.
    EXPECT_TRUE(DebugLineArrives("Search Thread End Event"));

    // A failed search arrives the same way, with the server's code.
    ClearTraces();
    TQDLRecord missing;
    // Returns 0 although the base does not exist, since the server's answer is only seen on the
    // search thread. Code 32, no such object, then arrives as the event's reason.
    ASSERT_EQ(s->FindRecord("(objectClass=*)", "ou=nowhere," + tree.Root(), 0, 0, kSubtree, missing), 0);
    EXPECT_EQ(AwaitSearchResult(missing), 32);
    EXPECT_TRUE(AnyLineHas(Errors(), "\"FindIPRecord\",\"ldap_search_s\",\"ErrorCode:32\""));
    EXPECT_FALSE(s->GetResultRecord(missing, code));
}

// The first record dies with its delivery possibly still waiting in the loop. The second may even
// get the same stack address, so a stale delivery could pass for its own; AwaitSearchResult takes
// one event away, and the count of zero after a further run of the loop shows that there was no
// other.
TEST_F(TQuarnLDAPTest, ARecordFreedBeforeItsResultArrivesGetsNoEvent)
{
    TLdifSubtree tree(server_, People(2));
    auto s = Bound(DT_IP);
    {
        TQDLRecord r;
        ASSERT_EQ(s->FindRecord("(objectClass=*)", tree.Root(), 0, 0, kSubtree, r), 0);
    }  // waits for its search thread
    TQDLRecord later;
    ASSERT_EQ(s->FindRecord("(objectClass=*)", tree.Root(), 0, 0, kSubtree, later), 0);
    EXPECT_EQ(AwaitSearchResult(later), 0);
    loop_.ProcessPending(0);
    EXPECT_EQ(EventCount(), 0u);
}

// FindRecord reports success for a kind it has no search for, but no event follows, so a caller
// waiting for one would wait forever.
TEST_F(TQuarnLDAPTest, AnUnknownDirectoryKindSearchesNothing)
{
    auto s = Bound(DT_Unknown);
    TQDLRecord r;
    EXPECT_EQ(s->FindRecord("(objectClass=*)", server_.BaseDN, 0, 0, kSubtree, r), 0);
    loop_.ProcessPending(50);
    EXPECT_EQ(EventCount(), 0u);
    int32_t code = -1;
    EXPECT_FALSE(s->GetResultRecord(r, code));
    // Notification starts a thread that only waits; a stop ends it.
    EXPECT_EQ(s->EnableNotification(server_.BaseDN, kSubtree, "", true), 0);
    EXPECT_TRUE(s->NotificationThreadRunning());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s->EnableNotification(server_.BaseDN, kSubtree, "", false), 0);
    EXPECT_FALSE(s->NotificationThreadRunning());
    // A generous bound: it catches a stop that hangs, not one that is merely slow.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Stopping with no thread does nothing.
    EXPECT_EQ(s->EnableNotification(server_.BaseDN, kSubtree, "", false), 0);
}

// The return value is 0 although nothing is watched. Only the debug line and the absent thread
// tell the difference.
TEST_F(TQuarnLDAPTest, ADCDirectoryHasNoNotifications)
{
    auto s = Bound(DT_DCD);
    EXPECT_EQ(s->EnableNotification(server_.BaseDN, kSubtree, "", true), 0);
    EXPECT_FALSE(s->NotificationThreadRunning());
    EXPECT_TRUE(AnyLineHas(Debug(), "\"EnableNotification\",\"No Notifications Support for DC Directory\""));
}

// All cases share one session, so a limit left behind by one call would carry over to the next. A
// filter that matches several entries, or none, still counts as good; the malformed one fails with
// 87, which is libldap's -7 in the session's numbering.
TEST_F(TQuarnLDAPTest, CheckBaseDNAndCheckFilterKeepTheSessionsSizeLimit)
{
    TLdifSubtree tree(server_, People(3));
    struct TCase {
        const char* Name;
        std::function<int32_t(TQuarnLDAP&)> Call;
        int32_t Result;
        const char* ErrorStart;  // nullptr: no error line
    };
    const std::string root = tree.Root();
    const std::vector<TCase> cases = {
        {"base with many entries", [&](TQuarnLDAP& s) { return s.CheckBaseDN(root); }, 0, nullptr},
        {"missing base", [&](TQuarnLDAP& s) { return s.CheckBaseDN("ou=nowhere," + root); }, 32,
         "\"CheckBaseDN\",\"ldap_Set_Option\",\"LDAP_OPT_SIZELIMIT\",\"ErrorCode:32\""},
        {"filter matching several",
         [&](TQuarnLDAP& s) { return s.CheckFilter("(ObjectClass=inetOrgPerson)", root, kSubtree); }, 0, nullptr},
        {"filter matching none", [&](TQuarnLDAP& s) { return s.CheckFilter("(ObjectClass=device)", root, kOneLevel); },
         0, nullptr},
        {"filter the library rejects", [&](TQuarnLDAP& s) { return s.CheckFilter("(ObjectClass=", root, kSubtree); },
         87, "\"CheckFilter\",\"ldap_Set_Option\",\"LDAP_OPT_SIZELIMIT\",\"ErrorCode:87\""},
        {"filter under a missing base",
         [&](TQuarnLDAP& s) { return s.CheckFilter("(ObjectClass=*)", "ou=nowhere," + root, kSubtree); }, 32,
         "\"CheckFilter\",\"ldap_Set_Option\",\"LDAP_OPT_SIZELIMIT\",\"ErrorCode:32\""},
    };
    auto s = Bound(DT_IP);
    // Two is fewer than the three people, so a full search ends with 4, size limit exceeded. If
    // the limit had been lifted by a check, the search would end with 0.
    const int two = 2;
    ASSERT_EQ(s->SetOption(LDAP_SESSION_OPT_SIZELIMIT, &two), 0);
    for (const auto& c : cases) {
        ClearTraces();
        EXPECT_EQ(c.Call(*s), c.Result) << c.Name;
        const auto errors = Errors();
        if (c.ErrorStart) {
            ASSERT_EQ(errors.size(), 1u) << c.Name;
            EXPECT_EQ(errors[0].rfind(c.ErrorStart, 0), 0u) << errors[0];
        } else {
            EXPECT_TRUE(errors.empty()) << c.Name << ": " << errors[0];
        }
        // The limit of 2 is back: a search over the three people hits it.
        TQDLRecord r;
        ASSERT_EQ(s->FindRecord("(objectClass=inetOrgPerson)", root, 0, 0, kSubtree, r), 0);
        EXPECT_EQ(AwaitSearchResult(r), 4) << c.Name;
    }
}

// Values are handed over as the address of an int. Code 89 is the parameter error, returned for an
// option number outside the accepted set and also for an accepted option without a value.
TEST_F(TQuarnLDAPTest, SetOptionRefusesOptionsItDoesNotKnow)
{
    auto s = Bound(DT_AD);
    const int on = 1, zero = 0;
    EXPECT_EQ(s->SetOption(LDAP_SESSION_OPT_REFERRALS, &on), 0);
    EXPECT_EQ(s->SetOption(LDAP_SESSION_OPT_TIMELIMIT, &zero), 0);
    EXPECT_EQ(s->SetOption(0x81, &on), 89);  // another library's certificate callback
    EXPECT_EQ(s->SetOption(0x0A, &zero), 89);
    EXPECT_EQ(s->SetOption(LDAP_SESSION_OPT_SIZELIMIT, nullptr), 89);
}

// Unescaped, the star in "cn=a*b" would be a wildcard and also match axb and ab. The entry whose
// name holds a backslash followed by 2a looks like an already escaped star, so it checks that the
// backslash itself is escaped. The name with a NUL is given in base64, where YQBi stands for the
// bytes a, NUL, b.
TEST_F(TQuarnLDAPTest, AnEscapedDNMatchesOnlyItselfInAnEntryDNFilter)
{
    // RDN values holding the filter's special characters (a NUL too), beside
    // neighbours that an unescaped filter would match as well.
    TLdifSubtree tree(server_, "dn: cn=a*b,{root}\nobjectClass: device\ncn: a*b\n\n"
                               "dn: cn=axb,{root}\nobjectClass: device\ncn: axb\n\n"
                               "dn: cn=ab,{root}\nobjectClass: device\ncn: ab\n\n"
                               "dn: cn=a(b),{root}\nobjectClass: device\ncn: a(b)\n\n"
                               "dn: cn=a\\5Cb,{root}\nobjectClass: device\ncn: a\\b\n\n"
                               "dn: cn=a\\5C2ab,{root}\nobjectClass: device\ncn: a\\2ab\n\n"
                               "dn: cn=a\\00b,{root}\nobjectClass: device\ncn:: YQBi\n\n");
    auto s = Bound(DT_IP);
    // The DNs as the server writes them, as a change entry would carry them.
    TQDLRecord all;
    ASSERT_EQ(s->FindRecord("(objectClass=device)", tree.Root(), 0, 0, kOneLevel, all), 0);
    ASSERT_EQ(AwaitSearchResult(all), 0);
    int32_t code = 0;
    const auto dns = ReadAll(*s, all, code);
    // Makes sure that all seven entries were stored and listed; otherwise the loop below could
    // pass by checking too few.
    ASSERT_EQ(dns.size(), 7u);
    for (const auto& dn : dns) {
        TQDLRecord r;
        ASSERT_EQ(s->FindRecord("(entrydn=" + TQuarnLDAP::EscapeFilterValue(dn) + ")", tree.Root(), 0, 0, kSubtree, r),
                  0);
        EXPECT_EQ(AwaitSearchResult(r), 0) << dn;
        // Exactly one DN may come back: a second means that a character acted as filter syntax,
        // none that the escaping changed the value.
        EXPECT_EQ(ReadAll(*s, r, code), std::vector<std::string>{dn}) << dn;
    }
}

std::string Base64(const std::string& in)
{
    static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // Three bytes make 24 bits, cut into four digits of six: a, NUL, b gives 24, 16, 1, 34,
        // which is "YQBi". The casts keep bytes above 127 from becoming negative and spilling into
        // the higher bits.
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += digits[(v >> k) & 63];
    }
    if (i < in.size()) {
        // One byte left over gives two digits and "==", so "a" becomes "YQ=="; two bytes give
        // three digits and one "=".
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < in.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

TEST_F(TQuarnLDAPTest, TracedValuesAreCutAndTheirControlCharactersEscaped)
{
    // 6017 bytes: 17 with a line break and an escape character among them, then 6000 letters to go
    // past the trace's limit. It has to travel as base64, since a line break would end a plain
    // LDIF value.
    const std::string value = "first\nsecond\x1b[31m" + std::string(6000, 'v');
    TLdifSubtree tree(server_, "dn: cn=long,{root}\nobjectClass: device\ncn: long\ndescription:: " + Base64(value) + "\n");
    auto s = Bound(DT_IP);
    TQDLRecord r;
    ASSERT_EQ(s->FindRecord("(cn=long)", tree.Root(), 0, 0, kOneLevel, r), 0);
    ASSERT_EQ(AwaitSearchResult(r), 0);
    int32_t code = 0;
    ASSERT_TRUE(s->GetResultRecord(r, code));
    // The record keeps the value whole ...
    const auto d = std::find_if(r.FFields.begin(), r.FFields.end(), [](const auto& f) { return f.FName == "description"; });
    ASSERT_NE(d, r.FFields.end());
    EXPECT_EQ(d->FValues, std::vector<std::string>{value});
    // ... its trace line does not.
    std::string line;
    for (const auto& l : Debug())
        if (l.rfind("GetIPSearchRecord:", 0) == 0) line = l;
    ASSERT_FALSE(line.empty());
    // The line break appears as a backslash and an n, the escape character as \x1B, so the value
    // can neither start a new trace line nor steer a terminal.
    EXPECT_NE(line.find("description:first\\nsecond\\x1B[31m"), std::string::npos) << line.substr(0, 200);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    // 4096 for the cut text and 200 for the rest of the line, well below the 6017 bytes of the
    // value.
    EXPECT_LT(line.size(), 4096u + 200u);
}

TEST(TQuarnLDAPCodes, EscapeFilterValueEscapesTheFiveSpecialBytes)
{
    EXPECT_EQ(TQuarnLDAP::EscapeFilterValue("plain text"), "plain text");
    // The length of 11 is given because the text holds a NUL, at which construction from a plain
    // literal would stop.
    EXPECT_EQ(TQuarnLDAP::EscapeFilterValue(std::string("a*b(c)d\\e\0f", 11)), "a\\2ab\\28c\\29d\\5ce\\00f");
}

TEST(TQuarnLDAPCodes, GUIDTextGivesTwoUpperCaseDigitsPerByte)
{
    std::string bytes;
    for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<char>(i));
    EXPECT_EQ(TQuarnLDAP::GUIDText(bytes), "000102030405060708090A0B0C0D0E0F");
    // Both bytes are negative where char is signed. Without a conversion to unsigned they would
    // print as more than two digits.
    EXPECT_EQ(TQuarnLDAP::GUIDText("\xff\xab"), "FFAB");
    EXPECT_EQ(TQuarnLDAP::GUIDText(""), "");
}

// The rules in their order: equal counters mean added, then the deleted flag, then equal times
// mean added again, then a change counter above the creation counter means modified; what remains
// is unclassified. The row with big + 1 and 1 catches a cut to 32 bits, where both counters would
// be 1 and the entry would count as added.
TEST(TQuarnLDAPCodes, ADChangeTypeTakesTheFirstRuleThatHolds)
{
    struct TCase {
        uint64_t Created, Changed;
        bool Deleted;
        const char *WhenCreated, *WhenChanged;
        int32_t Type;
    };
    const uint64_t big = 4294967296ull;
    const std::vector<TCase> cases = {
        {10, 10, true, "a", "b", ET_Added},  // equal counters win over the deleted flag
        {10, 20, true, "a", "b", ET_Deleted},
        {10, 20, false, "t", "t", ET_Added},
        {10, 20, false, "a", "b", ET_Modified},
        {20, 10, false, "a", "b", ET_Unclassified},
        {big, big + 1, false, "a", "b", ET_Modified},  // counters above 32 bits compare whole
        {big + 1, 1, false, "a", "b", ET_Unclassified},
        {0, 0, false, "", "", ET_Added},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TQuarnLDAP::ADChangeType(c.Created, c.Changed, c.Deleted, c.WhenCreated, c.WhenChanged), c.Type)
            << c.Created << "/" << c.Changed;
}

// A negative client code becomes 80 minus the code, so -5 gives 85 and -13 gives 93. Zero and the
// server's own codes, such as 32, pass through unchanged.
TEST(TQuarnLDAPCodes, ClientCodesTakeTheSessionsNumbers)
{
    EXPECT_EQ(TQuarnLDAP::MapResultCode(-1), 81);
    EXPECT_EQ(TQuarnLDAP::MapResultCode(-5), 85);
    EXPECT_EQ(TQuarnLDAP::MapResultCode(-11), 91);
    EXPECT_EQ(TQuarnLDAP::MapResultCode(-13), 93);
    EXPECT_EQ(TQuarnLDAP::MapResultCode(0), 0);
    EXPECT_EQ(TQuarnLDAP::MapResultCode(32), 32);
    EXPECT_EQ(TQuarnLDAP::ErrorText(85), TQuarnLDAP::ErrorText(85));
    EXPECT_FALSE(TQuarnLDAP::ErrorText(85).empty());
    EXPECT_NE(TQuarnLDAP::ErrorText(85), TQuarnLDAP::ErrorText(32));
}

TEST(TQuarnLDAPCodes, ASessionNeedsItsOwnersLoop)
{
    // A new thread has no message loop, so the constructor has nothing to deliver results on and
    // throws. join waits for the check before the test ends.
    std::thread([] { EXPECT_THROW(TQuarnLDAP session, std::logic_error); }).join();
}

}  // namespace
}  // namespace common
