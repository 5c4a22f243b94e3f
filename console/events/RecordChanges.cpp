/*
 * Turns each configuration change event into a new request to the server or a removal from the
 * console's own lists. EVT_ProcessRecordChangeEvent logs the event, drops data states it does not
 * know and then chooses by record kind, treating added and amended records alike. Requests go out
 * through ReRequest, which lists the accepted ones with the download. Deletions work on Directory
 * or Devices or call a hook; these may be unset, so they are tested before use. A std::exception
 * is logged under the name of the routine it came from and goes no further.
 */
#include "console/events/RecordChanges.h"

#include "console/events/CodeConverters.h"
#include "console/events/CodeNames.h"
#include "console/events/DeviceLoading.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TContactList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>

namespace console {

namespace {

constexpr int32_t kAdded = 1, kAmended = 2, kDeleted = 3;

// Compares without regard to case. The sizes are compared first because std::equal reads as many
// characters from b as a has, and would run past the end of a shorter b. "park" matches "PARK",
// while "PARK " does not, having five characters against four.
bool SameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast is needed because tolower is undefined for negative values other than
               // EOF, and a plain char outside ASCII can be negative.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

TRecordChanges::TRecordChanges(TConsoleContext& ctx, IDownloadLink& link, TLogonDownload& download)
    : ctx_(ctx), link_(link), download_(download)
{
}

void TRecordChanges::Log(const char* routine, const std::string& text)
{
    GP_WriteLog(ctx_, Quoted(routine) + "," + text);
}

// With no registry loaded the contact source counts as native, so contact changes are then
// requested from the server. The comparison is exact, including case.
bool TRecordChanges::Native() const
{
    return !ctx_.G_Operator_Registry || ctx_.G_Operator_Registry->GetContactSourceType() == "NATIVE";
}

// Asks for the single record named by the reference. The request is logged before the call and its
// result after it, so a refused request leaves both lines in the log; only a result of 0 counts as
// sent.
void TRecordChanges::ReRequest(const char* routine, int32_t code, const std::string& reference)
{
    Log(routine, Quoted("ICDGetConfigurationInfo(" + GetConfigRequestName(code) + "," + reference + ",1)"));
    int32_t invoke = 0;
    const int32_t result = link_.ICDGetConfigurationInfo(code, 1, reference, invoke);
    Log(routine, Quoted("ICDGetConfigurationInfo - " + GP_GetICDReturnCode(result)) + "," +
                     Quoted("Invoke: " + std::to_string(invoke)));
    // Listed only when sent: the reply's end or its failure takes it out.
    if (result == 0) download_.AddReRequest(code, static_cast<uint32_t>(invoke));
}

void TRecordChanges::EVT_ProcessRecordChangeEvent(const TRecordChange& c)
{
    // This outer handler takes the failures of the cases that do not go through Guarded, and those
    // of the logging itself.
    try {
        Log("EVT_ProcessRecordChangeEvent", Quoted("EventType:" + GetEventType(c.EventType)) + "," +
                                                Quoted("EventUniqueRef:" + c.UniqueRef) + "," +
                                                Quoted("EventSecondaryUniqueRef:" + c.SecondaryRef) + "," +
                                                Quoted("EventTernaryUniqueRef:" + c.TernaryRef) + "," +
                                                Quoted("EventState:" + GetDataState(c.DataState)));
        // Tested before the data state, so the permissions are reloaded whatever state the event
        // carries. The references are not needed, as the hook takes none.
        if (c.EventType == ICDCTE_PERMISSIONGROUP || c.EventType == ICDCTE_PERMISSIONGROUPITEM) {
            if (LoadFeaturePermissions) LoadFeaturePermissions();
            return;
        }
        // After this test a false `change` can only mean deleted. Without it an unknown state such
        // as 0 would be handled as a deletion.
        if (c.DataState != kAdded && c.DataState != kAmended && c.DataState != kDeleted) return;
        const bool change = c.DataState != kDeleted;
        const char* routine = "EVT_ProcessRecordChangeEvent";
        switch (c.EventType) {
        case ICDCTE_QUEUE:
            // A deleted queue changes nothing here.
            if (change) Guarded("EVT_ProcessQueueChange", [&] { EVT_ProcessQueueChange(c); });
            break;
        case ICDCTE_FILTERITEM:
            if (change) {
                ReRequest(routine, ICDCTR_FILTERITEM, c.UniqueRef);
            } else if (Directory) {
                // The filter item gave its call filter the salutation; the
                // filter itself lives on with its directory allocations.
                TDirectoryWriteLock lock(Directory->Lock);
                // The filter is looked up by the first nine characters of the item's reference:
                // "ABCDEFGHI12" looks for "ABCDEFGHI". A shorter reference is used whole, since
                // substr from position 0 does not throw.
                if (TCallFilter* filter = Directory->FindCallFilter(c.UniqueRef.substr(0, 9)))
                    filter->Salutation.clear();
            }
            break;
        case ICDCTE_HUNTDEVICE: Guarded("EVT_ProcessHuntDeviceChange", [&] { EVT_ProcessHuntDeviceChange(c); }); break;
        case ICDCTE_CONTACTDETAILS: Guarded("EVT_ProcessContactChange", [&] { EVT_ProcessContactChange(c); }); break;
        case ICDCTE_CONTACTNUMBERS:
            if (change) {
                // Only the request depends on the contact source; a deleted number is taken out of
                // the contacts in either case.
                if (Native()) ReRequest(routine, ICDCTR_CONTACTNUMBERS, c.UniqueRef);
            } else if (Directory) {
                Directory->Contacts->RemoveNumber(c.UniqueRef);
            }
            break;
        case ICDCTE_CONTACTINFO:
            Guarded("EVT_ProcessContactInfoChange", [&] {
                if (change)
                    ReRequest("EVT_ProcessContactInfoChange", ICDCTR_CONTACTINFO, c.UniqueRef);
                else
                    ContactInfoDeleted(c);
            });
            break;
        case ICDCTE_DIRECTORYGROUP_NUMBER:
            // Acts on additions and amendments only, and only with native contacts; a deletion is
            // passed over.
            if (change && Native())
                Guarded("EVT_ProcessDirGroupNoChange", [&] {
                    ReRequest("EVT_ProcessDirGroupNoChange", ICDCTR_DIRECTORYGROUP_NUMBERS, c.UniqueRef);
                });
            break;
        case ICDCTE_QUEUEOVERFLOW:
            // Of the overflow records only those with OFEMG as secondary reference matter, in
            // upper or lower case. They are handled as a change of the queue itself, with
            // UniqueRef passed on as the queue to request.
            if (change && SameText(c.SecondaryRef, "OFEMG")) {
                Guarded("EVT_ProcessQueueOFlowChange", [&] {
                    Log("EVT_ProcessQueueOFlowChange", Quoted("Request queue details"));
                    EVT_ProcessQueueChange(c);
                });
            }
            break;
        case ICDCTE_CONTACTITEM:
            // Contacts read from the contact database are not held here.
            if (!Native()) {
                // The hook is called before `change` is looked at, so it receives deletions as
                // well and has to read DataState itself.
                if (UpdateDirectDBContactItem) UpdateDirectDBContactItem(c);
                break;
            }
            if (change)
                ReRequest(routine, ICDCTR_CONTACTITEM, c.UniqueRef);
            else if (Directory)
                Directory->Contacts->DeleteContactItem(c.UniqueRef, c.SecondaryRef);
            break;
        case ICDCTE_EXTSOURCEDETAILS:
            Guarded("EVT_ProcessExtSourceChange", [&] {
                if (change) {
                    ReRequest("EVT_ProcessExtSourceChange", ICDCTR_EXTSOURCEDETAILS, c.UniqueRef);
                } else if (Directory) {
                    // The source frees its mappings with itself.
                    TDirectoryWriteLock lock(Directory->Lock);
                    // Erasing by key does nothing when the source is not held, so a repeated
                    // deletion has no effect.
                    Directory->ExternalSources.erase(c.UniqueRef);
                }
            });
            break;
        case ICDCTE_EXTSOURCEMAPPING:
            Guarded("EVT_ProcessExtSourceMappingChange", [&] {
                if (change) {
                    ReRequest("EVT_ProcessExtSourceMappingChange", ICDCTR_EXTSOURCEMAPPING, c.UniqueRef);
                } else if (Directory) {
                    TDirectoryWriteLock lock(Directory->Lock);
                    // A mapping is found in two steps: SecondaryRef names its source, then
                    // UniqueRef the mapping within that source. If either is missing, nothing
                    // changes.
                    const auto source = Directory->ExternalSources.find(c.SecondaryRef);
                    if (source != Directory->ExternalSources.end()) {
                        auto& mappings = source->second->Mappings;
                        if (const int at = mappings.IndexOf(c.UniqueRef); at >= 0) {
                            // The object is freed while the index still leads to it; once the
                            // entry is deleted, the pointer could no longer be reached through
                            // this index.
                            delete mappings.GetObject(at);
                            mappings.Delete(at);
                        }
                    }
                }
            });
            break;
        case ICDCTE_NOTES_KEYWORD:
            if (change) {
                ReRequest(routine, ICDCTR_NOTESKEYWORD, c.UniqueRef);
            } else if (Directory) {
                {
                    // The inner block ends the write lock before NotesChanged runs, so the repaint
                    // is not started with the lock held.
                    TDirectoryWriteLock lock(Directory->Lock);
                    auto& notes = Directory->ImportantNotes;
                    // remove_if moves the notes to keep to the front and erase cuts off the rest,
                    // so every note with this reference goes, not just the first.
                    notes.erase(std::remove_if(notes.begin(), notes.end(),
                                               [&](const auto& note) { return note->Ref == c.UniqueRef; }),
                                notes.end());
                }
                // Every contact's notes picture may have changed.
                if (NotesChanged) NotesChanged();
            }
            break;
        case ICDCTE_SPEED_DIALS:
            if (change)
                ReRequest(routine, ICDCTR_SPEEDDIALS, c.UniqueRef);
            else if (RemoveSpeedDial)
                RemoveSpeedDial(c.UniqueRef);
            break;
        case ICDCTE_EXCHPROFILES:
            // The three calendar kinds share CalendarDeletion, which looks at the event type again
            // to choose the list.
            if (change) ReRequest(routine, ICDCTR_EXCHPROFILE_DETAILS, c.UniqueRef);
            else CalendarDeletion(c);
            break;
        case ICDCTE_EXCHMEETINGS:
            if (change) ReRequest(routine, ICDCTR_EXCHMEETINGS, c.UniqueRef);
            else CalendarDeletion(c);
            break;
        case ICDCTE_EXCHPROFILE_MEETINGS:
            if (change) ReRequest(routine, ICDCTR_EXCHPROFILE_MEETINGS, c.UniqueRef);
            else CalendarDeletion(c);
            break;
        case ICDCTE_CONTACTSTATUS:
            Guarded("EVT_ProcessContactStatusChange", [&] {
                if (change)
                    ReRequest("EVT_ProcessContactStatusChange", ICDCTR_CONTACTSTATUS, c.UniqueRef);
                else if (RemoveContactStatus)
                    RemoveContactStatus(c.UniqueRef, c.TernaryRef);
            });
            break;
        default: break;
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("EVT_ProcessRecordChangeEvent") + "," + Quoted(e.what()));
    }
}

// Runs one handler and logs its failure under the handler's own name instead of the event's.
// Control then returns to the switch as if the handler had finished, so whatever the handler did
// before it threw stays done. The template is defined in this source file, so only code here can
// instantiate it.
template <class F>
void TRecordChanges::Guarded(const char* routine, const F& handle)
{
    // Each change handler reports its own failure; the event goes on.
    try {
        handle();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted(routine) + "," + Quoted(e.what()));
    }
}

void TRecordChanges::EVT_ProcessQueueChange(const TRecordChange& c)
{
    ReRequest("EVT_ProcessQueueChange", ICDCTR_QUEUE, c.UniqueRef);
}

// A deletion is carried out whatever the contact source. For an addition or amendment the contact
// editor is told first, also when the contacts are not native; the server is asked only when they
// are.
void TRecordChanges::EVT_ProcessContactChange(const TRecordChange& c)
{
    if (c.DataState == kDeleted) {
        if (Directory) Directory->Contacts->RemoveContact(c.UniqueRef);
        return;
    }
    if (NewContactAnnounced) NewContactAnnounced(c.UniqueRef);
    if (Native()) ReRequest("EVT_ProcessContactChange", ICDCTR_CONTACTDETAILS, c.UniqueRef);
}

void TRecordChanges::EVT_ProcessHuntDeviceChange(const TRecordChange& c)
{
    // Only service and park devices concern the console; the park devices
    // only while call parking is allowed.
    const bool service = SameText(c.SecondaryRef, "SRVCE");
    // Without a registry call parking counts as not allowed. The test covers deletions too: a park
    // device deleted while parking is not allowed is left alone.
    const bool park = SameText(c.SecondaryRef, "PARK") && ctx_.G_Operator_Registry &&
                      ctx_.G_Operator_Registry->AllowCallParking;
    if (!service && !park) return;
    if (c.DataState != kDeleted)
        ReRequest("EVT_ProcessHuntDeviceChange", ICDCTR_HUNTDEVICE, c.UniqueRef);
    else if (Devices)
        Devices->RemoveHuntDevice(c.UniqueRef, park);
}

// Takes the information off a contact and repaints it. TernaryRef names the contact and UniqueRef
// the information record.
void TRecordChanges::ContactInfoDeleted(const TRecordChange& c)
{
    if (!Directory) return;
    TContactRepository* contact = nullptr;
    {
        TDirectoryWriteLock lock(Directory->Lock);
        const int at = Directory->Repositories.IndexOf(c.TernaryRef);
        contact = at >= 0 ? Directory->Repositories.GetObject(at) : nullptr;
        // The information goes only if it is still the record named. If the contact holds
        // information "B" and the deletion is for "A", the contact keeps "B" and is not repainted.
        if (!contact || !contact->Info || contact->Info->InfoRef != c.UniqueRef) return;
        contact->Info.reset();
    }
    // The repaint waits until the block above has released the write lock; the pointer found under
    // the lock is used again here.
    contact->RefreshOnScreen();
}

// Removes a calendar record in a fixed order: find it, tell the hook, then delete it. The hooks
// run while the directory's write lock is held. A record that is not found calls no hook.
void TRecordChanges::CalendarDeletion(const TRecordChange& c)
{
    if (!Directory) return;
    TDirectoryWriteLock lock(Directory->Lock);
    TCalendar& calendar = Directory->Calendar;
    switch (c.EventType) {
    case ICDCTE_EXCHPROFILES:
        if (const TProfile* profile = calendar.FindProfile(c.UniqueRef)) {
            // The hook must come before the deletion, because the pointer it receives is valid
            // only until DeleteProfile. A receiver has to let go of it before returning.
            if (ProfileGoing) ProfileGoing(profile);
            calendar.DeleteProfile(c.UniqueRef);
        }
        break;
    case ICDCTE_EXCHMEETINGS:
        if (const TMeeting* meeting = calendar.FindMeeting(c.UniqueRef)) {
            if (MeetingGoing) MeetingGoing(meeting);
            calendar.DeleteMeeting(c.UniqueRef);
        }
        break;
    case ICDCTE_EXCHPROFILE_MEETINGS: {
        // Keyed by the meeting, then the profile.
        const std::string key = c.SecondaryRef + c.UniqueRef;
        // With SecondaryRef "M1" and UniqueRef "P1" the key is "M1P1". The same key serves the
        // search and the deletion, so both mean the same record.
        if (const TProfileMeeting* pm = calendar.FindProfileMeeting(key)) {
            if (ProfileMeetingGoing) ProfileMeetingGoing(pm);
            calendar.DeleteProfileMeeting(key);
        }
        break;
    }
    default: break;
    }
}

}  // namespace console
