// Presence and meetings against the built server on the demo PBX and rows,
// with the simulated presence status manager loaded by the server and the
// simulated calendar server: a presence status set in the status form is
// confirmed by the server, reaches the presence manager and comes back to the
// console, as does its removal; a demo contact's meeting from the calendar
// server shows in the meetings dialog, and its absent message in its hint.
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"
#include "common/sql/tests/SQLTestSupport.h"

#include "console/dialogs/TMeetingsForm.h"
#include "console/dialogs/TPresenceFrames.h"
#include "console/dialogs/TStatusForm.h"
#include "console/events/TLocalEnvironment.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TContactList.h"
#include "tools/calsim/TCalSimDaemon.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include "common/platform/TDateTime.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

class ConsolePresenceMeetingsEndToEndTest : public TConsoleProcessFixture {
protected:
    // The demo PBX and rows (the demo phones' directory group is the demo
    // operator's too), then the server started; `clientPort` is its client
    // port.
    void StartDemoServer(uint16_t& clientPort)
    {
        clientPort = PrepareDemo(kDemoTelephones);
        ASSERT_NE(clientPort, 0);
        if (extraSetup_) {
            ASSERT_NO_FATAL_FAILURE(extraSetup_());
        }
        ASSERT_NO_FATAL_FAILURE(StartServer());
    }

    // The console's window (in form_) logged on as the demo operator at
    // 2003, its download done as far as the internal directory's three demo
    // contacts.
    void OpenLoggedOnConsole(uint16_t clientPort)
    {
        ASSERT_NO_FATAL_FAILURE(OpenWindow(ConsoleRegistry(clientPort)));
        form_->show();
        form_->activateWindow();
        ASSERT_NO_FATAL_FAILURE(LogOn("2003"));
        // As the directory end-to-end test: the demo server refuses the
        // environment property, so the test starts the download as the
        // failure processing would.
        ASSERT_NO_FATAL_FAILURE(StartLogonDownload());
        console::TDirectoryListModel& internal = *form_->DirectoryPanels()->Internal().Model;
        ASSERT_TRUE(Pump([&] { return internal.rowCount() == 3 && form_->DirectoryPanels()->SearchThread(); }));
    }

    // Selects the internal directory's entry of that name, its list focused.
    static console::TCustomDisplayObject* Select(console::TConsoleForm& form, const std::string& name)
    {
        console::TDirectoryPanel& panel = form.DirectoryPanels()->Internal();
        form.activateWindow();
        if (!Pump([&] { return form.isActiveWindow(); }, 30)) return nullptr;
        for (int row = 0; row < panel.Model->rowCount(); ++row) {
            console::TCustomDisplayObject* entry = panel.Model->Row(row);
            if (!entry || entry->GetFullName() != name) continue;
            panel.View->setFocus();
            panel.View->selectionModel()->select(panel.Model->index(row, 1),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            if (!Pump([&] { return panel.View->hasFocus(); }, 30)) return nullptr;
            return entry;
        }
        return nullptr;
    }

    std::function<void()> extraSetup_;
};

TEST_F(ConsolePresenceMeetingsEndToEndTest, APresenceStatusSetInTheStatusFormIsConfirmedAndReachesTheManager)
{
    // The server loads the simulated presence status manager from its program folder.
    const std::string socket = (folder_.Path() / "presencesim.sock").string();
    extraSetup_ = [&] {
        // The demo operators may set presence statuses.
        ExecConfigurationSQL({"insert into Permission_Group_Items (Permission_Item_Unique, Permission_Unique, "
                              "Feature_Type, Permission_Create, Permission_Delete, Permission_Read, "
                              "Permission_Write) values ('PGI000911', 'PGR000102', 'CNSLA.Quarn.Option.Presence', "
                              "'Y', 'Y', 'Y', 'Y')"});
        std::filesystem::copy_file(PSCMPROVIDER_PATH, folder_.Path() / "libPSCMProvider.so");
        extraEnv_.push_back("PRESENCESIM_SOCKET=" + socket);
    };
    uint16_t clientPort = 0;
    ASSERT_NO_FATAL_FAILURE(StartDemoServer(clientPort));
    ASSERT_NO_FATAL_FAILURE(OpenLoggedOnConsole(clientPort));
    std::unique_ptr<console::TConsoleForm>& form = form_;
    console::TDirectory& directory = form->DirectoryPanels()->Directory();
    // The presence service is up and its statuses are downloaded.
    ASSERT_TRUE(Pump([&] {
        return form->LocalEnvironment() && form->LocalEnvironment()->IsPresenceAvailable() &&
               directory.FindPresenceStatus("PST000901") != nullptr;
    }));
    console::TCustomDisplayObject* entry = Select(*form, "Agent One");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->GetContactStatus(), nullptr);

