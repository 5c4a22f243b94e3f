// The operator's actions as the main window offers them on screen, logged
// on at a fake server on loopback: the keypad dials whatever the NumLock
// state, the help menu and the dialogs' Help buttons open their pages (the
// hold dialog keeping its typed notes), the window comes forward only when
// it should, a sound stops when a call comes to the operator, and the
// directory captions switch the panes.
#include "console/dialogs/THoldForm.h"
#include "console/dialogs/TLoginForm.h"
#include "console/dialogs/TUnavailableForm.h"
#include "console/events/CallLists.h"
#include "console/events/DirectoryLoading.h"
#include "console/link/TICDAgent.h"
#include "console/mainwindow/TCallListPanels.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/tests/LoggedOnWindowFixture.h"
#include "console/mainwindow/TParkDevicesPanel.h"
#include "console/model/TCallObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/TRuntimeEventsThread.h"

#include "common/protocol/ServerFixedRecords.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

using namespace console;
using console::testing::PumpUntil;

namespace {

class TCountingPlayer : public ISoundPlayer {
public:
    TCountingPlayer(int& played, int& stopped) : played_(played), stopped_(stopped) {}
    void Play(const std::string&) override { ++played_; }
    void Stop() override { ++stopped_; }

private:
    int& played_;
    int& stopped_;
};

class ScreenActionsTest : public console::testing::LoggedOnWindowFixture {
protected:
    ScreenActionsTest() : LoggedOnWindowFixture("console_screen_") {}
    void SetUp() override
    {
        LoggedOnWindowFixture::SetUp();
        // Call control is confirmed, or refused with `refuseCallControlWith`
        // when that is not 0.
        server.OnRequest(common::crtCallControl, [this](const console::testing::TReceivedRecord& request) {
            std::string out;
            if (refuseCallControlWith != 0)
                common::AppendFailure(out, static_cast<int32_t>(request.Header.InvokeId), refuseCallControlWith);
            else
                common::AppendConfirmation(out, static_cast<int32_t>(request.Header.InvokeId));
            return std::vector<std::string>{out};
        });
        ASSERT_NO_FATAL_FAILURE(StartLoggedOn());
        settings().UserExt = "2001";
        settings().ServerBasedCallControl = true;
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    void AdjustOptions(TConsoleFormOptions& options) override
    {
        options.HelpFolder = (dir_ / "HELP").string();
        options.OpenHelpPage = [this](const std::string& file) {
            helpPages.push_back(std::filesystem::path(file).filename().string());
            return true;
        };
        options.SoundPlayerFactory = [this] { return std::make_unique<TCountingPlayer>(played, stopped); };
    }
    int Answer(const TPromptRequest& r) override
    {
        boxes.push_back(r.Text);
        return int(mrOk);
    }

    TRegistryObject& settings() { return *form->Context().G_Operator_Registry; }
    TCallLists& lists() { return form->CallPanels().Lists(); }
    TCallObject* NewCall(int32_t id, int32_t status)
    {
        auto* call = new TCallObject(form->Context().CallSequence);
        call->IPCID = id;
        call->CallStatus = status;
        call->CallCategory = 1;
        form->Context().CallMatchingList.AddCall(call);
        return call;
    }
    TCallObject* CurrentCall(int32_t id)
    {
        TCallObject* call = NewCall(id, 2);
        lists().GP_UpdateCallDisplay(call, TCallLists::modeAdd, form->CallPanels().CurrentBox());
        form->CallPanels().CurrentBox().Select(0);
        return call;
    }
    // Presses and releases a key at the focused control, as the keyboard
    // sends it.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(target, &release);
    }
    void HelpPages(std::initializer_list<const char*> pages)
    {
        std::filesystem::create_directories(dir_ / "HELP");
        for (const char* page : pages) std::ofstream(dir_ / "HELP" / page) << "<html></html>";
    }

    std::vector<std::string> boxes;
    std::vector<std::string> helpPages;
    std::atomic<int32_t> refuseCallControlWith{0};
    int played = 0;
    int stopped = 0;
};

}  // namespace

