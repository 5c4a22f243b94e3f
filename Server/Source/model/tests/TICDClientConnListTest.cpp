#include "Server/Source/model/TICDClientConnList.h"

#include "Server/Source/model/TRankedMutex.h"
#include "common/platform/TMessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

using namespace server;

namespace {

class TICDClientConnListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(list.AllocateHandle());
        list.OnLog = [this](TICDClientConnList&, const std::string& text) {
            std::scoped_lock g(logMutex);
            log.push_back(text);
        };
    }

    TICDClientConn* AddConn(const char* ip, uint16_t port, TICDClientLoginState state = clfLoggedOut)
    {
        auto c = std::make_unique<TICDClientConn>(nullptr);
        c->IPAddress = ip;
        c->Port = port;
        c->LoginState = state;
        return list.Add(std::move(c));
    }

    // Log lines that start with the given report name.
    int Count(const std::string& name)
    {
        std::scoped_lock g(logMutex);
        int n = 0;
        for (const auto& line : log) n += line.rfind("\"" + name + "\"", 0) == 0 ? 1 : 0;
        return n;
    }

    // Pumps the loop until the condition holds (generous deadline).
    template <class Pred>
    bool PumpUntil(Pred pred)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            loop.ProcessPending(50);
        }
        return true;
    }

    common::TMessageLoop loop;
    std::mutex logMutex;
    std::vector<std::string> log;
    TICDClientConnList list;  // destroyed before the loop
};

}  // namespace

TEST_F(TICDClientConnListTest, AddKeepsAddressOrderAndOneEntryPerConnection)
{
    std::vector<TICDClientConn*> added;
    for (int i = 0; i < 5; ++i) added.push_back(AddConn("10.0.0.1", static_cast<uint16_t>(5000 + i)));
    EXPECT_EQ(list.Count(), 5);
    for (int i = 1; i < list.Count(); ++i) EXPECT_LT(list.Items(i - 1), list.Items(i));
    EXPECT_EQ(added[2]->Owner, &list);

    EXPECT_EQ(list.Add(std::unique_ptr<TICDClientConn>(added[2])), nullptr);  // already there
    EXPECT_EQ(list.Add(nullptr), nullptr);
    EXPECT_EQ(list.Count(), 5);
    EXPECT_TRUE(list.Contains(added[0]));
    EXPECT_EQ(Count("TClientConnList.Add"), 5);

    std::scoped_lock g(logMutex);
    EXPECT_EQ(log[0], "\"TClientConnList.Add\",\"IP:10.0.0.1:5000\",\"CPtr:" +
                          std::to_string(reinterpret_cast<uintptr_t>(added[0])) + "\"");
}

TEST_F(TICDClientConnListTest, LoggedInConnectionIsDestroyedOnlyAfterLogoutAndLastRelease)
{
    TICDClientConn* c = AddConn("10.0.0.2", 6000, clfLoggedIn);
    c->AddRef();
    list.Delete(c);
    EXPECT_FALSE(list.Contains(c));
    EXPECT_EQ(list.PendingCount(), 1);
    EXPECT_EQ(Count("TClientConnList.FreeDP.Post(WM_CONNECTIONDESTROY)"), 0);
    loop.ProcessPending(0);
    EXPECT_EQ(list.PendingCount(), 1);

    c->Lock();
    c->LoginState = clfLoggedOut;
    c->Unlock();
    c->Release();
    EXPECT_EQ(Count("TClientConnList.FreeDP.Post(WM_CONNECTIONDESTROY)"), 1);
    ASSERT_TRUE(PumpUntil([&] { return Count("TClientConnList.Destroy") == 1; }));
    EXPECT_EQ(list.PendingCount(), 0);
    {
        std::scoped_lock g(logMutex);
        EXPECT_NE(log[1].find("\"Idx:0\""), std::string::npos);
    }
}

