// The driver wrapper against the simulated PBX: binding of the driver files
// (copied into a program folder under the name the server looks for), login,
// the not-loaded values and the callbacks through the current instance.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Server/Source/telephony/CommonTelephony.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"
#include "BrenvoTestPaths.h"
#include "common/tests/StoppedProcess.h"

namespace server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDevices =
    "user name=CTSUSER password=pw%201\n"
    "device number=9000 kind=trunk\n"
    "device number=2000 kind=gateway\n"
    "device number=2001 kind=phone\n"
    "device number=2002 kind=phone\n";

constexpr std::string_view k2x = TTSAPI::kDriver2xName;
constexpr std::string_view k14 = TTSAPI::kDriver14Name;

class TTSAPITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        daemon_ = std::make_unique<ctisim::TCtiSimDaemon>(CTISIMD_PATH, kDevices);
        std::string error;
        ASSERT_TRUE(daemon_->Start(error)) << error;
        ::setenv("CTISIM_SOCKET", daemon_->SocketPath().c_str(), 1);
    }

    // A fresh program folder holding `source` under the name `as`.
    std::string Folder(const char* source = nullptr, const char* as = "libkttapi2x.so")
    {
        const std::string folder = daemon_->Folder() + "/program" + std::to_string(++folders_) + "/";
        fs::create_directories(folder);
        if (source) fs::copy_file(source, folder + as);
        return folder;
    }

    static int32_t Login(TTSAPI& api, std::string_view driver = k2x, const char* password = "pw 1")
    {
        return api.LoginServer(0, "CTSUSER", "CTS", driver, password);
    }

    std::unique_ptr<ctisim::TCtiSimDaemon> daemon_;
    int folders_ = 0;
};

// One table of the binding cases: the file in the program folder, the driver
// name, and what login, ConferenceTransfer and SetMWI answer.
struct TBindingCase {
    const char* Name;
    const char* Source;   // copied as the driver file; nullptr: none
    const char* As;
    std::string_view Driver;
    int32_t Login;
    const char* BindError;  // "" when bound
    bool ConferenceTransferBound;
    bool MWIBound;
};

TEST_F(TTSAPITest, BindingCases)
{
    const TBindingCase cases[] = {
        {"no file", nullptr, "libkttapi2x.so", k2x, -1, "Unable to load DLL LIBKTTAPI2X.SO", false, false},
        {"required entry missing", KTTAPI_NOREQUIRED_PATH, "libkttapi2x.so", k2x, -1,
         "Cannot find DLL function TTAPIHoldCall", false, false},
        {"no conference transfer", KTTAPI_NOCONFTRANSFER_PATH, "libkttapi2x.so", k2x, 0, "", false, true},
        {"incomplete message-waiting group", KTTAPI_NOGETMWI_PATH, "libkttapi2x.so", k2x, 0, "", true, false},
        {"complete 2.x driver", KTTAPI2X_PATH, "libkttapi2x.so", k2x, 0, "", true, true},
        {"1.4 driver", KTTAPI14_PATH, "libkttapi14.so", k14, 0, "", true, true},
        {"1.4 name, only the 2.x file", KTTAPI2X_PATH, "libkttapi2x.so", k14, -1, "Unable to load DLL LIBKTTAPI14.SO",
         false, false},
        {"driver name in another case", KTTAPI2X_PATH, "libkttapi2x.so", "quarn cti; tapi 2.x driver interface", -1, "",
         false, false},
    };
    for (const TBindingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTSAPI api(Folder(c.Source, c.As));
        EXPECT_EQ(Login(api, c.Driver), c.Login);
        EXPECT_EQ(api.BindError(), c.BindError);
        EXPECT_EQ(api.IsLoggedIn(), c.Login == 0);
        // A call the PBX does not know: a bound entry point answers at once
        // the identifier the PBX's refusal is confirmed under, -1 (not bound)
        // otherwise.
        const int32_t transfer = api.ConferenceTransfer(999, "2001", "2002");
        if (c.ConferenceTransferBound) EXPECT_GE(transfer, TCTRequestQueue::kFirstId);
        else EXPECT_EQ(transfer, -1);
        const int32_t mwi = api.SetMWI("2001", 1);
        if (c.MWIBound) EXPECT_GT(mwi, 0);
        else EXPECT_EQ(mwi, -1);
        if (c.Login == 0) {
            EXPECT_EQ(Login(api, c.Driver), -1) << "a second login while the first is in force";
            EXPECT_EQ(api.LogoutServer(), 0);
        }
    }
}