// With NumLock off the keypad sends Home, End, Insert, Page Up, Page Down,
// Delete, the arrows and Clear (with NumLock on and Shift held too), which
// on the main keyboard run call control: from the keypad they dial their
// digits, and its decimal point does nothing, whatever the state.
TEST_F(ScreenActionsTest, TheKeypadDialsWhateverTheNumLockStateAndNeverRunsCallControl)
{
    CurrentCall(95);
    form->ParkDevices().CallControlParkAction->setVisible(true);
    form->CurrentCallList->setCurrentRow(0);
    form->GP_SetupToolButtonState();
    ASSERT_TRUE(form->ParkDevices().CallControlParkAction->isEnabled());
    std::map<std::string, int> fired;
    for (const char* name : {"CallControlParkAction", "CallControlConferenceAction", "CallControlCamponAction",
                             "CallControlHoldWithNotesAction", "CallControlHoldAction",
                             "CallControlReEstablishAction"}) {
        QAction* action = form->NamedAction(name);
        ASSERT_NE(action, nullptr) << name;
        QObject::connect(action, &QAction::triggered, form.get(), [&fired, name] { ++fired[name]; });
    }
    // A hold dialog opened by a wrong key would wait for its answer.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (form->HoldForm->isVisible()) form->HoldForm->reject();
    });
    closer.start(20);

    const Qt::Key navigation[10] = {Qt::Key_Insert, Qt::Key_End,  Qt::Key_Down,  Qt::Key_PageDown, Qt::Key_Left,
                                    Qt::Key_Clear,  Qt::Key_Right, Qt::Key_Home, Qt::Key_Up,       Qt::Key_PageUp};
    struct Case {
        const char* state;
        Qt::KeyboardModifiers modifiers;
        bool digits;
    };
    const Case cases[] = {
        {"NumLock off", Qt::KeypadModifier, false},
        {"NumLock on, Shift held", Qt::KeypadModifier | Qt::ShiftModifier, false},
        {"NumLock on", Qt::KeypadModifier, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        form->InternalDialingBox->clear();
        form->CurrentCallList->setFocus();
        for (int d = 0; d < 10; ++d) {
            if (c.digits)
                Key(static_cast<Qt::Key>(Qt::Key_0 + d), c.modifiers, QString::number(d));
            else
                Key(navigation[d], c.modifiers);
        }
        if (c.digits)
            Key(Qt::Key_Period, c.modifiers, ".");
        else
            Key(Qt::Key_Delete, c.modifiers);
        EXPECT_EQ(form->InternalDialingBox->text().toStdString(), "0123456789");
        EXPECT_TRUE(fired.empty()) << fired.begin()->first;
        EXPECT_EQ(form->CurrentCallList->currentRow(), 0);
    }
    // In a search field the keypad types its digits and its point.
    QLineEdit* search = form->DirectoryPanels()->Internal().Edits[0];
    search->setEnabled(true);
    search->setFocus();
    Key(Qt::Key_End, Qt::KeypadModifier);
    Key(Qt::Key_Delete, Qt::KeypadModifier);
    Key(Qt::Key_Down, Qt::KeypadModifier);
    EXPECT_EQ(search->text().toStdString(), "1.2");
    EXPECT_TRUE(fired.empty());

    // The same keys of the main keyboard remain commands: Home parks.
    form->CurrentCallList->setFocus();
    Key(Qt::Key_Home);
    EXPECT_EQ(fired["CallControlParkAction"], 1);
}

// Help, Keyword Search opens the index of the pages, Contents the contents;
// the logon dialog's Help opens its page and the dialog stays; the hold
// dialog's Help opens its page, and the notes typed before it are kept
// when OK follows.
TEST_F(ScreenActionsTest, HelpMenuAndTheDialogsHelpButtonsOpenTheirPages)
{
    HelpPages({"index.html", "keywords.html", "73.html", "75.html"});
    form->HelpKeywordSearchAction->trigger();
    form->HelpContentsAction->trigger();
    EXPECT_EQ(helpPages, (std::vector<std::string>{"keywords.html", "index.html"}));

    form->LoginForm->show();
    ASSERT_TRUE(form->LoginForm->HelpBtn->isEnabled());
    QTest::mouseClick(form->LoginForm->HelpBtn, Qt::LeftButton);
    EXPECT_EQ(helpPages.back(), "73.html");
    EXPECT_TRUE(form->LoginForm->isVisible());
    form->LoginForm->hide();

    TCallObject* held = NewCall(41, 3);
    held->ServiceQReason = "Held";
    lists().GP_UpdateHeldCallDisplay(held, TCallLists::modeAdd);
    form->CallPanels().HeldBox().Select(0);
    form->HoldQueueList->setFocus();
    bool answered = false;
    QTimer typist;
    QObject::connect(&typist, &QTimer::timeout, [&] {
        THoldForm* dialog = form->HoldForm;
        if (!dialog->isVisible() || answered) return;
        answered = true;
        dialog->HeldNotes->setPlainText("Wants the manager");
        QTest::mouseClick(dialog->helpbtn, Qt::LeftButton);
        EXPECT_EQ(helpPages.back(), "75.html");
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->HeldNotes->toPlainText().toStdString(), "Wants the manager");
        QTest::mouseClick(dialog->OkBtn, Qt::LeftButton);
    });
    typist.start(10);
    QAction* details = form->NamedAction("HoldDetailsAction");
    ASSERT_NE(details, nullptr);
    details->setEnabled(true);
    details->trigger();
    EXPECT_TRUE(answered);
    EXPECT_EQ(held->HeldNotes, "Wants the manager");
    EXPECT_TRUE(boxes.empty());
}

