// The LDAP session's change notifications (and what slapd cannot show:
// a server without the paging control, an attribute without values) against
// ldapsimd as a child process on loopback.
#include "common/ldap/TQuarnLDAP.h"
#include "common/platform/TMessageLoop.h"
#include "common/tests/LoopbackPeer.h"
#include "tools/ctisim/client/TSimDaemon.h"
#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace common {
namespace {

using common::testsupport::PumpUntil;
using common::testsupport::WaitUntil;

// The tests rely on these exact entries: empty=description gives alice an attribute without
// values, carol is there to be deleted, and a search for persons expects alice before carol.
const char* const kEntries =
    "user dn=cn=admin,dc=sim password=simsecret\n"
    "entry dn=dc=sim objectClass=domain dc=sim\n"
    "entry dn=cn=alice,dc=sim objectClass=person cn=alice sn=Able empty=description\n"
    "entry dn=cn=carol,dc=sim objectClass=person cn=carol sn=Cole\n";

// A copy of what one change event passed, with the thread it ran on, so that the test's own thread
// can check it after the handler has returned.
struct TChange {
    int32_t Type;
    int32_t Reason;
    std::string DN;
    std::string BaseDN;
    std::string GUID;
    std::vector<TQDLField> Fields;
    std::thread::id Thread;
};

// Each test gets its own daemon and entry file, so pushed changes and faults do not carry over.
// Change events arrive on the session's notification thread while the test reads the lists, hence
// the lock in every handler and accessor.
class TLdapSimNotification : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/ldapsim-entries.XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        entryFile_ = name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the daemon is started with it.
        std::ofstream(entryFile_) << kEntries;
        daemon_ = std::make_unique<ctisim::TSimDaemon>(LDAPSIMD_PATH, "ldapsim",
                                                        std::vector<std::string>{"--entries", entryFile_});
        std::string error;
        ASSERT_TRUE(daemon_->Start(error)) << error;
    }
    void TearDown() override
    {
        // The session goes first, while the daemon it is connected to still runs and the lists its
        // handlers write to still exist.
        session_.reset();
        daemon_.reset();
        std::filesystem::remove(entryFile_);
    }

    // Replaces any earlier session, so a reference from a previous call is dead after the next
    // one. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    TQuarnLDAP& Session(TDirectoryType kind)
    {
        session_ = std::make_unique<TQuarnLDAP>();
        // The handlers are set before Init and Login so that errors from those calls are recorded
        // too.
        session_->OnLDAPErrorEvent = [this](const std::string& t) {
            std::scoped_lock lock(mutex_);
            errors_.push_back(t);
        };
        session_->OnLDAPNotificationEvent = [this](int32_t type, int32_t reason, TQDLRecord& r) {
            std::scoped_lock lock(mutex_);
            // The end of a search comes through the same event, with its result code in reason. It
            // is kept apart so that ChangeCount counts changes alone.
            if (type == ET_SearchResult) {
                searchResults_.push_back(reason);
                return;
            }
            changes_.push_back({type, reason, r.FDN, r.FBaseDN, r.FGUID, r.FFields, std::this_thread::get_id()});
        };
        EXPECT_EQ(session_->Init("127.0.0.1", daemon_->Port(), kind, false), 0);
        EXPECT_EQ(session_->Login("cn=admin,dc=sim", "simsecret", 3), 0);
        return *session_;
    }

    // Asks the server how many change searches it holds. An answer without the field reads as -1,
    // a value no test waits for.
    int ChangeSearches() { return std::stoi(daemon_->Command({"state"}).Line.Text("changesearches", "-1")); }
    int32_t Push(const std::vector<std::string>& words) { return daemon_->Command(words).Rc; }

    size_t ChangeCount()
    {
        std::scoped_lock lock(mutex_);
        return changes_.size();
    }
    // Returns a copy: the notification thread may append to the vector, and so move its elements,
    // as soon as the lock is released.
    TChange Change(size_t i)
    {
        std::scoped_lock lock(mutex_);
        return changes_.at(i);
    }
    // Matches the start of a message only, so a test can leave out the trailing parts it does not
    // want to fix.
    bool ErrorSeen(const std::string& start)
    {
        std::scoped_lock lock(mutex_);
        return std::any_of(errors_.begin(), errors_.end(), [&](const auto& e) { return e.rfind(start, 0) == 0; });
    }
    // Waits for the n-th change event.
    bool AwaitChanges(size_t n)
    {
        return WaitUntil([&] { return ChangeCount() >= n; });
    }
    // Gives the first field of that name, or null. The pointer points into c and is valid only as
    // long as c is.
    static const TQDLField* Field(const TChange& c, const std::string& name)
    {
        for (const auto& f : c.Fields)
            if (f.FName == name) return &f;
        return nullptr;
    }

    std::string entryFile_;
    std::unique_ptr<ctisim::TSimDaemon> daemon_;
    // Search results arrive while PumpUntil runs this loop. It is declared before session_ and so
    // destroyed after it.
    TMessageLoop loop_;
    std::unique_ptr<TQuarnLDAP> session_;
    std::mutex mutex_;
    std::vector<std::string> errors_;
    std::vector<TChange> changes_;
    std::vector<int32_t> searchResults_;
};

