// The console with "Server Based Call Control" NO, through its real start-up,
// against the simulated PBX: which driver it binds (the driver files copied
// into a program folder of the test), the failure box, the driver's events
// reaching the sinks on the main loop in the driver's order, the shut-down's
// logout, the login dialog's extension list from the driver's devices, and
// the operator's calls (beside the fake server's events of them) answered,
// cleared, consulted, conferenced, transferred and retrieved at the driver.
#include "console/mainwindow/ConsoleSeamCheck.h"
#include "console/mainwindow/TCTDriver.h"
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/tests/LoggedOnWindowFixture.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/TICDAgentCallData.h"
#include "common/tests/ReadFileText.h"
#include "console/mainwindow/TConsoleRoutines.h"
#include "console/model/TInternalDevice.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"
#include "BrenvoTestPaths.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace console;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDevices =
    "user name=CTSUSER password=pw\n"
    "device number=9000 kind=trunk\n"
    "device number=2003 kind=phone\n"
    "device number=2001 kind=phone\n"
    "device number=2002 kind=phone\n";

const std::string k2x(common::TTSAPI::kDriver2xName);
const std::string k14(common::TTSAPI::kDriver14Name);

bool WaitUntil(const std::function<bool()>& done)
{
    return console::testing::PumpUntil(done, std::chrono::seconds(60));
}

std::string ReadFile(const fs::path& path) { return common::testsupport::ReadFileText(path); }

// Every log the console wrote under `folder` whose name starts with `prefix`.
std::string ReadLogs(const fs::path& folder, const std::string& prefix)
{
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename().string().rfind(prefix, 0) == 0)
            all += ReadFile(entry.path());
    return all;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

using console::testing::ServerCallEvent;

class DriverModeTest : public console::testing::LoggedOnWindowFixture {
protected:
    DriverModeTest() : LoggedOnWindowFixture("console_driver_") {}
    void SetUp() override
    {
        LoggedOnWindowFixture::SetUp();
        fs::create_directories(dir_ / "logs");
        daemon_ = std::make_unique<ctisim::TCtiSimDaemon>(CTISIMD_PATH, kDevices);
        // The console logs in to the driver as a station.
        daemon_->SetAllowStationLogin(true);
        std::string error;
        ASSERT_TRUE(daemon_->Start(error)) << error;
        ::setenv("CTISIM_SOCKET", daemon_->SocketPath().c_str(), 1);
        ASSERT_TRUE(control_.Connect(daemon_->SocketPath(), error)) << error;
    }
    void TearDown() override
    {
        form.reset();
        control_.Disconnect();
        daemon_.reset();
        LoggedOnWindowFixture::TearDown();
    }

    // A program folder holding the given driver files.
    std::string Folder(const std::string& name, bool with14, bool with2x)
    {
        const fs::path folder = dir_ / name;
        fs::create_directories(folder);
        if (with14) fs::copy_file(KTTAPI14_PATH, folder / "libkttapi14.so");
        if (with2x) fs::copy_file(KTTAPI2X_PATH, folder / "libkttapi2x.so");
        return folder.string() + "/";
    }

    // Driver mode, logging to the test's folder, then the window from the
    // program folder `driverFolder`; the start-up's result is the test's.
    void Start(const std::string& driverFolder)
    {
        StoreSettings([&](TRegistryObject& settings) {
            settings.ServerBasedCallControl = false;
            settings.LoggingOn = true;
            settings.SetGeneralLogLocation((dir_ / "logs").string());
            settings.UserName = "OPERATOR";
            settings.UserExt = "2001";
        });
        driverFolder_ = driverFolder;
        MakeWindow();
    }
    void AdjustOptions(TConsoleFormOptions& options) override { options.DriverFolder = driverFolder_; }
    int Answer(const TPromptRequest& r) override
    {
        boxes_.push_back(r.Text);
        return int(mrOk);
    }

    std::string Logs() { return ReadLogs(dir_ / "logs", "OPRlog"); }

