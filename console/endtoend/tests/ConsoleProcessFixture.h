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
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TStringConstants.h"
#include "console/model/testing/FakeConsole.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace server::testing {

class TConsoleProcessFixture : public TServiceProcessFixture {
protected:
    void TearDown() override
    {
        // The window goes before the application it lives in.
        form_.reset();
        loop_.reset();
        app_.reset();
        TServiceProcessFixture::TearDown();
    }

    // Runs the Qt loop until `done` holds, at most `seconds`.
    static bool Pump(const std::function<bool()>& done, int seconds = 120)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > seconds * 1000) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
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
    // server starts), each expected to succeed.
    void ExecConfigurationSQL(std::initializer_list<const char*> statements)
    {
        TICDDatabases databases;
        common::testing::FillSQLite(*databases.StaticDatabase, (folder_.Path() / "config.db").string());
        databases.StaticDatabase->Disabled = false;
        ASSERT_EQ(databases.ConnectStaticDatabase(), 0);
        common::TSQLDatabaseConnectionItem& c = *databases.ConnectionOf(icddtStatic);
        std::scoped_lock lock(c);
        for (const char* sql : statements) {
            int32_t code = 0;
            c.ExecSQL(sql, code, 3, "test");
            EXPECT_EQ(code, 0) << sql;
        }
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
        ASSERT_TRUE(Pump([this] { return LoggedOn(); })) << form_->StatusText(0);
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
};

}  // namespace server::testing
