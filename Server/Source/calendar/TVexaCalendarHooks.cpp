/*
 * Connects the calendar client to the server: it starts and stops the client, links calendar
 * profiles to mailboxes, passes changes on as record change broadcasts and answers fetch requests.
 * The client's events come back through callbacks set at the start, and effects on the rest of the
 * server go out through optional functions in seams_. clientLock_ guards the existence of client_:
 * users hold it shared, while creating and removing the client take it exclusively. Where the
 * client's data lock is needed as well, it is taken after clientLock_, and this order has to be
 * kept to avoid a deadlock.
 */
#include "Server/Source/calendar/TVexaCalendarHooks.h"

#include "common/ExceptionText.h"

#include <exception>
#include <mutex>

namespace server::calendar {

namespace {

std::string Q(const std::string& text) { return "\"" + text + "\""; }

// Element types of the record change broadcast: the fetch kinds.
constexpr int32_t ElementProfile = 51;
constexpr int32_t ElementMeeting = 52;
constexpr int32_t ElementProfileMeeting = 53;

// Every sub-type other than new and update becomes 3. For a profile, ChangeEvent traces
// cfgProfileUnavailable instead of broadcasting it, so that one does not go out as a removal.
int32_t ChangeKind(TVexaConfigSubType sub) { return sub == cfgSubNew ? 1 : sub == cfgSubUpdate ? 2 : 3; }

}  // namespace

// Stores its arguments and starts nothing; the client is made by StartVexaCalendarClient. The
// mailbox list may be null, in which case no profile is linked.
TVexaCalendarHooks::TVexaCalendarHooks(common::IMessageLoop& appLoop, TMailboxList* mailboxes, TSeams seams,
                                       bool startThread)
    : appLoop_(appLoop), mailboxes_(mailboxes), seams_(std::move(seams)), startThread_(startThread)
{
}

TVexaCalendarHooks::~TVexaCalendarHooks()
{
    // Declared outside the locked block so that the client is destroyed after the lock is
    // released. A hook waiting for the lock can then get it, find no client and return.
    std::unique_ptr<TVexaClientEX> gone;
    {
        std::unique_lock guard(clientLock_);
        gone.swap(client_);
        UnlinkAll();
    }
}

void TVexaCalendarHooks::Trace(std::initializer_list<std::string> fields)
{
    if (!seams_.MainTrace) return;
    std::string line;
    // A quoted field has at least its two quote characters, so the line is empty before the first
    // field only, and an empty first field still gets its comma. The fields A and B give "A","B".
    for (const std::string& f : fields) line += (line.empty() ? "" : ",") + Q(f);
    seams_.MainTrace(line);
}

void TVexaCalendarHooks::CalendarTrace(const std::string& text)
{
    // The writer runs under the lock, so SetCalendarTrace cannot replace it in the middle of a
    // call.
    std::lock_guard guard(traceLock_);
    if (calendarTrace_) calendarTrace_("|CL|" + text);
}

// Waits for a trace call in progress on another thread, so the old writer is no longer in use once
// this returns. An empty function switches the calendar trace off.
void TVexaCalendarHooks::SetCalendarTrace(std::function<void(const std::string& text)> writer)
{
    std::lock_guard guard(traceLock_);
    calendarTrace_ = std::move(writer);
}

void TVexaCalendarHooks::Error(const std::string& code, const std::string& sub, const std::string& desc,
                               const std::string& info)
{
    if (seams_.RunError) seams_.RunError(code, sub, desc, info);
}

void TVexaCalendarHooks::StartVexaCalendarClient()
{
    try {
        std::unique_lock guard(clientLock_);
        // A second start while a client exists changes nothing.
        if (client_) return;
        client_ = std::make_unique<TVexaClientEX>(appLoop_, seams_.Settings, startThread_);
        // The callbacks are set before the client is started, so its first events already find
        // their handlers.
        client_->OnVexaCalendarErrorEvent = [this](const std::string& p, const std::string& s, const std::string& d,
                                                   const std::string& i) { Error(p, s, d, i); };
        client_->OnVexaCalendarDebugEvent = [this](const std::string& text) { CalendarTrace(text); };
        client_->OnCalendarStatusEvent = [this](TVexaServiceStatus s) { StatusNotify(s); };
        client_->OnCalendarChangeEvent = [this](TVexaConfigType t, TVexaConfigSubType s, const std::shared_ptr<void>& d) {
            ChangeEvent(t, s, d);
        };
        client_->OnCalendarConfigEvent = [this](TVexaConfigType t, TVexaConfigSubType s, const std::shared_ptr<void>& d) {
            ConfigEvent(t, s, d);
        };
        status_ = ccsInitialising;
        TVexaClientEX* client = client_.get();
        // Released before the start, because ConfigEvent and ChangeEvent take this lock shared and
        // would wait for as long as it is held exclusively here.
        guard.unlock();
        std::string name = seams_.Settings ? seams_.Settings().ServerName : std::string();
        // With an empty server name the client is kept but not started, and CalendarServerChanged
        // can still reach it once a name is set.
        if (!MailboxKey(name).empty()) client->StartVexaClient();
    } catch (const std::exception& e) {
        Error("1105", "9999", e.what(), "Start Vexa Calendar Client Falied");
    }
}

// Works in two phases: the client is first stopped without any lock held, then unlinked and taken
// out under the exclusive lock. Does nothing if there is no client.
void TVexaCalendarHooks::StopVexaCalendarClient()
{
    try {
        TVexaClientEX* client = nullptr;
        {
            // Held just long enough to read the pointer. Keeping it, or an exclusive lock, during
            // the stop could make the stop wait for a hook that itself waits for the lock.
            std::shared_lock guard(clientLock_);
            client = client_.get();
        }
        if (!client) return;
        Trace({"StopVexaCalendarClient", "Started"});
        status_ = ccsStopping;
        // Its events thread still delivers (and may call the hooks) until it ends.
        client->StopVexaClient();
        Trace({"StopVexaCalendarClient", "Success"});
        Trace({"StopVexaCalendarClient", "Shutdown", "Started"});
        std::unique_ptr<TVexaClientEX> gone;
        {
            std::unique_lock guard(clientLock_);
            {
                // The mailboxes' profile pointers are cleared under the data lock, which belongs
                // to the client, so this block ends before the client is taken out.
                std::unique_lock data(client_->DataLock());
                UnlinkAll();
            }
            gone.swap(client_);
        }
        // The client is destroyed after clientLock_ is released, so hooks and requests are not
        // held up by it and find client_ empty.
        gone.reset();
        status_ = ccsStopped;
        Trace({"StopVexaCalendarClient", "Shutdown", "Success"});
    } catch (const std::exception& e) {
        Error("1106", "9999", e.what(), "Stop Vexa Calendar Client Falied");
    }
}

// Without a client there is nothing to tell; a later start reads the settings afresh.
void TVexaCalendarHooks::CalendarServerChanged()
{
    std::shared_lock guard(clientLock_);
    if (client_) client_->AddSystemRuntimeEvent();
}

void TVexaCalendarHooks::StatusNotify(TVexaServiceStatus status)
{
    switch (status) {
    case VexaInitialized:
        status_ = ccsInitialising;
        Trace({"CalendarClientStatusNotifyEvent", "Event:VexaInitialized"});
        break;
    // Traced only: status_ stays as it was until VexaRunning arrives.
    case VexaRegistered: Trace({"CalendarClientStatusNotifyEvent", "Event:VexaRegistered"}); break;
    case VexaRunning:
        status_ = ccsRunning;
        Trace({"CalendarClientStatusNotifyEvent", "Event:VexaRunning"});
        if (seams_.BroadcastServiceStatus) seams_.BroadcastServiceStatus("EXCHANGE", 1);
        break;
    case VexaStopped:
    // A stop and a lost connection have the same effect, status stopped and a broadcast of 0; the
    // trace text alone tells them apart.
    case VexaConnectionLost:
        status_ = ccsStopped;
        Trace({"CalendarClientStatusNotifyEvent",
               status == VexaStopped ? "Event:VexaStopped" : "Event:VexaConnectionLost", "PostSystemStatus",
               "Active: False"});
        if (seams_.BroadcastServiceStatus) seams_.BroadcastServiceStatus("EXCHANGE", 0);
        break;
    default: break;
    }
}

// Points the mailbox with the profile's address at a small copy of the profile kept in seeds_.
// Returns false, and creates no copy, if no mailbox has that address. It does not clear a mailbox
// linked earlier, so after a change of address UnlinkProfile has to run first.
bool TVexaCalendarHooks::LinkMailbox(const TVexaProfileInfoEx& profile)
{
    if (!mailboxes_) return false;
    TMailboxAddressObject* mailbox = mailboxes_->FindObject(MailboxKey(profile.EmailAddress));
    if (!mailbox) return false;
    // A new reference inserts an empty entry that the next line fills. A known one reuses its
    // object, so mailboxes that already point to it keep a valid pointer.
    auto& seed = seeds_[profile.ProfileRef];
    if (!seed) seed = std::make_unique<server::TVexaProfileInfo>();
    seed->ProfileRef = profile.ProfileRef;
    seed->EmailAddress = MailboxKey(profile.EmailAddress);
    mailbox->Profile = seed.get();
    return true;
}

// Returns true if at least one mailbox referred to the profile, and false for an unknown profile
// or one that no mailbox used.
bool TVexaCalendarHooks::UnlinkProfile(const std::string& profileRef)
{
    const auto seed = seeds_.find(profileRef);
    if (seed == seeds_.end()) return false;
    // Every mailbox that refers to it, also one whose address the profile has
    // since left.
    bool found = false;
    if (mailboxes_) {
        for (int i = 0, n = mailboxes_->Count(); i < n; ++i)
            if (TMailboxAddressObject* m = mailboxes_->GetObjectAt(i); m && m->Profile == seed->second.get()) {
                // Has to happen before the entry is erased, since erasing frees the object the
                // mailbox points to.
                m->Profile = nullptr;
                found = true;
            }
    }
    // profileRef may be the map's own key, as when UnlinkAll calls, so it must not be read after
    // this line.
    seeds_.erase(seed);
    return found;
}

void TVexaCalendarHooks::UnlinkAll()
{
    while (!seeds_.empty()) UnlinkProfile(seeds_.begin()->first);
}

void TVexaCalendarHooks::ConfigEvent(TVexaConfigType type, TVexaConfigSubType sub, const std::shared_ptr<void>& data)
{
    // Handles the loading of existing records, so sub-types other than new are ignored here; later
    // changes come through ChangeEvent.
    if (!data || sub != cfgSubNew) return;
    try {
        std::shared_lock guard(clientLock_);
        if (!client_) return;
        if (type == cfgVexaProfile) {
            // The data arrives without its type, so the cast relies on the sender pairing type and
            // record correctly. The last branch takes any remaining type as a profile-meeting
            // link.
            const auto& p = *static_cast<const TVexaProfileInfoEx*>(data.get());
            // The shared clientLock_ is not enough to change the links, as several threads can
            // hold it at once.
            std::unique_lock lock(client_->DataLock());
            if (LinkMailbox(p))
                Trace({"VexaConfigEvent", "cfgVexaProfile", "cfgSubNew", "Email: " + MailboxKey(p.EmailAddress)});
        } else if (type == cfgVexaMeeting) {
            Trace({"VexaConfigEvent", "cfgVexaMeeting", "cfgSubNew",
                   "MeetingRef:" + static_cast<const TVexaMeetingInfoEx*>(data.get())->MeetingRef});
        } else {
            const auto& l = *static_cast<const TVexaProfileMeetingEx*>(data.get());
            Trace({"VexaConfigEvent", "cfgVexaProfileMeeting", "cfgSubNew", "MeetingRef:" + l.MeetingRef,
                   "ProfileRef:" + l.ProfileRef});
        }
    } catch (const std::exception& e) {
        Trace({"VexaCalendarClientConfigEvent", "Exception"});
        Error("1131", "0", e.what(), "VexaCalendarClientConfigEvent");
    }
}

void TVexaCalendarHooks::ChangeEvent(TVexaConfigType type, TVexaConfigSubType sub, const std::shared_ptr<void>& data)
{
    if (!data) return;
    try {
        std::shared_lock guard(clientLock_);
        if (!client_) return;
        const auto broadcast = [&](const std::string& first, const std::string& second, int32_t element) {
            if (seams_.BroadcastRecordChange) seams_.BroadcastRecordChange(first, second, ChangeKind(sub), element);
        };
        if (type == cfgVexaProfile) {
            const auto& p = *static_cast<const TVexaProfileInfoEx*>(data.get());
            Trace({"VexaChangeEvent", ConfigTypeName(type), ConfigSubTypeName(sub), p.ProfileRef});
            bool found = false;
            {
                // Limited to this block, so that the broadcast below goes out with the data lock
                // released.
                std::unique_lock lock(client_->DataLock());
                if (sub == cfgSubNew || sub == cfgSubUpdate) {
                    // An address that changed leaves its old mailbox first.
                    UnlinkProfile(p.ProfileRef);
                    // For a new or updated profile found tells whether its present address has a
                    // mailbox; in the other branch it tells whether any mailbox still referred to
                    // it. Profiles unknown to the mailboxes are thus not broadcast.
                    found = LinkMailbox(p);
                } else {
                    found = UnlinkProfile(p.ProfileRef);
                }
            }
            // The profile has been unlinked above like a removed one, but clients get no record
            // change for it.
            if (sub == cfgProfileUnavailable) {
                Trace({"cfgProfileUnavailable", "Email: " + MailboxKey(p.EmailAddress)});
            } else if (found) {
                broadcast(p.ProfileRef, "", ElementProfile);
            }
        } else if (type == cfgVexaMeeting) {
            const auto& m = *static_cast<const TVexaMeetingInfoEx*>(data.get());
            Trace({"VexaChangeEvent", ConfigTypeName(type), ConfigSubTypeName(sub), m.MeetingRef});
            // Meetings are broadcast without a look at the mailboxes, unlike profiles.
            broadcast(m.MeetingRef, "", ElementMeeting);
        } else {
            const auto& l = *static_cast<const TVexaProfileMeetingEx*>(data.get());
            Trace({"VexaChangeEvent", ConfigTypeName(type), ConfigSubTypeName(sub), l.ProfileRef + "/" + l.MeetingRef});
            broadcast(l.ProfileRef, l.MeetingRef, ElementProfileMeeting);
        }
    } catch (const std::exception& e) {
        Trace({"VexaCalendarClientDataChangeEvent", "Exception"});
        Error("1132", "0", e.what(), "VexaCalendarClientDataChangeEvent");
    }
}

void TVexaCalendarHooks::VexaAmmendContactWithProfile(const std::string& contactRef, const std::string& address)
{
    // Records how far the work got; on an exception the number goes into the trace and the error
    // report.
    int step = 10000;
    try {
        Trace({"VexaAmmendContactWithProfile", "MailboxAddress:" + address});
        if (!mailboxes_) return;
        std::shared_lock guard(clientLock_);
        step = 10100;
        const std::string key = MailboxKey(address);
        // Looked up before the data lock is taken, so the result is checked again before it is
        // linked. Without a client it stays null and the mailbox is added unlinked.
        std::shared_ptr<TVexaProfileInfoEx> profile = client_ ? client_->FindProfileByMailbox(key) : nullptr;
        // Starts without a mutex and takes the data lock only if there is a client to own one.
        std::unique_lock<server::TCalendarDataMutex> data;
        if (client_) data = std::unique_lock(client_->DataLock());
        step = 10200;
        // A mailbox that already exists is left as it is, with its profile link.
        if (mailboxes_->FindObject(key) == nullptr) {
            step = 10300;
            auto m = std::make_unique<TMailboxAddressObject>();
            m->MailboxAddress = key;
            // The mailbox goes into the list before the link is made, because LinkMailbox finds it
            // there by its key.
            mailboxes_->AddOrReplaceObject(key, std::move(m));
            // A profile that left since the look-up is not linked.
            if (profile && client_->Profiles().count(profile->ProfileRef)) LinkMailbox(*profile);
            Trace({"VexaAmmendContactWithProfile", "AddNewObject", "ContactRef: " + contactRef, "MailboxAddress:" + key});
        }
        step = 10400;
    } catch (const std::exception& e) {
        Trace({"VexaAmmendContactWithProfile", "Exception", e.what(), "-", std::to_string(step)});
        Error("1130", std::to_string(step), e.what(), "VexaAmmendContactWithProfile");
    }
}

void TVexaCalendarHooks::VexaDeleteContactWithProfile(const std::string& address)
{
    int step = 10000;
    try {
        Trace({"VexaDeleteContactWithProfile", "MailboxAddress:" + address});
        if (!mailboxes_) return;
        std::shared_lock guard(clientLock_);
        std::unique_lock<server::TCalendarDataMutex> data;
        if (client_) data = std::unique_lock(client_->DataLock());
        step = 10100;
        // The profile's entry in seeds_ stays. LinkMailbox reuses it if the address is added
        // again, and UnlinkProfile frees it.
        mailboxes_->DeleteObject(MailboxKey(address));
    } catch (const std::exception& e) {
        Trace({"VexaDeleteContactWithProfile", "Exception", e.what(), "-", std::to_string(step)});
        Error("1130", std::to_string(step), e.what(), "VexaDeleteContactWithProfile");
    }
}

int32_t TVexaCalendarHooks::ConfigurationRequest(const TVexaFetchRequest& request, std::string& stream)
{
    // Held until the fetch has finished, so a stop cannot remove the client while the sources
    // still use it.
    std::shared_lock guard(clientLock_);
    if (!client_ || client_->VexaServerStatus() != VexaRunning) {
        // Chooses the reason in the trace: a configured server that is not running counts as
        // connection retries, an empty name as no calendar server. The caller gets 112 either way.
        const bool named = seams_.Settings && !MailboxKey(seams_.Settings().ServerName).empty();
        Trace({"ICDClientVexaConfigurationRequestEvent", "Failure", "TransNo:" + std::to_string(request.Invoke),
               named ? "Reason:ConnectionRetries" : "Reason:NoCalendarServer"});
        return 112;  // IDEC_NOCALENDARSERVER
    }
    TVexaFetchSources sources{*client_, {}, seams_.ContactMailboxes, {}};
    // Tells two cases apart: an unknown mailbox returns false, while a mailbox without a profile
    // returns true with an empty reference.
    sources.Mailbox = [this](const std::string& key, std::string& profileRef) {
        const TMailboxAddressObject* m = mailboxes_ ? mailboxes_->FindObject(key) : nullptr;
        if (!m) return false;
        profileRef = m->Profile ? m->Profile->ProfileRef : std::string();
        return true;
    };
    if (seams_.MainTrace) sources.Trace = seams_.MainTrace;
    return RunVexaFetch(request, sources, stream);
}

}  // namespace server::calendar