TEST_F(TLdapSimNotification, PersistentSearchChangesAreClassifiedByTheirReRead)
{
    auto& s = Session(DT_IP);
    ASSERT_EQ(s.EnableNotification("dc=sim", 2, "sn", true), 0);
    EXPECT_TRUE(s.NotificationThreadRunning());
    // A change reaches only searches the server already holds, so the test waits for the
    // registration before it pushes anything.
    ASSERT_TRUE(WaitUntil([&] { return ChangeSearches() == 1; }));
    // Twice starts one thread and one registration.
    EXPECT_EQ(s.EnableNotification("dc=sim", 2, "sn", true), 0);

    ASSERT_EQ(Push({"change", "op=add", "dn=cn=bob,dc=sim", "objectClass=person", "cn=bob", "sn=Baker"}), 0);
    // Each change is awaited before the next is pushed, so that index 0, 1 and 2 are surely the
    // add, the modify and the delete.
    ASSERT_TRUE(AwaitChanges(1));
    ASSERT_EQ(Push({"change", "op=modify", "dn=cn=alice,dc=sim", "sn=Allen"}), 0);
    ASSERT_TRUE(AwaitChanges(2));
    ASSERT_EQ(Push({"change", "op=delete", "dn=cn=carol,dc=sim"}), 0);
    ASSERT_TRUE(AwaitChanges(3));
    EXPECT_EQ(ChangeSearches(), 1);

    const auto added = Change(0), modified = Change(1), deleted = Change(2);
    EXPECT_EQ(added.Type, ET_Added);
    EXPECT_EQ(modified.Type, ET_Modified);
    EXPECT_EQ(deleted.Type, ET_Deleted);
    for (const auto& c : {added, modified, deleted}) {
        EXPECT_EQ(c.Reason, 0);
        EXPECT_EQ(c.BaseDN, "dc=sim");
        // With DT_IP the DN stands in for the GUID; the DT_AD test below expects hexadecimal
        // digits instead.
        EXPECT_EQ(c.GUID, c.DN);
        // Change events run on the notification thread, not the owner's.
        EXPECT_NE(c.Thread, std::this_thread::get_id());
        // This holds for the deleted entry too, which can no longer be read, so the field has to
        // come with the change itself.
        ASSERT_NE(Field(c, "modifytimestamp"), nullptr) << c.DN;
    }
    EXPECT_EQ(added.DN, "cn=bob,dc=sim");
    EXPECT_EQ(deleted.DN, "cn=carol,dc=sim");
    // The re-read entry's attributes follow the change entry's own.
    ASSERT_NE(Field(modified, "objectClass"), nullptr);
    EXPECT_EQ(Field(modified, "objectClass")->FValues, std::vector<std::string>{"person"});
    EXPECT_EQ(Field(deleted, "objectClass"), nullptr);  // nothing to re-read
    // Field returns the first match, so this checks the earliest sn in the record.
    EXPECT_EQ(Field(modified, "sn")->FValues, std::vector<std::string>{"Allen"});

    const auto start = std::chrono::steady_clock::now();
    // The call that switches notification off returns only after the thread has ended, which is
    // why the next line needs no wait.
    EXPECT_EQ(s.EnableNotification("dc=sim", 2, "sn", false), 0);
    EXPECT_FALSE(s.NotificationThreadRunning());
    // The thread notices a stop within its 2 s wait (a generous bound: no hang).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Every case pushes op=modify on the same entry, so the expected type can come only from the
// counters, times and isDeleted flag sent along.
TEST_F(TLdapSimNotification, ADChangeEntriesAreClassifiedByTheirCounters)
{
    struct TCase {
        std::vector<std::string> Fields;
        int32_t Type;
    };
    // Equal counters mean added, even with isDeleted=TRUE. With 10 before 20, isDeleted=TRUE means
    // deleted; otherwise equal times mean added and different times modified. A created counter
    // above the changed one is left unclassified. Counters past 32 bits compare like small ones,
    // and a lower-case "true" does not count as deleted.
    const std::vector<TCase> cases = {
        {{"uSNCreated=10", "uSNChanged=10", "isDeleted=TRUE"}, ET_Added},
        {{"uSNCreated=10", "uSNChanged=20", "isDeleted=TRUE"}, ET_Deleted},
        {{"uSNCreated=10", "uSNChanged=20", "whenCreated=t1", "whenChanged=t1"}, ET_Added},
        {{"uSNCreated=10", "uSNChanged=20", "whenCreated=t1", "whenChanged=t2"}, ET_Modified},
        {{"uSNCreated=20", "uSNChanged=10"}, ET_Unclassified},
        {{"uSNCreated=4294967296", "uSNChanged=4294967297", "whenCreated=t1", "whenChanged=t2"}, ET_Modified},
        {{"uSNCreated=10", "uSNChanged=20", "isDeleted=true", "whenCreated=t1", "whenChanged=t2"}, ET_Modified},
    };
    auto& s = Session(DT_AD);
    ASSERT_EQ(s.EnableNotification("dc=sim", 2, "", true), 0);
    ASSERT_TRUE(WaitUntil([&] { return ChangeSearches() == 1; }));
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> words = {"change", "op=modify", "dn=cn=alice,dc=sim"};
        words.insert(words.end(), cases[i].Fields.begin(), cases[i].Fields.end());
        ASSERT_EQ(Push(words), 0);
        ASSERT_TRUE(AwaitChanges(i + 1));
        const auto c = Change(i);
        EXPECT_EQ(c.Type, cases[i].Type) << "case " << i;
        EXPECT_EQ(c.DN, "cn=alice,dc=sim");
        EXPECT_NE(c.Thread, std::this_thread::get_id());
        // objectGUID's 16 bytes as 32 hexadecimal digits, zero bytes included.
        EXPECT_EQ(c.GUID.size(), 32u);
        EXPECT_EQ(c.GUID.substr(0, 4), "5A00");
    }
}

