/*
 * Drives the console's main window and its dialogs as an operator would, and checks what they
 * show, what they ask, what is stored and which records reach the server. Plain tests build a
 * window with Start() over a recording link, or log on to a fake server; ContactActionsTest begins
 * from the logged-on window and fills its directory by hand. Prompts are answered from answer_ and
 * collected in boxes_, which tests clear between steps. An action that opens a dialog returns
 * after the dialog closes, so the code driving it is queued before the trigger. Where a result
 * depends on sockets or timers, PumpUntil waits for it.
 */
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TStatusBarPanel.h"
#include "console/link/testing/TFakeServer.h"
#include "console/dialogs/TMeetingsForm.h"
#include "console/dialogs/TPresenceFrames.h"
#include "console/dialogs/TSharedPictures.h"
#include "console/dialogs/TStatusForm.h"
#include "console/dialogs/TUpdateContactForm.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/model/TContactList.h"
#include "console/events/DirectoryLoading.h"
#include "console/events/CallLists.h"
#include "console/model/TAppTimer.h"
#include "console/model/TCallObject.h"
#include "console/model/TDeviceSnapShots.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TQueuesList.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/CalendarRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ContactWriteRequests.h"
#include "common/protocol/RecordChange.h"
#include "common/protocol/Security.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "console/link/IPermissions.h"
#include "console/mainwindow/TSingleInstance.h"
#include "console/mainwindow/tests/DrawnPixels.h"
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/tests/LoggedOnWindowFixture.h"
#include "console/mainwindow/TParkDevicesPanel.h"
#include "console/model/TRegistryObject.h"
#include "console/model/testing/FakeConsole.h"
#include "console/model/direct/TDBContacts.h"
#include "console/model/direct/tests/ContactDBSupport.h"
#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"

#include <QCheckBox>
#include <QClipboard>
#include <QAction>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QToolBar>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QPushButton>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QMenuBar>
#include <QScreen>
#include <QLabel>
#include <QProgressBar>
#include <QLocalServer>
#include <QToolBar>
#include <QWidget>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

using namespace console;
using console::testing::PumpUntil;
using console::testing::ReadLogs;

namespace {

// A recording fake of the server link.
class TFakeServerLink : public IServerLink {
public:
    // Points at the fixture's list. The link itself is handed to the window as a unique_ptr, so
    // what it recorded has to live elsewhere to be readable after form.reset(), which is how the
    // closing test uses it.
    std::vector<std::string>* calls;
    // Plain flags that a test sets through link_ to let the window see a connected, logged-on
    // session without any socket behind it.
    bool connected = false, loggedIn = false;
    explicit TFakeServerLink(std::vector<std::string>* log) : calls(log) {}
    bool Connected() const override { return connected; }
    bool LoggedIn() const override { return loggedIn; }
    // Hands out the fixed invoke identifier 77 and returns 0, the value that the session test
    // takes as success from ICDConnect. The logout test later finds 77 in G_InvokeIDs.Logout,
    // which shows that the window keeps the identifier the link gave it.
    int ICDAgentLogout(uint32_t& invokeId) override
    {
        calls->push_back("ICDAgentLogout");
        invokeId = 77;
        return 0;
    }
    int ICDDisconnect() override
    {
        calls->push_back("ICDDisconnect");
        return 0;
    }
    // Neither this call nor ICDAgentReady is recorded, so tests can compare linkCalls_ as a whole
    // and see just logouts and disconnects. A test that needs a real connection uses
    // TAgentServerLink instead.
    int ICDConnect(int, const std::string&, int32_t) override { return 0; }
    int ICDAgentReady(uint32_t&) override { return 0; }
    void SetLogSinks(TTextSink, TTextSink) override {}
    // There is no session behind this link, so the window gets null here. The comparison of
    // Context().Session with the link's session is therefore made in the login test, over the real
    // link.
    ISessionInfo* SessionInfo() override { return nullptr; }
};

// Adds to the logged-on fixture a window built over the recording link, an answerer for prompts
// and a fresh read of the stored settings. Tests that call Start() keep the window in a local
// named form, which hides the inherited member of the same name; ConnectToContactDatabase() and
// the tests that use StartLoggedOn() work on the inherited one.
class MainWindowTest : public console::testing::LoggedOnWindowFixture {
protected:
    MainWindowTest() : LoggedOnWindowFixture("console_mainwindow_") {}
    // Records the request before answering, so boxes_ holds the prompts in the order they were
    // raised. The same answer_ serves every prompt until the test changes it; a test that needs No
    // and then Yes sets it between two triggers.
    int Answer(const TPromptRequest& r) override
    {
        boxes_.push_back(r);
        return answer_;
    }

    // The settings as the registry file holds them now.
    const TRegistryObject& ReadStored()
    {
        // The old settings object must go first: it was given a plain pointer to the catalogues
        // that the assignment below destroys. The reference returned at the end is good until the
        // next call, which replaces the object it names.
        stored_.reset();
        storedTexts_.UpdateStrings();
        storedCatalogues_ = std::make_unique<TColumnCatalogues>(storedTexts_);
        stored_ = std::make_unique<TRegistryObject>(storedTexts_, nullptr, nullptr, registry_);
        stored_->SetCatalogues(storedCatalogues_.get());
        stored_->ReadRegistrySettings();
        return *stored_;
    }

    // Builds a window over the fixture's settings file, so StoreSettings has to run before it for
    // any value that differs from the defaults. Without a link no factory is set, and the start
    // ends with result 2, as the start failure test shows. The callbacks capture this, so the
    // window must not outlive the fixture.
    std::unique_ptr<TConsoleForm> Start(bool withLink = true)
    {
        TConsoleFormOptions options;
        options.RegistryFile = registry_;
        options.LanguageFile = (dir_ / "cremula.sib").string();
        if (withLink)
            options.ServerLinkFactory = [this] {
                auto link = std::make_unique<TFakeServerLink>(&linkCalls_);
                // A plain view of the object whose ownership goes to the caller with the return
                // below. It dangles once that object is destroyed, so it may be used just while
                // the window lives.
                link_ = link.get();
                return link;
            };
        options.Answerer = [this](const TPromptRequest& r) { return Answer(r); };
        auto form = std::make_unique<TConsoleForm>(loop_, std::move(options));
        // The context belongs to the window, so the recording actions can be put in place just
        // after construction. Whatever the start itself asks of its actions is therefore not in
        // actions_.calls.
        form->Context().Actions = &actions_;
        return form;
    }

    // A logged-on window turned to the contact source "DIRECT" as the server
    // turns it: the environment property names the source, the logon's
    // database details name the database, and once the properties and the
    // operator's directory group (G1) have arrived the panes' search is the
    // database one, connected.
    void ConnectToContactDatabase(const console::testing::TContactDB& db)
    {
        // The three stages depend on each other: the source type is set and seen first, then the
        // database details, and last the search is created. Each wait makes sure that a stage has
        // landed before the next begins. The ASSERT macros leave this function alone, not the
        // test, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        common::TItemRecord source;
        source.Header = {common::sirEnvironmentProperty, common::rscData, 555};
        source.Fields = {std::string("CONTACTDB"), std::string("CONTACT_DB_SOURCE_TYPE"), std::string("DIRECT"),
                         int64_t{0}, std::string(""), std::string("")};
        // A configuration reply is a start mark, its records and an end mark under one identifier,
        // here 555, pushed as a single string. The details below travel the same way under 556.
        std::string sourceReply;
        common::AppendConfigStart(sourceReply, 555);
        ASSERT_TRUE(common::AppendItemRecord(sourceReply, source));
        common::AppendConfigEnd(sourceReply, 555);
        server.Push(sourceReply);
        ASSERT_TRUE(
            PumpUntil([&] { return form->Context().G_Operator_Registry->GetContactSourceType() == "DIRECT"; }));

        const TDirectDBDetails where = db.Details();
        common::TItemRecord details;
        details.Header = {212, common::rscData, 556};
        // The values are positional, so their order must match the record's layout. The password
        // is sent scrambled with the shared key; the test of the database search expects the plain
        // text back from the local environment.
        details.Fields = {std::string("STATICDB"), std::string("ACTIVE"), where.ServerName, where.DriverName,
                          where.DatabaseName, std::string("reader"),
                          common::EncodeText("Pa55-word", common::kPasswordScrambleKey), std::string("")};
        std::string reply;
        common::AppendConfigStart(reply, 556);
        ASSERT_TRUE(common::AppendItemRecord(reply, details));
        common::AppendConfigEnd(reply, 556);
        server.Push(reply);
        TLocalEnvironment& environment = *form->LocalEnvironment();
        // The reply crosses a socket and is handled by the event loop, so the details are not
        // there when Push returns. The database name is polled as the sign that the record has
        // been taken in.
        ASSERT_TRUE(PumpUntil([&] { return environment.DatabaseDetails.Text("Database") == where.DatabaseName; }));

        TDirectoryPanels& panels = *form->DirectoryPanels();
        // The reference ties the property to the database: tests insert rows in Contact_Items
        // under CPN000005, and the editor then shows their data as the last name.
        auto property = std::make_unique<TContactProperty>();
        property->Ref = "CPN000005";
        property->Name = "LAST_NAME";
        panels.Directory().Properties.Add(std::move(property));
        auto alloc = std::make_unique<TDirectoryGroupAlloc>();
        alloc->Ref = "A1";
        alloc->GroupRef = "G1";
        // OperatorAllocations keeps plain pointers while the Allocations map owns the objects. The
        // pointer has to be taken before the move on the next line, because alloc is null
        // afterwards.
        panels.Directory().OperatorAllocations.push_back(alloc.get());
        panels.Directory().Allocations["A1"] = std::move(alloc);
        // Comes after the properties and the operator's allocation to G1 have been put in the
        // directory. G1 is also the group the tests give their database contacts; the two names
        // must agree.
        panels.CreateSearchThread();
        ASSERT_NE(panels.DBSearchThread(), nullptr);
        ASSERT_TRUE(panels.DBSearchThread()->IsDBConnected());
    }

    std::vector<TPromptRequest> boxes_;
    // Yes by default, so a test that does not care about a question lets the action go through.
    int answer_ = mrYes;
    std::vector<std::string> linkCalls_;
    TFakeServerLink* link_ = nullptr;
    console::testing::TFakeActions actions_;
    // The order of these three declarations matters. Members are destroyed in reverse, so stored_
    // goes before the catalogues it points to, and both go before the texts they were built over.
    TStringConstants storedTexts_;
    std::unique_ptr<TColumnCatalogues> storedCatalogues_;
    std::unique_ptr<TRegistryObject> stored_;
};

std::string Text(QLabel* label) { return label->text().toStdString(); }

}  // namespace

TEST_F(MainWindowTest, StartsOnAnEmptyRegistryLoggedOutWithTheLoginActionOnly)
{
    auto form = Start();
    // A result of 0 is a successful start. The failing starts give 1 and 2 and raise a box, which
    // is why an empty boxes_ is checked along with it.
    ASSERT_EQ(form->StartResult(), 0);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(form->FileLoginAction->isEnabled());
    EXPECT_FALSE(form->FileLogoutAction->isEnabled());
    EXPECT_EQ(Text(form->StatusBarPanel().StatusPanels[0]), "Logged Out.");
    EXPECT_EQ(Text(form->StatusBarPanel().StatusPanels[1]), "Not Ready.");
    EXPECT_TRUE(form->StatusBarPanel().FStatusProgressBar->isHidden());
    EXPECT_EQ(form->HelpAboutAction->text().toStdString(), "About Vodevorir Console...");
    EXPECT_TRUE(form->HelpAboutAction->isEnabled());
    EXPECT_TRUE(form->OptionsPreferencesAction->isEnabled());
    EXPECT_EQ(form->windowTitle().toStdString(), "Vodevorir Console");
    // "Last Connected Server" and "Server Name 2" are both empty: alternate.
    EXPECT_TRUE(form->ConnectionAlternateServerAction->isChecked());
    EXPECT_FALSE(form->ConnectionPrimaryServerAction->isChecked());
    // The two groups are held back in different ways: the contact actions that need rights are
    // hidden, while the call park views are disabled. Both loops cover whatever the lists hold, so
    // an action added to either is checked too.
    for (QAction* a : form->DirectoryActions().ContactsRightsActions) EXPECT_FALSE(a->isVisible()) << a->text().toStdString();
    for (QAction* a : form->ParkDevices().CallParkViewActions) EXPECT_FALSE(a->isEnabled());
    // Parking is off by default.
    EXPECT_FALSE(form->ParkDevices().CallControlParkAction->isVisible());
    EXPECT_TRUE(form->ParkDevicesPanel->isHidden());
}

// Edit, Paste puts the clipboard's text in place of the focused edit's whole
// text, the caret at its end; a focused list or an empty clipboard changes
// nothing.
TEST_F(MainWindowTest, PasteReplacesTheFocusedEditsTextWithTheClipboards)
{
    auto form = Start();
    ASSERT_EQ(form->StartResult(), 0);
    form->show();
    // A widget receives the keyboard focus just in an active window, and Paste works on the
    // focused widget. The check of focusWidget() further down stops the test early if the focus
    // did not arrive.
    form->activateWindow();
    QLineEdit* box = form->InternalDialingBox;
    ASSERT_NE(box, nullptr);
    box->setEnabled(true);
    box->setReadOnly(false);
    box->setText("2001");
    // With the caret after the first digit, an ordinary paste would give "2", the clipboard's text
    // and then "001". Finding the clipboard's text alone proves that the whole content was
    // replaced. The caret then stands at 12, the length of the pasted text with its blank.
    box->setCursorPosition(1);
    box->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), box);

    QApplication::clipboard()->setText("01632 960123");
    form->EditPaste1->trigger();
    EXPECT_EQ(box->text().toStdString(), "01632 960123");
    EXPECT_EQ(box->cursorPosition(), 12);

    QApplication::clipboard()->clear();
    form->EditPaste1->trigger();
    EXPECT_EQ(box->text().toStdString(), "01632 960123");

    // A different text is put on the clipboard before the focus moves to the list. If Paste went
    // to the box although it lacks the focus, the box would now read "2002".
    QApplication::clipboard()->setText("2002");
    form->CallList->setFocus();
    QApplication::processEvents();
    form->EditPaste1->trigger();
    EXPECT_EQ(box->text().toStdString(), "01632 960123");
}

