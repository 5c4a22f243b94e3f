// Who the service port serves: the rules on their own, the peer's user as
// the kernel reports it over loopback, and the service object refusing a
// peer on a real port; registry writes of a "Driver" that is a path.
#include "Server/Source/service/ServicePortGuard.h"
#include "Server/Source/service/tests/PortClient.h"
#include "Server/Source/service/tests/ServiceTestSupport.h"
#include "common/platform/TMessageLoop.h"
#include "common/platform/TRegistry.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>

#include <future>
#include <thread>

namespace server::testing {
namespace {

uint32_t Ip(const char* text)
{
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &a), 1) << text;
    return ntohl(a.s_addr);
}

TEST(ServicePortAccess, JudgesLocalUsersAndRemoteHosts)
{
    TServicePortAccess access;
    access.ServiceUser = 1500;
    access.AdminGroup = "brenvo-admin";
    std::vector<std::string> rejected;
    access.AllowedHosts = ParseAllowedHosts("10.1.2.3, 192.168.7.0/24", rejected);
    ASSERT_TRUE(rejected.empty());
    // User 1600 is in the admin group, 1700 is not.
    const auto inGroup = [](uid_t user, const std::string& group) { return user == 1600 && group == "brenvo-admin"; };
    struct Case {
        const char* Peer;
        std::optional<uid_t> User;
        bool Allowed;
        const char* Reason;  // part of the reason of a refusal
    };
    const Case cases[] = {
        {"127.0.0.1", 1500u, true, ""},
        {"127.0.0.1", 0u, true, ""},
        {"127.0.0.1", 1600u, true, ""},
        {"127.0.0.1", 1700u, false, "\"brenvo-admin\""},
        // A process of this machine is judged by its user, whatever address
        // it came through, even one the allowed hosts list.
        {"10.1.2.3", 1700u, false, "1700"},
        {"10.1.2.3", 1500u, true, ""},
        // A loopback peer whose user is unknown is not trusted.
        {"127.0.0.1", std::nullopt, false, "cannot be found"},
        {"127.5.5.5", std::nullopt, false, "cannot be found"},
        {"10.1.2.3", std::nullopt, true, ""},
        {"10.1.2.4", std::nullopt, false, "10.1.2.4"},
        {"192.168.7.200", std::nullopt, true, ""},
        {"192.168.8.1", std::nullopt, false, "\"Service Port Allowed Hosts\""},
    };
    for (const Case& c : cases) {
        const TPeerVerdict verdict = JudgeServicePortPeer(access, Ip(c.Peer), c.User, inGroup);
        EXPECT_EQ(verdict.Allowed, c.Allowed) << c.Peer << " " << (c.User ? std::to_string(*c.User) : "-");
        EXPECT_NE(verdict.Reason.find(c.Reason), std::string::npos) << verdict.Reason;
        EXPECT_EQ(verdict.Reason.empty(), c.Allowed) << verdict.Reason;
    }
    // No admin group and no hosts: only the service's user and root.
    const TServicePortAccess bare{1500, "", {}};
    EXPECT_FALSE(JudgeServicePortPeer(bare, Ip("127.0.0.1"), 1600u, inGroup).Allowed);
    EXPECT_FALSE(JudgeServicePortPeer(bare, Ip("10.1.2.3"), std::nullopt, inGroup).Allowed);
}

TEST(ServicePortAccess, AllowedHostsAreAddressesOrRanges)
{
    std::vector<std::string> rejected;
    const auto hosts = ParseAllowedHosts(" 10.0.0.1;10.2.0.0/16,,0.0.0.0/0\tname.example 1.2.3.4/33 1.2.3/8 5.6.7.8/", rejected);
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_TRUE(hosts[0].Contains(Ip("10.0.0.1")));
    EXPECT_FALSE(hosts[0].Contains(Ip("10.0.0.2")));
    EXPECT_TRUE(hosts[1].Contains(Ip("10.2.255.1")));
    EXPECT_FALSE(hosts[1].Contains(Ip("10.3.0.1")));
    EXPECT_TRUE(hosts[2].Contains(Ip("203.0.113.9")));
    EXPECT_EQ(rejected, (std::vector<std::string>{"name.example", "1.2.3.4/33", "1.2.3/8", "5.6.7.8/"}));
    EXPECT_TRUE(ParseAllowedHosts("", rejected).empty());
}

