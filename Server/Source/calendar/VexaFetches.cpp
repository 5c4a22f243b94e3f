/*
 * Answers the four calendar list requests by appending little-endian records to the caller's
 * string. RunVexaFetch checks the request, collects the contact addresses for kind 51, takes the
 * shared data lock and hands over to one TFetch method. Kinds 52 to 54 walk a sorted list from a
 * start key, while kind 51 goes contact by contact. A failure code is returned only before
 * anything is appended, so a refused request leaves the string as it was.
 */
#include "Server/Source/calendar/VexaFetches.h"

#include "common/protocol/CalendarRecords.h"

#include <bit>
#include <mutex>
#include <shared_mutex>

namespace server::calendar {

namespace {

std::string Q(const std::string& text) { return "\"" + text + "\""; }

void U8(std::string& s, uint8_t v) { s.push_back(static_cast<char>(v)); }
void U16(std::string& s, uint16_t v)
{
    U8(s, static_cast<uint8_t>(v));
    U8(s, static_cast<uint8_t>(v >> 8));
}
// The cast to unsigned comes first so that the shifts in the loop work on the plain bit pattern of
// a negative value.
void I32(std::string& s, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) U8(s, static_cast<uint8_t>(u >> (8 * i)));
}

// Appends an 8-byte record that is all header, low byte first: type 61 with invoke 5 gives 3D 00
// 02 00 05 00 00 00.
void Marker(std::string& s, uint16_t type, int32_t invoke)
{
    U16(s, type);
    U16(s, 2);
    I32(s, invoke);
}

// A record set: the header goes in before the first entry, its count and
// length are filled in at the end.
using TSet = common::TCalendarSetWriter;

// The items are written by the shared codec the consoles read them with.
void ProfileEntry(std::string& s, const TVexaProfileInfoEx& p)
{
    common::AppendCalendarItem(s, common::TCalendarProfileItem{p.ProfileRef, p.ProfileName, p.EmailAddress,
                                                              p.ProfileDomain, p.DomainID, p.AliasName,
                                                              static_cast<uint8_t>(p.BusyStatus ? 1 : 0)});
}

// ExtraText is the one field of TVexaMeetingInfo that is not passed on here, so the reply does not
// carry it.
void MeetingEntry(std::string& s, const TVexaMeetingInfoEx& m)
{
    common::AppendCalendarItem(s, common::TCalendarMeetingItem{m.MeetingRef, m.Location, m.Subject, m.BusyType,
                                                              m.StartTime, m.EndTime, m.AllDayEvent, m.IsRecurring,
                                                              m.ExtraValue, m.RecurrencePattern});
}

void LinkEntry(std::string& s, const TVexaProfileMeetingEx& l)
{
    // RequiredInd is a char, which may be signed; the cast hands on its bits as an unsigned byte.
    common::AppendCalendarItem(s, common::TCalendarProfileMeetingItem{l.MeetingRef, l.ProfileRef,
                                                                     static_cast<uint8_t>(l.RequiredInd),
                                                                     l.ForwardType, l.ForwardInfo, l.ExtraFlag});
}

// Runs one fetch. It keeps references to the request, the sources and the stream, so all three
// must outlive it, and its methods count on the caller holding the data lock.
class TFetch {
public:
    TFetch(const TVexaFetchRequest& r, const TVexaFetchSources& src, std::string& s) : r_(r), src_(src), s_(s) {}

    void Trace(std::initializer_list<std::string> fields) const
    {
        if (!src_.Trace) return;
        std::string line;
        // A quoted field is at least two characters long, so the line is empty only before the
        // first field and the commas come out right even when that field is "".
        for (const std::string& f : fields) line += (line.empty() ? "" : ",") + Q(f);
        src_.Trace(line);
    }
    // Tells whether the profile's address is in the mailbox list; the reference found there is
    // dropped. Without a Mailbox source no profile is known, and fetches 53 and 54 then write no
    // entries.
    bool Known(const TVexaProfileInfoEx& p) const
    {
        std::string ignored;
        return src_.Mailbox && src_.Mailbox(MailboxKey(p.EmailAddress), ignored);
    }
    // Logs the request before it is judged, so a refused one shows up too. A start of -1 means
    // that no starting entry was found.
    void Head(const char* name, int64_t start) const
    {
        Trace({name, "Invoke:" + std::to_string(r_.Invoke), "Reference:" + r_.Reference,
               "StartIndex:" + std::to_string(start), "Records:" + std::to_string(r_.Records)});
    }