// A call control toolbar floating on its own hides while the application is
// in the background and comes back with it, unless its view was switched
// off meanwhile; a docked one stays where it is.
TEST_F(MainWindowTest, AFloatingCallControlToolbarFollowsTheApplicationsActivation)
{
    auto form = Start();
    ASSERT_EQ(form->StartResult(), 0);
    form->show();
    QToolBar* bar = form->CallControlActionToolBar;
    form->ViewCallControlToolbarAction->setChecked(true);
    // setChecked() does not emit triggered(), so the handler that shows or hides the bar is called
    // by hand. The two lines together stand for a click on the menu entry.
    form->ViewCallControlToolbarActionExecute();
    auto application = [](QEvent::Type type) {
        // sendEvent delivers straight to the application object and returns when the handlers have
        // run, so the bar can be checked at once, with no window manager and no other program
        // taking the foreground.
        QEvent event(type);
        QApplication::sendEvent(qApp, &event);
    };
    ASSERT_FALSE(bar->isFloating());
    application(QEvent::ApplicationDeactivate);
    EXPECT_TRUE(bar->isVisible());

    // Torn off the window, as a drag out of the dock area leaves it.
    bar->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // Changing a widget's window flags hides it, so it has to be shown again. As a window of its
    // own the bar now counts as floating, which the next line makes sure of before the activation
    // events are sent.
    bar->show();
    ASSERT_TRUE(bar->isFloating());
    application(QEvent::ApplicationDeactivate);
    EXPECT_FALSE(bar->isVisible());
    application(QEvent::ApplicationActivate);
    EXPECT_TRUE(bar->isVisible());

    // The bar is hidden by the deactivation and its view is then switched off while it is away. On
    // activation the window must go by the action's tick and not just bring back what it hid.
    application(QEvent::ApplicationDeactivate);
    form->ViewCallControlToolbarAction->setChecked(false);
    application(QEvent::ApplicationActivate);
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(MainWindowTest, TheLanguageComesFromTheSettingsAndTheLanguageFile)
{
    // Writes a language file with two languages and one text: the text's name, its English wording
    // and its French one, separated by tabs. Every other text has no cell here, which lets the
    // loop check the fallback for "Not Ready." as well.
    std::ofstream(dir_ / "cremula.sib") << "[languages]\nEnglish\nFrench\n[texts]\n"
                                           "strOS_LOGGEDOUT\tLogged Out.\tD\u00e9connect\u00e9.\n";
    // The stored name is matched without regard to case, so "french" selects French. "Klingon" is
    // not among the file's languages, and the window falls back to English.
    struct {
        std::string language, active, panel;
    } cases[] = {{"french", "French", "D\u00e9connect\u00e9."}, {"Klingon", "English", "Logged Out."}};
    for (const auto& c : cases) {
        // The settings are written before each Start(), because the window takes its language
        // while it is being built.
        StoreSettings([&](TRegistryObject& s) { s.DefaultLanguage = c.language; });
        auto form = Start();
        EXPECT_EQ(form->ActiveLanguage(), c.active);
        EXPECT_EQ(form->StatusBarPanel().StatusPanels[0]->text().toStdString(), c.panel);
        EXPECT_EQ(form->StatusBarPanel().StatusPanels[1]->text().toStdString(), "Not Ready.");  // no cell: English
    }
}

TEST_F(MainWindowTest, WithoutALanguageFileTheBuiltInWordingIsUsed)
{
    // With no language file French is still available, and "FRENCH" finds it in spite of its case.
    // A language that is not known ends in English, as it does with a file.
    struct {
        std::string language, active, panel;
    } cases[] = {{"FRENCH", "French", "Pas prêt."}, {"Klingon", "English", "Not Ready."}, {"", "English", "Not Ready."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        StoreSettings([&](TRegistryObject& s) { s.DefaultLanguage = c.language; });
        auto form = Start();
        EXPECT_EQ(form->ActiveLanguage(), c.active);
        EXPECT_EQ(form->StatusBarPanel().StatusPanels[1]->text().toStdString(), c.panel);
    }
}

TEST_F(MainWindowTest, LayoutIsRestoredAndWrittenBack)
{
    StoreSettings([](TRegistryObject& s) {
        // A window starts maximized by default, and the width and height below would then not
        // decide its size.
        s.StartMaximized = false;
        s.StartWidth = 900;
        s.StartHeight = 640;
        s.DisplayCallControlToolbar = false;
        s.HeldForColumnWidth = 111;
        s.ServerName = "alpha";
        s.ServerName2 = "beta";
        s.LastConnectedServer = "alpha";
    });
    {
        // The window lives in an inner block because it writes its settings by the time it is
        // gone. ReadStored() below must come after that, or it would read the old file.
        auto form = Start();
        ASSERT_EQ(form->StartResult(), 0);
        EXPECT_EQ(form->size(), QSize(900, 640));
        EXPECT_FALSE(form->ViewCallControlToolbarAction->isChecked());
        EXPECT_TRUE(form->CallControlActionToolBar->isHidden());
        EXPECT_EQ(form->HeldCallsHeaderControl->sectionSize(1), 111);
        EXPECT_TRUE(form->ConnectionPrimaryServerAction->isChecked());
        // The toolbar starts hidden from the stored false, and this trigger turns it on. Together
        // with the resize from 900 by 640 to 760 by 600 it gives each value read back below a
        // change that can only have come from this window.
        form->ViewCallControlToolbarAction->trigger();
        form->show();
        form->resize(760, 600);
        QApplication::processEvents();
        form->CloseWithoutAsking = true;
    }
    const TRegistryObject& stored = ReadStored();
    EXPECT_EQ(stored.StartWidth, 760);
    EXPECT_EQ(stored.StartHeight, 600);
    EXPECT_TRUE(stored.DisplayCallControlToolbar);
}

TEST_F(MainWindowTest, ParkingAllowedShowsTheParkAction)
{
    // The first test covers the default, in which the action and the panel are both hidden; this
    // one setting brings out both.
    StoreSettings([](TRegistryObject& s) { s.AllowCallParking = true; });
    auto form = Start();
    EXPECT_TRUE(form->ParkDevices().CallControlParkAction->isVisible());
    EXPECT_FALSE(form->ParkDevicesPanel->isHidden());
}

TEST_F(MainWindowTest, SwapQuestionsAndAnswers)
{
    StoreSettings([](TRegistryObject& s) {
        s.ServerName = "alpha";
        s.ServerName2 = "";
        s.LastConnectedServer = "alpha";
    });
    auto form = Start();
    ASSERT_TRUE(form->ConnectionPrimaryServerAction->isChecked());
    // The servers are offered while the operator is logged on.
    EXPECT_FALSE(form->ConnectionPrimaryServerAction->isEnabled());
    EXPECT_FALSE(form->ConnectionAlternateServerAction->isEnabled());
    // Nobody is logged on here, so both actions are disabled and trigger() would do nothing.
    // Enabling them by hand lets the handlers be tested without a logon.
    form->ConnectionPrimaryServerAction->setEnabled(true);
    form->ConnectionAlternateServerAction->setEnabled(true);

    // The ticked action does nothing.
    form->ConnectionPrimaryServerAction->trigger();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(form->ConnectionPrimaryServerAction->isChecked());

    // No alternate configured.
    form->ConnectionAlternateServerAction->trigger();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Text, "You do not have an Alternate Server configured.");
    // Triggering a checkable action ticks it, so the handler has to take the tick back when no
    // alternate server is configured.
    EXPECT_FALSE(form->ConnectionAlternateServerAction->isChecked());

    // Set in the window's live settings and not in the file: the handler reads them when the
    // action is triggered, so no restart is needed.
    form->Context().G_Operator_Registry->ServerName2 = "beta";
    const std::string question = "You are currently connected to Server \"alpha\".\n"
                                 "If you continue you will be connected to server \"beta\".\n\n"
                                 "Are you sure you want to continue?";
    // No sends nothing and Yes makes a single swap call. No has to come first and leave the
    // alternate server unticked: a ticked action does nothing when triggered, so the second case
    // could not raise the question again otherwise.
    struct {
        int answer;
        std::vector<std::string> swaps;
    } cases[] = {{mrNo, {}}, {mrYes, {"Swap alternate"}}};
    for (const auto& c : cases) {
        boxes_.clear();
        actions_.calls.clear();
        answer_ = c.answer;
        form->ConnectionAlternateServerAction->trigger();
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].Caption, "Swap Connections");
        EXPECT_EQ(boxes_[0].Text, question);
        EXPECT_EQ(boxes_[0].Buttons, unsigned(mbYes | mbNo));
        EXPECT_EQ(boxes_[0].Default, mrNo);
        EXPECT_EQ(actions_.calls, c.swaps);
    }
}

TEST_F(MainWindowTest, ShowAlternateServerOffMakesTheConnectionActionsIdle)
{
    StoreSettings([](TRegistryObject& s) {
        // Both servers are configured and differ, so the alternate action would normally ask its
        // question. With this setting off it raises no box, makes no call and leaves the tick on
        // the primary server.
        s.ShowAlternateServer = false;
        s.ServerName = "alpha";
        s.ServerName2 = "beta";
        s.LastConnectedServer = "alpha";
    });
    auto form = Start();
    form->ConnectionAlternateServerAction->trigger();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(actions_.calls.empty());
    EXPECT_TRUE(form->ConnectionPrimaryServerAction->isChecked());
}

TEST_F(MainWindowTest, ExitIsAskedAndNoKeepsTheWindow)
{
    auto form = Start();
    form->show();
    answer_ = mrNo;
    // close() returns false when the window refuses the close event, so No shows up in the return
    // value as well as in the window staying visible. The same window is then closed with Yes.
    EXPECT_FALSE(form->close());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Text, "Are you sure you want to exit Vodevorir Console?");
    EXPECT_EQ(boxes_[0].Buttons, unsigned(mbYes | mbNo));
    EXPECT_EQ(boxes_[0].Kind, TBoxKind::bkQuestion);
    EXPECT_EQ(boxes_[0].Default, mrNo);
    EXPECT_TRUE(form->isVisible());
    answer_ = mrYes;
    EXPECT_TRUE(form->close());

    boxes_.clear();
    auto second = Start();
    second->show();
    // This flag skips the question, so the empty boxes_ below proves that the answer was not
    // needed. Other tests set it before they end for the same reason.
    second->CloseWithoutAsking = true;
    EXPECT_TRUE(second->close());
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(MainWindowTest, LoginActionShowsTheLoginDialogOnce)
{
    auto form = Start();
    form->show();
    EXPECT_FALSE(form->LoginForm->isVisible());
    // trigger() returns with the dialog still up, so this modal dialog is shown without waiting
    // for its result. The second trigger finds it open and must leave it so.
    form->FileLoginAction->trigger();
    EXPECT_TRUE(form->LoginForm->isVisible());
    EXPECT_TRUE(form->LoginForm->isModal());
    form->FileLoginAction->trigger();
    EXPECT_TRUE(form->LoginForm->isVisible());
    EXPECT_EQ(form->LoginForm->windowTitle().toStdString(), "Login");
    EXPECT_EQ(form->HoldForm->windowTitle().toStdString(), "Hold Call");
    EXPECT_EQ(form->UnavailableForm->windowTitle().toStdString(), "Unavailable");
    form->CloseWithoutAsking = true;
}

TEST_F(MainWindowTest, LogoutIsSentOnceWhileOutstanding)
{
    auto form = Start();
    // The first call stores the identifier the link handed out. No confirmation arrives between
    // the two calls, so the logout is still outstanding and the second call must not send another.
    form->FileLogoutActionExecute();
    form->FileLogoutActionExecute();
    EXPECT_EQ(linkCalls_, (std::vector<std::string>{"ICDAgentLogout"}));
    EXPECT_EQ(form->Context().G_InvokeIDs.Logout, 77u);
}

TEST_F(MainWindowTest, ClosingLogsOutAndDisconnectsAConnectedLink)
{
    auto form = Start();
    link_->connected = true;
    link_->loggedIn = true;
    // Destroying the window is enough to end the session. The logout must come before the
    // disconnect, since it needs the connection that the disconnect closes.
    form.reset();
    EXPECT_EQ(linkCalls_, (std::vector<std::string>{"ICDAgentLogout", "ICDDisconnect"}));
}

TEST_F(MainWindowTest, EachStartFailureShowsItsBoxAndWritesNoSettings)
{
    StoreSettings([](TRegistryObject& s) { s.StartWidth = 321; });
    // The first case has a link but server-based call control switched off, which gives 1. The
    // second has call control on but no link factory, which gives 2. Each result has its own text
    // and an OK button.
    struct {
        bool serverCallControl;
        bool withLink;
        int result;
        std::string text;
    } cases[] = {
        {false, true, 1, "Error initialising CTI Driver."},
        {true, false, 2, "Error initialising Vodevorir Console."},
    };
    for (const auto& c : cases) {
        // Changes one setting on top of what the file already holds; the width of 321 stored
        // before the loop must survive it, as the last check of each round depends on that.
        StoreSettings([&](TRegistryObject& s) { s.ServerBasedCallControl = c.serverCallControl; });
        boxes_.clear();
        {
            auto form = Start(c.withLink);
            EXPECT_EQ(form->StartResult(), c.result);
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].Text, c.text);
            EXPECT_EQ(boxes_[0].Buttons, unsigned(mbOK));
            // A failed start must leave the settings alone. If this window wrote them as it went,
            // the file would hold a width of 555 and not 321.
            form->resize(555, 444);
        }
        const TRegistryObject& stored = ReadStored();
        EXPECT_EQ(stored.StartWidth, 321) << c.text;
    }
}

TEST_F(MainWindowTest, ScreenshotOfTheMainWindow)
{
    StoreSettings([](TRegistryObject& s) {
        s.StartMaximized = false;
        s.StartWidth = 1024;
        s.StartHeight = 700;
        s.AllowCallParking = true;
    });
    auto form = Start();
    form->show();
    // Layout and painting happen in the event loop, so the picture is taken only after the pending
    // events have run.
    QApplication::processEvents();
    using namespace console::testing;
    using Texts = std::vector<std::string>;
    const QImage shot = Shot(*form, "main-window.png");
    EXPECT_EQ(form->size(), QSize(1024, 700));

    // The menus, with the call control menu's words.
    Texts menus;
    for (QAction* a : form->menuBar()->actions()) menus.push_back(Plain(a->text()));
    EXPECT_EQ(menus, (Texts{"File", "Edit", "View", "Call Control", "Connections", "Options", "Help"}));
    QMenu* calls = form->findChild<QMenu*>("CallControlMenu");
    ASSERT_NE(calls, nullptr);
    Texts items;
    for (QAction* a : calls->actions()) items.push_back(Plain(a->text()));
    EXPECT_EQ(items, (Texts{"RetrieveLastXFerCall", "Retract Last Page Message"}));
    // Before the logon the operator sees neither the connections menu nor
    // the page retraction, which need the server's session.
    Texts shownMenus, shownItems;
    // isVisible() on an action tells whether it is switched on for display, not whether its menu
    // is open, so the menus can be checked without opening them. The lists above hold every entry;
    // these hold what is left for an operator who is not logged on.
    for (QAction* a : form->menuBar()->actions())
        if (a->isVisible()) shownMenus.push_back(Plain(a->text()));
    for (QAction* a : calls->actions())
        if (a->isVisible()) shownItems.push_back(Plain(a->text()));
    EXPECT_EQ(shownMenus, (Texts{"File", "Edit", "View", "Call Control", "Options", "Help"}));
    EXPECT_EQ(shownItems, Texts{"RetrieveLastXFerCall"});

    // Each list's header: its key in the first section, over the lines'
    // pictures; no empty column; every caption whole and drawn.
    const std::pair<QHeaderView*, Texts> headers[] = {
        {form->QueueListHeaderControl, {"[F9]", "Queues"}},
        {form->CallListHeaderControl, {"[F8]", "Queued Calls"}},
        {form->ActiveCallsHeaderControl, {"[F7]", "Active Calls"}},
        {form->HeldCallsHeaderControl, {"[F5]", "Call For", "Wait Time", "Call from", "Status"}},
    };
    for (const auto& [header, captions] : headers) {
        SCOPED_TRACE(captions[1]);
        EXPECT_EQ(Captions(*header), captions);
        EXPECT_EQ(CutCaptions(*header), Texts{});
        for (int i = 0; i < header->count(); ++i) {
            // The section's position is relative to the header, while the picture shows the whole
            // window, so the rectangle is mapped to the window first. More than 10 pixels in the
            // caption colour must lie inside it, which an empty or covered section would not give.
            const QRect section(header->mapTo(form.get(), QPoint(header->sectionViewportPosition(i), 0)),
                                QSize(header->sectionSize(i), header->height()));
            EXPECT_GT(InkIn(shot, section, header->palette().color(QPalette::ButtonText), 60), 10) << i;
        }
    }

    // The internal directory: the panes' captions and the search fields'
    // labels drawn and whole; five picture columns without captions, each
    // with its picture, then the display columns.
    EXPECT_EQ(NotDrawn(*form, shot,
                       {"[F3] - Internal Directory", "[F4] - External Directory", "Last Name", "First Name",
                        "Department", "Job Title", "Keyword", "Number", "Logged Out.", "Not Ready."}),
              Texts{});
    // The list of labels may hold null entries, hence the test before use. Hidden labels are left
    // out, since nothing of them is drawn that could be cut off.
    for (QLabel* label : form->DirectoryPanels()->Internal().Labels)
        if (label && label->isVisible()) EXPECT_EQ(ClippedTexts(*label->parentWidget()), Texts{});
    QHeaderView* directory = form->InternalDirectoryListView->header();
    const Texts columns = Captions(*directory);
    EXPECT_EQ(columns, (Texts{"", "", "", "", "", "Number", "Last Name", "First Name", "Department", "Job Title"}));
    // The first five columns have no caption, so the picture in the header is the only thing that
    // tells the operator what they are. A null icon would leave such a column without any mark.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(directory->model()->headerData(i, Qt::Horizontal, Qt::DecorationRole).value<QIcon>().isNull())
            << i;
    EXPECT_EQ(CutCaptions(*directory), Texts{});
    // Logged out: the search fields and the call actions wait for a logon.
    EXPECT_FALSE(form->DirectoryPanels()->Internal().Edits[0]->isEnabled());
    EXPECT_TRUE(form->FileLoginAction->isEnabled());
    EXPECT_FALSE(form->FileLogoutAction->isEnabled());
    EXPECT_FALSE(form->CallControlRecordAction->isEnabled());
    form->CloseWithoutAsking = true;
}

