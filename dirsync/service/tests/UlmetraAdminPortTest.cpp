// The built program's administration port as a local user meets it: only
// the service's user, root and the admin group are served (peer user from
// the kernel), a connection that does not log on loses its place, a flood of
// connections of another user from many loopback addresses keeps none while
// an administration client logs on, and a property write stores only what
// the service takes, with the trace file kept in the program folder also
// when the registry names one elsewhere at start.
#include "common/platform/TRegistry.h"
#include "common/protocol/DirSyncPortRecords.h"
#include "common/tests/LoopbackPeer.h"
#include "common/tests/ProcessFixture.h"
#include "common/tests/TiedChild.h"
#include "dirsync/service/TQuarnUlmetra.h"
#include "dirsync/service/tests/AdminTestClient.h"

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace dirsync {
namespace {

using namespace std::chrono_literals;
using namespace common;

const std::string kService = "\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server";

// A connected socket to the port from the loopback address `from`; -1 when
// the connection cannot be made.
int ConnectFrom(const char* from, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs `work` in a child that has dropped root to `user` (its own group
// only); the child's exit status, or -1.
template <class Work>
int RunAs(uid_t user, gid_t group, Work work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(90);
        ::_exit(work());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Logs on with the administration client's name; 0 when the port answered
// with a confirmation, 1 when it closed the connection without a reply, 2
// otherwise. Only system calls: it runs in a forked child.
int TryLogOn(uint16_t port, const TDirSyncBytes& frame)
{
    const int fd = ConnectFrom("127.0.0.1", port);
    if (fd < 0) return 2;
    int result = 2;
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size())) {
        pollfd p{fd, POLLIN, 0};
        uint8_t reply[16] = {};
        if (::poll(&p, 1, 60000) == 1) {
            const ssize_t got = ::recv(fd, reply, sizeof reply, MSG_WAITALL);
            // The first frame: a 12-byte confirmation (type 1).
            if (got >= 16 && reply[8] == TCPIP_CONFIRMATION) result = 0;
            if (got <= 0) result = 1;
        }
    }
    ::close(fd);
    return result;
}

class UlmetraAdminPort : public testsupport::TProcessFixture {
protected:
    void SetUp() override
    {
        TProcessFixture::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "the peers of other users need root to be made";
        const passwd* nobody = ::getpwnam("nobody");
        const group* own = nobody ? ::getgrgid(nobody->pw_gid) : nullptr;
        if (!own) GTEST_SKIP() << "no user nobody with a group";
        member_ = nobody->pw_uid;
        memberGroup_ = nobody->pw_gid;
        adminGroup_ = own->gr_name;
        adminPort_ = testsupport::FreeLoopbackPort();
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
    }
    void TearDown() override
    {
        if (flooder_ > 0) {
            ::kill(flooder_, SIGKILL);
            ::waitpid(flooder_, nullptr, 0);
        }
        TProcessFixture::TearDown();
    }
    // The registry of the test with `loggingFileName` (and `more`), then
    // the program, waited for until its port answers. A client that has
    // not logged on, or has gone quiet, loses its place after `timeOutMs`.
    void Start(const std::string& loggingFileName, const std::string& more = "", uint32_t timeOutMs = 30000)
    {
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") + "\n[HKEY_LOCAL_MACHINE" + kService + "\\Defaults]\n" +
                      "\"Server Port No.\"=dword:" + Hex(adminPort_) + "\n" + "\"Server Port Admin Group\"=\"" +
                      adminGroup_ + "\"\n" + "\"Server Port Logon Timeout Delay\"=dword:" + Hex(timeOutMs) + "\n" +
                      "\n[HKEY_LOCAL_MACHINE" + kService + "\\Runtime Logging]\n" + "\"Logging File Name\"=\"" +
                      loggingFileName + "\"\n\"Management Level\"=dword:00000001\n" +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
                      "\"Status\"=\"Open\"\n" + more);
        ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
        ASSERT_TRUE(WaitForNotification("READY=1")) << Stderr();
        ASSERT_TRUE(WaitFor([&] {
            const int fd = ConnectFrom("127.0.0.1", adminPort_);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        }));
    }
    template <class Pred>
    static bool WaitFor(Pred pred)
    {
        for (const auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(20ms))
            if (pred()) return true;
        return pred();
    }
    std::string RunLog() const { return ReadText(folder_.Path() / "Log" / "LDAPRun.log"); }
    static std::string Tail(const std::string& text) { return text.size() > 4000 ? text.substr(text.size() - 4000) : text; }
    std::string Value(const std::string& key, const std::string& name) const
    {
        TRegistry registry((folder_.Path() / "registry.reg").string());
        std::string text;
        if (!registry.OpenKey(kService + key, false)) return "<no key>";
        if (registry.GetDataType(name) == TRegDataType::rdInteger) {
            int32_t number = 0;
            registry.ReadInteger(name, number);
            return std::to_string(number);
        }
        return registry.ReadString(name, text) ? text : "<none>";
    }
    // An administration client that logged on; none when the port closed it.
    std::unique_ptr<TAdminClient> LogOn()
    {
        try {
            auto client = std::make_unique<TAdminClient>(adminPort_);
            if (client->LogOn()) return client;
        } catch (const std::exception&) {
            // Not connected: tried again as any other refusal.
        }
        return nullptr;
    }
    // The same once the one place is free (a client before may still hold it).
    std::unique_ptr<TAdminClient> LogOnWhenFree()
    {
        std::unique_ptr<TAdminClient> client;
        WaitFor([&] {
            client = LogOn();
            return client != nullptr;
        });
        return client;
    }
    static TDirSyncBytes LogOnFrame()
    {
        const TDirSyncBytes record = EncodeRegisterRequest(REGISTER_LOGON, 1, AdminApplicationName);
        const std::string frame = testsupport::DwordFrame(std::string(record.begin(), record.end()));
        return TDirSyncBytes(frame.begin(), frame.end());
    }

    uid_t member_ = 0;
    gid_t memberGroup_ = 0;
    std::string adminGroup_;
    uint16_t adminPort_ = 0;
    pid_t flooder_ = -1;
    static constexpr uid_t kStranger = 54321;  // no account, in no group
};

TEST_F(UlmetraAdminPort, ServesTheServicesUserRootAndTheAdminGroupAndLogsEveryoneElse)
{
    Start((folder_.Path() / "Trace" / "ulmetra.log").string());
    ASSERT_FALSE(HasFatalFailure());
    {
        auto root = LogOnWhenFree();
        ASSERT_TRUE(root) << "root is not served";
    }
    const TDirSyncBytes frame = LogOnFrame();
    // The place is free again once the root client has gone.
    EXPECT_TRUE(WaitFor([&] { return RunAs(member_, memberGroup_, [&] { return TryLogOn(adminPort_, frame); }) == 0; }))
        << "a member of the admin group is not served";
    EXPECT_EQ(RunAs(kStranger, kStranger, [&] { return TryLogOn(adminPort_, frame); }), 1);
    ASSERT_TRUE(WaitFor([&] { return RunLog().find("Administration client refused") != std::string::npos; }));
    const std::string log = RunLog();
    EXPECT_NE(log.find("user 54321 is not the service's user, root or a member of \"" + adminGroup_ +
                       "\" (\"Server Port Admin Group\")"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("IPA:127.0.0.1, IPP:"), std::string::npos) << log;
}

TEST_F(UlmetraAdminPort, ASilentClientLosesItsPlaceAndAFloodOfAnotherUserKeepsNone)
{
    Start((folder_.Path() / "Trace" / "ulmetra.log").string(), "", 1000);
    ASSERT_FALSE(HasFatalFailure());
    // A client of root that never logs on takes the one place: it is in
    // once the port answers its keep-alive.
    std::unique_ptr<testsupport::TLoopbackPeer> silent;
    ASSERT_TRUE(WaitFor([&] {
        try {
            silent = std::make_unique<testsupport::TLoopbackPeer>(adminPort_);
            silent->SendAll(testsupport::DwordFrame([] {
                const TDirSyncBytes b = EncodeAdminHeaderOnly(TCPIP_KEEPALIVE, TCPIP_REQUEST, 1);
                return std::string(b.begin(), b.end());
            }()));
            std::string reply;
            return silent->RecvDwordFrame(reply);
        } catch (const std::exception&) {
            return false;
        }
    }));
    // Another user floods the port from forty loopback addresses, holding
    // what it gets, until it is stopped.
    const pid_t test = ::getpid();
    flooder_ = ::fork();
    if (flooder_ == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kStranger) != 0 || ::setuid(kStranger) != 0) ::_exit(90);
        // After the change of user, which clears the death signal: the
        // flood never ends by itself.
        common::testsupport::EndWithParent(test);
        std::deque<int> held;
        char from[32];
        for (unsigned i = 0;; ++i) {
            std::snprintf(from, sizeof from, "127.0.0.%u", 2 + i % 40);
            const int fd = ConnectFrom(from, adminPort_);
            if (fd >= 0) held.push_back(fd);
            if (held.size() > 400) {
                ::close(held.front());
                held.pop_front();
            }
        }
    }
    ASSERT_GT(flooder_, 0);
    ASSERT_TRUE(WaitFor([&] { return RunLog().find("Administration client refused: user 54321") != std::string::npos; }))
        << Tail(RunLog());
    // While the flood goes on, the administration client tries as a user
    // does until it is in.
    auto admin = LogOnWhenFree();
    EXPECT_TRUE(admin) << Tail(RunLog());
    EXPECT_TRUE(silent->WaitClosed()) << "the silent client kept its place";
    // Still served while the flood goes on.
    if (admin) {
        admin->Send(EncodeAdminHeaderOnly(TCPIP_KEEPALIVE, TCPIP_REQUEST, 5));
        EXPECT_EQ(admin->Next(), "3/2");
    }
    ::kill(flooder_, SIGKILL);
    ::waitpid(flooder_, nullptr, 0);
    flooder_ = -1;
    const std::string log = RunLog();
    EXPECT_NE(log.find("Logon Time Out, Connection Closed"), std::string::npos) << Tail(log);
    // No connection of the flood got as far as the place: none was closed
    // for the limit of clients (an entry of the kernel's table that has no
    // owner, such as a closed connection's time-wait, is no user root).
    size_t admitted = 0;
    for (size_t at = log.find("\"SubCode:60\""); at != std::string::npos; at = log.find("\"SubCode:60\"", at + 1))
        if (log.compare(log.find("IPA:", at), 14, "IPA:127.0.0.1,") != 0) ++admitted;
    EXPECT_EQ(admitted, 0u) << Tail(log);
}

// The one place: a client this side closes gives it up at once, although
// its peer has not closed its end yet (a client that never logs on, and one
// that logged on and went quiet, each after the time-out); and the clients
// refused while the place is taken are logged as the refused peers are, at
// most RefusalLinesPerMinute lines a minute.
TEST_F(UlmetraAdminPort, AClosedClientGivesThePlaceUpAtOnceAndRefusalsAreCapped)
{
    Start((folder_.Path() / "Trace" / "ulmetra.log").string(), "", 1000);
    ASSERT_FALSE(HasFatalFailure());
    {
        SCOPED_TRACE("a client that never logs on");
        testsupport::TLoopbackPeer silent(adminPort_);
        ASSERT_TRUE(silent.WaitClosed());
        auto next = LogOn();
        EXPECT_TRUE(next) << "the place is still held: " << Tail(RunLog());
    }
    {
        SCOPED_TRACE("a client that logged on and went quiet");
        auto quiet = LogOnWhenFree();
        ASSERT_TRUE(quiet);
        ASSERT_TRUE(quiet->Peer.WaitClosed()) << "a quiet client keeps the place";
        EXPECT_TRUE(WaitFor([&] { return RunLog().find("Idle Time Out, Connection Closed") != std::string::npos; }));
        auto next = LogOn();
        EXPECT_TRUE(next) << "the place is still held: " << Tail(RunLog());
        if (!next) return;
        // Past the one place: each refused, the lines capped.
        const auto start = Clock::now();
        constexpr int kRefused = 40;
        for (int i = 0; i < kRefused; ++i) {
            testsupport::TLoopbackPeer extra(adminPort_);
            EXPECT_TRUE(extra.WaitClosed());
            // The client in the place stays busy.
            next->Send(EncodeAdminHeaderOnly(TCPIP_KEEPALIVE, TCPIP_REQUEST, i + 10));
            EXPECT_EQ(next->Next(), "3/2");
        }
        ASSERT_TRUE(WaitFor([&] {
            return RunLog().find("Max Connection Threshold Exceeded") != std::string::npos;
        }));
        const std::string log = RunLog();
        size_t lines = 0;
        for (size_t at = log.find("Max Connection Threshold Exceeded"); at != std::string::npos;
             at = log.find("Max Connection Threshold Exceeded", at + 1))
            ++lines;
        if (Clock::now() - start < 55s) EXPECT_EQ(lines, static_cast<size_t>(TQuarnUlmetra::RefusalLinesPerMinute)) << Tail(log);
        EXPECT_LT(lines, static_cast<size_t>(kRefused)) << Tail(log);
    }
}

TEST_F(UlmetraAdminPort, AWriteStoresOnlyWhatTheServiceTakes)
{
    const std::string trace = (folder_.Path() / "Trace" / "ulmetra.log").string();
    Start(trace);
    ASSERT_FALSE(HasFatalFailure());
    auto admin = LogOnWhenFree();
    ASSERT_TRUE(admin);
    struct Case {
        const char* What;
        std::string Type, SubType, Name, Value, Reply;
        std::string Key, Stored;  // the registry value afterwards
    } cases[] = {
        {"trace file elsewhere, through the sub type", "", "Runtime Logging", "Logging File Name", "/tmp/elsewhere.log",
         "2/4", "\\Runtime Logging", trace},
        {"trace file climbing out, in another letter case", "runtime logging", "", "Logging File Name",
         "Trace/../../x.log", "2/4", "\\Runtime Logging", trace},
        {"a name its key does not hold", "CT Connection", "", "Connection Retries", "9", "2/4", "\\CT Connection",
         "<none>"},
        {"a key the service does not read", "Defaults", "Elsewhere", "Server Name", "x", "2/4", "\\Defaults\\Elsewhere",
         "<no key>"},
        {"not a number", "Defaults", "", "Server Port No.", "many", "2/6", "\\Defaults",
         std::to_string(adminPort_)},
        {"a key spelled otherwise goes to its one key", " RUNTIME logging ", "", "Lines Per File", "500", "1/0",
         "\\Runtime Logging", "500"},
        {"a trace file in the program folder", "", "Runtime Logging", "Logging File Name", "Trace/moved.log", "1/0",
         "\\Runtime Logging", "Trace/moved.log"},
    };
    int32_t number = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        admin->Send(EncodePropertyRequest(PROPERTY_WRITE, ++number, c.Type, c.SubType, c.Name, c.Value));
        EXPECT_EQ(admin->Next(), c.Reply);
        EXPECT_EQ(Value(c.Key, c.Name), c.Stored);
    }
    // The accepted trace file is the one written to now.
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(folder_.Path() / "Trace" / "moved_0001.log"); }));
    EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere_0001.log"));
}

