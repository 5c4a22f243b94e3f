// The README's console walk-through, against the built server on a demo
// folder made by the run scripts (their registry values, device file, drawn
// password and demo rows, and the simulated paging library beside the
// server): the console's main window with its session link, as the program
// runs it, driven as the operator drives it. The demo operator logs on by
// typing the README's credentials into the login dialog; the window then
// shows the operator in the status bar, the demo's console queue in the
// queues panel, the demo's contacts in the directory (a search finds one)
// and the lists' captions. Callers rung with ctisim at the demo's reception
// gateway wait in the operator's queue until the operator answers them, each
// way the window offers (the queued calls' pop-up, Enter, a double click);
// one is held, retrieved and cleared, one is put through to 2001 after a
// consultation, one cleared; a caller of the agents' gateway is never put
// through to the operator. After each step the queued, current and held
// lists are read as drawn. A page to the demo's IP phone comes back with the
// phone's reply in the reply dialog. Each step is saved as a screenshot, and
// what it shows is read from the drawn pixels and the window's widgets.
#include "console/endtoend/tests/ConsoleProcessFixture.h"
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/tests/DrawnPixels.h"
#include "console/mainwindow/tests/DrawnTexts.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/pagingsim/TPagingSimControl.h"

#include "console/dialogs/TDirectoryListModel.h"
#include "console/dialogs/TFilterAlignEdit.h"
#include "console/dialogs/TPagingForm.h"
#include "console/dialogs/TXMLMsgReplyForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TStatusBarPanel.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TInternalDevice.h"