// Brought forward by what the server sends: a queued call only to an
// operator without a call of his own, a call for the operator and a box
// always; never over the unavailable dialog.
TEST_F(ScreenActionsTest, TheWindowComesForwardOnlyWhenItShould)
{
    using console::testing::AgentStateEvent;
    using console::testing::ServerCallEvent;
    settings().PopupOnQueuedCalls = true;
    settings().PopupOnMyCalls = true;
    form->Context().Queues->AddQueue("Q1", "Sales", "Logged In", 6)->SetState(1);
    enum class Kind { queued, forTheOperator, box };
    struct Case {
        Kind kind;
        bool onACall;
        bool unavailable;
        bool restored;
    };
    const Case cases[] = {
        {Kind::queued, false, false, true},       {Kind::queued, true, false, false},
        {Kind::forTheOperator, false, false, true}, {Kind::forTheOperator, false, true, false},
        {Kind::box, true, false, true},           {Kind::box, true, true, false},
    };
    int32_t id = 100;
    int32_t ownCall = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind) << (c.onACall ? ", on a call" : "")
                                          << (c.unavailable ? ", unavailable" : ""));
        refuseCallControlWith = 0;
        if (!c.onACall && ownCall != 0) {
            server.Push(ServerCallEvent(ownCall, 6));
            ASSERT_TRUE(PumpUntil([&] { return form->CurrentCallList->count() == 0; }));
            ownCall = 0;
        }
        if (c.onACall) {
            if (ownCall == 0) {
                ownCall = ++id;
                server.Push(ServerCallEvent(ownCall, 1));
            }
            server.Push(ServerCallEvent(ownCall, 2));
            ASSERT_TRUE(PumpUntil([&] {
                const TCallObject* call = form->Context().CallMatchingList.FindCall(ownCall, true);
                return call && call->CallStatus == 2 && form->CurrentCallList->count() == 1;
            }));
        }
        server.Push(AgentStateEvent(c.unavailable ? 0 : 2));
        ASSERT_TRUE(PumpUntil([&] { return form->UnavailableFormShowing() == c.unavailable; }));
        form->showMinimized();
        ASSERT_TRUE(PumpUntil([&] { return form->isMinimized(); }));
        switch (c.kind) {
        case Kind::queued:
            server.Push(ServerCallEvent(++id, 8, false, "Q1"));
            ASSERT_TRUE(PumpUntil([&] { return form->Context().Queues->FindQueuedCall(id) != nullptr; }));
            break;
        case Kind::forTheOperator:
            ownCall = ++id;
            server.Push(ServerCallEvent(ownCall, 1));
            ASSERT_TRUE(PumpUntil([&] { return form->CurrentCallList->count() == 1; }));
            break;
        case Kind::box: {
            // The operator clears the call and the server refuses.
            refuseCallControlWith = 3;
            const size_t before = boxes.size();
            form->CurrentCallList->setCurrentRow(0);
            form->NamedAction("CallControlClearAction")->trigger();
            ASSERT_TRUE(PumpUntil([&] { return boxes.size() > before; })) << console::testing::ReadLogs(dir_);
            EXPECT_EQ(boxes.back().rfind(form->Context().Texts.strUNABLE_TO_CLEAR_CALL, 0), 0u) << boxes.back();
            break;
        }
        }
        QApplication::processEvents();
        EXPECT_EQ(!form->isMinimized(), c.restored);
    }
}

