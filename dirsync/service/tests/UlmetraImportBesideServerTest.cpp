// The built service imports four hundred staff entries from slapd in mode BOTH
// beside a built server that loaded its configuration before the source was
// written into the databases, so the server does not know the source. The
// service's link reaches the server only at chosen points of the run, and
// is cut again a few dozen contacts later: the run goes on directly while
// the link is down and through the server while it is up, the source is
// kept at each arrival, records cut in flight are retried against the rows
// they already made, and every entry arrives once in both databases.
#include "dirsync/service/tests/GatedRelay.h"
#include "dirsync/service/tests/OnlineImportCase.h"

namespace dirsync {
namespace {

// The link's arrivals and departures fall at a quarter and two thirds of
// the run. Four hundred entries give each stretch of it (direct, through
// the server, direct again...) dozens of contacts and several of the
// source's pages; more only lengthen it (under the sanitizers about 50
// direct writes and 10 through the server a second, each entry some
// hundredths of a second of CPU). Most of the run is the two waits of the
// records cut in flight for their retry (the response timeout, 15 s).
constexpr int kEntries = 400;

class UlmetraImportBesideServer : public testing::TOnlineImportCase {
protected:
    // How many contacts of the source one database holds, and how many
    // distinct source identifiers among them.
    std::pair<int, int> Counts(uint8_t dbType)
    {
        const TRows rows = testing::SelectRows(db_,
                                      "select count(*) as N, count(distinct Source_Unique_ID) as D from "
                                      "Contact_Header where Source_Unique_Ref = 'SRC000904'",
                                      {"N", "D"}, dbType);
        if (rows.size() != 1) return {-1, -1};
        return {std::stoi(rows[0][0]), std::stoi(rows[0][1])};
    }
    std::string Warnings() const { return ReadText(folder_.Path() / "Log" / "LDAPWarnings.log"); }
    static size_t Occurrences(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }
};

TEST_F(UlmetraImportBesideServer, EveryEntryArrivesOnceWhileTheLinkComesAndGoes)
{
    const std::string databaseKeys = OpenSQLiteDemo();
    ASSERT_FALSE(HasFailure());
    const common::testing::TLdapTestServer ldap = common::testing::TLdapTestServer::FromEnvironment();
    ASSERT_TRUE(ldap.Valid()) << ldap.Error;
    std::string ldif;
    for (int i = 0; i < kEntries; ++i) {
        const std::string n = std::to_string(5000 + i);  // four digits, as the demo's digit sizes allow
        ldif += "dn: uid=p" + n + ",{root}\nobjectClass: inetOrgPerson\nuid: p" + n + "\ncn: Person " + n +
                "\nsn: Staff" + n + "\ntelephoneNumber: " + n + "\nemployeeType: staff\n\n";
    }
    common::testing::TLdifSubtree directory(ldap, ldif);

    const uint16_t clientPort = common::testsupport::FreeLoopbackPort();
    const uint16_t linkPort = common::testsupport::FreeLoopbackPort();
    WriteRegistry(clientPort, linkPort, "BOTH", databaseKeys);
    // The server loads its configuration first; the source comes after.
    StartServer();
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    while (!Accepts(clientPort) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Accepts(clientPort));
    testing::Exec(db_, SourceRows(ldap, directory.Root()));

    testing::TGatedRelay link(linkPort, clientPort);
    ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
    ASSERT_TRUE(WaitForNotification("READY=1"));
    const auto waitFor = [&](const std::function<bool()>& done) {
        while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };
    // The warning's fields as the logs keep them, then the source's description.
    const char* kept = "\"ConfigChangeEventDP\",\"Source Unknown To The Server Kept\",\"SUR:SRC000904\",\"";
    // The link comes up early and late in the run, each time until a few
    // dozen contacts went through the server, and goes down again.
    size_t arrivals = 0;
    for (const int point : {kEntries / 4, kEntries * 65 / 100}) {
        ASSERT_TRUE(waitFor([&] { return Counts(icddtStatic).first >= point; })) << point << ": " << Counts(icddtStatic).first;
        ASSERT_TRUE(link.Open());
        ++arrivals;
        ASSERT_TRUE(waitFor([&] { return Occurrences(Warnings(), kept) >= arrivals; })) << Warnings();
        const int from = Counts(icddtStatic).first;
        ASSERT_TRUE(waitFor([&] { return Counts(icddtStatic).first >= from + 30; })) << Warnings();
        link.Close();
    }

    const std::pair<int, int> all{kEntries, kEntries};
    const bool arrived = waitFor([&] { return Counts(icddtStatic) == all && Counts(icddtDynamic) == all; });
    EXPECT_TRUE(arrived) << Counts(icddtStatic).first << " " << Counts(icddtDynamic).first << "\n" << Warnings();
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0) << Stderr();
    // Nothing came twice, even after the run's end.
    EXPECT_EQ(Counts(icddtStatic), all);
    EXPECT_EQ(Counts(icddtDynamic), all);
    const std::string trace = Trace();
    EXPECT_EQ(trace.find("\"SourceHeader\",\"Removed\""), std::string::npos);
    // Some went through the server, some straight into the databases.
    EXPECT_NE(trace.find("\"OnlineRes:YES\""), std::string::npos);
    EXPECT_NE(trace.find("\"DBSynchResEvent\""), std::string::npos);
}

}  // namespace
}  // namespace dirsync
