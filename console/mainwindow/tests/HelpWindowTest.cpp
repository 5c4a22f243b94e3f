// The console's help as the built program has it: the pages in the folder
// "HELP" beside the program, one for every help context of the main window
// and of its dialogs, each reached from the contents; F1 in the main window
// and in its dialogs, the Help commands and the dialogs' Help buttons show
// their page in the console's help window, which stays usable over a modal
// dialog.
#include "console/dialogs/TEmergencyForm.h"
#include "console/dialogs/TLoginForm.h"
#include "console/dialogs/TMeetingsForm.h"
#include "console/dialogs/TOperatorSettingsForm.h"
#include "console/dialogs/TPagingForm.h"
#include "console/dialogs/TSelectPageGroupForm.h"
#include "console/dialogs/TSpeedDialForm.h"
#include "console/dialogs/TStatusForm.h"
#include "console/dialogs/TUpdateContactForm.h"
#include "console/dialogs/TXMLMsgReplyForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/THelpWindow.h"
#include "console/mainwindow/tests/LoggedOnWindowFixture.h"
#include "console/model/TDeviceLists.h"
#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace console;
using console::testing::PumpUntil;

namespace {

// The help folder beside the built program, as the build puts it there.
std::filesystem::path HelpBesideTheProgram() { return std::filesystem::path(CREMULA_PATH).parent_path() / "HELP"; }

std::string PageText(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pages a page links to.
std::set<std::string> LinksOf(const std::string& page)
{
    std::set<std::string> out;
    const QRegularExpression link("href=\"([^\"]+)\"");
    for (auto it = link.globalMatch(QString::fromStdString(page)); it.hasNext();)
        out.insert(it.next().captured(1).toStdString());
    return out;
}

// The help contexts set on `root` and everything under it.
void CollectContexts(QObject* root, std::set<int>& contexts)
{
    // A control's own context, its pop-up menu's and its menu items'.
    const auto collect = [&](const QObject* o) {
        for (const QByteArray& name : o->dynamicPropertyNames()) {
            if (!name.startsWith("helpContext") && name != "popupHelpContext") continue;
            const int context = o->property(name.constData()).toInt();
            if (context > 0) contexts.insert(context);
        }
    };
    collect(root);
    for (QObject* child : root->findChildren<QObject*>()) collect(child);
}

class HelpWindowTest : public console::testing::LoggedOnWindowFixture {
protected:
    HelpWindowTest() : LoggedOnWindowFixture("console_help_") {}
    void SetUp() override
    {
        LoggedOnWindowFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartLoggedOn());
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // No help folder and no page opener given: the program's own, beside
    // it (the test runs beside the built program).
    int Answer(const TPromptRequest& r) override
    {
        boxes.push_back(r.Text);
        return int(mrOk);
    }
    void F1(QWidget* at)
    {
        at->setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : at, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : at, &release);
    }
    // The title of the page the help window shows, empty without one.
    std::string Shown() const
    {
        THelpWindow* help = form->HelpWindow();
        return help && help->isVisible() ? help->Browser->documentTitle().toStdString() : std::string();
    }

    std::vector<std::string> boxes;
};

TEST_F(HelpWindowTest, EveryHelpContextOfTheConsoleHasItsPageBesideTheProgram)
{
    // The contexts of the main window (its lists, panes, actions and the
    // dialogs it keeps) and of the dialogs it opens.
    std::set<int> contexts;
    CollectContexts(form.get(), contexts);
    TConsoleContext& ctx = form->Context();
    TDirectory& directory = form->DirectoryPanels()->Directory();
    TPhoneRoutines& routines = form->ConsoleRoutines()->PhoneRoutines;
    {
        TMeetingsForm meetings(ctx, form.get());
        meetings.SetEnvironment(nullptr, nullptr);
        CollectContexts(&meetings, contexts);
        TSpeedDialSortList speedDials;
        TSpeedDialForm speedDial(ctx, link->Agent(), speedDials, form.get());
        speedDial.SetEnvironment(nullptr);
        CollectContexts(&speedDial, contexts);
        TStatusForm status(ctx, link->Agent(), routines, true, true, form.get());
        CollectContexts(&status, contexts);
        TUpdateContactForm contact(ctx, link->Agent(), routines, directory, form.get());
        CollectContexts(&contact, contexts);
        TPagingForm paging(ctx, directory, form->DeviceLists()->PageMessages, {}, form.get());
        paging.SetEnvironment(nullptr, {}, false);
        CollectContexts(&paging, contexts);
        TXMLMsgReplyForm reply(ctx, {}, form.get());
        CollectContexts(&reply, contexts);
        TSelectPageGroupForm groups(ctx, form.get());
        CollectContexts(&groups, contexts);
        TEmergencyForm emergency(ctx, {}, form.get());
        CollectContexts(&emergency, contexts);
    }
    // The preferences, as Options, Preferences opens them.
    QTimer look;
    bool seen = false;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* preferences = dynamic_cast<TOperatorSettingsForm*>(QApplication::activeModalWidget());
        if (!preferences || seen) return;
        seen = true;
        CollectContexts(preferences, contexts);
        preferences->reject();
    });
    look.start(10);
    form->OptionsPreferencesAction->trigger();
    look.stop();
    ASSERT_TRUE(seen);
    // Among them the ones the main window's help names: its lists, the
    // logon and hold dialogs, the preferences' pages, the meetings' parts.
    for (int known : {110, 90, 91, 57, 61, 88, 89, 92, 98, 73, 75, 94, 83, 97, 64, 328, 329, 334, 250, 263, 109, 343})
        EXPECT_EQ(contexts.count(known), 1u) << known;

    const std::filesystem::path help = HelpBesideTheProgram();
    const std::string contents = PageText(help / "index.html");
    ASSERT_FALSE(contents.empty()) << help;
    const std::set<std::string> listed = LinksOf(contents);
    for (int context : contexts) {
        const std::string name = std::to_string(context) + ".html";
        SCOPED_TRACE(name);
        const std::string page = PageText(help / name);
        ASSERT_FALSE(page.empty());
        EXPECT_NE(page.find("<title>"), std::string::npos);
        EXPECT_EQ(listed.count(name), 1u);
        // Every page links back to the contents; what it links to is there.
        EXPECT_EQ(LinksOf(page).count("index.html"), 1u);
        for (const std::string& target : LinksOf(page)) EXPECT_TRUE(std::filesystem::is_regular_file(help / target)) << target;
    }
    // The keyword index leads only to pages that are there.
    const std::set<std::string> keywords = LinksOf(PageText(help / "keywords.html"));
    EXPECT_GT(keywords.size(), 40u);
    for (const std::string& target : keywords) EXPECT_TRUE(std::filesystem::is_regular_file(help / target)) << target;
}

