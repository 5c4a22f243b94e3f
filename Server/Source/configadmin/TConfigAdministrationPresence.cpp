// The presence handlers (TPresenceAdministration): presence statuses (318,
// 319) and the contact statuses that give a directory contact one of them
// (321, 322). Nothing here goes to the update journal.
//
// Locks: a contact status and its directory entry are linked and unlinked
// under the extension directory's lock, and a contact status is freed under
// it too, after its links are gone; its fields are written under it as well,
// since the presence manager reads them from the main service thread. The
// presence events and the automatic call redirect are the presence
// manager's (seams).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/TConfigAdministrationPresence.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TPresenceEventRequest.h"
#include "Server/Source/model/TPresenceStatus.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// These lengths bound the fixed offsets read below, and FixedRecord must supply at least that many
// bytes. The last presence flag sits at 138, the contact's default number ends before 353 (312 +
// 41), and a delete's reference ends before 18 (8 + 10).
constexpr size_t PresenceRecordSize = 140;
constexpr size_t ContactRecordSize = 360;
constexpr size_t DeleteRecordSize = 28;
// Neither family is checked against a rights element; a contact status's
// change only against an operator's rights (MayChangeContactStatus).
const TRecordFamily PresenceStatusFamily{"Presence_Status", nullptr, 31, 55, ICDIT_SYSTEM};
const TRecordFamily ContactStatusFamily{"Contact_Status", nullptr, 32, 56, ICDIT_SYSTEM};

// The rule a presence status sets for one field of a contact status, as ContactStatusFollowsRules
// applies it: 'N' ignores the field, 'O' lets it be left out, 'R' requires it.
bool RuleFlag(char c) { return c == 'N' || c == 'O' || c == 'R'; }

// Whole days and the second of the day of a date-time.
int64_t Days(double t) { return static_cast<int64_t>(std::floor(t)); }
// For example, 45000.75 gives 0.75 * 86400 = 64800, which is 18:00. Rounding matters because a
// binary fraction can fall just short of a whole second, and truncation would then lose that
// second. Taking the floor keeps the fraction non-negative for dates before day 0 too.
int64_t SecondOfDay(double t) { return std::llround((t - std::floor(t)) * 86400.0); }

// The extension directory's lock for a scope (none without a directory).
using TDirectoryHold = TLockHold<TExtensionDirectory>;

// Without a connection the text is "IP=:0". DeletePresenceStatus replaces the first three
// characters, so the prefix must stay exactly "IP=".
std::string IPEquals(TICDClientConn* connection)
{
    return "IP=" + (connection ? connection->IPAddress.str() + ":" + std::to_string(connection->Port) : std::string(":0"));
}

// The same text with the prefix that the Record.Add, Record.Modify and Record.Delete trace lines
// use.
std::string IPAColon(TICDClientConn* connection)
{
    return "IPA:" + (connection ? connection->IPAddress.str() + ":" + std::to_string(connection->Port) : std::string(":0"));
}

}  // namespace