#include <QDir>
#include <QHeaderView>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <regex>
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

    // What each line of a call list reads, as drawn: one text per line, its
    // rows joined by " / "; a waiting or held time (which counts on) reads
    // "m:ss".
    static std::vector<std::string> Shown(QListWidget* list)
    {
        static const std::regex time("\\b[0-9]+:[0-9][0-9]\\b");
        std::vector<std::string> lines;
        for (int row = 0; row < list->count(); ++row) {
            std::string text;
            for (const std::string& drawn : console::testing::DrawnLine(list, row))
                text += (text.empty() ? "" : " / ") + std::regex_replace(drawn, time, "m:ss");
            lines.push_back(text);
        }
        return lines;
    }
    // The three call lists as Shown, for failure messages.
    std::string Lists() const
    {
        std::string all;
        for (QListWidget* list : {form_->CallList, form_->CurrentCallList, form_->HoldQueueList}) {
            all += " " + list->objectName().toStdString() + ":";
            for (const std::string& line : Shown(list)) all += " [" + line + "]";
        }
        return all;
    }
    // Waits until the queued, current and held lists read `queued`,
    // `current` and `held`, and the PBX's calls have each of `parties`.
    void ExpectLists(ctisim::TCtiSimClient& pbx, const std::vector<std::string>& queued,
                     const std::vector<std::string>& current, const std::vector<std::string>& held,
                     const std::vector<std::string>& parties = {})
    {
        ASSERT_TRUE(Pump([&] {
            for (const std::string& party : parties)
                if (!HasParty(pbx, party)) return false;
            return Shown(form_->CallList) == queued && Shown(form_->CurrentCallList) == current &&
                   Shown(form_->HoldQueueList) == held;
        }, 60)) << Lists() << "\n" << pbx.State() << BoxTexts();
    }
    // A caller rung at the reception gateway (the README's ctisim command),
    // waiting in the queued list.
    void RingReception(ctisim::TCtiSimClient& pbx, const std::string& cli)
    {
        const std::string rung = Tool(CTISIM_TOOL, pbx_->SocketPath(), "ring trunk=9000 to=2005 cli=" + cli);
        ASSERT_EQ(rung.rfind("rc=0", 0), 0u) << rung;
        ASSERT_TRUE(Pump([&] { return form_->CallList->count() == 1 && CallLine(form_->CallList, 0); }))
            << pbx.State() << Lists();
        form_->CallList->setCurrentRow(0);
    }
    // The PBX's calls that have the party ("2003:connected"), by their ids.
    static std::vector<int32_t> CallsWith(ctisim::TCtiSimClient& pbx, const std::string& party)
    {
        std::vector<int32_t> ids;
        for (const ctisim::TCtiSimLine& call : pbx.StateLines("call")) {
            const std::vector<std::string> parties = call.All("party");
            if (std::find(parties.begin(), parties.end(), party) != parties.end())
                ids.push_back(std::stoi(call.Text("id")));
        }
        return ids;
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
    EXPECT_EQ(form->StatusBarPanel().StatusText(0), t.strOS_LOGGEDOUT);

    // Before the logon a caller rings the agents' gateway 2000 ("Demo
    // Sales", which the operator does not serve) and one the reception
    // gateway 2005 (the README's ctisim commands).
    for (const char* ring : {"ring trunk=9000 to=2000 cli=01632960009", "ring trunk=9000 to=2005 cli=01632960001"}) {
        const std::string rung = Tool(CTISIM_TOOL, pbx_->SocketPath(), ring);
        ASSERT_EQ(rung.rfind("rc=0", 0), 0u) << rung;
    }

    // File, Login; the README's credentials typed into the dialog.
    form->FileLoginAction->trigger();
    ASSERT_TRUE(form->LoginForm->isVisible());
    TypeLogon("op1", password, "2003");
    ASSERT_TRUE(Pump([&] { return LoggedOn(); })) << form->StatusBarPanel().StatusText(0) << BoxTexts();
    // The name as the dialog typed it: in capitals.
    EXPECT_EQ(form->StatusBarPanel().StatusText(0), console::FormatText(t.strOPO_IS_LOGGED_IN_AT_EXT, {"OP1", "2003"}));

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
    // The reception caller waits in the queued calls of all queues, the
    // line that leads the list from the logon and is selected; the
    // operator's phone is idle.
    EXPECT_EQ(form->QueuesListBox->item(0)->text().toStdString(), t.strALL_QUEUES_TEXT);
    EXPECT_EQ(form->QueuesListBox->currentItem() ? form->QueuesListBox->currentItem()->text().toStdString() : "",
              t.strALL_QUEUES_TEXT);
    ASSERT_NO_FATAL_FAILURE(
        ExpectLists(pbx, {"External / 01632960001  m:ss"}, {}, {}, {"2005:ringingin", "2000:ringingin"}));

    // The directory: the demo phones' three contacts.
    console::TDirectoryPanels* panels = form->DirectoryPanels();
    ASSERT_NE(panels, nullptr);
    ASSERT_TRUE(Pump([&] { return DirectoryRows().size() == 3 && panels->SearchThread(); }))
        << DirectoryRows().size() << BoxTexts();
    for (const char* name : {"Agent One", "Agent Two", "Operator"}) EXPECT_TRUE(AnyHolds(DirectoryRows(), name)) << name;
    EXPECT_TRUE(Pump([&] { return InkPixels(form->InternalDirectoryListView->viewport()) > 0; }));
    Screenshot("logged-on");
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();
    // Still waiting once the directory is in: nothing reached the
    // operator's phone unasked.
    ASSERT_NO_FATAL_FAILURE(
        ExpectLists(pbx, {"External / 01632960001  m:ss"}, {}, {}, {"2005:ringingin", "2000:ringingin"}));
    EXPECT_TRUE(CallsWith(pbx, "2003:ringingin").empty() && CallsWith(pbx, "2003:connected").empty())
        << pbx.State();
    EXPECT_TRUE(Pump([&] { return InkPixels(form->CallList->viewport()) > 0; }));
    Screenshot("call-queued");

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

    // Answered from the queued calls' pop-up: the call comes to the
    // operator's phone, where the console connects it: the operator's
    // current call, talking.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    form->CallList->setCurrentRow(0);
    form->CallList->setFocus();
    std::string shown;
    ASSERT_TRUE(ClickInPopup(form->CallList, "Answer", &shown)) << shown;
    ASSERT_NO_FATAL_FAILURE(
        ExpectLists(pbx, {}, {"Talking / External 01632960001"}, {}, {"2003:connected", "9000:connected"}));
    ASSERT_TRUE(OnlyCurrentCall(kConnected));
    EXPECT_TRUE(Pump([&] { return InkPixels(form->CurrentCallList->viewport()) > 0; }));
    EXPECT_TRUE(Pump([&] { return InkPixels(form->CallList->viewport()) == 0; }));
    Screenshot("call-answered");

    // The held list's "Call for" column (its calls are held for no one
    // here) made narrower by dragging its edge, as the operator does, so
    // that "Call from" shows the caller in full.
    {
        QHeaderView* header = form->HeldCallsHeaderControl;
        const int edge = header->sectionViewportPosition(1) + header->sectionSize(1) - 1;
        const int y = header->height() / 2;
        QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(edge, y));
        for (int x = edge - 5; x >= edge - 70; x -= 5) QTest::mouseMove(header->viewport(), QPoint(x, y));
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(edge - 70, y));
    }

    // Held from the current call's pop-up: the call waits at the service
    // device, in the held list.
    form->CurrentCallList->setCurrentRow(0);
    form->CurrentCallList->setFocus();
    ASSERT_TRUE(ClickInPopup(form->CurrentCallList, "Hold", &shown)) << shown;
    ASSERT_NO_FATAL_FAILURE(ExpectLists(pbx, {}, {}, {"m:ss | External | Held / 01632960001"}, {"2004:onhold"}));
    EXPECT_FALSE(HasParty(pbx, "2003:connected")) << pbx.State();
    EXPECT_TRUE(Pump([&] { return InkPixels(form->HoldQueueList->viewport()) > 0; }));
    EXPECT_TRUE(Pump([&] { return InkPixels(form->CurrentCallList->viewport()) == 0; }));
    Screenshot("call-held");

    // Retrieved from the held list's pop-up: back at the operator's phone.
    form->CallPanels().SelectHeldCallLine(0);
    form->HoldQueueList->setFocus();
    ASSERT_TRUE(ClickInPopup(form->HoldQueueList, "Retrieve", &shown)) << shown;
    ASSERT_NO_FATAL_FAILURE(ExpectLists(pbx, {}, {"Talking / External 01632960001"}, {}, {"2003:connected"}));
    EXPECT_FALSE(HasParty(pbx, "2004:onhold")) << pbx.State();
    Screenshot("call-retrieved");

    // Cleared: the call ends at the PBX and leaves every list.
    form->CurrentCallList->setCurrentRow(0);
    form->CurrentCallList->setFocus();
    ASSERT_TRUE(ClickInPopup(form->CurrentCallList, "Clear", &shown)) << shown;
    ASSERT_NO_FATAL_FAILURE(ExpectLists(pbx, {}, {}, {}));
    EXPECT_TRUE(CallsWith(pbx, "9000:connected").empty()) << pbx.State();
    EXPECT_TRUE(Pump([&] { return InkPixels(form->CurrentCallList->viewport()) == 0; }));
    Screenshot("call-cleared");

    // The next caller answered with Enter on the queued call, then a
    // consultation with Agent One from the directory entry's pop-up:
    // the caller is held at the operator's phone while 2001 rings, and
    // talks to it once 2001 answers.
    ASSERT_NO_FATAL_FAILURE(RingReception(pbx, "01632960002"));
    ASSERT_NO_FATAL_FAILURE(ExpectLists(pbx, {"External / 01632960002  m:ss"}, {}, {}, {"2005:ringingin"}));
    // (Keys reach the console's commands in its active window, which the
    // pop-ups left.)
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    form->CallList->setFocus();
    QTest::keyClick(form->CallList, Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(ExpectLists(pbx, {}, {"Talking / External 01632960002"}, {}, {"2003:connected"}));
    console::TCallObject* held = nullptr;
    ASSERT_NO_FATAL_FAILURE(ConsultAndAnswer(pbx, "2001", held));
    ASSERT_NO_FATAL_FAILURE(ExpectLists(pbx, {}, {"Held / External 01632960002", "Talking / Internal 2001"}, {},
                                        {"2003:onhold", "2001:connected"}));
    Screenshot("call-consulted");

    // The transfer completed from the entry's pop-up: the caller and 2001
    // talk, and the operator's lists are empty; then they hang up.
    ASSERT_NO_FATAL_FAILURE(ClickOnEntry("2001", "Complete Transfer", RowOf(held->LinkCall)));
    ASSERT_NO_FATAL_FAILURE(ExpectLists(pbx, {}, {}, {}, {"2001:connected", "9000:connected"}));
    EXPECT_FALSE(HasParty(pbx, "2003:onhold") || HasParty(pbx, "2003:connected")) << pbx.State();
    for (const int32_t id : CallsWith(pbx, "2001:connected")) ASSERT_EQ(pbx.CallAction("clear", id, "2001"), 0);
    EXPECT_TRUE(Pump([&] { return CallsWith(pbx, "9000:connected").empty(); })) << pbx.State();
    Screenshot("call-transferred");

    // The third caller answered with a double click on the queued call, and
    // cleared.
    ASSERT_NO_FATAL_FAILURE(RingReception(pbx, "01632960003"));
    ASSERT_NO_FATAL_FAILURE(ExpectLists(pbx, {"External / 01632960003  m:ss"}, {}, {}, {"2005:ringingin"}));
    {
        // The mouse's press, release, double click and release on the line.
        QWidget* viewport = form->CallList->viewport();
        const QPointF at(form->CallList->visualItemRect(form->CallList->item(0)).center());
        for (const auto& [type, buttons] : {std::pair{QEvent::MouseButtonPress, Qt::LeftButton},
                                            std::pair{QEvent::MouseButtonRelease, Qt::NoButton},
                                            std::pair{QEvent::MouseButtonDblClick, Qt::LeftButton},
                                            std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
            QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectLists(pbx, {}, {"Talking / External 01632960003"}, {}, {"2003:connected"}));
    form->CurrentCallList->setCurrentRow(0);
    form->CurrentCallList->setFocus();
    ASSERT_TRUE(ClickInPopup(form->CurrentCallList, "Clear", &shown)) << shown;
    ASSERT_NO_FATAL_FAILURE(ExpectLists(pbx, {}, {}, {}));

    // The caller of the agents' queue still waits at its gateway: it never
    // reached the operator.
    EXPECT_EQ(CallsWith(pbx, "2000:ringingin").size(), 1u) << pbx.State();
    EXPECT_TRUE(CallsWith(pbx, "2003:connected").empty()) << pbx.State();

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
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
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
    ASSERT_TRUE(Pump([&] { return !form->CallListsController().XMLMsgReplyForm; }, 90)) << BoxTexts();
    Screenshot("page-answered");
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();

    StopServerProcess();
}

}  // namespace