TEST_F(TTSAPITest, WrongPasswordAndNotLoadedValues)
{
    TTSAPI api(Folder(KTTAPI2X_PATH));
    EXPECT_FALSE(api.Loaded());
    EXPECT_EQ(api.StartMonitor("2001", MT_CONTROL), -1);
    EXPECT_EQ(api.LogoutServer(), -1);
    EXPECT_FALSE(api.IsLoggedIn());
    EXPECT_FALSE(api.DeviceRegistered("2001"));
    EXPECT_FALSE(api.SetFirstDeviceInList());
    EXPECT_EQ(api.GetCurrentDeviceInList(), "");
    EXPECT_EQ(api.GetEnvironmentProperty(), nullptr);
    EXPECT_EQ(api.GetDeviceInformation("2001"), nullptr);
    EXPECT_EQ(api.SnapshotDeviceState("2001"), -1);

    EXPECT_EQ(Login(api, k2x, "wrong"), -1);
    EXPECT_TRUE(api.Loaded()) << "the library stays bound after a refused login";
    EXPECT_FALSE(api.IsLoggedIn());
    ASSERT_EQ(Login(api), 0);
    EXPECT_TRUE(api.DeviceRegistered("2001"));
    EXPECT_FALSE(api.DeviceRegistered("7777"));
    EXPECT_FALSE(api.DeviceRegistered(std::string(100, '2'))) << "a long number is cut, not overrun";
    std::vector<std::string> walked;
    for (bool more = api.SetFirstDeviceInList(); more; more = api.SetNextDeviceInList())
        walked.push_back(api.GetCurrentDeviceInList());
    EXPECT_EQ(walked, (std::vector<std::string>{"2000", "2001", "2002", "9000"}));
    // Any non-zero snapshot result, here the unknown device's -13, reads -1.
    EXPECT_EQ(api.SnapshotDeviceState("7777"), -1);
    EXPECT_EQ(api.SnapshotDeviceState("2001"), 0);
    ASSERT_NE(api.GetEnvironmentProperty(), nullptr);
    EXPECT_EQ(api.GetEnvironmentProperty()->RequestProcessingMode, 1);
}