// The fault is set before the session registers. EnableNotification still returns 0 because the
// refusal is seen later, on the thread, as code 12, LDAP's unavailableCriticalExtension.
TEST_F(TLdapSimNotification, ARefusedControlEndsTheThreadWithTheServersCode)
{
    ASSERT_EQ(Push({"fault", "kind=refuse"}), 0);
    auto& s = Session(DT_IP);
    ASSERT_EQ(s.EnableNotification("dc=sim", 2, "", true), 0);
    ASSERT_TRUE(WaitUntil([&] { return ErrorSeen("\"TNotificationThread\",\"Terminating\",\"ErrorCode:12\""); }));
    EXPECT_EQ(ChangeCount(), 0u);
    // The thread is still held until notification is switched off.
    EXPECT_TRUE(s.NotificationThreadRunning());
    EXPECT_EQ(s.EnableNotification("dc=sim", 2, "", false), 0);
    EXPECT_FALSE(s.NotificationThreadRunning());
}

// Code 32 is LDAP's noSuchObject: the base DN is checked before anything is registered.
TEST_F(TLdapSimNotification, AFailedRegistrationIsNotRepeatedUntilLogout)
{
    auto& s = Session(DT_IP);
    EXPECT_EQ(s.EnableNotification("ou=nowhere,dc=sim", 2, "", true), 32);
    EXPECT_FALSE(s.NotificationThreadRunning());
    EXPECT_TRUE(ErrorSeen("\"RegisterForNotifications\",\"CheckBaseDN\",\"BaseDN:ou=nowhere,dc=sim\",\"ErrorCode:32\""));
    EXPECT_TRUE(ErrorSeen("\"EnableNotification\",\"RegisterForNotifications\",\"ErrorCode:32\""));
    // The registration counts as made: the thread starts, but nothing is registered.
    EXPECT_EQ(s.EnableNotification("dc=sim", 2, "", true), 0);
    EXPECT_TRUE(s.NotificationThreadRunning());
    EXPECT_EQ(ChangeSearches(), 0);
    // A new login may register afresh.
    EXPECT_EQ(s.Logout(), 0);
    EXPECT_FALSE(s.NotificationThreadRunning());
    // The same session object logs in again. Session() would build a new one and show nothing
    // about what Logout resets.
    ASSERT_EQ(s.Init("127.0.0.1", daemon_->Port(), DT_IP, false), 0);
    ASSERT_EQ(s.Login("cn=admin,dc=sim", "simsecret", 3), 0);
    EXPECT_EQ(s.EnableNotification("dc=sim", 2, "", true), 0);
    EXPECT_TRUE(WaitUntil([&] { return ChangeSearches() == 1; }));
}

