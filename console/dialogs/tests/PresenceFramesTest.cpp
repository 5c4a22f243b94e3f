// The presence frames on a fixed clock against a fake server on loopback:
// the field rules of a presence status, the checks of a change, the requests
// a change sends, and a request that could not be written.
#include "console/dialogs/TPresenceFrames.h"

#include "common/TGenericIPClient.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "console/events/CallControl.h"
#include "console/link/TICDAgent.h"
#include "console/link/testing/TFakeServer.h"
#include "console/model/testing/ModelFixture.h"
#include "BrenvoTestPaths.h"

#include <QApplication>
#include <QDir>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimeEdit>

#include <chrono>
#include <cstring>

namespace console {
namespace {

using namespace std::chrono_literals;

class PresenceFramesTest : public testing::ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        clock.Set(common::TDateTime(common::EncodeDate(2026, 1, 5).Value + common::EncodeTime(12, 0, 0, 0).Value));
        ctx_.Clock = &clock;
        agent = std::make_unique<TICDAgent>();
        ASSERT_EQ(agent->ICDConnect(common::TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()), 0);
        ASSERT_TRUE(PumpUntil([this] { return agent->Properties().Connected; }));
        common::TAgentLogonRecord logon;
        logon.AgentReference = "OP1";
        logon.DeviceNumber = "2001";
        std::string bytes;
        common::AppendAgentLogonRecord(bytes, logon);
        agent->ClientReceiveEvent(bytes);
        frame = std::make_unique<TPresenceStatusAmendFrame>(ctx_, *agent);
        frame->Statuses = {&meeting, &away, &lunch};
    }
    void TearDown() override
    {
        frame.reset();
        agent.reset();
        ModelFixture::TearDown();
    }

    template <class F>
    bool PumpUntil(F done)
    {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < end) loop_.ProcessPending(10);
        return done();
    }

    // The requests the server got before a marker request of the test's own.
    std::vector<console::testing::TReceivedRecord> Requests()
    {
        int32_t marker = 0;
        EXPECT_EQ(agent->GetServerInformation(marker), 0);
        std::vector<console::testing::TReceivedRecord> out;
        for (;;) {
            auto r = server.NextRecord(60s);
            if (!r || static_cast<int32_t>(r->Header.InvokeId) == marker) break;
            out.push_back(*r);
        }
        return out;
    }

    static double Expiry(const std::string& record)
    {
        const uint64_t bits = uint64_t(common::GetUInt32(record, 304)) | (uint64_t(common::GetUInt32(record, 308)) << 32);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    void Choose(int index) { frame->StatusCombo->setCurrentIndex(index); }

    // Notes and alternate number required, date optional, time required.
    TOPRPresenceStatus meeting{"PS1", "In a meeting", "y", "r", "o", "R", "R"};
    // Nothing but the status.
    TOPRPresenceStatus away{"PS2", "Away", "N", "N", "N", "n", "N"};
    // Date required, time optional.
    TOPRPresenceStatus lunch{"PS3", "Lunch", "N", "", "R", "", ""};
    common::TFakeClock clock;
    console::testing::TFakeServer server;
    std::unique_ptr<TICDAgent> agent;
    std::unique_ptr<TPresenceStatusAmendFrame> frame;
};

TEST_F(PresenceFramesTest, TheChosenStatusSetsWhichFieldsAreUsedAndRequired)
{
    frame->UpdateScreenDetails(nullptr, "CON1", nullptr);
    frame->show();
    ASSERT_EQ(frame->StatusCombo->count(), 4);
    EXPECT_EQ(frame->StatusCombo->itemText(0), "Available");
    struct TCase {
        int index;
        bool dnd, date, time, alternate, notes, required;
        bool dateRed, notesRed;
    };
    const std::vector<TCase> cases = {
        {0, false, false, false, false, false, false, false, false},  // Available
        {1, true, true, true, true, true, true, false, true},         // lower-case "y" and "r" count
        {2, false, false, false, false, false, false, false, false},  // "N" and "n": unused
        {3, false, true, true, true, true, true, true, false},        // empty rules are optional
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.index);
        Choose(c.index);
        EXPECT_EQ(frame->DNDLabel->isVisible(), c.dnd);
        EXPECT_EQ(frame->ExpiryDate->isEnabled(), c.date);
        EXPECT_EQ(frame->ExpiryTime->isEnabled(), c.time);
        EXPECT_EQ(frame->AlternateNumber->isEnabled(), c.alternate);
        EXPECT_EQ(frame->Notes->isEnabled(), c.notes);
        EXPECT_EQ(frame->RequiredLabel->isVisible(), c.required);
        EXPECT_EQ(frame->ExpiryDateLabel->styleSheet().contains("red"), c.dateRed);
        EXPECT_EQ(frame->NotesLabel->styleSheet().contains("red"), c.notesRed);
        EXPECT_FALSE(frame->DateChosen());
        EXPECT_FALSE(frame->TimeChosen());
    }
}

