// The console's logon through the program's start-up: the logon dialog
// connects to a scripted server, the version check leads to the logon
// request, and the logon reply switches the window to its logged-on state;
// a lost connection asks about the other server.
#include "console/dialogs/TCodeForm.h"
#include "console/dialogs/TStatusForm.h"
#include "console/dialogs/TPresenceFrames.h"
#include "console/dialogs/TMeetingsForm.h"
#include "console/dialogs/TFilterAlignEdit.h"
#include "console/dialogs/TMACAddressDetailsForm.h"
#include "console/dialogs/TAboutForm.h"
#include "console/dialogs/TSharedPictures.h"
#include "console/mainwindow/TCallListPanels.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TStatusBarPanel.h"
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TUpgradeApp.h"
#include "console/mainwindow/tests/LoggedOnWindowFixture.h"
#include "console/mainwindow/TParkDevicesPanel.h"
#include "console/events/CallLists.h"
#include "console/events/CodeNames.h"
#include "console/events/DirectoryLoading.h"
#include "console/events/GeneralProcedures.h"
#include "console/events/TLocalEnvironment.h"
#include "console/model/TCalendarObjects.h"
#include "console/model/TCallObject.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TParkDevices.h"
#include "console/model/TPresenceObjects.h"
#include "console/model/TCompleteCallInfo.h"
#include "console/model/TContactList.h"
#include "console/model/TICDQueue.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/TRuntimeEventsThread.h"
#include "console/model/testing/FakeConsole.h"

#include "common/protocol/AgentRecords.h"
#include "common/protocol/CalendarRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/protocol/TICDAgentCallData.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ServerFixedRecords.h"
#include "common/protocol/RecordChange.h"
#include "common/protocol/ServerRecords.h"

#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QItemSelectionModel>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <tuple>

#include <filesystem>
#include <fstream>

using namespace console;
using console::testing::PumpUntil;
using console::testing::ReadLogs;

namespace {

constexpr uint16_t kModuleVersion = 241;
constexpr uint16_t kAgentReady = 12;
constexpr uint16_t kConfiguration = 60;

std::string Text(QLabel* label) { return label->text().toStdString(); }

// A download's record set of that type, as the server sends it.
void AppendSet(std::string& out, uint16_t type, uint32_t invoke, const std::vector<common::TSetRow>& rows)
{
    common::TRecordSetWriter writer(out, *common::RecordSetLayout(type), invoke);
    for (const common::TSetRow& row : rows) EXPECT_TRUE(writer.AddRow(row));
    writer.Finish(false);
}

class LogonTest : public console::testing::LoggedOnWindowFixture {
protected:
    LogonTest() : LoggedOnWindowFixture("console_logon_") { logonReply.Instigator = 2; }
    void SetUp() override
    {
        LoggedOnWindowFixture::SetUp();
        // The server answers the version check with `version_` and the
        // logon (the fixture's) with the operator's device 2001.
        server.OnRequest(kModuleVersion, [this](const console::testing::TReceivedRecord& request) {
            common::TModuleVersionRecord reply;
            reply.Header = {common::srtModuleVersion, common::rscReply, request.Header.InvokeId};
            reply.Name = "/srv/setup/console setup.exe";
            reply.Version = version_;
            std::string out;
            common::AppendModuleVersionRecord(out, reply);
            return std::vector<std::string>{out};
        });
    }

    // Settings of a previous run that logs to the test's folder and names
    // the fake server.
    void StoreSettings(const std::function<void(TRegistryObject&)>& change)
    {
        LoggedOnWindowFixture::StoreSettings([&](TRegistryObject& settings) {
            settings.LastConnectedServer = "127.0.0.1";
            settings.ServerName = "127.0.0.1";
            settings.ServerPortNo = server.Port();
            settings.LoggingOn = true;
            settings.SetGeneralLogLocation(dir_.string());
            change(settings);
        });
    }

    // The titles of the menus the menu bar shows, without their "&".
    std::vector<std::string> ShownMenus() const
    {
        std::vector<std::string> titles;
        for (QAction* a : form->menuBar()->actions())
            if (a->isVisible()) titles.push_back(a->text().remove('&').toStdString());
        return titles;
    }

    // The window as the program starts it (the version check left to the
    // window), with the boxes answered here.
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(StartWindow());
        form->CloseWithoutAsking = true;
    }
    void AdjustOptions(TConsoleFormOptions& options) override
    {
        options.UpgradeFolder = upgradeFolder_.empty() ? (dir_ / "no-updater").string() : upgradeFolder_;
    }
    int Answer(const TPromptRequest& r) override
    {
        boxes_.push_back(r);
        if (onBox_) onBox_(r);
        if (answers_.empty()) return int(mrCancel);
        const int a = answers_.front();
        answers_.erase(answers_.begin());
        return a;
    }

    void ClickLogin(const std::string& name, const std::string& password, const std::string& phoneType)
    {
        form->FileLoginAction->trigger();
        form->LoginForm->LoginName->setText(QString::fromStdString(name));
        form->LoginForm->LoginPassword->setText(QString::fromStdString(password));
        form->LoginForm->ExtComboBox->setEditText("2001");
        if (phoneType.empty())
            form->LoginForm->PhoneTypeComboBox->setCurrentIndex(-1);
        else
            form->LoginForm->PhoneTypeComboBox->setCurrentText(QString::fromStdString(phoneType));
        form->LoginForm->LoginBtn->click();
    }

    // Logs on through the dialog with the server confirming every request
    // of type `confirmed`, and gives the window the service queue SQ1.
    void LogOnWithServiceQueue(uint16_t confirmed)
    {
        server.OnRequest(confirmed, [](const console::testing::TReceivedRecord& r) {
            std::string out;
            common::AppendConfirmation(out, static_cast<int32_t>(r.Header.InvokeId));
            return std::vector<std::string>{out};
        });
        StoreSettings([](TRegistryObject&) {});
        ASSERT_NO_FATAL_FAILURE(Start());
        ClickLogin("op1", "pw", "Headset");
        ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));
        TConsoleContext& ctx = form->Context();
        if (!ctx.ServiceQueues) ctx.ServiceQueues = std::make_unique<TServiceQueueList>();
        auto* service = new TICDQueue;
        service->Reference = "SQ1";
        ctx.ServiceQueues->AddObject("SQ1", service);
    }

    std::string version_ = "1.1.2.371";
    std::string upgradeFolder_;
    std::vector<TPromptRequest> boxes_;
    std::vector<int> answers_;
    std::function<void(const TPromptRequest&)> onBox_;  // runs while a box is answered
};

}  // namespace

// The version check, the logon and its reply, through the dialog: the
// dialog closes, the status bar names the operator and the extension, the
// actions follow the logon, the operator is made ready and the download's
// first request (the contact source property) goes out. The password never
// reaches the log.
TEST_F(LogonTest, TheLogonDialogLogsOnAndTheWindowFollows)
{
    StoreSettings([](TRegistryObject& s) { s.AllowCallParking = true; });
    Start();
    ClickLogin("op1", "SECRETPW", "Headset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));

    auto version = server.NextRecordOf(kModuleVersion);
    ASSERT_TRUE(version);
    EXPECT_NE(version->Bytes.find("CONSOLE"), std::string::npos);
    EXPECT_NE(version->Bytes.find("1.1.2.371"), std::string::npos);
    // The contact source property first, then the ready request.
    EXPECT_TRUE(server.NextRecordOf(kConfiguration).has_value());
    EXPECT_TRUE(server.NextRecordOf(kAgentReady).has_value());

    const TStringConstants& t = form->Context().Texts;
    EXPECT_EQ(Text(form->StatusBarPanel().StatusPanels[0]), FormatText(t.strOPO_IS_LOGGED_IN_AT_EXT, {"op1", "2001"}));
    EXPECT_FALSE(form->FileLoginAction->isEnabled());
    EXPECT_TRUE(form->FileLogoutAction->isEnabled());
    // The colleagues' park view shows once the filter states run logged on
    // (the download runs them); a hidden action reads as disabled.
    form->GP_SetFilterButtonStates();
    for (QAction* a : form->ParkDevices().CallParkViewActions) EXPECT_TRUE(a->isEnabled());
    EXPECT_TRUE(form->LoginForm->LoginPassword->text().isEmpty());
    EXPECT_EQ(form->Context().G_Operator_Registry->UserExt, "2001");
    EXPECT_EQ(form->Context().G_Operator_Registry->UserType, "Headset");
    EXPECT_TRUE(boxes_.empty());
    // The all-queues line leads the queue list; new log files name the
    // operator.
    ASSERT_GT(form->QueuesListBox->count(), 0);
    EXPECT_EQ(form->QueuesListBox->item(0)->text().toStdString(), t.strALL_QUEUES_TEXT);
    const std::string header = form->Context().Log.GeneralLog().Header();
    EXPECT_EQ(header.rfind("\"Logging Started\",\"AgentRef:", 0), 0u) << header;
    EXPECT_NE(header.find("\",\"Login Name:op1\",\"Extension:2001\",\"Version: ZOD.1.1.2.371\""), std::string::npos)
        << header;
    // Logged on, the actions that need the session show: the connections
    // menu (its servers offered), the page retraction, and the personal
    // park that call parking allows.
    EXPECT_EQ(ShownMenus(), (std::vector<std::string>{"File", "Edit", "View", "Call Control", "Connections",
                                                      "Options", "Help"}));
    EXPECT_TRUE(form->ConnectionPrimaryServerAction->isEnabled());
    EXPECT_TRUE(form->ConnectionAlternateServerAction->isEnabled());
    for (const char* name : {"RetractLastPageMsgAction", "CallControlPageAction", "CallControlCamponAction",
                             "CallControlHoldWithNotesAction", "StatusPresenceAction", "ContactsViewMeetingsAction",
                             "PersonalCallParkAction", "INTToggleCallFilterAction", "SubMenuQueuesAction"})
        EXPECT_TRUE(form->NamedAction(name)->isVisible()) << name;
    EXPECT_EQ(form->NamedAction("SubMenuQueuesAction")->text().toStdString(), "&Queues");

    form->show();
    {
        // The status bar names the operator and the extension; the logon
        // is the one thing File no longer offers.
        using namespace console::testing;
        const QImage shot = Shot(*form, "main-window-logged-on.png");
        EXPECT_TRUE(Draws(*form, shot, form->StatusBarPanel().StatusText(0))) << form->StatusBarPanel().StatusText(0);
        EXPECT_FALSE(form->FileLoginAction->isEnabled());
        EXPECT_TRUE(form->FileLogoutAction->isEnabled());
    }

    form.reset();
    const std::string log = ReadLogs(dir_);
    EXPECT_NE(log.find("ConsoleAgentLoginEx(op1,****,2001,,2)"), std::string::npos) << log;
    EXPECT_NE(log.find("\"GP_LoginToServer\",\"ConsoleAgentLoginEx - ICDRC_SUCCESS\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"EVT_Process_Login\",\"ICDGetConfigurationInfo(ICDCTR_ENVIRONMENTPROPERTY,CONTACTDB,1)\""),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("SECRETPW"), std::string::npos);
    // The logon followed the version answer as a window message.
    EXPECT_NE(log.find("\"TConsoleForm.WMLOGINUSER\",\"Calling login procedure\""), std::string::npos);
    // Every log file opens with the console's version; closing logs out and
    // names the request's result.
    EXPECT_NE(log.find("\"Logging Started\",\"Version: ZOD.1.1.2.371\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"TConsoleForm.UnInitialize_App\",\"ICDAgentLogout - ICDRC_SUCCESS\",\"Invoke: "),
              std::string::npos) << log;
    // The session's lists are cleared down after the disconnect.
    const size_t disconnect = log.find("\"TConsoleForm.UnInitialize_App\",\"G_OperatorObj.ICDDisconnect\"");
    ASSERT_NE(disconnect, std::string::npos);
    EXPECT_NE(log.find("\"GP_ClearDownAllListObjects\"", disconnect), std::string::npos);
}

// A window message still pending when the window goes is dropped.
TEST_F(LogonTest, AMessagePendingWhenTheWindowGoesIsDropped)
{
    StoreSettings([](TRegistryObject&) {});
    Start();
    for (uint32_t message : {WM_LOGINUSER, WM_RECONNECTSERVER, WM_PROCESSMSG, WM_ANSWERNEXTCALL})
        form->PostMessage(message, 0, 0);
    form.reset();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_TRUE(boxes_.empty());
}

// The phone type box's text chooses the logon's phone type: handset 1,
// headset 2, anything else 0 (which the link sends as 1).
TEST_F(LogonTest, PhoneTypesOfTheLogon)
{
    const std::pair<std::string, int> cases[] = {{"Handset", 1}, {"Headset", 2}, {"", 0}};
    for (const auto& [box, type] : cases) {
        SCOPED_TRACE(box);
        StoreSettings([](TRegistryObject&) {});
        Start();
        ClickLogin("op1", "pw", box);
        ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn(); }));
        form.reset();
        ASSERT_TRUE(server.WaitClosed());
        const std::string log = ReadLogs(dir_);
        EXPECT_NE(log.find("ConsoleAgentLoginEx(op1,****,2001,," + std::to_string(type) + ")"), std::string::npos)
            << log;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
}