    int32_t Meetings()
    {
        const TVexaMeetings& list = src_.Client.Meetings();
        auto it = list.end();
        bool found = false;
        // An empty reference starts at the first meeting. One record needs the exact key; more
        // records start at the first key not below the reference, the reference itself included.
        // With keys A1 and B1, reference A5 finds nothing for one record but starts at B1 for ten.
        if (r_.Reference.empty()) it = list.begin(), found = true;
        else if (r_.Records == 1) it = list.find(r_.Reference), found = it != list.end();
        else it = list.lower_bound(r_.Reference), found = it != list.end();
        Head("FetchExchMeetingInfo", found ? std::distance(list.begin(), it) : -1);
        // A single record must be named, so an empty reference is refused here although found is
        // true. A larger request without a starting entry goes on and gets a reply with no
        // entries.
        if (r_.Records == 1 && (!found || r_.Reference.empty())) return Invalid("FetchExchMeetingInfo");
        Marker(s_, VexaFetchStart, r_.Invoke);
        TSet set(s_, VexaSetMeetings, r_.Invoke);
        for (int32_t left = r_.Records; found && it != list.end() && left > 0; ++it, --left)
            MeetingEntry(set.Entry(), *it->second);
        set.Close();
        Marker(s_, VexaFetchEnd, r_.Invoke);
        return 0;
    }

    // The start of fetches 53 and 54.
    TVexaProfiles::const_iterator ProfileStart(bool& found) const
    {
        const TVexaProfiles& list = src_.Client.Profiles();
        auto it = list.end();
        if (r_.Reference.empty()) it = list.begin();
        else if (r_.Records == 1) {
            it = list.find(r_.Reference);
            // An exact match outside the mailbox list counts as not found. The range case below
            // makes no such check; the loops of the callers skip unknown profiles themselves.
            if (it != list.end() && !Known(*it->second)) it = list.end();
        } else {
            it = list.lower_bound(r_.Reference);
        }
        // An empty reference counts as found even when the list is empty, so callers must still
        // compare the iterator with end() before using it.
        found = r_.Reference.empty() || it != list.end();
        return it;
    }

    int32_t ProfileDetails()
    {
        const TVexaProfiles& list = src_.Client.Profiles();
        bool found = false;
        auto it = ProfileStart(found);
        Head("FetchExchProfileDetailsInfo", found ? std::distance(list.begin(), it) : -1);
        if (r_.Records == 1 && (!found || r_.Reference.empty())) return Invalid("FetchExchProfileDetailsInfo");
        Marker(s_, VexaFetchStart, r_.Invoke);
        TSet set(s_, VexaSetProfileDetails, r_.Invoke);
        // Marks how far the loop has come: the handler logs it and uses it to tell whether the set
        // still has to be closed.
        int step = 30;
        try {
            for (int32_t left = r_.Records; found && it != list.end() && left > 0; ++it) {
                step = 40;
                // Skipped profiles do not use up the record count: with Records 2 and the first of
                // three profiles unknown, the second and third are written.
                if (!Known(*it->second)) continue;
                step = 50;
                Trace({"FetchExchProfileDetailsInfo", "ProfileRef:" + it->first});
                step = 60;
                ProfileEntry(set.Entry(), *it->second);
                step = 70;
                --left;
            }
            step = 80;
            set.Close();
            step = 90;
        } catch (const std::exception& e) {
            // What was written so far goes out, closed by the fetch end.
            Trace({"Exception", "FetchExchProfileDetailsInfo", "DC: " + std::to_string(step), e.what()});
            src_.Client.EngineError("1577", "2100", "FetchExchProfileDetailsInfo", e.what());
            // From step 80 on Close has already been called, so it is not called a second time.
            if (step < 80) set.Close();
        }
        Marker(s_, VexaFetchEnd, r_.Invoke);
        return 0;
    }

    int32_t ProfileMeetings()
    {
        const TVexaProfiles& list = src_.Client.Profiles();
        bool found = false;
        auto it = ProfileStart(found);
        Head("FetchExchProfileMeetingsInfo", found ? std::distance(list.begin(), it) : -1);
        if (r_.Records == 1 && (!found || r_.Reference.empty())) return Invalid("FetchExchProfileMeetingsInfo");
        // The iterator may be used here because the check above has ruled out both an empty
        // reference and a missing profile; keep the two in this order.
        if (r_.Records == 1 && it->second->Links.empty()) {
            Trace({"FetchExchProfileMeetingsInfo", "Error(ICDEC_INVALIDREFERENCE)", "Reason:NoMeetings"});
            return VexaFetchInvalidReference;
        }
        Marker(s_, VexaFetchStart, r_.Invoke);
        TSet set(s_, VexaSetProfileMeetings, r_.Invoke);
        // Records counts profiles, not links: with Records 2, profiles of 3 and 4 links give 7
        // entries. Unknown profiles and those without links are passed over uncounted.
        for (int32_t left = r_.Records; found && it != list.end() && left > 0; ++it) {
            const TVexaProfileInfoEx& p = *it->second;
            if (!Known(p)) continue;
            Trace({"FetchExchProfileMeetingsInfo", "ProfileRef:" + p.ProfileRef,
                   "MeetingsCount:" + std::to_string(p.Links.size())});
            if (p.Links.empty()) continue;
            for (const auto& [ref, link] : p.Links) {
                Trace({"FetchExchProfileMeetingsInfo", "MeetingRef:" + ref});
                LinkEntry(set.Entry(), *link);
            }
            --left;
        }
        set.Close();
        Marker(s_, VexaFetchEnd, r_.Invoke);
        return 0;
    }

