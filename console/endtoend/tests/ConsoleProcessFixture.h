// The built server started as a process (the service fixture) with the
// console's window in this process: what the console's end-to-end tests
// share. The usual start-up is one step each: the demo server started
// through its service port, the window on the console's registry, the
// logon through the dialog, and the server stopped at the end.
#pragma once

#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "common/sql/tests/SQLTestSupport.h"

#include "console/dialogs/TLoginForm.h"
#include "console/dialogs/TPagingForm.h"
#include "console/dialogs/TXMLMsgReplyForm.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TStatusBarPanel.h"
#include "console/mainwindow/TConsoleRoutines.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TICDQueue.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TStringConstants.h"
#include "console/model/testing/FakeConsole.h"
#include "console/model/testing/PumpEvents.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace server::testing {

class TConsoleProcessFixture : public TServiceProcessFixture {
protected:
    void SetUp() override
    {
        TServiceProcessFixture::SetUp();
        UseProgramsStderr();
    }
    // The programs the test starts (the server, the demo setup, and what
    // they start in turn) write their standard error to a file of the
    // test's, shown when it fails: never to the test's own, which the test
    // runner reads to its end. A test stopped by a sanitizer would else
    // leave its entry waiting on the programs still running, to its
    // timeout, instead of failing at once.
    void UseProgramsStderr() { stderrFile_ = (folder_.Path() / "programs.err").string(); }

    void TearDown() override
    {
        // The window goes before the application it lives in.
        form_.reset();
        loop_.reset();
        app_.reset();
        for (const auto& [name, value] : savedEnvironment_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        TServiceProcessFixture::TearDown();
    }

    // The console's environment as scripts/run-console.sh sets it: the
    // program folder (where the console's log goes) and the registry file
    // are the demo folder's. Restored at the end of the test.
    void RunAsTheScriptStartsIt()
    {
        SetEnvironment("BRENVO_HOME", folder_.Path().string());
        SetEnvironment("BRENVO_REGISTRY", ScriptRegistry());
    }
    void SetEnvironment(const std::string& name, const std::string& value)
    {
        if (!savedEnvironment_.count(name)) {
            const char* old = std::getenv(name.c_str());
            savedEnvironment_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ASSERT_EQ(::setenv(name.c_str(), value.c_str(), 1), 0);
    }

    // Runs the Qt loop until `done` holds, at most `seconds`.
    static bool Pump(const std::function<bool()>& done, int seconds = 120)
    {
        return console::testing::PumpEventsUntil(done, std::chrono::seconds(seconds));
    }

    // The console's own settings in the test's folder: the server on
    // loopback at the given client port; `adjust` changes others before
    // they are written.
    std::string ConsoleRegistry(uint16_t clientPort,
                                const std::function<void(console::TRegistryObject&)>& adjust = nullptr)
    {
        const std::string file = (folder_.Path() / "console.reg").string();
        console::TStringConstants texts;
        texts.UpdateStrings();
        console::TColumnCatalogues catalogues(texts);
        console::testing::TFakeConsoleWindow window;
        console::TRegistryObject settings(texts, &window, nullptr, file);
        settings.SetCatalogues(&catalogues);
        settings.ReadRegistrySettings();
        settings.ServerName = "127.0.0.1";
        settings.LastConnectedServer = "127.0.0.1";
        settings.ServerPortNo = clientPort;
        if (adjust) adjust(settings);
        settings.WriteRegistrySettings();
        return file;
    }

    // Fixed statements run on the demo's configuration database (before the
    // server starts), each expected to succeed; a null one is skipped.
    void ExecConfigurationSQL(const std::vector<const char*>& statements)
    {
        TICDDatabases databases;
        common::testing::FillSQLite(*databases.StaticDatabase, (folder_.Path() / "config.db").string());
        databases.StaticDatabase->Disabled = false;
        ASSERT_EQ(databases.ConnectStaticDatabase(), 0);
        common::TSQLDatabaseConnectionItem& c = *databases.ConnectionOf(icddtStatic);
        std::scoped_lock lock(c);
        for (const char* sql : statements) {
            if (!sql) continue;
            int32_t code = 0;
            c.ExecSQL(sql, code, 3, "test");
            EXPECT_EQ(code, 0) << sql;
        }
    }

    std::string ScriptRegistry() const { return (folder_.Path() / "registry.reg").string(); }

    // scripts/demo-registry.sh with `part` ("server", "console") on the
    // test's folder.
    bool DemoRegistry(const std::string& part) const
    {
        const std::string command = "BRENVO_HOME='" + folder_.Path().string() + "' BRENVO_REGISTRY='" +
                                    ScriptRegistry() + "' BRENVO_REGISTRY_TOOL='" + BRENVO_REGISTRY_TOOL + "' bash '" +
                                    BRENVO_SOURCE_DIR + "/scripts/demo-registry.sh' " + part;
        return std::system(command.c_str()) == 0;
    }

    // A "Server Port No." written under `key` before the scripts run, which
    // keep it.
    void SetScriptPort(const std::string& key, uint16_t port)
    {
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\" + key + "]\n" +
                      "\"Server Port No.\"=dword:" + Hex(port) + "\n");
    }

