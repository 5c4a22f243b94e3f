// Service control on both back ends: systemd against a stand-in systemctl
// first on PATH (it records its arguments and answers the unit's states
// from a file, one per query), the direct one against the built directory
// service started as a daemon in a temporary program folder; the client's
// return codes, error codes and status reports.
#include "admin/execution/ServerRequests.h"
#include "admin/execution/service/TSCMClient.h"
#include "admin/execution/service/TServerClient.h"
#include "admin/execution/service/choice/ServiceControlChoice.h"
#include "admin/framework/TBaseInterfacedObject.h"
#include "common/platform/TRegistry.h"
#include "common/tests/LoopbackPeer.h"
#include "common/tests/TiedChild.h"

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace admin::tests {
namespace {

namespace fs = std::filesystem;
using com::ComPtr;

// The display names of the two services. The tests also address them by the short names obrantis
// and ulmetra, and the managers must accept either form.
constexpr const char* kServer = "Tavik Omniral Vodevorir Server";
constexpr const char* kDirectory = "Tavik Omniral Vodevorir LDAP Plug-in";

std::string ReadText(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, so a missing "calls" file simply
    // means that no call was recorded.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the old content. The temporary stream closes at the end of the statement, so the text
// is in the file before the next statement can start a program that reads it.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A temporary folder, and a registry file of the test's own in it.
class TTempFolder {
public:
    TTempFolder()
    {
        std::string name = (fs::temp_directory_path() / "brenvo-scm-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, which is why it gets the
        // string's own writable buffer.
        path_ = ::mkdtemp(name.data());
    }
    ~TTempFolder()
    {
        // The error_code overload reports a failed removal instead of throwing, as an exception
        // must not leave a destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Time that moves only when someone sleeps: SleepMs advances now and returns at once. A wait that
// runs to its limit therefore costs no real time, and sleeps tells how often the manager paused
// between two polls.
class TFakeClock : public TServiceClock {
public:
    uint64_t NowMs() override { return now; }
    void SleepMs(uint32_t ms) override
    {
        now += ms;
        ++sleeps;
    }
    uint64_t now = 1000;
    int sleeps = 0;
};

// The stand-in: "show --property=LoadState" answers the unit's load state,
// the full show pops the next active state (the last one stays), start and
// stop answer the exit code in "rc".
constexpr const char* kStandIn = R"sh(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
case "$1" in
show)
  if [ -f "$dir/notfound" ]; then echo "LoadState=not-found"; echo "ActiveState=inactive"; exit 0; fi
  case "$2" in
  --property=LoadState) echo "LoadState=loaded"; exit 0;;
  esac
  state=$(head -n 1 "$dir/states")
  if [ "$(wc -l < "$dir/states")" -gt 1 ]; then
    tail -n +2 "$dir/states" > "$dir/states.new" && mv "$dir/states.new" "$dir/states"
  fi
  printf 'LoadState=loaded\nActiveState=%s\nSubState=x\nMainPID=42\n' "$state";;
start|stop) exit "$(cat "$dir/rc" 2>/dev/null || echo 0)";;
*) exit 1;;
esac
)sh";

// Puts a scripted systemctl in front of PATH and runs a systemd manager on the fake clock against
// it. A test lays down files next to the script to set its answers, calls the manager, then
// compares the recorded calls, the pauses and the status reports.
class SystemdControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteText(folder_.Path() / "systemctl", kStandIn);
        ::chmod((folder_.Path() / "systemctl").c_str(), 0755);
        // The old PATH stays behind the test's folder because the script itself needs dirname,
        // head, tail, wc, mv and cat from it.
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "";
        ::setenv("PATH", (folder_.Path().string() + ":" + oldPath_).c_str(), 1);
        manager_ = std::make_unique<TSystemdServiceControl>(clock_);
        // Each report is kept as a pair of event and state, in the order of arrival.
        manager_->OnStatus = [this](uint8_t event, uint32_t state) { reports_.push_back({event, state}); };
    }
    // The environment belongs to the whole process, so a changed PATH would reach the tests that
    // run after this one.
    void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }

    // Writes one state per line. The script drops a line per full query until one is left: with
    // inactive, activating, active, the third query and all later ones answer active.
    void States(const std::vector<std::string>& states)
    {
        std::string text;
        for (const auto& s : states) text += s + "\n";
        WriteText(folder_.Path() / "states", text);
    }
    // The control calls (start, stop) the stand-in received.
    std::vector<std::string> Controls() const
    {
        std::vector<std::string> out;
        std::string all = ReadText(folder_.Path() / "calls"), line;
        // Cuts the file at its newlines. A last line without one ends at the file's size, which
        // puts at one past the end and stops the loop.
        for (size_t at = 0, nl; at < all.size(); at = nl + 1) {
            nl = all.find('\n', at);
            if (nl == std::string::npos) nl = all.size();
            line = all.substr(at, nl - at);
            // Searching backwards from position 0 can match only at the start of the line, so this
            // leaves out the status queries and nothing else.
            if (line.rfind("show", 0) != 0) out.push_back(line);
        }
        return out;
    }

    // Declared first and so destroyed last: the folder with the script is still there while the
    // other members are torn down.
    TTempFolder folder_;
    std::string oldPath_;
    // Shared with the manager, so a test can read and reset the pauses that the manager made.
    std::shared_ptr<TFakeClock> clock_ = std::make_shared<TFakeClock>();
    std::unique_ptr<TSystemdServiceControl> manager_;
    std::vector<std::pair<int, uint32_t>> reports_;
};

