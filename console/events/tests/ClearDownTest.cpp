// The clear-down's step runner: every step runs in order even when one
// throws, a clear-down asked for from inside a step returns at once without
// running anything, and the running mark is cleared on every path. The
// directory's session lists (calendar, presence, paging, call filters,
// notes keywords) are emptied with nothing left pointing into them.
#include "console/events/ClearDown.h"
#include "console/model/TCalendarObjects.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TPresenceObjects.h"
#include "console/model/testing/DirectoryFixture.h"
#include "console/model/testing/ModelFixture.h"

#include <stdexcept>

namespace console {
namespace {

class ClearDownTest : public testing::ModelFixture {};

TEST_F(ClearDownTest, AThrowingStepEndsOnlyItselfAndANestedClearDownReturnsAtOnce)
{
    TClearDown clearDown;
    std::vector<std::string> ran;
    bool nestedRan = false;
    bool nestedAnswer = true;
    const std::vector<TClearDownStep> nested = {{"nested", [&] { nestedRan = true; }}};
    const std::vector<TClearDownStep> steps = {
        {"first", [&] { ran.push_back("first"); }},
        {"throws",
         [&] {
             ran.push_back("throws");
             throw std::runtime_error("broken list");
         }},
        {"nests",
         [&] {
             ran.push_back("nests");
             EXPECT_TRUE(clearDown.Running());
             nestedAnswer = clearDown.Run(ctx_, nested);
         }},
        {"empty", nullptr},
        {"last", [&] { ran.push_back("last"); }},
    };
    EXPECT_TRUE(clearDown.Run(ctx_, steps));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "throws", "nests", "last"}));
    EXPECT_FALSE(nestedAnswer);
    EXPECT_FALSE(nestedRan);
    EXPECT_FALSE(clearDown.Running());

    // Cleared after the throw: the next clear-down runs.
    EXPECT_TRUE(clearDown.Run(ctx_, nested));
    EXPECT_TRUE(nestedRan);
}

// Each profile and meeting is announced before it goes, the last first;
// the contacts lose their profile; nothing of the calendar is left.
TEST_F(ClearDownTest, TheCalendarGoesProfilesFirstAndTellsTheDialogOfEach)
{
    testing::TDirectoryFixture fixture;
    TDirectory& dir = *fixture.dir;
    TContactRepository* contact = fixture.Contact("C1")->Repository.get();
    TCalendar& calendar = dir.Calendar;
    auto profile = [&](const std::string& ref) {
        auto p = std::make_unique<TProfile>();
        p->Ref = ref;
        p->Mailbox = ref + "@example.org";
        return calendar.AddProfile(std::move(p));
    };
    auto meeting = [&](const std::string& ref) {
        auto m = std::make_unique<TMeeting>();
        m->Ref = ref;
        return calendar.AddMeeting(std::move(m));
    };
    TProfile* p1 = profile("P1");
    profile("P2");
    TMeeting* m1 = meeting("M1");
    meeting("M2");
    p1->AddContact(contact);
    auto link = std::make_unique<TProfileMeeting>();
    link->MeetingRef = "M1";
    link->ProfileRef = "P1";
    link->Profile = p1;
    link->Meeting = m1;
    TProfileMeeting* pm = calendar.AddProfileMeeting(std::move(link));
    AddOrdered(p1->Meetings, pm);
    AddOrdered(m1->ProfileMeetings, pm);
    // A profile meeting of a meeting not known (yet).
    auto orphan = std::make_unique<TProfileMeeting>();
    orphan->MeetingRef = "M9";
    orphan->ProfileRef = "P2";
    calendar.AddProfileMeeting(std::move(orphan));

    std::vector<std::string> heard;
    GP_RemoveCalendarObjects(
        ctx_, dir, [&](const TProfile* p) { heard.push_back(p->Ref); },
        [&](const TMeeting* m) { heard.push_back(m->Ref); });
    EXPECT_EQ(heard, (std::vector<std::string>{"P2", "P1", "M2", "M1"}));
    EXPECT_EQ(calendar.ProfileCount(), 0u);
    EXPECT_EQ(calendar.MeetingCount(), 0u);
    EXPECT_EQ(calendar.ProfileMeetingCount(), 0u);
    EXPECT_EQ(calendar.FindByMailbox("P1@example.org"), nullptr);
    EXPECT_EQ(contact->Profile, nullptr);
    // Nothing left: nothing more happens.
    GP_RemoveCalendarObjects(ctx_, dir);
    EXPECT_EQ(calendar.ProfileCount(), 0u);
}

// The presence statuses, the page regions and groups, the call filters, the
// notes keywords and the presence numbers go; the contacts that stay keep
// no pointer into them (the address sanitizer would see one used).
TEST_F(ClearDownTest, TheDirectorysSessionListsAreEmptiedAndForgotten)
{
    testing::TDirectoryFixture fixture;
    TDirectory& dir = *fixture.dir;
    TContactRepository* contact = fixture.Contact("C1")->Repository.get();

    auto status = std::make_unique<TOPRPresenceStatus>();
    status->Ref = "S1";
    status->DisplayName = "In a meeting";
    TOPRPresenceStatus* shown = dir.AddPresenceStatus(std::move(status));
    auto own = std::make_unique<TOPRContactStatus>();
    own->Ref = "CS1";
    own->Repository = contact;
    own->SetPresenceStatus(shown);
    contact->SetContactStatus(std::move(own));
    dir.StatusNumbers.AddObject("2002", contact);

    auto* region = (dir.PageLocations["R1"] = std::make_unique<TPageLocation>("R1", "North")).get();
    auto* group = (dir.PageGroups["G1"] = std::make_unique<TPageGroup>("G1", "Floor 1", "", region)).get();
    region->Groups.AddObject("G1", group);
    dir.OperatorPageGroups.push_back(group);

    TCallFilter* filter = dir.GetOrCreateCallFilter("ALLOC0001X");
    filter->Contacts.push_back(contact);
    contact->Filters.push_back(filter);

    auto keyword = std::make_unique<TImportantNoteKeyword>();
    keyword->Keyword = "urgent";
    dir.ImportantNotes.push_back(std::move(keyword));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);  // the second round finds every list empty
        ClearPresenceNumbers(dir);
        ClearPageLocations(dir);
        ClearCallFilters(dir);
        ClearNotesKeywords(dir);
        GP_RemovePresenceObjects(ctx_, dir);
        EXPECT_EQ(dir.StatusNumbers.Count(), 0);
        EXPECT_TRUE(dir.PageLocations.empty());
        EXPECT_TRUE(dir.PageGroups.empty());
        EXPECT_TRUE(dir.OperatorPageGroups.empty());
        EXPECT_TRUE(dir.CallFilters.empty());
        EXPECT_TRUE(contact->Filters.empty());
        EXPECT_TRUE(dir.ImportantNotes.empty());
        EXPECT_TRUE(dir.PresenceStatuses.empty());
        ASSERT_NE(contact->ContactStatus, nullptr);
        EXPECT_EQ(contact->ContactStatus->Status, nullptr);
        EXPECT_EQ(contact->ContactStatus->GetStatusText(), "");
    }
    // The contact goes afterwards without touching a freed filter or status.
    dir.Contacts->ClearAll();
    EXPECT_TRUE(fixture.Consistent());
}

}  // namespace
}  // namespace console