// A window opened maximized takes the screen's work area, whether or not a
// window manager maximizes it; sized by hand on a display where nothing
// clears the maximized state, it comes back at the size it was left.
TEST_F(MainWindowTest, AMaximizedWindowFillsTheScreenAndComesBackAtTheSizeLeft)
{
    QSize left;
    {
        auto form = Start();  // the settings' default: "Start Maximized"
        form->show();
        QApplication::processEvents();
        const QRect area = form->screen()->availableGeometry();
        EXPECT_TRUE(form->isMaximized());
        EXPECT_EQ(form->frameGeometry().size(), area.size());
        // Both sides shrink by different amounts, so the new size differs from the work area in
        // width and in height. On an area of 1920 by 1080 it would be 1800 by 990.
        left = QSize(area.width() - 120, area.height() - 90);
        form->resize(left);
        QApplication::processEvents();
        form->CloseWithoutAsking = true;
    }
    const TRegistryObject& stored = ReadStored();
    // The window must not be stored as maximized merely because it was opened that way and nothing
    // reset its state. It was resized by hand, so the flag is stored as false together with the
    // new size; otherwise the next start would fill the screen again.
    EXPECT_FALSE(stored.StartMaximized);
    EXPECT_EQ(QSize(stored.StartWidth, stored.StartHeight), left);
    auto again = Start();
    again->show();
    QApplication::processEvents();
    EXPECT_FALSE(again->isMaximized());
    EXPECT_EQ(again->size(), left);
    again->CloseWithoutAsking = true;
}

// The five owner-drawn list headers paint their captions: the pixels of the
// caption colour are there, and only where a section has a caption.
TEST_F(MainWindowTest, TheListHeadersDrawTheirCaptions)
{
    auto form = Start();
    form->resize(1024, 700);
    form->show();
    QApplication::processEvents();
    const std::pair<const char*, QHeaderView*> headers[] = {
        {"queues", form->QueueListHeaderControl},   {"queued", form->CallListHeaderControl},
        {"active", form->ActiveCallsHeaderControl}, {"held", form->HeldCallsHeaderControl},
        {"speed dials", form->SpeedDialHeaderControl}};
    for (const auto& [name, header] : headers) {
        SCOPED_TRACE(name);
        ASSERT_NE(header->model(), nullptr);
        // Single sections may be without a caption, so the texts are joined and just the whole has
        // to be non-blank. Without this check a header with no captions would fail later in the
        // pixel count with a less clear message.
        QString captions;
        for (int i = 0; i < header->count(); ++i) captions += header->model()->headerData(i, Qt::Horizontal).toString();
        ASSERT_FALSE(captions.trimmed().isEmpty());
        // A header this narrow might not have room to draw its captions, so it is widened for the
        // count. Its height stays as it is.
        if (header->width() < 200) header->resize(400, header->height());
        EXPECT_GT(console::testing::CaptionPixels(header), 20);
        // The same header without captions draws none of that colour: the
        // pixels counted are the captions'.
        QStringList saved;
        // The captions are saved and blanked one by one, then put back after the count, so the
        // window keeps its headers for the rest of the test.
        for (int i = 0; i < header->count(); ++i) {
            saved << header->model()->headerData(i, Qt::Horizontal).toString();
            header->model()->setHeaderData(i, Qt::Horizontal, QString());
        }
        EXPECT_EQ(console::testing::CaptionPixels(header), 0);
        for (int i = 0; i < header->count(); ++i) header->model()->setHeaderData(i, Qt::Horizontal, saved[i]);
    }
    form->CloseWithoutAsking = true;
}

TEST(SingleInstance, ASecondStartAsksTheFirstToComeForward)
{
    // The process number is part of the name, so two test runs on the same machine at the same
    // time do not claim the same instance.
    const QString name = QString("cremula-test-%1").arg(::getpid());
    TSingleInstance first(name);
    int activations = 0;
    ASSERT_TRUE(first.Claim([&] { ++activations; }));
    TSingleInstance second(name);
    // A second claim on a name already held returns false, and it also tells the first instance to
    // come forward. Its own callback is empty because nothing should ever call it here.
    EXPECT_FALSE(second.Claim([] {}));
    // Both instances live in this thread, so the first hears of the second only while the event
    // loop runs. The loop ends at the first activation or after 100 rounds of up to 20
    // milliseconds; the check for exactly 1 then also fails if none came.
    for (int i = 0; i < 100 && activations == 0; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(activations, 1);
}

TEST(SingleInstance, TheSocketOfACrashedRunIsTakenOver)
{
    const QString name = QString("cremula-stale-%1").arg(::getpid());
    // The socket has to lie where a claim on this name looks for it, which is the temporary
    // directory followed by the name. In another place the claim would succeed without meeting the
    // stale socket.
    const std::string path = (QDir::tempPath() + "/" + name).toStdString();
    // A socket bound and never served, as a crashed run leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed, and the path must be strictly shorter than the field, so the copy
    // always leaves a terminating zero behind it.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ::unlink(path.c_str());
    // bind() creates the socket's file, and closing the descriptor does not remove it. What
    // remains is a file that nobody listens on.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    TSingleInstance instance(name);
    // The claim must tell a dead socket from a served one. The first claim takes the dead one over
    // and serves it, so the second claim under the same name is refused.
    EXPECT_TRUE(instance.Claim([] {}));
    TSingleInstance later(name);
    EXPECT_FALSE(later.Claim([] {}));
}

// The program's link: Login connects to a server over loopback by address
// and by name, the link's texts reach the general log, the model reads the
// session, and closing disconnects.
TEST_F(MainWindowTest, LoginConnectsThroughTheSessionLink)
{
    // A server of its own, which hides the fixture's. It serves both rounds, so each round must
    // see its connection closed before the next one begins.
    console::testing::TFakeServer server;
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        StoreSettings([&](TRegistryObject& s) {
            s.LastConnectedServer = host;
            s.ServerName = host;
            s.ServerPortNo = server.Port();
            s.LoggingOn = true;
            s.FullLoggingOn = true;
            s.SetGeneralLogLocation(dir_.string());
        });
        TConsoleFormOptions options;
        options.RegistryFile = registry_;
        options.LanguageFile = (dir_ / "cremula.sib").string();
        TAgentServerLink* link = nullptr;
        // Unlike Start(), this hands the window the real session link. The local pointer is kept
        // to look at the agent, and it must not be used after form.reset().
        options.ServerLinkFactory = [&link] {
            auto made = std::make_unique<TAgentServerLink>();
            link = made.get();
            return made;
        };
        options.Answerer = [this](const TPromptRequest& r) { return Answer(r); };
        auto form = std::make_unique<TConsoleForm>(loop_, std::move(options));
        form->Context().Actions = &actions_;
        ASSERT_EQ(form->StartResult(), 0);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(form->Context().Session, link->SessionInfo());

        form->FileLoginAction->trigger();
        form->LoginForm->LoginBtn->click();
        EXPECT_TRUE(PumpUntil([&] { return link->Connected(); }));
        EXPECT_TRUE(server.WaitConnected());
        EXPECT_EQ(link->Agent().Properties().ServerName, host);
        EXPECT_EQ(link->Agent().Properties().ServerPort, server.Port());
        EXPECT_TRUE(boxes_.empty());

        form->CloseWithoutAsking = true;
        // Closing the connection is the window's last act, so the window is destroyed first and
        // the server is asked afterwards whether its client has gone.
        form.reset();
        EXPECT_TRUE(server.WaitClosed());
    }
    // Both windows wrote to the same folder, and the logs are read after both are gone. One entry
    // of each kind is looked for, one from the error sink and one from the debug sink.
    const std::string log = ReadLogs(dir_);
    EXPECT_NE(log.find("\"TConsoleForm.LogCommsError\",\"CCIE:\",\"Info:0\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"TConsoleForm.LogCommsDebug\""), std::string::npos);
}

// The session's TCP client on Qt's loop: frames split across writes and
// several frames in one write are all read, and a keep-alive asked by the
// server is echoed.
TEST_F(MainWindowTest, TheSessionReadsSplitAndPackedFramesOnTheQtLoop)
{
    console::testing::TFakeServer server;
    TAgentServerLink link;
    std::vector<int32_t> invokes;
    // Only events with the number 2 are collected, and each confirmation must give one of them.
    // The identifier is read inside the handler, so each entry is the value as it stood at that
    // event.
    link.Agent().OnICDAgentEvent = [&](const void*, int32_t event) {
        if (event == 2) invokes.push_back(link.Agent().Properties().InvokeIdentifier);
    };
    ASSERT_EQ(link.ICDConnect(ctAddress, "127.0.0.1", server.Port()), 0);
    ASSERT_TRUE(PumpUntil([&] { return link.Connected(); }));
    ASSERT_TRUE(server.WaitConnected());

    const auto confirmation = [](uint32_t invoke) {
        std::string r;
        common::AppendConfirmation(r, invoke);
        return r;
    };
    // The first push makes frames arrive in pieces, and the second makes two arrive together.
    // Finding 1, 2, 3, 4 in that order shows that no frame was lost, read twice or swapped. The
    // keep-alive follows behind them, so it must also survive the reassembly.
    server.PushSplit(confirmation(1) + confirmation(2), 5);
    server.PushFrames({confirmation(3), confirmation(4)});
    server.AskKeepAlive(99);
    EXPECT_TRUE(PumpUntil([&] { return invokes.size() == 4; }));
    EXPECT_EQ(invokes, (std::vector<int32_t>{1, 2, 3, 4}));
    std::optional<console::testing::TReceivedRecord> echo;
    // The link runs on this thread's event loop, so a long wait for the echo would keep the link
    // from sending it. Each try waits a millisecond and then lets PumpUntil run the loop again.
    EXPECT_TRUE(PumpUntil([&] {
        echo = server.NextRecordOf(256, std::chrono::milliseconds(1));
        return echo.has_value();
    }));
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->Header.SubCode, common::rscReply);
    EXPECT_EQ(echo->Header.InvokeId, 99u);
}

// The tests further down are run as well: each TEST_F registers itself during static
// initialisation, before main begins. The application object has to exist before RUN_ALL_TESTS
// because no widget can be made without it.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

// Through the real start-up: the session's agent events reach the console's
// routines (a configuration reply ends its download slot), and the logon
// download drives the status panel and the progress bar.
TEST_F(MainWindowTest, TheSessionsEventsReachTheDownloadAndItsProgressBar)
{
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ASSERT_NE(form->Download(), nullptr);
    ASSERT_NE(form->Context().RuntimeEvents, nullptr);
    ASSERT_NO_FATAL_FAILURE(LogOn());

    // A speed-dial reply under the slot's identifier ends the slot.
    auto& configSlots = form->Context().G_InvokeIDs.Configuration;
    // The slot is filled by hand, as if a speed-dial request were outstanding. An empty reply, a
    // start and an end without records between them, is enough to set it back to 0.
    configSlots[ICDCTR_SPEEDDIALS] = 555;
    std::string reply;
    common::AppendConfigStart(reply, 555);
    common::AppendConfigEnd(reply, 555);
    server.Push(reply);
    EXPECT_TRUE(PumpUntil([&] { return configSlots[ICDCTR_SPEEDDIALS] == 0; }));

    // The download's first requests: the status panel and a stepping bar.
    form->Download()->Flags.LogonDownloadStarted = true;
    form->Download()->StartLogonDownload();
    EXPECT_EQ(Text(form->StatusBarPanel().StatusPanels[2]), form->Context().Texts.strDOWNLOADING_DATA);
    EXPECT_FALSE(form->StatusBarPanel().FStatusProgressBar->isHidden());
    // The bar's range and position are checked exactly, so a change in the number of download
    // steps has to be carried over to these two values.
    EXPECT_EQ(form->StatusBarPanel().FStatusProgressBar->maximum(), 36);
    EXPECT_EQ(form->StatusBarPanel().FStatusProgressBar->value(), 11);
    // A slot other than 0 holds the identifier of a request still waiting for its reply, the
    // opposite of the ended speed-dial slot above.
    for (int code : {ICDCTR_FILTERITEM, ICDCTR_QUEUE, ICDCTR_CONTACTINFO}) EXPECT_NE(configSlots[code], 0u) << code;
    EXPECT_TRUE(server.NextRecordOf(60).has_value());

    form->CloseWithoutAsking = true;
    form.reset();
}

namespace {

// The contact rights of the internal directory, and no other right.
std::unique_ptr<IPermissions> ContactRightsOnly()
{
    return std::make_unique<console::testing::TOneFeatureRight>("CNSLA.Quarn.Option.IntContacts");
}

}  // namespace

// The main window logged on through its session link to a fake server, with
// the contact rights of the internal directory.
class ContactActionsTest : public MainWindowTest {
protected:
    // Set in the constructor because the logon takes place in SetUp, and the reply must be
    // complete by then. The extensions used in these tests, such as 2100, have four digits.
    ContactActionsTest() { logonReply.MaxIntDeviceDigits = 4; }
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartLoggedOn());
        // Replaces the permissions of the live agent once the logon is over. Tests that go through
        // the contact actions depend on the window seeing these rights.
        link->Agent().SetPermissions(ContactRightsOnly());
        // The contact properties the download would have brought.
        int n = 0;
        // The references are numbered in the order of the names: P1 is the first name, P2 the last
        // name, P3 the e-mail address, P4 the assistant and P5 the alternate. Person() and the
        // tests use them literally, so a new name belongs at the end of the list.
        for (const char* name : {"FIRST_NAME", "LAST_NAME", "EMAIL", "ASSISTANT_CONTACT_REF", "ALTERNATE_CONTACT_REF"}) {
            auto property = std::make_unique<TContactProperty>();
            property->Ref = "P" + std::to_string(++n);
            property->Name = name;
            Dir().Properties.Add(std::move(property));
        }
    }
    void AdjustOptions(TConsoleFormOptions& options) override
    {
        // Both hooks record the request and report success, so no browser or mail program is
        // started. For a help page only the file's name is kept, which leaves the temporary folder
        // out of the comparisons.
        options.OpenUrl = [this](const QUrl& url) {
            opened.push_back(url.toEncoded().toStdString());
            return true;
        };
        options.HelpFolder = (dir_ / "HELP").string();
        options.OpenHelpPage = [this](const std::string& file) {
            helpPages.push_back(std::filesystem::path(file).filename().string());
            return true;
        };
    }
    std::vector<std::string> helpPages;

    TDirectory& Dir() { return form->DirectoryPanels()->Directory(); }

    // An internal contact with one extension, shown in the internal pane.
    TContactRepository* Person(const std::string& ref, const std::string& last, const std::string& number,
                               const std::string& email = {})
    {
        // Adds the contact, then looks it up again, because ownership has gone to the directory.
        // The item and number references are built from the contact's own: CON1 gets CON1L for the
        // last name, CON1E for the e-mail address and CON1N for the number. Tests that add further
        // items must choose other endings.
        Dir().Contacts->AddContact(std::make_unique<TContactDetails>(Dir(), ref));
        TContactDetails* details = Dir().Contacts->FindContact(ref);
        details->Repository->ContactType = 1;
        Dir().Contacts->UpdateContactItem(details, "P2", 1, last, ref + "L");
        if (!email.empty()) Dir().Contacts->UpdateContactItem(details, "P3", 1, email, ref + "E");
        Dir().Contacts->AddContactNumber({ref + "N", ref, 1, number, ""});
        // Comes last, since the rows of the pane are made from what the contact holds by then. The
        // pointer returned below stays owned by the directory and is gone once the contact is
        // removed.
        Dir().CreateDisplayObjects(nullptr, details->Repository.get(), false);
        return details->Repository.get();
    }

    // Selects the first internal entry and gives its list the focus.
    void SelectFirstInternal()
    {
        // The contact actions look at the list that has the focus, and focus needs a shown and
        // active window. Both are waited for, because the window system grants them in its own
        // time.
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        TDirectoryPanel& panel = form->DirectoryPanels()->Internal();
        ASSERT_GT(panel.Model->rowCount(), 0);
        panel.View->setFocus();
        // Row 0 is the first in the list's order, not the first contact added. Tests therefore
        // give the contact they want a name that sorts first, such as Adams before Jones. The Rows
        // flag widens the selection from one cell to the whole line.
        panel.View->selectionModel()->select(panel.Model->index(0, 1),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ASSERT_TRUE(PumpUntil([&] { return panel.View->hasFocus(); }));
    }

    // The next contact request the server got (the logon's own aside).
    std::optional<console::testing::TReceivedRecord> NextContactRequest(std::initializer_list<uint16_t> types)
    {
        // Reads and drops records until one of the wanted types comes. Dropped records are lost to
        // later calls, so a test must ask for requests in the order they arrive. The limit of 20
        // seconds applies to each record and not to the whole search.
        while (auto r = server.NextRecord(std::chrono::seconds(20))) {
            for (uint16_t type : types)
                if (r->Header.RecordType == type) return r;
        }
        return std::nullopt;
    }

    std::vector<std::string> opened;
};