TEST_F(SystemdControl, StartAndStopFollowTheUnitAndEndWithinTheirLimit)
{
    struct TCase {
        const char* name;
        bool start;
        std::vector<std::string> states;  // the first is read before the control
        int rc;                           // the control's exit code
        bool result;
        int32_t error;
        // Pauses between polls. Once a control is accepted, the first poll follows without a
        // pause, so there is one report more than there are pauses.
        int sleeps;
        size_t reports;
        std::vector<std::string> controls;
    };
    // With --no-block systemctl returns once the job is queued, so the outcome has to be found by
    // polling. The "--" ends the options. The text must match the script's record exactly, with
    // single spaces between the arguments.
    const std::string unitStart = "start --no-block -- obrantis.service";
    const std::string unitStop = "stop --no-block -- obrantis.service";
    // In the first case inactive is read before the start; three polls then see activating, each
    // followed by a pause, and the fourth sees active: 3 pauses, 4 reports. A start of a running
    // unit gives 1056 and a stop of a stopped one 1062, both without a control call. A refused
    // control gives 1066, and a unit that fails, falls back or is still pending after 30 pauses
    // gives 1053.
    const std::vector<TCase> cases = {
        {"running after three polls", true, {"inactive", "activating", "activating", "activating", "active"}, 0,
         true, 0, 3, 4, {unitStart}},
        {"already running", true, {"active"}, 0, false, 1056, 0, 0, {}},
        {"start pending counts as running", true, {"activating"}, 0, false, 1056, 0, 0, {}},
        {"falls back to failed", true, {"inactive", "activating", "failed"}, 0, false, 1053, 1, 2, {unitStart}},
        {"falls back to inactive", true, {"inactive", "activating", "inactive"}, 0, false, 1053, 1, 2, {unitStart}},
        {"fails at once", true, {"inactive", "failed"}, 0, false, 1053, 0, 1, {unitStart}},
        {"never runs", true, {"inactive", "activating"}, 0, false, 1053, 30, 31, {unitStart}},
        {"start refused", true, {"inactive"}, 1, false, 1066, 0, 0, {unitStart}},
        {"stopped", false, {"active", "deactivating", "inactive"}, 0, true, 0, 1, 2, {unitStop}},
        {"failed counts as stopped", false, {"active", "failed"}, 0, true, 0, 0, 1, {unitStop}},
        {"stop of a stopped service", false, {"inactive"}, 0, false, 1062, 0, 0, {}},
        {"stop never ends", false, {"active", "deactivating"}, 0, false, 1053, 30, 31, {unitStop}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One manager serves all the cases, so the script's files, the reports, the pauses and the
        // error are set anew for each. The clock's time is not: it runs on, so a limit has to
        // count from the start of its own wait.
        States(c.states);
        WriteText(folder_.Path() / "rc", std::to_string(c.rc) + "\n");
        // The script appends to this file. Without it Controls returns an empty list, which is
        // what the cases that must not reach a control expect.
        fs::remove(folder_.Path() / "calls");
        reports_.clear();
        clock_->sleeps = 0;
        manager_->LastWindowsError = 0;
        const bool ok = c.start ? manager_->StartService("", kServer) : manager_->StopService("", kServer);
        EXPECT_EQ(ok, c.result);
        EXPECT_EQ(manager_->LastWindowsError, c.error);
        EXPECT_EQ(clock_->sleeps, c.sleeps);
        EXPECT_EQ(reports_.size(), c.reports);
        // Reports carry event 2 during a start and 3 during a stop, also for the last one, which
        // brings the final state.
        for (const auto& [event, state] : reports_) EXPECT_EQ(event, c.start ? 2 : 3);
        EXPECT_EQ(Controls(), c.controls);
    }
}

TEST_F(SystemdControl, NamesStatusAndRefusals)
{
    // Both names of a service, in any letter case; nothing else.
    EXPECT_EQ(manager_->GetServiceKeyName("", kServer), "obrantis");
    // The lookup takes the short name as well as the display name and answers with the table's own
    // spelling, not with the caller's.
    EXPECT_EQ(manager_->GetServiceDisplayName("", "ULMETRA"), kDirectory);
    EXPECT_EQ(manager_->GetServiceDisplayName("", "tavik omniral vodevorir ldap plug-in"), kDirectory);
    EXPECT_EQ(manager_->GetServiceKeyName("", "sshd"), "");
    EXPECT_EQ(manager_->LastWindowsError, 1060);

    struct TStatus {
        const char* active;
        uint32_t state;
    };
    // A reloading unit still counts as running and a failed one as stopped. A word outside the
    // mapping gives 0, the same answer as for a service that is not known.
    for (const TStatus s : {TStatus{"active", 4}, {"reloading", 4}, {"activating", 2}, {"deactivating", 3},
                            {"inactive", 1}, {"failed", 1}, {"maintenance", 0}}) {
        SCOPED_TRACE(s.active);
        // A single state is never used up, so the result does not depend on how many queries the
        // manager makes.
        States({s.active});
        EXPECT_EQ(manager_->ServiceStatus("", "obrantis"), s.state);
    }

    // Unknown to the table: no systemctl call at all.
    fs::remove(folder_.Path() / "calls");
    EXPECT_FALSE(manager_->StartService("", "sshd"));
    EXPECT_EQ(manager_->LastWindowsError, 1060);
    EXPECT_EQ(manager_->ServiceStatus("", "sshd"), 0u);
    // Controls leaves out the status queries, so an empty list would not be enough here. Only the
    // absence of the file shows that systemctl was not even asked for a state.
    EXPECT_FALSE(fs::exists(folder_.Path() / "calls"));

    // A unit that is not installed.
    WriteText(folder_.Path() / "notfound", "");
    manager_->LastWindowsError = 0;
    EXPECT_FALSE(manager_->ServiceExists("", kServer));
    EXPECT_EQ(manager_->LastWindowsError, 1060);
    EXPECT_FALSE(manager_->StartService("", kServer));
    EXPECT_EQ(manager_->LastWindowsError, 1060);
    // The script was asked about the unit this time, but a unit that is not found must not lead to
    // a start command.
    EXPECT_EQ(Controls(), std::vector<std::string>{});
    fs::remove(folder_.Path() / "notfound");
    EXPECT_TRUE(manager_->ServiceExists("", kServer));
    // The error was still 1060 from the failed start above and the test did not clear it, so a
    // successful ServiceExists resets it by itself.
    EXPECT_EQ(manager_->LastWindowsError, 0);

    // No pause and no continue.
    EXPECT_FALSE(manager_->PauseService("", kServer));
    EXPECT_EQ(manager_->LastWindowsError, 1052);
    // Cleared because the next call must produce the same code; otherwise the value from the pause
    // would satisfy the check.
    manager_->LastWindowsError = 0;
    EXPECT_FALSE(manager_->ResumeService("", kServer));
    EXPECT_EQ(manager_->LastWindowsError, 1052);

    // Another machine's services are out of reach.
    EXPECT_FALSE(manager_->StartService("someotherhost", kServer));
    // The service name is a known one, so the refusal comes from the machine name alone.
    EXPECT_EQ(manager_->LastWindowsError, 1722);
}

// PATH is replaced here, not extended, by a folder that does not exist, so neither the script nor
// a systemctl of the host can be found.
TEST_F(SystemdControl, NoSystemctlIsAFailureNotAState)
{
    ::setenv("PATH", (folder_.Path() / "empty").c_str(), 1);
    // The answer is 0 and not 1: a failed query must not look like a stopped service. The reason
    // is in LastWindowsError, where 2 means file not found.
    EXPECT_EQ(manager_->ServiceStatus("", kServer), 0u);
    EXPECT_EQ(manager_->LastWindowsError, 2);
    manager_->LastWindowsError = 0;
    EXPECT_FALSE(manager_->ServiceExists("", kServer));
    EXPECT_EQ(manager_->LastWindowsError, 2);
    EXPECT_FALSE(manager_->StartService("", kServer));
    EXPECT_EQ(manager_->LastWindowsError, 2);
    EXPECT_TRUE(reports_.empty());
}

// The client: return codes, the Windows code in ErrorCode, states passed on.
TEST_F(SystemdControl, ClientTurnsResultsIntoReturnCodes)
{
    auto client = TBaseInterfacedObject::Create<TSCMClient>();
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->APIInitialized);
    // The client gets a manager of its own on the fake clock, separate from the fixture's
    // manager_, so nothing arrives in reports_ here.
    client->SetManager(std::make_unique<TSystemdServiceControl>(clock_));
    std::vector<uint32_t> states;
    client->OnServiceStatus = [&](uint32_t state) { states.push_back(state); };

    States({"inactive", "activating", "active"});
    EXPECT_EQ(client->StartService(kServer), SUCCESS);
    // The inactive state is read before the start and is not reported. The two polls after it give
    // 2 for activating and 4 for active.
    EXPECT_EQ(states, (std::vector<uint32_t>{2, 4}));

    // The states file has run down to its last line, active, so a second start finds the service
    // running and is refused.
    EXPECT_EQ(client->StartService(kServer), FAILURE);
    EXPECT_EQ(client->ErrorCode, 1056);

    // Begins with a wrong value on purpose, to show that the call overwrites it.
    ServiceStateType state = ServiceStateType::ServiceRunning;
    // A status query for an unknown service succeeds with an unknown state, whereas ServiceExists
    // fails for the same name. A caller of ServiceStatus has to look at the state as well as the
    // return code.
    EXPECT_EQ(client->ServiceStatus("no such service", state), SUCCESS);
    EXPECT_EQ(state, ServiceStateType::UnknownServiceState);
    EXPECT_EQ(client->ServiceExists("no such service"), FAILURE);
    EXPECT_EQ(client->ErrorCode, 1060);
    EXPECT_EQ(client->PauseService(kServer), FAILURE);
    EXPECT_EQ(client->ErrorCode, 1052);

    std::string name = "x";
    EXPECT_EQ(client->GetServiceKeyName("no such service", name), SUCCESS);
    // The name lookup follows the same pattern: the call succeeds and an empty name is the only
    // sign that nothing was found.
    EXPECT_EQ(name, "");
    EXPECT_EQ(client->GetServiceDisplayName("obrantis", name), SUCCESS);
    EXPECT_EQ(name, kServer);
}