    // In the status form: the entry's status chosen and applied; the form
    // waits in the editor for the server's answer, which frees the
    // request's identifier, and for the change record that follows it, which
    // returns the form to its read-only frame.
    const auto apply = [&](const std::function<bool(console::TPresenceStatusAmendFrame&)>& choose) {
        bool applied = false, answered = false, returned = false;
        QTimer poll;
        QTimer::singleShot(0, form.get(), [&] {
            console::TStatusForm* status = form->DirectoryActions().StatusForm;
            if (!status) return;
            status->PresenceEditButtonClick();
            if (!choose(*status->PresenceAmend())) return;
            status->PresenceApplyButtonClick();
            applied = status->Editing() && !status->ApplyButton()->isEnabled() &&
                      form->Context().G_InvokeIDs.AmendContactStatus.size() == 1;
            QObject::connect(&poll, &QTimer::timeout, status, [&, status] {
                if (!form->Context().G_InvokeIDs.AmendContactStatus.empty()) return;
                answered = true;
                if (status->Editing()) return;
                returned = true;
                poll.stop();
                status->reject();
            });
            poll.start(20);
            QTimer::singleShot(90000, status, [status] { status->reject(); });
        });
        QAction* action = form->NamedAction("StatusPresenceAction");
        EXPECT_NE(action, nullptr);
        if (!action) return false;
        action->setEnabled(true);
        action->trigger();
        EXPECT_TRUE(applied);
        EXPECT_TRUE(answered);
        EXPECT_TRUE(returned) << "the status form stayed in its editor";
        // Confirmed: a refusal would have been shown.
        EXPECT_TRUE(boxes_.empty()) << BoxTexts();
        return applied && answered && returned && boxes_.empty();
    };
    // Holiday, forwarded to 2002.
    ASSERT_TRUE(apply([](console::TPresenceStatusAmendFrame& amend) {
        const int holiday = amend.StatusCombo->findText("Holiday");
        if (holiday < 1) return false;
        amend.StatusCombo->setCurrentIndex(holiday);
        amend.AlternateNumber->setText("2002");
        return true;
    }));
    // The server stored the status and handed it to the presence manager.
    ctisim::TCtiSimClient manager;
    std::string error;
    ASSERT_TRUE(manager.Connect(socket, error)) << error;
    const ctisim::TCtiSimClient::TReply got =
        manager.Command(std::vector<std::string>{"get", "contact=" + entry->Repository->ContactRef});
    ASSERT_EQ(got.Rc, 0) << got.Error;
    EXPECT_EQ(got.Line.Text("status"), "PST000901");
    EXPECT_EQ(got.Line.Text("dcn"), "2002");
    // The server's change record brings the stored status back to the
    // console's entry.
    ASSERT_TRUE(Pump([&] {
        const console::TOPRContactStatus* status = entry->GetContactStatus();
        return status && status->Status && status->Status->Ref == "PST000901" && status->DefaultContactNo == "2002";
    })) << "the confirmed status did not come back";
    EXPECT_EQ(entry->GetContactStatus()->GetStatusText(), "Holiday");

    // Available removes it, and the removal reaches the entry too.
    ASSERT_TRUE(apply([](console::TPresenceStatusAmendFrame& amend) {
        amend.StatusCombo->setCurrentIndex(0);
        return true;
    }));
    EXPECT_TRUE(Pump([&] { return entry->GetContactStatus() == nullptr; })) << "the removed status stayed";

    StopServerProcess();
}