// Another version asks the operator (not inside the decoder: the answer
// comes on the main loop); every answer goes on to the logon. Yes cannot
// start an updater yet and says the upgrade failed first.
TEST_F(LogonTest, AnotherVersionIsAskedAndEveryAnswerLogsOn)
{
    struct Case {
        std::string version;
        int answer;
        size_t boxes;
    };
    const Case cases[] = {{"1.1.2.372", mrNo, 1},     {"", mrCancel, 1},       {"1.1.2.371 ", mrNo, 1},
                          {"1.1.2.371", mrYes, 0},    {"2.0", mrYes, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + " " + std::to_string(c.answer));
        version_ = c.version;
        boxes_.clear();
        answers_ = {c.answer, mrOk};
        StoreSettings([](TRegistryObject&) {});
        Start();
        ClickLogin("op1", "pw", "Handset");
        ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn(); }));
        ASSERT_EQ(boxes_.size(), c.boxes);
        if (c.boxes > 0) {
            EXPECT_EQ(boxes_[0].Caption, form->Context().Texts.strNEW_VERSION_CAPTION);
            EXPECT_EQ(boxes_[0].Buttons, unsigned(mbYes | mbNo | mbCancel));
            EXPECT_EQ(boxes_[0].Default, mrNo);
        }
        if (c.boxes > 1)
            EXPECT_NE(boxes_[1].Text.find("error upgrading"), std::string::npos) << boxes_[1].Text;
        form.reset();
        server.WaitClosed();
    }
}

// A refused logon enables the dialog again, leaves the console logged off
// and says why, in its own words for a login without the right; a failed
// connection says which server and port. (A device the server does not
// know by its MAC address is chosen in a dialog of its own: see the
// duplicate devices test.)
TEST_F(LogonTest, RefusedLogonAndFailedConnection)
{
    StoreSettings([](TRegistryObject&) {});
    TStringConstants t;
    t.UpdateStrings();
    const std::string failed = "Failed to login to server 127.0.0.1.";
    const std::pair<int32_t, std::string> cases[] = {
        {3, failed + t.strDUE_TO_REASON + EVT_GetFailReason(3, t)},
        {4, failed + t.strDUE_TO_REASON + EVT_GetFailReason(4, t)},
        {7, failed + "\r\rYou have entered an invalid login name for a user of the Vodevorir Console."},
    };
    for (const auto& [code, box] : cases) {
        SCOPED_TRACE(code);
        refuseLogonWith = code;
        boxes_.clear();
        Start();
        ClickLogin("op1", "pw", "Handset");
        ASSERT_TRUE(PumpUntil([&] { return form->LoginForm->LoginBtn->isEnabled() && server.NextRecordOf(common::crtClientLogon, std::chrono::milliseconds(1)).has_value(); }));
        ASSERT_TRUE(PumpUntil([&] { return !boxes_.empty(); }));
        QApplication::processEvents();
        EXPECT_FALSE(link->LoggedIn());
        EXPECT_TRUE(form->LoginForm->isVisible());
        EXPECT_EQ(form->Context().G_InvokeIDs.Logon, 0u);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].Text, box);
        form.reset();
        server.WaitClosed();
    }

    const uint16_t unused = console::testing::TFakeServer::UnusedPort();
    StoreSettings([&](TRegistryObject& s) { s.ServerPortNo = unused; });
    answers_ = {mrOk};
    boxes_.clear();
    Start();
    ClickLogin("op1", "pw", "Handset");
    ASSERT_TRUE(PumpUntil([&] { return !boxes_.empty(); }));
    EXPECT_NE(boxes_[0].Text.find("server: 127.0.0.1, using server port: " + std::to_string(unused)), std::string::npos)
        << boxes_[0].Text;
    EXPECT_TRUE(form->LoginForm->LoginBtn->isEnabled());
    EXPECT_EQ(Text(form->StatusBarPanel().StatusPanels[0]), form->Context().Texts.strOS_LOGGEDOUT);
}

// The connection lost while logged on: the console is logged off and asks
// about the other server when one is set (Yes moves to it and shows the
// logon dialog), otherwise whether to log on again (Retry shows the dialog).
TEST_F(LogonTest, LostConnectionQuestions)
{
    struct Case {
        std::string alternate;
        std::vector<int> answers;
        size_t boxes;
        bool dialog;
        std::string lastServer;
    };
    const Case cases[] = {
        {"", {mrRetry}, 1, true, "127.0.0.1"},
        {"", {mrCancel}, 1, false, "127.0.0.1"},
        {"10.0.0.2", {mrYes}, 1, true, "10.0.0.2"},
        {"10.0.0.2", {mrNo, mrRetry}, 2, true, "127.0.0.1"},
        {"10.0.0.2", {mrCancel}, 1, false, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alternate + " " + std::to_string(c.answers.front()));
        StoreSettings([&](TRegistryObject& s) {
            s.ServerName2 = c.alternate;
            s.ShowAlternateServer = true;
        });
        boxes_.clear();
        answers_ = c.answers;
        Start();
        ClickLogin("op1", "pw", "Handset");
        ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));
        server.DropConnection();
        ASSERT_TRUE(PumpUntil([&] { return boxes_.size() == c.boxes && answers_.empty(); }));
        QApplication::processEvents();
        if (!c.alternate.empty())
            EXPECT_NE(boxes_[0].Text.find("Alternate Server: \"10.0.0.2\""), std::string::npos) << boxes_[0].Text;
        EXPECT_NE(boxes_.back().Text.find(c.boxes == 2 || c.alternate.empty() ? "connection lost" : "lost the connection"),
                  std::string::npos)
            << boxes_.back().Text;
        EXPECT_FALSE(link->Connected());
        EXPECT_EQ(Text(form->StatusBarPanel().StatusPanels[0]), form->Context().Texts.strOS_LOGGEDOUT);
        EXPECT_TRUE(form->FileLoginAction->isEnabled());
        EXPECT_EQ(form->LoginForm->isVisible(), c.dialog);
        EXPECT_EQ(form->Context().G_Operator_Registry->LastConnectedServer, c.lastServer);
        form.reset();
    }
}

namespace {

// A test updater: writes its arguments (one a line) and the descriptors it
// holds beside itself, the arguments' file last.
void WriteTestUpdater(const std::filesystem::path& folder, std::filesystem::perms perms)
{
    const auto path = folder / kUpgradeAppName;
    std::ofstream(path) << "#!/bin/sh\n"
                           "out=\"$(dirname \"$0\")/updater\"\n"
                           "ls /proc/self/fd > \"$out.fds\"\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
                           "mv \"$out.tmp\" \"$out.args\"\n";
    std::filesystem::permissions(path, perms);
}

std::vector<std::string> Lines(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool WaitForFile(const std::filesystem::path& file)
{
    return PumpUntil([&] { return std::filesystem::exists(file); });
}

constexpr auto kOwnerOnly = std::filesystem::perms::owner_all;

}  // namespace

// The location reaches the updater as one argument whatever it holds, no
// shell runs it, and a descriptor the console left open does not reach it.
TEST_F(LogonTest, TheUpdaterGetsTheLocationAsOneArgumentAndOnlyTheStandardDescriptors)
{
    WriteTestUpdater(dir_, kOwnerOnly);
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);  // inheritable on purpose
    const std::string marker = (dir_ / "ran").string();
    const std::string locations[] = {"/srv/setup/console setup.exe", "\"quoted\" 'single'", "a; touch " + marker,
                                     "$(touch " + marker + ")", "`touch " + marker + "`"};
    for (const std::string& location : locations) {
        SCOPED_TRACE(location);
        pid_t child = -1;
        ASSERT_EQ(StartUpgradeApp(dir_.string(), location, child), 0);
        ASSERT_GT(child, 0);
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WaitForFile(dir_ / "updater.args"));
        const auto args = Lines(dir_ / "updater.args");
        EXPECT_EQ(args, (std::vector<std::string>{"/Path", location, "/HName", "TConsoleForm", "/u"}));
        const auto fds = Lines(dir_ / "updater.fds");
        for (int fd : leaked) EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(fd)), 0) << fd;
        EXPECT_FALSE(std::filesystem::exists(marker));
        std::filesystem::remove(dir_ / "updater.args");
    }
    ::close(leaked[0]);
    ::close(leaked[1]);
}

// What is not started: a missing updater, one group or others can write,
// one that is not executable or not a file; an empty location or one with
// control characters.
TEST_F(LogonTest, TheUpdaterIsNotStartedWhenUnsafe)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;
        std::string location;
        int error;
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, "/srv/setup.exe", ENOENT},
        {"group-writable", [](const fs::path& d) { WriteTestUpdater(d, kOwnerOnly | fs::perms::group_write); },
         "/srv/setup.exe", EPERM},
        {"others-writable", [](const fs::path& d) { WriteTestUpdater(d, kOwnerOnly | fs::perms::others_write); },
         "/srv/setup.exe", EPERM},
        {"not executable", [](const fs::path& d) { WriteTestUpdater(d, fs::perms::owner_read | fs::perms::owner_write); },
         "/srv/setup.exe", EACCES},
        {"a folder", [](const fs::path& d) { fs::create_directory(d / kUpgradeAppName); }, "/srv/setup.exe", EACCES},
        {"empty location", [](const fs::path& d) { WriteTestUpdater(d, kOwnerOnly); }, "", EINVAL},
        {"line feed", [](const fs::path& d) { WriteTestUpdater(d, kOwnerOnly); }, "/srv/a\nb", EINVAL},
        {"escape", [](const fs::path& d) { WriteTestUpdater(d, kOwnerOnly); }, "/srv/a\x1b" "b", EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir_ / c.what;
        fs::create_directories(folder);
        c.prepare(folder);
        pid_t child = 0;
        EXPECT_EQ(StartUpgradeApp(folder.string(), c.location, child), c.error);
        EXPECT_EQ(child, -1);
        EXPECT_FALSE(fs::exists(folder / "updater.fds"));
    }
}

