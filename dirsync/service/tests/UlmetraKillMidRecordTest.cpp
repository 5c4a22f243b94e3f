// Records cut by a kill. The built service imports two staff entries
// through the built server in ONLINE mode over a relay that holds back the
// service's second synch record (one contact's header, item, number and
// directory-group row, sent as one record that the server applies all or
// none): the first contact is whole, the second sent and not received. Then
// one of the two programs is killed (SIGKILL): right after the kill each
// contact is whole or absent, never there without some of its rows. The
// program is started again; the run that follows imports the rest, and
// every contact is in both databases with its group row, none twice.
#include "dirsync/service/tests/GatedRelay.h"
#include "dirsync/service/tests/OnlineImportCase.h"

namespace dirsync {
namespace {

class UlmetraKillMidRecord : public testing::TOnlineImportCase {
protected:
    // The server's count of "the server starts now" lines: one per start.
    size_t ServerStarts() const
    {
        const std::string text = Stderr();
        size_t n = 0;
        for (size_t at = text.find("the server starts now"); at != std::string::npos;
             at = text.find("the server starts now", at + 1))
            ++n;
        return n;
    }
    template <class Pred>
    static bool WaitFor(Pred done)
    {
        for (const auto until = Clock::now() + std::chrono::seconds(120); Clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(100)))
            if (done()) return true;
        return done();
    }

    // Imports kTwoStaff until the relay held back the second contact's
    // record, kills the service (`server` false) or the server, checks that
    // each contact is whole or absent, starts it again and checks that the
    // contacts arrive whole.
    void CutAndRecover(bool server)
    {
        const std::string databaseKeys = SQLiteTwoStaffSource();
        ASSERT_FALSE(HasFailure());
        const uint16_t clientPort = common::testsupport::FreeLoopbackPort();
        const uint16_t linkPort = common::testsupport::FreeLoopbackPort();
        WriteRegistry(clientPort, linkPort, "ONLINE", databaseKeys);
        StartServer();
        ASSERT_TRUE(WaitFor([&] { return Accepts(clientPort); }));
        testing::TGatedRelay link(linkPort, clientPort);
        // SynchContactRecord: one contact's statements together; the second
        // one is held (the relay asks one connection's messages in order).
        link.HoldFirst([records = 0](std::string_view message) mutable {
            return message.size() >= 2 &&
                   (static_cast<uint8_t>(message[0]) | static_cast<uint8_t>(message[1]) << 8) == 629 && ++records == 2;
        });
        ASSERT_TRUE(link.Open());
        ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
        ASSERT_TRUE(WaitFor([&] { return link.Held(); })) << Trace();
        // The first contact is whole, the second, sent and not received, has
        // no row anywhere.
        const TRows first{{"u1", "Smith", "2001", "DGP000901"}};
        ASSERT_TRUE(WaitFor([&] { return Contacts(icddtStatic) == first; }))
            << ::testing::PrintToString(Contacts(icddtStatic));

        if (server) {
            ASSERT_EQ(::kill(serverPid_, SIGKILL), 0);
            ::waitpid(serverPid_, nullptr, 0);
            serverPid_ = -1;
        } else {
            ASSERT_EQ(::kill(pid_, SIGKILL), 0);
            EXPECT_EQ(WaitForExit(), -1);
        }
        // Right after the kill: whole or absent in both databases (the
        // logging database may not have had the first contact's copy yet).
        EXPECT_EQ(Contacts(icddtStatic), first);
        const TRows logged = Contacts(icddtDynamic);
        EXPECT_TRUE(logged == first || logged.empty()) << ::testing::PrintToString(logged);
        if (server) {
            const size_t starts = ServerStarts();
            ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, serverPid_), 0);
            ASSERT_TRUE(WaitFor([&] { return ServerStarts() > starts; })) << Stderr();
        } else {
            ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
        }
        const TRows whole{{"u1", "Smith", "2001", "DGP000901"}, {"u2", "Young", "2002", "DGP000901"}};
        EXPECT_TRUE(WaitFor([&] { return Contacts(icddtStatic) == whole && Contacts(icddtDynamic) == whole; }))
            << ::testing::PrintToString(Contacts(icddtStatic)) << "\n"
            << ::testing::PrintToString(Contacts(icddtDynamic)) << "\n"
            << Trace();
        ASSERT_EQ(::kill(pid_, SIGTERM), 0);
        EXPECT_EQ(WaitForExit(), 0) << Stderr();
        // Nothing came twice.
        EXPECT_EQ(Contacts(icddtStatic), whole);
        EXPECT_EQ(Contacts(icddtDynamic), whole);
    }
};

TEST_F(UlmetraKillMidRecord, AKilledServiceLeavesEachContactWholeOrAbsentAndTheNextRunImportsTheRest)
{
    CutAndRecover(false);
}

TEST_F(UlmetraKillMidRecord, AKilledServerLeavesEachContactWholeOrAbsentAndTheNextRunImportsTheRest)
{
    CutAndRecover(true);
}

}  // namespace
}  // namespace dirsync
