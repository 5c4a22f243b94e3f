// The clear-down of the console's lists after a logout or a lost
// connection: a fixed order of steps, each guarded on its own, so that an
// exception ends only the step it came from (logged) and the next step
// still runs; a clear-down asked for while one runs (from a box's or an
// event's nested loop) returns at once. The routines below empty the
// directory's session lists the steps name; none of them runs the message
// loop, so no event can reach a half-emptied list.
// Main thread only.
#pragma once

#include "console/model/TConsoleContext.h"

#include <functional>
#include <string>
#include <vector>

namespace console {

class TDirectory;
struct TMeeting;
struct TProfile;

struct TClearDownStep {
    std::string Name;
    std::function<void()> Run;
};

class TClearDown {
public:
    // Runs the steps in order; false (nothing run) when a clear-down is
    // already under way.
    bool Run(TConsoleContext& ctx, const std::vector<TClearDownStep>& steps);
    bool Running() const { return running_; }

private:
    bool running_ = false;
};

// The calendar data: the profiles from the last, then the meetings from the
// last, then any profile meeting left. `profileGoing` and `meetingGoing`
// (optional) hear of each before it is freed, so that a dialog showing it
// lets go first. Also run alone when the calendar service goes down.
void GP_RemoveCalendarObjects(TConsoleContext& ctx, TDirectory& directory,
                              const std::function<void(const TProfile*)>& profileGoing = {},
                              const std::function<void(const TMeeting*)>& meetingGoing = {});
// The presence statuses, from the last; the contacts' statuses lose theirs.
// Also run alone when the presence service goes down.
void GP_RemovePresenceObjects(TConsoleContext& ctx, TDirectory& directory);
// The numbers of the contacts with a presence status.
void ClearPresenceNumbers(TDirectory& directory);
// The paging regions and their page groups, and this operator's groups.
void ClearPageLocations(TDirectory& directory);
// The important-notes keywords.
void ClearNotesKeywords(TDirectory& directory);
// The call filters (after the contacts and allocations they list); a
// contact still left forgets them.
void ClearCallFilters(TDirectory& directory);

}  // namespace console