    // Writes a fetch start for each contact it reaches, but a single fetch end after the last.
    // Records plays no part in how much is sent.
    int32_t ProfileInfo(const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        const TVexaProfiles& profiles = src_.Client.Profiles();
        const TVexaMeetings& meetings = src_.Client.Meetings();
        for (const auto& [contact, address] : pairs) {
            Marker(s_, VexaFetchStart, r_.Invoke);
            std::string ref;
            const bool present = src_.Mailbox && src_.Mailbox(MailboxKey(address), ref);
            // The mailbox list may hold the address without a profile reference, or name a profile
            // that is not in the list; both end up as NoProfile.
            const auto p = present && !ref.empty() ? profiles.find(ref) : profiles.end();
            if (p == profiles.end()) {
                Trace({"FetchExchProfileInfo", "NoProfile"});
                // This leaves the loop instead of going on to the next contact: later contacts are
                // not sent, and the fetch end follows this contact's start directly. The result is
                // still 0.
                break;
            }
            const TVexaProfileInfoEx& profile = *p->second;
            // Taken after the fetch start was written, so cutting back to this size removes a
            // half-written profile set but keeps the marker.
            const size_t started = s_.size();
            try {
                // Declared inside the try block so that the writer is gone before the handler
                // shortens the string it refers to.
                TSet one(s_, VexaSetProfiles, r_.Invoke);
                ProfileEntry(one.Entry(), profile);
                one.Close();
            } catch (const std::exception& e) {
                // The reply ends with this contact's fetch start.
                s_.resize(started);
                Trace({"FetchExchProfileInfo", "Exception", e.what()});
                break;
            }
            Trace({"FetchExchProfileInfo", "ProfileRef:" + profile.ProfileRef,
                   "ProfileMeetingsCount:" + std::to_string(profile.Links.size())});
            TSet links(s_, VexaSetProfileMeetings, r_.Invoke);
            for (const auto& [mref, link] : profile.Links) LinkEntry(links.Entry(), *link);
            links.Close();
            TSet set(s_, VexaSetMeetings, r_.Invoke);
            // A link whose meeting is not in the list is left out here although its link entry was
            // sent, so the two traced counts can differ: 3 links with one meeting absent give 3
            // and 2.
            for (const auto& [mref, link] : profile.Links)
                if (const auto m = meetings.find(mref); m != meetings.end()) MeetingEntry(set.Entry(), *m->second);
            set.Close();
            Trace({"FetchExchProfileInfo", "MeetingsCount:" + std::to_string(set.Count())});
        }
        Marker(s_, VexaFetchEnd, r_.Invoke);
        return 0;
    }

private:
    int32_t Invalid(const char* name) const
    {
        Trace({name, "Error(ICDEC_INVALIDREFERENCE)"});
        return VexaFetchInvalidReference;
    }

    const TVexaFetchRequest& r_;
    const TVexaFetchSources& src_;
    std::string& s_;
};

}  // namespace

int32_t RunVexaFetch(const TVexaFetchRequest& request, const TVexaFetchSources& sources, std::string& stream)
{
    // This range check also protects the names table below, which is indexed by ConfigType - 51
    // and must stay in the order of the kinds.
    if (request.ConfigType < 51 || request.ConfigType > 54) return 0;
    if (request.Records <= 0) {
        static const char* const names[] = {"FetchExchProfileInfo", "FetchExchMeetingInfo",
                                            "FetchExchProfileMeetingsInfo", "FetchExchProfileDetailsInfo"};
        if (sources.Trace) sources.Trace(Q(names[request.ConfigType - 51]) + "," + Q("Records.Error(ICDEC_INVALIDPARAM)"));
        return VexaFetchInvalidParam;
    }
    // The contacts' addresses come from the database before the lists are locked.
    std::vector<std::pair<std::string, std::string>> pairs;
    if (request.ConfigType == 51) {
        if (sources.Trace)
            sources.Trace(Q("FetchExchProfileInfo") + "," + Q("Invoke:" + std::to_string(request.Invoke)) + "," +
                          Q("Reference:" + request.Reference) + "," + Q("StartIndex:0") + "," +
                          Q("Records:" + std::to_string(request.Records)));
        // A source that is not set, a failed lookup and an empty result all give the same code.
        if (!sources.ContactMailboxes || !sources.ContactMailboxes(request.Reference, pairs) || pairs.empty()) {
            if (sources.Trace) sources.Trace(Q("FetchExchProfileInfo") + "," + Q("Records.Error(ICDEC_INVALIDREFERENCE)"));
            return VexaFetchInvalidReference;
        }
    }
    // Held until the fetch returns. Mailbox, Trace and EngineError are called under it, so none of
    // them may take this lock exclusively.
    std::shared_lock data(sources.Client.DataLock());
    TFetch fetch(request, sources, stream);
    switch (request.ConfigType) {
    case 51: return fetch.ProfileInfo(pairs);
    case 52: return fetch.Meetings();
    case 53: return fetch.ProfileMeetings();
    // Only 54 can get here, as the check at the top has turned away other values.
    default: return fetch.ProfileDetails();
    }
}

}  // namespace server::calendar
