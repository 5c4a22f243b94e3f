// The meetings dialog on a fixed clock: days and meetings in the tree, the
// meeting selected at the start, and the calendar changes applied while it
// is open.
#include "console/dialogs/TMeetingsForm.h"

#include "console/model/testing/ModelFixture.h"
#include "BrenvoTestPaths.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <map>
#include <memory>

namespace console {
namespace {

common::TDateTime At(int day, int hour, int minute = 0)
{
    return common::TDateTime(common::EncodeDate(2026, 1, day).Value + common::EncodeTime(hour, minute, 0, 0).Value);
}

class MeetingsFormTest : public testing::ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        clock.Set(At(5, 12));  // 5 January 2026, noon
        ctx_.Clock = &clock;
    }

    // A meeting of the profile, filed in the calendar as the download
    // files it.
    TMeeting* Meet(common::TDateTime start, common::TDateTime end, const std::string& subject, bool allDay = false)
    {
        auto made = std::make_unique<TMeeting>();
        made->Ref = "M" + subject;
        made->Subject = subject;
        made->Location = "Room " + subject;
        made->Start = start;
        made->End = end;
        made->AllDay = allDay;
        made->Status = 2;
        TMeeting* meeting = calendar.AddMeeting(std::move(made));
        auto link = std::make_unique<TProfileMeeting>();
        link->MeetingRef = meeting->Ref;
        link->ProfileRef = profile->Ref;
        link->Profile = profile;
        link->Meeting = meeting;
        link->AttendeeType = "R";
        TProfileMeeting* pm = calendar.AddProfileMeeting(std::move(link));
        AddOrdered(meeting->ProfileMeetings, pm);
        AddOrdered(profile->Meetings, pm);
        return meeting;
    }

    static std::string Tree(const QTreeWidget& tree)
    {
        std::string out;
        for (int d = 0; d < tree.topLevelItemCount(); ++d) {
            const QTreeWidgetItem* day = tree.topLevelItem(d);
            out += "[" + std::string(day->isExpanded() ? "+" : "-");
            for (int m = 0; m < day->childCount(); ++m) out += " " + day->child(m)->text(0).toStdString();
            out += "]";
        }
        return out;
    }

    common::TFakeClock clock;
    TCalendar calendar;
    TProfile* profile = [this] {
        auto made = std::make_unique<TProfile>();
        made->Ref = "P1";
        made->Mailbox = "ann@example.org";
        return calendar.AddProfile(std::move(made));
    }();
};

TEST_F(MeetingsFormTest, DaysAndMeetingsWithTheFirstNotEndedSelected)
{
    Meet(At(4, 9), At(4, 10), "A");
    Meet(At(5, 9), At(5, 10), "B");
    TMeeting* current = Meet(At(5, 11, 30), At(5, 12, 30), "C");
    Meet(At(6, 0), At(7, 0), "D", true);
    TMeetingsForm form(ctx_);
    form.SetEnvironment(profile, nullptr);
    EXPECT_EQ(form.windowTitle(), "Meeting Details");
    EXPECT_EQ(Tree(*form.Tree()), "[- 09:00 - 10:00][+ 09:00 - 10:00 11:30 - 12:30][- All Day]");
    ASSERT_NE(form.Tree()->currentItem(), nullptr);
    EXPECT_EQ(form.Tree()->currentItem(), form.GetNodeFromProfileMeeting(current->ProfileMeetings[0]));
    EXPECT_EQ(form.SubjectEdit->text(), "C");
    EXPECT_EQ(form.LocationEdit->text(), "Room C");
    EXPECT_EQ(form.AttendanceEdit->text(), "Required");
    EXPECT_EQ(form.StatusEdit->text(), "Busy");
    // A day and a meeting each show their own picture.
    const QTreeWidgetItem* day = form.Tree()->topLevelItem(0);
    EXPECT_FALSE(day->icon(0).isNull());
    EXPECT_FALSE(day->child(0)->icon(0).isNull());
    EXPECT_NE(day->icon(0).cacheKey(), day->child(0)->icon(0).cacheKey());

    // All in the past: the last one.
    clock.Set(At(9, 8));
    form.UpdateTreeView();
    EXPECT_EQ(form.SubjectEdit->text(), "D");

    // A day node shows no details.
    form.Tree()->setCurrentItem(form.Tree()->topLevelItem(0));
    EXPECT_TRUE(form.SubjectEdit->text().isEmpty());
    EXPECT_TRUE(form.StatusEdit->text().isEmpty());
}

