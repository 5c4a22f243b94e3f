// The README's console walk-through, against the built server on a demo
// folder made by the run scripts (their registry values, device file, drawn
// password and demo rows, and the simulated paging library beside the
// server): the console's main window with its session link, as the program
// runs it, driven as the operator drives it. The demo operator logs on by
// typing the README's credentials into the login dialog; the window then
// shows the operator in the status bar, the demo's console queue in the
// queues panel, the demo's contacts in the directory (a search finds one)
// and the lists' captions. A call rung with ctisim at the demo's reception
// gateway waits in the operator's queue, is answered from the window, shows
// as the current call, is held, retrieved and cleared; a page to the demo's
// IP phone comes back with the phone's reply in the reply dialog. Each step
// is saved as a screenshot, and what it shows is read from the drawn pixels
// and the window's widgets.
#include "console/endtoend/tests/ConsoleProcessFixture.h"
#include "console/mainwindow/tests/DrawnPixels.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/pagingsim/TPagingSimControl.h"

#include "console/dialogs/TDirectoryListModel.h"
#include "console/dialogs/TFilterAlignEdit.h"
#include "console/dialogs/TPagingForm.h"
#include "console/dialogs/TXMLMsgReplyForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TInternalDevice.h"

#include <QDir>
#include <QHeaderView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

using namespace server;
using namespace server::testing;
using console::testing::CaptionPixels;
using console::testing::InkPixels;

constexpr int32_t kConnected = 2;

class ConsoleOperatorDemoEndToEndTest : public TConsoleProcessFixture {
protected:
    // The window as a screenshot, saved as step `step` of the walk-through.
    void Screenshot(const std::string& step)
    {
        QDir().mkpath(BRENVO_SCREENSHOTS);
        const QString file = QString(BRENVO_SCREENSHOTS) + "/operator-demo-" + QString::number(++shots_) + "-" +
                             QString::fromStdString(step) + ".png";
        QApplication::processEvents();
        const QImage shot = form_->grab().toImage();
        EXPECT_EQ(shot.size(), form_->size()) << step;
        EXPECT_TRUE(shot.save(file)) << file.toStdString();
    }

    // The texts the internal directory's rows show, one per row (its cells
    // joined by "|").
    std::vector<std::string> DirectoryRows()
    {
        std::vector<std::string> rows;
        QAbstractItemModel* model = form_->InternalDirectoryListView->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            std::string text;
            for (int column = 0; column < model->columnCount(); ++column)
                text += model->data(model->index(row, column)).toString().toStdString() + "|";
            rows.push_back(text);
        }
        return rows;
    }
    static bool AnyHolds(const std::vector<std::string>& rows, const std::string& text)
    {
        return std::any_of(rows.begin(), rows.end(),
                           [&](const std::string& row) { return row.find(text) != std::string::npos; });
    }

    int shots_ = 0;
};

