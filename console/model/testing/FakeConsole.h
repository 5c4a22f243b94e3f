// Recording fakes of the console's seams (main window, prompts, actions,
// session) for the model's and the event processing's tests. Every call is
// recorded as one text in `calls`; prompts answer from a script.
#pragma once

#include "console/model/ConsoleServices.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace console::testing {

// The window with its call lists, queues list and status bar in one: each
// part hands out the fake itself.
class TFakeConsoleWindow : public IConsoleWindow,
                           public ICallListView,
                           public IQueueListView,
                           public IStatusBarView {
public:
    // The window and the three views it hands out share this one list, so a test that compares it
    // whole also checks the order between them. Entries are matched by their exact text, so a
    // changed blank or word in a method below makes the expectations in the tests fail. Plain
    // getters add no entry, and neither does SetKeyCaption.
    std::vector<std::string> calls;
    // The status bar's progress bar and panel frame, apart from `calls`.
    std::vector<std::string> progress;
    std::string status;  // what StatusText answers
    bool viewingStatistics = true;
    TWindowMetrics metrics;
    int32_t queuedListColour = 0xFFFFFF;
    // Moved by AddQueueLine and RemoveQueueLine and answered by QueueLineCount. A test may also
    // set it directly to start with lines already shown.
    int queueLineCount = 0;
    bool queueListVisible = true;
    int currentCalls = 0;
    int queuedCalls = 0;
    // Borrowed pointers: the test that fills this owns the lines and must keep them alive while
    // they can still be asked for. The position in this vector is the index that
    // SelectHeldCallLine gets.
    std::vector<THeldCallDisplayObject*> heldLines;
    bool retrieveEnabled = true;
    bool outOfServicePicture = false;
    // Holds the last caption for each control; a second SetKeyCaption for the same control
    // replaces the first and leaves no trace in `calls`.
    std::map<TKeyCaptionControl, std::string> keyCaptions;

    TFakeConsoleWindow()
    {
        // Fixed sizes make layout results the same on every machine. The test can change single
        // values in `metrics` afterwards, as Metrics hands out a copy of the current state at each
        // call.
        metrics.ScreenHeight = 1024;
        metrics.BottomSpacerPanelHeight = 10;
        metrics.MainMenuBarHeight = 24;
        metrics.LabelsPanelHeight = 30;
        metrics.QueueListPanelWidth = 200;
        metrics.LeftBasePanelWidth = 400;
        metrics.MainWindowHeight = 700;
        metrics.MainWindowWidth = 1000;
        metrics.ContactPanelWidth = 620;
    }

    // Compares whole texts, not beginnings: after "RecordImage 15" was recorded,
    // Count("RecordImage") is 0 and Count("RecordImage 15") is 1. Entries in `progress` are not
    // counted.
    int Count(const std::string& call) const
    {
        int n = 0;
        for (const auto& c : calls) n += c == call ? 1 : 0;
        return n;
    }

    // Each accessor returns this same object as another of its base classes, so the pointers live
    // as long as the fake and must not be deleted by the caller.
    ICallListView* CallLists() override { return this; }
    IQueueListView* QueueList() override { return this; }
    IStatusBarView* StatusBar() override { return this; }

    TWindowMetrics Metrics() const override { return metrics; }
    int32_t QueuedCallListColour() const override { return queuedListColour; }
    void SetKeyCaption(TKeyCaptionControl control, const std::string& caption) override
    {
        keyCaptions[control] = caption;
    }
    void SetCampedOnCallsShortcut(const std::string& shortcut) override { calls.push_back("Shortcut " + shortcut); }
    // The queue object is not looked at, so a null pointer does here, and the entry does not tell
    // which queue was meant.
    void AddQueueLine(TQueueObject*) override
    {
        ++queueLineCount;
        calls.push_back("AddQueueLine");
    }
    // There is no lower limit: a removal without an earlier addition takes the count from 0 to -1,
    // which shows an unbalanced caller.
    void RemoveQueueLine(TQueueObject*) override
    {
        --queueLineCount;
        calls.push_back("RemoveQueueLine");
    }
    void RedrawQueueLine(TQueueObject*) override { calls.push_back("RedrawQueueLine"); }
    int QueueLineCount() const override { return queueLineCount; }
    bool QueueListVisible() const override { return queueListVisible; }
    void SelectFirstQueueLine() override { calls.push_back("SelectFirstQueueLine"); }
    bool ViewingQueueStatistics() const override { return viewingStatistics; }
    void ClearDialingBox() override { calls.push_back("ClearDialingBox"); }
    void ExecRevertedPlayTimer() override { calls.push_back("ExecRevertedPlayTimer"); }
    void ExecDialTimer() override { calls.push_back("ExecDialTimer"); }
    void ExecRingTimer() override { calls.push_back("ExecRingTimer"); }
    void ExecBeepTimer() override { calls.push_back("ExecBeepTimer"); }
    void SetRecordActionImage(int imageIndex) override { calls.push_back("RecordImage " + std::to_string(imageIndex)); }
    // Minutes and seconds are written without padding, and the blank before the text stays when
    // the text is empty: call 8 at 0 minutes 5 seconds with no text gives "Held 8 0:5 ", with a
    // blank at the end.
    void TimerChangeEvent(int32_t callId, int32_t minutes, const std::string& text, int32_t seconds) override
    {
        calls.push_back("Held " + std::to_string(callId) + " " + std::to_string(minutes) + ":" + std::to_string(seconds) +
                        " " + text);
    }
    // Same layout as TimerChangeEvent; only the first word tells a queued call from a held one, as
    // in "Queued 9 0:55 Q1".
    void QCallTimerChangeEvent(int32_t callId, int32_t minutes, const std::string& text, int32_t seconds) override
    {
        calls.push_back("Queued " + std::to_string(callId) + " " + std::to_string(minutes) + ":" +
                        std::to_string(seconds) + " " + text);
    }
    int CurrentCallCount() const override { return currentCalls; }
    int QueuedCallCount() const override { return queuedCalls; }
    std::vector<THeldCallDisplayObject*> HeldCallLines() const override { return heldLines; }
    void SelectHeldCallLine(int index) override { calls.push_back("SelectHeld " + std::to_string(index)); }
    bool RetrieveActionEnabled() const override { return retrieveEnabled; }
    // Recorded even while `retrieveEnabled` is false, so a caller that did not ask
    // RetrieveActionEnabled first shows up in `calls`.
    void ExecuteRetrieveAction() override { calls.push_back("Retrieve"); }
    // Nothing is delivered to a message queue. The three numbers are written in decimal, so
    // message 1028 with 1 and 0 becomes "Post 1028 1 0".
    void PostMessage(uint32_t message, intptr_t wParam, intptr_t lParam) override
    {
        calls.push_back("Post " + std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam));
    }
    void SetCaption(const std::string& caption) override { calls.push_back("Caption " + caption); }
    void SetBusyCursor(bool busy) override { calls.push_back(busy ? "Cursor busy" : "Cursor normal"); }
    // The last set of actions received. The entry in `calls` tells only LoggedOn, so a test of the
    // other switches has to read them here.
    TEnvironmentActions environment;
    void SetEnvironmentActions(const TEnvironmentActions& actions) override
    {
        environment = actions;
        calls.push_back(std::string("EnvironmentActions ") + (actions.LoggedOn ? "on" : "off"));
    }
    // The panel comes first in the entry although it is the second argument: text "Ready" on panel
    // 2 gives "Status 2 Ready". The field `status` is left alone, so StatusText does not follow
    // what was written here.
    void UpdateStatusBar(const std::string& text, int panel) override
    {
        calls.push_back("Status " + std::to_string(panel) + " " + text);
    }
    // The argument is ignored; whatever number is asked for, the answer is the text the test put
    // in `status`.
    std::string StatusText(int32_t) const override { return status; }
    void SetStatusPanelBevelLowered(bool lowered) override { progress.push_back(lowered ? "Lowered" : "Raised"); }
    // The numbers keep the order of the parameters: position, minimum, maximum, step. No bar state
    // is held, so growing or stepping later only adds its own entry.
    void SetProgressBar(int32_t position, int32_t minimum, int32_t maximum, int32_t step) override
    {
        progress.push_back("Progress " + std::to_string(position) + " " + std::to_string(minimum) + " " +
                           std::to_string(maximum) + " " + std::to_string(step));
    }
    void FillProgressBar() override { progress.push_back("Fill"); }
    void GrowProgressMaximum(int32_t by) override { progress.push_back("Grow " + std::to_string(by)); }
    void StepProgressBar(int32_t step) override { progress.push_back("Step " + std::to_string(step)); }
    void ShowProgressBar(bool visible) override { progress.push_back(visible ? "ShowBar" : "HideBar"); }
    bool ShowsOutOfServicePicture() const override { return outOfServicePicture; }
};

