// The console's start-up check of its hooks, through the window's real
// start-up (offscreen) and through the built program: the real start-up binds
// every needed hook; a needed hook left unbound is named and the console
// refuses to start; an optional one may stay empty.
#include "console/mainwindow/ConsoleSeamCheck.h"

#include "console/dialogs/IServerLink.h"
#include "console/events/DeviceLoading.h"
#include "console/events/DirectoryLoading.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TCallListPanels.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TListDragDrop.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/mainwindow/tests/ProcessUnderChecker.h"
#include "console/model/TContactList.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TRegistryObject.h"
#include "console/model/testing/FakeConsole.h"
#include "common/tests/ReadFileText.h"

#include "BrenvoTestPaths.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace console;

namespace {

std::string ReadLogs(const std::filesystem::path& folder)
{
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".reg") continue;
        all += common::testsupport::ReadFileText(entry.path());
    }
    return all;
}

// A server link that is not the agent's (as a window made for a display test
// has): the running console's download and routines need the agent's.
class TOtherServerLink : public IServerLink {
public:
    bool Connected() const override { return false; }
    bool LoggedIn() const override { return false; }
    int ICDAgentLogout(uint32_t&) override { return 0; }
    int ICDDisconnect() override { return 0; }
    int ICDConnect(int, const std::string&, int32_t) override { return 0; }
    int ICDAgentReady(uint32_t&) override { return 0; }
    void SetLogSinks(TTextSink, TTextSink) override {}
    ISessionInfo* SessionInfo() override { return nullptr; }
};

class ConsoleSeamCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("console_seamcheck_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "logs");
        registry_ = (dir_ / "registry.reg").string();
        // A previous run's settings: logging on, into the test's folder.
        TStringConstants texts;
        texts.UpdateStrings();
        TColumnCatalogues catalogues(texts);
        console::testing::TFakeConsoleWindow window;
        TRegistryObject settings(texts, &window, nullptr, registry_);
        settings.SetCatalogues(&catalogues);
        settings.ReadRegistrySettings();
        settings.LoggingOn = true;
        settings.SetGeneralLogLocation((dir_ / "logs").string());
        settings.WriteRegistrySettings();
    }
    void TearDown() override
    {
        form_.reset();
        std::filesystem::remove_all(dir_);
    }

    // The window as the program makes it, with the boxes answered here.
    void Start(TServerLinkFactory factory = {})
    {
        TConsoleFormOptions options;
        options.RegistryFile = registry_;
        options.LanguageFile = (dir_ / "cremula.sib").string();
        options.UpgradeFolder = (dir_ / "no-updater").string();
        options.ServerLinkFactory = factory ? std::move(factory) : TServerLinkFactory([this] {
            auto made = std::make_unique<TAgentServerLink>();
            link_ = made.get();
            return made;
        });
        options.Answerer = [](const TPromptRequest&) { return int(mrCancel); };
        form_ = std::make_unique<TConsoleForm>(loop_, std::move(options));
        ASSERT_EQ(form_->StartResult(), 0);
        form_->CloseWithoutAsking = true;
    }

    std::filesystem::path dir_;
    std::string registry_;
    TQtMessageLoop loop_;
    TAgentServerLink* link_ = nullptr;
    std::unique_ptr<TConsoleForm> form_;
};

}  // namespace