TEST_F(TICDClientConnListTest, ReferenceHeldOnAnotherThreadDelaysTheDestroyUntilItsRelease)
{
    TICDClientConn* c = AddConn("10.0.0.3", 6001);
    std::mutex m;
    std::condition_variable cv;
    bool referenced = false, releaseNow = false;
    std::thread handler([&] {
        c->AddRef();
        {
            std::unique_lock lk(m);
            referenced = true;
            cv.notify_all();
            cv.wait(lk, [&] { return releaseNow; });
        }
        c->Lock();  // still a valid connection while referenced
        c->Unlock();
        c->Release();
    });
    {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return referenced; });
    }
    list.Delete(c);
    for (int i = 0; i < 5; ++i) loop.ProcessPending(10);
    EXPECT_EQ(Count("TClientConnList.Destroy"), 0);
    EXPECT_EQ(list.PendingCount(), 1);
    {
        std::scoped_lock lk(m);
        releaseNow = true;
        cv.notify_all();
    }
    ASSERT_TRUE(PumpUntil([&] { return Count("TClientConnList.Destroy") == 1; }));
    handler.join();
    EXPECT_EQ(list.PendingCount(), 0);
}

TEST_F(TICDClientConnListTest, DestroyThatFindsTheConnectionInUseAgainLeavesItPending)
{
    TICDClientConn* c = AddConn("10.0.0.4", 6002);
    list.Delete(c);  // posts at once: logged out, destroyable, unused
    EXPECT_EQ(Count("TClientConnList.FreeDP.Post(WM_CONNECTIONDESTROY)"), 1);
    c->AddRef();     // in use again before the message arrives
    ASSERT_TRUE(PumpUntil([&] { return Count("TClientConnList.Pending") == 1; }));
    EXPECT_EQ(list.PendingCount(), 1);
    {
        std::scoped_lock g(logMutex);
        EXPECT_NE(log.back().find("\"SEM:1\""), std::string::npos);
    }
    std::thread other([&] {
        c->Lock();
        c->Unlock();
    });
    other.join();
    c->Release();
    ASSERT_TRUE(PumpUntil([&] { return Count("TClientConnList.Destroy") == 1; }));
}

TEST_F(TICDClientConnListTest, SecondDestroyMessageForAFreedConnectionDoesNothing)
{
    TICDClientConn* c = AddConn("10.0.0.5", 6003);
    list.Delete(c);
    c->FreeDP();  // a second message for the same connection
    EXPECT_EQ(Count("TClientConnList.FreeDP.Post(WM_CONNECTIONDESTROY)"), 2);
    ASSERT_TRUE(PumpUntil([&] { return loop.PendingTasks() == 0 && Count("TClientConnList.Destroy") == 1; }));
    loop.ProcessPending(0);
    EXPECT_EQ(Count("TClientConnList.Destroy"), 1);
}

TEST_F(TICDClientConnListTest, NotDestroyableConnectionStaysPending)
{
    TICDClientConn* c = AddConn("10.0.0.6", 6004);
    c->Destroyable = false;
    list.Delete(c);
    loop.ProcessPending(0);
    EXPECT_EQ(list.PendingCount(), 1);
    c->Lock();
    c->Destroyable = true;
    c->Unlock();
    list.Delete(c);  // asked again while pending
    ASSERT_TRUE(PumpUntil([&] { return list.PendingCount() == 0; }));
}

TEST_F(TICDClientConnListTest, FindByAgentAndExtensionInUseIgnoreLoggedOutConnections)
{
    auto* agent = reinterpret_cast<TICDAgentDetails*>(0x1000);  // only compared
    TICDClientConn* out = AddConn("10.0.0.7", 1, clfLoggedOut);
    out->Extension = "4711";
    out->Agent = agent;
    EXPECT_FALSE(list.IsExtensionInUse("4711"));
    EXPECT_FALSE(list.FindByAgent(agent));

    TICDClientConn* in = AddConn("10.0.0.8", 2, clfLoggedOutTidyUp);
    in->Extension = "4711";
    in->Agent = agent;
    EXPECT_TRUE(list.IsExtensionInUse("4711"));
    EXPECT_FALSE(list.IsExtensionInUse("471"));
    {
        const TClientConnUse found = list.FindByAgent(agent);
        EXPECT_EQ(found.get(), in);
        EXPECT_EQ(in->UseCount(), 1u);
    }
    EXPECT_EQ(in->UseCount(), 0u);
}