    // Driver mode, logged on through the login dialog (which monitors the
    // operator's extension 2001 at the driver); the server's ICD call 4711
    // rings there from the trunk 9000 as the driver's call `ct`, and the
    // console answers it through the driver; the server then reports it
    // connected.
    void AnswerServerCall(int32_t& ct)
    {
        Start(Folder("program", false, true));
        ASSERT_EQ(form->StartResult(), 0);
        form->LoginForm->show();
        ASSERT_NO_FATAL_FAILURE(LogOn());
        ASSERT_TRUE(WaitUntil([&] { return control_.State().find("monitor=2001:2") != std::string::npos; }))
            << control_.State();
        TConsoleContext& ctx = form->Context();
        auto serverCall = [&]() { return ctx.CallMatchingList.FindCall(4711, true); };
        server.Push(ServerCallEvent(4711, 1));
        ASSERT_TRUE(WaitUntil([&] { return serverCall() != nullptr; }));
        ASSERT_EQ(control_.Ring("9000", "2001", "01632960001", &ct), 0);
        ASSERT_TRUE(WaitUntil([&] { return serverCall()->CTCID == ct && serverCall()->Connected; })) << Logs();
        // The server sees the call answered too.
        server.Push(ServerCallEvent(4711, 2));
        ASSERT_TRUE(WaitUntil([&] { return serverCall()->CallStatus == 2; }));
    }
    // The answered server call (its driver id in `held`) held for a
    // consultation to 2002 dialled from the console, which rings out:
    // `transfer` is the held call, its link the consultation.
    void RingOutConsultation(int32_t& held, TCallObject*& transfer)
    {
        ASSERT_NO_FATAL_FAILURE(AnswerServerCall(held));
        form->ConsoleRoutines()->DialKeys.ProcessDialKey(nullptr, 0, 0, false, false, true, "2002");
        transfer = form->Context().CallMatchingList.FindCall(held, false);
        ASSERT_NE(transfer, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return transfer->LinkCall && transfer->LinkCall->Ringingout; })) << Logs();
    }

    std::unique_ptr<ctisim::TCtiSimDaemon> daemon_;
    ctisim::TCtiSimClient control_;
    std::string driverFolder_;
    std::vector<std::string> boxes_;
};