// Yes with an updater in place: the updater starts, the dialog closes, no
// logon follows and the window closes without asking; a missing updater
// shows the upgrade error box and the logon goes on (see the version test).
TEST_F(LogonTest, YesStartsTheUpdaterAndTheConsoleWaitsLoggedOff)
{
    WriteTestUpdater(dir_, kOwnerOnly);
    version_ = "1.1.3.0";
    answers_ = {mrYes};
    StoreSettings([](TRegistryObject&) {});
    upgradeFolder_ = dir_.string();
    Start();
    form->CloseWithoutAsking = false;
    ClickLogin("op1", "pw", "Handset");
    ASSERT_TRUE(WaitForFile(dir_ / "updater.args"));
    EXPECT_EQ(Lines(dir_ / "updater.args"),
              (std::vector<std::string>{"/Path", "/srv/setup/console setup.exe", "/HName", "TConsoleForm", "/u"}));
    ASSERT_TRUE(PumpUntil([&] { return !form->LoginForm->isVisible(); }));
    EXPECT_TRUE(form->CloseWithoutAsking);
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_FALSE(link->LoggedIn());
    EXPECT_FALSE(server.NextRecordOf(common::crtClientLogon, std::chrono::milliseconds(300)).has_value());
    form.reset();
    const std::string log = ReadLogs(dir_);
    EXPECT_NE(log.find("\"CreateProcess(UpgradeApp.EXE,UpgradeApp.EXE /Path \"/srv/setup/console setup.exe\" /HName "
                        "TConsoleForm /u),nil,nil,True,CREATE_SUSPENDED,nil,nil,StartupInfo,ProcessInfo)\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("CreateProcess - SUCCESS"), std::string::npos);
}

// Logged on at the alternate server, the primary is probed after the delay:
// a primary that answers brings the question, and Yes moves the console to
// it (logged out, the logon dialog shown); one that does not is probed
// again. With a delay of 0 nothing is probed.
TEST_F(LogonTest, OnTheAlternateServerThePrimaryIsProbed)
{
    struct Case {
        std::string primary;
        int32_t delay;
        bool back;
    };
    // The primary that answers: a listener of its own on another loopback
    // address at the same port (the console's one port setting).
    const int primary = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(primary, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(0x7f000003);
    ASSERT_EQ(::bind(primary, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(primary, 4), 0);
    const Case cases[] = {{"127.0.0.3", 50, true}, {"127.0.0.2", 50, false}, {"127.0.0.3", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.primary + " " + std::to_string(c.delay));
        StoreSettings([&](TRegistryObject& s) {
            s.ServerName = c.primary;
            s.ServerName2 = "127.0.0.1";
            s.LastConnectedServer = "127.0.0.1";
            s.ShowAlternateServer = true;
            s.PrimaryConnectionDelayMilliseconds = c.delay;
        });
        boxes_.clear();
        answers_ = {mrYes};
        Start();
        ClickLogin("op1", "pw", "Handset");
        ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));
        const auto logs = [&] { return ReadLogs(dir_); };
        const auto count = [](const std::string& text, const std::string& what) {
            size_t n = 0;
            for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
            return n;
        };
        if (c.back) {
            ASSERT_TRUE(PumpUntil([&] { return !boxes_.empty() && form->LoginForm->isVisible(); }));
            EXPECT_NE(boxes_[0].Text.find("Your Primary Server: \"127.0.0.3\" has come back on line."),
                      std::string::npos)
                << boxes_[0].Text;
            EXPECT_EQ(form->Context().G_Operator_Registry->LastConnectedServer, "127.0.0.3");
            EXPECT_TRUE(form->ConnectionPrimaryServerAction->isChecked());
            EXPECT_TRUE(server.NextRecordOf(common::crtClientLogout).has_value());
        } else if (c.delay > 0) {
            ASSERT_TRUE(PumpUntil([&] { return count(logs(), "EventType:retCheckPrimaryConnection") >= 3; })) << logs();
            EXPECT_TRUE(boxes_.empty());
        } else {
            EXPECT_NE(logs().find("No connection delay - exiting"), std::string::npos);
            EXPECT_EQ(count(logs(), "EventType:retCheckPrimaryConnection"), 0u);
        }
        form.reset();
        server.WaitClosed();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ::close(primary);
}

// The logout reply logs the window off and closes the link; a logon reply
// for a change an administrator made (instigator 3) changes nothing.
TEST_F(LogonTest, LogoutReplyAndAdministratorsChange)
{
    server.OnRequest(common::crtClientLogout, [](const console::testing::TReceivedRecord& request) {
        common::TAgentLogonRecord record;
        record.Header = {common::artAgentLogoff, common::rscData, request.Header.InvokeId};
        record.Instigator = 2;
        std::string out;
        common::AppendAgentLogonRecord(out, record);
        return std::vector<std::string>{out};
    });
    StoreSettings([](TRegistryObject&) {});
    Start();
    ClickLogin("op1", "pw", "Handset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));
    const std::string loggedOn = Text(form->StatusBarPanel().StatusPanels[0]);

    common::TAgentLogonRecord change;
    change.Header = {common::artAgentLogon, common::rscData, 0};
    change.Instigator = 3;
    change.AgentReference = "AGT1";
    change.DeviceNumber = "2009";
    std::string out;
    common::AppendAgentLogonRecord(out, change);
    server.Push(out);
    ASSERT_TRUE(PumpUntil([&] { return link->Agent().Properties().Extension == "2009"; }));
    QApplication::processEvents();
    EXPECT_EQ(Text(form->StatusBarPanel().StatusPanels[0]), loggedOn);
    EXPECT_EQ(form->Context().G_Operator_Registry->UserExt, "2001");

    form->FileLogoutAction->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !link->Connected(); }));
    EXPECT_TRUE(server.WaitClosed());
    EXPECT_EQ(Text(form->StatusBarPanel().StatusPanels[0]), form->Context().Texts.strOS_LOGGEDOUT);
    EXPECT_EQ(Text(form->StatusBarPanel().StatusPanels[1]), form->Context().Texts.strOS_NOTREADY);
    EXPECT_TRUE(form->FileLoginAction->isEnabled());
    EXPECT_FALSE(form->FileLogoutAction->isEnabled());
    EXPECT_EQ(form->Context().G_InvokeIDs.Logout, 0u);
    EXPECT_TRUE(boxes_.empty());
    // Logged out, what needs the session is no longer offered.
    EXPECT_EQ(ShownMenus(), (std::vector<std::string>{"File", "Edit", "View", "Call Control", "Options", "Help"}));
    EXPECT_FALSE(form->ConnectionPrimaryServerAction->isEnabled());
    for (const char* name :
         {"RetractLastPageMsgAction", "CallControlPageAction", "ContactsViewMeetingsAction", "SubMenuQueuesAction"})
        EXPECT_FALSE(form->NamedAction(name)->isVisible()) << name;
    EXPECT_NE(ReadLogs(dir_).find("\"TConsoleForm.FileLogoutActionExecute\",\"ICDAgentLogout - ICDRC_SUCCESS\","
                                  "\"Invoke: "),
              std::string::npos);
}

// The server pages of an open preferences dialog follow the logon state:
// locked while logged on, usable again once the logout reply has come,
// without the dialog being filled again.
TEST_F(LogonTest, TheOpenPreferencesServerPagesFollowTheLogout)
{
    server.OnRequest(common::crtClientLogout, [](const console::testing::TReceivedRecord& request) {
        common::TAgentLogonRecord record;
        record.Header = {common::artAgentLogoff, common::rscData, request.Header.InvokeId};
        record.Instigator = 2;
        std::string out;
        common::AppendAgentLogonRecord(out, record);
        return std::vector<std::string>{out};
    });
    StoreSettings([](TRegistryObject&) {});
    Start();
    ClickLogin("op1", "pw", "Handset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));

    bool seen = false;
    QTimer::singleShot(0, form.get(), [&] {
        TOperatorSettingsForm* dialog = form->OperatorSettingsForm;
        ASSERT_TRUE(dialog);
        seen = true;
        auto& page = dialog->Primary;
        // The settings name the server by its address: that field is the checked one.
        ASSERT_TRUE(page.AddressRadioButton->isChecked());
        for (QWidget* w : std::initializer_list<QWidget*>{page.NameRadioButton, page.AddressRadioButton, page.NameEdit,
                                                          page.AddressEdit, page.ConnectButton, page.ActivateButton})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_EQ(page.StatusLabel->text().toStdString(), "Active");

        form->FileLogoutAction->trigger();
        EXPECT_TRUE(PumpUntil([&] { return !link->LoggedIn() && !link->Connected(); }));
        QApplication::processEvents();
        EXPECT_TRUE(page.NameRadioButton->isEnabled());
        EXPECT_TRUE(page.AddressRadioButton->isEnabled());
        EXPECT_TRUE(page.AddressEdit->isEnabled());  // the checked field only
        EXPECT_FALSE(page.NameEdit->isEnabled());
        // Still the active server: one of Connect (not connected now) and
        // Activate is offered, never both.
        EXPECT_NE(page.ConnectButton->isEnabled(), page.ActivateButton->isEnabled());
        EXPECT_FALSE(dialog->Filling());
        dialog->CancelBtn->click();
    });
    form->OptionsPreferencesAction->trigger();
    ASSERT_TRUE(seen);
}

// Making a server the one to connect to closes the link only when it is
// another server (the name compared without regard to case); swapping
// while logged on logs out first and opens the logon dialog, while logged
// off it does neither.
TEST_F(LogonTest, ActivateAndSwapServers)
{
    StoreSettings([](TRegistryObject& s) {
        s.ServerName = "localhost";
        s.LastConnectedServer = "localhost";
        s.ServerName2 = "127.0.0.1";
    });
    Start();
    ClickLogin("op1", "pw", "Handset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));

    form->GP_ActivateServer(true, "LOCALHOST");
    EXPECT_TRUE(link->Connected());
    EXPECT_EQ(form->Context().G_Operator_Registry->LastConnectedServer, "LOCALHOST");

    form->Context().Actions->SwapServers(false);
    EXPECT_TRUE(server.NextRecordOf(common::crtClientLogout).has_value());
    EXPECT_FALSE(link->Connected());
    const std::string log = ReadLogs(dir_);
    EXPECT_NE(log.find("\"GP_SwapServers\",\"ICDAgentLogout - ICDRC_SUCCESS\",\"Invoke: "), std::string::npos) << log;
    EXPECT_NE(log.find("\"GP_ActivateServer\",\"ICDDisconnect - ICDRC_SUCCESS\""), std::string::npos) << log;
    EXPECT_EQ(form->Context().G_Operator_Registry->LastConnectedServer, "127.0.0.1");
    EXPECT_TRUE(form->ConnectionAlternateServerAction->isChecked());
    EXPECT_TRUE(form->LoginForm->isVisible());
    EXPECT_TRUE(form->menuBar()->isEnabled());

    form->LoginForm->close();
    form->Context().Actions->SwapServers(true);
    EXPECT_EQ(form->Context().G_Operator_Registry->LastConnectedServer, "LOCALHOST");
    EXPECT_FALSE(form->LoginForm->isVisible());
    EXPECT_FALSE(server.NextRecordOf(common::crtClientLogout, std::chrono::milliseconds(200)).has_value());
}

// The server's call events reach the call processing through the window's
// routines: an alerting call of the operator's is kept and answered (the
// answer is posted to the window), and its finish frees it.
TEST_F(LogonTest, AServerCallEventReachesTheCallProcessing)
{
    StoreSettings([](TRegistryObject&) {});
    Start();
    ClickLogin("op1", "pw", "Headset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn(); }));

    auto callEvent = [](uint16_t status) {
        common::TICDAgentCallData call;
        call.CallIdentifier = 4711;
        call.CallCLI = "01632960001";
        call.CallDDI = "2000";
        call.CallType = true;
        call.CallInstigationData = "AGT1";
        std::vector<uint8_t> image;
        common::WriteComponentImage(call, image);
        std::string body(image.begin(), image.end());
        common::AppendDataPacket(body, {0, "Console_CallForName", "Reception"});
        common::TCallInformationHead head;
        head.Category = 1;
        head.Status = status;
        head.Instance = 1;
        head.Length = static_cast<int32_t>(common::CallInformationHeadSize + body.size() - 8);
        head.PacketCount = 1;
        std::string out;
        common::AppendCallInformationHead(out, head);
        return out + body;
    };
    TConsoleContext& ctx = form->Context();
    server.Push(callEvent(1));
    ASSERT_TRUE(PumpUntil([&] { return ctx.CallMatchingList.FindCall(4711, true) != nullptr; }));
    EXPECT_EQ(ctx.CallMatchingList.FindCall(4711, true)->CallForName, "Reception");
    server.Push(callEvent(6));
    ASSERT_TRUE(PumpUntil([&] { return ctx.CallMatchingList.Count() == 0; }));

    form.reset();
    const std::string log = ReadLogs(dir_);
    EXPECT_NE(log.find("\"GP_ProcessIPCallEvent\",\"WM_ANSWERCALL\",\"CTCID:-1\",\"IPCID:4711\""), std::string::npos)
        << log;
    EXPECT_NE(log.find("\"GP_ProcessIPCallEvent\",\"Delete call from matching list\""), std::string::npos);
}

// The operator's own outgoing call as the server reports it.
std::string OutgoingCallEvent(uint16_t status, int32_t cause)
{
    common::TICDAgentCallData call;
    call.CallIdentifier = 4712;
    call.CallCLI = "2001";
    call.CallDDI = "2002";
    call.CallType = false;
    call.CallInstigationData = "AGT1";
    std::vector<uint8_t> image;
    common::WriteComponentImage(call, image);
    const std::string body(image.begin(), image.end());
    common::TCallInformationHead head;
    head.Category = 4;
    head.Status = status;
    head.Instance = 1;
    head.Cause = cause;
    head.Length = static_cast<int32_t>(common::CallInformationHeadSize + body.size() - 8);
    std::string out;
    common::AppendCallInformationHead(out, head);
    return out + body;
}

// A failed call leaves its cause in the dial box (do-not-disturb when the
// extension dialled is in it); when the call ends the box is emptied and the
// extension dialled forgotten, so a later space releases nothing.
TEST_F(LogonTest, ACurrentCallThatEndsForgetsTheNumberDialled)
{
    StoreSettings([](TRegistryObject&) {});
    Start();
    ClickLogin("op1", "pw", "Headset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn(); }));
    TConsoleContext& ctx = form->Context();
    TDialKeys& dial = form->ConsoleRoutines()->DialKeys;
    TInternalDevice* device = ctx.InternalDevices->Add(std::make_unique<TInternalDevice>("2002"));

    struct TCase {
        const char* Name;
        bool DoNotDisturb;
        int32_t Cause;
        std::string Caption;
    };
    const TCase cases[] = {
        {"busy", false, 3, ctx.Texts.strBUSY_CAPTION},
        {"invalid destination", false, 15, ctx.Texts.strINVALID_CAPTION},
        {"other failure", false, 29, ctx.Texts.strFAIL_CAPTION},
        {"extension in do-not-disturb", true, 3, ctx.Texts.strDO_NOT_DISTURB_CAPTION},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        device->DoNotDisturb = c.DoNotDisturb;
        dial.G_DialledDevice = "2002";
        form->SetDialingBoxText("2002");
        server.Push(OutgoingCallEvent(10, 0));
        ASSERT_TRUE(PumpUntil([&] { return ctx.CallMatchingList.FindCall(4712, true) != nullptr; }));
        EXPECT_EQ(form->DialingBoxText(), "2002");
        server.Push(OutgoingCallEvent(12, c.Cause));
        ASSERT_TRUE(PumpUntil([&] { return ctx.CallMatchingList.FindCall(4712, true)->CallFailed; }));
        EXPECT_EQ(form->DialingBoxText(), c.Caption);
        EXPECT_EQ(dial.G_DialledDevice, "2002");
        server.Push(OutgoingCallEvent(6, 0));
        ASSERT_TRUE(PumpUntil([&] { return ctx.CallMatchingList.Count() == 0; }));
        EXPECT_EQ(form->DialingBoxText(), "");
        EXPECT_EQ(dial.G_DialledDevice, "");
        EXPECT_EQ(dial.DialledDeviceCallID, -1);
    }
}

// The server's word on the operator's availability reaches the status bar
// and the unavailable dialog through the window's real event routines.
TEST_F(LogonTest, TheStatusBarFollowsTheOperatorsAvailability)
{
    StoreSettings([](TRegistryObject&) {});
    Start();
    ClickLogin("op1", "pw", "Headset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn(); }));
    const TStringConstants& texts = form->Context().Texts;
    const auto state = console::testing::AgentStateEvent;
    server.Push(state(2));
    ASSERT_TRUE(PumpUntil([&] { return form->StatusBarPanel().StatusPanels[1]->text().toStdString() == texts.strOS_READY; }));
    server.Push(state(0));
    ASSERT_TRUE(PumpUntil([&] { return form->StatusBarPanel().StatusPanels[1]->text().toStdString() == texts.strOS_NOTREADY; }));
    ASSERT_TRUE(PumpUntil([&] { return form->UnavailableFormShowing(); }));
    server.Push(state(2));
    ASSERT_TRUE(PumpUntil([&] { return form->StatusBarPanel().StatusPanels[1]->text().toStdString() == texts.strOS_READY; }));
    EXPECT_FALSE(form->UnavailableFormShowing());
}

// The server refuses the operator's availability: the ready request of the
// logon (the operator stays "Not Ready." and is told call processing is off,
// unless the server says a ready request is already on its way: then
// nothing shows), and the
// unavailable key F10 (the operator stays "Ready." and is told so).
TEST_F(LogonTest, RefusedAvailabilityChangesSaySoAndTheStatusBarStays)
{
    constexpr uint16_t kAgentNotReady = 13;
    const auto refuse = [this](uint16_t type, uint16_t code) {
        server.OnRequest(type, [code](const console::testing::TReceivedRecord& request) {
            std::string out;
            common::AppendFailure(out, static_cast<int32_t>(request.Header.InvokeId), code);
            return std::vector<std::string>{out};
        });
    };
    struct Case {
        uint16_t code;
        std::string box;  // empty: none
    };
    const Case cases[] = {
        {3, "Failed to make operator available.\rCall processing will not be available."
            "\r\rThe following error was returned:\rInvalid login name."},
        {12, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        refuse(kAgentReady, c.code);
        StoreSettings([](TRegistryObject&) {});
        Start();
        boxes_.clear();
        ClickLogin("op1", "pw", "Headset");
        ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && form->Context().G_InvokeIDs.Ready == 0; }));
        for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
        const std::string panel = form->StatusBarPanel().StatusPanels[1]->text().toStdString();
        if (c.box.empty()) {
            EXPECT_TRUE(boxes_.empty());
            StopWindow();
            continue;
        }
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].Text, c.box);
        EXPECT_EQ(panel, "Not Ready.");

        // F10 asks to go unavailable; the server refuses.
        refuse(kAgentNotReady, 7);
        form->LocalEnvironment()->BM = true;
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->CurrentCallList->setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F10, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_F10, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &release);
        ASSERT_TRUE(server.NextRecordOf(kAgentNotReady).has_value());
        ASSERT_TRUE(PumpUntil([&] { return boxes_.size() == 2; }));
        EXPECT_EQ(boxes_[1].Text, "Unable to make operator unavailable.\r\rThe following error was returned:\rNo priviliges.");
        EXPECT_EQ(form->StatusBarPanel().StatusPanels[1]->text().toStdString(), "Ready.");
        EXPECT_EQ(form->Context().G_InvokeIDs.NotReady, 0u);
        StopWindow();
    }
}

namespace {

constexpr uint16_t kCallCompletion = 123;
constexpr uint16_t kAssignCallState = 135;
constexpr uint16_t kCallControl = 223;

// What one call-control message sent: the record's type and the fields the
// case checks (call id, then the request's code or state and reason, or
// the completion's type and destination).
struct TSent {
    uint16_t Type = 0;
    int32_t CallId = 0, A = 0, B = 0;
    std::string Text;
};

TSent Decode(const console::testing::TReceivedRecord& r)
{
    const auto at = [&](size_t offset) { return static_cast<int32_t>(common::GetUInt32(r.Bytes, offset)); };
    const auto text = [&](size_t offset) {
        const std::string field = r.Bytes.substr(offset, 41);
        return field.substr(0, field.find('\0'));
    };
    switch (r.Header.RecordType) {
    case kCallControl: return {kCallControl, at(60), at(52), 0, text(8)};
    case kAssignCallState: return {kAssignCallState, at(8), at(12), at(16), ""};
    case kCallCompletion: return {kCallCompletion, at(20), at(24), 0, text(28)};
    default: return {};
    }
}

}  // namespace

// The call-control messages, each posted as the event processing posts it
// and handled on the main loop after a logon at 2001: what reaches the
// server (nothing where a guard stops it) and the handler's log line. A
// marker message after each case tells when the case's message has run.
TEST_F(LogonTest, CallControlMessagesAskTheServer)
{
    struct Case {
        const char* name;
        uint32_t message;
        intptr_t w, l;
        std::optional<TCompleteCallInfo> info;
        bool serverMode, autoConnect, pageItem;
        std::optional<TSent> sent;  // none: nothing sent
        std::string log;
    };
    const auto info = [](int32_t id, const char* queue, const char* destination, int32_t type) {
        return std::optional<TCompleteCallInfo>(TCompleteCallInfo{id, queue, destination, type});
    };
    const Case cases[] = {
        {"retrieve", WM_RETRIEVECALL, 5, 7, {}, true, true, false, TSent{kCallControl, 7, 3, 0, "2001"},
         "\"TConsoleForm.WMRETRIEVECALL\",\"G_OperatorOBJ.RetrieveCall(2001,7)\""},
        {"retrieve through the driver", WM_RETRIEVECALL, 5, 7, {}, false, true, false, {}, ""},
        {"answer", WM_ANSWERCALL, 5, 8, {}, true, true, false, TSent{kCallControl, 8, 0, 0, "2001"},
         "\"TConsoleForm.WMANSWERCALL\",\"G_OperatorOBJ.AnswerCall(2001,8)\""},
        {"answer without auto connect", WM_ANSWERCALL, 5, 8, {}, true, false, false, {},
         "\"TConsoleForm.WMANSWERCALL\",\"Not setup to auto connect calls\""},
        {"answer a page-message item", WM_ANSWERCALL, 0, 9, {}, true, true, true, TSent{kAssignCallState, 9, 0, 0, ""},
         "\"G_OperatorOBJ.ICDAssignAgentCallState(9,ICDNCS_ACCEPTCALL,0)\""},
        {"answer a page-message item through the driver", WM_ANSWERCALL, 0, 9, {}, false, true, true,
         TSent{kAssignCallState, 9, 0, 0, ""}, "ICDAssignAgentCallState(9,ICDNCS_ACCEPTCALL,0)"},
        {"assign complete", WM_ASSIGNCALLSTATE, 3, 10, {}, true, true, false, TSent{kAssignCallState, 10, 3, 1, ""},
         "\"G_OperatorOBJ.ICDAssignAgentCallState(10,ICDNCS_COMPLETECALL,ICDCRC_DATACALL)\""},
        {"assign an unknown state", WM_ASSIGNCALLSTATE, 7, 10, {}, true, true, false,
         TSent{kAssignCallState, 10, 7, 1, ""}, "ICDAssignAgentCallState(10,Unknown(7),ICDCRC_DATACALL)"},
        {"complete a transfer", WM_COMPLETECALL, 0, 0, info(11, "QUE1", " 2002 ", ICDCC_TYPE_TRANSFER), true, true,
         false, TSent{kCallCompletion, 11, ICDCC_TYPE_TRANSFER, 0, "2002"},
         "\"TConsoleForm.WMCOMPLETECALL\",\"ICDCallCompletion(QUE1,11,ICDCC_TYPE_TRANSFER,2002)\""},
        {"complete a camp-on keeps # and *", WM_COMPLETECALL, 0, 0, info(12, "QUE1", "*20#02", ICDCC_TYPE_CAMPON),
         true, true, false, TSent{kCallCompletion, 12, ICDCC_TYPE_CAMPON, 0, "*20#02"},
         "ICDCallCompletion(QUE1,12,ICDCC_TYPE_CAMPON,*20#02)"},
        {"complete an external park keeps its destination", WM_COMPLETECALL, 0, 0,
         info(13, "QUE1", "Park A-1", ICDCC_TYPE_EXTERNALPARK), true, true, false,
         TSent{kCallCompletion, 13, ICDCC_TYPE_EXTERNALPARK, 0, "Park A-1"},
         "ICDCallCompletion(QUE1,13,ICDCC_TYPE_EXTERNALPARK,Park A-1)"},
        {"complete without a record", WM_COMPLETECALL, 0, 0, {}, true, true, false, {},
         "\"TConsoleForm.WMCOMPLETECALL\",\"FAILED to Complete call - invalid object\""},
        {"complete with something else than a record", WM_COMPLETECALL, 1234, 0, {}, true, true, false, {},
         "FAILED to Complete call - invalid object"},
        {"blind transfer with camp-on", WM_BLINDXFERCALL, 0, 0, info(14, "", "2003", ICDCC_TYPE_CAMPON), true, true,
         false, {}, "\"TConsoleForm.WMBLINDXFERCALL\",\"Campon:Yes\",\"Blind transferring call:2003\""},
        {"blind transfer of nothing", WM_BLINDXFERCALL, 0, 0, {}, true, true, false, {},
         "\"TConsoleForm.WMBLINDXFERCALL\",\"Invalid Object\""},
        {"make call", WM_MAKECALL, 0, 0, info(-1, "", "2002", ICDCC_TYPE_TRANSFER), true, true, false,
         TSent{kCallControl, -1, 5, 0, "2001"}, "\"TConsoleForm.WMMAKECALL\",\"Destination:2002\""},
        {"make call without a record", WM_MAKECALL, 0, 0, {}, true, true, false, {},
         "\"TConsoleForm.WMMAKECALL\",\"FAILED to Make call - invalid object\""},
    };
    StoreSettings([](TRegistryObject&) {});
    Start();
    ClickLogin("op1", "pw", "Handset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));
    TConsoleContext& ctx = form->Context();
    int32_t marker = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.G_Operator_Registry->ServerBasedCallControl = c.serverMode;
        ctx.G_Operator_Registry->AutoConnectCallsOnMyDevice = c.autoConnect;
        if (c.pageItem) {
            auto call = std::make_unique<TCallObject>(ctx.CallSequence);
            call->IPCID = static_cast<int32_t>(c.l);
            call->CallInstance = 4;
            ctx.CallMatchingList.AddCall(call.release());
        }
        if (c.info)
            PostCompleteCallInfo(*form, c.message, std::make_unique<TCompleteCallInfo>(*c.info));
        else
            form->PostMessage(c.message, c.w, c.l);
        // The marker: a state assignment for a call id of its own.
        form->PostMessage(WM_ASSIGNCALLSTATE, 0, ++marker);
        std::vector<TSent> sent;
        ASSERT_TRUE(PumpUntil([&] {
            for (const auto& r : server.TakeAll())
                if (TSent s = Decode(r); s.Type != 0) sent.push_back(s);
            return !sent.empty() && sent.back().Type == kAssignCallState && sent.back().CallId == marker;
        }));
        sent.pop_back();
        if (c.sent) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].Type, c.sent->Type);
            EXPECT_EQ(sent[0].CallId, c.sent->CallId);
            EXPECT_EQ(sent[0].A, c.sent->A);
            EXPECT_EQ(sent[0].B, c.sent->B);
            EXPECT_EQ(sent[0].Text, c.sent->Text);
        } else {
            EXPECT_TRUE(sent.empty()) << sent.size() << " sent, the first of type " << sent[0].Type;
        }
        if (c.pageItem) ctx.CallMatchingList.RemoveCall(static_cast<int32_t>(c.l), true);
        if (!c.log.empty()) EXPECT_NE(ReadLogs(dir_).find(c.log), std::string::npos) << c.log;
    }
}