    // The demo folder as scripts/run.sh makes it: the registry values of
    // scripts/demo-registry.sh (server and console), the PBX of the device
    // file the script writes (ctisimd, in pbx_) with the CT driver in the
    // folder, and the demo setup's rows with the password the script drew
    // (returned; empty after a failure). The ports are the test's own,
    // written before the scripts, which keep them: the client port (in
    // `clientPort`), and closed ones for the optional servers.
    std::string PrepareScriptDemo(uint16_t& clientPort)
    {
        clientPort = common::testsupport::FreeLoopbackPort();
        SetScriptPort("Defaults", clientPort);
        for (const char* key : {"Server\\Call Recording", "Server\\Calendar Settings"})
            SetScriptPort(key, common::testsupport::FreeLoopbackPort());
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                      "\"Voice Server Port No.\"=dword:" + Hex(common::testsupport::FreeLoopbackPort()) + "\n");
        if (!DemoRegistry("server") || !DemoRegistry("console")) {
            ADD_FAILURE() << "scripts/demo-registry.sh failed";
            return {};
        }
        pbx_ = std::make_unique<ctisim::TCtiSimDaemon>(CTISIMD_PATH, ReadText(folder_.Path() / "devices.txt"));
        std::string error;
        if (!pbx_->Start(error)) {
            ADD_FAILURE() << error;
            return {};
        }
        std::filesystem::copy_file(KTTAPI2X_PATH, folder_.Path() / "libkttapi2x.so");
        extraEnv_.push_back("CTISIM_SOCKET=" + pbx_->SocketPath());
        std::string password = ReadText(folder_.Path() / "demo-agents.txt");
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
        extraEnv_.push_back("BRENVO_DEMO_AGENT_PASSWORD_FILE=" + (folder_.Path() / "demo-agents.txt").string());
        pid_t setup = -1;
        int status = -1;
        if (Spawn(OBRANTIS_DEMO_SETUP, setup) != 0 || ::waitpid(setup, &status, 0) != setup || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << "the demo setup failed";
            return {};
        }
        extraEnv_.pop_back();
        return password;
    }

    // The server (launched, ready) started through its service port; the
    // port's client stays open in `service_` for the stop.
    void StartServer()
    {
        Launch();
        ASSERT_TRUE(WaitForNotification("READY=1"));
        service_ = std::make_unique<TPortClient>(ConnectTo("127.0.0.1", port_));
        ASSERT_TRUE(service_->WaitForStatus(ssStopped));
        ASSERT_TRUE(service_->Send(common::EncodeHeaderOnly(common::etStartServer, 0, ++serviceInvoke_)));
        ASSERT_TRUE(service_->WaitForStatus(ssRunning));
    }

    // The demo PBX's trunk 9000, gateways 2000 (the agents' queue "Demo
    // Sales") and 2005 (the operator's console queue "Reception") and
    // telephones 2001 to 2003.
    static constexpr const char* kDemoTelephones =
        "device number=9000 kind=trunk\ndevice number=2000 kind=gateway\ndevice number=2005 kind=gateway\n"
        "device number=2001 kind=phone\ndevice number=2002 kind=phone\ndevice number=2003 kind=phone\n";

    // The demo server on those telephones started (with the PBX's control
    // connected first when one is given) and the window opened on it, its
    // boxes answered with `answer`.
    void StartDemoWindow(ctisim::TCtiSimClient* control = nullptr, int answer = console::mrOk)
    {
        const uint16_t clientPort = PrepareDemo(kDemoTelephones);
        ASSERT_NE(clientPort, 0);
        if (control) {
            std::string error;
            ASSERT_TRUE(control->Connect(pbx_->SocketPath(), error)) << error;
        }
        ASSERT_NO_FATAL_FAILURE(StartServer());
        ASSERT_NO_FATAL_FAILURE(OpenWindow(ConsoleRegistry(clientPort), answer));
    }

    // The demo telephones with the service device 2004 that holds calls.
    static constexpr const char* kDemoTelephonesWithService =
        "device number=9000 kind=trunk\ndevice number=2000 kind=gateway\ndevice number=2005 kind=gateway\n"
        "device number=2001 kind=phone\ndevice number=2002 kind=phone\ndevice number=2003 kind=phone\n"
        "device number=2004 kind=park\n";

    // The demo server on `devices` (the configuration changed first by
    // `sql`) with the PBX's control connected, and the window open on it,
    // shown and active: the operator logged on at 2003, ready, with the
    // service queue the logon brings. The operator answers by hand (the
    // console's own answer of a call at its phone is off); `adjust`
    // changes other settings.
    void OpenOperatorWindow(ctisim::TCtiSimClient& control, const std::string& devices,
                            const std::vector<const char*>& sql = {},
                            const std::function<void(console::TRegistryObject&)>& adjust = nullptr)
    {
        const uint16_t clientPort = PrepareDemo(devices);
        ASSERT_NE(clientPort, 0);
        if (!sql.empty()) ASSERT_NO_FATAL_FAILURE(ExecConfigurationSQL(sql));
        std::string error;
        ASSERT_TRUE(control.Connect(pbx_->SocketPath(), error)) << error;
        ASSERT_NO_FATAL_FAILURE(StartServer());
        ASSERT_NO_FATAL_FAILURE(OpenWindow(ConsoleRegistry(clientPort, [&](console::TRegistryObject& settings) {
            settings.AutoConnectCallsOnMyDevice = false;
            if (adjust) adjust(settings);
        })));
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        ASSERT_NO_FATAL_FAILURE(LogOn("2003"));
        console::TConsoleContext& ctx = form_->Context();
        ASSERT_TRUE(Pump([&] { return ctx.ServiceQueues && ctx.ServiceQueues->Count() == 1; }));
        uint32_t invoke = 0;
        ASSERT_EQ(link_->ICDAgentReady(invoke), 0);
    }

    // A caller from the trunk rings the reception gateway 2005 and waits in
    // the operator's console queue "Reception" (the queued list shows it);
    // the operator takes it with the queued calls' Answer, and the server
    // offers it to the operator's phone. Returns when the call rings there.
    void TakeReceptionCall(ctisim::TCtiSimClient& control, const std::string& cli = "01632960001")
    {
        int32_t rung = 0;
        ASSERT_EQ(control.Ring("9000", "2005", cli, &rung), 0);
        ASSERT_TRUE(Pump([&] {
            const console::TCallDisplayObject* line = CallLine(form_->CallList, 0);
            return form_->CallList->count() == 1 && line && line->NumberText == cli;
        })) << control.State() << " queued " << form_->CallList->count() << BoxTexts();
        QAction* answer = form_->NamedAction("QueueCallsAnswerAction");
        ASSERT_NE(answer, nullptr);
        // Answer is offered once the operator has no current call (a call
        // just ended may still be leaving the list).
        ASSERT_TRUE(Pump([&] {
            form_->CallList->setCurrentRow(0);
            form_->CallList->setFocus();
            form_->GP_SetupToolButtonState();
            return answer->isEnabled();
        })) << control.State() << " current " << form_->CurrentCallList->count() << BoxTexts();
        answer->trigger();
        ASSERT_TRUE(Pump([&] { return HasParty(control, "2003:ringingin") || HasParty(control, "2003:connected"); }))
            << control.State() << BoxTexts();
    }

    // A Reception call taken (TakeReceptionCall), shown alerting at the
    // operator's phone (the console's own answer of it is off) and answered
    // with the Answer action; returns when the PBX and the window both have
    // the call connected.
    void AnswerOfferedCall(ctisim::TCtiSimClient& control, const std::string& cli = "01632960001")
    {
        constexpr int32_t alerting = 1;
        constexpr int32_t connected = 2;
        ASSERT_NO_FATAL_FAILURE(TakeReceptionCall(control, cli));
        ASSERT_TRUE(Pump([&] { return OnlyCurrentCall(alerting) && HasParty(control, "2003:ringingin"); }))
            << control.State() << " lines " << form_->CurrentCallList->count();
        ASSERT_NO_FATAL_FAILURE(RunOnCurrentCall("CallControlAnswerAction"));
        ASSERT_TRUE(Pump([&] { return OnlyCurrentCall(connected) && HasParty(control, "2003:connected"); }))
            << control.State() << BoxTexts();
    }

    // The internal directory's entry of `number` made current, and the
    // directory focused, as a click on it does; false when there is none.
    bool SelectInternalEntry(const std::string& number)
    {
        console::TDirectoryPanel& internal = form_->DirectoryPanels()->Internal();
        for (int row = 0; row < internal.Model->rowCount(); ++row) {
            if (!internal.Model->Row(row) || internal.Model->Row(row)->Number != number) continue;
            internal.View->setFocus();
            internal.View->selectionModel()->setCurrentIndex(
                internal.Model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return true;
        }
        return false;
    }

    // OpenOperatorWindow with the directory downloaded at the logon, the
    // window active.
    void StartWithDirectory(ctisim::TCtiSimClient& control,
                            const std::function<void(console::TRegistryObject&)>& adjust = nullptr)
    {
        ASSERT_NO_FATAL_FAILURE(OpenOperatorWindow(control, kDemoTelephonesWithService, {}, adjust));
        // The demo server refuses the environment property; the test starts
        // the download as that refusal's processing does.
        ASSERT_NO_FATAL_FAILURE(StartLogonDownload());
        console::TDirectoryPanels* panels = form_->DirectoryPanels();
        ASSERT_TRUE(Pump([&] { return panels->Internal().Model->rowCount() >= 3 && panels->SearchThread(); }));
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    // The current call list's `currentRow` kept selected, the internal
    // directory's entry of `number` right-clicked and `item` clicked in its
    // menu. The entry's item may wait for what the console learns of the
    // extension (its busy lamp): the menu is opened again until the item
    // can be clicked.
    void ClickOnEntry(const std::string& number, const char* item, int currentRow = 0)
    {
        std::string shown;
        ASSERT_TRUE(Pump([&] {
            if (currentRow < form_->CurrentCallList->count()) form_->CurrentCallList->setCurrentRow(currentRow);
            shown.clear();
            return SelectInternalEntry(number) && ClickInPopup(form_->DirectoryPanels()->Internal().View, item, &shown);
        }, 30)) << item << " on " << number << ": " << shown;
    }

    // The row of the current call list that shows `call`, -1 for none.
    int RowOf(const console::TCallObject* call) const
    {
        for (int row = 0; row < form_->CurrentCallList->count(); ++row) {
            const console::TCallDisplayObject* line = CallLine(form_->CurrentCallList, row);
            if (line && line->Call == call) return row;
        }
        return -1;
    }

    // The call held at the operator's phone for a transfer, if any.
    console::TCallObject* TransferHeldCall()
    {
        return form_->ConsoleRoutines() ? form_->ConsoleRoutines()->CallEvents.G_TransferObj : nullptr;
    }

    // Consult from the answered call to the directory entry of `number`,
    // and the consultation answered there: `held` is the caller, held at
    // the operator's phone and linked to the connected consultation.
    void ConsultAndAnswer(ctisim::TCtiSimClient& control, const std::string& number, console::TCallObject*& held)
    {
        ASSERT_NO_FATAL_FAILURE(ClickOnEntry(number, "Consult"));
        int32_t consultation = 0;
        ASSERT_TRUE(Pump([&] {
            for (const ctisim::TCtiSimLine& call : control.StateLines("call"))
                for (const std::string& party : call.All("party"))
                    if (party == number + ":ringingin") consultation = std::stoi(call.Text("id"));
            return consultation > 0 && HasParty(control, "2003:onhold") && form_->CurrentCallList->count() == 2;
        })) << control.State() << BoxTexts();
        ASSERT_EQ(control.CallAction("answer", consultation, number), 0);
        ASSERT_TRUE(Pump([&] {
            held = TransferHeldCall();
            return held && held->CallStatus == 3 && held->LinkCall && held->LinkCall->CallStatus == 2 &&
                   HasParty(control, number + ":connected");
        })) << control.State() << BoxTexts();
    }

    // The logon's configuration download started as the processing of the
    // environment property that the demo server refuses starts it.
    void StartLogonDownload()
    {
        ASSERT_NE(form_->Download(), nullptr);
        form_->Download()->Flags.LogonDownloadStarted = true;
        form_->Download()->StartLogonDownload();
    }

    // The internal directory's search field whose column has that header
    // (its place in `field`), or none.
    console::TFilterAlignEdit* InternalSearchField(const std::string& header, int& field)
    {
        console::TDirectoryPanel& internal = form_->DirectoryPanels()->Internal();
        for (int i = 0; i < 6; ++i) {
            const console::TDisplayColumn* column = internal.EditColumns[size_t(i)];
            if (column && column->DefaultHeaderText == header) {
                field = i;
                return internal.Edits[size_t(i)];
            }
        }
        field = -1;
        return nullptr;
    }

    // The logged-on console's database search (contact source "DIRECT"):
    // the database details fetched as the download asks for them after the
    // environment property (which the demo server refuses), the download
    // run, and the search thread made then connected.
    void ConnectTheDatabaseSearch()
    {
        console::TDirectoryPanels* panels = form_->DirectoryPanels();
        int32_t invoke = 0;
        ASSERT_EQ(link_->Agent().ICDGetConfigurationInfo(62, 1, "STATICDB", invoke), 0);
        console::TLocalEnvironment& environment = *form_->LocalEnvironment();
        ASSERT_TRUE(Pump([&] { return !environment.DatabaseDetails.Text("Database").empty(); }));
        ASSERT_NO_FATAL_FAILURE(StartLogonDownload());
        ASSERT_TRUE(Pump([&] {
            return panels->DBSearchThread() && panels->DBSearchThread()->IsDBConnected() &&
                   !panels->Directory().OperatorAllocations.empty();
        })) << "details " << environment.DatabaseDetails.Text("Driver") << " "
            << environment.DatabaseDetails.Text("Database");
    }

    // The server stopped through its service port; the window, if any,
    // closed first.
    void StopServer()
    {
        form_.reset();
        ASSERT_TRUE(service_->Send(common::EncodeHeaderOnly(common::etStopServer, 0, ++serviceInvoke_)));
        ASSERT_TRUE(service_->WaitForStatus(ssStopped));
    }

    // StopServer, then the service process ended by its signal: it exits
    // cleanly.
    void StopServerProcess()
    {
        ASSERT_NO_FATAL_FAILURE(StopServer());
        ASSERT_EQ(::kill(pid_, SIGTERM), 0);
        EXPECT_EQ(WaitForExit(), 0);
    }

    // The main window as the program starts it, on `registryFile` (empty:
    // the registry the environment names) with the session link of the
    // program; every box is kept in `boxes_` and answered with `answer`.
    // `adjust` changes the options before the window is made.
    void OpenWindow(const std::string& registryFile, int answer = console::mrOk,
                    const std::function<void(console::TConsoleFormOptions&)>& adjust = nullptr)
    {
        app_ = std::make_unique<QApplication>(argc_, argv_);
        loop_ = std::make_unique<console::TQtMessageLoop>();
        console::TConsoleFormOptions options;
        options.RegistryFile = registryFile;
        options.LanguageFile = (folder_.Path() / "cremula.sib").string();
        options.ServerLinkFactory = [this] {
            auto made = std::make_unique<console::TAgentServerLink>();
            link_ = made.get();
            return made;
        };
        options.Answerer = [this, answer](const console::TPromptRequest& r) {
            boxes_.push_back(r);
            return answer;
        };
        if (adjust) adjust(options);
        form_ = std::make_unique<console::TConsoleForm>(*loop_, std::move(options));
        ASSERT_EQ(form_->StartResult(), 0);
        form_->CloseWithoutAsking = true;
    }

    // The login dialog filled in as the operator does, key by key (the
    // dialog changes what is typed as it goes), and its button clicked.
    void TypeLogon(const std::string& name, const std::string& password, const std::string& extension)
    {
        const std::array<QLineEdit*, 3> fields{form_->LoginForm->LoginName, form_->LoginForm->LoginPassword,
                            form_->LoginForm->ExtComboBox->lineEdit()};
        const std::string texts[] = {name, password, extension};
        for (size_t i = 0; i < 3; ++i) {
            fields[i]->clear();
            QTest::keyClicks(fields[i], QString::fromStdString(texts[i]));
        }
        QTest::mouseClick(form_->LoginForm->LoginBtn, Qt::LeftButton);
    }

    // The login dialog filled with the demo operator at `extension` and
    // its button pressed.
    void EnterLogon(const std::string& extension, const std::string& password = "")
    {
        form_->LoginForm->LoginName->setText("op1");
        form_->LoginForm->LoginPassword->setText(QString::fromStdString(password));
        form_->LoginForm->ExtComboBox->setEditText(QString::fromStdString(extension));
        form_->LoginForm->LoginBtn->click();
    }

    bool LoggedOn() const { return form_->FileLogoutAction->isEnabled() && !form_->LoginForm->isVisible(); }

    // File > Login, the dialog filled, and the window waited for until the
    // operator is logged on.
    void LogOn(const std::string& extension, const std::string& password = "")
    {
        form_->FileLoginAction->trigger();
        ASSERT_TRUE(form_->LoginForm->isVisible());
        EnterLogon(extension, password);
        ASSERT_TRUE(Pump([this] { return LoggedOn(); })) << form_->StatusBarPanel().StatusText(0);
    }

    // The call line shown at `row` of a call list, none past its end.
    static console::TCallDisplayObject* CallLine(QListWidget* list, int row)
    {
        if (row < 0 || row >= list->count()) return nullptr;
        return static_cast<console::TCallDisplayObject*>(list->item(row)->data(Qt::UserRole).value<void*>());
    }
    // The call of the current list's only line with `status`, else null.
    console::TCallObject* OnlyCurrentCall(int32_t status) const
    {
        if (form_->CurrentCallList->count() != 1) return nullptr;
        console::TCallDisplayObject* line = CallLine(form_->CurrentCallList, 0);
        return line && line->Call && line->Call->CallStatus == status ? line->Call : nullptr;
    }
    // Selects the current list's `row` and runs the named action from it, as
    // a click on the toolbar would.
    void RunOnCurrentCall(const char* action, int row = 0)
    {
        ASSERT_GE(row, 0) << action;
        form_->CurrentCallList->setCurrentRow(row);
        form_->CurrentCallList->setFocus();
        form_->GP_SetupToolButtonState();
        QAction* a = form_->NamedAction(action);
        ASSERT_NE(a, nullptr) << action;
        ASSERT_TRUE(a->isEnabled()) << action;
        a->trigger();
    }
    // Opens the view's pop-up menu as a right click on its current line does
    // and clicks the visible, enabled item of that caption with the mouse.
    // Whether the item was there to click; the menu's visible items are
    // noted in `shown` for failure messages.
    bool ClickInPopup(QAbstractItemView* list, const std::string& caption, std::string* shown = nullptr)
    {
        const QModelIndex current = list->currentIndex();
        const QPoint at = current.isValid() ? list->visualRect(current).center() : QPoint(5, 5);
        bool clicked = false;
        QTimer::singleShot(0, form_.get(), [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            std::function<QAction*(QMenu&)> find = [&](QMenu& m) -> QAction* {
                for (QAction* a : m.actions()) {
                    if (a->isSeparator() || !a->isVisible()) continue;
                    if (shown) *shown += "[" + a->text().toStdString() + (a->isEnabled() ? "" : " off") + "] ";
                    if (a->text().toStdString() == caption && a->isEnabled()) return a;
                }
                return nullptr;
            };
            if (QAction* a = find(*menu)) {
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
                clicked = true;
            }
            if (menu->isVisible()) menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        QApplication::processEvents();
        return clicked;
    }
    // Whether some call of the PBX has the party ("2003:connected").
    static bool HasParty(ctisim::TCtiSimClient& pbx, const std::string& party)
    {
        for (const ctisim::TCtiSimLine& call : pbx.StateLines("call")) {
            const std::vector<std::string> parties = call.All("party");
            if (std::find(parties.begin(), parties.end(), party) != parties.end()) return true;
        }
        return false;
    }
    // What a simulator's command-line tool prints for one command (its
    // control socket given), run as the README runs it.
    static std::string Tool(const std::string& program, const std::string& socket, const std::string& arguments)
    {
        const std::string command = program + " --socket '" + socket + "' " + arguments + " 2>&1";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
            ::pclose(pipe);
        }
        return out;
    }

    // What the page action's dialogs showed: whom the paging dialog pages,
    // its chosen message, and the other dialogs that opened meanwhile.
    struct TPagingWatch {
        std::string To, Message, Others;
        QTimer Timer;
    };
    // Watches the dialogs while the page action runs (the paging dialog runs
    // its own loop): notes the paging dialog's addressee and message and
    // clicks Page (Cancel when Page is disabled); any other dialog but the
    // reply dialog is noted and closed, so that a test fails rather than
    // waits for ever.
    void WatchPagingDialog(TPagingWatch& watch)
    {
        QObject::connect(&watch.Timer, &QTimer::timeout, form_.get(), [&watch] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* dialog = dynamic_cast<console::TPagingForm*>(modal);
            if (modal && !dialog && !dynamic_cast<console::TXMLMsgReplyForm*>(modal)) {
                watch.Others += std::string(typeid(*modal).name()) + " ";
                modal->close();
                return;
            }
            if (!dialog || !watch.To.empty()) return;
            watch.To = dialog->ToEdit->text().toStdString();
            const QTreeWidgetItem* item = dialog->MessagesTreeView->currentItem();
            watch.Message = item ? item->text(0).toStdString() : "";
            QTest::mouseClick(dialog->PageButton->isEnabled() ? dialog->PageButton : dialog->CancelButton,
                              Qt::LeftButton);
        });
        watch.Timer.start(20);
    }

    // The box texts, for failure messages.
    std::string BoxTexts() const
    {
        std::string texts;
        for (const auto& box : boxes_) texts += "[" + box.Caption + ": " + box.Text + "] ";
        return texts;
    }

    std::unique_ptr<TPortClient> service_;
    uint32_t serviceInvoke_ = 0;
    int argc_ = 1;
    char name_[24] = "console_endtoend_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<console::TQtMessageLoop> loop_;
    std::unique_ptr<console::TConsoleForm> form_;
    console::TAgentServerLink* link_ = nullptr;
    std::vector<console::TPromptRequest> boxes_;
    std::map<std::string, std::optional<std::string>> savedEnvironment_;
};

}  // namespace server::testing