TEST_F(PresenceFramesTest, ChecksRefuseWithTheirMessageOnAFixedClock)
{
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
        if (c.index == 3) frame->ExpiryDate->setDate(c.date);
        frame->ExpiryTime->setTime(c.time);
        frame->AlternateNumber->setText(c.alternate);
        frame->Notes->setPlainText(c.notes);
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
    Choose(2);
    ASSERT_TRUE(frame->UpdatePresenceChanges());
    auto records = Requests();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Header.RecordType, 321);
    EXPECT_EQ(common::GetFixedText(records[0].Bytes, 8, 10), "");
    EXPECT_EQ(common::GetFixedText(records[0].Bytes, 18, 10), "CON1");
    EXPECT_EQ(common::GetFixedText(records[0].Bytes, 28, 10), "PS2");
    EXPECT_EQ(Expiry(records[0].Bytes), 0.0);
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
    set.Ref = "CS7";
    set.Status = &away;
    frame->UpdateScreenDetails(nullptr, "CON1", &set);
    EXPECT_EQ(frame->StatusCombo->currentIndex(), 2);
    Choose(0);
    ASSERT_TRUE(frame->UpdatePresenceChanges());
    frame->UpdateScreenDetails(nullptr, "CON1", nullptr);
    EXPECT_FALSE(frame->UpdatePresenceChanges());
    records = Requests();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Header.RecordType, 322);
    EXPECT_EQ(common::GetFixedText(records[0].Bytes, 8, 10), "CS7");
}

TEST_F(PresenceFramesTest, ARequestNotWrittenIsNoChangeAndFilesNothing)
{
    server.DropConnection();
    ASSERT_TRUE(PumpUntil([this] { return !agent->Properties().Connected; }));
    frame->UpdateScreenDetails(nullptr, "CON1", nullptr);
    Choose(2);
    EXPECT_FALSE(frame->UpdatePresenceChanges());
    EXPECT_TRUE(ctx_.G_InvokeIDs.AmendContactStatus.empty());
}

TEST_F(PresenceFramesTest, TheReadOnlyFrameShowsAvailableOrTheStatus)
{
    TPresenceStatusROFrame ro(ctx_);
    ro.show();
    ro.UpdateScreenDetails(nullptr, nullptr);
    EXPECT_TRUE(ro.AvailableLabel->isVisible());
    EXPECT_FALSE(ro.Image->isVisible());
    EXPECT_FALSE(ro.StatusEdit->isVisible());

    TOPRContactStatus status;
    status.Status = &meeting;
    status.DND = true;
    status.Expiry = common::EncodeDate(2026, 1, 9);  // a date and no time
    status.DefaultContactNo = "2200";
    status.AlternateOwnerName = "Ann Lee";
    status.Information = "Board meeting";
    QPixmap picture(32, 32);
    ro.UpdateScreenDetails(&picture, &status);
    EXPECT_FALSE(ro.AvailableLabel->isVisible());
    EXPECT_TRUE(ro.Image->isVisible());
    EXPECT_TRUE(ro.DNDLabel->isVisible());
    EXPECT_EQ(ro.StatusEdit->text(), "In a meeting");
    EXPECT_FALSE(ro.ExpiryDateEdit->text().isEmpty());
    EXPECT_TRUE(ro.ExpiryTimeEdit->text().isEmpty());
    EXPECT_EQ(ro.AlternateNumberEdit->text(), "Ann Lee (2200)");
    EXPECT_EQ(ro.NotesMemo->toPlainText(), "Board meeting");

    QDir().mkpath(BRENVO_SCREENSHOTS);
    EXPECT_TRUE(ro.grab().save(QString(BRENVO_SCREENSHOTS) + "/presence-status.png"));
    frame->UpdateScreenDetails(nullptr, "CON1", &status);
    frame->show();
    QApplication::processEvents();
    EXPECT_TRUE(frame->grab().save(QString(BRENVO_SCREENSHOTS) + "/presence-amend.png"));
}

}  // namespace
}  // namespace console