TEST_F(MeetingsFormTest, ArrowKeysStepOverTheDaysByTheTreesRules)
{
    Meet(At(4, 9), At(4, 10), "A");
    Meet(At(5, 9), At(5, 10), "B");
    Meet(At(5, 11, 30), At(5, 12, 30), "C");
    Meet(At(6, 0), At(7, 0), "D", true);
    TMeetingsForm form(ctx_);
    form.SetEnvironment(profile, nullptr);
    // The 4th and the 6th are collapsed, the 5th (today) expanded.
    QTreeWidget& tree = *form.Tree();
    ASSERT_EQ(Tree(tree), "[- 09:00 - 10:00][+ 09:00 - 10:00 11:30 - 12:30][- All Day]");
    std::map<std::string, QTreeWidgetItem*> nodes = {
        {"d4", tree.topLevelItem(0)}, {"A", tree.topLevelItem(0)->child(0)}, {"d5", tree.topLevelItem(1)},
        {"B", tree.topLevelItem(1)->child(0)}, {"C", tree.topLevelItem(1)->child(1)}, {"d6", tree.topLevelItem(2)},
        {"D", tree.topLevelItem(2)->child(0)}};
    const auto nameOf = [&](const QTreeWidgetItem* node) {
        for (const auto& [name, item] : nodes) {
            if (item == node) return name;
        }
        return std::string("none");
    };
    struct TCase {
        const char* from;
        Qt::Key key;
        const char* to;
    };
    const std::vector<TCase> cases = {
        {"B", Qt::Key_Down, "C"},    {"C", Qt::Key_Down, "d6"},  {"d4", Qt::Key_Down, "B"},
        {"B", Qt::Key_Up, "d4"},     {"d6", Qt::Key_Up, "C"},    {"d5", Qt::Key_Up, "d4"},
        {"d5", Qt::Key_Right, "d6"}, {"C", Qt::Key_Right, "d6"}, {"d6", Qt::Key_Left, "d5"},
    };
    form.show();
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.key));
        tree.setCurrentItem(nodes[c.from]);
        QTest::keyClick(&tree, c.key);
        EXPECT_EQ(nameOf(tree.currentItem()), c.to);
    }
}