TEST_F(ContactActionsTest, AddContactMakesTheContactOnceTheServerAnnouncesIt)
{
    // The server confirms the new contact with its reference, then announces it.
    server.OnRequest(common::cwrAmendContactDetails, [](const console::testing::TReceivedRecord& request) {
        // The confirmation repeats the identifier of the request, so the window can match it to
        // the contact being saved. The announcement follows under the same reference, CON9, as an
        // addition.
        std::string confirmation;
        common::AppendOnlineConfirmation(confirmation, static_cast<int32_t>(request.Header.InvokeId), "CON9");
        common::TRecordChange change = common::RecordChangeOf("CON9", "", "CON9", 14, 1, common::ICDDS_ADD);
        return std::vector<std::string>{confirmation, common::EncodeRecordChange(change)};
    });
    bool filled = false;
    // The action below runs the editor as a modal dialog and returns after it closes. This timer
    // is therefore queued first and fires inside the dialog's own loop, where the editor can be
    // found and driven. The other dialog tests work the same way.
    QTimer::singleShot(0, form.get(), [&] {
        TUpdateContactForm* editor = form->DirectoryActions().ContactEditor;
        if (!editor) return;
        editor->DetailEdit(KindLastName)->setText("Lee");
        editor->NumberEdit(1)->setText("2200");
        editor->OKButtonClick();
        editor->OKButtonClick();  // pressed again while the server has not answered
        filled = true;
        // Never left open, whatever the server does.
        QTimer::singleShot(60000, editor, [editor] { editor->reject(); });
    });
    form->DirectoryActions().ContactsRightsActions[0]->trigger();
    EXPECT_TRUE(filled);
    // The pointer is set while the editor is open and null afterwards. The queued code uses it to
    // find the editor, and this check shows that the editor closed.
    EXPECT_EQ(form->DirectoryActions().ContactEditor, nullptr);

    // The contact requests in their order (the logon's own requests aside);
    // a second create request would stand before the item.
    std::vector<uint16_t> types;
    // The number is the last request expected, so the loop stops there. Without the break it would
    // wait 20 more seconds for a record that never comes.
    while (auto r = NextContactRequest({common::cwrAmendContactDetails, common::cwrAmendContactItem,
                                        common::cwrAmendContactNumber})) {
        types.push_back(r->Header.RecordType);
        if (r->Header.RecordType == common::cwrAmendContactNumber) break;
    }
    // The details come first because the item and the number belong to a contact whose reference
    // the server gives in its confirmation. Had the second press of OK sent anything, a further
    // details record would stand in this list.
    EXPECT_EQ(types, (std::vector<uint16_t>{common::cwrAmendContactDetails, common::cwrAmendContactItem,
                                            common::cwrAmendContactNumber}));
    EXPECT_EQ(form->Context().G_InvokeIDs.AddContact, 0u);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ContactActionsTest, ContactDetailsOpenTheSelectedEntrysContact)
{
    Person("CON1", "Smith", "2100");
    SelectFirstInternal();
    // Stays empty if no editor opens. The comparison at the end then fails, and the queued code
    // never touches a null pointer.
    std::string shown;
    QTimer::singleShot(0, form.get(), [&] {
        if (TUpdateContactForm* editor = form->DirectoryActions().ContactEditor) {
            shown = editor->DetailEdit(KindLastName)->text().toStdString() + "/" +
                    editor->NumberEdit(1)->text().toStdString();
            editor->reject();
        }
    });
    form->NamedAction("ContactsPropertiesAction")->trigger();
    EXPECT_EQ(shown, "Smith/2100");
}

TEST_F(ContactActionsTest, TheOpenEditorDropsTheAlternateOfAContactThatGoes)
{
    Person("CON1", "Adams", "2100");  // listed first
    Person("CON2", "Jones", "2200");
    // P5 is the alternate's property, and its value is the reference of the other contact. Adams
    // thus has Jones as alternate, which gives the editor one line.
    Dir().Contacts->UpdateContactItem(Dir().Contacts->FindContact("CON1"), "P5", 1, "CON2", "CON1A");
    SelectFirstInternal();
    size_t before = 0, after = 0;
    bool searchable = false;
    QTimer::singleShot(0, form.get(), [&] {
        if (TUpdateContactForm* editor = form->DirectoryActions().ContactEditor) {
            searchable = editor->PickerSource.Directory == &Dir();
            before = editor->AlternateLines(1).Lines.size();
            // The contact is removed while the open editor still lists it. The editor has to drop
            // the line at once, from 1 to 0, since what the line refers to is going away.
            Dir().Contacts->RemoveContact("CON2");
            after = editor->AlternateLines(1).Lines.size();
            editor->reject();
        }
    });
    form->NamedAction("ContactsPropertiesAction")->trigger();
    EXPECT_TRUE(searchable);
    EXPECT_EQ(before, 1u);
    EXPECT_EQ(after, 0u);
}

// The editor's questions as the operator reads them: the keyword ones
// titled "Confirm", the alternate's delete "Delete %s" and the picker's
// replace "Replace %s" (information), each with No as the default.
TEST_F(ContactActionsTest, TheEditorsQuestionsCarryTheirTitles)
{
    // Continues the numbering of SetUp, where P1 to P5 are taken. The editor's keyword list shows
    // the VIP item given to Adams under this reference.
    auto keyword = std::make_unique<TContactProperty>();
    keyword->Ref = "P6";
    keyword->Name = "KEYWORD";
    Dir().Properties.Add(std::move(keyword));
    Person("CON1", "Adams", "2100");  // listed first
    Person("CON2", "Jones", "2200");
    Person("CON3", "Moss", "2300");
    TContactDetails* adams = Dir().Contacts->FindContact("CON1");
    Dir().Contacts->UpdateContactItem(adams, "P5", 1, "CON2", "CON1A");
    Dir().Contacts->UpdateContactItem(adams, "P6", 1, "VIP", "CON1K");
    SelectFirstInternal();
    // With No to every question nothing is replaced or deleted, so the keyword and the alternate
    // are still there for the next click and all four questions can be raised in one go.
    answer_ = mrNo;
    bool driven = false, picked = false;
    QTimer::singleShot(0, form.get(), [&] {
        TUpdateContactForm* editor = form->DirectoryActions().ContactEditor;
        if (!editor) return;
        editor->KeywordList()->setCurrentRow(0);
        editor->KeywordEdit()->setText("Key");
        editor->KeywordReplace()->click();
        editor->KeywordDelete()->click();
        editor->AlternateButton(1, 2)->click();  // delete the alternate
        // The picker is a second modal dialog on top of the editor, opened by the click further
        // down. The code that drives it has to be queued before that click, and it runs in the
        // picker's loop.
        QTimer::singleShot(0, editor, [&] {
            TAlternatePickerForm* picker = TAlternatePickerForm::Active();
            if (!picker) return;
            // The row is found by its contact reference, so the test does not depend on how the
            // picker sorts its lines.
            for (int row = 0; row < picker->Model()->rowCount(); ++row)
                if (picker->Model()->Row(row)->ContactRef == "CON3")
                    picker->List()->setCurrentIndex(picker->Model()->index(row, 1));
            picker->AddButtonClick();
            picked = picker->isVisible();  // No leaves it open
            picker->reject();
        });
        editor->AlternateButton(1, 1)->click();  // replace it through the picker
        editor->reject();
        driven = true;
    });
    form->NamedAction("ContactsPropertiesAction")->trigger();
    ASSERT_TRUE(driven);
    EXPECT_TRUE(picked);
    struct TShown {
        TBoxKind kind;
        std::string caption, text;
        unsigned buttons;
    };
    // Listed in the order of the clicks: keyword replace, keyword delete, alternate delete,
    // alternate replace. The keyword questions offer Yes and No, while those about the alternate
    // offer Cancel too.
    const std::vector<TShown> expected = {
        {TBoxKind::bkQuestion, "Confirm", "Are you sure you wish to replace this keyword?", mbYes | mbNo},
        {TBoxKind::bkQuestion, "Confirm", "Are you sure you want to delete this keyword?", mbYes | mbNo},
        {TBoxKind::bkQuestion, "Delete Alternate", "Are you sure you wish to delete this Alternate?",
         mbYes | mbNo | mbCancel},
        {TBoxKind::bkInformation, "Replace Alternate", "Are you sure you wish to replace this Alternate?",
         mbYes | mbNo | mbCancel},
    };
    // Asserted and not merely expected, because the loop below indexes both lists by the same
    // counter.
    ASSERT_EQ(boxes_.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(boxes_[i].Kind, expected[i].kind);
        EXPECT_EQ(boxes_[i].Caption, expected[i].caption);
        EXPECT_EQ(boxes_[i].Text, expected[i].text);
        EXPECT_EQ(boxes_[i].Buttons, expected[i].buttons);
        EXPECT_EQ(boxes_[i].Default, mrNo);
    }
}

TEST_F(ContactActionsTest, AddNumberToBLFSendsOnlyWhereTheLampDiffers)
{
    TContactRepository* repository = Person("CON1", "Smith", "2100");
    // Smith is in three directory groups, and the lamp is already on in the first and third.
    // Adding the number to the lamps must therefore send a single request, for DGN2.
    for (const auto& [ref, blf] : std::vector<std::pair<std::string, bool>>{{"DGN1", true}, {"DGN2", false}, {"DGN3", true}}) {
        auto number = std::make_unique<TDirectoryGroupNo>();
        number->Ref = ref;
        number->GroupRef = "G" + ref;
        number->ContactRef = "CON1";
        number->BLF = blf;
        // The contact keeps a plain pointer while the directory's map becomes the owner, so the
        // pointer is stored before the move.
        repository->DirGroupNumbers.push_back(number.get());
        Dir().GroupNumbers[ref] = std::move(number);
    }
    SelectFirstInternal();
    answer_ = mrYes;
    form->DirectoryActions().ContactsRightsActions[3]->setEnabled(true);
    form->DirectoryActions().ContactsRightsActions[3]->trigger();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Caption, "Add Number To BLF");
    EXPECT_EQ(boxes_[0].Text, "Are you sure you want to add this number to the BLF?");
    EXPECT_EQ(boxes_[0].Kind, TBoxKind::bkInformation);
    EXPECT_EQ(boxes_[0].Default, mrNo);
    auto request = NextContactRequest({common::cwrAmendDirGroupNumber});
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(common::GetFixedText(request->Bytes, 8, 10), "DGN2");
    // One amendment only: a marker request arrives next.
    int32_t marker = 0;
    // Proves that nothing more was sent without waiting for a timeout. Records arrive in the order
    // they were sent, so if this request is the next of the two accepted types, no second
    // amendment came before it.
    ASSERT_EQ(link->Agent().GetServerInformation(marker), 0);
    auto next = NextContactRequest({common::cwrAmendDirGroupNumber, 20});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(static_cast<int32_t>(next->Header.InvokeId), marker);
}

// Deleting a contact that another names as assistant and a third as
// alternate asks twice and sends both item deletions before the contact's.
TEST_F(ContactActionsTest, DeletingAContactRemovesTheItemsNamingItFirst)
{
    Person("CON1", "Aaron", "2100");
    Person("CON2", "Zed", "2200");
    Person("CON3", "Young", "2300");
    // Zed names Aaron as assistant through P4, and Young names him as alternate through P5. These
    // two items, CON2S and CON3A, are the ones that must go before the contact.
    Dir().Contacts->UpdateContactItem(Dir().Contacts->FindContact("CON2"), "P4", 1, "CON1", "CON2S");
    Dir().Contacts->UpdateContactItem(Dir().Contacts->FindContact("CON3"), "P5", 1, "CON1", "CON3A");
    SelectFirstInternal();
    answer_ = mrYes;
    form->NamedAction("ContactsDeleteContactAction")->setEnabled(true);
    form->NamedAction("ContactsDeleteContactAction")->trigger();
    ASSERT_EQ(boxes_.size(), 2u);
    for (const auto& box : boxes_) {
        EXPECT_EQ(box.Caption, "Delete Contact");
        EXPECT_EQ(box.Kind, TBoxKind::bkQuestion);
        EXPECT_EQ(box.Default, mrNo);
    }
    // rfind() with position 0 gives 0 just when the text starts with these words, so the check
    // covers the opening sentence and leaves the rest of the message free.
    EXPECT_EQ(boxes_[0].Text.rfind("If you delete this contact it will no longer exist in the system.", 0), 0u);
    EXPECT_EQ(boxes_[1].Text.rfind("This contact is being used elsewhere as an alternate.", 0), 0u);
    std::vector<std::string> items;
    // The filter also accepts the contact's own deletion. If that were sent before either item,
    // the type check would fail here and the request would not be skipped unseen.
    for (int i = 0; i < 2; ++i) {
        auto request = NextContactRequest({common::cwrDeleteContactItem, common::cwrDeleteContactDetails});
        ASSERT_TRUE(request.has_value());
        ASSERT_EQ(request->Header.RecordType, common::cwrDeleteContactItem);
        items.push_back(common::GetFixedText(request->Bytes, 8, 10));
    }
    // The order of the two item deletions is not laid down, only that both come before the
    // contact, so they are sorted for the comparison.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"CON2S", "CON3A"}));
    auto contact = NextContactRequest({common::cwrDeleteContactDetails});
    ASSERT_TRUE(contact.has_value());
    EXPECT_EQ(common::GetFixedText(contact->Bytes, 8, 10), "CON1");
}

TEST_F(ContactActionsTest, SendEmailOpensTheSelectedEntrysAddressEncoded)
{
    form->DirectoryActions().ContactsSendEMailActionExecute();
    EXPECT_TRUE(opened.empty());  // nothing selected, no address
    // The stored address carries a question mark and an equals sign, which in a mail link would
    // start an extra field. Encoded as %3F and %3D they stay part of the one address, so the link
    // cannot add another recipient.
    Person("CON1", "Smith", "2100", "smith@example.com?bcc=boss@example.com");
    SelectFirstInternal();
    form->NamedAction("ContactsSendEMailAction")->setEnabled(true);
    form->NamedAction("ContactsSendEMailAction")->trigger();
    EXPECT_EQ(opened, (std::vector<std::string>{"mailto:smith@example.com%3Fbcc%3Dboss@example.com"}));
}

TEST_F(ContactActionsTest, AlternateNumbersPutTheChosenNumberInTheDiallingBox)
{
    TContactRepository* smith = Person("CON1", "Smith", "2100");
    Person("CON2", "Zed", "2200");
    // Gives Smith a second number of his own beside the extension, and the item below makes Zed
    // his assistant. The popup then has two lines to start with.
    Dir().Contacts->AddContactNumber({"CON1M", "CON1", 3, "07700", ""});
    TContactDetails* details = Dir().Contacts->FindContact("CON1");
    Dir().Contacts->UpdateContactItem(details, "P4", 1, "CON2", "CON1A");
    SelectFirstInternal();
    // Collects the number of lines at each step: 2 with the mobile number and the assistant, 1
    // once the assistant's item is deleted, 2 again with the alternate. The last entry is 1 if the
    // second line is that very alternate.
    std::vector<int> lines;
    QTimer::singleShot(0, form.get(), [&] {
        TAlternateNumbersForm* popup = form->DirectoryActions().AlternateNumbers;
        if (!popup) return;
        lines.push_back(popup->List()->topLevelItemCount());
        // While shown, the list follows the contact's assistant and alternates.
        Dir().Contacts->DeleteContactItem("CON1A", "CON1");
        lines.push_back(popup->List()->topLevelItemCount());
        Dir().Contacts->UpdateContactItem(details, "P5", 1, "CON2", "CON1B");
        lines.push_back(popup->List()->topLevelItemCount());
        // Guarded because Lines()[1] needs two lines. With fewer, the entry is left out and the
        // comparison fails on the length.
        if (popup->Lines().size() == 2) lines.push_back(popup->Lines()[1] == smith->Alternates.At(0) ? 1 : 0);
        popup->ChooseSelected();
    });
    QAction* action = form->NamedAction("ContactsViewAlternateNumbersAction");
    action->setEnabled(true);
    action->trigger();
    // The default order leaves the extension out; the assistant and then an
    // alternate follow the mobile number.
    EXPECT_EQ(lines, (std::vector<int>{2, 1, 2, 1}));
    EXPECT_EQ(form->InternalDialingBox->text(), "07700");
    EXPECT_EQ(form->DirectoryActions().AlternateNumbers, nullptr);
}