TEST_F(ConsolePresenceMeetingsEndToEndTest, ADemoContactsMeetingFromTheCalendarServerShowsInTheMeetingsDialog)
{
    // The demo contact Agent One has a mailbox (the e-mail property, whose
    // items the server takes as its mailbox addresses); the calendar server
    // holds that mailbox's profile with one meeting tomorrow.
    const std::filesystem::path data = folder_.Path() / "calendars.txt";
    const double tomorrow = static_cast<double>(static_cast<int64_t>(common::Now().Value)) + 1.0;
    char meeting[200];
    std::snprintf(meeting, sizeof meeting,
                  "meeting ref=M901 location=Room%%201 subject=Quarterly%%20review busytype=2 start=%.4f end=%.4f "
                  "allday=0 recurring=0\n",
                  tomorrow + 0.375, tomorrow + 0.4166);
    WriteText(data, std::string("profile ref=P901 name=Agent%20One email=agent.one@example.com domain=EXAMPLE "
                                "domainid=D1 alias=one busy=0\n") +
                        meeting + "link meeting=M901 profile=P901 required=Y forwardtype=0 extraflag=0\n");
    calsim::TCalSimDaemon calendar(CALSIMD_PATH, data.string());
    std::string error;
    ASSERT_TRUE(calendar.Start(error)) << error;
    extraSetup_ = [&] {
        ExecConfigurationSQL({"insert into Contact_Properties (Contact_Property_Ref, Property_Name, Property_Size, "
                              "Keyword_Search_Ind, Permanent_Ind) values ('CPN000008', 'EMAIL', 100, 'N', 'Y')",
                              "insert into Contact_Items values ('CIT000909', 'CON000901', 'CPN000008', "
                              "'agent.one@example.com', 1)",
                              // Its absent message, which the download brings before the contacts.
                              "insert into Contact_Info (Info_Unique_Ref, Contact_Unique_Ref, Absent_Message, "
                              "Information) values ('INF000901', 'CON000901', 'Back on Monday', 'Ask for Jane')"});
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Calendar Settings]\n"
                      "\"Server Name\"=\"127.0.0.1\"\n\"Server Port No.\"=dword:" +
                      Hex(calendar.Port()) + "\n");
    };
    uint16_t clientPort = 0;
    ASSERT_NO_FATAL_FAILURE(StartDemoServer(clientPort));
    ASSERT_NO_FATAL_FAILURE(OpenLoggedOnConsole(clientPort));
    std::unique_ptr<console::TConsoleForm>& form = form_;
    console::TCustomDisplayObject* entry = Select(*form, "Agent One");
    ASSERT_NE(entry, nullptr);
    // The entry's hint shows the contact's absent message and information.
    const std::string hint = form->DirectoryPanels()->Internal().Model->HintText(*entry);
    EXPECT_NE(hint.find("[ ABSENT MESSAGE ]\r\nBack on Monday"), std::string::npos) << hint;
    EXPECT_NE(hint.find("[ INFORMATION ]\r\nAsk for Jane"), std::string::npos) << hint;
    // The download links the contact to the profile of its mailbox, with the meeting.
    ASSERT_TRUE(Pump([&] {
        const console::TProfile* profile = entry->GetProfile();
        return profile && !profile->Meetings.empty();
    })) << "no calendar profile with meetings for the contact";

    int nodes = 0;
    std::string subject, location;
    bool opened = false;
    QTimer::singleShot(0, form.get(), [&] {
        console::TMeetingsForm* meetings = form->DirectoryActions().MeetingsForm;
        if (!meetings) return;
        opened = true;
        for (QTreeWidgetItemIterator it(meetings->Tree()); *it; ++it) ++nodes;
        // The meeting that has not ended is selected and shown.
        subject = meetings->SubjectEdit->text().toStdString();
        location = meetings->LocationEdit->text().toStdString();
        meetings->reject();
    });
    QAction* view = form->NamedAction("ContactsViewMeetingsAction");
    ASSERT_NE(view, nullptr);
    view->setEnabled(true);
    view->trigger();
    ASSERT_TRUE(opened);
    EXPECT_EQ(nodes, 2);  // the day and its meeting
    EXPECT_EQ(subject, "Quarterly review");
    EXPECT_EQ(location, "Room 1");

    StopServerProcess();
}

}  // namespace
