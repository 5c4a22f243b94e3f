// The presence frames on a fixed clock against a fake server on loopback:
// the field rules of a presence status, the checks of a change, the requests
// a change sends, and a request that could not be written.
#include "console/dialogs/TPresenceFrames.h"
#include "console/dialogs/TStatusForm.h"
#include "console/events/SummaryContact.h"
#include "console/dialogs/TPresenceSetWarningForm.h"
#include "console/dialogs/TSharedPictures.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TRegistryObject.h"

#include "common/TGenericIPClient.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "console/events/CallControl.h"
#include "console/events/IPCallEvents.h"
#include "console/events/PhoneRoutines.h"
#include "console/model/TDeviceSnapShots.h"
#include "console/model/TInternalDevice.h"
#include "console/model/testing/DirectoryFixture.h"
#include "console/link/TICDAgent.h"
#include "console/link/testing/LoggedOnAgentFixture.h"
#include "console/model/testing/LoggingModelFixture.h"
#include "console/link/testing/TFakeServer.h"
#include "console/model/testing/ModelFixture.h"
#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"

#include <QApplication>
#include <QDir>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QGroupBox>
#include <QToolBar>
#include <QTreeWidget>
#include <QPlainTextEdit>
#include <QTimeEdit>

#include <chrono>
#include <cstring>

namespace console {
namespace {

using namespace std::chrono_literals;

// Holds the amend frame, the phone helpers it shares with the status form, three sample statuses
// and a directory, all on top of a logged-on agent. A test loads the frame with
// UpdateScreenDetails, picks a status with Choose, applies the change, and then reads what reached
// the fake server through Requests. Time comes from the fake clock, so expiry checks do not depend
// on the day of the run. The commands, events, routines and frame hold on to the agent, so they
// are created after logging on and released before the base class tears down.
class PresenceFramesTest : public testing::LoggedOnAgentFixture {
protected:
    // Each step relies on the one before: the base fixture provides ctx_ and the agent, the clock
    // goes in before anything is built on ctx_, and the routines need both the commands and the
    // events. If logging on fails, the assertion returns early and the pointers stay null, which
    // the resets in TearDown accept.
    void SetUp() override
    {
        LoggedOnAgentFixture::SetUp();
        // A TDateTime value is the date's value plus the time's value, so this sum is noon on 5
        // January 2026. The cases below are built around it: 11:00 that day is past, 13:00 is
        // still to come.
        clock.Set(common::TDateTime(common::EncodeDate(2026, 1, 5).Value + common::EncodeTime(12, 0, 0, 0).Value));
        ctx_.Clock = &clock;
        ASSERT_NO_FATAL_FAILURE(ConnectAndLogOn());
        commands = std::make_unique<TCallControl>(ctx_, *agent, [this](int ms) { loop_.ProcessPending(ms); });
        events = std::make_unique<TIPCallEvents>(ctx_, *agent);
        routines = std::make_unique<TPhoneRoutines>(ctx_, *agent, *commands, *events);
        frame = std::make_unique<TPresenceStatusAmendFrame>(ctx_, *agent);
        // The frame keeps pointers to these fixture members, so the statuses must outlive it. The
        // combo box puts "Available" first, which shifts the list by one: meeting is index 1, away
        // 2 and lunch 3. Every Choose call depends on that order.
        frame->Statuses = {&meeting, &away, &lunch};
    }
    // Releases in the reverse order of SetUp, so the routines go before the events and commands
    // they were built on, and all of them go before the base class takes down the connection.
    void TearDown() override
    {
        frame.reset();
        routines.reset();
        events.reset();
        commands.reset();
        LoggedOnAgentFixture::TearDown();
    }

    // The requests the server got before a marker request of the test's own.
    std::vector<console::testing::TReceivedRecord> Requests()
    {
        int32_t marker = 0;
        // The call puts its own invoke identifier in marker. As the records arrive in the order
        // they were sent, everything read before that identifier was requested earlier by the
        // test.
        EXPECT_EQ(agent->GetServerInformation(marker), 0);
        std::vector<console::testing::TReceivedRecord> out;
        for (;;) {
            auto r = server.NextRecord(60s);
            // The marker is consumed but not returned, so a second call to Requests reports only
            // what was sent after the first. An empty result from the server also ends the loop,
            // so a marker that never arrives yields the records gathered so far after the wait.
            // The cast matches the signed type of the marker.
            if (!r || static_cast<int32_t>(r->Header.InvokeId) == marker) break;
            out.push_back(*r);
        }
        return out;
    }