// A blank reference adds a presence status and any other reference amends the stored one. The
// request is checked in full first, then the row is written, and only then does the object in
// memory change. Redirects, the presence event and the broadcast come last, so they meet the new
// values.
void TPresenceAdministration::AmendPresenceStatus(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendPresenceStatus", connection, invokeId, PresenceStatusFamily};
    const char* const tag = call.Tag;
    RunGuarded(tag, "1038", "APS", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, PresenceRecordSize);
        const std::string reference = Text(local, 8, 10);
        const std::string type = Text(local, 18, 6);
        const int32_t displaySeq = Int32(local, 24);
        const int32_t priority = Int32(local, 28);
        const std::string name = Text(local, 32, 101);
        // The order is DND, Allow_FFT, Expiry_Date, Expiry_Time, Default_Contact_No,
        // Auto_Redirect. The columns and fields arrays further down are matched to it by index, so
        // all three must change together.
        const std::string flags[6] = {std::string(1, local[133]), std::string(1, local[134]), std::string(1, local[135]),
                                      std::string(1, local[136]), std::string(1, local[137]), std::string(1, local[138])};
        const std::string PSR = "PSR:" + reference;
        TraceChangeRequest(call, {PSR});

        auto& list = configuration_.PresenceStatusList;
        TPresenceStatus* stored = nullptr;
        if (!reference.empty()) {
            stored = list ? list->FindObject(reference) : nullptr;
            if (stored == nullptr) return RefuseReference(call, {PSR});
            // The type is fixed when the status is added. An amend has to repeat the stored type
            // and cannot change it, which is why the update row below leaves the type out.
            if (stored->Presence_Status_Type.str() != type)
                return Refuse(call, common::ICDEC_INVALIDTYPE, "ICDEC_INVALIDTYPE", {PSR, "Type:" + type});
        }
        // Flag is a reference into the flags array, so a rule is valid only while that array
        // lives.
        struct TRule {
            const std::string& Flag;
            const char* CodeName;
            const char* Label;
            uint16_t Code;
        };
        // The first rule that fails decides the answer. With '?' in both the date and the time
        // flag, the client gets ICDEC_INVALIDDATE and the time flag is not looked at.
        const TRule rules[] = {{flags[1], "ICDEC_INVALIDPARAM", "FFY:", common::ICDEC_INVALIDPARAM},
                               {flags[2], "ICDEC_INVALIDDATE", "ED:", common::ICDEC_INVALIDDATE},
                               {flags[3], "ICDEC_INVALIDTIME", "ET:", common::ICDEC_INVALIDTIME},
                               {flags[4], "ICDEC_INVALIDEXTENSION", "DCN:", common::ICDEC_INVALIDEXTENSION}};
        for (const TRule& rule : rules)
            if (!RuleFlag(rule.Flag[0]))
                return RefuseAt(call, "", rule.Code, rule.CodeName, {PSR, rule.Label + rule.Flag});
        std::string key = reference;
        // Only an add draws a key, since the test of stored comes first. If no key can be drawn
        // the handler ends here, with nothing written or changed.
        if (stored == nullptr && !DrawKeyAt(call, key)) return;
        auto statement = std::make_unique<TPresenceStatusUpdates>();
        statement->UpdateType = stored == nullptr ? dbInsert : dbUpdate;
        statement->Presence_Status_Ref = key;
        if (stored == nullptr) statement->Presence_Status_Type = type;
        statement->Display_Seq = displaySeq;
        statement->Presence_Priority = priority;
        statement->Display_Name = name;
        TFixedText<1>* columns[6] = {&statement->DND, &statement->Allow_FFT, &statement->Expiry_Date,
                                     &statement->Expiry_Time, &statement->Default_Contact_No, &statement->Auto_Redirect};
        for (int i = 0; i < 6; ++i) *columns[i] = flags[i];
        // The row goes first, so a failed write leaves the list and the stored status as they
        // were.
        if (!WriteConfigurationOrRefuse(call, std::move(statement), false, {"PSR:" + key})) return;
        TPresenceStatus* target = stored;
        if (target == nullptr) {
            auto created = std::make_unique<TPresenceStatus>();
            created->Presence_Status_Ref = key;
            created->Presence_Status_Type = type;
            // The raw pointer is taken before the list receives the object. From the next line on
            // the list owns it, and target stays usable for the rest of the handler.
            target = created.get();
            list->AddOrReplaceObject(key, std::move(created));
        }
        // The CT link and the call tracking read a status's flags under the
        // routing lock: change them under it too.
        ChangeSources([&] {
            target->Display_Seq = displaySeq;
            target->Presence_Priority = priority;
            target->Display_Name = name;
            TFixedText<1>* fields[6] = {&target->DND, &target->Allow_FFT, &target->Expiry_Date,
                                        &target->Expiry_Time, &target->Default_Contact_No, &target->Auto_Redirect};
            for (int i = 0; i < 6; ++i) *fields[i] = flags[i];
        });
        Online(connection, invokeId, key);
        // A changed redirect flag or contact number rule applies at once to
        // every contact with this status. The references are taken under
        // the status's list and the redirects run after it: a redirect takes
        // the directory's lock, which the presence manager holds while it
        // adds a contact to the list.
        struct TStatusKeys {
            std::string Contact_Status_Ref, Presence_Status_Ref, Contact_Unique_Ref;
        };
        // Copies of the texts, not pointers: once the list's lock is released a contact status may
        // be freed by another request, and the loop below must not touch it.
        std::vector<TStatusKeys> statuses;
        {
            TLockHold hold(target->ContactStatuses);
            for (const auto& entry : target->ContactStatuses)
                if (const TContactStatus* status = entry.Object())
                    statuses.push_back({status->Contact_Status_Ref.str(), status->Presence_Status_Ref.str(),
                                        status->Contact_Unique_Ref.str()});
        }
        for (const TStatusKeys& status : statuses) {
            Trace({"PMS>AmendPresenceStatus->ProcessPresenceAutoRedirect",
                   "Contact_Status_Ref:" + status.Contact_Status_Ref,
                   "Presence_Status_Ref:" + status.Presence_Status_Ref,
                   "Contact_Unique_Ref:" + status.Contact_Unique_Ref, "Auto_Redirect:" + target->Auto_Redirect.str()});
            // The redirect runs for every contact status copied above, whether or not this amend
            // changed a flag, because old and new values are not compared. The false means the
            // status stays; the delete handlers pass true.
            common::FireEvent(Seams.ProcessPresenceAutoRedirect, status.Contact_Status_Ref, false);
        }
        // In these handlers the last argument is true only when a presence status is deleted.
        // Contact status events pass false, even for a delete.
        common::FireEvent(Seams.CreatePresenceEvent, static_cast<uint8_t>(prtPresenceStatus), key, false);
        // PSR holds the reference as it was sent, so after an add this line ends in a bare "PSR:"
        // and does not show the new key.
        Trace({tag, stored == nullptr ? "Record.Add" : "Record.Modify", "TN:" + std::to_string(invokeId),
               IPAColon(connection), PSR});
        BroadcastChange(PresenceStatusFamily, key, type, stored == nullptr ? ICDDS_ADD : ICDDS_AMEND);
    },
    [this] { return "DC=" + std::to_string(debugStep_); },
    [connection] { return std::string("AmendPresenceStatus, ") + Information(connection); });
}