// A connection found by its agent may be logged out and deleted by another
// thread (a disconnect, a remote logout) before the finder is done with it:
// the find holds it in use, so the destroy waits for the use to go.
TEST_F(TICDClientConnListTest, AConnectionFoundByItsAgentOutlivesItsLogoutUntilTheFinderLetsItGo)
{
    auto* agent = reinterpret_cast<TICDAgentDetails*>(0x2000);  // only compared
    TICDClientConn* c = AddConn("10.0.0.9", 3, clfLoggedIn);
    c->Agent = agent;
    TClientConnUse found = list.FindByAgent(agent);
    ASSERT_EQ(found.get(), c);
    std::thread logout([&] {
        c->Lock();
        c->LoginState = clfLoggedOut;
        c->Agent = nullptr;
        c->Unlock();
        list.Delete(c);
    });
    logout.join();
    // A destroy the delete had posted would run here.
    loop.ProcessPending(0);
    EXPECT_EQ(Count("TClientConnList.Destroy"), 0);
    // Still a connection (AddressSanitizer: no use after free).
    EXPECT_EQ(found->ReportAddress(), "IP:10.0.0.9:3");
    EXPECT_EQ(list.PendingCount(), 1);
    found.Reset();
    ASSERT_TRUE(PumpUntil([&] { return Count("TClientConnList.Destroy") == 1; }));
    EXPECT_EQ(list.PendingCount(), 0);
    EXPECT_FALSE(list.FindByAgent(agent));
}

// The extension check of a logon runs beside other logons and logouts,
// which set a connection's extension and login state under its lock: it reads
// them under that lock too (ThreadSanitizer sees the race otherwise).
TEST_F(TICDClientConnListTest, TheExtensionCheckReadsEachConnectionUnderItsLock)
{
    TICDClientConn* c = AddConn("10.0.0.10", 4, clfLoggedOut);
    std::atomic<bool> stop{false};
    std::atomic<int> turns{0};
    std::thread logons([&] {
        for (int i = 0; !stop || i < 2; ++i) {
            c->Lock();
            c->Extension = i % 2 == 0 ? "4711" : "4712";
            c->LoginState = i % 2 == 0 ? clfLoggedIn : clfLoggedOut;
            c->Unlock();
            ++turns;
        }
        c->Lock();
        c->Extension = "4711";
        c->LoginState = clfLoggedIn;
        c->Unlock();
    });
    // Logged in only ever at 4711: a torn read would see 4712 in use.
    for (int i = 0; i < 2000 || turns.load() == 0; ++i) ASSERT_FALSE(list.IsExtensionInUse("4712")) << i;
    stop = true;
    logons.join();
    EXPECT_TRUE(list.IsExtensionInUse("4711"));
}

// A remote logon links a parent and its session; the session can go by a
// path that does not unlink it (its agent logged out elsewhere). The destroy
// clears every link to it, so the parent never keeps freed memory as its
// partner; a link from a connection of no list is left alone.
TEST_F(TICDClientConnListTest, APartnersDestroyClearsEveryLinkToIt)
{
    TICDClientConn* parent = AddConn("10.0.0.20", 20, clfLoggedIn);
    TICDClientConn* other = AddConn("10.0.0.21", 21, clfLoggedIn);
    TICDClientConn* session = AddConn("10.0.0.22", 22, clfLoggedIn);
    TICDClientConn companion(nullptr);  // of no list
    parent->PartnerConnection = session;
    session->PartnerConnection = parent;
    other->PartnerConnection = session;  // a link that is not mutual
    companion.PartnerConnection = other;

    session->Lock();
    session->LoginState = clfLoggedOut;
    session->Unlock();
    list.Delete(session);
    ASSERT_TRUE(PumpUntil([&] { return Count("TClientConnList.Destroy") == 1; }));
    EXPECT_EQ(parent->PartnerConnection.load(), nullptr);
    EXPECT_EQ(other->PartnerConnection.load(), nullptr);
    EXPECT_FALSE(parent->PartnerUse());  // AddressSanitizer: no use of the freed session
    EXPECT_EQ(companion.PartnerConnection.load(), other);
}

