// A record cut in two by a kill. The built service imports two staff
// entries through the built server in ONLINE mode over a relay that holds
// back the service's first directory-group request: the first contact's
// header, item and number are in the databases, its group row is not. Then
// one of the two programs is killed (SIGKILL) and started again; the run
// that follows compares the cut contact with its rule, writes the missing
// row through the server, imports the rest, and every contact is in both
// databases with its group row, none twice.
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

    // Imports kTwoStaff until the relay held back the first group row, kills
    // the service (`server` false) or the server, starts it again and checks
    // that the contacts arrive whole.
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
        // AmendDirGroupNumber: the record's last statement.
        link.HoldFirst([](std::string_view message) {
            return message.size() >= 2 && (static_cast<uint8_t>(message[0]) | static_cast<uint8_t>(message[1]) << 8) == 111;
        });
        ASSERT_TRUE(link.Open());
        ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
        ASSERT_TRUE(WaitFor([&] { return link.Held(); })) << Trace();
        // The first contact went in without its group row.
        const TRows cut{{"u1", "Smith", "2001", ""}};
        ASSERT_TRUE(WaitFor([&] { return Contacts(icddtStatic) == cut; })) << ::testing::PrintToString(Contacts(icddtStatic));

        if (server) {
            ASSERT_EQ(::kill(serverPid_, SIGKILL), 0);
            ::waitpid(serverPid_, nullptr, 0);
            serverPid_ = -1;
            EXPECT_EQ(Contacts(icddtStatic), cut);
            const size_t starts = ServerStarts();
            ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, serverPid_), 0);
            ASSERT_TRUE(WaitFor([&] { return ServerStarts() > starts; })) << Stderr();
        } else {
            ASSERT_EQ(::kill(pid_, SIGKILL), 0);
            EXPECT_EQ(WaitForExit(), -1);
            EXPECT_EQ(Contacts(icddtStatic), cut);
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

TEST_F(UlmetraKillMidRecord, AKilledServiceCompletesTheCutContactOnItsNextRun) { CutAndRecover(false); }

TEST_F(UlmetraKillMidRecord, AKilledServerLeavesTheCutContactToBeCompletedOnTheNextRun) { CutAndRecover(true); }

}  // namespace
}  // namespace dirsync