// Deletes a presence status with all the contact statuses that use it. The rows go in one update
// list. After that each contact status has its redirect cancelled, is unlinked, announced and
// freed, and the presence status itself is freed last, when none of them points to it any more.
void TPresenceAdministration::DeletePresenceStatus(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeletePresenceStatus", connection, invokeId, PresenceStatusFamily};
    const char* const tag = call.Tag;
    // The step numbers record how far the handler has got, and the lambdas at the end turn the
    // latest one into the "DC=" text. AmendContactStatus uses some of the same numbers, such as
    // 11000 and 11200, so read a number together with the handler's name.
    debugStep_ = 10000;
    RunGuarded(
        tag, "1038", "DPS", connection, invokeId,
        [&] {
            // The request line first (the reference as sent), then the working copy.
            const std::string PSR = "PSR:" + Text(FixedRecord(record, DeleteRecordSize), 8, 10);
            TraceChangeRequest(call, {PSR});
            debugStep_ = 10010;
            const std::string local = FixedRecord(record, DeleteRecordSize);
            debugStep_ = 10020;
            const std::string reference = Text(local, 8, 10);
            const std::string TN = "TN:" + std::to_string(invokeId);
            if (reference.empty()) {
                debugStep_ = 10030;
                return RefuseReference(call, {PSR});
            }
            debugStep_ = 10100;
            auto& presences = configuration_.PresenceStatusList;
            TPresenceStatus* stored = presences ? presences->FindObject(reference) : nullptr;
            if (stored == nullptr) {
                debugStep_ = 10150;
                return RefuseAt(call, "Object.", common::ICDEC_INVALIDREFERENCE, "ICDEC_INVALIDREFERENCE", {PSR});
            }
            debugStep_ = 10200;
            // Its contact statuses: those it lists, and any other that names
            // it (the load lists only those of a "USER" status), so that none
            // is left behind naming a status that is gone.
            std::vector<TContactStatus*> statuses;
            auto& contacts = configuration_.ContactStatusList;
            if (contacts) {
                // The matches are collected before anything is deleted, because the later loop
                // removes entries from this same list, and removing while counting by index could
                // skip some.
                for (int i = 0; i < contacts->Count(); ++i) {
                    TContactStatus* s = contacts->GetObjectAt(i);
                    // Either test is enough: the link finds a status tied to this object, the text
                    // finds one that names it without a link. An entry passing both is still added
                    // once, so no status is freed twice later.
                    if (s != nullptr && (s->PresenceStatus == stored || s->Presence_Status_Ref.str() == reference))
                        statuses.push_back(s);
                }
            }
            debugStep_ = 10300;
            // All the deletions go out in one WriteConfiguration call with a single result, so
            // there is one point of refusal for the whole group.
            TICDDatabaseUpdateList list;
            auto statement = std::make_unique<TPresenceStatusUpdates>();
            statement->UpdateType = dbDelete;
            statement->Presence_Status_Ref = reference;
            list.AddUpdate(std::move(statement));
            debugStep_ = 10400;
            for (TContactStatus* s : statuses) {
                debugStep_ = 10450;
                auto row = std::make_unique<TContactStatusUpdates>();
                row->UpdateType = dbDelete;
                row->Contact_Status_Ref = s->Contact_Status_Ref;
                list.AddUpdate(std::move(row));
            }
            debugStep_ = 10500;
            const bool written = WriteConfiguration(tag, list, false);
            debugStep_ = 10600;
            // Nothing in memory has changed yet, so a refusal here leaves the presence status and
            // its contact statuses linked as before.
            if (!written) {
                debugStep_ = 10650;
                return RefuseAt(call, "Update.", common::ICDEC_DATABASEUPDATEERROR, "ICDEC_DATABASEUPDATEERROR", {PSR});
            }
            debugStep_ = 10700;
            Online(connection, invokeId, reference);
            debugStep_ = 10800;
            TExtensionDirectory* directory = configuration_.ExtensionDirectory.get();
            // The same request, but with the contact status family, so that NotifyChange below
            // announces each deletion as a contact status and not as a presence status.
            const TChangeCall contactCall{tag, connection, invokeId, ContactStatusFamily};
            for (TContactStatus* s : statuses) {
                debugStep_ = 10810;
                // Local copies, because both are needed after the links are cut, and csr is also
                // the key passed to the call that destroys the object it came from.
                const std::string csr = s->Contact_Status_Ref.str();
                const std::string cur = s->Contact_Unique_Ref.str();
                // The redirect is cancelled while the status, its presence
                // status and its directory entry are still linked.
                Trace({"PMS>DeletePresenceStatus->ProcessPresenceAutoRedirect(DELETE=TRUE)",
                       "Contact_Status_Ref:" + csr, "Presence_Status_Ref:" + s->Presence_Status_Ref.str(),
                       "Contact_Unique_Ref:" + cur,
                       "Auto_Redirect:" + (s->PresenceStatus ? s->PresenceStatus->Auto_Redirect.str() : std::string())});
                {
                    // The hold covers only the write and ends before the event fires, since the
                    // redirect takes the directory's lock itself. The event carries just the
                    // reference and the delete flag, so the number has to be blanked on the status
                    // beforehand.
                    TDirectoryHold hold(directory);
                    s->Default_Contact_No = "";
                }
                common::FireEvent(Seams.ProcessPresenceAutoRedirect, csr, true);
                debugStep_ = 10820;
                {
                    TDirectoryHold hold(directory);
                    // This drops only the presence status's own entry. Its list was given a plain
                    // pointer, while ContactStatusList took ownership, so s is still valid on the
                    // next lines. A status matched by its text alone may have no link, and then
                    // there is nothing to drop.
                    if (s->PresenceStatus != nullptr) stored->ContactStatuses.DeleteObject(csr);
                    s->PresenceStatus = nullptr;
                    debugStep_ = 10830;
                    s->LinkDirectoryEntry(nullptr);
                    debugStep_ = 10835;
                }
                Trace({tag, "Record.Delete", TN, IPAColon(connection), "CSR:" + csr});
                debugStep_ = 10840;
                // The presence event names the contact and not the contact status. It fires after
                // the unlinking, and while the status object still exists.
                common::FireEvent(Seams.CreatePresenceEvent, static_cast<uint8_t>(prtContactStatus), cur, false);
                debugStep_ = 10850;
                NotifyChange(contactCall, csr, cur, cur, ICDDS_DELETE);
                debugStep_ = 10860;
                {
                    TDirectoryHold hold(directory);
                    contacts->DeleteObject(csr);
                }
                debugStep_ = 10870;
            }
            debugStep_ = 10900;
            Trace({tag, "Record.Delete", TN, IPAColon(connection), PSR});
            debugStep_ = 11000;
            common::FireEvent(Seams.CreatePresenceEvent, static_cast<uint8_t>(prtPresenceStatus), reference, true);
            debugStep_ = 11100;
            BroadcastChange(PresenceStatusFamily, reference, std::string(), ICDDS_DELETE);
            debugStep_ = 11200;
            // This comes last because the loop works on stored->ContactStatuses, and the event and
            // the broadcast run while the status is still listed. After this line stored must not
            // be used.
            presences->DeleteObject(reference);
            debugStep_ = 19999;
        },
        [this] { return "DC=" + std::to_string(debugStep_); },
        [this, connection] {
            // Swaps the prefix, so "IP=:0" becomes "IPA=:0".
            return std::string("DeletePresenceStatus, ") + IPEquals(connection).replace(0, 3, "IPA=") +
                   ", DC=" + std::to_string(debugStep_);
        });
}