TEST_F(UlmetraAdminPort, ATraceFileOutsideTheProgramFolderIsNotUsedAtStart)
{
    testsupport::TProcessFolder outside;
    Start((outside.Path() / "ulmetra.log").string());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] { return RunLog().find("lies outside the program folder") != std::string::npos; }))
        << RunLog();
    EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));
}

// A trace name that would make the trace writer destroy a file of the
// program folder: the database beside the program, the registry, a status
// file, the logging database named in the registry before it is made, the
// direct writes' marker, a folder reached through a symbolic link. Each is
// refused with failure 4 and logged with the client it came from (root
// here), the registry keeps the trace file in use, and no file is touched.
class UlmetraTraceNames : public UlmetraAdminPort {
protected:
    void SetUp() override
    {
        UlmetraAdminPort::SetUp();
        if (IsSkipped()) return;
        WriteText(folder_.Path() / "config.db", kDatabase);
        std::filesystem::create_directory(outside_.Path() / "logs");
        std::filesystem::create_directory_symlink(outside_.Path() / "logs", folder_.Path() / "linked");
    }
    static std::string LoggingDatabaseKey()
    {
        return "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n"
               "\"Database\"=\"logging.db\"\n";
    }
    void ExpectNothingTouched()
    {
        EXPECT_EQ(ReadText(folder_.Path() / "config.db"), kDatabase);
        EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "logging.db"));
        EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "Log" / "PendingContactWrites"));
        EXPECT_TRUE(std::filesystem::is_empty(outside_.Path() / "logs"));
        EXPECT_NE(ReadText(folder_.Path() / "registry.reg").find("Windows Registry Editor"), std::string::npos);
    }

    inline static const std::string kDatabase = std::string("SQLite format 3") + std::string(4081, '\x02');
    testsupport::TProcessFolder outside_;
};