TEST_F(ContactActionsTest, ViewMeetingsShowsTheEntrysCalendarWhichFollowsTheDownloadWhileOpen)
{
    Person("CON1", "Smith", "2100", "smith@example.com");
    TDirectoryLoader& loader = form->DirectoryPanels()->Loader();
    // One record through a calendar job, as the download hands it over.
    const auto run = [&loader](bool (TDirectoryLoader::*process)(TRuntimeEventItem&), auto item) {
        // Wraps one record in a download list and calls the loader's method until it returns
        // false, since a job may take more than one call. The record type follows from the
        // argument, so the same helper serves profiles, meetings and the links between them.
        TRuntimeEventItem job;
        auto list = std::make_unique<TDownloadList>();
        list->Records.push_back(std::make_unique<TDownloadCopy<decltype(item)>>(item));
        job.EventObject = std::move(list);
        while ((loader.*process)(job)) {
        }
    };
    const auto meeting = [](std::string ref, std::string subject, double start) {
        common::TCalendarMeetingItem item;
        item.MeetingRef = std::move(ref);
        item.Subject = std::move(subject);
        item.StartTime = start;
        item.EndTime = start + 0.01;
        return item;
    };
    const auto link = [](std::string meetingRef) {
        common::TCalendarProfileMeetingItem item;
        item.MeetingRef = std::move(meetingRef);
        item.ProfileRef = "PR1";
        item.RequiredInd = 'R';
        return item;
    };
    common::TCalendarProfileItem profile;
    profile.ProfileRef = "PR1";
    // Written in a different case from the contact's own address. The profile must still find its
    // contact, so the match has to ignore case.
    profile.EmailAddress = "Smith@Example.com";
    run(&TDirectoryLoader::ProcessExchangeProfiles, profile);
    run(&TDirectoryLoader::ProcessExchangeMeetings, meeting("M1", "Budget", 46000.5));
    SelectFirstInternal();
    form->GP_SetDirectoryMenuStatus();
    EXPECT_FALSE(form->NamedAction("ContactsViewMeetingsAction")->isEnabled());  // no meeting of its own yet
    // A meeting reaches a contact in two steps: the profile is tied to the contact by its address,
    // and this record ties meeting M1 to the profile. Before it the meeting exists but belongs to
    // nobody, which is why the action was still disabled.
    run(&TDirectoryLoader::ProcessExchangeProfileMeetings, link("M1"));
    const TProfile* linked = Dir().Contacts->FindContact("CON1")->Repository->Profile;
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->Meetings.size(), 1u);
    form->GP_SetDirectoryMenuStatus();
    QAction* action = form->NamedAction("ContactsViewMeetingsAction");
    EXPECT_TRUE(action->isEnabled());

    std::vector<std::string> seen;
    std::filesystem::create_directories(dir_ / "HELP");
    // Makes stub pages 328 to 334, which are the seven pages that the table of controls below asks
    // for.
    for (int page = 328; page <= 334; ++page)
        std::ofstream(dir_ / "HELP" / (std::to_string(page) + ".html")) << "<html></html>";
    QTimer::singleShot(0, form.get(), [&] {
        TMeetingsForm* dialog = form->DirectoryActions().MeetingsForm;
        if (!dialog) return;
        // Its Help opens the dialog's page; the dialog stays.
        dialog->HelpButton->click();
        EXPECT_EQ(helpPages, std::vector<std::string>{"328.html"});
        EXPECT_TRUE(dialog->isVisible());
        // F1 opens the page of the control with the focus.
        const std::pair<QWidget*, const char*> controls[] = {
            {dialog->Tree(), "329.html"},        {dialog->SubjectEdit, "330.html"},
            {dialog->LocationEdit, "331.html"},  {dialog->AttendanceEdit, "332.html"},
            {dialog->StatusEdit, "333.html"},    {dialog->RecurrencePatternEdit, "334.html"},
            {dialog->CloseButton, "328.html"},
        };
        for (const auto& [control, page] : controls) {
            helpPages.clear();
            control->setFocus();
            // The key is sent straight to the control, so the page depends on the control that
            // receives it. The recorded pages are cleared in each round, so exactly one page per
            // key press is accepted.
            QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
            QApplication::sendEvent(control, &f1);
            EXPECT_EQ(helpPages, std::vector<std::string>{page}) << control->metaObject()->className();
        }
        EXPECT_TRUE(dialog->isVisible());
        seen.push_back(dialog->SubjectEdit->text().toStdString());
        // The same reference with a new subject must change the existing meeting, and the open
        // dialog must show the new words at once. M2 and its link then add a second line to the
        // tree.
        run(&TDirectoryLoader::ProcessExchangeMeetings, meeting("M1", "Budget moved", 46000.5));
        seen.push_back(dialog->SubjectEdit->text().toStdString());
        run(&TDirectoryLoader::ProcessExchangeMeetings, meeting("M2", "Review", 46001.5));
        run(&TDirectoryLoader::ProcessExchangeProfileMeetings, link("M2"));
        seen.push_back(std::to_string(dialog->Tree()->topLevelItemCount()));
        dialog->reject();
    });
    action->trigger();
    EXPECT_EQ(seen, (std::vector<std::string>{"Budget", "Budget moved", "2"}));
    EXPECT_EQ(form->DirectoryActions().MeetingsForm, nullptr);
}

TEST_F(ContactActionsTest, CallLinesNameTheDirectoryContactOfANumber)
{
    Person("CON1", "Smith", "2100");
    Dir().Contacts->UpdateContactItem(Dir().Contacts->FindContact("CON1"), "P1", 1, "Jo", "CON1F");
    // Without first or last name the company names the contact.
    Dir().Contacts->AddContact(std::make_unique<TContactDetails>(Dir(), "CON2"));
    Dir().Contacts->FindContact("CON2")->Repository->CompanyName = "Acme";
    // Stored with blanks, while the cases below ask for it without them and with dashes. All three
    // forms must lead to the same contact, so the comparison goes by the digits.
    Dir().Contacts->AddContactNumber({"CON2N", "CON2", 4, "020 7946 0000", ""});
    TCallListPanels& panels = form->CallPanels();
    const std::pair<std::string, std::string> cases[] = {
        {"2100", "Jo Smith"}, {"02079460000", "Acme"}, {"020-7946-0000", "Acme"}, {"2101", ""}, {"", ""}};
    for (const auto& [number, name] : cases) EXPECT_EQ(panels.SummaryContactName(number), name) << number;
    // The call events look numbers up the same way, through the hook the
    // window binds: name, e-mail address and contact reference.
    Dir().Contacts->UpdateContactItem(Dir().Contacts->FindContact("CON1"), "P3", 1, "jo.smith@example.com", "CON1E");
    ASSERT_NE(form->ConsoleRoutines(), nullptr);
    TSummaryContactDetails summary;
    ASSERT_TRUE(form->ConsoleRoutines()->CallEvents.PopulateSummaryContactDetails(summary, "2100"));
    EXPECT_EQ(summary.DisplayName, "Jo Smith");
    EXPECT_EQ(summary.EMail, "jo.smith@example.com");
    EXPECT_EQ(summary.ContactRef, "CON1");
    EXPECT_EQ(summary.Repository, Dir().Contacts->FindContact("CON1")->Repository.get());
    EXPECT_EQ(form->SummaryContactRef("020 7946 0000"), "CON2");
    // The summary still holds CON1 from the successful lookup. A failed one has to clear the
    // reference, or a caller who ignores the result would name the wrong contact.
    EXPECT_FALSE(form->ConsoleRoutines()->CallEvents.PopulateSummaryContactDetails(summary, "2101"));
    EXPECT_EQ(summary.ContactRef, "");
    // The contact database answers for its own source; without its link
    // nothing is found (the directory loaded from the server is not asked).
    form->Context().G_Operator_Registry->ContactSourceType = "DIRECT";
    EXPECT_EQ(panels.SummaryContactName("2100"), "");
    EXPECT_EQ(form->SummaryContactRef("2100"), "");
    form->Context().G_Operator_Registry->ContactSourceType = "NATIVE";
    // A page call names its page group.
    Dir().PageGroups["PG1"] = std::make_unique<TPageGroup>("PG1", "Floor 2", "", nullptr);
    EXPECT_EQ(panels.PageGroupName("PG1"), "Floor 2");
    EXPECT_EQ(panels.PageGroupName("PG9"), "");
}

TEST_F(ContactActionsTest, AQueuedCallDroppedOnAFreeInternalEntryIsRoutedThere)
{
    Person("CON1", "Abel", "2100");
    TContactRepository* busy = Person("CON2", "Busy", "2200");
    // The device is linked to the number of Busy, the second row of the pane. Abel in the first
    // row has no device, so the two rows show how an entry is judged without and with one.
    TInternalDevice* device = Dir().LinkDevice(busy->PhoneList.GetObject(0));
    ASSERT_NE(device, nullptr);
    device->InService2 = true;
    TQueuesList& queues = *form->Context().Queues;
    queues.AddQueue("Q1", "Sales", "Logged In", 6);
    auto* call = new TCallObject(form->Context().CallSequence);
    call->IPCID = 77;
    call->CallStatus = 8;
    call->CallCategory = 1;
    call->CallType = 1;
    call->CLI = "01632960001";
    call->DeliveryQueueRef = "Q1";
    ASSERT_TRUE(queues.AddCallToQueue("Q1", call));
    // The queue's line follows the all-queues line of the logon.
    form->QueuesListBox->setCurrentRow(form->QueuesListBox->count() - 1);
    ASSERT_EQ(form->CallList->count(), 1);
    TDirectoryPanel& internal = form->DirectoryPanels()->Internal();
    TDirectoryPanel& external = form->DirectoryPanels()->External();
    ASSERT_EQ(internal.Model->rowCount(), 2);

    // Nothing selected in the queued calls: nothing to drop.
    EXPECT_FALSE(form->DirectoryActions().IntExtDirListDragOver(form->CallList, internal, 0));
    // From here on a queued call is selected, so each refusal below is due to its target or its
    // source list. The row that is passed is the one under the pointer: 0 is Abel, and 5 lies
    // beyond the two entries.
    form->CallList->setCurrentRow(0);
    EXPECT_TRUE(form->DirectoryActions().IntExtDirListDragOver(form->CallList, internal, 0));
    EXPECT_FALSE(form->DirectoryActions().IntExtDirListDragOver(form->CallList, internal, 5));    // no entry there
    EXPECT_FALSE(form->DirectoryActions().IntExtDirListDragOver(form->CallList, external, 0));    // external directory
    EXPECT_FALSE(form->DirectoryActions().IntExtDirListDragOver(form->HoldQueueList, internal, 0));  // not a call list it takes
    // An internal entry whose device is in service and free takes it; one
    // with a call or out of service does not.
    EXPECT_TRUE(form->DirectoryActions().IntExtDirListDragOver(form->CallList, internal, 1));
    // One call snapshot on the device is enough for it to count as busy, and the drop is refused.
    // The snapshots are cleared before the next check, so that being out of service is then the
    // only reason left.
    device->CallSnapShots[5] = std::make_unique<TCallDeviceSnapShot>();
    EXPECT_FALSE(form->DirectoryActions().IntExtDirListDragOver(form->CallList, internal, 1));
    device->CallSnapShots.clear();
    device->InService2 = false;
    EXPECT_FALSE(form->DirectoryActions().IntExtDirListDragOver(form->CallList, internal, 1));

    form->DirectoryActions().IntExtDirListDragDrop(form->CallList, internal, 0);
    auto routed = NextContactRequest({95});
    ASSERT_TRUE(routed.has_value());
    // The request is read at fixed offsets: the queue's reference at 8, the call's identifier 77
    // at 20 and the number at 28. The number is Abel's, because the call was dropped on row 0.
    EXPECT_EQ(common::GetFixedText(routed->Bytes, 8, 10), "Q1");
    EXPECT_EQ(common::GetFixedText(routed->Bytes, 28, 41), "2100");
    EXPECT_EQ(static_cast<int32_t>(common::GetUInt32(routed->Bytes, 20)), 77);
    EXPECT_EQ(static_cast<int32_t>(common::GetUInt32(routed->Bytes, 24)), 2);
    // The identifier kept for the routing must be the one in the request, so that the server's
    // answer can be matched to it.
    EXPECT_EQ(form->Context().G_InvokeIDs.RouteCall, routed->Header.InvokeId);

    // A current call goes to either directory, once connected and unless
    // it is a page message.
    auto* own = new TCallObject(form->Context().CallSequence);
    own->IPCID = 91;
    own->CallStatus = 1;
    own->CallCategory = 1;
    form->Context().CallMatchingList.AddCall(own);
    form->CallPanels().Lists().GP_UpdateCallDisplay(own, TCallLists::modeAdd, form->CallPanels().CurrentBox());
    form->CurrentCallList->setCurrentRow(0);
    EXPECT_FALSE(form->DirectoryActions().IntExtDirListDragOver(form->CurrentCallList, internal, 0));
    // The call was refused at status 1 and is taken at 2 with nothing else changed. Setting
    // CallInstance to 4 afterwards makes it a page message, which is refused in spite of its
    // status.
    own->CallStatus = 2;
    EXPECT_TRUE(form->DirectoryActions().IntExtDirListDragOver(form->CurrentCallList, internal, 0));
    own->CallInstance = 4;
    EXPECT_FALSE(form->DirectoryActions().IntExtDirListDragOver(form->CurrentCallList, internal, 0));
}

// A typed number names the contact that has a presence status for its
// digits; a contact without one, or an unknown number, gives none.
TEST_F(ContactActionsTest, ATypedNumberFindsItsContactInThePresenceIndex)
{
    TContactRepository* smith = Person("CON1", "Smith", "2100");
    Person("CON2", "Jones", "2200");
    auto presence = std::make_unique<TOPRPresenceStatus>();
    presence->Ref = "PS1";
    Dir().AddPresenceStatus(std::move(presence));
    auto contactStatus = std::make_unique<TOPRContactStatus>();
    contactStatus->Ref = "CS1";
    // Looked up from the directory because ownership of the status has moved there. The contact's
    // status is complete before it is handed to Smith, so the index by number finds Smith but not
    // Jones, who has none.
    contactStatus->SetPresenceStatus(Dir().FindPresenceStatus("PS1"));
    smith->SetContactStatus(std::move(contactStatus));
    EXPECT_EQ(form->ContactOfNumber("2100"), smith);
    EXPECT_EQ(form->ContactOfNumber("2200"), nullptr);
    EXPECT_EQ(form->ContactOfNumber("2999"), nullptr);
    EXPECT_EQ(form->ContactOfNumber(""), nullptr);
}