// The fields of a contact status record (321) and the texts its trace
// lines share.
struct TPresenceAdministration::TContactStatusRequest {
    // Cuts the record into fields once, so that the helper methods share the same values. Texts
    // are read by offset and length; bytes 38 to 43 and 300 to 303 are not read.
    TContactStatusRequest(std::string_view record, int32_t invokeId)
        : local(FixedRecord(record, ContactRecordSize))
    {
        reference = Text(local, 8, 10);
        contactRef = Text(local, 18, 10);
        presenceRef = Text(local, 28, 10);
        information = Text(local, 44, 256);
        static_assert(sizeof(double) == 8);
        // The bytes are copied because a string's buffer need not be aligned for a double. The
        // value is taken in the machine's own byte order, with the day in the whole part and the
        // time of day in the fraction.
        std::memcpy(&expiry, local.data() + 304, sizeof expiry);
        defaultNumber = Text(local, 312, 41);
        TN = "TN:" + std::to_string(invokeId);
        // These carry the references as sent. On an add CSR is therefore a bare "CSR:" in every
        // trace line that uses it.
        CSR = "CSR:" + reference;
        CUR = "CUR:" + contactRef;
    }

    std::string local;
    std::string reference, contactRef, presenceRef, information;
    // Under an 'O' rule a day of 0 means no date was given, and a second of the day of 0 means no
    // time was given.
    double expiry = 0;
    std::string defaultNumber;
    std::string TN, CSR, CUR;
};

namespace {

// The fields that a contact status's row and its record take from the
// request and its presence status.
template <class TTarget>
void FillContactStatus(TTarget& target, const TPresenceStatus& presence, const common::TDateTime& event,
                       const std::string& information, double expiry, const std::string& defaultNumber)
{
    // One template fills both the database row and the object in memory, so the two cannot drift
    // apart. The type and DND are copied from the presence status at this moment;
    // AmendPresenceStatus does not refresh them in existing contact statuses.
    target.Presence_Status_Ref = presence.Presence_Status_Ref;
    target.Presence_Status_Type = presence.Presence_Status_Type;
    target.Event_TDS = event;
    target.Status_Information = information;
    target.DND = presence.DND;
    target.Expiry_TDS = common::TDateTime(expiry);
    target.Default_Contact_No = defaultNumber;
}

}  // namespace

