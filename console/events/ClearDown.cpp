/*
 * Runs the clear-down steps one after another and empties the directory's session lists. Each
 * emptying routine holds the directory's write lock while it works, and the paging and filter
 * routines drop the references to an object before the object itself. The calendar and presence
 * routines log standard exceptions themselves, as they are also run alone; the others let them
 * out, and TClearDown::Run catches them when the routine is run as a step.
 */
#include "console/events/ClearDown.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/TCalendarObjects.h"
#include "console/model/TContactList.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TPresenceObjects.h"
#include "console/model/base/TConsoleLog.h"

#include <exception>
#include <iterator>

namespace console {

bool TClearDown::Run(TConsoleContext& ctx, const std::vector<TClearDownStep>& steps)
{
    if (running_) return false;
    running_ = true;
    // The destructor lowers the flag on every way out, including an exception thrown while
    // logging, which the step guards do not cover. A flag left true would make each later
    // clear-down return false without running a step.
    struct TReset {
        bool& flag;
        ~TReset() { flag = false; }
    } reset{running_};
    GP_WriteLog(ctx, Quoted("GP_ClearDownAllListObjects"));
    for (const TClearDownStep& step : steps) {
        try {
            // Calling an empty std::function throws, so a step without a routine is passed over.
            if (step.Run) step.Run();
        } catch (const std::exception& e) {
            GP_LogException(ctx, Quoted("GP_ClearDownAllListObjects") + "," + Quoted(step.Name) + "," +
                                     Quoted(e.what()));
        } catch (...) {
            GP_LogException(ctx, Quoted("GP_ClearDownAllListObjects") + "," + Quoted(step.Name) + "," +
                                     Quoted("unknown exception"));
        }
    }
    return true;
}

void GP_RemoveCalendarObjects(TConsoleContext& ctx, TDirectory& directory,
                              const std::function<void(const TProfile*)>& profileGoing,
                              const std::function<void(const TMeeting*)>& meetingGoing)
{
    try {
        // Declared inside the try, so the lock is released before the handler logs. Both hooks are
        // called while it is held.
        TDirectoryWriteLock lock(directory.Lock);
        TCalendar& calendar = directory.Calendar;
        // A vector of its own, so deleting from the calendar does not disturb the loop over it.
        const std::vector<TProfile*> profiles = calendar.Profiles();
        for (auto it = profiles.rbegin(); it != profiles.rend(); ++it) {
            if (profileGoing) profileGoing(*it);
            // A copy: the reference goes with the profile.
            const std::string ref = (*it)->Ref;
            calendar.DeleteProfile(ref);
        }
        const std::vector<TMeeting*> meetings = calendar.Meetings();
        for (auto it = meetings.rbegin(); it != meetings.rend(); ++it) {
            if (meetingGoing) meetingGoing(*it);
            const std::string ref = (*it)->Ref;
            calendar.DeleteMeeting(ref);
        }
        // The profile meetings that named neither a known profile nor a
        // known meeting.
        calendar.Clear();
    } catch (const std::exception& e) {
        GP_LogException(ctx, Quoted("GP_RemoveCalendarObjects") + "," + Quoted(e.what()));
    }
}

void GP_RemovePresenceObjects(TConsoleContext& ctx, TDirectory& directory)
{
    try {
        TDirectoryWriteLock lock(directory.Lock);
        auto& statuses = directory.PresenceStatuses;
        while (!statuses.empty()) statuses.pop_back();
    } catch (const std::exception& e) {
        GP_LogException(ctx, Quoted("GP_RemovePresenceObjects") + "," + Quoted(e.what()));
    }
}

void ClearPresenceNumbers(TDirectory& directory)
{
    TDirectoryWriteLock lock(directory.Lock);
    directory.StatusNumbers.Clear();
}

// Page groups go before the regions, each container from its last entry: with entries A, B and C,
// C is erased first and A last.
void ClearPageLocations(TDirectory& directory)
{
    TDirectoryWriteLock lock(directory.Lock);
    directory.OperatorPageGroups.clear();
    // Every group goes, so the regions' lists of them are emptied first.
    for (auto& [ref, location] : directory.PageLocations)
        if (location) location->Groups.Clear();
    while (!directory.PageGroups.empty()) directory.PageGroups.erase(std::prev(directory.PageGroups.end()));
    while (!directory.PageLocations.empty()) directory.PageLocations.erase(std::prev(directory.PageLocations.end()));
}

void ClearNotesKeywords(TDirectory& directory)
{
    TDirectoryWriteLock lock(directory.Lock);
    while (!directory.ImportantNotes.empty()) directory.ImportantNotes.pop_back();
}

void ClearCallFilters(TDirectory& directory)
{
    TDirectoryWriteLock lock(directory.Lock);
    // The contacts' lists are emptied before the filters, under the same lock, so no holder of the
    // lock finds a contact still listing a removed filter.
    for (int i = 0; i < directory.Repositories.Count(); ++i)
        if (TContactRepository* contact = directory.Repositories.GetObject(i)) contact->Filters.clear();
    directory.CallFilters.clear();
}

}  // namespace console