TEST(ServicePortAccess, GroupMembershipComesFromTheSystemsGroups)
{
    EXPECT_TRUE(IsUserInGroup(0, "root"));
    EXPECT_FALSE(IsUserInGroup(0, "no-such-group-here"));
    EXPECT_FALSE(IsUserInGroup(0, ""));
    if (const passwd* nobody = ::getpwnam("nobody")) {
        EXPECT_FALSE(IsUserInGroup(nobody->pw_uid, "root"));
        if (const group* own = ::getgrgid(nobody->pw_gid)) EXPECT_TRUE(IsUserInGroup(nobody->pw_uid, own->gr_name));
    }
}

TEST(ServicePortAccess, TheKernelNamesTheUserOfALoopbackPeer)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t size = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    const int client = ConnectTo("127.0.0.1", ntohs(a.sin_port));
    ASSERT_GE(client, 0);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(LocalPeerUid(accepted), std::optional<uid_t>(::geteuid()));
    EXPECT_EQ(LocalPeerUid(client), std::optional<uid_t>(::geteuid()));
    // A socket that is not a connected IPv4 one has no such peer.
    EXPECT_EQ(LocalPeerUid(listener), std::nullopt);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_EQ(LocalPeerUid(pair[0]), std::nullopt);
    EXPECT_EQ(JudgeServicePortSocket(TServicePortAccess{::geteuid(), "", {}}, accepted).Allowed, true);
    for (int fd : {listener, client, accepted, pair[0], pair[1]}) ::close(fd);
}

// What a peer heard from the service port.
enum TProbe { prStatus = 0, prClosed = 1, prError = 2, prTimeOut = 3 };

// Connects to the port and reads: the status record of an admitted client,
// or the close of a refused one. Runs in a forked child as `User` when
// given (root only), else on a thread of the test.
TProbe Probe(uint16_t port)
{
    const int fd = ConnectTo("127.0.0.1", port);
    if (fd < 0) return prError;
    pollfd p{fd, POLLIN, 0};
    TProbe result = prTimeOut;
    if (::poll(&p, 1, 60000) == 1) {
        uint8_t byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        result = got == 1 ? prStatus : got == 0 ? prClosed : prError;
    }
    ::close(fd);
    return result;
}

class ServicePortAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteText(folder_.Path() / "registry.reg",
                  "Windows Registry Editor Version 5.00\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                  "\"Service Port No.\"=dword:00000000\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                  "\"Service Port Admin Group\"=\"" + AdminGroup() + "\"\n"
                  "\"Service Port Allowed Hosts\"=\"10.0.0.1 not-an-address\"\n");
        setenv("BRENVO_REGISTRY", (folder_.Path() / "registry.reg").c_str(), 1);
        setenv("BRENVO_HOME", folder_.Path().c_str(), 1);
        object_ = std::make_unique<TMainServiceObject>(
            [](TSystemStatusEvent) -> std::unique_ptr<IMainServiceThread> { return nullptr; });
        object_->OnSecurityLine = [this](const std::string& line) {
            std::scoped_lock lock(linesLock_);
            lines_.push_back(line);
        };
        ASSERT_TRUE(object_->InitialiseServiceObject());
        port_ = static_cast<uint16_t>(object_->ServicePort().ServerPort());
    }
    void TearDown() override
    {
        object_->ServicePort().Close();
        object_.reset();
        unsetenv("BRENVO_REGISTRY");
        unsetenv("BRENVO_HOME");
    }
    // The group the admin-group case names: nobody's own group, if any.
    static std::string AdminGroup()
    {
        const passwd* nobody = ::getpwnam("nobody");
        const group* own = nobody ? ::getgrgid(nobody->pw_gid) : nullptr;
        return own ? own->gr_name : "";
    }
    // Runs Probe while the port's loop turns: in a child that drops to
    // `user` (only as root), else on a thread.
    TProbe Run(std::optional<uid_t> user)
    {
        if (!user) {
            auto probe = std::async(std::launch::async, Probe, port_);
            while (probe.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) loop_.ProcessPending(10);
            return probe.get();
        }
        const passwd* account = ::getpwuid(*user);
        const gid_t gid = account ? account->pw_gid : static_cast<gid_t>(*user);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(*user) != 0) ::_exit(prError);
            ::_exit(Probe(port_));
        }
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) loop_.ProcessPending(10);
        return WIFEXITED(status) ? static_cast<TProbe>(WEXITSTATUS(status)) : prError;
    }
    std::vector<std::string> Lines()
    {
        std::scoped_lock lock(linesLock_);
        return lines_;
    }

    TTempFolder folder_;
    common::TMessageLoop loop_;
    std::unique_ptr<TMainServiceObject> object_;
    uint16_t port_ = 0;
    std::mutex linesLock_;
    std::vector<std::string> lines_;
};