    // Reads the expiry out of an amend request as an eight-byte double at offset 304, low word
    // first, ending where the alternate number begins at 312. The bits are copied with memcpy
    // because reading an integer through a double pointer is undefined in C++.
    static double Expiry(const std::string& record)
    {
        const uint64_t bits = uint64_t(common::GetUInt32(record, 304)) | (uint64_t(common::GetUInt32(record, 308)) << 32);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Goes through the combo box as an operator would, so the frame's own reaction to a changed
    // index sets up the fields.
    void Choose(int index) { frame->StatusCombo->setCurrentIndex(index); }

    // A presence status with its rules: DND, notes, expiry date and time,
    // alternate number.
    static TOPRPresenceStatus Status(std::string ref, std::string name, std::vector<std::string> rules)
    {
        TOPRPresenceStatus status;
        status.Ref = std::move(ref);
        status.DisplayName = std::move(name);
        // The rules are read by position without a length check, so a caller must pass all five,
        // using an empty string for a rule left out.
        status.DND = rules[0];
        status.Notes = rules[1];
        status.ExpiryDate = rules[2];
        status.ExpiryTime = rules[3];
        status.DefaultContactNo = rules[4];
        return status;
    }
    // Notes and alternate number required, date optional, time required.
    TOPRPresenceStatus meeting = Status("PS1", "In a meeting", {"y", "r", "o", "R", "R"});
    // Nothing but the status.
    TOPRPresenceStatus away = Status("PS2", "Away", {"N", "N", "N", "n", "N"});
    // Date required, time optional.
    TOPRPresenceStatus lunch = Status("PS3", "Lunch", {"N", "", "R", "", ""});
    common::TFakeClock clock;
    std::unique_ptr<TCallControl> commands;
    std::unique_ptr<TIPCallEvents> events;
    std::unique_ptr<TPhoneRoutines> routines;
    std::unique_ptr<TPresenceStatusAmendFrame> frame;
    console::testing::TDirectoryFixture d;
};

TEST_F(PresenceFramesTest, TheChosenStatusSetsWhichFieldsAreUsedAndRequired)
{
    frame->UpdateScreenDetails(nullptr, "CON1", nullptr);
    // A child of a window that is not shown reports isVisible as false, so without this the label
    // checks below could not tell hidden from shown.
    frame->show();
    ASSERT_EQ(frame->StatusCombo->count(), 4);
    EXPECT_EQ(frame->StatusCombo->itemText(0), "Available");
    struct TCase {
        int index;
        bool dnd, date, time, alternate, notes, required;
        bool dateRed, notesRed;
    };
    // In row 1 the date rule is "o", so the date is enabled but its label is not red, while the
    // notes rule "r" turns the notes label red. Row 3 is the reverse: its date rule is "R", and
    // its empty notes rule leaves the field enabled without the red label.
    const std::vector<TCase> cases = {
        {0, false, false, false, false, false, false, false, false},  // Available
        {1, true, true, true, true, true, true, false, true},         // lower-case "y" and "r" count
        {2, false, false, false, false, false, false, false, false},  // "N" and "n": unused
        {3, false, true, true, true, true, true, true, false},        // empty rules are optional
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.index);
        Choose(c.index);
        // The do-not-disturb label is hidden when unused, whereas the entry fields stay in place
        // and are only disabled, hence isVisible here and isEnabled for the fields.
        EXPECT_EQ(frame->DNDLabel->isVisible(), c.dnd);
        EXPECT_EQ(frame->ExpiryDate->isEnabled(), c.date);
        EXPECT_EQ(frame->ExpiryTime->isEnabled(), c.time);
        EXPECT_EQ(frame->AlternateNumber->isEnabled(), c.alternate);
        EXPECT_EQ(frame->Notes->isEnabled(), c.notes);
        EXPECT_EQ(frame->RequiredLabel->isVisible(), c.required);
        EXPECT_EQ(frame->ExpiryDateLabel->styleSheet().contains("red"), c.dateRed);
        EXPECT_EQ(frame->NotesLabel->styleSheet().contains("red"), c.notesRed);
        // Picking a status must not count as entering a date or time, even where the status
        // requires a date. UpdatePresenceChanges depends on this difference when it decides
        // whether an optional date is sent.
        EXPECT_FALSE(frame->DateChosen());
        EXPECT_FALSE(frame->TimeChosen());
    }
}

TEST_F(PresenceFramesTest, ChecksRefuseWithTheirMessageOnAFixedClock)
{
    // The fixture records a prompt as its kind, its text and its buttons, so a refusal is compared
    // as "Info ", the message, " /" and the number of the OK button.
    const std::string ok = " /" + std::to_string(mbOK);
    struct TCase {
        const char* name;
        int index;
        QDate date;
        QTime time;
        const char* alternate;
        const char* notes;
        std::string refusal;  // empty: accepted
    };
    const QDate today(2026, 1, 5);
    // Each refused case breaks one rule and fills in the rest correctly, so the message can only
    // come from that rule. The alternate number and notes are given as blanks rather than empty
    // text, which shows that blanks alone do not satisfy a required field. In the lunch cases both
    // are empty and accepted, because its rules leave them optional.
    const std::vector<TCase> cases = {
        {"required date yesterday", 3, today.addDays(-1), QTime(13, 0), "", "", "You must enter an expiry date of today or later."},
        {"required date today", 3, today, QTime(13, 0), "", "", ""},
        // The optional date is left alone: the time counts for today.
        {"required time before now", 1, today, QTime(11, 0), "2200", "Back soon",
         "You must enter an expiry time that is later than the current time."},
        {"no alternate number", 1, today, QTime(13, 0), " ", "Back soon", "You must enter an alternate number."},
        {"no notes", 1, today, QTime(13, 0), "2200", "  ", "You must enter some presence status notes."},
        {"all given", 1, today, QTime(13, 0), "2200", "Back soon", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        frame->UpdateScreenDetails(nullptr, "CON1", nullptr);
        Choose(c.index);
        // Only lunch gets a date. Setting it for the meeting would mark the optional date as
        // entered, and the time case would no longer cover a time that stands alone: 11:00 is then
        // measured against today's noon and refused.
        if (c.index == 3) frame->ExpiryDate->setDate(c.date);
        frame->ExpiryTime->setTime(c.time);
        frame->AlternateNumber->setText(c.alternate);
        frame->Notes->setPlainText(c.notes);
        // Prompts from an earlier case would otherwise be compared with this one's expected list,
        // and an accepted case must show none at all.
        prompts_.calls.clear();
        const bool valid = frame->ValidatePresenceStatus(frame->SelectedStatus());
        EXPECT_EQ(valid, c.refusal.empty());
        if (c.refusal.empty())
            EXPECT_TRUE(prompts_.calls.empty());
        else
            EXPECT_EQ(prompts_.calls, (std::vector<std::string>{"Info " + c.refusal + ok}));
    }
}

TEST_F(PresenceFramesTest, ChangesGoOutAsTheirRequests)
{
    // A status whose fields are all unused: expiry 0, no number, no notes.
    frame->UpdateScreenDetails(nullptr, "CON1", nullptr);
    // Index 2 is away, whose rules are all "N" or "n", so the request carries nothing beyond the
    // contact and the status.
    Choose(2);
    ASSERT_TRUE(frame->UpdatePresenceChanges());
    auto records = Requests();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Header.RecordType, 321);
    // The reference at offset 8 names an existing contact status. It is empty here because the
    // contact had none, so the request makes a new one; the contact follows at 18 and the presence
    // status at 28, each ten characters wide.
    EXPECT_EQ(common::GetFixedText(records[0].Bytes, 8, 10), "");
    EXPECT_EQ(common::GetFixedText(records[0].Bytes, 18, 10), "CON1");
    EXPECT_EQ(common::GetFixedText(records[0].Bytes, 28, 10), "PS2");
    EXPECT_EQ(Expiry(records[0].Bytes), 0.0);
    // The sent request's invoke identifier is filed as decimal text. ProcessPresenceAnswer later
    // looks it up there to recognise the server's answer.
    EXPECT_EQ(ctx_.G_InvokeIDs.AmendContactStatus,
              (std::vector<std::string>{std::to_string(records[0].Header.InvokeId)}));

    // An optional date left alone is not sent; touched, it is.
    for (const bool touch : {false, true}) {
        SCOPED_TRACE(touch);
        frame->UpdateScreenDetails(nullptr, "CON1", nullptr);
        Choose(1);
        frame->AlternateNumber->setText("2200");
        frame->Notes->setPlainText("Back soon");
        frame->ExpiryTime->setTime(QTime(15, 30));
        if (touch) frame->ExpiryDate->setDate(QDate(2026, 1, 7));
        ASSERT_TRUE(frame->UpdatePresenceChanges());
        records = Requests();
        ASSERT_EQ(records.size(), 1u);
        const double time = common::EncodeTime(15, 30, 0, 0).Value;
        EXPECT_DOUBLE_EQ(Expiry(records[0].Bytes), touch ? common::EncodeDate(2026, 1, 7).Value + time : time);
        EXPECT_EQ(common::GetFixedText(records[0].Bytes, 44, 256), "Back soon");
        EXPECT_EQ(common::GetFixedText(records[0].Bytes, 312, 20), "2200");
    }

    // Available: a set status is deleted; without one nothing is sent.
    TOPRContactStatus set;
    // This reference is what the delete request must carry at offset 8, in place of the contact
    // and status that an amend request names.
    set.Ref = "CS7";
    set.Status = &away;
    frame->UpdateScreenDetails(nullptr, "CON1", &set);
    // Loading a contact with a status selects that status: away is second in the list, and
    // "Available" before it makes the index 2. Choosing index 0 is then a real change.
    EXPECT_EQ(frame->StatusCombo->currentIndex(), 2);
    Choose(0);
    ASSERT_TRUE(frame->UpdatePresenceChanges());
    frame->UpdateScreenDetails(nullptr, "CON1", nullptr);
    EXPECT_FALSE(frame->UpdatePresenceChanges());
    // The records are read once, after both attempts, so a single record shows that the first sent
    // the deletion and the second, with no status to delete, sent nothing.
    records = Requests();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Header.RecordType, 322);
    EXPECT_EQ(common::GetFixedText(records[0].Bytes, 8, 10), "CS7");
}

TEST_F(PresenceFramesTest, ARequestNotWrittenIsNoChangeAndFilesNothing)
{
    server.DropConnection();
    // The agent learns of the dropped connection only while the loop runs, so the test waits for
    // Connected to turn false before it tries to send.
    ASSERT_TRUE(PumpUntil([this] { return !agent->Properties().Connected; }));
    frame->UpdateScreenDetails(nullptr, "CON1", nullptr);
    Choose(2);
    EXPECT_FALSE(frame->UpdatePresenceChanges());
    // An identifier filed for a request that never left would wait for an answer that cannot come.
    EXPECT_TRUE(ctx_.G_InvokeIDs.AmendContactStatus.empty());
}

TEST_F(PresenceFramesTest, TheReadOnlyFrameShowsAvailableOrTheStatus)
{
    TPresenceStatusROFrame ro(ctx_);
    ro.show();
    // No picture and no contact status stands for an available contact, so the frame shows only
    // the label and hides the image and the status field.
    ro.UpdateScreenDetails(nullptr, nullptr);
    EXPECT_TRUE(ro.AvailableLabel->isVisible());
    EXPECT_FALSE(ro.Image->isVisible());
    EXPECT_FALSE(ro.StatusEdit->isVisible());

    TOPRContactStatus status;
    status.Status = &meeting;
    status.DND = true;
    status.Expiry = common::EncodeDate(2026, 1, 9);  // a date and no time
    status.Created = common::EncodeDateTime({2026, 1, 8, 14, 30, 5, 0});
    status.DefaultContactNo = "2200";
    status.AlternateOwnerName = "Ann Lee";
    status.Information = "Board meeting";
    // The pixels are never filled in; the checks only need a picture that is not null, so that the
    // image shows.
    QPixmap picture(32, 32);
    ro.UpdateScreenDetails(&picture, &status);
    EXPECT_FALSE(ro.AvailableLabel->isVisible());
    EXPECT_TRUE(ro.Image->isVisible());
    EXPECT_TRUE(ro.DNDLabel->isVisible());
    EXPECT_EQ(ro.StatusEdit->text(), "In a meeting");
    // The short date, then the short time.
    EXPECT_EQ(ro.CreatedEdit->text(), "08/01/2026 14:30");
    // The expiry was set from a date alone, so the date field is filled and the time field stays
    // empty instead of showing midnight.
    EXPECT_EQ(ro.ExpiryDateEdit->text(), "09/01/2026");
    EXPECT_TRUE(ro.ExpiryTimeEdit->text().isEmpty());
    EXPECT_EQ(ro.AlternateNumberEdit->text(), "Ann Lee (2200)");
    EXPECT_EQ(ro.NotesMemo->toPlainText(), "Board meeting");

    using namespace console::testing;
    const QImage shot = Shot(ro, "presence-status.png");
    // NotDrawn returns the expected texts it could not find in the picture, so an empty list is
    // the passing result and a failure names the missing captions.
    EXPECT_EQ(NotDrawn(ro, shot,
                       {"DO NOT DISTURB", "Status:", "In a meeting", "Created:", "08/01/2026 14:30", "Expiry Date:",
                        "09/01/2026", "Expiry Time:", "Alternate Number:", "Ann Lee (2200)", "Notes:"}),
              std::vector<std::string>{});
    EXPECT_TRUE(ClippedTexts(ro).empty());
    frame->UpdateScreenDetails(nullptr, "CON1", &status);
    frame->show();
    QApplication::processEvents();
    EXPECT_TRUE(frame->grab().save(QString(BRENVO_SCREENSHOTS) + "/presence-amend.png"));
}

// ---- the status form ----

TEST_F(PresenceFramesTest, StatusPagesFollowTheDeviceAndThePresenceService)
{
    TContactDetails* ann = d.Contact("CON1", {{"LAST_NAME", "Lee"}});
    TCustomDisplayObject* entry = d.Number("CON1", "N1", 1, "2100", &d.dir->Internal);
    ASSERT_NE(ann, nullptr);
    struct TCase {
        bool device, presence;
        std::vector<std::string> pages;
    };
    // The calls and messages pages need a device and the presence page needs the presence service,
    // so without either the form has no pages, even though the calls page is asked for. The count
    // in "Calls (1)" comes from the one snapshot placed on the device below.
    const std::vector<TCase> cases = {
        {false, true, {"Presence"}},
        {false, false, {}},
        {true, true, {"Calls (1)", "Messages", "Presence"}},
    };
    TInternalDevice device("2100");
    auto* call = new TCallDeviceSnapShot;
    call->DeviceRef = "2100";
    call->Value = 40;
    call->CallState = 3;
    // The device takes ownership of the raw pointer here. The key 40 is the same as the snapshot's
    // Value, the number by which the call is known.
    device.CallSnapShots[40].reset(call);
    for (const TCase& c : cases) {
        entry->Device = c.device ? &device : nullptr;
        TStatusForm form(ctx_, *agent, *routines, c.presence, false);
        form.SetEnvironment(TStatusForm::pgCalls, entry, nullptr);
        std::vector<std::string> pages;
        for (int i = 0; i < form.Pages()->count(); ++i) pages.push_back(form.Pages()->item(i)->text().toStdString());
        EXPECT_EQ(pages, c.pages);
    }
    // The entry belongs to the fixture's directory and outlives the local device, so its plain
    // pointer must be cleared before the device goes out of scope. The other tests with a local
    // device do the same.
    entry->Device = nullptr;
}

TEST_F(PresenceFramesTest, MessagesStandInPriorityOrderAndReclaimFollowsTheirCall)
{
    d.Contact("CON1", {{"LAST_NAME", "Lee"}});
    TCustomDisplayObject* entry = d.Number("CON1", "N1", 1, "2100", &d.dir->Internal);
    TInternalDevice device("2100");
    entry->Device = &device;
    TStatusForm form(ctx_, *agent, *routines, true, false);
    form.SetEnvironment(TStatusForm::pgMessages, entry, nullptr);
    struct TMessage {
        const char* ref;
        int32_t priority;
        bool urgent;
        int32_t call;
        bool held;
    };
    std::vector<std::unique_ptr<TMessageDeviceSnapShot>> kept;
    // The messages arrive out of order on purpose. The lower priority number comes first, and an
    // urgent message goes ahead of the others of its priority: M1 (1, urgent), M2 (1), M3 (2,
    // urgent), M4 (2).
    for (const TMessage& m : std::vector<TMessage>{{"M4", 2, false, 0, false},
                                                   {"M1", 1, true, 0, false},
                                                   {"M3", 2, true, 41, false},
                                                   {"M2", 1, false, 42, true}}) {
        auto message = std::make_unique<TMessageDeviceSnapShot>();
        message->Priority = m.priority;
        message->Urgent = m.urgent;
        message->Value1 = m.call;
        message->ReclaimAllowed = m.held;
        message->Text1 = m.ref;
        message->MessageText = std::string("Text of ") + m.ref;
        form.UpdateMessage(m.ref, message.get());
        // The form was given a plain pointer, so the snapshots are kept alive here for as long as
        // it is used. They stand in order of arrival, not of display, which makes kept[0] M4.
        kept.push_back(std::move(message));
    }
    std::vector<std::string> rows;
    for (int i = 0; i < form.MessagesList()->count(); ++i) rows.push_back(form.MessagesList()->item(i)->text().toStdString());
    EXPECT_EQ(rows, (std::vector<std::string>{"M1", "M2", "M3", "M4"}));
    QDir().mkpath(BRENVO_SCREENSHOTS);
    form.show();
    QApplication::processEvents();
    EXPECT_TRUE(form.grab().save(QString(BRENVO_SCREENSHOTS) + "/status-messages.png"));
    form.hide();
    EXPECT_EQ(form.Pages()->item(1)->text(), "Messages (4)");
    // Reclaim: no call, or a call held on a known service queue.
    const std::vector<bool> reclaim = {true, true, false, true};
    // M1 and M4 have no call, and M2's call 42 may be reclaimed, so their button is enabled; M3's
    // call 41 may not, so its button is disabled. Selecting the row must also bring up that
    // message's own text.
    for (int i = 0; i < 4; ++i) {
        form.MessagesList()->setCurrentRow(i);
        EXPECT_EQ(form.ReclaimButton()->isEnabled(), reclaim[static_cast<size_t>(i)]) << rows[static_cast<size_t>(i)];
        EXPECT_EQ(form.MessageMemo()->toPlainText().toStdString(), "Text of " + rows[static_cast<size_t>(i)]);
    }
    // Removing the selected last row selects the new last row.
    kept[0]->MessageState = 1;  // M4
    // State 1 takes the message out of the list. The loop above ended with row 3 selected, so
    // three rows remain and the selection moves to row 2.
    form.UpdateMessage("M4", kept[0].get());
    EXPECT_EQ(form.MessagesList()->count(), 3);
    EXPECT_EQ(form.MessagesList()->currentRow(), 2);
    entry->Device = nullptr;
}

TEST_F(PresenceFramesTest, TheShownDevicesSnapShotUpdatesReachTheOpenForm)
{
    d.Contact("CON1", {{"LAST_NAME", "Lee"}});
    TCustomDisplayObject* entry = d.Number("CON1", "N1", 1, "2100", &d.dir->Internal);
    TInternalDeviceList devices;
    // The list owns the device, and the returned pointer stays valid while the list lives.
    TInternalDevice* device = devices.Add(std::make_unique<TInternalDevice>("2100"));
    entry->Device = device;
    TStatusForm form(ctx_, *agent, *routines, true, false);
    form.SetEnvironment(TStatusForm::pgCalls, entry, nullptr);
    // From here the device's updates pass through its list to the form, so the test never calls
    // the form's own update methods. The form is declared after the list and is destroyed first,
    // which is why the watcher is cleared at the end.
    devices.SnapShotWatcher = &form;
    const auto call = [](int32_t id, int32_t state) {
        TCallDeviceSnapShot s;
        s.DeviceRef = "2100";
        s.Value = id;
        s.CallState = state;
        s.Origin = 1;
        s.Text1 = "0201234";
        return s;
    };
    device->UpdateCallStatus(false, call(40, 3));
    device->UpdateCallStatus(false, call(41, 5));
    ASSERT_EQ(form.CallsList()->topLevelItemCount(), 2);
    EXPECT_EQ(form.Pages()->item(0)->text(), "Calls (2)");
    // Row 0 is call 40 in state 3, shown as "Ringing". Once state 1 has removed it, row 0 is call
    // 41 in state 5, so the same cell must read "Talking".
    EXPECT_EQ(form.CallsList()->topLevelItem(0)->text(3), "Ringing");
    // The cleared call's row goes with it; the other stays.
    device->UpdateCallStatus(false, call(40, 1));
    ASSERT_EQ(form.CallsList()->topLevelItemCount(), 1);
    EXPECT_EQ(form.CallsList()->topLevelItem(0)->text(3), "Talking");

    TMessageDeviceSnapShot message;
    message.MessageText = "M1";
    message.MessageState = 2;
    message.Text1 = "Call Reception";
    device->UpdateMsgStatus(false, message);
    ASSERT_EQ(form.MessagesList()->count(), 1);
    EXPECT_EQ(form.Pages()->item(1)->text(), "Messages (1)");
    message.MessageState = 1;
    // The same snapshot is sent again with only its state changed from 2 to 1, so it removes the
    // row that the first update added. With no messages left, the page title drops its count
    // instead of showing zero.
    device->UpdateMsgStatus(false, message);
    EXPECT_EQ(form.MessagesList()->count(), 0);
    EXPECT_EQ(form.Pages()->item(1)->text(), "Messages");
    devices.SnapShotWatcher = nullptr;
    entry->Device = nullptr;
}

TEST_F(PresenceFramesTest, AnswerIsForARingingCallWhileTheOperatorHasNoneAndPicksItUp)
{
    d.Contact("CON1", {{"LAST_NAME", "Lee"}});
    TCustomDisplayObject* entry = d.Number("CON1", "N1", 1, "2100", &d.dir->Internal);
    TInternalDevice device("2100");
    entry->Device = &device;
    struct TCase {
        int32_t state;
        int currentCalls;
        bool answer;
        const char* stateText;
    };
    // Answer needs both a call in state 3 and an operator without a current call. The second case
    // fails only on the operator's call and the third only on the state; state 7 also shows that a
    // state without a text leaves its cell empty.
    const std::vector<TCase> cases = {
        {3, 0, true, "Ringing"}, {3, 1, false, "Ringing"}, {5, 0, false, "Talking"}, {7, 0, false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.state);
        window_.currentCalls = c.currentCalls;
        auto* call = new TCallDeviceSnapShot;
        call->DeviceRef = "2100";
        call->Value = 40;
        call->CallState = c.state;
        call->Text1 = "2100";
        // Resetting the entry under key 40 frees the snapshot of the previous case. That is
        // harmless to the form, since each case builds its own and destroys it at the end of the
        // round.
        device.CallSnapShots[40].reset(call);
        TStatusForm form(ctx_, *agent, *routines, true, false);
        // The form finds the caller's name through this callback. The call's Text1 is 2100, Ann's
        // own number in the directory, so the first column must read "Lee".
        form.PopulateSummaryContactDetails = [&](TSummaryContactDetails& summary, const std::string& number) {
            return GP_PopulateSummaryContactDetails(ctx_, d.dir.get(), nullptr, nullptr, summary, number);
        };
        form.SetEnvironment(TStatusForm::pgCalls, entry, nullptr);
        ASSERT_EQ(form.CallsList()->topLevelItemCount(), 1);
        EXPECT_EQ(form.CallsList()->topLevelItem(0)->text(3).toStdString(), c.stateText);
        EXPECT_EQ(form.CallsList()->topLevelItem(0)->text(0).toStdString(), "Lee");
        EXPECT_EQ(form.AnswerButton()->isEnabled(), c.answer);
        if (!c.answer) continue;
        form.AnswerActionExecute();
        EXPECT_EQ(form.result(), QDialog::Accepted);
        // Executing the action closes the form as accepted and sends one request, which is read
        // directly without a marker. The refused cases have already left the loop body, so waiting
        // here cannot hang on them.
        auto request = server.NextRecord(60s);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->Header.RecordType, 99);
    }
    window_.currentCalls = 0;
    entry->Device = nullptr;
}