// The expected message stops before the error code, so the test does not depend on which code a
// dropped connection gives. Logout must still succeed with the connection gone.
TEST_F(TLdapSimNotification, ADroppedConnectionEndsTheThread)
{
    auto& s = Session(DT_AD);
    ASSERT_EQ(s.EnableNotification("dc=sim", 2, "", true), 0);
    ASSERT_TRUE(WaitUntil([&] { return ChangeSearches() == 1; }));
    ASSERT_EQ(Push({"fault", "kind=drop"}), 0);
    ASSERT_TRUE(WaitUntil([&] { return ErrorSeen("\"TNotificationThread\",\"Terminating\""); }));
    EXPECT_EQ(ChangeCount(), 0u);
    EXPECT_EQ(s.Logout(), 0);
}

// Code 93 is the C LDAP API's "control not found". It comes back three ways: from FindRecord, in
// the search event and as the code once the records are read.
TEST_F(TLdapSimNotification, APagedSearchWithoutThePagingControlReportsItWhileItsEntriesStayReadable)
{
    auto& s = Session(DT_AD);
    TQDLRecord r;
    EXPECT_EQ(s.FindRecord("(objectClass=person)", "dc=sim", 0, 500, 2, r), 93);
    ASSERT_TRUE(PumpUntil(loop_, [&] {
        std::scoped_lock lock(mutex_);
        return !searchResults_.empty();
    }));
    EXPECT_EQ(searchResults_[0], 93);
    int32_t code = -1;
    std::vector<std::string> dns;
    while (s.GetResultRecord(r, code)) {
        dns.push_back(r.FDN);
        // The record is reused, so it is emptied before the next read.
        r.Clear();
    }
    EXPECT_EQ(dns, (std::vector<std::string>{"cn=alice,dc=sim", "cn=carol,dc=sim"}));
    EXPECT_EQ(code, 93);
    // Reading past the end stays false however often it is repeated.
    EXPECT_FALSE(s.GetResultRecord(r, code));
    EXPECT_FALSE(s.GetResultRecord(r, code));
}