// The server client base over the stand-in: the service path decides
// whether the client can serve server control requests without its TCP side.
class TTestServerClient : public TServerClient {
public:
    void Initialize() override
    {
        // The base runs first, so the values set below are the ones that stay.
        TServerClient::Initialize();
        ServerType = 1;
        ServerStatus = 0;
        ServiceName = "Tavik Omniral Vodevorir Server";
        ServerName = "localhost";
    }
    const char* ClassName() const override { return "TTestServerClient"; }
    int32_t GetReasonCode() override { return 0; }
    int32_t GetInvokeIdentifier() override { return 0; }
    int32_t GetConfirmationSignal() override { return 0; }
};

// Builds a control request for one action and returns it through its general interface. The
// returned pointer keeps the object alive after the local ones are gone.
ComPtr<IRequest> ControlRequest(int32_t action)
{
    auto request = CoServerControlRequest::Create();
    auto base = request.As<IRequest>();
    base->Set_RequestType(RequestTypes::ServerRequest);
    base->Set_RequestSubType(RequestSubTypes::ControlServerRequest);
    request.As<IServerRequest>()->Set_ServerType(ServerTypes::QuarnServer);
    // This must be the request's own item and not a copy, since the action and the name are set on
    // it after it was fetched.
    ComPtr<IServerControlData> item;
    request->Get_RequestItem(item.Put());
    item->Set_ServerControlAction(static_cast<ServerControlActionType>(action));
    // A marker: if the request still says "before" afterwards, processing did not fill in the
    // server's name.
    item->Set_ServerName("before");
    return base;
}