TEST_F(PresenceFramesTest, ApplyStaysEnabledWhenTheChangeCouldNotBeSent)
{
    d.Contact("CON1", {{"LAST_NAME", "Lee"}});
    TCustomDisplayObject* entry = d.Number("CON1", "N1", 1, "2100", &d.dir->Internal);
    TStatusForm form(ctx_, *agent, *routines, true, true);
    // This replaces the form's own list before the form is loaded. With one status after
    // "Available", away is index 1 here, not 2 as in the fixture's frame.
    form.PresenceAmend()->Statuses = {&away};
    form.SetEnvironment(TStatusForm::pgPresence, entry, nullptr);
    form.show();
    form.EditButton()->click();
    EXPECT_TRUE(form.Editing());
    // Apply is disabled on entering edit mode and becomes enabled once the selection differs from
    // what was loaded.
    EXPECT_FALSE(form.ApplyButton()->isEnabled());
    form.PresenceAmend()->StatusCombo->setCurrentIndex(1);
    EXPECT_TRUE(form.ApplyButton()->isEnabled());

    server.DropConnection();
    ASSERT_TRUE(PumpUntil([this] { return !agent->Properties().Connected; }));
    // A failed send must leave the operator's entry as it was: still editing, Apply still enabled
    // and no identifier filed, so the same click can be repeated after reconnecting.
    form.ApplyButton()->click();
    EXPECT_TRUE(form.ApplyButton()->isEnabled());
    EXPECT_TRUE(form.Editing());
    EXPECT_TRUE(ctx_.G_InvokeIDs.AmendContactStatus.empty());

    // Sent: Apply waits for the server's answer, which returns to the read-only frame.
    ASSERT_NO_FATAL_FAILURE(ConnectAndLogOn());
    form.ApplyButton()->click();
    EXPECT_FALSE(form.ApplyButton()->isEnabled());
    EXPECT_EQ(ctx_.G_InvokeIDs.AmendContactStatus.size(), 1u);
    TOPRContactStatus made;
    made.Ref = "CS9";
    made.Status = &away;
    // The answer tells the form which contact status its request produced. The update that follows
    // carries the same reference, CS9, and that match ends the editing.
    form.SetPendingAmendment("CS9");
    form.UpdateContactStatus("CS9", &made);
    EXPECT_FALSE(form.Editing());
    EXPECT_EQ(form.PresenceRO()->StatusEdit->text(), "Away");
}