// Finds the contact status to amend and the presence status it is to have. On false the refusal
// has already been issued and the caller just returns; on true both pointers are set.
bool TPresenceAdministration::FindAmendedContactStatus(const TChangeCall& call, const TContactStatusRequest& request,
                                                     TContactStatus*& stored, TPresenceStatus*& presence)
{
    const std::string& reference = request.reference;
    const std::string& contactRef = request.contactRef;
    const std::string& presenceRef = request.presenceRef;
    const std::string &CSR = request.CSR, &CUR = request.CUR;
    auto& contacts = configuration_.ContactStatusList;
    auto& presences = configuration_.PresenceStatusList;
    debugStep_ = 11110;
    stored = contacts ? contacts->FindObject(reference) : nullptr;
    if (stored == nullptr) {
        RefuseAt(call, "NULL.", common::ICDEC_INVALIDREFERENCE, "ICDEC_INVALIDREFERENCE", {CSR});
        return false;
    }
    debugStep_ = 11120;
    // A contact status stays with its contact: the request must name the stored one. The refusal
    // lists the stored references, not those that were sent.
    if (stored->Contact_Unique_Ref.str() != contactRef) {
        RefuseAt(call, "NULL.", common::ICDEC_INVALIDCONTACTREF, "ICDEC_INVALIDCONTACTREF",
                 {"CSR:" + stored->Contact_Status_Ref.str(), "CUR:" + stored->Contact_Unique_Ref.str()});
        return false;
    }
    debugStep_ = 11130;
    bool linked = false;
    {
        // Only the yes or no leaves the lock. The entry pointer itself is not kept, as it could
        // change once the hold ends.
        TDirectoryHold hold(configuration_.ExtensionDirectory.get());
        linked = stored->DirectoryEntry != nullptr;
    }
    if (!linked) {
        RefuseAt(call, "Object.", common::ICDEC_INVALIDCONTACTREF, "ICDEC_INVALIDCONTACTREF", {CSR, CUR});
        return false;
    }
    debugStep_ = 11140;
    // An unchanged reference uses the existing link and saves a search, while a changed one is
    // looked up in the list.
    presence = presenceRef != stored->Presence_Status_Ref.str()
                   ? (presences ? presences->FindObject(presenceRef) : nullptr)
                   : stored->PresenceStatus;
    // The reference is unchanged but the status has no link, so the list is searched after all.
    // StoreContactStatus then sees that the link differs from the status found here and sets it.
    if (presence == nullptr && presenceRef == stored->Presence_Status_Ref.str() && presences)
        presence = presences->FindObject(presenceRef);
    if (presence == nullptr) {
        RefuseAt(call, "Object.", common::ICDEC_INVALIDPRESENCEREF, "ICDEC_INVALIDPRESENCEREF",
                 {"CSR:" + stored->Contact_Status_Ref.str(), "PSR:" + presenceRef});
        return false;
    }
    debugStep_ = 11150;
    return true;
}

// Checks that an add names an existing presence status and a contact in the directory. Blank
// references are refused without a search, and a false result means the refusal has been issued.
bool TPresenceAdministration::FindAddedContactStatus(const TChangeCall& call, const TContactStatusRequest& request,
                                                   TPresenceStatus*& presence)
{
    const std::string& contactRef = request.contactRef;
    const std::string& presenceRef = request.presenceRef;
    const std::string& CUR = request.CUR;
    TExtensionDirectory* directory = configuration_.ExtensionDirectory.get();
    auto& presences = configuration_.PresenceStatusList;
    debugStep_ = 11200;
    presence = presences && !presenceRef.empty() ? presences->FindObject(presenceRef) : nullptr;
    if (presence == nullptr) {
        RefuseAt(call, "Object.", common::ICDEC_INVALIDPRESENCEREF, "ICDEC_INVALIDPRESENCEREF", {"PSR:" + presenceRef});
        return false;
    }
    debugStep_ = 11210;
    TExtensionDirectoryNode* entry = nullptr;
    bool taken = false;
    {
        // Both answers are taken under one hold, so they describe the same moment. After it, entry
        // is only compared with null and never followed; StoreContactStatus looks the contact up
        // again for itself.
        TDirectoryHold hold(directory);
        entry = directory && !contactRef.empty() ? directory->FindByContact(contactRef, false) : nullptr;
        taken = entry != nullptr && entry->ContactStatus != nullptr;
    }
    if (entry == nullptr) {
        RefuseAt(call, "Object.", common::ICDEC_INVALIDCONTACTREF, "ICDEC_INVALIDCONTACTREF", {CUR});
        return false;
    }
    debugStep_ = 11230;
    // The limit of one status per contact applies to "USER" statuses only, since an add ties just
    // those to the directory entry. Other types may be added even when the entry already has a
    // status.
    if (presence->Presence_Status_Type.str() == "USER" && taken) {
        RefuseAt(call, "Object.", common::ICDEC_ALREADY, "ICDEC_ALREADY", {CUR});
        return false;
    }
    debugStep_ = 11260;
    return true;
}