TEST_F(TLdapSimNotification, OnlyPagedSearchesCarryTheirTimeOutAsATimeLimit)
{
    struct TCase {
        TDirectoryType Kind;
        int32_t TimeOutMs;
        int TimeLimit;  // seconds the server was sent
    };
    // Milliseconds are cut to whole seconds, so 1500 gives 1. Zero and negative time-outs give 0,
    // which in LDAP means no limit. The DT_IP search is not paged and sends 0 even for 4000 ms.
    const std::vector<TCase> cases = {{DT_AD, 0, 0}, {DT_AD, -5, 0}, {DT_AD, 1500, 1}, {DT_AD, 4000, 4},
                                      {DT_IP, 4000, 0}};
    for (const auto& c : cases) {
        auto& s = Session(c.Kind);
        {
            // Without this the result of the previous case would satisfy the wait below at once.
            std::scoped_lock lock(mutex_);
            searchResults_.clear();
        }
        TQDLRecord r;
        // The return value is not checked, since a paged search against this server ends with 93
        // anyway; only the limit it sent matters.
        s.FindRecord("(objectClass=person)", "dc=sim", c.TimeOutMs, 500, 2, r);
        ASSERT_TRUE(PumpUntil(loop_, [&] {
            std::scoped_lock lock(mutex_);
            return !searchResults_.empty();
        }));
        EXPECT_EQ(daemon_->Command({"state"}).Line.Text("timelimit"), std::to_string(c.TimeLimit))
            << c.TimeOutMs << " ms";
    }
}

// The server waits 3000 ms and the search allows 500 ms, so the client gives up first with 85, the
// C LDAP API's time-out code. Half a second is cut to a time limit of 0, so the server is not the
// one to end it.
TEST_F(TLdapSimNotification, APageThatTakesLongerThanItsTimeOutFailsWithTheTimeOutCode)
{
    auto& s = Session(DT_AD);
    ASSERT_EQ(Push({"fault", "kind=delay", "ms=3000"}), 0);
    TQDLRecord r;
    EXPECT_EQ(s.FindRecord("(objectClass=person)", "dc=sim", 500, 500, 2, r), 85);
    EXPECT_TRUE(ErrorSeen("\"GetADPage\",\"ldap_search_ext_s\",\"ErrorCode:85\""));
    int32_t code = -1;
    ASSERT_TRUE(PumpUntil(loop_, [&] {
        std::scoped_lock lock(mutex_);
        return !searchResults_.empty();
    }));
    EXPECT_FALSE(s.GetResultRecord(r, code));
}

// The attribute must be present with no values, which is different from being left out of the
// record.
TEST_F(TLdapSimNotification, AnAttributeWithoutValuesGivesAnEmptyValueList)
{
    auto& s = Session(DT_IP);
    TQDLRecord r;
    ASSERT_EQ(s.FindRecord("(cn=alice)", "dc=sim", 0, 0, 2, r), 0);
    ASSERT_TRUE(PumpUntil(loop_, [&] {
        std::scoped_lock lock(mutex_);
        return !searchResults_.empty();
    }));
    EXPECT_EQ(searchResults_[0], 0);
    int32_t code = -1;
    ASSERT_TRUE(s.GetResultRecord(r, code));
    const auto d = std::find_if(r.FFields.begin(), r.FFields.end(), [](const auto& f) { return f.FName == "description"; });
    ASSERT_NE(d, r.FFields.end());
    EXPECT_TRUE(d->FValues.empty());
    EXPECT_FALSE(s.GetResultRecord(r, code));
}

TEST_F(TLdapSimNotification, TheToolSendsCommandsAndPrintsTheAnswer)
{
    // The bare word "add" is deliberate: the tool has to turn it into op=add. Error output is
    // merged in so that a failure shows the tool's own message.
    const std::string command =
        std::string(LDAPSIM_TOOL_PATH) + " --socket " + daemon_->SocketPath() + " change add dn=cn=dan,dc=sim sn=Dunn 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // The exit code has a meaning only if the tool exited normally; an end by signal becomes -1
    // and fails the check.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << out;
    // No session is logged in here, so the change is pushed to no search, yet the entry must still
    // appear in the server's state.
    EXPECT_NE(out.find("pushed=0"), std::string::npos) << out;
    const auto dns = daemon_->Command({"state"}).Line.All("dn");
    EXPECT_NE(std::find(dns.begin(), dns.end(), "cn=dan,dc=sim"), dns.end());
    // A bad command is refused with a reason.
    EXPECT_EQ(Push({"change", "op=rename", "dn=cn=dan,dc=sim"}), -1);
}

}  // namespace
}  // namespace common