TEST_F(PresenceFramesTest, PresenceAnswersFreeTheirIdentifierAndReachTheVisibleForm)
{
    d.Contact("CON1", {{"LAST_NAME", "Lee"}});
    TCustomDisplayObject* entry = d.Number("CON1", "N1", 1, "2100", &d.dir->Internal);
    TStatusForm form(ctx_, *agent, *routines, true, true);
    form.SetEnvironment(TStatusForm::pgPresence, entry, nullptr);
    auto& pending = ctx_.G_InvokeIDs.AmendContactStatus;
    pending = {"7", "8"};
    // Identifier 9 is not among the pending ones, so the answer is not a presence answer and is
    // left for others to handle; nothing is removed.
    EXPECT_FALSE(ProcessPresenceAnswer(ctx_, &form, 9, true, "CS1", 0));
    // Not visible: the identifier goes, the form learns nothing.
    EXPECT_TRUE(ProcessPresenceAnswer(ctx_, &form, 7, true, "CS1", 0));
    EXPECT_EQ(pending, (std::vector<std::string>{"8"}));
    form.show();
    form.EditButton()->click();
    pending = {"7"};
    // The log is opened only now, so that the confirmation written by the next answer can be read
    // back and checked.
    testing::OpenTestLog(ctx_.Log, dir_ / "logs");
    EXPECT_TRUE(ProcessPresenceAnswer(ctx_, &form, 7, true, "CS2", 0));
    EXPECT_NE(testing::ReadTestLog(ctx_.Log, dir_ / "logs")
                  .find("\"EVT_Process_Confirmation\",\"Amend Contact status\",\"EventAgentReference:CS2\""),
              std::string::npos);
    TOPRContactStatus made;
    made.Ref = "CS2";
    made.Status = &away;
    // The form stops editing because the visible form was handed CS2 by the answer before. This is
    // the same path as SetPendingAmendment followed by an update, here driven by the server's
    // answer.
    form.UpdateContactStatus("CS2", &made);
    EXPECT_FALSE(form.Editing());
    // A refusal is shown.
    pending = {"8"};
    prompts_.calls.clear();
    EXPECT_TRUE(ProcessPresenceAnswer(ctx_, &form, 8, false, "", 0));
    EXPECT_TRUE(pending.empty());
    // The refusal is shown only once the event loop runs, not inside ProcessPresenceAnswer, so the
    // prompt is counted after pumping.
    Pump();
    ASSERT_EQ(prompts_.calls.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // beginning of the prompt and allows further text after it.
    EXPECT_EQ(prompts_.calls[0].rfind("Info Unable to amend contact status.", 0), 0u) << prompts_.calls[0];
}

TEST_F(PresenceFramesTest, TheWarningShowsTheStatusThePhoneAndTheOtherNumbersMainFirst)
{
    d.Contact("CON1", {{"FIRST_NAME", "Ann"}, {"LAST_NAME", "Lee"}});
    // The numbers are added as 0201, 0770 and 2100, with the main extension last, so its place at
    // the top cannot come from the order of adding. After it, the order list puts the business
    // number 0201 ahead of the mobile 0770.
    d.Number("CON1", "N4", 4, "0201", &d.dir->Internal);
    d.Number("CON1", "N3", 3, "0770", &d.dir->Internal);
    TCustomDisplayObject* extension = d.Number("CON1", "N1", 1, "2100", &d.dir->Internal);
    TContactRepository* ann = extension->Repository;
    const TColumnCatalogues& c = *d.catalogues;
    TDisplayColumnList columns, order;
    for (const std::string* text : {&ctx_.Texts.strPHONE_TYPE_TEXT, &ctx_.Texts.strNUMBER_TEXT})
        columns.Add(c.Columns.FindByDefaultText(*text));
    for (const std::string* text : {&ctx_.Texts.strBUSINESS1_TEXT, &ctx_.Texts.strMOBILE_TEXT})
        order.Add(c.AlternateColumns.FindByDefaultText(*text));
    TOPRContactStatus status;
    status.Status = &meeting;
    status.Information = "Board meeting";

    // The form is given a pointer to this action for its toolbar, so the action is declared first
    // and outlives the form.
    QAction call("Call", nullptr);
    TPresenceSetWarningForm warning(ctx_, {&call});
    warning.SetEnvironment(nullptr, ann, &status, columns, order);
    EXPECT_EQ(warning.windowTitle(), "Ann Lee - [In a meeting]");
    EXPECT_TRUE(warning.PhoneStateGroupBox()->isHidden());  // the extension has no device
    EXPECT_EQ(warning.PresenceDetailsFrame()->StatusEdit->text(), "In a meeting");
    EXPECT_EQ(warning.CallControlActionToolBar()->actions().size(), 1);
    TDirectoryFrame& frame = *warning.AlternateNumbersFrame();
    auto numbers = [&] {
        std::vector<std::string> out;
        for (TCustomDisplayObject* line : frame.Lines()) out.push_back(line->GetText(KindNumber));
        return out;
    };
    EXPECT_EQ(numbers(), (std::vector<std::string>{"2100", "0201", "0770"}));
    EXPECT_EQ(warning.SelectedEntry(), extension);

    // Sorting by the number column: ascending, again descending, the picture column not at all.
    frame.ColumnClick(2);
    // The numbers sort as text, giving 0201, 0770, 2100; a second click on the same column
    // reverses them. Column 0 holds the pictures, and clicking it must keep the descending order.
    EXPECT_EQ(numbers(), (std::vector<std::string>{"0201", "0770", "2100"}));
    frame.ColumnClick(2);
    EXPECT_EQ(numbers(), (std::vector<std::string>{"2100", "0770", "0201"}));
    frame.ColumnClick(0);
    EXPECT_EQ(numbers(), (std::vector<std::string>{"2100", "0770", "0201"}));

    // With a device the phone state shows.
    TInternalDevice device("2100");
    extension->Device = &device;
    // The same form is loaded a second time, so the phone group that was hidden without a device
    // must come back, not only stay visible on a new form.
    warning.SetEnvironment(nullptr, ann, &status, columns, order);
    EXPECT_FALSE(warning.PhoneStateGroupBox()->isHidden());
    EXPECT_FALSE(warning.PhoneStatusLabel()->text().isEmpty());
    warning.show();
    using namespace console::testing;
    const QImage shot = Shot(warning, "presence-warning.png");
    // The alternate numbers' columns take their share of the main window's
    // contact panel and the dialog shows them whole, captions uncut.
    QTreeWidget* list = frame.List();
    // Two text columns split the contact panel's width less 20 evenly; a panel 320 wide would give
    // each of them 150.
    const int share = (window_.Metrics().ContactPanelWidth - 20) / 2;
    EXPECT_EQ(Captions(*list->header()), (std::vector<std::string>{"!", "Type", "Number"}));
    EXPECT_EQ(list->columnWidth(1), share);
    EXPECT_EQ(list->columnWidth(2), share);
    EXPECT_TRUE(CutCaptions(*list->header()).empty());
    // The visible area must be at least as wide as all the columns together, so nothing needs to
    // be scrolled sideways.
    EXPECT_GE(list->viewport()->width(), list->header()->length());
    EXPECT_EQ(NotDrawn(warning, shot,
                       {"The person you are trying to call has a presence status set.", "Phone State",
                        "Presence Status Details", "In a meeting", "Alternate Contact Details", "Close"}),
              std::vector<std::string>{});
    EXPECT_EQ(Buttons(warning), std::vector<std::string>{"Close (default)"});
    warning.hide();
    extension->Device = nullptr;
}

// The warning's numbers with the contact's presence forwarding number, its
// main extension, an assistant and two alternates: the forwarding line
// first, then the extension, then the alternate-numbers order; a line freed
// while shown leaves the list.
TEST_F(PresenceFramesTest, TheWarningListsTheForwardingNumberFirstThenTheExtensionThenTheOrder)
{
    d.Contact("CON1", {{"FIRST_NAME", "Ann"}, {"LAST_NAME", "Lee"}});
    d.Contact("PA", {{"FIRST_NAME", "Pat"}, {"LAST_NAME", "Aide"}});
    d.Contact("ALT1", {{"LAST_NAME", "One"}});
    d.Contact("ALT2", {{"LAST_NAME", "Two"}});
    d.Contact("BOB", {{"FIRST_NAME", "Bob"}, {"LAST_NAME", "Moss"}});
    d.Number("CON1", "N3", 3, "0770", &d.dir->Internal);
    TCustomDisplayObject* extension = d.Number("CON1", "N1", 1, "2100", &d.dir->Internal);
    d.Number("PA", "NPA", 1, "2200", &d.dir->Internal);
    d.Number("ALT1", "NA1", 1, "2301", &d.dir->Internal);
    d.Number("ALT2", "NA2", 1, "2302", &d.dir->Internal);
    d.Number("BOB", "NB", 1, "2400", &d.dir->Internal);
    d.Item("CON1", "ASSISTANT_CONTACT_REF", "PA", "IA", 1);
    // The second alternate is added before the first, so finding 2301 ahead of 2302 shows that
    // their position numbers count and not the order of adding.
    d.Item("CON1", "ALTERNATE_CONTACT_REF", "ALT2", "I2", 2);
    d.Item("CON1", "ALTERNATE_CONTACT_REF", "ALT1", "I1", 1);
    TContactRepository* ann = extension->Repository;
    ann->SetContactStatus(std::make_unique<TOPRContactStatus>());
    // The alternate is assigned by number. 2400 belongs to Bob in the directory, so the forwarding
    // line stands for his entry and depends on it staying there.
    ann->ContactStatus->AssignAlternate("2400");

    const TColumnCatalogues& c = *d.catalogues;
    TDisplayColumnList columns, order;
    for (const std::string* text : {&ctx_.Texts.strPHONE_TYPE_TEXT, &ctx_.Texts.strNUMBER_TEXT})
        columns.Add(c.Columns.FindByDefaultText(*text));
    for (const std::string* text : {&ctx_.Texts.strMOBILE_TEXT, &ctx_.Texts.strALTERNATE_TEXT,
                                    &ctx_.Texts.strEXT_NO_TEXT, &ctx_.Texts.strASSISTANT_TEXT})
        order.Add(c.AlternateColumns.FindByDefaultText(*text));
    ASSERT_EQ(order.Count(), 4);
    // The status handed to the form is blank and separate from the one stored on Ann, so the
    // forwarding line must come from her repository's own status.
    TOPRContactStatus shown;
    QAction call("Call", nullptr);
    TPresenceSetWarningForm warning(ctx_, {&call});
    warning.SetEnvironment(nullptr, ann, &shown, columns, order);
    TDirectoryFrame& frame = *warning.AlternateNumbersFrame();
    // Reads the type and number from the list widget's rows, not from the frame's Lines, so it
    // checks what the operator sees.
    auto texts = [&] {
        std::vector<std::string> out;
        for (int row = 0; row < frame.List()->topLevelItemCount(); ++row)
            out.push_back(frame.List()->topLevelItem(row)->text(1).toStdString() + " " +
                          frame.List()->topLevelItem(row)->text(2).toStdString());
        return out;
    };
    const std::string ext = ctx_.Texts.strEXT_NO_TEXT;
    // The extension stands third in the order list, after mobile and alternate, yet comes second
    // here: the forwarding number and the main extension go ahead of that order. The remaining
    // lines then follow it: mobile, the two alternates, assistant.
    EXPECT_EQ(texts(), (std::vector<std::string>{ctx_.Texts.strFORWARD_TO_TEXT + " 2400", ext + " 2100",
                                                 ctx_.Texts.strMOBILE_TEXT + " 0770",
                                                 ctx_.Texts.strALTERNATE_TEXT + " 2301",
                                                 ctx_.Texts.strALTERNATE_TEXT + " 2302",
                                                 ctx_.Texts.strASSISTANT_TEXT + " 2200"}));

    // Each line's first picture tells its kind: forwarding; the extension
    // Ann's presence (a status is set); the mobile its kind (the warning asks
    // for telephone states beside internal numbers); alternate; assistant.
    const auto icon = [&](int row) {
        return frame.List()->topLevelItem(row)->icon(0).pixmap(16, 16).toImage();
    };
    const auto shared = [](int n) { return SharedPicture(n).toImage(); };
    EXPECT_EQ(icon(0), shared(20));
    EXPECT_EQ(icon(1), shared(19));
    EXPECT_EQ(icon(2), shared(2));
    EXPECT_EQ(icon(3), shared(38));
    EXPECT_EQ(icon(5), shared(37));

    // Bob leaves the directory: the forwarding line standing for him goes.
    d.dir->RemoveAlternateFromScreen = [&](const TCustomDisplayObject* line) { frame.RemoveItemFromScreen(line); };
    // Removing Bob makes the directory call the handler set above, which takes the line off the
    // screen. It also clears Ann's AlternateLine, which would otherwise point at a freed entry.
    // Six lines become five and the extension moves to the top.
    d.dir->Contacts->RemoveContact("BOB");
    EXPECT_EQ(ann->ContactStatus->AlternateLine, nullptr);
    EXPECT_EQ(frame.Lines().size(), 5u);
    EXPECT_EQ(texts().front(), ext + " 2100");
    // The handler refers to the local frame, while the directory belongs to the fixture and lives
    // on, so it is removed before the form goes.
    d.dir->RemoveAlternateFromScreen = nullptr;
}

}  // namespace
}  // namespace console