// What a request holds after processing, gathered from several of its interfaces so that a case
// can list it in one row. The order of the fields matters, as the tables fill them by position.
struct TControlOutcome {
    ReturnCodes LastError = SUCCESS;
    int32_t ErrorCode = 0;
    bool Processed = false;
    std::string ServerName;
    int32_t ServiceStatus = 0;
};

TControlOutcome OutcomeOf(IRequest* request)
{
    TControlOutcome o;
    // The raw pointer is wrapped just to ask for another interface; the caller's own reference has
    // to keep the request alive during this function.
    ComPtr<IRequest>(request).As<IBaseAutoObject>()->Get_LastError(&o.LastError);
    ComPtr<IRequest>(request).As<IAPIError>()->Get_ErrorCode(&o.ErrorCode);
    VARIANT_BOOL processed = 0;
    request->Get_Processed(&processed);
    // A true VARIANT_BOOL is -1, so the test is against zero and not against 1.
    o.Processed = processed != 0;
    ComPtr<IServerControlData> item;
    ComPtr<IRequest>(request).As<IServerControlRequest>()->Get_RequestItem(item.Put());
    item->Get_ServerName(&o.ServerName);
    ServiceStateType state = ServiceStateType::UnknownServiceState;
    item->Get_ServiceStatus(&state);
    o.ServiceStatus = static_cast<int32_t>(state);
    return o;
}