TEST_F(ServicePortAccessTest, ServesTheServicesUserAndRefusesOthersWithALogLine)
{
    EXPECT_EQ(Lines(), (std::vector<std::string>{"obrantis: service port: \"Service Port Allowed Hosts\": "
                                                 "\"not-an-address\" is not an IPv4 address or address/prefix and "
                                                 "is ignored"}));
    EXPECT_EQ(Run(std::nullopt), prStatus);
    EXPECT_EQ(Lines().size(), 1u);

    // Another user: a child that drops root, or, without root, a service
    // that runs as someone else.
    std::optional<uid_t> other;
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() == 0) {
        if (!nobody) GTEST_SKIP() << "no user to drop to";
        other = nobody->pw_uid;
        // Outside the admin group: refused.
        std::vector<std::string> ignored;
        TServicePortAccess access = ReadServicePortAccess(ignored);
        access.AdminGroup = "root";
        object_->SetServicePortAccess(access);
    } else {
        std::vector<std::string> ignored;
        TServicePortAccess access = ReadServicePortAccess(ignored);
        access.ServiceUser = ::geteuid() + 1;
        access.AdminGroup.clear();
        object_->SetServicePortAccess(access);
    }
    EXPECT_EQ(Run(other), prClosed);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("obrantis: service port: refused 127.0.0.1:", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("is not the service's user"), std::string::npos) << lines[1];
    EXPECT_EQ(object_->ClientList().Count(), 0u);

    if (other && !AdminGroup().empty()) {
        // A member of "Service Port Admin Group" is served.
        std::vector<std::string> ignored;
        object_->SetServicePortAccess(ReadServicePortAccess(ignored));
        EXPECT_EQ(Run(other), prStatus);
        EXPECT_EQ(Lines().size(), 2u);
    }
}

class DriverValueTest : public TServiceFixture {};

TEST_F(DriverValueTest, RegistryWritesRefuseADriverThatIsAPath)
{
    std::vector<std::string> lines;
    object_->OnSecurityLine = [&](const std::string& line) { lines.push_back(line); };
    const std::string key = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Configuration Database";
    auto* client = Connect();
    struct Case {
        const char* Name;
        const char* Text;
        bool Written;
    };
    const Case cases[] = {
        {"Driver", "SQLite3", true},
        {"Driver", "PostgreSQL Unicode", true},
        {"Driver", "/tmp/payload.so", false},
        {"DRIVER", "./payload.so", false},
        {"driver", "..\\payload.so", false},
        // Only the driver value is a library's name.
        {"Database", "/var/lib/brenvo/config.db", true},
    };
    uint32_t invoke = 1;
    for (const Case& c : cases) {
        Take(client);
        Send(client, EncodeRegistryRequest(rskWrite, invoke++, key, c.Name, {rvkText, c.Text, 0, false}));
        ASSERT_TRUE(Pass());
        const auto replies = Take(client);
        ASSERT_EQ(replies.size(), 1u) << c.Text;
        uint16_t code = 0;
        EXPECT_EQ(!DecodeFailure(replies[0].data(), replies[0].size(), code), c.Written) << c.Text;
        if (!c.Written) EXPECT_EQ(code, efcRegistryWriteFailed) << c.Text;
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "obrantis: service port: refused a \"Driver\" that is a path from 127.0.0.1:40001");
    std::string stored;
    common::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key, false));
    ASSERT_TRUE(reg.ReadString("Driver", stored));
    EXPECT_EQ(stored, "PostgreSQL Unicode");
}