// A call coming to the operator from the server silences the ring for the
// waiting calls at once, through the window's player.
TEST_F(ScreenActionsTest, ACallForTheOperatorStopsTheSoundPlaying)
{
    ASSERT_EQ(stopped, 0);
    server.Push(console::testing::ServerCallEvent(70, 1));
    ASSERT_TRUE(PumpUntil([&] { return form->CurrentCallList->count() == 1; }));
    EXPECT_EQ(stopped, 1);
}

// The two captions stand side by side over the panes; a click on one shows
// its pane, presses its caption and is kept for the next start.
TEST_F(ScreenActionsTest, TheDirectoryCaptionsSwitchThePanes)
{
    ASSERT_TRUE(form->InternalExtensionsLabel->isVisible());
    ASSERT_TRUE(form->ExternalExtensionsLabel->isVisible());
    EXPECT_EQ(form->InternalExtensionsLabel->parentWidget(), form->ExternalExtensionsLabel->parentWidget());
    struct Case {
        QLabel* label;
        QWidget* shown;
        QWidget* hidden;
        std::string kept;
    };
    const Case cases[] = {
        {form->ExternalExtensionsLabel, form->ExternalExtensionsPanel, form->InternalExtensionsPanel,
         form->Context().Texts.strEXTERNAL_DIRECTORY},
        {form->InternalExtensionsLabel, form->InternalExtensionsPanel, form->ExternalExtensionsPanel,
         form->Context().Texts.strINTERNAL_DIRECTORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        QTest::mouseClick(c.label, Qt::LeftButton);
        EXPECT_TRUE(c.shown->isVisible());
        EXPECT_FALSE(c.hidden->isVisible());
        EXPECT_EQ(c.label->frameShadow(), QFrame::Sunken);
        EXPECT_TRUE(form->InternalExtensionsLabel->isVisible() && form->ExternalExtensionsLabel->isVisible());
        EXPECT_EQ(settings().LastActiveContactWindow, c.kept);
    }
    // With the server's directory every header but the title's sorts, and
    // none is grey.
    TDirectoryPanel& internal = form->DirectoryPanels()->Internal();
    ASSERT_FALSE(internal.Columns.empty());
    for (size_t i = 0; i < internal.Columns.size(); ++i) {
        SCOPED_TRACE(internal.Columns[i]->DefaultHeaderText);
        const int at = internal.Model->PictureCount() + static_cast<int>(i);
        EXPECT_EQ(internal.View->Columns()[size_t(at)].AllowClick, internal.Columns[i]->GetColumnType() != KindTitle);
        EXPECT_EQ(internal.View->HeaderTextColour(at), internal.View->HeaderTextColour(0));
    }
}

// A call request the server refuses tells the operator what failed, in the
// request's own words followed by the server's reason.
TEST_F(ScreenActionsTest, ARefusedCallRequestSaysWhatFailed)
{
    using console::testing::ServerCallEvent;
    struct Case {
        const char* action;
        uint16_t status;
        const char* text;
    };
    const Case cases[] = {
        {"CallControlAnswerAction", 1, "Unable to answer call."},
        {"CallControlClearAction", 2, "Unable to clear call."},
    };
    // The operator answers by hand. With the console's own answer on, its
    // request for the call just offered can be answered after the test's
    // request went out: that answer forgets the call the refused request
    // remembered (one remembered call serves answer, retrieve and clear), and
    // the refusal is then rightly not shown.
    settings().AutoConnectCallsOnMyDevice = false;
    int32_t id = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        refuseCallControlWith = 0;
        server.Push(ServerCallEvent(++id, 1));
        if (c.status == 2) server.Push(ServerCallEvent(id, 2));
        ASSERT_TRUE(PumpUntil([&] {
            const TCallObject* call = form->Context().CallMatchingList.FindCall(id, true);
            return call && call->CallStatus == c.status && form->CurrentCallList->count() == 1;
        }));
        form->CurrentCallList->setCurrentRow(0);
        refuseCallControlWith = 3;
        const size_t before = boxes.size();
        form->NamedAction(c.action)->trigger();
        ASSERT_TRUE(PumpUntil([&] { return boxes.size() > before; }))
            << console::testing::ReadLogs(dir_);
        EXPECT_EQ(boxes.back().rfind(c.text + form->Context().Texts.strDUE_TO_REASON, 0), 0u) << boxes.back();
        refuseCallControlWith = 0;
        server.Push(ServerCallEvent(id, 6));
        ASSERT_TRUE(PumpUntil([&] { return form->CurrentCallList->count() == 0; }));
    }
}