// The window's dialog of this class (its classes carry no meta-object of
// their own, so findChild cannot tell them apart).
template <class T>
T* Child(QWidget& parent)
{
    for (QDialog* d : parent.findChildren<QDialog*>())
        if (auto* t = dynamic_cast<T*>(d)) return t;
    return nullptr;
}

// A logon whose extension is on several devices: the server refuses it
// (invalid MAC address) and then lists them under the logon's invoke (a MAC
// address once); the logon dialog waits, silent, the duplicate device
// dialog offers them, and OK stores the chosen one and logs on again with
// it.
TEST_F(LogonTest, DuplicateDevicesAreOfferedAndTheChosenOneLogsOn)
{
    std::vector<std::string> macs;
    server.OnRequest(common::crtClientLogon, [&](const console::testing::TReceivedRecord& request) {
        common::TClientLogonRecord logon;
        EXPECT_TRUE(common::DecodeClientLogon(request.Bytes, logon));
        macs.push_back(logon.MACAddress);
        std::string out;
        const uint32_t invoke = request.Header.InvokeId;
        if (macs.size() == 1) {
            common::AppendFailure(out, static_cast<int32_t>(invoke), 122);
            common::AppendConfigStart(out, invoke);
            for (const char* mac : {"SEP001122334455", "SEP001122334455", "SEP00AABBCCDDEE"}) {
                common::TFixedRecord device{{common::sfrMacAddressInfo, common::rscData, invoke},
                                            {mac, "2001", std::string("phone ") + mac, "", "", "", "", "1"}};
                EXPECT_TRUE(common::AppendServerFixedRecord(out, device));
            }
            common::AppendConfigEnd(out, invoke);
        } else {
            common::TAgentLogonRecord record;
            record.Header = {common::artAgentLogon, common::rscData, invoke};
            record.Instigator = 2;
            record.AgentReference = "AGT1";
            record.DeviceNumber = "2001";
            common::AppendAgentLogonRecord(out, record);
        }
        return std::vector<std::string>{out};
    });
    StoreSettings([](TRegistryObject&) {});
    Start();
    // The dialog shows modally: answered from inside its own loop.
    bool offered = false;
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = Child<TMACAddressDetailsForm>(*form);
        if (!dialog || !dialog->isVisible()) return;
        offered = true;
        EXPECT_FALSE(form->LoginForm->LoginBtn->isEnabled());
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(dialog->MacAddressComboBox->count(), 2);
        dialog->MacAddressComboBox->setCurrentIndex(1);
        EXPECT_EQ(dialog->PartitionEdit->text().toStdString(), "None");
        dialog->OKButton->click();
        chooser.stop();
    });
    chooser.start(10);
    ClickLogin("op1", "pw", "Handset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn(); }));
    EXPECT_TRUE(offered);
    ASSERT_EQ(macs.size(), 2u);
    EXPECT_EQ(macs[1], "SEP00AABBCCDDEE");
    EXPECT_EQ(form->Context().G_Operator_Registry->DeviceMACAddress, "SEP00AABBCCDDEE");
}