// The runtime log empties the files it writes: a "Logging File Name" that
// would make it destroy a file of the program folder is refused, as a
// single value and inside a configuration record, and logged; a fresh name
// is written.
TEST_F(DriverValueTest, RuntimeLogNamesThatWouldDestroyAFileAreRefused)
{
    std::vector<std::string> lines;
    object_->OnSecurityLine = [&](const std::string& line) { lines.push_back(line); };
    const std::filesystem::path home = std::getenv("BRENVO_HOME");
    const std::string database = std::string("SQLite format 3") + std::string(4081, '\x04');
    WriteText(home / "config.db", database);
    const std::string key = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime Logging";
    auto* client = Connect();
    struct Case {
        std::string Key, Name, Text;
        bool Written;
    };
    const Case cases[] = {
        {key, "Logging File Name", (home / "config.db").string(), false},
        {key, "LOGGING FILE NAME", (home / "registry.reg").string(), false},
        {"Software\\Quarn Solutions\\Brenvo\\SERVER\\Runtime Logging", "Logging File Name",
         (home / "obrantis.status").string(), false},
        {key, "Logging File Name", (home / "Log" / "obrantis.log").string(), true},
        // Another program's value is that program's to judge at its start.
        {"\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Runtime Logging", "Logging File Name",
         (home / "config.db").string(), true},
    };
    uint32_t invoke = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        Take(client);
        Send(client, EncodeRegistryRequest(rskWrite, invoke++, c.Key, c.Name, {rvkText, c.Text, 0, false}));
        ASSERT_TRUE(Pass());
        const auto replies = Take(client);
        ASSERT_EQ(replies.size(), 1u);
        uint16_t code = 0;
        EXPECT_EQ(!DecodeFailure(replies[0].data(), replies[0].size(), code), c.Written);
        if (!c.Written) EXPECT_EQ(code, efcRegistryWriteFailed);
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("obrantis: service port: refused \"Logging File Name\" \"" + (home / "config.db").string() +
                                 "\" from 127.0.0.1:40001: ",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("is an existing file that is not a trace file"), std::string::npos) << lines[0];
    std::string stored;
    common::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key, false));
    ASSERT_TRUE(reg.ReadString("Logging File Name", stored));
    EXPECT_EQ(stored, (home / "Log" / "obrantis.log").string());

    // The whole configuration record: refused as a whole, nothing changes.
    common::TServiceConfigurationFields fields = object_->Configuration();
    fields.LoggingFileName = (home / "config.db").string();
    fields.LoggingNoOfFiles = 77;
    Take(client);
    Send(client, EncodeConfigurationRecord(rskConfigurationWrite, invoke++, fields));
    ASSERT_TRUE(Pass());
    const auto replies = Take(client);
    ASSERT_EQ(replies.size(), 1u);
    uint16_t code = 0;
    ASSERT_TRUE(DecodeFailure(replies[0].data(), replies[0].size(), code));
    EXPECT_EQ(code, efcRegistryWriteFailed);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[3].find("refused a configuration record from 127.0.0.1:40001"), std::string::npos) << lines[3];
    EXPECT_NE(object_->Configuration().LoggingNoOfFiles, 77);
    ASSERT_TRUE(reg.ReadString("Logging File Name", stored));
    EXPECT_EQ(stored, (home / "Log" / "obrantis.log").string());
    EXPECT_EQ(ReadText(home / "config.db"), database);
}

}  // namespace
}  // namespace server::testing