TEST_F(ContactActionsTest, ThePresenceWarningIsRaisedOnlyWhenItsConditionsHold)
{
    TContactRepository* smith = Person("CON1", "Smith", "2100");
    TContactRepository* jones = Person("CON2", "Jones", "2200");
    auto presence = std::make_unique<TOPRPresenceStatus>();
    presence->Ref = "PS1";
    presence->DisplayName = "Away";
    Dir().AddPresenceStatus(std::move(presence));
    auto contactStatus = std::make_unique<TOPRContactStatus>();
    contactStatus->Ref = "CS1";
    contactStatus->SetPresenceStatus(Dir().FindPresenceStatus("PS1"));
    smith->SetContactStatus(std::move(contactStatus));
    TRegistryObject& settings = *form->Context().G_Operator_Registry;
    TCallObject call(form->Context().CallSequence);
    struct TCase {
        const char* name;
        bool prompt;
        TContactRepository* contact;
        bool overrideMark;
    };
    // Each row breaks one condition and leaves the others as they should be, so none of the
    // refusals can hide behind another. Jones stands for a contact without a presence status.
    const std::vector<TCase> refused = {
        {"prompt off", false, smith, false},
        {"no contact", true, nullptr, false},
        {"no status", true, jones, false},
        {"override", true, smith, true},
    };
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.name);
        settings.PresenceStatusPrompt = c.prompt;
        // Set anew for each case. In the last one the mark is on, suppresses this one warning and
        // must be off again afterwards, so that the next transfer to the contact is asked about.
        call.OverridePresence = c.overrideMark;
        EXPECT_FALSE(form->DisplayPresenceWarning(&call, c.contact));
        EXPECT_FALSE(call.OverridePresence);  // the mark serves once
    }
    EXPECT_FALSE(form->PresenceSetWarningForm->isVisible());

    // Raised: the dialling box is emptied and the warning shows once the
    // raising event is over; while it shows, the call keeps its contact and
    // a second request (an action taken from the warning) closes it with OK
    // instead of raising another.
    settings.PresenceStatusPrompt = true;
    form->InternalDialingBox->setText("2100");
    ASSERT_TRUE(form->DisplayPresenceWarning(&call, smith));
    EXPECT_TRUE(form->InternalDialingBox->text().isEmpty());
    // The warning is not shown from inside the call that raises it. Whoever raised it can finish
    // first, and the dialog appears on a later pass of the event loop.
    EXPECT_FALSE(form->PresenceSetWarningForm->isVisible());
    // The start values are the failing ones: second is true and closed is false, so both checks
    // below pass just when the callback has really run and set them.
    bool shown = false, second = true, closed = false;
    call.CallForHdrRef = "CON1";
    QTimer poll;
    // The moment at which the warning appears is not known, so a repeating timer looks for it
    // every 10 milliseconds. A single shot could fire too early and find nothing.
    QObject::connect(&poll, &QTimer::timeout, form.get(), [&] {
        if (!form->PresenceSetWarningForm->isVisible()) return;
        shown = true;
        // The call already refers to CON1. Assigning Jones would change it to CON2, but while the
        // warning shows for this call the reference must stay, which is checked at the end.
        form->AssignContactRefToCallObject(&call, jones, "2200");
        second = form->DisplayPresenceWarning(&call, smith);
        closed = !form->PresenceSetWarningForm->isVisible() &&
                 form->PresenceSetWarningForm->result() == QDialog::Accepted;
        // Reached with the dialog still visible only if the second request did not close it.
        // Rejecting it keeps a failed check from leaving the warning open.
        if (form->PresenceSetWarningForm->isVisible()) form->PresenceSetWarningForm->reject();
        poll.stop();
    });
    poll.start(10);
    EXPECT_TRUE(PumpUntil([&] { return shown; }));
    EXPECT_FALSE(second);
    EXPECT_TRUE(closed);
    EXPECT_EQ(call.CallForHdrRef, "CON1");
    EXPECT_EQ(form->PresenceSetWarningForm->Call(), &call);
}

TEST_F(ContactActionsTest, StatusActionsOpenTheStatusFormOfTheSelectedEntry)
{
    TContactRepository* smith = Person("CON1", "Smith", "2100");
    // The download's presence statuses and the contact's own status.
    for (const auto& [ref, name] : {std::pair{"PS1", "Away"}, std::pair{"PS2", "Lunch"}}) {
        auto presence = std::make_unique<TOPRPresenceStatus>();
        presence->Ref = ref;
        presence->DisplayName = name;
        Dir().AddPresenceStatus(std::move(presence));
    }
    auto contactStatus = std::make_unique<TOPRContactStatus>();
    contactStatus->Ref = "CS1";
    contactStatus->SetPresenceStatus(Dir().FindPresenceStatus("PS2"));
    smith->SetContactStatus(std::move(contactStatus));
    SelectFirstInternal();
    std::filesystem::create_directories(dir_ / "HELP");
    std::ofstream(dir_ / "HELP" / "266.html") << "<html></html>";
    std::string title, shown, party, help;
    size_t offered = 0;
    bool watching = false;
    QTimer::singleShot(0, form.get(), [&] {
        // Everything is read while the form is open, since StatusForm is null once it has closed.
        // The values are compared after the trigger returns, and those never set keep their empty
        // start values.
        if (TStatusForm* status = form->DirectoryActions().StatusForm) {
            // The devices' snapshot updates reach the open form.
            watching = form->Context().InternalDevices->SnapShotWatcher == status;
            title = status->windowTitle().toStdString();
            shown = status->PresenceRO()->StatusEdit->text().toStdString();
            offered = status->PresenceAmend()->Statuses.size();
            // Its call rows name the other party through the window's lookup.
            TSummaryContactDetails summary;
            if (status->PopulateSummaryContactDetails && status->PopulateSummaryContactDetails(summary, "2100"))
                party = summary.FullName;
            // Its Help button opens the status page of the console's help.
            helpPages.clear();
            status->HelpButton()->click();
            if (!helpPages.empty()) help = helpPages.front();
            status->reject();
        }
    });
    QAction* action = form->NamedAction("StatusMessagesAction");
    action->setEnabled(true);
    action->trigger();
    EXPECT_EQ(title, "Smith (2100)");
    EXPECT_EQ(shown, "Lunch");
    // Both statuses of the directory, Away and Lunch, must be on offer for amending, not just the
    // one the contact has.
    EXPECT_EQ(offered, 2u);
    EXPECT_EQ(party, "Smith");
    EXPECT_EQ(help, "266.html");
    EXPECT_EQ(form->DirectoryActions().StatusForm, nullptr);
    EXPECT_TRUE(watching);
    // The open form registers itself as the watcher of snapshot updates and must take itself out
    // on closing. Otherwise the next update would go to a form that no longer exists.
    EXPECT_EQ(form->Context().InternalDevices->SnapShotWatcher, nullptr);
}

// The open status form's presence pictures follow the entry: its phone's
// busy lamp while the contact has no presence status, the status's own
// picture (do not disturb and an alternate number mark it) once it has one,
// whatever the phone does; both frames alike.
TEST_F(ContactActionsTest, TheStatusFormsPresencePictureFollowsThePhoneAndTheStatus)
{
    TContactRepository* smith = Person("CON1", "Smith", "2100");
    auto presence = std::make_unique<TOPRPresenceStatus>();
    presence->Ref = "PS1";
    presence->DisplayName = "Away";
    Dir().AddPresenceStatus(std::move(presence));
    TInternalDevice* device = Dir().LinkDevice(smith->GetNumberOfType(1));
    ASSERT_NE(device, nullptr);
    SelectFirstInternal();
    device->InService2 = true;
    // Pixmaps have no comparison of their content, so both are turned into images first. The label
    // must also be visible within its parent, since a hidden one with the right picture shows the
    // operator nothing.
    const auto same = [](const QLabel* image, const QPixmap& expected) {
        return image->isVisibleTo(image->parentWidget()) && image->pixmap().toImage() == expected.toImage();
    };
    // The snapshots differ only in their state, so a change of picture can come from nothing else.
    const auto call = [](int32_t state) {
        TCallDeviceSnapShot s;
        s.DeviceRef = "2100";
        s.Value = 7;
        s.CallState = state;
        return s;
    };
    struct TStatusCase {
        const char* name;
        bool dnd;
        const char* alternate;
        int picture;
    };
    // Do not disturb and an alternate number each change the plain picture 19, to 21 and 22, and
    // together they give 23. Each case replaces the contact's status as a whole, so nothing is
    // left over from the one before.
    const std::vector<TStatusCase> statuses = {
        {"plain", false, "", 19},
        {"do not disturb", true, "", 21},
        {"alternate number", false, "2200", 22},
        {"both", true, "2200", 23},
    };
    // The names of failed steps are gathered inside the dialog and reported after it closes, so
    // one wrong picture does not keep the remaining steps from being checked.
    std::vector<std::string> failures;
    bool ran = false;
    QTimer::singleShot(0, form.get(), [&] {
        TStatusForm* status = form->DirectoryActions().StatusForm;
        if (!status) return;
        ran = true;
        const auto check = [&](const std::string& what, const QPixmap& expected) {
            if (!same(status->PresenceRO()->Image, expected) || !same(status->PresenceAmend()->Image, expected))
                failures.push_back(what);
        };
        // Opened on the idle phone; Edit fills the editor with the same picture.
        status->PresenceEditButtonClick();
        check("on hook", SharedPicture(11));
        // The phone's changes reach both frames through the device's screen refresh.
        device->UpdateCallStatus(false, call(console::DEVT_RINGINGIN));
        check("ringing", SharedPicture(14));
        device->UpdateCallStatus(false, call(console::DEVT_CONNECTED));
        check("talking", SharedPicture(16));
        // A presence status outranks the phone.
        for (const TStatusCase& c : statuses) {
            auto contactStatus = std::make_unique<TOPRContactStatus>();
            contactStatus->Ref = "CS1";
            contactStatus->DND = c.dnd;
            contactStatus->DefaultContactNo = c.alternate;
            contactStatus->SetPresenceStatus(Dir().FindPresenceStatus("PS1"));
            smith->SetContactStatus(std::move(contactStatus));
            // The phone is reported as connected while the contact has a status. The picture must
            // stay that of the status and not turn into the talking one, 16, seen a moment ago.
            device->UpdateCallStatus(true, call(console::DEVT_CONNECTED));
            check(c.name, SharedPicture(c.picture));
        }
        // The status gone, the phone shows again once it changes.
        smith->SetContactStatus(nullptr);
        device->UpdateCallStatus(false, call(console::DEVT_ONHOOK));
        check("cleared", SharedPicture(11));
        status->reject();
    });
    QAction* action = form->NamedAction("StatusPresenceAction");
    action->setEnabled(true);
    action->trigger();
    EXPECT_TRUE(ran);
    // front() is evaluated just when the check fails, and the list is not empty then, so the
    // message is there whenever it is needed.
    EXPECT_TRUE(failures.empty()) << failures.front();
}

// The environment applied while the status window is open: its Edit
// follows the operator's presence right; the rest of the window repaints.
TEST_F(ContactActionsTest, AnOpenStatusWindowsEditFollowsThePresenceRight)
{
    Person("CON1", "Smith", "2100");
    SelectFirstInternal();
    TLocalEnvironment* environment = form->LocalEnvironment();
    ASSERT_NE(environment, nullptr);
    std::vector<bool> shown;
    QTimer::singleShot(0, form.get(), [&] {
        TStatusForm* status = form->DirectoryActions().StatusForm;
        if (!status) return;
        // Goes from off to on and back, so the button has to follow in both directions while the
        // window stays open.
        for (const bool right : {false, true, false}) {
            environment->Presence = right;
            environment->ApplyEnvironment();
            // Asks whether the button would show if its parent did, so the answer depends on the
            // button's own state and not on the rest of the window.
            shown.push_back(status->EditButton()->isVisibleTo(status->PresenceRO()->parentWidget()));
        }
        status->reject();
    });
    QAction* action = form->NamedAction("StatusPresenceAction");
    action->setEnabled(true);
    action->trigger();
    EXPECT_EQ(shown, (std::vector<bool>{false, true, false}));
    // Applying the environment must leave the panel free to repaint. A panel whose updates stayed
    // switched off would keep showing its old content.
    EXPECT_TRUE(form->RightBasePanel->updatesEnabled());
}

// A call is tied to the contact given, else to the contact whose number it
// is; a reference kept from before the call was re-established comes first.
TEST_F(ContactActionsTest, ACallIsTiedToTheContactOwningItsNumber)
{
    TContactRepository* smith = Person("CON1", "Smith", "2100");
    Person("CON2", "Jones", "2200");
    struct TCase {
        const char* Name;
        TContactRepository* Contact;
        std::string Number, Original, Expected;
    };
    // The order of precedence shows in the first and last rows. A contact that is given wins over
    // the number 2200, which belongs to Jones, and a reference kept from before wins over that
    // number too. Blanks and dashes in a number do not count.
    const std::vector<TCase> cases = {
        {"contact given", smith, "2200", "", "CON1"},
        {"number of a contact", nullptr, "2200", "", "CON2"},
        {"number written with blanks and dashes", nullptr, " 22-00 ", "", "CON2"},
        {"number of nobody", nullptr, "2999", "", ""},
        {"no number", nullptr, "", "", ""},
        {"reference kept from before", nullptr, "2200", "CON9", "CON9"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCallObject call(form->Context().CallSequence);
        // Starts with a false reference, so a call that finds no contact must be cleared and
        // cannot keep what it had.
        call.CallForHdrRef = "stale";
        call.OriginalCallForHdrRef = c.Original;
        form->AssignContactRefToCallObject(&call, c.Contact, c.Number);
        EXPECT_EQ(call.CallForHdrRef, c.Expected);
        // The kept reference serves once. If it stayed, a later assignment would go back to the
        // old contact in place of the new one.
        EXPECT_EQ(call.OriginalCallForHdrRef, "");
    }
}

TEST_F(ContactActionsTest, TheDirectoryMenuFollowsTheListAndTheContactRights)
{
    form->Context().G_Operator_Registry->AllowCallParking = true;
    TLocalEnvironment& rights = *form->LocalEnvironment();
    // Call parking allowed, the personal park is offered.
    rights.ApplyEnvironment();
    struct TCase {
        const char* name;
        bool external;
        bool create, del, write;
        std::vector<std::string> shown;  // besides the entry actions
        const char* source = "NATIVE";   // the contact source
    };
    // The rows show which rights each entry needs: adding a contact takes both create and write,
    // deleting one takes delete alone, and the two lamp entries take write in the internal list.
    // Deleting a number is offered in the external list with all rights, but not while the
    // contacts are in the database.
    const std::vector<TCase> cases = {
        {"internal, all rights", false, true, true, true,
         {"Add Contact...", "Delete Contact...", "Remove Number From BLF...", "Add Number To BLF..."}},
        {"internal, write only", false, false, false, true, {"Remove Number From BLF...", "Add Number To BLF..."}},
        {"internal, create and delete without write", false, true, true, false, {"Delete Contact..."}},
        {"external, create and delete without write", true, true, true, false, {"Delete Contact..."}},
        {"external, all rights", true, true, true, true, {"Add Contact...", "Delete Contact...", "Delete Number..."}},
        {"external, all rights, contacts in the database", true, true, true, true,
         {"Add Contact...", "Delete Contact..."}, "DIRECT"},
        {"external, none", true, false, false, false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        form->Context().G_Operator_Registry->ContactSourceType = c.source;
        // The internal and external rights always get the same values, so a difference between the
        // two menus comes from the list it is made for and not from the rights.
        rights.IntContactsCreate = rights.ExtContactsCreate = c.create;
        rights.IntContactsDelete = rights.ExtContactsDelete = c.del;
        rights.IntContactsWrite = rights.ExtContactsWrite = c.write;
        QMenu* menu = form->DirectoryActions().PrepareDirectoryMenu(c.external);
        ASSERT_NE(menu, nullptr);
        std::vector<std::string> shown;
        bool answer = false, park = false, status = false;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible()) continue;
            const std::string text = a->text().toStdString();
            // The current calls' Answer is never the directory's.
            EXPECT_NE(a, form->NamedAction("CallControlAnswerAction"));
            if (a == form->NamedAction("CallControlBLFAnswerAction")) answer = true;
            else if (a == form->NamedAction("PersonalCallParkAction")) park = true;
            else if (a->menu()) status = true;
            // Just the actions that depend on rights are gathered, in the order of the menu. The
            // entry actions are covered by the three flags, which are true for the internal list
            // alone.
            for (QAction* r : form->DirectoryActions().ContactsRightsActions)
                if (a == r) shown.push_back(text);
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(answer, !c.external);
        EXPECT_EQ(park, !c.external);
        EXPECT_EQ(status, !c.external);
    }
    // The call actions stay on the toolbar whatever the menu showed.
    EXPECT_TRUE(form->NamedAction("CallControlBLFAnswerAction")->isVisible());
}

TEST_F(ContactActionsTest, ThePresenceWarningIsMadeOnceWithTheCallActions)
{
    ASSERT_NE(form->PresenceSetWarningForm, nullptr);
    EXPECT_EQ(form->PresenceSetWarningForm->CallControlActionToolBar()->actions().size(), 9);
    EXPECT_FALSE(form->PresenceSetWarningForm->isVisible());
}

TEST_F(ContactActionsTest, TheRetrievedCallOptionsNameTheCallsContact)
{
    Person("CON1", "Smith", "2100");
    // A second number makes the alternate numbers worth offering for Smith. The number 2999
    // belongs to nobody, so for that call the action is disabled and the label shows the bare
    // number.
    Dir().Contacts->AddContactNumber({"CON1M", "CON1", 3, "07700", ""});
    QMenu* menu = form->CallListsController().RetrievedCallMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->menuAction()->isVisible());
    const std::string caption = form->Context().Texts.strRETRIEVED_CALL_OPTIONS_TEXT;
    struct TCase {
        const char* forExt;
        std::string label;
        bool alternates;
    };
    const std::vector<TCase> cases = {
        {"2100", caption + " - Smith (2100)", true},
        {"2999", caption + " - 2999", false},
    };
    int id = 50;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.forExt);
        auto* call = new TCallObject(form->Context().CallSequence);
        call->IPCID = ++id;
        call->CallStatus = 2;
        call->CallCategory = 1;
        call->CallForExt = c.forExt;
        form->Context().CallMatchingList.AddCall(call);
        form->CallPanels().Lists().GP_UpdateCallDisplay(call, TCallLists::modeAdd, form->CallPanels().CurrentBox());
        // Each case adds another current call at the end of the list, so the last line is the one
        // to select. The menu's label must then follow the newly selected call.
        form->CallPanels().CurrentBox().Select(form->CallPanels().CurrentBox().Count() - 1);
        form->CallListsController().SetupContactCallState();
        EXPECT_TRUE(menu->menuAction()->isVisible());
        EXPECT_EQ(menu->menuAction()->text().toStdString(), c.label);
        EXPECT_EQ(form->NamedAction("ContactsViewAlternateNumbersAction")->isEnabled(), c.alternates);
    }
}