// The window's real start-up binds every hook its components need; the check
// passes and the console log records it.
TEST_F(ConsoleSeamCheckTest, TheRealStartUpBindsEveryNeededHook)
{
    Start();
    EXPECT_EQ(UnboundConsoleSeams(*form_), std::vector<std::string>{});
    std::ostringstream err;
    EXPECT_EQ(CheckConsoleSeams(*form_, err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_NE(ReadLogs(dir_ / "logs").find("\"TConsoleForm.StartupCheck\",\"Success\""), std::string::npos);
}

// One needed hook cleared after the start-up, in different components: the
// check names exactly that hook, writes why it stops and refuses.
TEST_F(ConsoleSeamCheckTest, AnUnboundNeededHookIsNamedAndTheConsoleRefuses)
{
    struct TCase {
        std::string Name;
        std::function<void(TConsoleForm&, TAgentServerLink&)> Clear;
    };
    const std::vector<TCase> cases = {
        {"TDirectoryPanels.DirGroupsLoaded",
         [](TConsoleForm& f, TAgentServerLink&) { f.DirectoryPanels()->DirGroupsLoaded = nullptr; }},
        {"TDirectoryLoader.NotesChanged",
         [](TConsoleForm& f, TAgentServerLink&) { f.DirectoryPanels()->Loader().NotesChanged = nullptr; }},
        {"TDirectory.CalendarShown",
         [](TConsoleForm& f, TAgentServerLink&) { f.DirectoryPanels()->Directory().CalendarShown = nullptr; }},
        {"TDeviceLoader.RemoveParkDeviceLine",
         [](TConsoleForm& f, TAgentServerLink&) { f.DeviceLoader()->RemoveParkDeviceLine = nullptr; }},
        {"TInternalDeviceList.OnRefresh",
         [](TConsoleForm& f, TAgentServerLink&) { f.Context().InternalDevices->OnRefresh = nullptr; }},
        {"TCallListPanels.TransferPending",
         [](TConsoleForm& f, TAgentServerLink&) { f.CallPanels().TransferPending = nullptr; }},
        {"TRecordChanges.RemoveSpeedDial",
         [](TConsoleForm& f, TAgentServerLink&) { f.ConsoleRoutines()->RecordChanges.RemoveSpeedDial = nullptr; }},
        {"TWindowMessages.MakeCall",
         [](TConsoleForm& f, TAgentServerLink&) { f.ConsoleRoutines()->Messages.MakeCall = nullptr; }},
        {"TICDAgent.OnICDAgentEvent",
         [](TConsoleForm&, TAgentServerLink& link) { link.Agent().OnICDAgentEvent = nullptr; }},
        {"TQtPromptService.clearCall_",
         [](TConsoleForm& f, TAgentServerLink&) {
             f.Prompts().BindDialogs(&f.Context(), [] { return true; }, {});
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Start();
        ASSERT_NE(link_, nullptr);
        c.Clear(*form_, *link_);
        EXPECT_EQ(UnboundConsoleSeams(*form_), std::vector<std::string>{c.Name});
        std::ostringstream err;
        EXPECT_EQ(CheckConsoleSeams(*form_, err), kUnboundSeamsExitCode);
        EXPECT_EQ(err.str(), "Start-up stopped: " + c.Name + " is not bound\n");
        const std::string logs = ReadLogs(dir_ / "logs");
        EXPECT_NE(logs.find("\"TConsoleForm.StartupCheck\",\"Unbound\",\"" + c.Name + "\""), std::string::npos);
        form_.reset();
        std::filesystem::remove_all(dir_ / "logs");
        std::filesystem::create_directories(dir_ / "logs");
    }
}

// Hooks marked optional may stay empty: the log sinks (logging off), the
// drag's own QDrag::exec and the boxes' answerer.
TEST_F(ConsoleSeamCheckTest, OptionalHooksMayStayEmpty)
{
    Start();
    link_->SetLogSinks({}, {});
    form_->DragDrop().ExecDrag = nullptr;
    form_->Prompts().SetAnswerer({});
    EXPECT_EQ(UnboundConsoleSeams(*form_), std::vector<std::string>{});
}

// A window whose server link is not the agent's has no download and no
// routines, and the hooks bound with them stay empty: the check names them
// and the missing link rather than passing.
TEST_F(ConsoleSeamCheckTest, AWindowWithoutTheAgentLinkIsRefused)
{
    Start([] { return std::make_unique<TOtherServerLink>(); });
    EXPECT_EQ(UnboundConsoleSeams(*form_),
              (std::vector<std::string>{"TConsoleFormOptions.CheckForAppUpdates", "TCallListPanels.TransferPending",
                                        "TLoginForm.checkForAppUpdates_", "TAgentServerLink"}));
    std::ostringstream err;
    EXPECT_EQ(CheckConsoleSeams(*form_, err), kUnboundSeamsExitCode);
}

// The built program, offscreen with the test's registry, gets past the check
// into its event loop (the log records the check; the program still runs).
TEST_F(ConsoleSeamCheckTest, TheProgramGetsPastTheCheck)
{
    if (console::testing::kQProcessStopsTheChecker) GTEST_SKIP() << "QProcess under ThreadSanitizer";
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BRENVO_REGISTRY", QString::fromStdString(registry_));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(dir_.string()));
    console::testing::EndWithTheTest(program);
    program.start(CREMULA_PATH, {});
    ASSERT_TRUE(program.waitForStarted(30000));
    const std::string success = "\"TConsoleForm.StartupCheck\",\"Success\"";
    QElapsedTimer timer;
    timer.start();
    bool passed = false;
    while (!passed && program.state() != QProcess::NotRunning && timer.elapsed() < 120000) {
        program.waitForFinished(100);
        passed = ReadLogs(dir_ / "logs").find(success) != std::string::npos;
    }
    const bool stillRunning = program.state() != QProcess::NotRunning;
    const std::string errors = program.readAllStandardError().toStdString();
    if (stillRunning) {
        program.terminate();
        if (!program.waitForFinished(30000)) {
            program.kill();
            program.waitForFinished(30000);
        }
    }
    EXPECT_TRUE(passed) << "exit code " << program.exitCode() << ", errors: " << errors;
    EXPECT_TRUE(stillRunning) << "exit code " << program.exitCode() << ", errors: " << errors;
    EXPECT_EQ(errors.find("is not bound"), std::string::npos) << errors;
}