TEST_F(ConsoleOperatorDemoEndToEndTest, TheDemoOperatorLogsOnAndWorksThroughTheWindow)
{
    // The paging library's control socket is named before the server loads
    // the library from its program folder.
    pagingsim::TPagingSimControl paging;
    uint16_t clientPort = 0;
    const std::string password = PrepareScriptDemo(clientPort);
    ASSERT_FALSE(password.empty());
    std::filesystem::copy_file(XMLMESSAGESERVICE_PATH, folder_.Path() / "libXMLMessageService.so");
    extraEnv_.push_back("PAGINGSIM_SOCKET=" + paging.SocketPath());
    ctisim::TCtiSimClient pbx;
    std::string error;
    ASSERT_TRUE(pbx.Connect(pbx_->SocketPath(), error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartServer());

    ASSERT_NO_FATAL_FAILURE(RunAsTheScriptStartsIt());
    ASSERT_NO_FATAL_FAILURE(OpenWindow("", console::mrNo));
    console::TConsoleForm* form = form_.get();
    const console::TStringConstants& t = form->Context().Texts;
    form->show();
    form->resize(1280, 900);
    Screenshot("logged-out");
    EXPECT_EQ(form->StatusText(0), t.strOS_LOGGEDOUT);

    // File, Login; the README's credentials typed into the dialog.
    form->FileLoginAction->trigger();
    ASSERT_TRUE(form->LoginForm->isVisible());
    TypeLogon("op1", password, "2003");
    ASSERT_TRUE(Pump([&] { return LoggedOn(); })) << form->StatusText(0) << BoxTexts();
    // The name as the dialog typed it: in capitals.
    EXPECT_EQ(form->StatusText(0), console::FormatText(t.strOPO_IS_LOGGED_IN_AT_EXT, {"OP1", "2003"}));

    // The queues panel: the demo's console queue (the panel shows console
    // and conditional queues, not the demo's ACD and service queues).
    const auto queueNames = [&] {
        std::set<std::string> names;
        for (int i = 0; i < form->QueuesListBox->count(); ++i)
            names.insert(form->QueuesListBox->item(i)->text().toStdString());
        return names;
    };
    ASSERT_TRUE(Pump([&] { return queueNames().count("Reception") == 1; })) << form->QueuesListBox->count();
    EXPECT_EQ(queueNames().count("Demo Sales"), 0u);
    EXPECT_TRUE(Pump([&] { return InkPixels(form->QueuesListBox->viewport()) > 0; }));

    // The directory: the demo phones' three contacts.
    console::TDirectoryPanels* panels = form->DirectoryPanels();
    ASSERT_NE(panels, nullptr);
    ASSERT_TRUE(Pump([&] { return DirectoryRows().size() == 3 && panels->SearchThread(); }))
        << DirectoryRows().size() << BoxTexts();
    for (const char* name : {"Agent One", "Agent Two", "Operator"}) EXPECT_TRUE(AnyHolds(DirectoryRows(), name)) << name;
    EXPECT_TRUE(Pump([&] { return InkPixels(form->InternalDirectoryListView->viewport()) > 0; }));
    Screenshot("logged-on");
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();

    // The list headers show their captions as drawn.
    const std::pair<const char*, QHeaderView*> headers[] = {
        {"queues", form->QueueListHeaderControl},   {"queued", form->CallListHeaderControl},
        {"active", form->ActiveCallsHeaderControl}, {"held", form->HeldCallsHeaderControl},
        {"speed dials", form->SpeedDialHeaderControl}};
    for (const auto& [name, header] : headers) EXPECT_GT(CaptionPixels(header), 20) << name;

    // A search typed into the first name's field finds one contact.
    int field = -1;
    console::TFilterAlignEdit* edit = InternalSearchField(t.strFIRST_NAME_TEXT, field);
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClicks(edit, "agent t");
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(Pump([&] { return DirectoryRows().size() == 1; })) << DirectoryRows().size();
    EXPECT_TRUE(AnyHolds(DirectoryRows(), "Agent Two"));
    Screenshot("directory-search");
    // The search emptied: the whole directory again.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(Pump([&] { return DirectoryRows().size() == 3; })) << DirectoryRows().size();

    // A caller rings the reception gateway (the README's ctisim command):
    // the call waits in the operator's console queue.
    const std::string rung = Tool(CTISIM_TOOL, pbx_->SocketPath(), "ring trunk=9000 to=2005 cli=01632960001");
    ASSERT_EQ(rung.rfind("rc=0", 0), 0u) << rung;
    for (int i = 0; i < form->QueuesListBox->count(); ++i)
        if (form->QueuesListBox->item(i)->text() == "Reception") form->QueuesListBox->setCurrentRow(i);
    ASSERT_TRUE(Pump([&] { return form->CallList->count() == 1 && CallLine(form->CallList, 0); }))
        << pbx.State() << " queued " << form->CallList->count();
    EXPECT_EQ(CallLine(form->CallList, 0)->NumberText, "01632960001");
    EXPECT_TRUE(Pump([&] { return InkPixels(form->CallList->viewport()) > 0; }));
    EXPECT_EQ(form->CurrentCallList->count(), 0);
    Screenshot("call-queued");

    // Answered from the queue: the call comes to the operator's phone and
    // is connected there, the operator's current call.
    form->CallList->setCurrentRow(0);
    form->CallList->setFocus();
    form->GP_SetupToolButtonState();
    QAction* answer = form->NamedAction("QueueCallsAnswerAction");
    ASSERT_NE(answer, nullptr);
    answer->trigger();
    ASSERT_TRUE(Pump([&] { return OnlyCurrentCall(kConnected) && HasParty(pbx, "2003:connected"); }))
        << pbx.State() << " current " << form->CurrentCallList->count() << BoxTexts();
    EXPECT_EQ(CallLine(form->CurrentCallList, 0)->NumberText, "01632960001");
    ASSERT_TRUE(Pump([&] { return form->CallList->count() == 0; }));
    EXPECT_TRUE(Pump([&] { return InkPixels(form->CurrentCallList->viewport()) > 0; }));
    EXPECT_TRUE(Pump([&] { return InkPixels(form->CallList->viewport()) == 0; }));
    Screenshot("call-answered");

    // Held: the call waits at the service device, in the held list.
    ASSERT_NO_FATAL_FAILURE(RunOnCurrentCall("CallControlHoldAction"));
    ASSERT_TRUE(Pump([&] {
        return form->CurrentCallList->count() == 0 && form->HeldCallLines().size() == 1 &&
               HasParty(pbx, "2004:onhold");
    })) << pbx.State() << " held " << form->HeldCallLines().size() << BoxTexts();
    EXPECT_EQ(form->HeldCallLines()[0]->CLI, "01632960001");
    EXPECT_TRUE(Pump([&] { return InkPixels(form->HoldQueueList->viewport()) > 0; }));
    EXPECT_TRUE(Pump([&] { return InkPixels(form->CurrentCallList->viewport()) == 0; }));
    Screenshot("call-held");

    // Retrieved from the held list: back at the operator's phone.
    form->SelectHeldCallLine(0);
    form->HoldQueueList->setFocus();
    form->GP_SetupToolButtonState();
    QAction* retrieve = form->NamedAction("CallControlRetrieveAction");
    ASSERT_NE(retrieve, nullptr);
    ASSERT_TRUE(retrieve->isEnabled());
    retrieve->trigger();
    ASSERT_TRUE(Pump([&] {
        return form->HeldCallLines().empty() && OnlyCurrentCall(kConnected) && HasParty(pbx, "2003:connected") &&
               !HasParty(pbx, "2004:onhold");
    })) << pbx.State() << " held " << form->HeldCallLines().size() << " current " << form->CurrentCallList->count()
        << BoxTexts();
    Screenshot("call-retrieved");

    // Cleared: the call ends at the PBX and leaves every list.
    ASSERT_NO_FATAL_FAILURE(RunOnCurrentCall("CallControlClearAction"));
    ASSERT_TRUE(Pump([&] {
        return form->CurrentCallList->count() == 0 && form->HeldCallLines().empty() && pbx.StateLines("call").empty();
    })) << pbx.State() << BoxTexts();
    EXPECT_TRUE(Pump([&] { return InkPixels(form->CurrentCallList->viewport()) == 0; }));
    Screenshot("call-cleared");

    // Paging the demo's IP phone 2002, which reports itself able to show
    // pages (the README's pagingsim command): the number typed, the page
    // action, the paging dialog's first message sent.
    ASSERT_TRUE(Pump([&] {
        for (const ctisim::TCtiSimLine& phone : paging.StateLines("phone"))
            if (phone.Text("number") == "2002") return phone.Text("mac") == "SEP00AABB002002";
        return false;
    })) << Tool(PAGINGSIM_TOOL, paging.SocketPath(), "state");
    const std::string capable = Tool(PAGINGSIM_TOOL, paging.SocketPath(), "phone number=2002 capable=1 service=1");
    ASSERT_EQ(capable.rfind("rc=0", 0), 0u) << capable;
    ASSERT_TRUE(Pump([&] {
        const console::TInternalDevice* phone = form->Context().InternalDevices->Find("2002");
        return phone && phone->InService1 && phone->InService2;
    }));
    TPagingWatch pageWatch;
    WatchPagingDialog(pageWatch);
    const std::string& pagedTo = pageWatch.To;
    const std::string& others = pageWatch.Others;
    form->InternalDialingBox->setFocus();
    QTest::keyClicks(form->InternalDialingBox, "2002");
    form->GP_SetupToolButtonState();
    QAction* page = form->NamedAction("CallControlPageAction");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->isEnabled());
    page->trigger();
    ASSERT_TRUE(Pump([&] { return !pagedTo.empty(); }, 60)) << others << BoxTexts();
    EXPECT_EQ(pagedTo, "Agent Two (2002)");
    std::string reference;
    ASSERT_TRUE(Pump([&] {
        const auto sent = paging.StateLines("message");
        if (sent.size() != 1) return false;
        reference = sent[0].Text("ref");
        return true;
    }, 60)) << Tool(PAGINGSIM_TOOL, paging.SocketPath(), "state") << others << BoxTexts();
    ASSERT_TRUE(Pump([&] { return form->Context().G_InvokeIDs.LastPageRef == reference; })) << BoxTexts();

    // The phone answers "Busy": the reply dialog shows the phone's reply.
    // (The dialog runs its own loop: the test reads it from inside and
    // closes it.)
    std::string replyText;
    QImage replyShot;
    QTimer replyWatch;
    QObject::connect(&replyWatch, &QTimer::timeout, form, [&] {
        auto* dialog = dynamic_cast<console::TXMLMsgReplyForm*>(QApplication::activeModalWidget());
        if (!dialog || !replyText.empty()) return;
        replyText = dialog->XMLMsgReplyMemo->toPlainText().toStdString();
        replyShot = dialog->grab().toImage();
        if (dialog->ClearCallButton->isVisible())
            dialog->ClearCallButton->click();
        else
            dialog->CloseButton->click();
    });
    replyWatch.start(20);
    const std::string replied =
        Tool(PAGINGSIM_TOOL, paging.SocketPath(), "reply ref=" + reference + " type=DISMISS text=Busy");
    ASSERT_EQ(replied.rfind("rc=0", 0), 0u) << replied;
    ASSERT_TRUE(Pump([&] { return !replyText.empty(); }, 60)) << others << BoxTexts();
    EXPECT_NE(replyText.find("Agent Two (2002) responds:\n  Busy"), std::string::npos) << replyText;
    EXPECT_EQ(replyText.find("Page Dismissed"), std::string::npos) << replyText;
    QDir().mkpath(BRENVO_SCREENSHOTS);
    EXPECT_TRUE(replyShot.save(QString(BRENVO_SCREENSHOTS) + "/operator-demo-" + QString::number(++shots_) +
                               "-page-reply.png"));
    EXPECT_GT(console::testing::CountPixels(replyShot, Qt::black, true, 60), 0);
    ASSERT_TRUE(Pump([&] { return !form->XMLMsgReplyForm; }, 90)) << BoxTexts();
    Screenshot("page-answered");
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();

    StopServerProcess();
}

}  // namespace