// Tests the request against the rules of its presence status in the order text, date, time,
// number, and the first failure is the one reported. The clock is read once and handed back
// through now, so the stored event time is the same moment the expiry was checked against.
bool TPresenceAdministration::ContactStatusFollowsRules(const TChangeCall& call, const TContactStatusRequest& request,
                                                      const TPresenceStatus& presence, double& now)
{
    const std::string& information = request.information;
    const double expiry = request.expiry;
    const std::string& defaultNumber = request.defaultNumber;
    const std::string &CSR = request.CSR, &CUR = request.CUR;
    debugStep_ = 11310;
    // A blank rule counts as 'N', so the field is not checked. The same holds for the other three.
    const char ffy = presence.Allow_FFT.str().empty() ? 'N' : presence.Allow_FFT.str()[0];
    const char ed = presence.Expiry_Date.str().empty() ? 'N' : presence.Expiry_Date.str()[0];
    const char et = presence.Expiry_Time.str().empty() ? 'N' : presence.Expiry_Time.str()[0];
    const char dcn = presence.Default_Contact_No.str().empty() ? 'N' : presence.Default_Contact_No.str()[0];
    if (ffy == 'R' && information.empty()) {
        RefuseAt(call, "Object.", common::ICDEC_INVALIDPARAM, "ICDEC_INVALIDPARAM",
                 {CSR, CUR, std::string("FFT:") + ffy});
        return false;
    }
    debugStep_ = 11320;
    now = Today();
    const int64_t today = Days(now);
    const int64_t day = Days(expiry);
    // Say today is day 45000. Day 44999 is refused under both 'R' and 'O', and day 45000 passes
    // both. Day 0 is refused under 'R', being before today, but passes under 'O' as not given.
    if ((ed == 'R' && day < today) || (ed == 'O' && day != 0 && day < today)) {
        RefuseAt(call, "Object.", common::ICDEC_INVALIDDATE, "ICDEC_INVALIDDATE", {CSR, CUR, std::string("ED:") + ed});
        return false;
    }
    debugStep_ = 11330;
    const int64_t second = SecondOfDay(expiry);
    // At 10:00 (second 36000) an expiry of 09:00 (second 32400) has passed, while one of exactly
    // 10:00 has not, as the comparison is strict. Under 'O' midnight is second 0 and counts as not
    // given.
    const bool timePassed =
        (et == 'R' && SecondOfDay(now) > second) || (et == 'O' && second != 0 && SecondOfDay(now) > second);
    // A time earlier than now is fine if the expiry falls on a later day: 09:00 tomorrow is
    // accepted at 10:00 today. This holds only when the date rule is 'R' or 'O'; under 'N' the
    // date is ignored and the time is judged against today's clock.
    const bool laterDay = (ed == 'R' || ed == 'O') && day != 0 && day > today;
    if (timePassed && !laterDay) {
        debugStep_ = 11335;
        RefuseAt(call, "Object.", common::ICDEC_INVALIDTIME, "ICDEC_INVALIDTIME", {CSR, CUR, std::string("ET:") + et});
        return false;
    }
    debugStep_ = 11340;
    if (dcn == 'R' && defaultNumber.empty()) {
        RefuseAt(call, "Object.", common::ICDEC_INVALIDEXTENSION, "ICDEC_INVALIDEXTENSION",
                 {CSR, CUR, std::string("DCN:") + dcn});
        return false;
    }
    return true;
}

// Writes the row and returns its key: the request's reference for an amend, a newly drawn one for
// an add. Memory is not touched here, so a false result leaves only the refusal behind.
bool TPresenceAdministration::WriteContactStatus(const TChangeCall& call, const TContactStatusRequest& request,
                                               const TContactStatus* stored, const TPresenceStatus& presence,
                                               const common::TDateTime& event, std::string& key)
{
    debugStep_ = 11400;
    key = request.reference;
    if (stored == nullptr) {
        debugStep_ = 11410;
        // The database source may be unset or yield null. The key then stays blank, because an
        // add's reference is blank, and the test below refuses it just like a failed draw.
        TICDDatabases* databases = databases_ ? databases_() : nullptr;
        if (databases != nullptr) databases->NextUniqueReference(ContactStatusFamily.KeyKind, key);
        debugStep_ = 11420;
        if (key.empty()) {
            RefuseAt(call, "Alloc.", common::ICDEC_DATABASEUPDATEERROR, "ICDEC_DATABASEUPDATEERROR", {});
            return false;
        }
    }
    debugStep_ = 11500;
    auto statement = std::make_unique<TContactStatusUpdates>();
    statement->UpdateType = stored == nullptr ? dbInsert : dbUpdate;
    statement->Contact_Status_Ref = key;
    debugStep_ = 11510;
    // Only an insert writes the contact. For an amend FindAmendedContactStatus has already made
    // sure that it equals the stored one.
    if (stored == nullptr) statement->Contact_Unique_Ref = request.contactRef;
    debugStep_ = 11520;
    FillContactStatus(*statement, presence, event, request.information, request.expiry, request.defaultNumber);
    debugStep_ = 11530;
    const bool written = WriteConfiguration(call.Tag, std::move(statement), false);
    debugStep_ = 11600;
    if (!written) {
        RefuseAt(call, "Update.", common::ICDEC_DATABASEUPDATEERROR, "ICDEC_DATABASEUPDATEERROR", {"CSR:" + key});
        return false;
    }
    return true;
}