TEST_F(SystemdControl, ServerClientServesServiceActionsWithoutItsTcpSide)
{
    auto client = TBaseInterfacedObject::Create<TTestServerClient>();
    ASSERT_TRUE(client && client->SCMClient);
    client->SCMClient->SetManager(std::make_unique<TSystemdServiceControl>(clock_));

    // Not installed: the API fails and every check answers 30.
    WriteText(folder_.Path() / "notfound", "");
    // The service path is tested when the API is initialized, so the unit has to be missing before
    // this call. The later call succeeds on the same client, which means that a failed attempt can
    // be repeated.
    EXPECT_EQ(client->InitializeAPI(), FAILURE);
    EXPECT_FALSE(client->ServiceAPIInitialized);
    EXPECT_EQ(client->CheckAPIInitialized(), API_NOT_INITIALIZED);
    // The temporary pointer lives until the end of the full expression, so the raw pointer is
    // valid for the whole call.
    EXPECT_EQ(client->AcceptRequest(ControlRequest(4).Get()), API_NOT_INITIALIZED);
    fs::remove(folder_.Path() / "notfound");

    // Installed and stopped: a start is taken although the TCP side is down.
    States({"inactive"});
    EXPECT_EQ(client->InitializeAPI(), SUCCESS);
    EXPECT_TRUE(client->ServiceAPIInitialized);
    EXPECT_EQ(client->ServiceStatus, 1);
    // Accepting a control request depends on ServiceAPIInitialized, not on the general check: the
    // next line still reports the API as not initialized.
    EXPECT_EQ(client->AcceptRequest(ControlRequest(4).Get()), SUCCESS);
    EXPECT_EQ(client->CheckAPIInitialized(), API_NOT_INITIALIZED);  // not connected

    struct TCase {
        const char* name;
        int32_t action;
        std::vector<std::string> states;
        ReturnCodes result;
        TControlOutcome outcome;
    };
    // Actions 4, 5 and 6 go to the service. Processed means handled, not successful: the failed
    // stop has it set along with error 1062. Actions 1 to 3 return FAILURE and leave the request
    // untouched, with LastError still SUCCESS, ErrorCode at -1 and the name "before".
    const std::vector<TCase> cases = {
        {"start", 4, {"inactive", "activating", "active"}, SUCCESS, {SUCCESS, -1, true, "localhost", 4}},
        {"status", 6, {"deactivating"}, SUCCESS, {SUCCESS, -1, true, "localhost", 3}},
        {"failed stop", 5, {"inactive"}, FAILURE, {FAILURE, 1062, true, "before", 0}},
        {"start of the server program", 1, {"active"}, FAILURE, {SUCCESS, -1, false, "before", 0}},
        {"stop of the server program", 2, {"active"}, FAILURE, {SUCCESS, -1, false, "before", 0}},
        {"status of the server program", 3, {"active"}, FAILURE, {SUCCESS, -1, false, "before", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        States(c.states);
        auto request = ControlRequest(c.action);
        // Called directly, so the outcome can be read from the request as soon as the call
        // returns.
        EXPECT_EQ(client->ProcessControlServiceRequest(request.Get()), c.result);
        const TControlOutcome o = OutcomeOf(request.Get());
        EXPECT_EQ(o.LastError, c.outcome.LastError);
        EXPECT_EQ(o.ErrorCode, c.outcome.ErrorCode);
        EXPECT_EQ(o.Processed, c.outcome.Processed);
        EXPECT_EQ(o.ServerName, c.outcome.ServerName);
        EXPECT_EQ(o.ServiceStatus, c.outcome.ServiceStatus);
    }
    ReturnCodes rc = FAILURE;
    client->FinalizeObject(&rc);
    EXPECT_FALSE(client->ServiceAPIInitialized);
}

// The back end comes from "Web Admin\Defaults" and the host: without a
// "Service Control" systemd where the host runs it (its run folder exists),
// else the programs directly.
TEST(ServiceControlSettings, DefaultsChooseTheBackEnd)
{
    TTempFolder folder;
    const char* old = std::getenv("BRENVO_REGISTRY");
    // Copied before setenv, which may invalidate the text that getenv returned. After that, old
    // only tells whether the variable was set.
    const std::string oldRegistry = old ? old : "";
    ::setenv("BRENVO_REGISTRY", (folder.Path() / "registry.reg").c_str(), 1);
    // The test's folder plays the run folder of a systemd host because it exists; the other path
    // is never created. This gives both kinds of host on any machine.
    const std::string systemdHost = folder.Path().string();
    const std::string otherHost = (folder.Path() / "no-systemd").string();
    {
        struct TCase {
            const char* Setting;  // null: no value
            const std::string& Host;
            bool Direct;
            // A part of the line that must occur in it, not the whole line.
            const char* Says;
        };
        // With no value on the other host the setting is empty and the folder test fails, so
        // Direct becomes true. "systemd" there stays with systemd and adds the warning, and
        // "Direct" with a capital wins even where systemd runs.
        const TCase cases[] = {
            {nullptr, systemdHost, false, "service control: systemd (the units obrantis.service and ulmetra.service)"},
            {nullptr, otherHost, true,
             "service control: direct (this host does not run systemd, and \"Service Control\" does not name "
             "systemd): the server not installed (no full path in \"Server Program\"), the directory service not "
             "installed (no full path in \"LDAP Plug-in Program\")"},
            {"systemd", otherHost, false, "this host does not run systemd, so every request to it fails"},
            {"Direct", systemdHost, true, "service control: direct (\"Service Control\" is \"direct\")"},
        };
        common::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Quarn Solutions\\Brenvo\\Web Admin\\Defaults", true));
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Setting ? c.Setting : "(none)") + " on " + c.Host);
            if (c.Setting) ASSERT_TRUE(registry.WriteString("Service Control", c.Setting));
            else registry.DeleteValue("Service Control");
            const TServiceControlChoice choice = ChooseServiceControl(c.Host);
            EXPECT_EQ(choice.Direct, c.Direct);
            EXPECT_NE(ServiceControlText(choice).find(c.Says), std::string::npos) << ServiceControlText(choice);
        }
        // The last case left "Direct" behind, which would settle the choice before the host is
        // looked at.
        registry.DeleteValue("Service Control");
        // The library's own choice is the host's.
        const bool direct = !std::filesystem::is_directory(kSystemdRunFolder);
        auto made = TServiceControlManager::FromSettings();
        EXPECT_EQ(dynamic_cast<TDirectServiceControl*>(made.get()) != nullptr, direct);
        EXPECT_EQ(dynamic_cast<TSystemdServiceControl*>(made.get()) != nullptr, !direct);
        ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Quarn Solutions\\Brenvo\\Web Admin\\Defaults", true));
        // Forces the direct back end, so the rest of the test runs alike on hosts with and without
        // systemd.
        ASSERT_TRUE(registry.WriteString("Service Control", "Direct"));
        // The test does not create this program. The service is expected to exist on the strength
        // of a configured full path alone.
        ASSERT_TRUE(registry.WriteString("LDAP Plug-in Program", "/opt/brenvo/ulmetra"));
    }
    auto client = TBaseInterfacedObject::Create<TSCMClient>();
    auto* direct = dynamic_cast<TDirectServiceControl*>(client->Manager());
    ASSERT_NE(direct, nullptr);
    // Only the configured program is a service of this back end.
    EXPECT_TRUE(direct->ServiceExists("", kDirectory));
    EXPECT_FALSE(direct->ServiceExists("", kServer));
    EXPECT_EQ(direct->LastWindowsError, 1060);
    if (old) ::setenv("BRENVO_REGISTRY", oldRegistry.c_str(), 1);
    else ::unsetenv("BRENVO_REGISTRY");
}