// A thread that follows a partner holds it through PartnerUse: the partner's
// logout and delete on another thread leave it pending until the use goes;
// inside a walk that holds the list the use is taken without locking it again.
TEST_F(TICDClientConnListTest, APartnerHeldInUseOutlivesItsLogoutAndIsTakenInsideAWalk)
{
    TICDClientConn* parent = AddConn("10.0.0.23", 23, clfLoggedIn);
    TICDClientConn* session = AddConn("10.0.0.24", 24, clfLoggedIn);
    parent->PartnerConnection = session;
    session->PartnerConnection = parent;
    list.Lock();
    {
        const TClientConnUse inWalk = parent->PartnerUse();  // the ranked lock aborts on a second take
        EXPECT_EQ(inWalk.get(), session);
    }
    list.Unlock();
    EXPECT_FALSE(list.HeldByThisThread());

    TClientConnUse held = parent->PartnerUse();
    ASSERT_EQ(held.get(), session);
    EXPECT_EQ(session->UseCount(), 1u);
    std::thread logout([&] {
        session->Lock();
        session->LoginState = clfLoggedOut;
        session->Unlock();
        list.Delete(session);
    });
    logout.join();
    loop.ProcessPending(0);
    EXPECT_EQ(Count("TClientConnList.Destroy"), 0);
    EXPECT_EQ(held->ReportAddress(), "IP:10.0.0.24:24");
    held.Reset();
    ASSERT_TRUE(PumpUntil([&] { return Count("TClientConnList.Destroy") == 1; }));
    EXPECT_EQ(parent->PartnerConnection.load(), nullptr);
}

// A partner is followed under a connection's lock only inside a walk that
// holds the list: there the use (which takes the partner's lock) is allowed;
// without the list, or for a connection of no list, a debug build stops the
// thread before it takes a second connection's lock.
TEST_F(TICDClientConnListTest, APartnerIsFollowedUnderAConnectionsLockOnlyInsideAWalk)
{
    TICDClientConn* parent = AddConn("10.0.0.27", 27, clfLoggedIn);
    TICDClientConn* session = AddConn("10.0.0.28", 28, clfLoggedIn);
    parent->PartnerConnection = session;
    list.Lock();
    parent->Lock();
    {
        const TClientConnUse inWalk = parent->PartnerUse();
        EXPECT_EQ(inWalk.get(), session);
    }
    parent->Unlock();
    list.Unlock();
#if BRENVO_LOCK_ORDER_CHECKED
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* refused = "a partner followed under a client connection's lock without the client list";
    EXPECT_DEATH(
        {
            parent->Lock();
            (void)parent->PartnerUse();
        },
        refused)
        << "a listed connection, outside a walk";
    EXPECT_DEATH(
        {
            TICDClientConn companion(nullptr);  // of no list
            companion.PartnerConnection = session;
            companion.Lock();
            (void)companion.PartnerUse();
        },
        refused)
        << "a connection of no list";
    EXPECT_DEATH(
        {
            session->Lock();  // another connection's lock
            (void)parent->PartnerUse();
        },
        refused)
        << "another connection's lock held";
#endif
}

// Sessions linked to one parent come and go (logon, logout, destroy on the
// list's loop) while another thread follows the parent's partner as the
// permission checks do. Without the hold and the destroy's unlinking the
// reader reads freed sessions (AddressSanitizer, ThreadSanitizer).
TEST_F(TICDClientConnListTest, FollowingAPartnerWhileSessionsComeAndGoReadsNoFreedSession)
{
    TICDClientConn* parent = AddConn("10.0.0.25", 25, clfLoggedIn);
    std::atomic<int> seen{0};
    // Stopped and joined also when an assertion below returns early.
    std::jthread reader([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            if (const TClientConnUse partner = parent->PartnerUse()) {
                // Written once before the link is made.
                if (partner->ClientTypeText() == "ctSupervisor" && partner->Port == 26) ++seen;
            }
            std::this_thread::yield();  // leaves the list's lock to the destroys
        }
    });
    constexpr int sessions = 100;
    for (int i = 0; i < sessions; ++i) {
        auto made = std::make_unique<TICDClientConn>(nullptr);
        made->ClientType = 1;
        made->Port = 26;
        made->LoginState = clfLoggedIn;
        TICDClientConn* session = list.Add(std::move(made));
        session->PartnerConnection = parent;
        parent->PartnerConnection = session;
        // The reader is seen following a live link at least once.
        if (i == 0) ASSERT_TRUE(PumpUntil([&] { return seen.load() > 0; }));
        // The session's agent logged out elsewhere: no unlink by the logout.
        session->Lock();
        session->LoginState = clfLoggedOut;
        session->Unlock();
        list.Delete(session);
        ASSERT_TRUE(PumpUntil([&] { return Count("TClientConnList.Destroy") == i + 1; })) << i;
    }
    reader.request_stop();
    reader.join();
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(parent->PartnerConnection.load(), nullptr);
}