// The retrieved call's menu enables the meetings of the call's contact and
// opens them (not those of a directory selection).
TEST_F(ContactActionsTest, TheRetrievedCallOptionsOpenTheCallsContactsMeetings)
{
    Person("CON1", "Smith", "2100", "smith@example.com");
    Person("CON2", "Jones", "2200", "jones@example.com");
    TDirectoryLoader& loader = form->DirectoryPanels()->Loader();
    // Feeds one record to the loader and repeats the call until it reports that nothing is left.
    // Profile, meeting and link are loaded in that order, which gives Smith a meeting and leaves
    // Jones without.
    const auto run = [&loader](bool (TDirectoryLoader::*process)(TRuntimeEventItem&), auto item) {
        TRuntimeEventItem job;
        auto list = std::make_unique<TDownloadList>();
        list->Records.push_back(std::make_unique<TDownloadCopy<decltype(item)>>(item));
        job.EventObject = std::move(list);
        while ((loader.*process)(job)) {
        }
    };
    common::TCalendarProfileItem profile;
    profile.ProfileRef = "PR1";
    profile.EmailAddress = "smith@example.com";
    run(&TDirectoryLoader::ProcessExchangeProfiles, profile);
    common::TCalendarMeetingItem meeting;
    meeting.MeetingRef = "M1";
    meeting.Subject = "Budget";
    meeting.StartTime = 46000.5;
    meeting.EndTime = 46000.6;
    run(&TDirectoryLoader::ProcessExchangeMeetings, meeting);
    common::TCalendarProfileMeetingItem link;
    link.MeetingRef = "M1";
    link.ProfileRef = "PR1";
    link.RequiredInd = 'R';
    run(&TDirectoryLoader::ProcessExchangeProfileMeetings, link);

    form->show();
    // No directory entry is selected and the focus is on the current calls, so the meetings action
    // has to take its contact from the call.
    form->CurrentCallList->setFocus();
    QAction* action = form->NamedAction("ContactsViewMeetingsAction");
    struct TCase {
        const char* forExt;
        bool meetings;
    };
    int id = 70;
    // Jones's call comes first and Smith's last. The action thus has to go from disabled to
    // enabled, and Smith's call is still the selected one when the meetings are opened below.
    for (const TCase& c : {TCase{"2200", false}, TCase{"2100", true}}) {
        SCOPED_TRACE(c.forExt);
        auto* call = new TCallObject(form->Context().CallSequence);
        call->IPCID = ++id;
        call->CallStatus = 2;
        call->CallCategory = 1;
        call->CallForExt = c.forExt;
        form->Context().CallMatchingList.AddCall(call);
        form->CallPanels().Lists().GP_UpdateCallDisplay(call, TCallLists::modeAdd, form->CallPanels().CurrentBox());
        form->CallPanels().CurrentBox().Select(form->CallPanels().CurrentBox().Count() - 1);
        form->CallListsController().SetupContactCallState();
        EXPECT_EQ(action->isEnabled(), c.meetings);
    }
    std::string subject;
    QTimer::singleShot(0, form.get(), [&] {
        if (TMeetingsForm* dialog = form->DirectoryActions().MeetingsForm) {
            subject = dialog->SubjectEdit->text().toStdString();
            dialog->reject();
        }
    });
    action->trigger();
    EXPECT_EQ(subject, "Budget");
}

// A busy-lamp device's change renews the held calls held for its number
// and the presence warning shown for it.
// While the presence warning shows, the window's call actions and keys act
// on the number chosen in its alternate numbers list: choosing a line sets
// the toolbar's buttons for it, its Call calls that number, and digits
// typed in the list dial.
TEST_F(ContactActionsTest, ThePresenceWarningsButtonsAndKeysActOnItsChosenNumber)
{
    TContactRepository* smith = Person("CON1", "Smith", "2100");
    Dir().Contacts->AddContactNumber({"CON1M", "CON1", 3, "07700900123", ""});
    auto presence = std::make_unique<TOPRPresenceStatus>();
    presence->Ref = "PS1";
    presence->DisplayName = "Away";
    Dir().AddPresenceStatus(std::move(presence));
    auto status = std::make_unique<TOPRContactStatus>();
    status->Ref = "CS1";
    status->SetPresenceStatus(Dir().FindPresenceStatus("PS1"));
    smith->SetContactStatus(std::move(status));
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QAction* callAction = form->NamedAction("CallControlCallAction");
    form->GP_SetupToolButtonState();
    EXPECT_FALSE(callAction->isEnabled());  // nothing chosen in the window

    TPresenceSetWarningForm& warning = *form->PresenceSetWarningForm;
    const TRegistryObject& s = *form->Context().G_Operator_Registry;
    // There is no call behind this warning, hence the null. The columns and the order of the
    // numbers come from the settings, so the line wanted below is looked up by its number and not
    // by its position.
    warning.SetEnvironment(nullptr, smith, smith->ContactStatus.get(), s.AlternateNoColumns, s.AlternateNoOrder);
    warning.show();
    warning.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&warning));
    QTreeWidget* numbers = warning.AlternateNumbersFrame()->List();
    int mobile = -1;
    for (int row = 0; row < numbers->topLevelItemCount(); ++row)
        if (warning.AlternateNumbersFrame()->Lines()[size_t(row)]->GetNumber() == "07700900123") mobile = row;
    ASSERT_GE(mobile, 0);
    numbers->setFocus();
    numbers->setCurrentItem(numbers->topLevelItem(mobile));
    // Making an item current is not a click, so the signal is sent by hand. It is what tells the
    // window that the operator chose this line, and the toolbar's buttons are set for it.
    emit numbers->itemClicked(numbers->topLevelItem(mobile), 1);
    EXPECT_EQ(form->GP_SelectedDisplayObject(), warning.SelectedEntry());
    EXPECT_TRUE(callAction->isEnabled());

    // A digit typed in the list goes to the window's dialling box.
    warning.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&warning));
    numbers->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return numbers->hasFocus(); }));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5");
    QApplication::sendEvent(numbers, &press);
    EXPECT_EQ(form->InternalDialingBox->text(), "5");
    // Takes the typed digit out again. The call below must go to the number chosen in the list,
    // with nothing waiting in the dialling box.
    form->ClearDialingBox();

    callAction->trigger();
    std::optional<console::testing::TReceivedRecord> made;
    // Passes over other call control records until one has 5 at offset 52. The loop also ends when
    // no record comes within 20 seconds; made is then empty and the next check fails.
    while ((made = server.NextRecordOf(common::crtCallControl, std::chrono::seconds(20))))
        if (common::GetUInt32(made->Bytes, 52) == 5) break;  // make call
    ASSERT_TRUE(made.has_value());
    EXPECT_NE(common::GetFixedText(made->Bytes, 76, 41).find("07700900123"), std::string::npos);
    warning.reject();
}

TEST_F(ContactActionsTest, ADevicesChangeRenewsItsHeldCallsAndThePresenceWarning)
{
    TContactRepository* smith = Person("CON1", "Smith", "2100");
    TInternalDevice* device = Dir().LinkDevice(smith->GetNumberOfType(1));
    ASSERT_NE(device, nullptr);
    auto* call = new TCallObject(form->Context().CallSequence);
    call->IPCID = 81;
    call->CallCategory = 1;
    call->ServiceQReason = "Held";
    call->CallForExt = "2100";
    call->HeldNotes = "first";
    form->Context().CallMatchingList.AddCall(call);
    form->CallPanels().Lists().GP_UpdateHeldCallDisplay(call, TCallLists::modeAdd);
    ASSERT_EQ(form->CallPanels().HeldCallLines().size(), 1u);
    ASSERT_EQ(form->CallPanels().HeldCallLines()[0]->Notes, "first");

    auto status = std::make_unique<TOPRContactStatus>();
    status->Ref = "CS1";
    smith->SetContactStatus(std::move(status));
    const TRegistryObject& s = *form->Context().G_Operator_Registry;
    form->PresenceSetWarningForm->SetEnvironment(call, smith, smith->ContactStatus.get(), s.AlternateNoColumns,
                                                 s.AlternateNoOrder);
    form->PresenceSetWarningForm->show();
    const std::string before = form->PresenceSetWarningForm->PhoneStatusLabel()->text().toStdString();

    // Changed on the call alone, which the held line does not notice by itself. The line shows the
    // new notes only when the device's refresh reaches the calls held for 2100.
    call->HeldNotes = "second";
    device->DoNotDisturb = true;
    form->Context().InternalDevices->OnRefresh(*device);
    EXPECT_EQ(form->CallPanels().HeldCallLines()[0]->Notes, "second");
    EXPECT_EQ(form->PresenceSetWarningForm->PhoneStatusLabel()->text().toStdString(),
              TInternalDevice::TStatusTexts{}.DoNotDisturb);
    // The label must have shown something else before the refresh, or the comparison above would
    // prove nothing.
    EXPECT_NE(before, TInternalDevice::TStatusTexts{}.DoNotDisturb);
    form->PresenceSetWarningForm->hide();
}

TEST_F(ContactActionsTest, ContactDetailsOfACallWithoutContactMakeOneAndTheCallRefersToIt)
{
    // The same pair of answers as when a contact is added from the directory. The reference CON9
    // appears nowhere else in this test, so finding it in the call shows that it came from the
    // server's answer.
    server.OnRequest(common::cwrAmendContactDetails, [](const console::testing::TReceivedRecord& request) {
        std::string confirmation;
        common::AppendOnlineConfirmation(confirmation, static_cast<int32_t>(request.Header.InvokeId), "CON9");
        common::TRecordChange change = common::RecordChangeOf("CON9", "", "CON9", 14, 1, common::ICDDS_ADD);
        return std::vector<std::string>{confirmation, common::EncodeRecordChange(change)};
    });
    auto* call = new TCallObject(form->Context().CallSequence);
    call->IPCID = 60;
    call->CallStatus = 2;
    call->CallCategory = 1;
    call->CLI = "01632960001";
    call->CallForExt = "2300";
    form->Context().CallMatchingList.AddCall(call);
    form->CallPanels().Lists().GP_UpdateCallDisplay(call, TCallLists::modeAdd, form->CallPanels().CurrentBox());
    form->CallPanels().CurrentBox().Select(0);
    form->show();
    // With the focus on the current calls, the action works on the selected call. No contact has
    // its number 2300, so the editor opens on a new contact with that number filled in.
    form->CurrentCallList->setFocus();
    std::string prepared;
    QTimer::singleShot(0, form.get(), [&] {
        TUpdateContactForm* editor = form->DirectoryActions().ContactEditor;
        if (!editor) return;
        // A new internal contact with the call's number.
        prepared = editor->NumberEdit(1)->text().toStdString() + "/" +
                   std::to_string(!editor->NumberEdit(1)->isHidden());
        editor->DetailEdit(KindLastName)->setText("New");
        editor->OKButtonClick();
        QTimer::singleShot(60000, editor, [editor] { editor->reject(); });
    });
    form->DirectoryActions().ContactsPropertiesActionExecute();
    EXPECT_EQ(prepared, "2300/1");
    EXPECT_EQ(call->ContactID, "CON9");
}

TEST_F(ContactActionsTest, DisplaySalutationIsThePreferenceAndDeleteNumberAsksFirst)
{
    TRegistryObject& settings = *form->Context().G_Operator_Registry;
    for (const bool on : {false, true}) {
        // Triggers the action only if it is not yet in the wanted state, so the loop tests both
        // values whatever the setting was at the start.
        if (form->ViewDisplaySalutationAction->isChecked() != on) form->ViewDisplaySalutationAction->trigger();
        EXPECT_EQ(settings.DisplaySalutation, on);
    }

    // An external entry's number is deleted after Yes only.
    Dir().Contacts->AddContact(std::make_unique<TContactDetails>(Dir(), "CON5"));
    TContactDetails* acme = Dir().Contacts->FindContact("CON5");
    Dir().Contacts->UpdateContactItem(acme, "P2", 1, "Acme", "CON5L");
    Dir().Contacts->AddContactNumber({"NUM5", "CON5", 4, "01632960005", ""});
    Dir().CreateDisplayObjects(nullptr, acme->Repository.get(), false);
    TDirectoryPanel& external = form->DirectoryPanels()->External();
    ASSERT_GT(external.Model->rowCount(), 0);
    external.View->selectionModel()->select(external.Model->index(0, 1),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // No comes first and must send nothing. The request and the single entry in DeleteNumbers,
    // checked after the loop, then belong to Yes; an extra request after No would leave two
    // entries.
    for (const int answer : {int(mrNo), int(mrYes)}) {
        answer_ = answer;
        boxes_.clear();
        form->DirectoryActions().ContactsDeleteNumberActionExecute();
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].Text, "If you delete this number it will no longer exist in the system.\n\n"
                                  "Are you sure you want to delete this number?\n\n");
        EXPECT_EQ(boxes_[0].Caption, "Delete Number");
        EXPECT_EQ(boxes_[0].Kind, TBoxKind::bkQuestion);
        EXPECT_EQ(boxes_[0].Default, mrNo);
    }
    auto request = NextContactRequest({common::cwrDeleteContactNumber});
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(common::GetFixedText(request->Bytes, 8, 10), "NUM5");
    EXPECT_EQ(form->Context().G_InvokeIDs.DeleteNumbers,
              (std::vector<std::string>{std::to_string(request->Header.InvokeId)}));
}

namespace {

// The next busy-lamp amendment the server receives (other records before it
// are passed over) names the directory group, the lamp's state and the
// contact.
void ExpectLampAmendment(console::testing::TFakeServer& server, const std::string& group, char lamp,
                         const std::string& contact)
{
    const auto amend = server.NextRecordOf(common::cwrAmendDirGroupNumber, std::chrono::seconds(20));
    ASSERT_TRUE(amend.has_value());
    // Checked before the fixed offsets are read: the group takes bytes 18 to 27, the lamp byte 28
    // and the contact bytes 29 to 38. The function returns void because the ASSERT macros need
    // that.
    ASSERT_GT(amend->Bytes.size(), 39u);
    EXPECT_EQ(common::GetFixedText(amend->Bytes, 18, 10), group);
    EXPECT_EQ(amend->Bytes[28], lamp);
    EXPECT_EQ(common::GetFixedText(amend->Bytes, 29, 10), contact);
}

}  // namespace