TEST_F(UlmetraTraceNames, ANameThatWouldDestroyAFileIsRefusedThroughThePortAndLogged)
{
    const std::string trace = (folder_.Path() / "Trace" / "ulmetra.log").string();
    Start(trace, LoggingDatabaseKey());
    ASSERT_FALSE(HasFatalFailure());
    auto admin = LogOnWhenFree();
    ASSERT_TRUE(admin);
    const std::string names[] = {"config.db",
                                 (folder_.Path() / "config.db").string(),
                                 "registry.reg",
                                 "ulmetra.status",
                                 "ulmetra.pid",
                                 "logging.db",
                                 "Log/PendingContactWrites",
                                 "linked\\x.log"};
    int32_t number = 20;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        admin->Send(EncodePropertyRequest(PROPERTY_WRITE, ++number, "Runtime Logging", "", "Logging File Name", name));
        EXPECT_EQ(admin->Next(), "2/4");
        EXPECT_EQ(Value("\\Runtime Logging", "Logging File Name"), trace);
    }
    ExpectNothingTouched();
    const std::string log = RunLog();
    EXPECT_NE(log.find("Property write refused: \"Logging File Name\" \"config.db\" is refused: \"" +
                       (folder_.Path() / "config.db").string() + "\" is an existing file that is not a trace file"),
              std::string::npos)
        << Tail(log);
    EXPECT_NE(log.find("is the logging database"), std::string::npos) << Tail(log);
    EXPECT_NE(log.find("goes through the symbolic link"), std::string::npos) << Tail(log);
    EXPECT_NE(log.find("\"SubCode:4\""), std::string::npos) << Tail(log);
    EXPECT_NE(log.find("IPA:127.0.0.1, IPP:"), std::string::npos) << Tail(log);
    // A fresh name in the program folder is still taken.
    admin->Send(EncodePropertyRequest(PROPERTY_WRITE, ++number, "Runtime Logging", "", "Logging File Name", "Trace/new.log"));
    EXPECT_EQ(admin->Next(), "1/0");
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(folder_.Path() / "Trace" / "new_0001.log"); }));
}

TEST_F(UlmetraTraceNames, ANameThatWouldDestroyAFileIsNotUsedAtStart)
{
    Start("config.db", LoggingDatabaseKey());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] {
        return RunLog().find("\"Logging File Name\" \"config.db\" is refused: ") != std::string::npos;
    })) << RunLog();
    ExpectNothingTouched();
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "config_0001.db"));
}

}  // namespace
}  // namespace dirsync