// A prompt here never blocks: it records its text and button set, then returns the next scripted
// answer. The closing methods only record, and leave both the script and `changedSettingsShowing`
// as they are.
class TFakePrompts : public IPromptService {
public:
    std::vector<std::string> calls;
    std::deque<int> answers;  // scripted modal results, in order
    bool changedSettingsShowing = false;

    // With the script used up, the answer is mrOk, so an unscripted prompt counts as accepted.
    // With `answers` holding only mrCancel, the first prompt returns mrCancel and the later ones
    // mrOk.
    int Next() { return answers.empty() ? mrOk : Take(); }
    // Needs a non-empty script, which Next checks first. The value is copied before pop_front,
    // because that call returns nothing and destroys the element.
    int Take()
    {
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    int ShowInformation(const std::string& text, unsigned buttons) override
    {
        calls.push_back("Info " + text + " /" + std::to_string(buttons));
        return Next();
    }
    int Ask(const std::string& text, unsigned buttons) override
    {
        calls.push_back("Ask " + text + " /" + std::to_string(buttons));
        return Next();
    }
    // Logged with the same first word as Ask; the caption and colon before the text are what tell
    // the two apart.
    int Question(const std::string& caption, const std::string& text, unsigned buttons) override
    {
        calls.push_back("Ask " + caption + ": " + text + " /" + std::to_string(buttons));
        return Next();
    }
    int Warn(const std::string& caption, const std::string& text, unsigned buttons) override
    {
        calls.push_back("Warn " + caption + ": " + text + " /" + std::to_string(buttons));
        return Next();
    }
    int ShowOutOfService(const std::string& text, unsigned buttons) override
    {
        calls.push_back("OutOfService " + text + " /" + std::to_string(buttons));
        return Next();
    }
    void CloseOutOfService() override { calls.push_back("CloseOutOfService"); }
    // Showing or closing the form does not change this answer; a test that needs the form to be up
    // sets the field itself.
    bool ChangedPhoneSettingsShowing() const override { return changedSettingsShowing; }
    int ShowChangedPhoneSettings(const std::string& reason) override
    {
        calls.push_back("ChangedPhoneSettings " + reason);
        return Next();
    }
    void CloseChangedPhoneSettings() override { calls.push_back("CloseChangedPhoneSettings"); }
    // The code is filled in whatever the scripted answer is, also for a cancelled prompt, so the
    // caller has to go by the result. The typed code itself is not written to `calls`.
    int ShowCode(const std::string& codeKind, int32_t callId, std::string& code) override
    {
        calls.push_back("Code " + codeKind + " " + std::to_string(callId));
        code = typedCode;
        return Next();
    }
    void AbortCode(int32_t callId) override { calls.push_back("AbortCode " + std::to_string(callId)); }
    std::string typedCode = "1234#";
};

// Keeps a list of its own, apart from the window's, so the order between an action and a window
// call cannot be read from the two.
class TFakeActions : public IConsoleActions {
public:
    std::vector<std::string> calls;
    void SwapServers(bool toPrimary) override { calls.push_back(toPrimary ? "Swap primary" : "Swap alternate"); }
    void ShowLoginForm() override { calls.push_back("Login form"); }
    void Logout() override { calls.push_back("Logout"); }
    void MaximizeApp(int how) override { calls.push_back("Maximize " + std::to_string(how)); }
    void PerformSearch(intptr_t tag) override { calls.push_back("Search " + std::to_string(tag)); }
    void DialEnter(const std::string& destination) override { calls.push_back("DialEnter " + destination); }
};

// Records nothing; both answers are read from the fields at each call, so a test can change them
// halfway.
class TFakeSession : public ISessionInfo {
public:
    int32_t digits = 4;
    std::string clientRef = "CLI000001";
    int32_t InternalDeviceDigits() const override { return digits; }
    std::string ClientReference() const override { return clientRef; }
};

}  // namespace console::testing