// Which variant the start-up binds from the files of its program folder;
// without one the program ends after the failure box.
TEST_F(DriverModeTest, TheStartUpBindsTheInstalledDriver)
{
    struct TCase {
        const char* Name;
        bool With14, With2x;
        int Result;
        std::string Chosen;
        std::string File;
    };
    const TCase cases[] = {
        {"none", false, false, 1, "", ""},
        {"only 2.x", false, true, 0, k2x, "libkttapi2x.so"},
        {"only 1.4", true, false, 0, k14, "libkttapi14.so"},
        {"both: 2.x", true, true, 0, k2x, "libkttapi2x.so"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        boxes_.clear();
        const std::string folder = Folder(c.Name, c.With14, c.With2x);
        Start(folder);
        EXPECT_EQ(form->StartResult(), c.Result);
        ASSERT_NE(form->CTDriver(), nullptr);
        TCTDriver& driver = *form->CTDriver();
        EXPECT_EQ(driver.Api().IsLoggedIn(), c.Result == 0);
        EXPECT_EQ(form->Context().G_Operator_Registry->CTDriverName, c.Chosen);
        const std::string log = Logs();
        if (c.Result == 0) {
            EXPECT_TRUE(boxes_.empty());
            EXPECT_NE(log.find("\"CT driver loaded from " + folder + c.File + "\""), std::string::npos) << log;
            EXPECT_NE(log.find("\"TLoginServer(0,," + c.Chosen + ",Vodevorir Console)\""), std::string::npos);
            EXPECT_NE(log.find("\"GP_SetCTEnvProperty\",\"TSetEnvironmentProperty - ACTE_SUCCESS\""),
                      std::string::npos)
                << log;
            EXPECT_NE(daemon_->Log().find("login: station app=Vodevorir Console"), std::string::npos)
                << daemon_->Log();
            // The environment property the console adjusts after its login.
            EXPECT_NE(control_.State().find("override=256"), std::string::npos) << control_.State();
            // The start-up check also covers the driver's hooks in driver mode.
            EXPECT_EQ(UnboundConsoleSeams(*form), std::vector<std::string>{});
            auto snapshot = std::exchange(driver.PostSnapshotDevice, nullptr);
            EXPECT_EQ(UnboundConsoleSeams(*form), std::vector<std::string>{"TCTDriver.PostSnapshotDevice"});
            driver.PostSnapshotDevice = std::move(snapshot);
            TCTCallEvents& events = form->ConsoleRoutines()->CTCallEvents;
            auto close = std::exchange(events.CloseHoldForm, nullptr);
            EXPECT_EQ(UnboundConsoleSeams(*form), std::vector<std::string>{"TCTCallEvents.CloseHoldForm"});
            events.CloseHoldForm = std::move(close);
        } else {
            EXPECT_EQ(boxes_, std::vector<std::string>{"Error initialising CTI Driver."});
            EXPECT_NE(log.find("\"TEnumServers - FAILURE\""), std::string::npos) << log;
        }
        form.reset();
        fs::remove_all(dir_ / "logs");
        fs::create_directories(dir_ / "logs");
    }
}

// A driver that refuses the console's login (no station logins) ends the
// start-up as a missing one does.
TEST_F(DriverModeTest, ARefusedDriverLoginEndsTheStartUp)
{
    control_.Disconnect();
    ASSERT_GE(daemon_->Stop(), 0);
    daemon_->SetAllowStationLogin(false);
    std::string error;
    ASSERT_TRUE(daemon_->Start(error)) << error;
    Start(Folder("program", false, true));
    EXPECT_EQ(form->StartResult(), 1);
    EXPECT_EQ(boxes_, std::vector<std::string>{"Error initialising CTI Driver."});
    EXPECT_TRUE(form->CTDriver()->Api().Loaded());
    EXPECT_FALSE(form->CTDriver()->Api().IsLoggedIn());
    EXPECT_NE(Logs().find("\"TLoginServer - ACTE_FAILURE\""), std::string::npos) << Logs();
}

// The loader never looks in the working directory: a driver only there
// stays unloaded.
TEST_F(DriverModeTest, ADriverOnlyInTheWorkingDirectoryIsNotLoaded)
{
    const std::string empty = Folder("program", false, false);
    const std::string cwd = Folder("cwd", true, true);
    const fs::path before = fs::current_path();
    fs::current_path(cwd);
    Start(empty);
    fs::current_path(before);
    EXPECT_EQ(form->StartResult(), 1);
    EXPECT_EQ(boxes_, std::vector<std::string>{"Error initialising CTI Driver."});
    EXPECT_FALSE(form->CTDriver()->Api().Loaded());
}

// The driver's records reach the sinks on the main loop, in the order the
// driver delivered them: a monitor start asks once for the operator's
// device snapshot, a request's confirmation is logged with its result, the
// call events of the operator's device arrive in order, the debug lines go
// to the CT debug log.
TEST_F(DriverModeTest, TheDriversEventsReachTheSinksOnTheMainLoopInOrder)
{
    Start(Folder("program", false, true));
    ASSERT_EQ(form->StartResult(), 0);
    TCTDriver& driver = *form->CTDriver();
    ASSERT_TRUE(driver.ProcessCTCallEvent) << "bound by the window's start-up";
    ASSERT_TRUE(driver.PostSnapshotDevice) << "bound by the window's start-up";
    ASSERT_TRUE(form->SetDriverDebugLogging) << "bound by the window's start-up";

    struct TSeen {
        bool OnMainLoop;
        int32_t Call;
        int32_t Event;
    };
    std::vector<TSeen> seen;
    auto original = driver.ProcessCTCallEvent;
    driver.ProcessCTCallEvent = [&, original](const TTAPILineEvent& e) {
        seen.push_back({loop_.IsOwnerThread(), e.CallID, e.Event});
        original(e);
    };

    ASSERT_EQ(driver.Api().StartMonitor("2001", MT_CONTROL), 0);
    ASSERT_TRUE(WaitUntil([&] { return Logs().find("TSnapshotDeviceState - ") != std::string::npos; })) << Logs();

    int32_t call = 0;
    ASSERT_EQ(control_.Dial("2001", "2002", &call), 0);
    ASSERT_TRUE(WaitUntil([&] { return seen.size() >= 2; }));
    ASSERT_EQ(control_.CallAction("answer", call, "2002"), 0);
    const int32_t invoke = driver.Api().ClearCall(call, "2001");
    ASSERT_GE(invoke, 0) << "accepted: an invoke id or done";
    ASSERT_TRUE(WaitUntil([&] { return !seen.empty() && seen.back().Event == ::DEVT_ONHOOK; }));

    std::vector<int32_t> events;
    for (const TSeen& s : seen) {
        EXPECT_TRUE(s.OnMainLoop);
        EXPECT_EQ(s.Call, call);
        events.push_back(s.Event);
    }
    EXPECT_EQ(events, (std::vector<int32_t>{::DEVT_OFFHOOK, ::DEVT_RINGINGOUT, ::DEVT_CONNECTED, ::DEVT_ONHOOK}));

    if (invoke > 0)
        ASSERT_TRUE(WaitUntil([&] {
            return Logs().find("\"OnCTIConfEvent\",\"InvokeID:" + std::to_string(invoke) + "\"") != std::string::npos;
        })) << Logs();
    const std::string log = Logs();
    EXPECT_EQ(Count(log, "\"TConsoleForm.WMSNAPSHOTDEVICE\",\"TSnapshotDeviceState(2001)\""), 1u) << log;
    EXPECT_NE(log.find("\"GP_ProcessCTCallEvent\",\"PT:PEVT_NORMAL_STATE\",\"ET:DEVT_ONHOOK\",\"D:2001\",\"CID:" +
                       std::to_string(call) + "\""),
              std::string::npos)
        << log;
    // A debug text of the driver: time, "->", its kind, " - ", the text.
    EXPECT_EQ(control_.Command({"debug", "kind=3", "text=to the console"}).Rc, 0);
    EXPECT_TRUE(WaitUntil([&] {
        return ReadLogs(dir_ / "logs", "CT_Debug").find("->3 - to the console") != std::string::npos;
    })) << ReadLogs(dir_ / "logs", "CT_Debug");
}

// At the end the console stops monitoring and logs out only while the
// driver reports a login; events the driver sent just before arrive at no
// sink once the window has gone.
TEST_F(DriverModeTest, ShutDownLogsOutOnlyWhileLoggedIn)
{
    for (const bool loggedIn : {true, false}) {
        SCOPED_TRACE(loggedIn ? "logged in" : "logged out before");
        Start(Folder(loggedIn ? "in" : "out", false, true));
        ASSERT_EQ(form->StartResult(), 0);
        TCTDriver& driver = *form->CTDriver();
        auto calls = std::make_shared<int>(0);
        driver.ProcessCTCallEvent = [calls](const TTAPILineEvent&) { ++*calls; };
        ASSERT_EQ(driver.Api().StartMonitor("2001", MT_CONTROL), 0);
        if (!loggedIn) ASSERT_EQ(driver.Api().LogoutServer(), 0);
        int32_t call = 0;
        if (loggedIn) {
            ASSERT_EQ(control_.Dial("2001", "2002", &call), 0);
            // Time for the driver's thread to post the call's events; the
            // check below holds however many are still queued.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        form.reset();
        const int before = *calls;
        QApplication::processEvents();
        EXPECT_EQ(*calls, before) << "a copy posted before the end reached a sink";
        const std::string log = Logs();
        EXPECT_EQ(Count(log, "\"TConsoleForm.UnInitialize_App\",\"MonitorStopAll - ACTE_SUCCESS\""), loggedIn ? 1u : 0u)
            << log;
        EXPECT_EQ(Count(log, "\"TConsoleForm.UnInitialize_App\",\"TLogOutServer - ACTE_SUCCESS\""), loggedIn ? 1u : 0u)
            << log;
        EXPECT_EQ(common::TTSAPI::Current(), nullptr);
        if (loggedIn) ASSERT_EQ(control_.CallAction("clear", call, "2001"), 0);
        fs::remove_all(dir_ / "logs");
        fs::create_directories(dir_ / "logs");
    }
}

// Driver mode: the login dialog offers the driver's devices, sorted, and
// selects the operator's extension; nothing can be typed.
TEST_F(DriverModeTest, TheLoginDialogListsTheDriversDevices)
{
    Start(Folder("program", false, true));
    ASSERT_EQ(form->StartResult(), 0);
    TLoginForm* login = form->LoginForm;
    login->show();
    QApplication::processEvents();
    QStringList items;
    for (int i = 0; i < login->ExtComboBox->count(); ++i) items << login->ExtComboBox->itemText(i);
    EXPECT_EQ(items, (QStringList{"2001", "2002", "2003", "9000"}));
    EXPECT_FALSE(login->ExtComboBox->isEditable());
    EXPECT_EQ(login->ExtComboBox->currentText(), "2001");
    EXPECT_NE(Logs().find("\"TLoginForm.FormActivate\",\"SetFirstDeviceInList - SUCCESS\""), std::string::npos);

    QDir().mkpath(BRENVO_SCREENSHOTS);
    EXPECT_TRUE(login->grab().save(QString(BRENVO_SCREENSHOTS) + "/login-dialog-driver-mode.png"));

    // Shown again, the list is not read twice.
    login->hide();
    login->show();
    QApplication::processEvents();
    EXPECT_EQ(login->ExtComboBox->count(), 4);
    EXPECT_EQ(Count(Logs(), "SetFirstDeviceInList - SUCCESS"), 1u);
    login->hide();

    // A driver without devices (logged out: its list is gone) leaves the
    // list empty and logs the failure.
    form->CTDriver()->Api().LogoutServer();
    login->ExtComboBox->clear();
    login->show();
    QApplication::processEvents();
    EXPECT_EQ(login->ExtComboBox->count(), 0);
    EXPECT_NE(Logs().find("\"TLoginForm.FormActivate\",\"SetFirstDeviceInList - FAILURE\""), std::string::npos);
    login->hide();
}

// The logon monitors the operator's device at the driver; a server call
// ringing there is paired with the driver's call and answered through the
// driver by the driver's id; the Clear action clears it at the driver, and
// the call goes once both sides have ended it.
TEST_F(DriverModeTest, AServerCallAtTheOperatorIsAnsweredAndClearedThroughTheDriver)
{
    int32_t call = 0;
    ASSERT_NO_FATAL_FAILURE(AnswerServerCall(call));
    TConsoleContext& ctx = form->Context();
    auto serverCall = [&]() { return ctx.CallMatchingList.FindCall(4711, true); };
    EXPECT_EQ(ctx.CallMatchingList.Count(), 1);
    EXPECT_NE(control_.State().find("party=2001:connected"), std::string::npos) << control_.State();
    EXPECT_EQ(form->CurrentCallList->count(), 1);

    form->CallListsController().CallControlClearActionExecute();
    ASSERT_TRUE(WaitUntil([&] { return serverCall()->CTPurgeInd; })) << Logs();
    EXPECT_TRUE(WaitUntil([&] { return control_.StateLines("call").empty(); })) << control_.State();
    EXPECT_EQ(form->CurrentCallList->count(), 0);
    server.Push(ServerCallEvent(4711, 6));
    ASSERT_TRUE(WaitUntil([&] { return ctx.CallMatchingList.Count() == 0; }));

    const std::string log = Logs();
    const std::string id = std::to_string(call);
    for (const std::string& line :
         {std::string("\"EVT_Process_Login\",\"MonitorStartDevice(2001,2)\""),
          std::string("\"EVT_Process_Login\",\"MonitorStartDevice - ACTE_SUCCESS\""),
          "\"GP_ProcessCTCallEvent\",\"CallMatchingFound\",\"CT->IP Match\",\"CTCID:" + id + "\",\"IPCID:4711\"",
          "\"GP_ProcessCTCallEvent\",\"WM_ANSWERCALL\",\"CTCID:" + id + "\",\"IPCID:4711\"",
          "\"TConsoleForm.WMANSWERCALL\",\"TAnswerCall(" + id + ",2001)\"",
          "\"CallControlClearActionExecute\",\"TClearCall(" + id + ",2001)\""})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Accepted requests: done (0) or an invoke id on its way, never a failure.
    EXPECT_EQ(log.find("TAnswerCall - ACTE_"), log.find("TAnswerCall - ACTE_SUCCESS")) << log;
    EXPECT_EQ(log.find("TClearCall - ACTE_"), log.find("TClearCall - ACTE_SUCCESS")) << log;
}

// A consultation dialled from the console goes to the driver by the
// driver's id; its calls are linked to the held call, and the Conference
// action joins them at the driver.
TEST_F(DriverModeTest, AConsultationThroughTheDriverIsConferenced)
{
    int32_t held = 0;
    ASSERT_NO_FATAL_FAILURE(AnswerServerCall(held));
    TConsoleContext& ctx = form->Context();
    TConsoleRoutines& routines = *form->ConsoleRoutines();
    routines.DialKeys.ProcessDialKey(nullptr, 0, 0, false, false, true, "2002");
    TCallObject* transfer = ctx.CallMatchingList.FindCall(held, false);
    ASSERT_TRUE(WaitUntil([&] { return routines.CallEvents.G_TransferObj == transfer && transfer->LinkCall; }))
        << Logs();
    const int32_t consultation = transfer->LinkCall->CTCID;
    EXPECT_TRUE(transfer->LinkCall->EnquiryCall);
    ASSERT_EQ(control_.CallAction("answer", consultation, "2002"), 0);
    ASSERT_TRUE(WaitUntil([&] { return transfer->XFerConnected; })) << Logs();

    form->CallListsController().CallControlConferenceActionExecute();
    // One call of three connected parties at the PBX; the consultation's
    // call object is gone, the held call controls the conference.
    ASSERT_TRUE(WaitUntil([&] {
        const auto calls = control_.StateLines("call");
        const std::string state = control_.State();
        return calls.size() == 1 && state.find("party=9000:connected") != std::string::npos &&
               state.find("party=2001:connected") != std::string::npos &&
               state.find("party=2002:connected") != std::string::npos;
    })) << control_.State();
    ASSERT_TRUE(WaitUntil([&] { return transfer->ConferenceController; })) << Logs();
    EXPECT_EQ(ctx.CallMatchingList.FindCall(consultation, false), nullptr);
    EXPECT_EQ(routines.CallEvents.G_TransferObj, nullptr);
    const std::string log = Logs();
    EXPECT_NE(log.find("\"TConsultationTransfer(" + std::to_string(held) + ",2001,2002)\""), std::string::npos)
        << log;
    EXPECT_NE(log.find("\"TConferenceCall(" + std::to_string(held) + "," + std::to_string(consultation) + ",2001)\""),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Unable to conference"), std::string::npos);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// The consultation ended by the Clear action brings the held call back
// through the driver (retrieve by the driver's id, no server id).
TEST_F(DriverModeTest, AClearedConsultationRetrievesTheHeldCallThroughTheDriver)
{
    int32_t held = 0;
    TCallObject* transfer = nullptr;
    ASSERT_NO_FATAL_FAILURE(RingOutConsultation(held, transfer));
    TConsoleContext& ctx = form->Context();
    TConsoleRoutines& routines = *form->ConsoleRoutines();
    const int32_t consultation = transfer->LinkCall->CTCID;
    ASSERT_EQ(form->CallListsController().SelectedCurrentCall(), transfer->LinkCall);

    form->CallListsController().CallControlClearActionExecute();
    ASSERT_TRUE(WaitUntil([&] {
        const std::string state = control_.State();
        return control_.StateLines("call").size() == 1 && state.find("party=2001:connected") != std::string::npos;
    })) << control_.State() << Logs();
    ASSERT_TRUE(WaitUntil([&] { return transfer->LastDeviceEvent == ::DEVT_CONNECTED; })) << Logs();
    EXPECT_EQ(ctx.CallMatchingList.FindCall(consultation, false), nullptr);
    EXPECT_EQ(routines.CallEvents.G_TransferObj, nullptr);
    EXPECT_FALSE(transfer->AutoRetrieve);
    const std::string log = Logs();
    const std::string id = std::to_string(held);
    EXPECT_NE(log.find("\"GP_ProcessCTCallEvent\",\"WM_RETRIEVECALL\",\"CTCID:" + id + "\",\"IPCID:4711\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"TConsoleForm.WMRETRIEVECALL\",\"TRetrieveCall(" + id + ",2001)\""), std::string::npos)
        << log;
}

// A connected consultation, whose number the server's event of it gives,
// is completed by the Transfer action at the driver: the caller talks to
// 2002 and the operator's phone is free.
TEST_F(DriverModeTest, TheTransferActionCompletesAConsultationAtTheDriver)
{
    int32_t held = 0;
    TCallObject* transfer = nullptr;
    ASSERT_NO_FATAL_FAILURE(RingOutConsultation(held, transfer));
    TCallObject* consult = transfer->LinkCall;
    const int32_t consultation = consult->CTCID;
    // The server's side of the consultation pairs with the driver's call.
    server.Push(ServerCallEvent(4712, 10, true));
    ASSERT_TRUE(WaitUntil([&] { return consult->IPCID == 4712; })) << Logs();
    EXPECT_EQ(consult->DDI, "2002");
    ASSERT_EQ(control_.CallAction("answer", consultation, "2002"), 0);
    ASSERT_TRUE(WaitUntil([&] { return consult->XFerConnected; })) << Logs();
    ASSERT_EQ(form->CallListsController().SelectedCurrentCall(), consult);

    form->CallListsController().CallControlTransferActionExecute();
    ASSERT_TRUE(WaitUntil([&] {
        const auto calls = control_.StateLines("call");
        const std::string state = control_.State();
        return calls.size() == 1 && state.find("party=9000:connected") != std::string::npos &&
               state.find("party=2002:connected") != std::string::npos && state.find("party=2001:") == std::string::npos;
    })) << control_.State() << Logs();
    const std::string log = Logs();
    EXPECT_NE(log.find("\"TDirectTransfer(" + std::to_string(held) + "," + std::to_string(consultation) + ",2001)\""),
              std::string::npos)
        << log;
    EXPECT_TRUE(transfer->EndedByConsole);
}

// A call dialled from the console to an extension in do-not-disturb fails
// at the driver: the dial box says so and keeps the driver's call, which a
// space then clears at the driver.
TEST_F(DriverModeTest, ACallFailedOnDoNotDisturbIsClearedAtTheDriverBySpace)
{
    logonReply.MaxIntDeviceDigits = 4;
    Start(Folder("program", false, true));
    ASSERT_EQ(form->StartResult(), 0);
    form->LoginForm->show();
    ASSERT_NO_FATAL_FAILURE(LogOn());
    ASSERT_TRUE(WaitUntil([&] { return control_.State().find("monitor=2001:2") != std::string::npos; }));
    TConsoleContext& ctx = form->Context();
    TConsoleRoutines& routines = *form->ConsoleRoutines();
    ctx.InternalDevices->Add(std::make_unique<TInternalDevice>("2002"))->DoNotDisturb = true;
    ASSERT_EQ(control_.Command({"dnd", "dev=2002", "on=1"}).Rc, 0);

    routines.DialKeys.ProcessDialKey(nullptr, 0, 0, false, false, false, "2002");
    ASSERT_TRUE(WaitUntil([&] { return routines.DialKeys.DialledDeviceCallID >= 0; })) << Logs();
    const int32_t call = routines.DialKeys.DialledDeviceCallID;
    EXPECT_EQ(form->DialingBoxText(), ctx.Texts.strDO_NOT_DISTURB_CAPTION);
    ASSERT_NE(ctx.CallMatchingList.FindCall(call, false), nullptr);
    EXPECT_TRUE(ctx.CallMatchingList.FindCall(call, false)->CallFailed);

    form->KeyCommands().KP_ProcessDialingBoxCharKey(VK_SPACE);
    ASSERT_TRUE(WaitUntil([&] { return ctx.CallMatchingList.Count() == 0; })) << Logs();
    EXPECT_TRUE(control_.StateLines("call").empty()) << control_.State();
    EXPECT_EQ(routines.DialKeys.G_DialledDevice, "");
    const std::string log = Logs();
    EXPECT_NE(log.find("\"TMakeCall(2001,2002)\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"TClearCall(" + std::to_string(call) + ",2001)\""), std::string::npos) << log;
}

}  // namespace