// Through the real start-up with the contact source "DIRECT": the contact
// database's details that the server sends at logon reach the local
// environment (the password descrambled, never logged), the panes' database
// search connects with them, and a misspelt name finds its contact.
TEST_F(MainWindowTest, ADirectConsoleSearchesTheDatabaseTheServerNames)
{
    console::testing::TContactDB db(console::testing::TDBKind::SQLite);
    ASSERT_TRUE(db.Valid()) << db.Error();
    db.CreateTables();
    // All three contacts are in G1, the group that ConnectToContactDatabase() allots to the
    // operator. The two named Jones serve the later search, where one has an alternate and the
    // other has none.
    db.AddContact({.Ref = "C1", .First = "Ann", .Last = "Smith", .Extension = "2001", .Groups = {"G1"}});
    db.AddContact({.Ref = "C2", .First = "Bob", .Last = "Jones", .Extension = "2002", .Groups = {"G1"}});
    db.AddContact({.Ref = "C3", .First = "Cy", .Last = "Jones", .Extension = "2003", .Groups = {"G1"}});
    StoreSettings([this](TRegistryObject& s) {
        s.UsePhoneticSearching = true;
        s.LoggingOn = true;
        s.SetGeneralLogLocation((dir_ / "logs").string());
    });
    ASSERT_NO_FATAL_FAILURE(StartLoggedOn());
    ASSERT_NO_FATAL_FAILURE(ConnectToContactDatabase(db));
    EXPECT_EQ(form->LocalEnvironment()->DatabaseDetails.Text("Password"), "Pa55-word");
    TDirectoryPanels& panels = *form->DirectoryPanels();
    TDirectoryPanel& internal = panels.Internal();
    TFilterAlignEdit* last = nullptr;
    // Finds the search field by its database column, as its place depends on the configured
    // columns. A field may have no column, hence the test for null.
    for (size_t i = 0; i < internal.Edits.size(); ++i)
        if (internal.EditColumns[i] && internal.EditColumns[i]->FieldName == "LAST_NAME") last = internal.Edits[i];
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return last->isEnabled(); }));
    last->setText("Smyth");
    panels.PerformSearch(1);
    TDirectoryListModel& model = *internal.Model;
    // Waits for the filter as well as the row count, so a list that happens to hold one row before
    // the search is not taken for its result. The phonetic search must find Smith for "Smyth".
    ASSERT_TRUE(PumpUntil([&] { return model.Shown().Filter && model.rowCount() == 1; }));
    EXPECT_EQ(model.Row(0)->GetFullName(), "Ann Smith");

    // A call's number finds its contact in the database's summary.
    TCallObject call(form->Context().CallSequence);
    form->AssignContactRefToCallObject(&call, nullptr, "2002");
    EXPECT_EQ(call.CallForHdrRef, "C2");
    // The call refers to C2 from the lookup before. A number that no contact has must clear that
    // and not leave Bob's reference in place.
    form->AssignContactRefToCallObject(&call, nullptr, "2999");
    EXPECT_EQ(call.CallForHdrRef, "");

    // A presence status of a database contact lands on the contact the
    // search result shows, its alternate number named by its owner.
    auto holiday = std::make_unique<TOPRPresenceStatus>();
    holiday->Ref = "PS1";
    holiday->DisplayName = "Holiday";
    panels.Directory().AddPresenceStatus(std::move(holiday));
    TRuntimeEventItem job;
    auto statuses = std::make_unique<TDownloadList>();
    TConfigItemRow row;
    row.Layout = common::ItemRecordLayout(common::sirContactStatus);
    row.Record.Header.RecordType = common::sirContactStatus;
    const std::map<std::string, std::string> values = {{"Contact_Status_Ref", "CS1"}, {"Contact_Unique_Ref", "C1"},
                                                       {"Presence_Status_Ref", "PS1"}, {"Default_Contact_No", "2002"}};
    // The record needs a value for each field of the layout, in the layout's order. The four named
    // fields get the test's values, and the others get an empty text or 0 according to their kind,
    // so a longer layout still fits.
    for (const auto& field : row.Layout->Fields) {
        const auto at = values.find(field.Name);
        if (at != values.end())
            row.Record.Fields.emplace_back(at->second);
        else if (field.Kind == common::TItemFieldKind::ShortText)
            row.Record.Fields.emplace_back(std::string());
        else
            row.Record.Fields.emplace_back(int64_t{0});
    }
    statuses->Records.push_back(std::make_unique<TDownloadCopy<TConfigItemRow>>(std::move(row)));
    job.EventObject = std::move(statuses);
    while (panels.Loader().ProcessContactStatus(job)) {
    }
    const TContactRepository* ann = model.Row(0)->Repository;
    ASSERT_NE(ann->ContactStatus, nullptr);
    EXPECT_EQ(ann->ContactStatus->GetStatusText(), "Holiday");
    EXPECT_EQ(ann->ContactStatus->GetAlternateText(), "Bob Jones (2002)");

    // Contact details of the database contact open the editor on the
    // contact read from the contact tables (not on a new contact); while
    // they cannot be read, no editor opens.
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    internal.View->setFocus();
    internal.View->selectionModel()->select(model.index(0, 1),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    bool opened = false;
    // At this point the tables of items and numbers do not exist, so the contact cannot be read
    // and this code should find no editor. The events are run once more after the action, to let
    // the timer fire outside a dialog.
    QTimer::singleShot(0, form.get(), [&] {
        if (TUpdateContactForm* editor = form->DirectoryActions().ContactEditor) {
            opened = true;
            editor->reject();
        }
    });
    form->DirectoryActions().ContactsPropertiesActionExecute();
    QApplication::processEvents();
    EXPECT_FALSE(opened);
    // With these two tables in place the same action can read the contact. One of the items
    // inserted below has a property the console does not know, which must be logged without
    // spoiling the rest.
    db.CreateTable(*server::FindSchemaTable("Contact_Items"));
    db.CreateTable(*server::FindSchemaTable("Contact_Numbers"));
    // An item of a property the console does not know is logged; the
    // editor opens with the others.
    db.Exec("insert into Contact_Items (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, Property_Data, "
            "Property_Seq) values ('I1', 'C1', 'CPN000005', 'Smith', 1), ('I2', 'C1', 'CPN999999', 'x', 1)");
    db.Exec("insert into Contact_Numbers (Number_Unique_Ref, Contact_Unique_Ref, Device_Type, Device_Number, "
            "DataSourceType) values ('N1', 'C1', 'INTNL', '2001', '')");
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    internal.View->setFocus();
    internal.View->selectionModel()->select(model.index(0, 1),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    std::string shown;
    QTimer::singleShot(0, form.get(), [&] {
        if (TUpdateContactForm* editor = form->DirectoryActions().ContactEditor) {
            shown = editor->DetailEdit(KindLastName)->text().toStdString() + "/" +
                    editor->NumberEdit(1)->text().toStdString() + "/" +
                    (editor->DeleteButton()->isHidden() ? "new" : "existing");
            editor->reject();
        }
    });
    link->Agent().SetPermissions(ContactRightsOnly());
    form->DirectoryActions().ContactsPropertiesActionExecute();
    // The last part is taken from the Delete button, which is hidden for a new contact. "existing"
    // thus shows that the editor works on the stored record.
    EXPECT_EQ(shown, "Smith/2001/existing");

    // Adding her number to the lamps asks the server to amend her
    // directory-group number, read from the database.
    answer_ = mrYes;
    form->DirectoryActions().ContactsRightsActions[3]->setEnabled(true);
    form->DirectoryActions().ContactsRightsActions[3]->trigger();
    ASSERT_NO_FATAL_FAILURE(ExpectLampAmendment(server, "G1", 'Y', "C1"));

    // An alternate given to the contact at the server is read again from
    // the database and becomes the contact's line.
    auto alternateProperty = std::make_unique<TContactProperty>();
    alternateProperty->Ref = "CPN000052";
    alternateProperty->Name = "ALTERNATE_CONTACT_REF";
    panels.Directory().Properties.Add(std::move(alternateProperty));
    // The contact's links must be held by the search before the change is announced, and no
    // alternate may be there yet. The wait below then measures the effect of the announcement
    // alone.
    ASSERT_NE(panels.DBSearchThread()->FindLinks("C1"), nullptr);
    EXPECT_FALSE(ann->HasAlternates());
    // The row is written before the change is pushed. The announcement carries references but not
    // the alternate's own reference, so the console has to read that from the table, and the row
    // must be there by then.
    db.Exec("insert into Contact_Summary_Alternate (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, "
            "Property_Data, Property_Seq) values ('A1', 'C1', 'CPN000052', 'C2', 1)");
    server.Push(common::EncodeRecordChange(common::RecordChangeOf("A1", "C1", "CPN000052", 35, 1, common::ICDDS_ADD)));
    ASSERT_TRUE(PumpUntil([&] { return ann->Alternates.Count() == 1; }));
    EXPECT_EQ(ann->Alternates.At(0)->GetFullName(), "Bob Jones");
    EXPECT_EQ(ann->Alternates.At(0)->GetNumber(), "2002");

    // A listed contact with an alternate shows the alternates picture on
    // its row before anyone selects it; one without shows none.
    db.Exec("insert into Contact_Summary_Alternate (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, "
            "Property_Data, Property_Seq) values ('A3', 'C3', 'CPN000052', 'C1', 1)");
    last->setText("Jones");
    panels.PerformSearch(1);
    // The row count alone could be met by another list, so the second row's name is checked too.
    // Bob is then row 0 without an alternate, and Cy is row 1 with one.
    ASSERT_TRUE(PumpUntil([&] { return model.rowCount() == 2 && model.Row(1)->GetFullName() == "Cy Jones"; }));
    const auto& pictures = model.PictureColumns();
    const auto alternates = std::find(pictures.begin(), pictures.end(), TDirectoryListModel::pkAlternates);
    ASSERT_NE(alternates, pictures.end());
    const auto pictureOf = [&](int row) {
        return model.index(row, static_cast<int>(alternates - pictures.begin()))
            .data(Qt::DecorationRole)
            .value<QPixmap>()
            .toImage();
    };
    const QImage alternatesPicture = SharedPicture(TCustomDisplayObject::apAlternates).toImage();
    EXPECT_FALSE(alternatesPicture.isNull());
    EXPECT_EQ(pictureOf(1), alternatesPicture);
    EXPECT_NE(pictureOf(0), alternatesPicture);
    // The picture must not depend on the alternates having been loaded: the contact still holds
    // none, although its row already shows that there are some.
    EXPECT_EQ(model.Row(1)->Repository->Alternates.Count(), 0);

    form->CloseWithoutAsking = true;
    // The window is destroyed before the logs are read, so that what it writes up to its end can
    // be found.
    form.reset();
    // The console's log names the step that met each failure of the tables.
    const std::string log = ReadLogs(dir_ / "logs");
    for (const char* line : {"\"EXCEPTION\",\"TDBSearchThread.CreateContactObject\",",
                             "\"EXCEPTION\",\"TDBSearchThread.UpdateContactItemDetails\",\"No contact property CPN999999\""})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// With the contact source "DIRECT", Contact Details on a current call open
// the editor on the caller's contact as the contact database has it, though
// no search has listed it; a call from a number no contact has still opens
// a new contact. Ticking the busy-lamp box of the caller's contact asks the
// server to amend its directory-group number.
TEST_F(MainWindowTest, ACallersDatabaseContactOpensInTheEditorAndItsLampBoxIsSent)
{
    console::testing::TContactDB db(console::testing::TDBKind::SQLite);
    ASSERT_TRUE(db.Valid()) << db.Error();
    db.CreateTables();
    // Both tables are made before the logon here, as this test is about a contact that can be read
    // from the start.
    db.CreateTable(*server::FindSchemaTable("Contact_Items"));
    db.CreateTable(*server::FindSchemaTable("Contact_Numbers"));
    db.AddContact({.Ref = "C2", .First = "Bob", .Last = "Jones", .Extension = "2002", .Groups = {"G1"}});
    db.Exec("insert into Contact_Items (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, Property_Data, "
            "Property_Seq) values ('I1', 'C2', 'CPN000005', 'Jones', 1)");
    db.Exec("insert into Contact_Numbers (Number_Unique_Ref, Contact_Unique_Ref, Device_Type, Device_Number, "
            "DataSourceType) values ('NC2', 'C2', 'INTNL', '2002', '')");
    logonReply.MaxIntDeviceDigits = 4;
    ASSERT_NO_FATAL_FAILURE(StartLoggedOn());
    ASSERT_NO_FATAL_FAILURE(ConnectToContactDatabase(db));
    link->Agent().SetPermissions(ContactRightsOnly());
    // The database contacts held by the window. The last check asks them for C2, which must be
    // gone once the editor that needed it has closed.
    TDBContacts& held = *form->DirectoryPanels()->DBContacts();

    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Makes a current call from the given number, selects it as the last line and gives the list
    // the focus, so Contact Details works on this call.
    const auto callFrom = [&](int32_t id, const char* cli) {
        auto* call = new TCallObject(form->Context().CallSequence);
        call->IPCID = id;
        call->CallStatus = 2;
        call->CallCategory = 1;
        call->CLI = cli;
        form->Context().CallMatchingList.AddCall(call);
        TQtCallListBox& current = form->CallPanels().CurrentBox();
        form->CallPanels().Lists().GP_UpdateCallDisplay(call, TCallLists::modeAdd, current);
        current.Select(current.Count() - 1);
        form->CurrentCallList->setFocus();
    };
    // What the editor shows: last name / extension / lamp / existing or new.
    const auto openEditor = [&](const std::function<void(TUpdateContactForm&)>& act) {
        // Opens the editor on the selected call, notes what it shows and lets the caller's
        // function finish the dialog. That function must see to it that the editor closes, since
        // the action returns only then. An empty result means that no editor opened.
        std::string shown;
        QTimer::singleShot(0, form.get(), [&] {
            TUpdateContactForm* editor = form->DirectoryActions().ContactEditor;
            if (!editor) return;
            shown = editor->DetailEdit(KindLastName)->text().toStdString() + "/" +
                    editor->NumberEdit(1)->text().toStdString() + "/" +
                    (editor->BLFBox()->isChecked() ? "lamp" : "no lamp") + "/" +
                    (editor->DeleteButton()->isHidden() ? "new" : "existing");
            act(*editor);
        });
        form->DirectoryActions().ContactsPropertiesActionExecute();
        return shown;
    };
    const auto cancel = [](TUpdateContactForm& editor) { editor.reject(); };

    callFrom(71, "2999");
    // No contact has 2999, so the editor offers a new one: no last name, the caller's number
    // filled in and the lamp box unticked.
    EXPECT_EQ(openEditor(cancel), "/2999/no lamp/new");

    callFrom(72, "2002");
    EXPECT_EQ(openEditor([](TUpdateContactForm& editor) {
                  editor.BLFBox()->setChecked(true);
                  editor.OKButtonClick();
                  // Still open: the save failed (the checks below say how).
                  QTimer::singleShot(20000, &editor, [&editor] { editor.reject(); });
              }),
              "Jones/2002/no lamp/existing");
    // G1 comes from the database and 'Y' from the ticked box. The caller was never listed by a
    // search, so the group number had to be read for this contact on its own.
    ASSERT_NO_FATAL_FAILURE(ExpectLampAmendment(server, "G1", 'Y', "C2"));
    // The contact read for the editor is not kept after it.
    EXPECT_EQ(held.Find("C2"), nullptr);

    form->CloseWithoutAsking = true;
    form.reset();
}

// While a recorded call is selected the record flash timer swaps the Record
// button's two pictures every second; the button keeps its words.
TEST_F(MainWindowTest, TheRecordFlashTimerSwapsTheRecordPictures)
{
    auto form = Start();
    ASSERT_EQ(form->StartResult(), 0);
    QAction* record = form->CallControlRecordAction;
    TAppTimer& timer = *form->Context().G_AppTimer;
    std::vector<int> seen;
    // The signal is sent for any change of the action, so a picture is noted only when it differs
    // from the last one. The list then shows the swaps and not the number of signals.
    QObject::connect(record, &QAction::changed, record, [&] {
        if (seen.empty() || seen.back() != form->RecordActionImage) seen.push_back(form->RecordActionImage);
    });
    timer.SetRecordFlashTimerOn(true);
    EXPECT_TRUE(PumpUntil([&] { return seen.size() >= 2; }));
    // Stopped before the pictures are checked, so no further swap reaches the list while it is
    // being read.
    timer.SetRecordFlashTimerOn(false);
    ASSERT_GE(seen.size(), 2u);
    // The first swap shows picture 15 and the second goes back to 12, so two entries cover one
    // full round of the flashing.
    EXPECT_EQ(seen[0], 15);
    EXPECT_EQ(seen[1], 12);
    EXPECT_FALSE(record->icon().isNull());
    EXPECT_EQ(record->text().toStdString(), "Record Call");
}
