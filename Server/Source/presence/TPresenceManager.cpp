/*
 * Keeps an outside presence provider, the contact directory and the devices' automatic call
 * redirects in step. A start feeds the provider every status definition and contact and works out
 * the redirects; later changes arrive as posted requests handled by ProcessPresenceEvent, while
 * the provider's own requests come back through its callbacks during Dispatch. Directory changes
 * are only queued where they happen, since the directory's lock is held there, and Dispatch works
 * them off. Redirects are computed from copies taken under the locks. step_ records the place
 * reached, for the error record of a caught exception.
 */
#include "Server/Source/presence/TPresenceManager.h"
#include "common/ExceptionText.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "Server/Source/core/TRuntimeTimerEventItem.h"
#include "Server/Source/model/EnvironmentPropertyLookup.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/TDirectoryRegion.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TPresenceStatus.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "common/SQLText.h"

namespace server {

namespace {

// The "interface identifier" of the error-file record of a missing object.
constexpr const char* kProviderInterface = "{F7064119-F2D0-45BB-889D-371E629BC927}";
// The directory property whose data is the key of a region; RegionVoicemail follows it to that
// region's voicemail destination.
constexpr const char* kRegionProperty = "CPN000043";

// Has a meaning only inside a catch block, where there is a current exception to describe.
std::string ExceptionText() { return common::CurrentExceptionMessage("Unknown exception"); }

// A configured text; the "not supplied" marker (a TAB) and blanks count as empty.
std::string Supplied(const std::string& text)
{
    // Blanks and tabs go at the two ends only: a lone tab gives an empty text, " 20 05 " gives "20
    // 05".
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Rtc(int32_t result)
{
    // -41 is shown as "Rtc=-41, [0xFFFFFFD7]": the cast keeps the bits of the negative number, and
    // eight digits with the closing zero fit the buffer.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<uint32_t>(result));
    return "Rtc=" + std::to_string(result) + ", [0x" + hex + "]";
}

std::string YN(bool value) { return value ? "Y" : "N"; }

// Rule, further down, reads an empty setting as 'N' too, so the provider and the checks of a
// status change see the same default.
std::string Setting(const std::string& value) { return value.empty() ? "N" : value; }

// What a redirect needs of a contact status, copied under the directory's lock.
struct TRedirectTarget {
    std::string Extension;
    std::string DefaultContactNo;
    std::string Location;
    bool AutoRedirect = false;
};

// The directory's lock, released on every path (none without a directory).
using TDirectoryHold = TLockHold<TExtensionDirectory>;

}  // namespace

const char* PresenceServerStatusName(int status)
{
    static const char* const names[] = {"pssUnknown", "pssInitializing", "pssRunning", "pssShutdown", "pssStopped"};
    return status >= 0 && status <= 4 ? names[status] : "pss???";
}

// Indexed by the number like the status names; a new request type needs its name at the same
// position and a higher upper limit.
const char* PresenceRequestTypeName(int type)
{
    static const char* const names[] = {"prtConfigurationProperty", "prtPresenceStatus", "prtContactStatus"};
    return type >= 0 && type <= 2 ? names[type] : "prt???";
}

std::string AutoRedirectDestination(const TRedirectInputs& in)
{
    std::string destination;
    const std::string own = Supplied(in.DefaultContactNo);
    // The contact's own number wins unless it is the device itself, which would redirect to
    // itself; then the region's voicemail, then the site's. Device "2005" with own number "2005",
    // no region voicemail and site voicemail "6000" gives "6000".
    if (!own.empty() && own != in.DeviceNumber) destination = own;
    else if (!Supplied(in.RegionVoicemail).empty()) destination = Supplied(in.RegionVoicemail);
    else destination = Supplied(in.SiteVoicemail);
    // A length outside the internal range marks an outside number. With limits 3 and 5 and prefix
    // "9", "6000" stays as it is and "02071234567" becomes "902071234567". An empty destination
    // gets no prefix, so callers can still test for it.
    const auto length = static_cast<int32_t>(destination.size());
    if (!destination.empty() && (length < in.MinInternalDigits || length > in.MaxInternalDigits))
        destination = Supplied(in.ExternalPrefix) + destination;
    return destination;
}

TPresenceManager::TPresenceManager(TICDStaticDetails& configuration, TICDEnvironment* router)
    : configuration_(configuration), router_(router)
{
}

TPresenceManager::~TPresenceManager() = default;

void TPresenceManager::Trace(std::initializer_list<std::string_view> fields) const
{
    if (OnTrace) OnTrace(common::QuotedFields(fields));
}

void TPresenceManager::RunError(const std::string& code, const std::string& subCode, const std::string& description,
                                const std::string& information) const
{
    if (OnRunError) OnRunError(code, subCode, description, information);
    else WriteRunErrorLog(code, subCode, description, information);
}

std::string TPresenceManager::GetDBProperty(const std::string& name, const std::string& fallback) const
{
    // A property that cannot be read does not stop the caller: the failure is recorded with state
    // and step, and the fallback is used as if nothing were configured.
    try {
        return EnvironmentPropertyData(configuration_, "PSTATUSRV", name, fallback);
    } catch (...) {
        const std::string where = std::string(PresenceServerStatusName(State())) + ", " + Step();
        RunError("1108", "PSDB", ExceptionText(), where);
        if (OnTrace) OnTrace("PMS>GetDBProperty, Exception, " + where);
        return fallback;
    }
}

std::string TPresenceManager::StatusText() const { return std::string("Status=") + PresenceServerStatusName(State()); }

TRedirectInputs TPresenceManager::SiteInputs() const
{
    // Device, contact number and region voicemail stay empty for the caller to fill; with these
    // values alone the destination is the site's voicemail.
    TRedirectInputs in;
    in.SiteVoicemail = configuration_.Voice_Mail_FWD_Dest.str();
    in.ExternalPrefix = configuration_.External_Prefix.str();
    in.MinInternalDigits = configuration_.Min_Int_Device_Digit_Size;
    in.MaxInternalDigits = configuration_.Max_Int_Device_Digit_Size;
    return in;
}

std::string TPresenceManager::RegionVoicemail(const TExtensionDirectoryNode& entry) const
{
    // Every gap on the way, be it no property, a blank one, no region list or an unknown region,
    // gives an empty text, and AutoRedirectDestination then falls back to the site's voicemail. No
    // lock is taken here, so the caller has to keep the entry from changing.
    const TContactItemPair* location = entry.PropertyPair(kRegionProperty);
    if (location == nullptr || Supplied(location->Property_Data).empty() || !configuration_.DirectoryRegionList)
        return std::string();
    const TDirectoryRegion* region = configuration_.DirectoryRegionList->FindObject(location->Property_Data);
    return region != nullptr ? Supplied(region->Voicemail_Dest.str()) : std::string();
}

std::string TPresenceManager::ExpectedRedirectDestination(const TExtensionDirectoryNode& entry) const
{
    // Repeats the destination part of ProcessPresenceAutoRedirect without applying it. Whether the
    // status asks for a redirect at all is not looked at.
    TRedirectInputs in = SiteInputs();
    in.DeviceNumber = entry.Extension;
    if (entry.ContactStatus != nullptr) in.DefaultContactNo = entry.ContactStatus->Default_Contact_No.str();
    in.RegionVoicemail = RegionVoicemail(entry);
    return AutoRedirectDestination(in);
}

// ---- automatic call redirect

void TPresenceManager::ProcessPresenceAutoRedirect(const std::string& contactStatusRef, bool deleted)
{
    try {
        step_ = 1;
        Trace({"PMS>ProcessPresenceAutoRedirect", "Start"});
        TRedirectTarget target;
        // Site values are read before the directory's lock; the contact's own values are added
        // under it.
        TRedirectInputs in = SiteInputs();
        {
            // All that is needed of the status, its definition and its entry is copied inside this
            // block. A status lacking either link is traced and left, and its device keeps the
            // redirect it has.
            TDirectoryHold hold(configuration_.ExtensionDirectory.get());
            TContactStatus* status =
                configuration_.ContactStatusList ? configuration_.ContactStatusList->FindObject(contactStatusRef) : nullptr;
            if (status == nullptr) {
                Trace({"PMS>ProcessPresenceAutoRedirect", "ContactStatus", "Invalid", "Contact_Status_Ref:" + contactStatusRef});
                return;
            }
            if (status->PresenceStatus == nullptr) {
                Trace({"PMS>ProcessPresenceAutoRedirect", "ContactStatus->PresenceStatus", "InvalidObject"});
                return;
            }
            if (status->DirectoryEntry == nullptr) {
                Trace({"PMS>ProcessPresenceAutoRedirect", "ContactStatus->ExtensionDirectoryNode", "InvalidObject"});
                return;
            }
            step_ = 2;
            const TExtensionDirectoryNode& entry = *status->DirectoryEntry;
            target.Extension = entry.Extension;
            // Only an exact "Y" turns the redirect on.
            target.AutoRedirect = status->PresenceStatus->Auto_Redirect.str() == "Y";
            in.DeviceNumber = entry.Extension;
            in.DefaultContactNo = status->Default_Contact_No.str();
            in.RegionVoicemail = RegionVoicemail(entry);
        }
        step_ = 3;
        TDeviceQueueItem* device = nullptr;
        // Taken after the directory's lock has been released. Where both are needed the routing
        // lock comes first, so asking for it inside the block above could deadlock.
        if (router_ != nullptr) {
            TRouterHold routerHold(router_);
            device = router_->DeviceList().FindDevice(target.Extension.c_str());
        }
        if (device == nullptr) {
            Trace({"PMS>ProcessPresenceAutoRedirect", "PresenceDevice", "Invalid", "Device:" + target.Extension});
            return;
        }
        step_ = 4;
        const std::string destination = AutoRedirectDestination(in);
        // A deleted status, a definition without the automatic redirect, or an empty destination
        // each switch it off. The trace still shows the destination that was worked out, next to
        // "AutoCallRedirect:N".
        const bool redirect = !deleted && target.AutoRedirect && !destination.empty();
        Trace({"PMS>ProcessPresenceAutoRedirect", "Info", "Device:" + target.Extension, "AutoCallRedirect:" + YN(redirect),
               "AutoCallRedirectDest:" + destination});
        step_ = 5;
        // Called for "off" as well as "on"; this is how an earlier redirect is taken back.
        if (RuntimeAutoRedirect) RuntimeAutoRedirect(device, redirect, destination);
        Trace({"PMS>ProcessPresenceAutoRedirect", "Finish"});
    } catch (...) {
        const std::string message = ExceptionText();
        Trace({"PMS>ProcessPresenceAutoRedirect", "Exception", message, Step()});
        RunError("11111", "IPM", message, Step());
    }
}

// Works in three passes so that the two locks are never held together: the contacts with a status
// are listed under the directory's lock, those whose device still points to the old destination
// are picked under the routing lock, and their redirects are worked out anew with neither held.
void TPresenceManager::ReapplyPresenceRedirects(const std::string& oldDestination)
{
    struct TCandidate {
        std::string ContactStatus, Extension;
    };
    try {
        std::vector<TCandidate> candidates;
        {
            TExtensionDirectory* directory = configuration_.ExtensionDirectory.get();
            if (directory == nullptr) return;
            TDirectoryHold hold(directory);
            directory->ForEachEntry([&](const TExtensionDirectoryNode& entry) {
                if (entry.ContactStatus != nullptr)
                    candidates.push_back({entry.ContactStatus->Contact_Status_Ref.str(), entry.Extension});
            });
        }
        if (router_ == nullptr) return;
        std::vector<std::string> affected;
        {
            TRouterHold routerHold(router_);
            for (const TCandidate& c : candidates) {
                const TDeviceQueueItem* device = router_->DeviceList().FindDevice(c.Extension.c_str());
                // Compares with what the device has now. If the old destination was "6000", a
                // device redirecting to "6000" is done again, and one redirecting to the contact's
                // own "2005" is left alone.
                if (device != nullptr && device->AutoCallRedirectDest == oldDestination)
                    affected.push_back(c.ContactStatus);
            }
        }
        for (const std::string& reference : affected) {
            // Only a change of the default details' voicemail destination re-applies these.
            Trace({"PMS>AmendDefaultDetails->ProcessPresenceAutoRedirect", "Info", "Contact_Status_Ref:" + reference});
            // Looks the status up again by its reference, so one that has gone since the first
            // pass is traced and skipped.
            ProcessPresenceAutoRedirect(reference, false);
        }
    } catch (...) {
        const std::string message = ExceptionText();
        Trace({"PMS>ReapplyPresenceRedirects", "Exception", message});
        RunError("11111", "IPM", message, Step());
    }
}

// ---- presence events

void TPresenceManager::CreatePresenceEvent(TPresenceRequestType type, const std::string& reference, bool deleted)
{
    try {
        const std::string event = std::string("Event:") + PresenceRequestTypeName(type);
        // Requests are dropped, not kept, while the manager is not running. The next start sends
        // all definitions and contacts, which covers the changes missed.
        if (State() != pssRunning) {
            Trace({"CreatePresenceEvent.Error(NotActive)", event, "UR:" + reference, "Delete:" + YN(deleted)});
            return;
        }
        Trace({"CreatePresenceEvent.Generate(rtePresence)", event, "UR:" + reference, "Delete:" + YN(deleted)});
        auto item = std::make_unique<TRuntimeTimerEventItem>(rtePresence);
        // The request carries only a reference; ProcessPresenceEvent reads the data when it runs,
        // so of several quick changes the provider gets the latest values.
        item->PresenceRequest = std::make_unique<TPresenceEventRequest>(type, reference, deleted);
        if (PostRuntimeEvent) PostRuntimeEvent(std::move(item));
    } catch (...) {
        RunError("1125", "1", ExceptionText(), Step());
    }
}

void TPresenceManager::ProcessPresenceEvent(const TPresenceEventRequest& request)
{
    static constexpr const char* routine = "PMS>RuntimeEvent(rtePresence).EventNotify";
    const std::string event = std::string("Event:") + PresenceRequestTypeName(request.RequestType);
    const std::string reference = "UR:" + request.UniqueRef;
    const std::string deleted = "Delete:" + YN(request.Delete);
    try {
        step_ = 10;
        Trace({routine, event, reference, deleted});
        // Tested again although CreatePresenceEvent did so, because the manager can be shut down
        // between the posting and the running of the event.
        if (State() != pssRunning || !provider_) {
            Trace({std::string(routine) + ".Error(NotActive)", event, reference, deleted, StatusText()});
            return;
        }
        if (request.RequestType == prtPresenceStatus) {
            // A removal needs nothing but the reference. It must not look the definition up, which
            // may already have left the list.
            if (request.Delete) {
                const int32_t rtc = provider_->RemoveStatusReason(request.UniqueRef);
                Trace({"RemoveStatusReason", request.UniqueRef, event, "PSR:" + request.UniqueRef, deleted, Rtc(rtc)});
                return;
            }
            TPresenceStatusReason reason;
            bool found = false;
            if (configuration_.PresenceStatusList) {
                // The definition is copied under the list's lock and the provider called after it,
                // so the outside library never runs with this lock held.
                TLockHold hold(*configuration_.PresenceStatusList);
                if (const TPresenceStatus* p = configuration_.PresenceStatusList->FindObject(request.UniqueRef)) {
                    found = true;
                    // Filled by position, so the order has to follow the fields of
                    // TPresenceStatusReason. The same list stands in StartPresenceManager and has
                    // to change with it.
                    reason = {p->Presence_Status_Ref.str(), p->Presence_Status_Type.str(), p->Display_Seq,
                              p->Presence_Priority, p->Display_Name.str(), Setting(p->DND.str()),
                              Setting(p->Allow_FFT.str()), Setting(p->Expiry_Date.str()), Setting(p->Expiry_Time.str()),
                              Setting(p->Default_Contact_No.str())};
                }
            }
            if (!found) {
                Trace({std::string(routine) + ".Error(InvalidPresenceRef)", event, "PSR:" + request.UniqueRef, deleted});
                return;
            }
            const int32_t rtc = provider_->UpdateStatusReason(reason);
            Trace({"UpdateStatusReason", request.UniqueRef, event, "PSR:" + request.UniqueRef, deleted, Rtc(rtc)});
        } else if (request.RequestType == prtContactStatus) {
            // As with a definition, the removal goes by the reference alone, since the entry may
            // have left the directory.
            if (request.Delete) {
                const int32_t rtc = provider_->RemoveContactStatus(request.UniqueRef);
                Trace({"RemoveContactStatus", request.UniqueRef, event, "CUR:" + request.UniqueRef, deleted, Rtc(rtc)});
                return;
            }
            TPresenceContactStatus contact;
            bool found = false;
            if (TExtensionDirectory* directory = configuration_.ExtensionDirectory.get()) {
                TDirectoryHold hold(directory);
                if (const TExtensionDirectoryNode* entry = directory->FindByContact(request.UniqueRef, false)) {
                    contact = ContactOf(*entry);
                    found = true;
                }
            }
            if (!found) {
                Trace({std::string(routine) + ".Error(InvalidContactRef)", event, "CUR:" + request.UniqueRef, deleted});
                return;
            }
            const int32_t rtc = provider_->UpdateContactStatus(contact);
            Trace({"UpdateContactStatus", request.UniqueRef, event, "CUR:" + request.UniqueRef, deleted, Rtc(rtc)});
        }
    } catch (...) {
        const std::string message = ExceptionText();
        Trace({"RuntimeEvent(rtePresence).EventNotify", "Exception", message});
        RunError("1125", "0", message, Step());
    }
}

// Builds the provider's picture of a contact from the live entry and the status linked to it. Its
// callers hold the directory's lock, because both could otherwise change while they are read.
TPresenceContactStatus TPresenceManager::ContactOf(const TExtensionDirectoryNode& entry)
{
    TPresenceContactStatus c;
    c.ContactRef = entry.Contact_Unique_Ref;
    c.ContactDN = entry.Extension;
    // The first four properties are taken by position: first name, last name, location, domain
    // user. A change of their order in the directory would swap these fields without an error.
    c.ContactFirstName = entry.Properties[0].Property_Data;
    c.ContactLastName = entry.Properties[1].Property_Data;
    c.ContactLocationRef = entry.Properties[2].Property_Data;
    c.ContactDomainUser = entry.Properties[3].Property_Data;
    // A contact without a status keeps empty texts and zero times, which is how the provider
    // learns that there is none.
    if (const TContactStatus* s = entry.ContactStatus) {
        c.EventTDS = s->Event_TDS.Value;
        c.StatusRef = s->Presence_Status_Ref.str();
        c.StatusInformation = s->Status_Information.str();
        c.ExpiryTDS = s->Expiry_TDS.Value;
        c.DefaultContactNo = s->Default_Contact_No.str();
    }
    return c;
}

// ---- start and shutdown

void TPresenceManager::PushContactStatus(const TExtensionDirectoryNode& entry)
{
    // Runs under the directory's lock during the start. The provider raises its events only inside
    // Dispatch, so this call does not come back into OnGetContactStatus. The result code is not
    // kept.
    provider_->UpdateContactStatus(ContactOf(entry));
}

// Runs only from pssUnknown or pssStopped, so a running provider is not replaced. It connects the
// provider, sends the settings, then definitions, then contacts, switches to running, and at the
// end works out the redirect of every contact status.
void TPresenceManager::StartPresenceManager()
{
    try {
        step_ = 100;
        const TICDPresenceServerStatus old = State();
        if (old != pssUnknown && old != pssStopped) {
            Trace({"PMS>StartPresenceManager.Error(InvalidState)", StatusText()});
            return;
        }
        Trace({"PMS>StartPresenceManager.CreateCOMObject", StatusText()});
        bool connected = false;
        try {
            step_ = 110;
            provider_ = CreateProvider ? CreateProvider() : nullptr;
            if (provider_) {
                // Handlers are set before the connect, because TPSCMProvider passes the library
                // only those present at that moment.
                provider_->OnSetContactStatus = [this](const TSetContactStatusEvent& e) { return OnSetContactStatus(e); };
                provider_->OnGetContactStatus = [this](TPresenceContactStatus& s) { return OnGetContactStatus(s); };
                // Decided once per start: with logging off the provider gets no log handler, and
                // switching it on later counts from the next start.
                if (LogEnabled && LogEnabled())
                    provider_->OnLogEvent = [this](int32_t level, const std::string& text) { OnLogEvent(level, text); };
                provider_->SetProviderState(PSCM_CONNECT_STATE, connected);
            }
        } catch (...) {
            const std::string message = ExceptionText();
            // Dropping the provider leads into the failure branch below, so an exception and a
            // refused connect end in the same state with the same error record.
            provider_.reset();
            Trace({"PMS>StartPresenceManager.Initialize", "Exception", message, Step()});
        }
        if (!provider_ || !connected) {
            provider_.reset();
            Trace({"PMS>StartPresenceManager.Error(ObjectError)", std::string("Status=") + PresenceServerStatusName(old) + "->pssStopped"});
            // pssStopped, unlike pssInitializing, lets a later start try again.
            SetState(pssStopped);
            RunError("1108", "", "Presence Status Manager Object Failed To Load",
                     std::string("Interface=IPSCMProvider, GUID=") + kProviderInterface);
            return;
        }
        step_ = 120;
        Trace({"PMS>StartPresenceManager.Initializing", std::string("Status=") + PresenceServerStatusName(old) + "->pssInitializing"});
        SetState(pssInitializing);
        // The object is known to exist by now, so the connected flag of the later state changes is
        // not looked at; their result codes are traced only.
        bool ignored = false;
        int32_t rtc = provider_->SetProviderState(PSCM_INITIALISING_STATE, ignored);
        Trace({"PMS>StartPresenceManager.SetProviderState(PSCM_INITIALISING_STATE)", Rtc(rtc)});

        step_ = 130;
        // With nothing readable in the configuration the provider still gets a date format, the
        // default given here.
        const std::string format = GetDBProperty("DATE_FORMAT", "dd-mm-yyyy");
        rtc = provider_->SetConfigurationProperty(PSCM_DATE_FORMAT, format);
        Trace({"PMS>StartPresenceManager.SetConfigurationProperty(PSCM_DATE_FORMAT,'" + format + "')", Rtc(rtc)});
        const int32_t level = LogLevel ? LogLevel() : 0;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<uint32_t>(level));
        // The provider gets the level as decimal text, and the trace shows both forms: level 30 is
        // sent as "30" and traced with [0x0000001E].
        rtc = provider_->SetConfigurationProperty(PSCM_LOG_CONFIG, std::to_string(level));
        Trace({"PMS>StartPresenceManager.SetConfigurationProperty(PSCM_LOG_CONFIG," + std::to_string(level) + ", [0x" +
                   hex + "])",
               Rtc(rtc)});
        const std::string domain = GetDBProperty("DEFAULT_DOMAIN", "");
        rtc = provider_->SetConfigurationProperty(PSCM_DEFAULT_DOMAIN, domain);
        Trace({"PMS>StartPresenceManager.SetConfigurationProperty(PSCM_DEFAULT_DOMAIN,'" + domain + "')", Rtc(rtc)});

        step_ = 140;
        // Definitions go before the contacts, because a contact's status refers to one by its
        // reference. They are copied under the list's lock and sent after it.
        if (configuration_.PresenceStatusList) {
            std::vector<TPresenceStatusReason> reasons;
            {
                TLockHold hold(*configuration_.PresenceStatusList);
                for (int i = 0; i < configuration_.PresenceStatusList->Count(); ++i)
                    if (const TPresenceStatus* p = configuration_.PresenceStatusList->GetObjectAt(i))
                        reasons.push_back({p->Presence_Status_Ref.str(), p->Presence_Status_Type.str(), p->Display_Seq,
                                           p->Presence_Priority, p->Display_Name.str(), Setting(p->DND.str()),
                                           Setting(p->Allow_FFT.str()), Setting(p->Expiry_Date.str()),
                                           Setting(p->Expiry_Time.str()), Setting(p->Default_Contact_No.str())});
            }
            for (const TPresenceStatusReason& reason : reasons) provider_->UpdateStatusReason(reason);
        }
        Trace({"PMS>StartPresenceManager.UpdatedPresenceStatus"});

        step_ = 150;
        if (TExtensionDirectory* directory = configuration_.ExtensionDirectory.get()) {
            TDirectoryHold hold(directory);
            directory->ForEachEntry([this](const TExtensionDirectoryNode& entry) { PushContactStatus(entry); });
        }
        Trace({"PMS>StartPresenceManager.UpdatedContactStatus"});

        step_ = 160;
        Trace({"PMS>StartPresenceManager.Active", std::string("Status=") + PresenceServerStatusName(State()) + "->pssRunning"});
        // From here CreatePresenceEvent accepts requests. The state changes before the provider is
        // told, so its answer has no say in it.
        SetState(pssRunning);
        rtc = provider_->SetProviderState(PSCM_ACTIVE_STATE, ignored);
        Trace({"PMS>StartPresenceManager.SetProviderState(PSCM_ACTIVE_STATE)", Rtc(rtc)});

        // The references are taken under the list's lock and the redirects
        // worked out after it: a redirect takes the directory's lock, which
        // the configuration handlers hold while they take the list's.
        step_ = 170;
        // The three keys are copied because the statuses may be changed or freed once the list's
        // lock is released; the last two serve the trace only.
        struct TStatusKeys {
            std::string Contact_Status_Ref, Presence_Status_Ref, Contact_Unique_Ref;
        };
        std::vector<TStatusKeys> statuses;
        if (configuration_.ContactStatusList) {
            TLockHold hold(*configuration_.ContactStatusList);
            for (int i = 0; i < configuration_.ContactStatusList->Count(); ++i)
                if (const TContactStatus* s = configuration_.ContactStatusList->GetObjectAt(i))
                    statuses.push_back({s->Contact_Status_Ref.str(), s->Presence_Status_Ref.str(), s->Contact_Unique_Ref.str()});
        }
        // Each call finds its status again by reference, so one removed in the meantime is traced
        // as invalid and the loop goes on.
        for (const TStatusKeys& s : statuses) {
            Trace({"PMS>StartPresenceManager.ProcessPresenceAutoRedirect", "Contact_Status_Ref:" + s.Contact_Status_Ref,
                   "Presence_Status_Ref:" + s.Presence_Status_Ref, "Contact_Unique_Ref:" + s.Contact_Unique_Ref});
            ProcessPresenceAutoRedirect(s.Contact_Status_Ref, false);
        }
        step_ = 180;
        // Sent last, after the definitions, contacts and redirects are in place.
        if (BroadcastServiceStatus) BroadcastServiceStatus(true);
    } catch (...) {
        // State and provider stay as far as the start had come. A new start is refused from there
        // until ShutdownPresenceManager has taken the state back to pssStopped.
        const std::string message = ExceptionText();
        Trace({"PMS>StartPresenceManager", "Exception", message, Step()});
        RunError("1107", "IPM", message, Step());
    }
}

// Does nothing if the manager was never started or has stopped, so it can be called twice.
// Otherwise it announces the end, tells the provider, frees it, and leaves pssStopped, from which
// a new start is possible.
void TPresenceManager::ShutdownPresenceManager()
{
    try {
        step_ = 200;
        Trace({"PMS>ShutdownPresenceManager", StatusText()});
        if (State() == pssUnknown || State() == pssStopped) return;
        // Announced while the provider still exists and before the state changes.
        if (BroadcastServiceStatus) BroadcastServiceStatus(false);
        step_ = 210;
        Trace({"PMS>ShutdownPresenceManager.Shutdown", StatusText() + "->pssShutdown"});
        SetState(pssShutdown);
        bool ignored = false;
        // The state is already pssShutdown, so new requests are refused while the provider winds
        // down. Without a provider the trace shows -1.
        const int32_t rtc = provider_ ? provider_->SetProviderState(PSCM_SHUTDOWN_STATE, ignored) : -1;
        Trace({"PMS>ShutdownPresenceManager.SetProviderState(PSCM_SHUTDOWN_STATE)", Rtc(rtc)});
        step_ = 220;
        // The provider is destroyed before pssStopped is set, so a start never finds the old one
        // still there.
        provider_.reset();
        Trace({"PMS>ShutdownPresenceManager.Stopped", StatusText() + "->pssStopped"});
        SetState(pssStopped);
    } catch (...) {
        const std::string message = ExceptionText();
        Trace({"PMS>ShutdownPresenceManager", "Exception", message, Step()});
        RunError("1107", "SPM", message, "");
    }
}

void TPresenceManager::Dispatch()
{
    // One item is taken at a time and the queue's lock released before it runs. RunDirectoryWork
    // takes the directory's lock, while ExtensionDirectoryChangeEvent takes this one with the
    // directory's already held; keeping it here would lock in the opposite order. Items added
    // meanwhile are done in the same pass.
    for (;;) {
        TDirectoryWork work;
        {
            std::scoped_lock guard(directoryWorkLock_);
            if (directoryWork_.empty()) break;
            work = std::move(directoryWork_.front());
            directoryWork_.pop_front();
        }
        RunDirectoryWork(work);
    }
    // The provider's callbacks, OnSetContactStatus among them, run inside this call. In the other
    // states it is not asked, so they stop once a shutdown has begun; the directory work above
    // goes on in any state.
    if (provider_ && (State() == pssInitializing || State() == pssRunning)) provider_->Dispatch();
}

// ---- the provider's events

namespace {

// Answers of OnSetContactStatus to the library. OnGetContactStatus returns -41 and -100 as plain
// numbers, so a change of those two has to be made there as well.
constexpr int32_t kInvalidContactRef = -41, kInvalidPresenceRef = -21, kInvalidPresenceType = -26,
                  kInvalidParam = -50, kInvalidDate = -3, kInvalidTime = -4, kInvalidExtension = -48,
                  kDatabaseUpdateError = -5, kException = -100;

// Date-times count days, with the time as the fraction: 45000.5 is day 45000 at noon.
int64_t Day(double value) { return static_cast<int64_t>(std::floor(value)); }
// 0.5 gives 43200. A fraction just under one day can round up to 86400, which the remainder turns
// into 0, so the result stays within 0 to 86399.
int64_t SecondOfDay(double value) { return std::llround((value - std::floor(value)) * 86400.0) % 86400; }
// Only the first letter of a setting counts, and an empty one reads as 'N'.
char Rule(const std::string& setting) { return setting.empty() ? 'N' : setting[0]; }

// What a status change is checked against, copied from its definition.
struct TDefinitionRules {
    // Held as copies, so the checks and the later database write need no lock and no pointer to
    // the definition. In the rules 'R' demands a value; 'O' checks an expiry date or time only
    // when one is given.
    std::string Presence_Status_Ref, Presence_Status_Type, DND;
    char AllowFFT = 'N', ExpiryDate = 'N', ExpiryTime = 'N', DefaultContactNo = 'N';
};

// The checks of a new status value in their order: the result code and
// the trace's error name; 0 when it passes.
int32_t CheckStatus(const TDefinitionRules& r, const TSetContactStatusEvent& e, double now, const char*& error)
{
    // In each of these returns the comma first stores the error name and then yields the code. The
    // first failed check decides. Only definitions of type "USER" may be set through the provider.
    if (r.Presence_Status_Type != "USER") return error = "ICDEC_INVALIDPRESENCETYPE", kInvalidPresenceType;
    if (r.AllowFFT == 'R' && e.StatusInformation.empty()) return error = "ICDEC_INVALIDPARAM", kInvalidParam;
    const int64_t today = Day(now), day = Day(e.ExpiryTDS);
    // With today at 45000, an expiry of 0 fails a required date, since day 0 lies before it, but
    // passes an optional one, where day 0 means none given.
    if ((r.ExpiryDate == 'R' && day < today) || (r.ExpiryDate == 'O' && day != 0 && day < today))
        return error = "ICDEC_INVALIDDATE", kInvalidDate;
    const int64_t second = SecondOfDay(e.ExpiryTDS);
    // For an optional time, second 0 means none given, so midnight is not checked; a required time
    // is always compared.
    const bool timeChecked = r.ExpiryTime == 'R' || (r.ExpiryTime == 'O' && second != 0);
    const bool laterDay = (r.ExpiryDate == 'R' || r.ExpiryDate == 'O') && day > today;
    // At 45000.5 an expiry of 45000.25 fails, 21600 being less than 43200 seconds. 45001.25 passes
    // when the date rule is 'R' or 'O', because a later day makes the time of day irrelevant;
    // under other date rules only the time of day counts.
    if (timeChecked && second < SecondOfDay(now) && !laterDay) return error = "ICDEC_INVALIDTIME", kInvalidTime;
    if (r.DefaultContactNo == 'R' && e.DefaultContactNo.empty()) return error = "ICDEC_INVALIDEXTENSION", kInvalidExtension;
    return 0;
}

constexpr const char* kSetStatusTag = "PMS>SetContactStatus.Event";

}  // namespace

// What a status change starts from, copied under the directory's lock.
struct TPresenceManager::TContactStatusStart {
    bool hasEntry = false;
    // An empty oldRef means that the contact has no status yet; oldStatusRef is the definition
    // that the old status used.
    std::string oldRef, oldStatusRef;
    TDefinitionRules rules;
    bool hasDefinition = false;
};

// Fills `start` for the steps that follow. An unknown contact leaves it at its defaults, and
// hasEntry then tells the caller. Everything is copied, so no pointer outlives the lock.
void TPresenceManager::ReadContactStatusStart(const TSetContactStatusEvent& e, TContactStatusStart& start)
{
    step_ = 410;
    TExtensionDirectory* directory = configuration_.ExtensionDirectory.get();
    TDirectoryHold hold(directory);
    const TExtensionDirectoryNode* entry = directory ? directory->FindByContact(e.ContactRef, false) : nullptr;
    if (entry == nullptr) return;
    start.hasEntry = true;
    if (const TContactStatus* old = entry->ContactStatus) {
        start.oldRef = old->Contact_Status_Ref.str();
        start.oldStatusRef = old->Presence_Status_Ref.str();
    }
    const TPresenceStatus* p = nullptr;
    // An unchanged definition is reached through the contact's own status, whose pointer is known
    // to be set when oldRef is not empty. Another one is searched for in the list. An empty
    // StatusRef finds none.
    if (!start.oldRef.empty() && start.oldStatusRef == e.StatusRef) p = entry->ContactStatus->PresenceStatus;
    else if (!e.StatusRef.empty() && configuration_.PresenceStatusList)
        p = configuration_.PresenceStatusList->FindObject(e.StatusRef);
    if (p != nullptr) {
        start.hasDefinition = true;
        start.rules = {p->Presence_Status_Ref.str(), p->Presence_Status_Type.str(), p->DND.str(),
                       Rule(p->Allow_FFT.str()), Rule(p->Expiry_Date.str()), Rule(p->Expiry_Time.str()),
                       Rule(p->Default_Contact_No.str())};
    }
}

// Removes a status in a fixed order: the database row, the redirect, the links, the announcement,
// and last the object. The row goes first, so a failed write leaves memory untouched.
int32_t TPresenceManager::DeleteOldContactStatus(const TSetContactStatusEvent& e, const std::string& oldRef)
{
    static constexpr const char* tag = kSetStatusTag;
    const std::string CUR = "CUR:" + e.ContactRef;
    TExtensionDirectory* directory = configuration_.ExtensionDirectory.get();
    step_ = 430;
    auto statement = std::make_unique<TContactStatusUpdates>();
    statement->UpdateType = dbDelete;
    statement->Contact_Status_Ref = oldRef;
    // A missing write handler counts as a failed write, so memory never loses a status whose row
    // was not deleted.
    if (!WriteContactStatus || !WriteContactStatus(std::move(statement))) {
        Trace({tag, "Delete.Update.Error(ICDEC_DATABASEUPDATEERROR)", CUR, "CSR:" + oldRef});
        return kDatabaseUpdateError;
    }
    {
        TDirectoryHold hold(directory);
        // Without the contact's own number the destination passed along with the switched-off
        // redirect is the voicemail or nothing.
        if (TContactStatus* old = configuration_.ContactStatusList->FindObject(oldRef)) old->Default_Contact_No = "";
    }
    // Has to come before the links are cut: the device is found by way of the status's directory
    // entry, and a status without its definition or entry is turned away.
    ProcessPresenceAutoRedirect(oldRef, true);
    {
        // Unlinked under the directory's lock; freed only after.
        TDirectoryHold hold(directory);
        // Searched for again, because the lock was free during the redirect and the status may
        // have gone.
        if (TContactStatus* old = configuration_.ContactStatusList->FindObject(oldRef)) {
            if (old->PresenceStatus != nullptr) old->PresenceStatus->ContactStatuses.DeleteObject(oldRef);
            old->PresenceStatus = nullptr;
            old->LinkDirectoryEntry(nullptr);
        }
    }
    Trace({tag, "Record.Delete", CUR, "CSR:" + oldRef});
    // Told before the object leaves the list, so a receiver can still find it there. The last
    // argument is 3 for a deletion, 2 for a change and 1 for a new status.
    if (ContactStatusChanged) ContactStatusChanged(oldRef, e.ContactRef, 3);
    configuration_.ContactStatusList->DeleteObject(oldRef);
    return 0;
}

// Writes the database row only; memory follows in ApplyContactStatus once this has succeeded.
// `key` returns the reference of the row, the old one for a change or a newly allocated one.
int32_t TPresenceManager::WriteContactStatusRow(const TSetContactStatusEvent& e, const TContactStatusStart& start,
                                                bool modify, std::string& key)
{
    static constexpr const char* tag = kSetStatusTag;
    const std::string CUR = "CUR:" + e.ContactRef;
    const TDefinitionRules& rules = start.rules;
    step_ = 440;
    key = modify ? start.oldRef : std::string();
    if (!modify) {
        // No handler and an empty answer are treated alike: without a reference no row is written.
        key = NextContactStatusReference ? NextContactStatusReference() : std::string();
        if (key.empty()) {
            Trace({tag, "Alloc.Error(ICDEC_DATABASEUPDATEERROR)", CUR});
            return kDatabaseUpdateError;
        }
    }
    auto statement = std::make_unique<TContactStatusUpdates>();
    statement->UpdateType = modify ? dbUpdate : dbInsert;
    statement->Contact_Status_Ref = key;
    // Contact and definition identify the status and are written only at the insert. A change
    // keeps both, since another definition means deleting the old status and adding a new one.
    if (!modify) {
        statement->Contact_Unique_Ref = e.ContactRef;
        statement->Presence_Status_Ref = rules.Presence_Status_Ref;
        statement->Presence_Status_Type = rules.Presence_Status_Type;
    }
    statement->Event_TDS = common::TDateTime(e.EventTDS);
    statement->DND = rules.DND;
    statement->Status_Information = e.StatusInformation;
    statement->Expiry_TDS = common::TDateTime(e.ExpiryTDS);
    statement->Default_Contact_No = e.DefaultContactNo;
    step_ = 450;
    if (!WriteContactStatus || !WriteContactStatus(std::move(statement))) {
        Trace({tag, "Create.Update.Error(ICDEC_DATABASEUPDATEERROR)", CUR, "CSR:" + key});
        return kDatabaseUpdateError;
    }
    return 0;
}

// Brings memory in line with the row just written. No lock was held during the write, so entry,
// definition and status are all looked up again here and not carried over as pointers.
int32_t TPresenceManager::ApplyContactStatus(const TSetContactStatusEvent& e, const TContactStatusStart& start,
                                             bool modify, const std::string& key)
{
    static constexpr const char* tag = kSetStatusTag;
    const std::string CUR = "CUR:" + e.ContactRef;
    const TDefinitionRules& rules = start.rules;
    TExtensionDirectory* directory = configuration_.ExtensionDirectory.get();
    step_ = 460;
    TDirectoryHold hold(directory);
    TExtensionDirectoryNode* entry = directory ? directory->FindByContact(e.ContactRef, false) : nullptr;
    TPresenceStatus* definition =
        configuration_.PresenceStatusList ? configuration_.PresenceStatusList->FindObject(rules.Presence_Status_Ref) : nullptr;
    TContactStatus* target = modify ? configuration_.ContactStatusList->FindObject(key) : nullptr;
    // For a new status a missing target is normal; for a change it means that the status has
    // disappeared since it was read.
    if (entry == nullptr || definition == nullptr || (modify && target == nullptr)) {
        // Changed by a configuration request meanwhile: the row stands,
        // the next start or request brings memory up to date.
        Trace({tag, "Object.Error(ICDEC_INVALIDCONTACTREF)", CUR, "CSR:" + key});
        return kInvalidContactRef;
    }
    if (target == nullptr) {
        auto created = std::make_unique<TContactStatus>();
        created->Contact_Status_Ref = key;
        created->Contact_Unique_Ref = e.ContactRef;
        created->Presence_Status_Ref = rules.Presence_Status_Ref;
        created->Presence_Status_Type = rules.Presence_Status_Type;
        created->DND = rules.DND;
        created->PresenceStatus = definition;
        // The plain pointer is taken before the list becomes the owner. Moving the unique_ptr does
        // not move the object, so the definition, the entry and the code below can keep using it.
        target = created.get();
        definition->ContactStatuses.AddOrReplaceObject(key, target);
        target->LinkDirectoryEntry(entry);
        configuration_.ContactStatusList->AddOrReplaceObject(key, std::move(created));
    }
    // Shared by both cases: an existing status gets its new values here and a new one its first.
    target->Event_TDS = common::TDateTime(e.EventTDS);
    target->Status_Information = e.StatusInformation;
    target->Expiry_TDS = common::TDateTime(e.ExpiryTDS);
    target->Default_Contact_No = e.DefaultContactNo;
    return 0;
}

// Carries out a status change asked for by the provider. The same StatusRef as before updates the
// status, another one replaces it, and an empty one deletes it. The returned code goes back to the
// library: 0 when done, negative otherwise.
int32_t TPresenceManager::OnSetContactStatus(const TSetContactStatusEvent& e)
{
    static constexpr const char* tag = kSetStatusTag;
    try {
        step_ = 400;
        const std::string CUR = "CUR:" + e.ContactRef;
        Trace({tag, CUR, "PSR:" + e.StatusRef, "EvTD:" + std::to_string(e.EventTDS), "ExTD:" + std::to_string(e.ExpiryTDS),
               "SI:" + e.StatusInformation, "DCN:" + e.DefaultContactNo});
        TContactStatusStart start;
        ReadContactStatusStart(e, start);
        if (!start.hasEntry) {
            Trace({tag, "Object.Error(ICDEC_INVALIDCONTACTREF)", CUR});
            return kInvalidContactRef;
        }
        // If the contact has status A, a request for A modifies it, one for B sets deleteOld and
        // then adds, and an empty one sets deleteOld only. With no old status both flags are false
        // and a new one is added.
        const bool modify = !start.oldRef.empty() && start.oldStatusRef == e.StatusRef;
        const bool deleteOld = !start.oldRef.empty() && !modify;
        // Everything is checked before anything is deleted, so a refused new status leaves the old
        // one in force. Only a plain deletion skips the checks; an empty StatusRef without an old
        // status goes in and is refused for lack of a definition.
        if (!e.StatusRef.empty() || start.oldRef.empty()) {
            if (!start.hasDefinition) {
                Trace({tag, "Object.Error(ICDEC_INVALIDPRESENCEREF)", CUR, "PSR:" + e.StatusRef});
                return kInvalidPresenceRef;
            }
            step_ = 420;
            const char* error = "";
            // The handler can supply a fixed time in place of the clock, which makes the expiry
            // checks repeatable.
            const double now = Now ? Now() : common::Now().Value;
            if (const int32_t code = CheckStatus(start.rules, e, now, error); code != 0) {
                Trace({tag, std::string("Object.Error(") + error + ")", CUR, "PSR:" + e.StatusRef});
                return code;
            }
        }

        // When a status is replaced, the old row is gone before the new one is written. If that
        // write then fails, the contact is left without a status.
        if (deleteOld) {
            if (const int32_t code = DeleteOldContactStatus(e, start.oldRef); code != 0) return code;
            if (e.StatusRef.empty()) return 0;
        }

        std::string key;
        if (const int32_t code = WriteContactStatusRow(e, start, modify, key); code != 0) return code;
        if (const int32_t code = ApplyContactStatus(e, start, modify, key); code != 0) return code;
        step_ = 470;
        // Comes after ApplyContactStatus, because the redirect is worked out from the status in
        // memory and not from the event.
        ProcessPresenceAutoRedirect(key, false);
        Trace({tag, modify ? "Record.Modify" : "Record.Add", CUR, "CSR:" + key});
        if (ContactStatusChanged) ContactStatusChanged(key, e.ContactRef, modify ? 2 : 1);
        return 0;
    } catch (...) {
        const std::string message = ExceptionText();
        Trace({"PMS>SetContactStatusEvent", "Exception", message, Step()});
        RunError("1110", "PMS", message, Step());
        return kException;
    }
}

// Answers the provider's question about one contact. It is found by ContactRef alone; the whole
// structure is then replaced by the directory's data. An unknown contact gives -41 and leaves the
// structure as it came.
int32_t TPresenceManager::OnGetContactStatus(TPresenceContactStatus& status)
{
    try {
        step_ = 300;
        Trace({"PMS>GetContact.Event", "DN:" + status.ContactDN, "User:" + status.ContactDomainUser});
        TExtensionDirectory* directory = configuration_.ExtensionDirectory.get();
        if (directory == nullptr) return -41;
        TDirectoryHold hold(directory);
        const TExtensionDirectoryNode* entry = directory->FindByContact(status.ContactRef, false);
        if (entry == nullptr) {
            Trace({"PMS>GetContact.Event", "Object.Error(ICDEC_INVALIDCONTACTREF)", "CUR:" + status.ContactRef});
            return -41;
        }
        // Copied while the lock is held, so the caller can use the answer after it is released.
        status = ContactOf(*entry);
        return 0;
    } catch (...) {
        const std::string message = ExceptionText();
        Trace({"PMS>GetContactStatusEvent", "Exception", message, Step()});
        RunError("1110", "PMS", message, Step());
        return -100;
    }
}

void TPresenceManager::OnLogEvent(int32_t level, const std::string& text)
{
    // Level 30 makes an error record in addition to the log line; the other levels reach the
    // presence log only.
    if (level == 30) RunError("1109", "PMS", "Presence Status", text);
    if (OnPresenceLog) OnPresenceLog("|P|" + text);
}

// ---- the extension directory's events

void TPresenceManager::ExtensionDirectoryChangeEvent(TExtensionDirectory&, bool deleted, const std::string& extension,
                                                     TExtensionDirectoryNode* entry)
{
    // Runs with the directory's lock held by the caller, so it must not take the routing lock,
    // which comes before the directory's in the order. It therefore notes what is needed, leaves
    // the rest to RunDirectoryWork at the next Dispatch, and posts the contact's change for the
    // provider.
    try {
        step_ = 500;
        if (entry == nullptr) return;
        TDirectoryWork work;
        work.Extension = extension;
        work.Deleted = deleted;
        // Only an entry without a Head touches the device and its configuration in
        // RunDirectoryWork; for the others the work ends after the redirect.
        work.First = entry->Head == nullptr;
        Trace({"EDCEvt.Notify", "Delete:" + YN(deleted), extension, "Active:" + YN(work.First)});
        const std::string contact = entry->Contact_Unique_Ref;
        if (TContactStatus* status = entry->ContactStatus) {
            work.HadStatus = true;
            // Noted as text, because by the time the work runs the entry may be freed and the
            // status unlinked.
            work.ContactStatusRef = status->Contact_Status_Ref.str();
            Trace({"PMS>ExtensionDirectoryChangeEvent->ProcessPresenceAutoRedirect", "Info", "Device:" + extension,
                   deleted ? "Delete=True1" : "Delete=False"});
            // The caller holds the directory's lock: the link goes here, the
            // status itself stays listed (its row stands).
            if (deleted) status->LinkDirectoryEntry(nullptr);
        }
        {
            std::scoped_lock guard(directoryWorkLock_);
            directoryWork_.push_back(std::move(work));
        }
        // Dropped when the manager is not running, whereas the work queued above is done in any
        // state.
        CreatePresenceEvent(prtContactStatus, contact, deleted);
    } catch (...) {
        const std::string message = ExceptionText();
        RunError("1099", "2", message, Step());
        Trace({"ExtensionDirectoryChangeEvent", "Exception", message});
    }
}

// Does the part of a directory change that needs the routing lock. First comes the redirect, if
// the contact had a status, then the device's phone flag, and last the configuration message.
void TPresenceManager::RunDirectoryWork(const TDirectoryWork& work)
{
    try {
        step_ = 510;
        // Without a status there was no presence redirect to renew or take back.
        if (work.HadStatus) {
            if (!work.Deleted) {
                ProcessPresenceAutoRedirect(work.ContactStatusRef, false);
            } else if (router_ != nullptr) {
                // The entry is gone, and with it the status's way to its
                // device: the device's redirect is switched off directly.
                TDeviceQueueItem* device = nullptr;
                {
                    TRouterHold routerHold(router_);
                    device = router_->DeviceList().FindDevice(work.Extension.c_str());
                }
                Trace({"PMS>ProcessPresenceAutoRedirect", "Info", "Device:" + work.Extension, "AutoCallRedirect:N",
                       "AutoCallRedirectDest:"});
                if (device != nullptr && RuntimeAutoRedirect) RuntimeAutoRedirect(device, false, std::string());
            }
        }
        if (!work.First) return;
        step_ = 520;
        TExtensionDirectory* directory = configuration_.ExtensionDirectory.get();
        if (router_ != nullptr && directory != nullptr) {
            // The house order: the routing lock first, then the directory's.
            TRouterHold routerHold(router_);
            TDirectoryHold hold(directory);
            TDeviceQueueItem* device = router_->DeviceList().FindDevice(work.Extension.c_str());
            if (device != nullptr) {
                // The entry is searched for anew by its number, since the directory can have
                // changed since the event. If none is found after an addition, the device stays as
                // it is.
                if (work.Deleted) {
                    device->XMLPhone = false;
                } else if (TExtensionDirectoryNode* head = directory->FindByExtension(work.Extension, false)) {
                    // A device already linked to the entry is kept; only an empty link is filled.
                    if (head->Device == nullptr) head->Device = device;
                    device->XMLPhone = true;
                }
            }
        }
        // Sent after both locks are released, and also when the router knows no such device.
        if (PostDeviceConfiguration) PostDeviceConfiguration(work.Extension, !work.Deleted);
    } catch (...) {
        const std::string message = ExceptionText();
        RunError("1099", "2", message, Step());
        Trace({"ExtensionDirectoryChangeEvent", "Exception", message});
    }
}

void TPresenceManager::ExtensionDirectoryRequestEvent(TExtensionDirectory&, TExtensionDirectoryNode* entry)
{
    // Passes a directory's request for an entry on to the handler that fetches it; without a
    // handler only the trace is written. The text of an exception goes into the error record and
    // not into the trace.
    try {
        step_ = 600;
        if (entry == nullptr) return;
        Trace({"EDREvt.Notify", "CUR:" + entry->Contact_Unique_Ref, entry->Extension});
        if (FetchDirectoryEntry) FetchDirectoryEntry(entry);
    } catch (...) {
        RunError("1099", "3", ExceptionText(), Step());
        Trace({"ExtensionDirectoryRequestEvent", "Exception"});
    }
}

}  // namespace server