TEST_F(MeetingsFormTest, AContactWithoutMeetingsShowsNothing)
{
    TMeetingsForm form(ctx_);
    form.SetEnvironment(profile, nullptr);
    EXPECT_EQ(form.Tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(form.SubjectEdit->text().isEmpty());
    form.SetEnvironment(nullptr, nullptr);
    EXPECT_EQ(form.Tree()->topLevelItemCount(), 0);
}

TEST_F(MeetingsFormTest, RemovalsMoveTheSelectionAndTakeEmptyDaysAlong)
{
    TMeeting* a = Meet(At(4, 9), At(4, 10), "A");
    TMeeting* b = Meet(At(5, 13), At(5, 14), "B");
    TMeeting* c = Meet(At(5, 15), At(5, 16), "C");
    TMeeting* d = Meet(At(6, 9), At(6, 10), "D");
    TMeetingsForm form(ctx_);
    form.SetEnvironment(profile, nullptr);
    EXPECT_EQ(form.SubjectEdit->text(), "B");

    // The selected last meeting of a day: its previous sibling.
    form.Tree()->setCurrentItem(form.GetNodeFromProfileMeeting(c->ProfileMeetings[0]));
    form.RemoveMeeting(c);
    EXPECT_EQ(form.SubjectEdit->text(), "B");
    EXPECT_EQ(Tree(*form.Tree()), "[- 09:00 - 10:00][+ 13:00 - 14:00][- 09:00 - 10:00]");

    // The only meeting of the first day, selected: the day goes, the next
    // day's first meeting is selected.
    form.Tree()->setCurrentItem(form.GetNodeFromProfileMeeting(a->ProfileMeetings[0]));
    form.RemoveMeeting(a);
    EXPECT_EQ(Tree(*form.Tree()), "[+ 13:00 - 14:00][- 09:00 - 10:00]");
    EXPECT_EQ(form.SubjectEdit->text(), "B");

    // The only meeting of a later day: the node before its day.
    form.Tree()->setCurrentItem(form.GetNodeFromProfileMeeting(d->ProfileMeetings[0]));
    form.RemoveMeeting(d);
    EXPECT_EQ(Tree(*form.Tree()), "[+ 13:00 - 14:00]");
    EXPECT_EQ(form.SubjectEdit->text(), "B");

    // The last meeting of all: nothing is selected and the details are blank.
    form.RemoveMeeting(b);
    EXPECT_EQ(form.Tree()->topLevelItemCount(), 0);
    EXPECT_EQ(form.Tree()->currentItem(), nullptr);
    EXPECT_TRUE(form.SubjectEdit->text().isEmpty());

    // A meeting of another profile is not shown and not touched.
    TMeeting other;
    form.RemoveMeeting(&other);
    form.UpdateTreeView();
    EXPECT_EQ(form.Tree()->topLevelItemCount(), 3);  // the profile still lists its meetings
    form.RemoveProfile(profile);
    EXPECT_EQ(form.Tree()->topLevelItemCount(), 0);
}

TEST_F(MeetingsFormTest, TheCalendarsOrderAndDeletionsReachTheForm)
{
    // Filed out of order: the profile lists them by start.
    Meet(At(6, 9), At(6, 10), "D");
    TMeeting* a = Meet(At(4, 9), At(4, 10), "A");
    Meet(At(5, 13), At(5, 14), "B");
    TMeetingsForm form(ctx_);
    form.SetEnvironment(profile, nullptr);
    EXPECT_EQ(Tree(*form.Tree()), "[- 09:00 - 10:00][+ 13:00 - 14:00][- 09:00 - 10:00]");

    // A meeting the calendar frees leaves the form first, and no empty day
    // comes back when the tree is built again.
    form.RemoveMeeting(a);
    calendar.DeleteMeeting(a->Ref);
    form.UpdateTreeView();
    EXPECT_EQ(Tree(*form.Tree()), "[+ 13:00 - 14:00][- 09:00 - 10:00]");

    // The form lets go of the profile it showed: a profile meeting naming the
    // same address (a later profile made where the freed one was) fills nothing.
    TProfile* gone = profile;
    form.RemoveProfile(profile);
    calendar.DeleteProfile("P1");
    EXPECT_EQ(form.Tree()->topLevelItemCount(), 0);
    EXPECT_EQ(calendar.ProfileMeetingCount(), 0u);
    TMeeting later;
    TProfileMeeting stale;
    stale.Profile = gone;
    stale.Meeting = &later;
    form.AddProfileMeeting(&stale);
    EXPECT_EQ(form.Tree()->topLevelItemCount(), 0);
    stale.Profile = nullptr;  // its destructor unlinks from what it names
    stale.Meeting = nullptr;
}

TEST_F(MeetingsFormTest, AChangedMeetingRenamesItsNodeAndRefreshesTheDetails)
{
    TMeeting* b = Meet(At(5, 13), At(5, 14), "B");
    TMeetingsForm form(ctx_);
    form.SetEnvironment(profile, nullptr);
    b->Start = At(5, 13, 30);
    b->Subject = "B moved";
    b->Recurring = true;
    b->RecurrencePattern = "Weekly";
    form.UpdateMeeting(b);
    EXPECT_EQ(Tree(*form.Tree()), "[+ 13:30 - 14:00]");
    EXPECT_EQ(form.SubjectEdit->text(), "B moved");
    EXPECT_TRUE(form.RecurringCheckBox->isChecked());
    EXPECT_EQ(form.RecurrencePatternEdit->text(), "Weekly");

    // A new profile meeting of the shown profile rebuilds the tree.
    TMeeting* e = Meet(At(5, 16), At(5, 17), "E");
    form.AddProfileMeeting(e->ProfileMeetings[0]);
    EXPECT_EQ(Tree(*form.Tree()), "[+ 13:30 - 14:00 16:00 - 17:00]");

    QDir().mkpath(BRENVO_SCREENSHOTS);
    form.show();
    QApplication::processEvents();
    EXPECT_TRUE(form.grab().save(QString(BRENVO_SCREENSHOTS) + "/meetings.png"));
}

}  // namespace
}  // namespace console