TEST_F(HelpWindowTest, F1AndTheHelpCommandsShowThePagesInTheHelpWindow)
{
    F1(form->QueuesListBox);
    EXPECT_EQ(Shown(), "The queues");
    F1(form->CurrentCallList);
    EXPECT_EQ(Shown(), "The current calls");
    form->DirectoryPanels()->Internal().Edits[0]->setEnabled(true);
    F1(form->DirectoryPanels()->Internal().Edits[0]);
    EXPECT_EQ(Shown(), "Searching the directory");
    form->HelpContentsAction->trigger();
    EXPECT_EQ(Shown(), "Vodevorir Console Help");
    form->HelpKeywordSearchAction->trigger();
    EXPECT_EQ(Shown(), "Keywords");

    // The window follows the pages' links, goes back, and to the contents.
    THelpWindow* help = form->HelpWindow();
    ASSERT_NE(help, nullptr);
    help->Browser->setSource(QUrl("91.html"));
    EXPECT_EQ(Shown(), "The queued calls");
    ASSERT_TRUE(help->BackButton->isEnabled());
    help->BackButton->click();
    EXPECT_EQ(Shown(), "Keywords");
    help->ContentsButton->click();
    EXPECT_EQ(Shown(), "Vodevorir Console Help");
    EXPECT_GT(help->Browser->toPlainText().size(), 500);
    // As the operator sees it: the contents' text drawn, the buttons too.
    using namespace console::testing;
    const QImage shot = Shot(*help, "help-window.png");
    EXPECT_GT(InkIn(shot, QRect(help->Browser->viewport()->mapTo(help, QPoint(0, 0)), help->Browser->viewport()->size()),
                    help->Browser->palette().color(QPalette::Text)),
              500);
    EXPECT_EQ(NotDrawn(*help, shot, {"Contents", "Back", "Close"}), std::vector<std::string>{});
    EXPECT_EQ(Buttons(*help), (std::vector<std::string>{"Contents", "Back", "Close (default)"}));
    help->CloseButton->click();
    EXPECT_FALSE(help->isVisible());
    EXPECT_TRUE(boxes.empty());
}