// Hooks set before login are registered by the login; the callbacks reach
// them through the current instance on the driver's thread, with a copy of
// the record; an unset hook is no longer called.
TEST_F(TTSAPITest, HooksSetBeforeLoginReceiveCopiedRecords)
{
    TTSAPI api(Folder(KTTAPI2X_PATH));
    EXPECT_EQ(TTSAPI::Current(), &api);
    std::mutex lock;
    std::vector<TTAPIEnvironmentEvent> events;
    std::vector<std::thread::id> threads;
    std::atomic<int> confirmations{0};
    api.SetSystemEventHook([&](const TTAPIEnvironmentEvent& e) {
        std::scoped_lock g(lock);
        events.push_back(e);
        threads.push_back(std::this_thread::get_id());
    });
    api.SetConfirmationHook([&](const TTAPIConfirmation& c) {
        if (c.Status == 0) ++confirmations;
        throw std::runtime_error("a hook that throws is swallowed");
    });
    ASSERT_EQ(Login(api), 0);
    ASSERT_EQ(api.StartMonitor("2001", MT_CONTROL), 0);
    const int32_t invoke = api.SetDoNotDisturb("2001", 1);
    ASSERT_GT(invoke, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto seen = [&] {
        std::scoped_lock g(lock);
        return events.size() >= 3 && confirmations.load() == 1;
    };
    while (!seen() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(seen());
    {
        std::scoped_lock g(lock);
        EXPECT_EQ(events[0].Class, SEVT_LOGIN);
        EXPECT_EQ(events[0].Code, EEVT_ON);
        EXPECT_EQ(events[1].Class, SEVT_MONITOR);
        EXPECT_STREQ(events[1].Device, "2001");
        EXPECT_NE(threads[0], std::this_thread::get_id());
    }
    api.SetSystemEventHook(nullptr);
    const size_t before = events.size();
    ASSERT_EQ(api.StopMonitor("2001"), 0);  // its SEVT_MONITOR 11 finds no hook
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::scoped_lock g(lock);
    EXPECT_EQ(events.size(), before);
}

// While the driver waits for the PBX's answer (the synchronous mode), a
// call-control request answers its identifier at once, even while the PBX
// does not answer at all; the verdict comes as a confirmation under that
// identifier: a refusal as a failed one, an accepted request by the PBX's own
// confirmation, renamed.
TEST_F(TTSAPITest, SynchronousCallControlAnswersAtOnceAndTheVerdictIsConfirmed)
{
    TTSAPI api(Folder(KTTAPI2X_PATH));
    std::mutex lock;
    std::vector<TTAPIConfirmation> confirmed;
    api.SetConfirmationHook([&](const TTAPIConfirmation& c) {
        std::scoped_lock g(lock);
        confirmed.push_back(c);
    });
    ASSERT_EQ(Login(api), 0);
    ASSERT_EQ(api.GetEnvironmentProperty()->RequestProcessingMode, 1);
    ASSERT_EQ(api.StartMonitor("2001", MT_CONTROL), 0);

    struct TResume {
        pid_t Pid;
        ~TResume() { ::kill(Pid, SIGCONT); }
    } resume{daemon_->Pid()};
    ASSERT_TRUE(common::testsupport::StopProcess(daemon_->Pid())) << "the PBX process did not stop";
    const int32_t refused = api.AnswerCall(4242, "2001");  // no such call
    const int32_t made = api.MakeCall("2001", "2002");
    EXPECT_GE(refused, TCTRequestQueue::kFirstId) << "answered without the PBX";
    EXPECT_EQ(made, refused + 1);
    ASSERT_EQ(::kill(daemon_->Pid(), SIGCONT), 0);

    auto find = [&](int32_t id) -> const TTAPIConfirmation* {
        for (const TTAPIConfirmation& c : confirmed)
            if (c.InvokeID == id) return &c;
        return nullptr;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        {
            std::scoped_lock g(lock);
            if (find(refused) && find(made)) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the verdicts were not confirmed";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::scoped_lock g(lock);
    EXPECT_LT(find(refused)->Status, 0);
    EXPECT_EQ(find(made)->Status, 0);
    EXPECT_TRUE(std::all_of(confirmed.begin(), confirmed.end(),
                            [](const TTAPIConfirmation& c) { return c.InvokeID >= TCTRequestQueue::kFirstId; }))
        << "a confirmation under the PBX's own identifier reached the hook";
}

TEST_F(TTSAPITest, EnumServersListsTheDriversThatBind)
{
    {
        TTSAPI api(Folder(KTTAPI2X_PATH, "libkttapi14.so"));
        std::vector<std::string> names;
        EXPECT_EQ(api.EnumServers(&names), 0);
        EXPECT_EQ(names, (std::vector<std::string>{std::string(k14)}));
        EXPECT_TRUE(api.Driver14Present());
        EXPECT_FALSE(api.Driver2xPresent());
        EXPECT_FALSE(api.Loaded());
    }
    TTSAPI api(Folder());
    std::vector<std::string> names;
    EXPECT_EQ(api.EnumServers(&names), -1);
    EXPECT_TRUE(names.empty());
}

// Which driver files the program folder holds, with and without a list to
// fill: the flags are kept either way, the names only with a list.
TEST_F(TTSAPITest, EnumServersCases)
{
    struct TCase {
        const char* Name;
        bool Has14;
        bool Has2x;
        int32_t Result;
        std::vector<std::string> Names;
    };
    const TCase cases[] = {
        {"none", false, false, -1, {}},
        {"2.x only", false, true, 0, {std::string(k2x)}},
        {"1.4 only", true, false, 0, {std::string(k14)}},
        {"both", true, true, 0, {std::string(k14), std::string(k2x)}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string folder = Folder(c.Has2x ? KTTAPI2X_PATH : nullptr);
        if (c.Has14) fs::copy_file(KTTAPI14_PATH, folder + "libkttapi14.so");
        for (const bool withList : {true, false}) {
            SCOPED_TRACE(withList ? "with a list" : "without a list");
            TTSAPI api(folder);
            std::vector<std::string> names;
            EXPECT_EQ(api.EnumServers(withList ? &names : nullptr), c.Result);
            EXPECT_EQ(names, withList ? c.Names : std::vector<std::string>{});
            EXPECT_EQ(api.Driver14Present(), c.Has14);
            EXPECT_EQ(api.Driver2xPresent(), c.Has2x);
            EXPECT_FALSE(api.Loaded());
        }
    }
}

// A driver that is logged in is not unbound to probe the others.
TEST_F(TTSAPITest, EnumServersLeavesALoggedInDriverAlone)
{
    TTSAPI api(Folder(KTTAPI2X_PATH));
    ASSERT_EQ(Login(api), 0);
    std::vector<std::string> names;
    EXPECT_EQ(api.EnumServers(&names), -1);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(api.Loaded());
    EXPECT_TRUE(api.IsLoggedIn());
}

TEST_F(TTSAPITest, ConsoleSeesWhichDevicesAreMonitored)
{
    TTSAPI api(Folder(KTTAPI2X_PATH));
    ASSERT_EQ(Login(api), 0);
    EXPECT_FALSE(api.DeviceMonitored("2001"));
    ASSERT_EQ(api.StartMonitor("2001", MT_MONITOR), 0);
    EXPECT_TRUE(api.DeviceMonitored("2001"));
}

}  // namespace
}  // namespace server