// A call that needs a code: the code dialog asks for the kind the cause
// names; OK dials the typed code into the call (forced authorisation 26,
// client matter 27), Cancel sends nothing. No log line holds the code.
TEST_F(LogonTest, CallToneChangeDialsTheTypedCode)
{
    StoreSettings([](TRegistryObject&) {});
    Start();
    ClickLogin("op1", "pw", "Handset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));
    onBox_ = [this](const TPromptRequest& r) {
        if (r.Caption != "Code Required") return;
        auto* code = Child<TCodeForm>(*form);
        ASSERT_NE(code, nullptr);
        QTest::keyClicks(code->CodeFilterAlignEdit, "98 76");
    };
    struct Case {
        intptr_t cause;
        int answer;
        const char* kind;
        int32_t request;  // 0: nothing sent
    };
    const Case cases[] = {{39, mrOk, "Forced Authorisation Code", 26},
                          {40, mrOk, "Client Matter Code", 27},
                          {39, mrCancel, "Forced Authorisation Code", 0}};
    int32_t marker = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        boxes_.clear();
        answers_ = {c.answer};
        form->PostMessage(WM_CALLTONECHANGE, 77, c.cause);
        form->PostMessage(WM_ASSIGNCALLSTATE, 0, ++marker);
        std::vector<console::testing::TReceivedRecord> sent;
        ASSERT_TRUE(PumpUntil([&] {
            for (auto& r : server.TakeAll()) sent.push_back(std::move(r));
            return !sent.empty() && Decode(sent.back()).CallId == marker;
        }));
        sent.pop_back();
        // Only the call-control requests count (the logon's download goes on).
        std::erase_if(sent, [](const auto& r) { return r.Header.RecordType != kCallControl; });
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].Text, c.kind);
        if (c.request == 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        const TSent dial = Decode(sent[0]);
        EXPECT_EQ(dial.Type, kCallControl);
        EXPECT_EQ(dial.CallId, 77);
        EXPECT_EQ(dial.A, c.request);
        EXPECT_NE(sent[0].Bytes.find("9876#"), std::string::npos);
    }
    form.reset();
    const std::string log = ReadLogs(dir_);
    EXPECT_NE(log.find("\"TConsoleForm.WMCALLTONECHANGE\",\"CallID:77\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"G_OperatorOBJ.DialFAC(2001,77,****)\""), std::string::npos);
    EXPECT_NE(log.find("\"G_OperatorOBJ.DialCMC(2001,77,****)\""), std::string::npos);
    EXPECT_EQ(log.find("9876"), std::string::npos);
}

// The queue commands reached from the window's messages after a real
// start-up: answer-next asks for the first queued call, and a user recall
// notes why on the service queue, waits for the server's confirmation
// (which the window's confirmation processing hands on) and then asks for
// the call back.
TEST_F(LogonTest, QueueCommandMessagesAskTheServer)
{
    constexpr uint16_t kAccept = 98, kQueuedAttach = 94;
    ASSERT_NO_FATAL_FAILURE(LogOnWithServiceQueue(kQueuedAttach));
    TConsoleContext& ctx = form->Context();
    ctx.G_Operator_Registry->ServerRequestsTimeOutMS = 120000;
    ASSERT_NE(ctx.Queues->AddQueue("QUE1", "Sales", "", 6), nullptr);
    auto* call = new TCallObject(ctx.CallSequence);
    call->IPCID = 321;
    call->DeliveryQueueRef = "QUE1";
    ASSERT_TRUE(ctx.Queues->AddCallToQueue("QUE1", call));

    // The next record of the type, pumping the window's loop meanwhile.
    std::vector<console::testing::TReceivedRecord> received;
    const auto next = [&](uint16_t type) -> std::optional<console::testing::TReceivedRecord> {
        std::optional<console::testing::TReceivedRecord> found;
        PumpUntil([&] {
            for (auto& r : server.TakeAll()) received.push_back(std::move(r));
            for (auto it = received.begin(); it != received.end(); ++it) {
                if (it->Header.RecordType != type) continue;
                found = *it;
                received.erase(received.begin(), it + 1);
                return true;
            }
            return false;
        });
        return found;
    };
    form->PostMessage(WM_ANSWERNEXTCALL, 0, 0);
    auto accept = next(kAccept);
    ASSERT_TRUE(accept);
    EXPECT_EQ(common::GetFixedText(accept->Bytes, 8, 10), "QUE1");
    EXPECT_EQ(static_cast<int32_t>(common::GetUInt32(accept->Bytes, 20)), 321);
    ASSERT_TRUE(PumpUntil([&] { return ctx.G_InvokeIDs.AnswerNextQCall == accept->Header.InvokeId; }));
    EXPECT_TRUE(call->AnswerRequested);

    // The camp-on flag is the second value's low byte (0x101: camp-on).
    form->PostMessage(WM_USERRECALL, 654, 0x101);
    auto note = next(kQueuedAttach);
    ASSERT_TRUE(note);
    EXPECT_NE(note->Bytes.find("Revert Status"), std::string::npos);
    EXPECT_NE(note->Bytes.find("Campon"), std::string::npos);
    auto recall = next(kAccept);
    ASSERT_TRUE(recall);
    EXPECT_EQ(common::GetFixedText(recall->Bytes, 8, 10), "SQ1");
    EXPECT_EQ(static_cast<int32_t>(common::GetUInt32(recall->Bytes, 20)), 654);
    ASSERT_TRUE(PumpUntil([&] { return ctx.G_InvokeIDs.AttachData == 0; }));

    form.reset();
    const std::string log = ReadLogs(dir_);
    EXPECT_NE(log.find("\"CC_AnswerNextCall\",\"ICDAcceptQueueCall(QUE1,321)\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"TConsoleForm.WMANSWERNEXTCALL\"\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\"TConsoleForm.WMUSERRECALL\"\r\n"), std::string::npos);
    EXPECT_NE(log.find("\"TConsoleForm.WMUSERRECALL\",\"Add queue data to call\""), std::string::npos);
    EXPECT_NE(log.find("\"TConsoleForm.WMUSERRECALL\",\"ICDAcceptQueueCall(SQ1,654)\""), std::string::npos);
    // The wait ended on the confirmation, not on the time-out.
    EXPECT_EQ(log.find("No answer to the attached data"), std::string::npos);
}

// Hold with notes from the window's message: the hold dialog shows the
// selected current call, and OK holds it with the notes typed, which reach
// the server as the call's data before the move to the service queue.
TEST_F(LogonTest, HoldWithNotesMessageHoldsTheSelectedCall)
{
    constexpr uint16_t kAttach = 100, kMove = 121;
    ASSERT_NO_FATAL_FAILURE(LogOnWithServiceQueue(kAttach));
    TConsoleContext& ctx = form->Context();
    auto* call = new TCallObject(ctx.CallSequence);
    call->IPCID = 777;
    call->CLI = "01632960001";
    ctx.CallMatchingList.AddCall(call);
    TCallListPanels& panels = form->CallPanels();
    panels.Lists().GP_UpdateCallDisplay(call, TCallLists::modeAdd, panels.CurrentBox());
    ASSERT_EQ(panels.CurrentBox().Count(), 1);
    panels.CurrentBox().Select(0);

    bool shown = false;
    QTimer click;
    QObject::connect(&click, &QTimer::timeout, [&] {
        if (!form->HoldForm->isVisible()) return;
        shown = true;
        form->HoldForm->HeldNotes->setPlainText("back at three");
        form->HoldForm->OkBtn->click();
    });
    click.start(20);
    form->PostMessage(WM_HOLDNOTESACTION, 0, 0);
    std::vector<console::testing::TReceivedRecord> got;
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& r : server.TakeAll()) got.push_back(std::move(r));
        return std::any_of(got.begin(), got.end(), [&](const auto& r) { return r.Header.RecordType == kMove; });
    }));
    click.stop();
    EXPECT_TRUE(shown);
    EXPECT_EQ(call->HeldNotes, "back at three");
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const auto& r) {
        return r.Header.RecordType == kAttach && r.Bytes.find("Console_HeldNotes") != std::string::npos &&
               r.Bytes.find("back at three") != std::string::npos;
    }));
    EXPECT_TRUE(call->MoveRequested);
    EXPECT_EQ(ctx.G_InvokeIDs.PendingMoveCall, call);
    panels.Lists().GP_UpdateCallDisplay(call, TCallLists::modeRemove, panels.CurrentBox());
}

// Hold With Notes with a directory entry chosen: the call is held for that
// entry, its number and name, as the hold dialog's caption shows.
TEST_F(LogonTest, HoldWithNotesForAChosenEntryHoldsTheCallForIt)
{
    constexpr uint16_t kAttach = 100, kMove = 121;
    ASSERT_NO_FATAL_FAILURE(LogOnWithServiceQueue(kAttach));
    TConsoleContext& ctx = form->Context();
    TDirectory& dir = form->DirectoryPanels()->Directory();
    dir.Contacts->AddContact(std::make_unique<TContactDetails>(dir, "CON1"));
    TContactDetails* smith = dir.Contacts->FindContact("CON1");
    smith->Repository->ContactType = 1;
    auto lastName = std::make_unique<TContactProperty>();
    lastName->Ref = "PL";
    lastName->Name = "LAST_NAME";
    dir.Properties.Add(std::move(lastName));
    dir.Contacts->UpdateContactItem(smith, "PL", 1, "Smith", "CON1L");
    dir.Contacts->AddContactNumber({"CON1N", "CON1", 1, "2100", ""});
    dir.CreateDisplayObjects(nullptr, smith->Repository.get(), false);
    auto* call = new TCallObject(ctx.CallSequence);
    call->IPCID = 778;
    call->CLI = "01632960001";
    ctx.CallMatchingList.AddCall(call);
    TCallListPanels& panels = form->CallPanels();
    panels.Lists().GP_UpdateCallDisplay(call, TCallLists::modeAdd, panels.CurrentBox());
    panels.CurrentBox().Select(0);
    TDirectoryPanel& internal = form->DirectoryPanels()->Internal();
    ASSERT_EQ(internal.Model->rowCount(), 1);
    internal.View->selectionModel()->select(internal.Model->index(0, 1),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    std::string caption;
    QTimer click;
    QObject::connect(&click, &QTimer::timeout, [&] {
        if (!form->HoldForm->isVisible()) return;
        caption = form->HoldForm->windowTitle().toStdString();
        form->HoldForm->OkBtn->click();
    });
    click.start(20);
    form->CallListsController().CallControlHoldWithNotesActionExecute();
    std::vector<console::testing::TReceivedRecord> got;
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& r : server.TakeAll()) got.push_back(std::move(r));
        return std::any_of(got.begin(), got.end(), [&](const auto& r) { return r.Header.RecordType == kMove; });
    }));
    click.stop();
    EXPECT_EQ(caption, "Hold Call - [Smith (2100)]");
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const auto& r) {
        return r.Header.RecordType == kAttach && r.Bytes.find("Console_CallForExt") != std::string::npos &&
               r.Bytes.find("2100") != std::string::npos;
    }));
    panels.Lists().GP_UpdateCallDisplay(call, TCallLists::modeRemove, panels.CurrentBox());
}