// Brings memory into line with the row just written, so call it only after WriteContactStatus has
// returned true, and with the key that call produced.
void TPresenceAdministration::StoreContactStatus(const TContactStatusRequest& request, TContactStatus* stored,
                                               TPresenceStatus& presence, const common::TDateTime& event,
                                               const std::string& key)
{
    TExtensionDirectory* directory = configuration_.ExtensionDirectory.get();
    debugStep_ = 11700;
    std::unique_ptr<TContactStatus> created;
    TContactStatus* target = stored;
    if (target == nullptr) {
        debugStep_ = 11710;
        created = std::make_unique<TContactStatus>();
        created->Contact_Status_Ref = key;
        created->Contact_Unique_Ref = request.contactRef;
        target = created.get();
    }
    // A new object is built before the lock because nothing else can reach it yet. From here to
    // the end one hold covers the fields, the links and the listing, so a reader under the same
    // lock does not meet a half-changed status.
    TDirectoryHold hold(directory);
    debugStep_ = 11720;
    FillContactStatus(*target, presence, event, request.information, request.expiry, request.defaultNumber);
    debugStep_ = 11800;
    // When the presence status changes, the contact status leaves the old one's list before it
    // joins the new one's, so it is not listed under both. With an unchanged link both lists are
    // left alone.
    if (target->PresenceStatus != &presence) {
        if (target->PresenceStatus != nullptr) target->PresenceStatus->ContactStatuses.DeleteObject(key);
        target->PresenceStatus = &presence;
        presence.ContactStatuses.AddOrReplaceObject(key, target);
    }
    debugStep_ = 11810;
    if (created) {
        // Only a "USER" status is tied to the contact's entry; the entry is
        // found again under this hold.
        debugStep_ = 11820;
        if (presence.Presence_Status_Type.str() == "USER" && directory != nullptr)
            if (TExtensionDirectoryNode* node = directory->FindByContact(request.contactRef, false))
                target->LinkDirectoryEntry(node);
        debugStep_ = 11830;
        // Ownership passes to the list, after the fields and links are complete. The presence
        // status's list holds only a plain pointer to the same object.
        configuration_.ContactStatusList->AddOrReplaceObject(key, std::move(created));
    }
}

// Runs the helpers in a fixed order: find, check the rules, write the row, store in memory, then
// notify. Each helper that can fail issues its own refusal, so a false result simply ends the
// request.
void TPresenceAdministration::AmendContactStatus(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendContactStatus", connection, invokeId, ContactStatusFamily};
    const char* const tag = call.Tag;
    debugStep_ = 11000;
    RunGuarded(
        tag, "1038", "ACS", connection, invokeId,
        [&] {
            const TContactStatusRequest request(record, invokeId);
            debugStep_ = 11010;
            TraceChangeRequest(call, {request.CSR});
            // Rights are tested before any reference is looked up, so an operator without them
            // gets the same answer whether or not the status exists.
            if (!MayChangeContactStatus(connection))
                return Refuse(call, common::ICDEC_NOPRIVILEGE, "ICDEC_NOPRIVILEGE", {request.CSR});
            debugStep_ = 11100;

            // An amend names the stored contact status; an add leaves the
            // reference blank.
            TContactStatus* stored = nullptr;
            // Once the lookup below succeeds, presence is not null and may be dereferenced. stored
            // remains null for an add, and that is how the later steps tell an add from an amend.
            TPresenceStatus* presence = nullptr;
            if (!request.reference.empty()) {
                if (!FindAmendedContactStatus(call, request, stored, presence)) return;
            } else if (!FindAddedContactStatus(call, request, presence)) {
                return;
            }
            double now = 0;
            if (!ContactStatusFollowsRules(call, request, *presence, now)) return;
            const common::TDateTime event(now);
            std::string key;
            if (!WriteContactStatus(call, request, stored, *presence, event, key)) return;
            StoreContactStatus(request, stored, *presence, event, key);

            const std::string& contactRef = request.contactRef;
            debugStep_ = 11900;
            Online(connection, invokeId, key);
            debugStep_ = 12000;
            // The event takes the contact's reference, while the redirect below takes the contact
            // status's key. Both run after StoreContactStatus has released the directory's lock.
            common::FireEvent(Seams.CreatePresenceEvent, static_cast<uint8_t>(prtContactStatus), contactRef, false);
            debugStep_ = 12050;
            Trace({"PMS>AmendContactStatus->ProcessPresenceAutoRedirect", "Contact_Status_Ref:" + key,
                   "Presence_Status_Ref:" + presence->Presence_Status_Ref.str(), "Contact_Unique_Ref:" + contactRef,
                   "Auto_Redirect:" + presence->Auto_Redirect.str()});
            common::FireEvent(Seams.ProcessPresenceAutoRedirect, key, false);
            debugStep_ = 12100;
            Trace({tag, stored == nullptr ? "Record.Add" : "Record.Modify", request.TN, IPAColon(connection),
                   request.CSR});
            NotifyChange(call, key, contactRef, contactRef, stored == nullptr ? ICDDS_ADD : ICDDS_AMEND);
            debugStep_ = 12999;
        },
        [this] { return "DC=" + std::to_string(debugStep_); },
        [connection] { return std::string("AmendContactStatus, ") + Information(connection); });
}