TEST_F(TICDClientConnListTest, DestroyingTheListFreesLiveAndPendingAndOrphansQueuedMessages)
{
    auto owned = std::make_unique<TICDClientConnList>();
    ASSERT_TRUE(owned->AllocateHandle(&loop));
    owned->Add(std::make_unique<TICDClientConn>(nullptr));
    auto pending = std::make_unique<TICDClientConn>(nullptr);
    pending->LoginState = clfLoggedIn;
    TICDClientConn* p = owned->Add(std::move(pending));
    owned->Delete(p);
    TICDClientConn* posted = owned->Add(std::make_unique<TICDClientConn>(nullptr));
    owned->Delete(posted);  // a destroy task is queued
    EXPECT_EQ(owned->PendingCount(), 2);
    owned.reset();          // AddressSanitizer: nothing leaks
    loop.ProcessPending(0); // the queued task finds no list
}

TEST(TICDClientConn, TextsOfClientTypesAndLoginStates)
{
    TICDClientConn c(nullptr);
    const std::pair<uint16_t, const char*> types[] = {{0, "ctAgent"},       {1, "ctSupervisor"}, {2, "ctWallboard"},
                                                      {3, "ctApplication"}, {4, "ctOperator"},   {10, "ctOther"},
                                                      {9, "ct[9]"}};
    for (const auto& [type, text] : types) {
        c.ClientType = type;
        EXPECT_EQ(c.ClientTypeText(), text);
    }
    c.LoginState = clfLoggedOutTidyUp;
    EXPECT_EQ(c.LoginStateText(), "clfLoggedOutTidyUp");
    c.LoginState = static_cast<TICDClientLoginState>(7);
    EXPECT_EQ(c.LoginStateText(), "clf[7]");
    EXPECT_TRUE(c.Destroyable);
    EXPECT_EQ(c.DeviceOptionCode, 1);
    EXPECT_FALSE(c.CanRemove() && c.Connected);
    c.Release();  // without AddRef: the count stays at 0
    EXPECT_EQ(c.UseCount(), 0u);
    EXPECT_FALSE(c.FreeDP());  // no owner: nothing posted
}

TEST(TICDClientConn, AgentSlotsCopyBothWaysAndNeedAnAgent)
{
    TICDClientConn c(nullptr);
    EXPECT_EQ(c.ReadyEventSlot.RecordNo, -1);
    c.LogonEventSlot.RecordNo = 5;
    c.LoadAgentSlots();  // no agent: nothing
    c.SaveAgentSlots();
    EXPECT_EQ(c.LogonEventSlot.RecordNo, 5);

    TICDAgentDetails agent;
    agent.ReadyEventSlot = {12, common::TDateTime(46000.5)};
    c.Agent = &agent;
    c.LoadAgentSlots();
    EXPECT_EQ(c.ReadyEventSlot.RecordNo, 12);
    EXPECT_EQ(c.ReadyEventSlot.Time, common::TDateTime(46000.5));
    EXPECT_EQ(c.LogonEventSlot.RecordNo, -1);

    c.OtherEventSlot.RecordNo = 77;
    c.SaveAgentSlots();
    EXPECT_EQ(agent.OtherEventSlot.RecordNo, 77);
}