// A completion record is freed once: after its handler, with or without a
// session, and when the window goes before the message has run (a leak or a
// second free shows under the address sanitizer).
TEST_F(LogonTest, ACompletionRecordIsFreedOnceHandledOrDropped)
{
    StoreSettings([](TRegistryObject&) {});
    Start();
    const auto post = [&](uint32_t message) {
        auto info = std::make_unique<TCompleteCallInfo>(TCompleteCallInfo{1, "Q", "2002", ICDCC_TYPE_TRANSFER});
        PostCompleteCallInfo(*form, message, std::move(info));
    };
    for (uint32_t message : {WM_COMPLETECALL, WM_BLINDXFERCALL, WM_MAKECALL}) post(message);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_NE(ReadLogs(dir_).find("\"TConsoleForm.WMMAKECALL\",\"Destination:2002\""), std::string::npos);
    for (uint32_t message : {WM_COMPLETECALL, WM_BLINDXFERCALL, WM_MAKECALL}) post(message);
    form.reset();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Preferences through the main window: with the operator's right, a box
// changed and OK applies it; the settings reach the registry file when the
// window closes. After the dialog the connection actions follow the
// settings.
TEST_F(LogonTest, PreferencesReachTheRegistryFileWhenTheWindowCloses)
{
    StoreSettings([](TRegistryObject& s) { s.ExternalAccessNo = "9"; });
    Start();
    EXPECT_TRUE(form->OptionsPreferencesAction->isEnabled());
    ClickLogin("op1", "pw", "Headset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));
    link->Agent().SetPermissions(std::make_unique<console::testing::TOneFeatureRight>("CNSLA.Quarn.Option.Preferences"));
    form->LocalEnvironment()->LoadFeaturePermissions();

    bool seen = false;
    QTimer::singleShot(0, form.get(), [&] {
        TOperatorSettingsForm* dialog = form->OperatorSettingsForm;
        ASSERT_TRUE(dialog);
        seen = true;
        EXPECT_TRUE(dialog->EditPermission());
        // Logged in: the server pages cannot be used.
        EXPECT_FALSE(dialog->Primary.AddressEdit->isEnabled());
        EXPECT_EQ(dialog->Primary.StatusLabel->text().toStdString(), "Active");
        dialog->AutoMinimizeCheckBox->click();
        dialog->OkBtn->click();
    });
    form->OptionsPreferencesAction->trigger();
    ASSERT_TRUE(seen);
    EXPECT_EQ(form->OperatorSettingsForm, nullptr);
    EXPECT_TRUE(form->Context().G_Operator_Registry->AutoMinimize);
    EXPECT_TRUE(form->ConnectionPrimaryServerAction->isChecked());
    form.reset();

    TStringConstants texts;
    texts.UpdateStrings();
    TColumnCatalogues catalogues(texts);
    console::testing::TFakeConsoleWindow window;
    TRegistryObject settings(texts, &window, nullptr, registry_);
    settings.SetCatalogues(&catalogues);
    settings.ReadRegistrySettings();
    EXPECT_TRUE(settings.AutoMinimize);
}

// The alternate server page connects the logged-out console to the second
// server by its name at once, without Apply; the connection event that
// follows lights the page while the dialog stays open.
TEST_F(LogonTest, TheAlternateServerPageConnectsAtOnce)
{
    console::testing::TFakeServer alternate;
    StoreSettings([](TRegistryObject& s) { s.ServerName2 = ""; });
    Start();
    ASSERT_EQ(link->ICDConnect(ctAddress, "127.0.0.1", server.Port()), 0);
    ASSERT_TRUE(PumpUntil([&] { return link->Connected(); }));

    bool seen = false;
    QTimer::singleShot(0, form.get(), [&] {
        TOperatorSettingsForm* dialog = form->OperatorSettingsForm;
        ASSERT_TRUE(dialog);
        seen = true;
        EXPECT_EQ(dialog->Primary.StatusLabel->text().toStdString(), "Active");
        EXPECT_TRUE(dialog->Secondary.NameEdit->isEnabled());
        dialog->PageControl1->setCurrentWidget(dialog->AlternateServerTabSheet);
        dialog->Secondary.NameEdit->setText("localhost");
        EXPECT_TRUE(dialog->Secondary.ConnectButton->isEnabled());
        // Both servers share "Server Port No.": here the second one's.
        form->Context().G_Operator_Registry->ServerPortNo = alternate.Port();
        dialog->Secondary.ConnectButton->click();
        EXPECT_TRUE(PumpUntil([&] { return link->Connected() && link->Agent().Properties().ServerName == "localhost"; }));
        // The connection event refreshes the pages; "localhost" is not yet the active server.
        EXPECT_EQ(dialog->Secondary.StatusLabel->text().toStdString(), "Not Active");
        dialog->Secondary.ActivateButton->click();
        EXPECT_EQ(dialog->Secondary.StatusLabel->text().toStdString(), "Active");
        EXPECT_EQ(dialog->Primary.StatusLabel->text().toStdString(), "Not Active");
        dialog->CancelBtn->click();
    });
    form->OptionsPreferencesAction->trigger();
    ASSERT_TRUE(seen);
    const TRegistryObject& s = *form->Context().G_Operator_Registry;
    EXPECT_EQ(s.ServerName2, "localhost");
    EXPECT_EQ(s.LastConnectedServer, "localhost");
    EXPECT_TRUE(form->ConnectionAlternateServerAction->isChecked());
    EXPECT_TRUE(link->Connected());
    // The version check of the new connection went to the second server.
    EXPECT_TRUE(alternate.NextRecordOf(kModuleVersion).has_value());
}

// The about box from the Help menu: its hidden key switches full logging,
// and the window's title follows; the legend from the Graphics action.
TEST_F(LogonTest, AboutBoxAndLegendOpenFromTheWindow)
{
    StoreSettings([](TRegistryObject&) {});
    Start();
    ASSERT_TRUE(form->HelpAboutAction->isEnabled());
    std::string seen;
    QTimer::singleShot(0, form.get(), [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(about);
        seen = about->objectName().toStdString();
        static_cast<TAboutForm*>(about)->FormKeyUp(Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
        about->accept();
    });
    form->HelpAboutAction->trigger();
    EXPECT_EQ(seen, "TAboutForm");
    EXPECT_TRUE(form->Context().G_Operator_Registry->FullLoggingOn);
    EXPECT_EQ(form->windowTitle().toStdString(), "Vodevorir Console (Full Logging)");

    int rows = 0;
    QTimer::singleShot(0, form.get(), [&] {
        auto* legend = dynamic_cast<TGraphicDescriptionsForm*>(QApplication::activeModalWidget());
        ASSERT_TRUE(legend);
        rows = legend->GraphicsEnhancedColumnsListView->model()->rowCount();
        legend->accept();
    });
    form->GraphicsAction->trigger();
    EXPECT_EQ(rows, 42);
}

// A logout after a session leaves nothing of it: the server's call (on
// the screen's current list), the queues with their calls, the service queue, the queue locations, the
// colleagues, the directory, the devices and the session's queued runtime
// job are gone (LeakSanitizer sees each freed once), the connection checks
// stay, the window is logged off with the contact editing actions hidden,
// and the next call counts from 1. A changed record seen during the session
// is asked for again. Logging on again downloads afresh.
TEST_F(LogonTest, LogoutClearsDownTheSessionAndTheNextLogonStartsAfresh)
{
    StoreSettings([](TRegistryObject&) {});
    Start();
    ClickLogin("op1", "pw", "Headset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));
    ASSERT_TRUE(server.NextRecordOf(kConfiguration).has_value());
    TConsoleContext& ctx = form->Context();

    common::TICDAgentCallData callData;
    callData.CallIdentifier = 4711;
    callData.CallCLI = "01632960001";
    callData.CallDDI = "2000";
    callData.CallType = true;
    callData.CallInstigationData = "AGT1";
    std::vector<uint8_t> image;
    common::WriteComponentImage(callData, image);
    const std::string body(image.begin(), image.end());
    common::TCallInformationHead head;
    head.Category = 1;
    head.Status = 1;
    head.Instance = 1;
    head.Length = static_cast<int32_t>(common::CallInformationHeadSize + body.size() - 8);
    std::string event;
    common::AppendCallInformationHead(event, head);
    server.Push(event + body);
    ASSERT_TRUE(PumpUntil([&] { return ctx.CallMatchingList.FindCall(4711, true) != nullptr; }));

    ASSERT_TRUE(ctx.Queues->AddQueue("Q1", "Sales", "", 1));
    auto* queued = new TCallObject(ctx.CallSequence);
    queued->IPCID = 4712;
    queued->DeliveryQueueRef = "Q1";
    ASSERT_TRUE(ctx.Queues->AddCallToQueue("Q1", queued));
    auto* service = new TICDQueue();
    service->Reference = "S1";
    ctx.ServiceQueues->AddObject("S1", service);
    ctx.ServiceQueues->Calls.push_back(new TCallObject(ctx.CallSequence));
    auto* location = new TICDQueue();
    location->Reference = "L1";
    location->Location = "300";
    ctx.QueueLocations->AddQueue(location);
    ctx.Colleagues["AGT2"] = {};
    TDirectory& dir = form->DirectoryPanels()->Directory();
    dir.Contacts->AddContact(std::make_unique<TContactDetails>(dir, "C1"));
    dir.Contacts->AddContactNumber({"C1N", "C1", 1, "2002", ""});
    dir.CreateDisplayObjects(nullptr, dir.Contacts->FindContact("C1")->Repository.get(), true);
    ASSERT_EQ(dir.Internal.Main.Count() + dir.External.Main.Count(), 1);
    ctx.InternalDevices->Add(std::make_unique<TInternalDevice>("2003"));
    TRuntimeEventList& jobs = ctx.RuntimeEvents->EventList();
    ctx.RuntimeEvents->AddOfflineEvent(nullptr, retContactDetails, 3600000);
    ctx.RuntimeEvents->AddOfflineEvent(nullptr, retCheckIPStatus, 3600000);
    ASSERT_EQ(jobs.Count(retContactDetails), 1u);
    const size_t checks = jobs.Count(retCheckIPStatus);
    ASSERT_GE(checks, 1u);
    form->Download()->Flags.FilterItemsLoaded = true;

    // A changed number is asked for again, one record from its reference.
    server.Push(common::EncodeRecordChange(common::RecordChangeOf("NUM000004", "", "", 15, 0, common::ICDDS_AMEND)));
    EXPECT_TRUE(PumpUntil([&] {
        while (auto request = server.NextRecordOf(kConfiguration, std::chrono::milliseconds(0)))
            if (request->Bytes.find("NUM000004") != std::string::npos) return true;
        return false;
    }));

    // The operator is on a call, which the logout action refuses: the
    // server logs the operator off instead.
    common::TAgentLogonRecord logoff;
    logoff.Header = {common::artAgentLogoff, common::rscData, 0};
    logoff.Instigator = 2;
    std::string logoffRecord;
    common::AppendAgentLogonRecord(logoffRecord, logoff);
    server.Push(logoffRecord);
    ASSERT_TRUE(PumpUntil([&] { return !link->Connected(); }));
    EXPECT_EQ(ctx.CallMatchingList.Count(), 0);
    EXPECT_EQ(ctx.Queues->Count(), 0);
    EXPECT_EQ(ctx.Queues->FindQueuedCall(4712), nullptr);
    EXPECT_EQ(ctx.ServiceQueues->Count(), 0);
    EXPECT_TRUE(ctx.ServiceQueues->Calls.empty());
    EXPECT_EQ(ctx.QueueLocations->Count(), 0);
    EXPECT_TRUE(ctx.Colleagues.empty());
    EXPECT_EQ(dir.Contacts->Count(), 0);
    EXPECT_EQ(dir.Internal.Main.Count() + dir.External.Main.Count(), 0);
    EXPECT_TRUE(CheckDirectory(dir).empty());
    EXPECT_EQ(ctx.InternalDevices->Count(), 0u);
    EXPECT_EQ(jobs.Count(retContactDetails), 0u);
    EXPECT_EQ(jobs.Count(retCheckIPStatus), checks);
    // The call on screen took its actions with it; the park fields wait.
    for (const char* name : {"CallControlAnswerAction", "CallControlClearAction", "CallControlHoldAction",
                             "CallControlTransferAction", "ContactsPropertiesAction"})
        EXPECT_FALSE(form->NamedAction(name)->isEnabled()) << name;
    EXPECT_FALSE(form->findChild<QWidget*>("ParkDevicesButtonsPanel")->isEnabled());
    EXPECT_EQ(form->CallPanels().QueuedBox().Count(), 0);
    EXPECT_EQ(form->CallPanels().CurrentBox().Count(), 0);
    EXPECT_EQ(form->CallPanels().HeldBox().Count(), 0);
    EXPECT_FALSE(form->Download()->Flags.FilterItemsLoaded);
    EXPECT_TRUE(form->FileLoginAction->isEnabled());
    EXPECT_FALSE(form->FileLogoutAction->isEnabled());
    for (const char* name : {"ContactsAddContactAction", "ContactsDeleteContactAction", "ContactsRemoveFromBLFAction",
                             "ContactsDeleteNumberAction", "ContactsAddNumberToBLFAction"}) {
        SCOPED_TRACE(name);
        QAction* action = form->NamedAction(name);
        ASSERT_NE(action, nullptr);
        EXPECT_FALSE(action->isVisible());
    }
    EXPECT_FALSE(form->ClearingDown());
    EXPECT_EQ(TCallObject(ctx.CallSequence).Sequence(), 1);

    ClickLogin("op1", "pw", "Headset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));
    EXPECT_TRUE(server.NextRecordOf(kConfiguration).has_value());
    EXPECT_TRUE(boxes_.empty());
}

// A re-request the server refuses shows the kind's text with the reason,
// once.
TEST_F(LogonTest, ARefusedReRequestShowsItsText)
{
    server.OnRequest(kConfiguration, [](const console::testing::TReceivedRecord& request) {
        std::vector<std::string> out;
        if (request.Bytes.find("NUM000005") != std::string::npos) {
            out.emplace_back();
            common::AppendFailure(out.back(), static_cast<int32_t>(request.Header.InvokeId), 3);
        }
        return out;
    });
    StoreSettings([](TRegistryObject&) {});
    Start();
    ClickLogin("op1", "pw", "Headset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));
    server.Push(common::EncodeRecordChange(common::RecordChangeOf("NUM000005", "", "", 15, 0, common::ICDDS_ADD)));
    ASSERT_TRUE(PumpUntil([&] { return !boxes_.empty(); }));
    const TStringConstants& t = form->Context().Texts;
    EXPECT_EQ(boxes_[0].Text.rfind(t.strMSG_FAILED_AMEND_CONTACT_NUM + t.strDUE_TO_REASON, 0), 0u) << boxes_[0].Text;
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(boxes_.size(), 1u);
}

// The logon's download with three directory group numbers and two
// allocations, one to the call filters and one to this operator: while the
// allocations are filed the status bar names the stage (this operator's
// contacts first, then the call filters') over a progress bar as long as
// the group numbers downloaded, full once an allocation is done.
TEST_F(LogonTest, TheAllocationStagesShowTheirProgressDuringTheDownload)
{
    constexpr uint32_t kGroupNumbers = 17;
    constexpr uint32_t kAllocations = 18;
    server.OnRequest(kConfiguration, [](const console::testing::TReceivedRecord& request) {
        const uint32_t invoke = request.Header.InvokeId;
        const uint32_t code = common::GetUInt32(request.Bytes, 8);
        std::string out;
        common::AppendConfigStart(out, invoke);
        const auto fixed = [&](uint16_t type, std::vector<std::string> fields) {
            EXPECT_TRUE(common::AppendFixedRecord(out, {{type, common::rscData, invoke}, std::move(fields)}));
        };
        if (code == kGroupNumbers) {
            for (const char* ref : {"N00000001", "N00000002", "N00000003"})
                fixed(common::cfrDirGroupNumber, {ref, "G1", "N", ""});
        }
        if (code == kAllocations) {
            fixed(common::cfrDirGroupAllocation, {"A2", "G1", "FILTR", "F00000001"});
            fixed(common::cfrDirGroupAllocation, {"A1", "G1", "CNSLA", "OTHER"});
        }
        common::AppendConfigEnd(out, invoke);
        return std::vector<std::string>{out};
    });
    StoreSettings([](TRegistryObject&) {});
    Start();
    // Each allocation filed in a slice of its own, so that every stage
    // shows; the stage and the bar's length are read when a slice of the
    // directory's ends (each stage once).
    TDirectoryLoader& loader = form->DirectoryPanels()->Loader();
    loader.SliceRecords = 1;
    const TStringConstants& t = form->Context().Texts;
    std::vector<std::pair<std::string, int>> stages;
    const std::function<void(bool)> bulk = loader.BulkChange;
    loader.BulkChange = [&](bool on) {
        bulk(on);
        const std::string shown = form->StatusBarPanel().StatusText(2);
        if (on || (shown != t.strCREATING_OPERATOR_CONTACTS && shown != t.strCREATING_CALLFILTER_CONTACTS)) return;
        if (stages.empty() || stages.back().first != shown)
            stages.emplace_back(shown, form->StatusBarPanel().FStatusProgressBar->maximum());
    };
    ClickLogin("op1", "pw", "Headset");
    ASSERT_TRUE(PumpUntil([&] { return form->Download()->Flags.DirGroupAllocsLoaded && stages.size() >= 2; }));
    ASSERT_TRUE(PumpUntil([&] { return form->Download()->Flags.FilterItemsLoaded; }));
    loader.BulkChange = bulk;
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[0], std::make_pair(t.strCREATING_OPERATOR_CONTACTS, 3));
    EXPECT_EQ(stages[1], std::make_pair(t.strCREATING_CALLFILTER_CONTACTS, 3));
    EXPECT_TRUE(boxes_.empty());
}

// Each download of the logon refused by the server: the operator reads the
// download's own text, followed by the server's reason.
struct TRefusedDownload {
    uint32_t Code;
    const char* Text;
    // The server's service whose coming up starts the download, if any.
    const char* Service = nullptr;
};

class RefusedDownloadTest : public LogonTest, public ::testing::WithParamInterface<TRefusedDownload> {};

TEST_P(RefusedDownloadTest, ShowsItsText)
{
    const uint32_t refused = GetParam().Code;
    server.OnRequest(kConfiguration, [refused](const console::testing::TReceivedRecord& request) {
        const uint32_t invoke = request.Header.InvokeId;
        std::string out;
        if (common::GetUInt32(request.Bytes, 8) == refused) {
            common::AppendFailure(out, static_cast<int32_t>(invoke), 3);
        } else {
            common::AppendConfigStart(out, invoke);
            common::AppendConfigEnd(out, invoke);
        }
        return std::vector<std::string>{out};
    });
    StoreSettings([](TRegistryObject&) {});
    Start();
    ClickLogin("op1", "pw", "Headset");
    if (const char* service = GetParam().Service) {
        ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn(); }));
        common::TItemRecord up{{common::sirServiceStatus, common::rscData, 1},
                               0,
                               {std::string(service), int64_t{1}, int64_t{0}, std::string("instance")}};
        std::string record;
        ASSERT_TRUE(common::AppendItemRecord(record, up));
        server.Push(record);
    }
    ASSERT_TRUE(PumpUntil([&] { return !boxes_.empty(); })) << "code " << refused;
    const std::string shown = boxes_[0].Text;
    const std::string text = GetParam().Text;
    EXPECT_EQ(shown.rfind(text + form->Context().Texts.strDUE_TO_REASON, 0), 0u) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    EveryDownload, RefusedDownloadTest,
    ::testing::Values(TRefusedDownload{45, "Error retrieving speed dials."},
                      TRefusedDownload{44, "Error retrieving important notes info."},
                      TRefusedDownload{4, "Error retrieving queue filter items."},
                      TRefusedDownload{36, "Error retrieving directory regions."},
                      TRefusedDownload{49, "Error retrieving page messages."},
                      TRefusedDownload{2, "Error retrieving queue details."},
                      TRefusedDownload{34, "Error retrieving contact properties."},
                      TRefusedDownload{40, "Error retrieving external source details."},
                      TRefusedDownload{41, "Error retrieving external source details."},
                      TRefusedDownload{35, "Error retrieving contact items."},
                      TRefusedDownload{11, "Error retrieving Internal/External directory details."},
                      TRefusedDownload{19, "Error retrieving Internal/External directory Numbers."},
                      TRefusedDownload{20, "Error retrieving Internal/External directory Numbers."},
                      TRefusedDownload{16, "Error retrieving directory group details."},
                      TRefusedDownload{17, "Error retrieving directory group number details."},
                      TRefusedDownload{18, "Error retrieving directory group allocation details."},
                      TRefusedDownload{13, "Error retrieving Internal directory Info."},
                      TRefusedDownload{54, "Error retrieving Exchange Profile details", "EXCHANGE"},
                      TRefusedDownload{52, "Error retrieving Exchange Meeting details", "EXCHANGE"},
                      TRefusedDownload{53, "Error retrieving Exchange Profile Meeting details", "EXCHANGE"},
                      TRefusedDownload{55, "Error retrieving presence status details.", "PRESENCE"},
                      TRefusedDownload{56, "Error retrieving contact presence status details.", "PRESENCE"}),
    [](const ::testing::TestParamInfo<TRefusedDownload>& info) { return "Code" + std::to_string(info.param.Code); });

// The logon's download fills the directory with a contact, its presence
// status and its calendar: once the presence and calendar services are up,
// the operator sees the contact in the internal pane, its status in the
// status form and its meeting in the meetings dialog. The contact's
// information, which the download brings before the contact, is on its line:
// in the line's hint and as the important-notes picture.
TEST_F(LogonTest, TheDownloadsContactPresenceAndMeetingsShowInTheWindow)
{
    server.OnRequest(kConfiguration, [](const console::testing::TReceivedRecord& request) {
        const uint32_t invoke = request.Header.InvokeId;
        std::string out;
        common::AppendConfigStart(out, invoke);
        const auto set = [&](uint16_t type, const std::vector<common::TSetRow>& rows) {
            AppendSet(out, type, invoke, rows);
        };
        const auto item = [&](uint16_t type, common::TSetRow fields) {
            EXPECT_TRUE(common::AppendItemRecord(out, {{type, common::rscData, invoke}, 0, std::move(fields)}));
        };
        const auto calendar = [&](uint16_t type, const auto& value) {
            common::TCalendarSetWriter writer(out, type, invoke);
            common::AppendCalendarItem(writer.Entry(), value);
            writer.Close();
        };
        switch (common::GetUInt32(request.Bytes, 8)) {
        case 34:  // contact properties
            common::AppendContactProperties(out, invoke, {{"P1", "LAST_NAME", 40}, {"P2", "EMAIL", 60}});
            break;
        case 11:  // contact details
            set(common::cfrContactHeaderSet, {{std::string("CON1"), int64_t{73}, std::string(), std::string(),
                                               std::string(), std::string(), std::string()}});
            break;
        case 35:  // contact items
            set(common::cfrContactItemSet,
                {{std::string("IT1"), std::string("CON1"), std::string("P1"), std::string("Smith"), int64_t{1}},
                 {std::string("IT2"), std::string("CON1"), std::string("P2"), std::string("smith@example.com"),
                  int64_t{1}}});
            break;
        case 19:  // internal numbers
            set(common::cfrContactNumberSet,
                {{std::string("N1"), std::string("CON1"), int64_t{1}, std::string("2100"), std::string()}});
            break;
        case 16:  // the directory group shown to this operator, its number and allocation
            EXPECT_TRUE(common::AppendFixedRecord(
                out, {{common::cfrDirGroup, common::rscData, invoke}, {"G1", "Staff", "", "INT", ""}}));
            break;
        case 17:
            EXPECT_TRUE(common::AppendFixedRecord(
                out, {{common::cfrDirGroupNumber, common::rscData, invoke}, {"GN1", "G1", "N", "CON1"}}));
            break;
        case 18:
            EXPECT_TRUE(common::AppendFixedRecord(
                out, {{common::cfrDirGroupAllocation, common::rscData, invoke}, {"A1", "G1", "CNSLA", "AGT1"}}));
            break;
        case 44:  // the important-notes keywords
            EXPECT_TRUE(common::AppendDataRecord(out, {{common::cdrNotesKeyword, common::rscData, invoke},
                                                       {std::string("K1"), std::string("monday"),
                                                        std::string("Away until Monday")}}));
            break;
        case 13:  // contact information
            set(common::cfrContactInfoSet, {{std::string("INF1"), std::string("CON1"), std::string("Back on Monday"),
                                             std::string("Ask for Jane")}});
            break;
        case 55:  // presence statuses
            for (const auto& [ref, seq, name] : {std::tuple{"PS1", 1, "Away"}, std::tuple{"PS2", 2, "Lunch"}})
                item(common::sirPresenceStatus, {std::string(ref), std::string("USER"), int64_t{seq}, int64_t{1},
                                                 std::string(name), std::string("N"), std::string("N"), std::string(),
                                                 std::string(), std::string(), std::string("N")});
            break;
        case 56:  // contact statuses
            item(common::sirContactStatus, {std::string("CS1"), std::string("CON1"), std::string("PS2"), int64_t{0},
                                            std::string("USER"), std::string("Back at two"), std::string("N"),
                                            int64_t{0}, std::string()});
            break;
        case 54: {  // calendar profiles
            common::TCalendarProfileItem profile;
            profile.ProfileRef = "PR1";
            profile.EmailAddress = "Smith@Example.com";
            calendar(common::calProfiles, profile);
            break;
        }
        case 52: {  // meetings
            common::TCalendarMeetingItem meeting;
            meeting.MeetingRef = "M1";
            meeting.Subject = "Budget";
            meeting.Location = "Room 4";
            meeting.StartTime = 46000.5;
            meeting.EndTime = 46000.55;
            calendar(common::calMeetings, meeting);
            break;
        }
        case 53: {  // the profile's meetings
            common::TCalendarProfileMeetingItem link;
            link.MeetingRef = "M1";
            link.ProfileRef = "PR1";
            link.RequiredInd = 'R';
            calendar(common::calProfileMeetings, link);
            break;
        }
        default: break;
        }
        common::AppendConfigEnd(out, invoke);
        return std::vector<std::string>{out};
    });
    StoreSettings([](TRegistryObject&) {});
    Start();
    ClickLogin("op1", "pw", "Headset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));
    // The presence and calendar services come up.
    for (const char* service : {"PRESENCE", "EXCHANGE"}) {
        common::TItemRecord up{{common::sirServiceStatus, common::rscData, 1},
                               0,
                               {std::string(service), int64_t{1}, int64_t{0}, std::string("instance")}};
        std::string record;
        ASSERT_TRUE(common::AppendItemRecord(record, up));
        server.Push(record);
    }
    TDirectoryPanels& panels = *form->DirectoryPanels();
    TDirectory& directory = panels.Directory();
    ASSERT_TRUE(PumpUntil([&] {
        TDirectoryReadLock lock(directory.Lock);
        const TContactDetails* contact = directory.Contacts->FindContact("CON1");
        const TContactRepository* repository = contact ? contact->Repository.get() : nullptr;
        return repository && repository->ContactStatus && repository->Profile &&
               !repository->Profile->Meetings.empty() && panels.Internal().Model->rowCount() == 1;
    })) << ReadLogs(dir_);
    EXPECT_TRUE(boxes_.empty());

    // The pane's line.
    TDirectoryPanel& internal = panels.Internal();
    std::string line;
    for (int column = 0; column < internal.Model->columnCount(); ++column)
        line += internal.Model->index(0, column).data().toString().toStdString() + "|";
    EXPECT_NE(line.find("Smith"), std::string::npos) << line;
    EXPECT_NE(line.find("2100"), std::string::npos) << line;
    const std::string hint = internal.Model->index(0, 0).data(Qt::ToolTipRole).toString().toStdString();
    EXPECT_NE(hint.find("[ ABSENT MESSAGE ]\r\nBack on Monday"), std::string::npos) << hint;
    EXPECT_NE(hint.find("[ INFORMATION ]\r\nAsk for Jane"), std::string::npos) << hint;
    const auto& pictures = internal.Model->PictureColumns();
    const auto notes = std::find(pictures.begin(), pictures.end(), TDirectoryListModel::pkNotes);
    ASSERT_NE(notes, pictures.end());
    const QVariant picture =
        internal.Model->index(0, static_cast<int>(notes - pictures.begin())).data(Qt::DecorationRole);
    ASSERT_TRUE(picture.canConvert<QPixmap>());
    EXPECT_EQ(picture.value<QPixmap>().toImage(),
              SharedPicture(TCustomDisplayObject::npImportantNotes).toImage());

    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    internal.View->setFocus();
    internal.View->selectionModel()->select(internal.Model->index(0, 1),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(PumpUntil([&] { return internal.View->hasFocus(); }));
    form->GP_SetDirectoryMenuStatus();

    // The status form names the contact's presence status.
    std::string status;
    QTimer::singleShot(0, form.get(), [&] {
        if (TStatusForm* shown = form->DirectoryActions().StatusForm) {
            status = shown->PresenceRO()->StatusEdit->text().toStdString();
            shown->reject();
        }
    });
    QAction* statusAction = form->NamedAction("StatusPresenceAction");
    ASSERT_TRUE(statusAction->isEnabled());
    statusAction->trigger();
    EXPECT_EQ(status, "Lunch");

    // The meetings dialog shows the meeting.
    std::string subject, location;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, form.get(), [&] {
        TMeetingsForm* meetings = form->DirectoryActions().MeetingsForm;
        if (!meetings || !meetings->isVisible()) return;
        poll.stop();
        subject = meetings->SubjectEdit->text().toStdString();
        location = meetings->LocationEdit->text().toStdString();
        meetings->reject();
    });
    poll.start(10);
    form->activateWindow();
    internal.View->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return internal.View->hasFocus(); }));
    QAction* meetingsAction = form->NamedAction("ContactsViewMeetingsAction");
    ASSERT_TRUE(meetingsAction->isEnabled());
    meetingsAction->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !poll.isActive(); }));
    EXPECT_EQ(subject, "Budget");
    EXPECT_EQ(location, "Room 4");
}