// F1 on a list's pop-up menu shows the menu's page, or its item's where the
// item has one, and closes the menu.
TEST_F(HelpWindowTest, F1OnAPopupMenuShowsTheMenusOrItsItemsPage)
{
    struct TCase {
        QAbstractItemView* list;
        const char* item;  // the menu's active item, none: no item
        const char* page;
    };
    const std::vector<TCase> cases = {
        {form->CurrentCallList, nullptr, "The call control toolbar"},
        {form->HoldQueueList, nullptr, "The held calls menu"},
        {form->SpeedDialListBox, nullptr, "Speed dials"},
        {form->ParkedDevicesList, "CallControlRetrieveAction", "Retrieving a parked call"},
        {form->ParkedDevicesList, "ShowParkDevicesPopupMenuItem", "The park devices"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.page);
        if (THelpWindow* help = form->HelpWindow()) help->close();
        bool opened = false, closed = false;
        QTimer::singleShot(0, form.get(), [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            opened = true;
            // The item under the pointer (enabled: no park device is in use
            // here); a sub-menu's item opens its sub-menu, which then has
            // the keys.
            for (QAction* a : menu->actions()) {
                if (!c.item || a->objectName() != c.item) continue;
                a->setEnabled(true);
                menu->setActiveAction(a);
            }
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_F1);
            closed = !menu->isVisible() && !QApplication::activePopupWidget();
            if (!closed) menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), c.list->viewport()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(c.list->viewport(), &event);
        QApplication::processEvents();
        ASSERT_TRUE(opened);
        EXPECT_TRUE(closed);
        EXPECT_EQ(Shown(), c.page);
    }
    EXPECT_TRUE(boxes.empty());
}

// Over the modal logon dialog the help belongs to the dialog (so the
// operator can read and move through it); F1 and Help both show the logon's
// page. In the preferences the page follows the tab.
TEST_F(HelpWindowTest, DialogsShowTheirPagesOverThemselves)
{
    form->LoginForm->show();
    QApplication::setActiveWindow(form->LoginForm);
    ASSERT_EQ(QApplication::activeWindow(), form->LoginForm);
    F1(form->LoginForm);
    EXPECT_EQ(Shown(), "Logging on");
    EXPECT_EQ(form->HelpWindow()->parentWidget(), form->LoginForm);
    form->HelpWindow()->close();
    QTest::mouseClick(form->LoginForm->HelpBtn, Qt::LeftButton);
    EXPECT_EQ(Shown(), "Logging on");
    form->HelpWindow()->close();
    form->LoginForm->hide();

    std::vector<std::string> pages;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* preferences = dynamic_cast<TOperatorSettingsForm*>(QApplication::activeModalWidget());
        if (!preferences || !pages.empty()) return;
        look.stop();
        QApplication::setActiveWindow(preferences);
        F1(preferences->PageControl1);
        pages.push_back(Shown());
        preferences->PageControl1->setCurrentWidget(preferences->TonesTabSheet);
        QTest::mouseClick(preferences->helpbtn, Qt::LeftButton);
        pages.push_back(Shown());
        pages.push_back(form->HelpWindow()->parentWidget() == preferences ? "over the preferences" : "elsewhere");
        preferences->reject();
    });
    look.start(10);
    form->OptionsPreferencesAction->trigger();
    EXPECT_EQ(pages, (std::vector<std::string>{"Preferences: General", "Preferences: Tones", "over the preferences"}));
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