// Deletes one contact status in the order that DeletePresenceStatus uses for each of its own: the
// row, the redirect, the links, the notices and finally the object.
void TPresenceAdministration::DeleteContactStatus(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteContactStatus", connection, invokeId, ContactStatusFamily};
    const char* const tag = call.Tag;
    RunGuarded(
        tag, "1038", "DCS", connection, invokeId,
        [&] {
            const std::string local = FixedRecord(record, DeleteRecordSize);
            const std::string reference = Text(local, 8, 10);
            const std::string CSR = "CSR:" + reference;
            TraceChangeRequest(call, {CSR});
            if (!MayChangeContactStatus(connection))
                return Refuse(call, common::ICDEC_NOPRIVILEGE, "ICDEC_NOPRIVILEGE", {CSR});
            if (reference.empty()) return RefuseReference(call, {CSR});
            auto& contacts = configuration_.ContactStatusList;
            TContactStatus* stored = contacts ? contacts->FindObject(reference) : nullptr;
            if (stored == nullptr)
                return RefuseAt(call, "Object.", common::ICDEC_INVALIDREFERENCE, "ICDEC_INVALIDREFERENCE", {CSR});
            auto statement = std::make_unique<TContactStatusUpdates>();
            statement->UpdateType = dbDelete;
            statement->Contact_Status_Ref = reference;
            if (!WriteConfigurationOrRefuse(call, std::move(statement), false, {CSR})) return;
            // Copied now because the event and the notification need it after the links are gone,
            // and the object itself is freed at the end.
            const std::string cur = stored->Contact_Unique_Ref.str();
            TExtensionDirectory* directory = configuration_.ExtensionDirectory.get();
            Trace({"PMS>DeleteContactStatus->ProcessPresenceAutoRedirect(DELETE=TRUE)", "Contact_Status_Ref:" + reference,
                   "Presence_Status_Ref:" + stored->Presence_Status_Ref.str(), "Contact_Unique_Ref:" + cur,
                   "Auto_Redirect:" + (stored->PresenceStatus ? stored->PresenceStatus->Auto_Redirect.str() : std::string())});
            {
                TDirectoryHold hold(directory);
                // Blanked before the redirect event, and in a hold of its own, because the
                // redirect takes this lock too. The links stay in place until the event has
                // returned.
                stored->Default_Contact_No = "";
            }
            common::FireEvent(Seams.ProcessPresenceAutoRedirect, reference, true);
            {
                TDirectoryHold hold(directory);
                // Taking the status off this list does not free it, so stored is still valid for
                // the two lines that follow.
                if (stored->PresenceStatus != nullptr) stored->PresenceStatus->ContactStatuses.DeleteObject(reference);
                stored->PresenceStatus = nullptr;
                stored->LinkDirectoryEntry(nullptr);
            }
            Online(connection, invokeId, reference);
            Trace({tag, "Record.Delete", "TN:" + std::to_string(invokeId), IPAColon(connection), CSR});
            common::FireEvent(Seams.CreatePresenceEvent, static_cast<uint8_t>(prtContactStatus), cur, false);
            NotifyChange(call, reference, cur, cur, ICDDS_DELETE);
            // This hold lasts to the end of the lambda and covers the freeing. It is taken only
            // after the event and the notification, so neither of them runs under the directory's
            // lock.
            TDirectoryHold hold(directory);
            contacts->DeleteObject(reference);
        },
        [this] { return "DC=" + std::to_string(debugStep_); },
        [connection] { return std::string("DeleteContactStatus, ") + Information(connection); });
}

void TPresenceAdministration::Install(TRequestDispatcher& dispatcher)
{
    // 318 and 321 each serve both adding and amending, told apart by the blank reference. The
    // bindings point at this object, so it must live as long as the dispatcher can call them.
    Bind(dispatcher, 318, this, &TPresenceAdministration::AmendPresenceStatus);
    Bind(dispatcher, 319, this, &TPresenceAdministration::DeletePresenceStatus);
    Bind(dispatcher, 321, this, &TPresenceAdministration::AmendContactStatus);
    Bind(dispatcher, 322, this, &TPresenceAdministration::DeleteContactStatus);
}

}  // namespace server