// A download of many contacts (two extensions each) fills the internal
// pane whole, in order, and a name typed in the pane's search finds its
// contacts: the slices' index filings, merged beside the main loop where
// the console may use two processors, are all there for the pane and for
// the search.
TEST_F(LogonTest, ALargeDownloadIsListedWholeAndFoundByName)
{
    constexpr int kContacts = 600;
    server.OnRequest(kConfiguration, [](const console::testing::TReceivedRecord& request) {
        const uint32_t invoke = request.Header.InvokeId;
        std::string out;
        common::AppendConfigStart(out, invoke);
        const auto set = [&](uint16_t type, const std::vector<common::TSetRow>& rows) {
            AppendSet(out, type, invoke, rows);
        };
        const auto ref = [](int c) { return "CON" + std::to_string(1000 + c); };
        std::vector<common::TSetRow> rows;
        switch (common::GetUInt32(request.Bytes, 8)) {
        case 34:  // contact properties
            common::AppendContactProperties(out, invoke, {{"P1", "LAST_NAME", 40}, {"P2", "FIRST_NAME", 40}});
            break;
        case 11:  // contact details
            for (int c = 0; c < kContacts; ++c)
                rows.push_back({ref(c), int64_t{73}, std::string(), std::string(), std::string(), std::string(),
                                std::string()});
            set(common::cfrContactHeaderSet, rows);
            break;
        case 35:  // contact items: every third contact is a Moss
            for (int c = 0; c < kContacts; ++c) {
                const std::string last = (c % 3 == 0 ? "Moss" : "Baker") + std::to_string(c);
                rows.push_back({ref(c) + "L", ref(c), std::string("P1"), last, int64_t{1}});
                rows.push_back({ref(c) + "F", ref(c), std::string("P2"), "Pat" + std::to_string(c % 7), int64_t{1}});
            }
            set(common::cfrContactItemSet, rows);
            break;
        case 19:  // internal numbers, two per contact
            for (int c = 0; c < kContacts; ++c) {
                for (int n = 0; n < 2; ++n)
                    rows.push_back({ref(c) + "N" + std::to_string(n), ref(c), int64_t{1},
                                    std::to_string(20000 + 2 * c + n), std::string()});
            }
            set(common::cfrContactNumberSet, rows);
            break;
        case 16:
            EXPECT_TRUE(common::AppendFixedRecord(
                out, {{common::cfrDirGroup, common::rscData, invoke}, {"G1", "Staff", "", "INT", ""}}));
            break;
        case 17:
            for (int c = 0; c < kContacts; ++c)
                EXPECT_TRUE(common::AppendFixedRecord(out, {{common::cfrDirGroupNumber, common::rscData, invoke},
                                                            {"GN" + std::to_string(c), "G1", "N", ref(c)}}));
            break;
        case 18:
            EXPECT_TRUE(common::AppendFixedRecord(
                out, {{common::cfrDirGroupAllocation, common::rscData, invoke}, {"A1", "G1", "CNSLA", "AGT1"}}));
            break;
        default: break;
        }
        common::AppendConfigEnd(out, invoke);
        return std::vector<std::string>{out};
    });
    StoreSettings([](TRegistryObject&) {});
    Start();
    ClickLogin("op1", "pw", "Headset");
    TDirectoryPanels& panels = *form->DirectoryPanels();
    TDirectory& directory = panels.Directory();
    TDirectoryPanel& internal = panels.Internal();
    ASSERT_TRUE(PumpUntil([&] {
        return form->Download()->Flags.DirGroupAllocsLoaded && internal.Model->rowCount() == 2 * kContacts &&
               panels.SearchThread();
    })) << internal.Model->rowCount() << "\n"
        << ReadLogs(dir_);
    EXPECT_TRUE(boxes_.empty());
    {
        TDirectoryReadLock lock(directory.Lock);
        EXPECT_EQ(CheckDirectory(directory), std::vector<std::string>{});
    }
    // The pane is sorted by last name: the Bakers, then the Mosses.
    EXPECT_EQ(internal.Model->Row(0)->GetText(KindLastName).rfind("Baker", 0), 0u);
    EXPECT_EQ(internal.Model->Row(2 * kContacts - 1)->GetText(KindLastName).rfind("Moss", 0), 0u);

    // "moss" typed in the last name's search finds the Mosses' lines.
    int field = -1;
    for (size_t i = 0; i < internal.EditColumns.size(); ++i) {
        const TDisplayColumn* column = internal.EditColumns[i];
        if (column && column->DefaultHeaderText == form->Context().Texts.strLAST_NAME_TEXT) field = static_cast<int>(i);
    }
    ASSERT_GE(field, 0);
    TFilterAlignEdit* edit = internal.Edits[static_cast<size_t>(field)];
    ASSERT_TRUE(edit->isEnabled());
    edit->setText("moss");
    emit edit->textEdited(edit->text());
    if (form->Context().G_Operator_Registry->EnterKeyBeginsSearching) {
        edit->setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(edit, &enter);
    }
    ASSERT_TRUE(PumpUntil([&] { return internal.Model->Shown().Filter && internal.Model->rowCount() == 2 * kContacts / 3; }))
        << internal.Model->rowCount();
    for (int row = 0; row < internal.Model->rowCount(); ++row)
        ASSERT_EQ(internal.Model->Row(row)->GetText(KindLastName).rfind("Moss", 0), 0u) << row;
}