// The direct back end with the built directory service, in a program
// folder and registry of the test's own.
class DirectControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"BRENVO_HOME", "BRENVO_REGISTRY"}) {
            const char* v = std::getenv(name);
            // The value is copied before the variable changes, and the flag tells a variable that
            // was unset from one that was empty.
            saved_.push_back({name, v ? v : "", v != nullptr});
        }
        ::setenv("BRENVO_HOME", folder_.Path().c_str(), 1);
        ::setenv("BRENVO_REGISTRY", (folder_.Path() / "registry.reg").c_str(), 1);
        // The services it starts are killed if this process ends first.
        common::testsupport::KillDaemonsOfFolderWithThisProcess(folder_.Path().string());
        // Both programs on free loopback ports. The directory service runs
        // and waits for its configuration database ("Open"); the server runs
        // its service shell without starting its main thread.
        common::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\Configuration Database", true));
        ASSERT_TRUE(registry.WriteString("Status", "Open"));
        ASSERT_TRUE(registry.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Defaults", true));
        ASSERT_TRUE(registry.WriteInteger("Server Port No.", common::testsupport::FreeLoopbackPort()));
        ASSERT_TRUE(registry.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\Defaults", true));
        ASSERT_TRUE(registry.WriteInteger("Service Port No.", common::testsupport::FreeLoopbackPort()));
        ASSERT_TRUE(registry.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults", true));
        ASSERT_TRUE(registry.WriteString("Automatic Server Start", "NO"));
        // The programs must be given as full paths. canonical makes them absolute, resolves links
        // and throws if a program was not built, so setup fails instead of a later start. The
        // server comes first, then the directory service.
        manager_ = std::make_unique<TDirectServiceControl>(TDirectServiceControl::TPrograms{
            fs::canonical(OBRANTIS_EXECUTABLE).string(), fs::canonical(ULMETRA_EXECUTABLE).string()});
    }
    void TearDown() override
    {
        // A service a failed test left running, stopped and waited for until
        // it is gone: until then it writes into the folder removed after
        // the test.
        for (const char* service : {kServer, kDirectory}) {
            // The manager is null when an assertion ended SetUp early; TearDown runs even then.
            // State 1 means that there is nothing to stop.
            if (!manager_ || manager_->ServiceStatus("", service) == 1) continue;
            manager_->StopService("", service);
            // The result of the stop is left aside, as only the observed state counts. An
            // expectation, unlike an assertion, lets the loop go on to the other service and the
            // environment still be restored.
            EXPECT_TRUE(common::testsupport::WaitUntil([&] { return manager_->ServiceStatus("", service) == 1; }))
                << service << " did not stop";
        }
        // Restored last, so that the stops above still run with the test's own folder and
        // registry.
        for (const auto& s : saved_) {
            if (s.set) ::setenv(s.name, s.value.c_str(), 1);
            else ::unsetenv(s.name);
        }
    }

    struct TSaved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<TSaved> saved_;
    // Destroyed after the manager, which is declared below it, and after TearDown has waited for
    // the services.
    TTempFolder folder_;
    std::unique_ptr<TDirectServiceControl> manager_;
};

TEST_F(DirectControl, StartsQueriesAndStopsBothPrograms)
{
    // Each service is started by its display name and then queried by its short name, so both must
    // lead to the same process.
    for (const auto& [service, program] : {std::pair{kServer, "obrantis"}, std::pair{kDirectory, "ulmetra"}}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(manager_->ServiceStatus("", service), 1u);
        EXPECT_FALSE(manager_->StopService("", service));
        EXPECT_EQ(manager_->LastWindowsError, 1062);

        ASSERT_TRUE(manager_->StartService("", service)) << manager_->LastWindowsError;
        // There is no waiting here: StartService must not return success before the service
        // reports that it runs.
        EXPECT_EQ(manager_->ServiceStatus("", program), 4u);
        // The first line of the pid file has to agree with the Pid entry of the status file, which
        // shows that both describe one process.
        const std::string pid = ReadText(folder_.Path() / (std::string(program) + ".pid"));
        EXPECT_NE(ReadText(folder_.Path() / (std::string(program) + ".status"))
                      .find("Pid=" + pid.substr(0, pid.find('\n'))),
                  std::string::npos);
        EXPECT_FALSE(manager_->StartService("", service));
        EXPECT_EQ(manager_->LastWindowsError, 1056);

        ASSERT_TRUE(manager_->StopService("", service)) << manager_->LastWindowsError;
        EXPECT_EQ(manager_->ServiceStatus("", service), 1u);
    }
    // A program this back end is not given is no service.
    TDirectServiceControl onlyDirectory({"", fs::canonical(ULMETRA_EXECUTABLE).string()});
    // An empty path removes the service from this manager, although the fixture's manager can
    // start the same program.
    EXPECT_FALSE(onlyDirectory.StartService("", kServer));
    EXPECT_EQ(onlyDirectory.LastWindowsError, 1060);
}

TEST_F(DirectControl, AStalePidFileNeverDirectsTheStopElsewhere)
{
    // The pid of a live process that is not the program (this test).
    WriteText(folder_.Path() / "ulmetra.pid", std::to_string(::getpid()) + "\n");
    // Both files agree on a live process and claim that it runs, yet the answer must be stopped:
    // the pid counts only if its process is the configured program.
    WriteText(folder_.Path() / "ulmetra.status", "State=4\nPid=" + std::to_string(::getpid()) + "\n");
    EXPECT_EQ(manager_->ServiceStatus("", kDirectory), 1u);
    // A stop that trusted the file would be aimed at the test process itself.
    EXPECT_FALSE(manager_->StopService("", kDirectory));
    EXPECT_EQ(manager_->LastWindowsError, 1062);
    // Empty, not a number, negative and too large for 64 bits. A negative pid matters because kill
    // takes it as a process group. The status file still claims state 4 throughout.
    for (const char* junk : {"", "abc\n", "-5\n", "99999999999999999999\n"}) {
        WriteText(folder_.Path() / "ulmetra.pid", junk);
        EXPECT_EQ(manager_->ServiceStatus("", kDirectory), 1u) << junk;
    }
}

TEST_F(DirectControl, AMissingProgramIsAFailedStart)
{
    // A full path makes this a configured service, so the start is attempted and fails with 2,
    // file not found. The relative path below is turned away earlier, with 1060, as no service at
    // all.
    TDirectServiceControl missing({(folder_.Path() / "obrantis").string(), ""});
    EXPECT_FALSE(missing.StartService("", kServer));
    EXPECT_EQ(missing.LastWindowsError, 2);
    // A relative path is no installed program.
    TDirectServiceControl relative({"obrantis", ""});
    EXPECT_FALSE(relative.ServiceExists("", kServer));
    EXPECT_EQ(relative.LastWindowsError, 1060);
}

}  // namespace
}  // namespace admin::tests
