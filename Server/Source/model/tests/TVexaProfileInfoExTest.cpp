/*
 * Checks that freeing either end of a profile-meeting link leaves no pointer to the freed object
 * in the other, by building a linked pair, resetting one end and inspecting the survivor.
 */
#include "Server/Source/model/TVexaProfileInfoEx.h"

#include <gtest/gtest.h>

#include <memory>

namespace server {
namespace {

// One profile attending one meeting, linked as the calendar client links them.
struct TCalendarGraph {
    std::unique_ptr<TVexaProfileInfoEx> Profile = std::make_unique<TVexaProfileInfoEx>();
    std::unique_ptr<TVexaMeetingInfoEx> Meeting = std::make_unique<TVexaMeetingInfoEx>();
    TVexaProfileMeetingEx* Link = nullptr;

    TCalendarGraph()
    {
        Profile->ProfileRef = "PRO1";
        Meeting->MeetingRef = "MEET1";
        auto link = std::make_unique<TVexaProfileMeetingEx>();
        link->MeetingRef = "MEET1";
        link->ProfileRef = "PRO1";
        link->Profile = Profile.get();
        link->Meeting = Meeting.get();
        // Taken before the move below, which leaves the local pointer null.
        Link = link.get();
        Profile->Meetings.AddOrReplaceObject("MEET1", std::move(link));
        // Stored as a raw pointer, so the count drops from 1 to 0 only if freeing the profile
        // removes this entry.
        Meeting->Attendees.AddOrReplaceObject("PRO1", Profile.get());
    }
};

TEST(TVexaProfileInfoEx, FreeingAProfileFreesItsLinksAndLeavesItsMeetings)
{
    TCalendarGraph g;
    // g.Link dangles after this, so only the meeting is inspected.
    g.Profile.reset();
    EXPECT_EQ(g.Meeting->Attendees.Count(), 0);
}

TEST(TVexaMeetingInfoEx, FreeingAMeetingClearsTheLinksToIt)
{
    TCalendarGraph g;
    g.Meeting.reset();
    EXPECT_EQ(g.Link->Meeting, nullptr);
    EXPECT_EQ(g.Profile->Meetings.Count(), 1);  // the profile keeps (and later frees) its link
}

}  // namespace
}  // namespace server