// A queue the server announces as changed is fetched again, and its record
// renames the queue the operator serves, in the queues list box too.
TEST_F(LogonTest, AChangedQueueIsFetchedAndRenamesTheServedQueue)
{
    server.OnRequest(kConfiguration, [](const console::testing::TReceivedRecord& request) {
        std::vector<std::string> out;
        if (request.Bytes.find("QUE000001") == std::string::npos) return out;
        const uint32_t invoke = request.Header.InvokeId;
        const common::TDataRecordLayout* layout = common::DataRecordLayout(common::cdrQueueDetails);
        common::TDataRecord queue;
        queue.Header = {common::cdrQueueDetails, common::rscData, invoke};
        for (const auto& field : layout->Fields) {
            const std::string name = field.Name;
            if (name == "Queue_Unique_Ref") queue.Fields.emplace_back(std::string("QUE000001"));
            else if (name == "Queue_Name") queue.Fields.emplace_back(std::string("Front Desk"));
            else if (field.Kind == common::TDataFieldKind::Text || field.Kind == common::TDataFieldKind::Flag)
                queue.Fields.emplace_back(std::string());
            else if (field.Kind == common::TDataFieldKind::Float64) queue.Fields.emplace_back(0.0);
            else queue.Fields.emplace_back(int64_t{0});
        }
        out.emplace_back();
        common::AppendConfigStart(out.back(), invoke);
        EXPECT_TRUE(common::AppendDataRecord(out.back(), queue));
        common::AppendConfigEnd(out.back(), invoke);
        return out;
    });
    StoreSettings([](TRegistryObject&) {});
    Start();
    ClickLogin("op1", "pw", "Headset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));
    TQueueObject* queue = form->Context().Queues->AddQueue("QUE000001", "Reception", "Logged In", 6);
    ASSERT_NE(queue, nullptr);
    server.Push(common::EncodeRecordChange(
        common::RecordChangeOf("QUE000001", "", "", common::ICDCTE_QUEUE, 0, common::ICDDS_AMEND)));
    ASSERT_TRUE(PumpUntil([&] { return queue->Name == "Front Desk"; }));
    form->show();
    QApplication::processEvents();
    bool listed = false;
    for (int i = 0; i < form->QueuesListBox->count(); ++i)
        listed = listed || form->QueuesListBox->item(i)->data(Qt::UserRole).value<void*>() == queue;
    EXPECT_TRUE(listed);
    EXPECT_TRUE(boxes_.empty());
}

// A dropped connection clears the session down as a logout does.
TEST_F(LogonTest, ALostConnectionClearsTheSessionDown)
{
    StoreSettings([](TRegistryObject&) {});
    answers_ = {mrCancel};
    Start();
    ClickLogin("op1", "pw", "Handset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));
    TConsoleContext& ctx = form->Context();
    ASSERT_TRUE(ctx.Queues->AddQueue("Q1", "Sales", "", 1));
    ctx.Colleagues["AGT2"] = {};
    ctx.RuntimeEvents->AddOfflineEvent(nullptr, retQueueDetails, 3600000);
    server.DropConnection();
    ASSERT_TRUE(PumpUntil([&] { return !boxes_.empty() && !link->Connected(); }));
    EXPECT_EQ(ctx.Queues->Count(), 0);
    EXPECT_TRUE(ctx.Colleagues.empty());
    EXPECT_EQ(ctx.RuntimeEvents->EventList().Count(retQueueDetails), 0u);
    EXPECT_TRUE(form->FileLoginAction->isEnabled());
    // The call actions wait for the next logon.
    for (const char* name :
         {"CallControlPageAction", "CallControlAnswerAction", "CallControlClearAction", "CallControlTransferAction",
          "CallControlRetrieveAction", "CallControlToggleAction", "CallControlReEstablishAction",
          "CallControlHoldWithNotesAction", "CallControlHoldAction", "ContactsPropertiesAction",
          "CallControlStartConferenceAction", "CallControlConferenceAction", "CallControlCamponAction",
          "CallControlParkAction", "CallControlRecordAction"}) {
        ASSERT_NE(form->NamedAction(name), nullptr) << name;
        EXPECT_FALSE(form->NamedAction(name)->isEnabled()) << name;
    }
}

// The server logs the operator off while a box of the session is open: the
// clear-down closes the box and empties the park devices, the paging
// regions, the call filters, the notes keywords, the presence statuses and
// the calendar (LeakSanitizer sees each freed once). Before that, the
// calendar and the presence services going down each take their own data.
TEST_F(LogonTest, TheClearDownClosesAnOpenBoxAndEmptiesTheSessionsOtherLists)
{
    // The park list shows its devices only where call parking is allowed.
    StoreSettings([](TRegistryObject& s) { s.AllowCallParking = true; });
    Start();
    ClickLogin("op1", "pw", "Headset");
    ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn() && !form->LoginForm->isVisible(); }));
    TConsoleContext& ctx = form->Context();
    TDirectory& dir = form->DirectoryPanels()->Directory();
    TLocalEnvironment& environment = *form->LocalEnvironment();
    auto addCalendar = [&] {
        auto profile = std::make_unique<TProfile>();
        profile->Ref = "P1";
        dir.Calendar.AddProfile(std::move(profile));
        auto meeting = std::make_unique<TMeeting>();
        meeting->Ref = "M1";
        dir.Calendar.AddMeeting(std::move(meeting));
    };
    auto addPresence = [&] {
        auto status = std::make_unique<TOPRPresenceStatus>();
        status->Ref = "S1";
        dir.AddPresenceStatus(std::move(status));
    };

    addCalendar();
    environment.SetExchangeServiceState(true);
    environment.SetExchangeServiceState(false);
    EXPECT_EQ(dir.Calendar.ProfileCount() + dir.Calendar.MeetingCount(), 0u);
    addPresence();
    environment.SetPresenceServiceState(true);
    environment.SetPresenceServiceState(false);
    EXPECT_TRUE(dir.PresenceStatuses.empty());

    addCalendar();
    addPresence();
    TCallLists& lists = form->CallPanels().Lists();
    lists.GP_AddorUpdateParkDevice(1, nullptr, nullptr, "3001");
    ASSERT_EQ(lists.CallParkDevices.Count(), 1);
    ASSERT_EQ(form->ParkedDevicesList->count(), 1);
    auto* region = (dir.PageLocations["R1"] = std::make_unique<TPageLocation>("R1", "North")).get();
    auto* group = (dir.PageGroups["G1"] = std::make_unique<TPageGroup>("G1", "Floor 1", "", region)).get();
    region->Groups.AddObject("G1", group);
    dir.OperatorPageGroups.push_back(group);
    dir.GetOrCreateCallFilter("ALLOC0001X");
    dir.ImportantNotes.push_back(std::make_unique<TImportantNoteKeyword>());

    // A box shown for real, not answered by the test.
    form->Prompts().SetAnswerer({});
    GP_DisplayMsgBox(ctx, "A box of the old session", mbOK, mtPlain);
    bool boxWasOpen = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Inside the box's own loop: the server logs the operator off.
        if (!qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return;
        watch.stop();
        boxWasOpen = true;
        common::TAgentLogonRecord logoff;
        logoff.Header = {common::artAgentLogoff, common::rscData, 0};
        logoff.Instigator = 2;
        std::string record;
        common::AppendAgentLogonRecord(record, logoff);
        server.Push(record);
    });
    watch.start();
    // A box the clear-down left open would hold the test: closed here, so
    // that the test fails instead.
    bool leftOpen = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            leftOpen = true;
            box->done(QMessageBox::Cancel);
        }
    });
    guard.start(20000);
    ASSERT_TRUE(PumpUntil([&] { return boxWasOpen && !link->Connected() && !form->ClearingDown(); }));
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_TRUE(boxWasOpen);
    EXPECT_FALSE(leftOpen);
    EXPECT_EQ(lists.CallParkDevices.Count(), 0);
    EXPECT_EQ(form->ParkedDevicesList->count(), 0);
    EXPECT_EQ(ctx.InternalDevices->Find("3001") ? ctx.InternalDevices->Find("3001")->ParkDevice : nullptr, nullptr);
    EXPECT_TRUE(dir.PageLocations.empty());
    EXPECT_TRUE(dir.PageGroups.empty());
    EXPECT_TRUE(dir.OperatorPageGroups.empty());
    EXPECT_TRUE(dir.CallFilters.empty());
    EXPECT_TRUE(dir.ImportantNotes.empty());
    EXPECT_TRUE(dir.PresenceStatuses.empty());
    EXPECT_EQ(dir.Calendar.ProfileCount() + dir.Calendar.MeetingCount(), 0u);
}
