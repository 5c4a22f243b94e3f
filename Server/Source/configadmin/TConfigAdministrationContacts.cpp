// The contact requests (TContactAdministration): a contact's header, its
// numbers, its information texts and its property items. Contacts live in
// the configuration database only; every handler reads the rows it judges,
// checks the community write right through the contact's directory groups
// (the old contact's too when a change moves a row to another contact),
// applies the source rules to source-bound clients, writes, and only then
// lets the in-memory views (extension directory, mailbox addresses) follow,
// so a refused write leaves them as they were.
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/TConfigAdministrationContacts.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/ContactTableStatements.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/TContactPropertiesList.h"
#include "Server/Source/model/TExtSourceHeader.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/ContactWriteRequests.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// The families: each draws its key and is announced as the system's; none
// has a rights element of its own, the write right being the community's
// through the contact's directory groups (ContactWriteAccess).
const TRecordFamily ContactFamily{"Contact_Header", nullptr, 9, 14, ICDIT_SYSTEM};
const TRecordFamily NumberFamily{"Contact_Numbers", nullptr, 10, 15, ICDIT_SYSTEM};
const TRecordFamily InfoFamily{"Contact_Info", nullptr, 11, 16, ICDIT_SYSTEM};
const TRecordFamily ItemFamily{"Contact_Items", nullptr, 18, 35, ICDIT_SYSTEM};
// Items of this property carry a mailbox address. AmendContactItem and DeleteContactItem compare
// an item's stored and requested property with it to decide whether the mailbox address list has
// to follow the write.
constexpr const char* MailboxProperty = "CPN000008";

// True when items of this property are mirrored in the extension directory. The comparison is
// exact, without trimming or case folding, so the reference must be spelled as in
// kExtensionDirectoryProperties.
bool DirectoryProperty(std::string_view property)
{
    for (std::string_view p : kExtensionDirectoryProperties)
        if (p == property) return true;
    return false;
}

// A record of the layout the fetches fill (type in its header, zero body).
std::string EmptyRecord(uint16_t type, size_t size)
{
    // The type goes into the first two bytes, low byte first: type 54 gives 0x36, 0x00. The size
    // must therefore be at least 2. Handlers also read this record when nothing was fetched (a
    // creation), so the zero body is what a new row's "stored" fields compare against.
    std::string record(size, '\0');
    record[0] = static_cast<char>(type & 0xFF);
    record[1] = static_cast<char>(type >> 8);
    return record;
}

// Returns a string of its own, so it may be called on a temporary, as in Trimmed(Text(stored, 34,
// 10)).
std::string Trimmed(const std::string& text) { return std::string(TrimBlanks(text)); }

}  // namespace

// The shell around all eight contact requests: it decodes the record into Q and passes it to
// `body`, both inside RunGuarded, so an exception from either is reported under `code` with the
// step reached. A record that does not decode is answered with ICDEC_UNKNOWN and `body` is not
// run. The body must answer the client itself, on success and on each refusal.
template <class Q, class F>
void TContactAdministration::RunContactRequest(const TChangeCall& call, const char* code, std::string_view record,
                                              bool (*decode)(std::string_view, Q&), const F& body)
{
    // The step reached is the error record's sub-code; the header requests
    // trace it as a field of its own, the others join it to the message.
    // The header deletion's exception line opens its event word twice, as
    // that line has always read.
    const bool header = &call.Family == &ContactFamily;
    // The step is kept outside this call, so it is set back first; otherwise an early exception
    // would report the step the previous request ended on. The shell uses 10000 to 10200 and the
    // bodies go on with higher values, which must keep rising for the sub-code to tell how far a
    // request came.
    SetStep(10000);
    exceptionWord_ = std::string_view(call.Tag) == "DeleteContactDetails" ? "\"Exception" : "Exception";
    RunGuarded(
        call.Tag, code, "0", call.Connection, call.InvokeId,
        [&] {
            SetStep(10100);
            Q request;
            if (!decode(record, request)) return Fail(call.Connection, call.InvokeId, common::ICDEC_UNKNOWN);
            SetStep(10200);
            // The body sees the request as const. Handlers that may have to draw a key therefore
            // copy the reference into a string of their own and fill that one in.
            body(static_cast<const Q&>(request));
        },
        [this, header]() -> std::optional<std::string> {
            // An exception at step 10800 gives "DC:10800" for a header request and "-10800" for
            // the others; the sub-code below is "10800" for both.
            return (header ? "DC:" : "-") + std::to_string(Step());
        },
        nullptr, [this] { return std::to_string(Step()); }, !header);
    // The word is a member and outlives the request, so it is put back; the next request's
    // exception line would otherwise open with the header deletion's form.
    exceptionWord_ = "Exception";
}

// Looks for the header in the synch record being applied first and in the configuration database
// second. The database is not asked for an empty reference, nor when there is none to ask; the
// result is then false, which callers turn into ICDEC_INVALIDCONTACTREF.
bool TContactChangeFrame::FetchContact(const std::string& reference, std::string& record)
{
    // Offsets the handlers read from this layout: the contact type as a number at 20, the source
    // reference in 10 bytes from 34, and the source's own identity in the 256 bytes that follow
    // from 44. Clearing it first keeps data of an earlier contact out of a reused string.
    record = EmptyRecord(54, 316);
    // A header the synch record being applied has written is read there.
    if (BatchContact(reference, record)) return true;
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    return databases != nullptr && !reference.empty() && databases->Lookups.FetchContactHeader(reference, record);
}

// --- contact header (54, 55) ------------------------------------------------------

void TContactAdministration::AmendContactDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    // Creates a contact when the request carries no reference, else changes the header it names.
    // An existing contact must be found, keep its type and be writable through its communities;
    // the type range and the source rules are then checked for both cases. The key is drawn only
    // after that, so a refused request uses none up.
    const TChangeCall call{"AmendContactDetails", connection, invokeId, ContactFamily};
    const char* const tag = call.Tag;
    RunContactRequest(call, "1087", record, common::DecodeContactDetailsRequest,
                      [&](const common::TContactDetailsRequest& q) {
        // Not const: a creation puts the drawn key here. The lambda below captures it by
        // reference, so traces after the draw show the new key.
        std::string reference = q.Contact_Unique_Ref;
        const int32_t type = q.ContactType;
        const std::string user = q.User_Unique_Ref;
        const std::string source = q.Source_Unique_Ref;
        const std::string sourceId = q.Source_Unique_ID;
        ContactTrace(tag, "Request", connection, {"CUR:" + reference, "AUR:" + user});
        // Traces the refusal and answers the client in one step. It returns nothing, so `return
        // fail(...)` also leaves the body; each path through the body must answer once only.
        const auto fail = [&](std::string_view state, uint16_t code, std::string_view last = {}) {
            ContactTrace(tag, state, connection, {"CUR:" + reference, "AUR:" + user, last});
            Fail(connection, invokeId, code);
        };
        const bool created = reference.empty();
        std::string stored = EmptyRecord(54, 316);
        // Stays empty for a creation: a new contact stands in no directory group yet, so there are
        // no communities to check, and the change notice goes out with this empty access.
        TContactAccess access;
        SetStep(10300);
        if (!created) {
            if (!FetchContact(reference, stored)) return fail("Fail(DB->ICDEC_INVALIDCONTACTREF)", common::ICDEC_INVALIDCONTACTREF);
            // A contact's type is fixed once it is created. A stored type 1 and a requested type 2
            // are refused here, with both codes in the trace as "stored <> requested".
            if (Int32(stored, 20) != type)
                return fail("Fail(ICDEC_INVALIDTYPE)", common::ICDEC_INVALIDTYPE,
                            ContactTypeToCode(Int32(stored, 20)) + " <> " + ContactTypeToCode(type));
            if (!ContactWriteAccess(connection, reference, access))
                return fail("Fail(Community->ICDEC_NOPERMISSION)", common::ICDEC_NOPERMISSION);
        }
        SetStep(10400);
        // For a creation this is the only check of the type: 1 to 3 are accepted. An amendment has
        // already been held to the stored type above.
        if (type < 1 || type > 3) return fail("Fail(ICDEC_INVALIDTYPE)", common::ICDEC_INVALIDTYPE, ContactTypeToCode(type));
        SetStep(10500);
        if (SourceBound(connection)) {
            // A named source must be in the loaded source list, be active and not be read only. An
            // empty source skips these tests but still has to match the stored one below.
            if (!source.empty()) {
                const TExtSourceHeader* header = configuration_.ExtSourceHeaderList
                                                     ? configuration_.ExtSourceHeaderList->FindSourceHeader(Trimmed(source))
                                                     : nullptr;
                if (header == nullptr)
                    return fail("Fail(ICDEC_INVALIDSOURCEREFERENCE)", common::ICDEC_INVALIDSOURCEREFERENCE,
                                "SURef->" + source);
                if (header->Source_Active.str() == "N" || header->Source_Data_Access.str() == "R")
                    return fail("Fail(ICDEC_NOPRIVILEGE)", common::ICDEC_NOPRIVILEGE);
            }
            // A source-bound client may send the source identity back but not change it: both the
            // source reference and the source's own identity must equal the stored ones. For a
            // creation `stored` is still the zero-filled record, so the comparison is with blank
            // fields.
            if (source != Text(stored, 34, 10))
                return fail("Fail(ICDEC_NOPRIVILEGE)", common::ICDEC_NOPRIVILEGE, Text(stored, 34, 10) + " <> " + source);
            if (sourceId != Text(stored, 44, 256))
                return fail("Fail(ICDEC_NOPRIVILEGE)", common::ICDEC_NOPRIVILEGE,
                            Text(stored, 44, 256) + " <> " + sourceId);
        }
        SetStep(10600);
        ContactTrace(tag, "Pass-Validations", connection, {"CUR:" + reference});
        SetStep(10700);
        // DrawKey runs only for a creation, because of the order of the two conditions. An empty
        // key means none could be drawn and is reported as a database error before anything is
        // written.
        if (created && (reference = DrawKey(call)).empty())
            return fail("Fail(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR);
        auto statement = std::make_unique<TICDContactHeaderUpdates>();
        statement->UpdateType = created ? dbInsert : dbUpdate;
        statement->Contact_Unique_Ref = reference;
        statement->Contact_Type = ContactTypeToCode(type);
        statement->User_Unique_Ref = user;
        statement->Source_Unique_Ref = source;
        statement->Source_Unique_ID = sourceId;
        statement->Contact_Category = q.Contact_Category;
        statement->Rule_Unique_Ref = q.Rule_Unique_Ref;
        SetStep(10800);
        if (!WriteConfiguration(tag, std::move(statement)))
            return fail("Fail(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR);
        SetStep(10900);
        // For a header change the contact is both the changed record and the contact it belongs
        // to, so its reference is passed as primary and as ternary.
        AnswerContactChange(call, {"CUR:" + reference}, reference, std::string(), reference,
                            created ? ICDDS_ADD : ICDDS_AMEND, access);
    });
}

void TContactAdministration::DeleteContactDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    // Removes a contact together with its numbers, information, items and directory group entries,
    // all in one update list. What is needed after the write (type, source, mailbox addresses,
    // communities) is read beforehand, because the rows it comes from are gone by then.
    const TChangeCall call{"DeleteContactDetails", connection, invokeId, ContactFamily};
    const char* const tag = call.Tag;
    RunContactRequest(call, "1088", record, common::DecodeContactReferenceRequest,
                      [&](const common::TContactReferenceRequest& q) {
        const std::string reference = q.Reference;
        ContactTrace(tag, "Request", connection, {"CUR:" + reference});
        const auto fail = [&](std::string_view state, uint16_t code) {
            ContactTrace(tag, state, connection, {"CUR:" + reference});
            Fail(connection, invokeId, code);
        };
        SetStep(10300);
        if (reference.empty()) return fail("Fail(ICDEC_INVALIDCONTACTREF)", common::ICDEC_INVALIDCONTACTREF);
        std::string stored;
        TContactAccess access;
        SetStep(10400);
        // WritableContact has already traced and answered the refusal through `fail`, so the body
        // just leaves; a second answer here would reach the client twice.
        if (!WritableContact(connection, reference, stored, access, fail)) return;
        SetStep(10500);
        const std::string source = Trimmed(Text(stored, 34, 10));
        // Handed to SourceRefusal as its outcome trace, so that the refusal line also names the
        // source. It only traces; the answer is sent below with the code that SourceRefusal
        // returns.
        const auto refused = [&](std::string_view state) {
            ContactTrace(tag, state, connection, {"CUR:" + reference, "SURef:" + source});
        };
        // A contact without a source has no source rules to break and skips the check. Otherwise 0
        // lets the deletion go on, and any other value is the error code for the client.
        if (!source.empty())
            if (const uint16_t refusal = SourceRefusal(connection, stored, tag, refused))
                return Fail(connection, invokeId, refusal);
        SetStep(10600);
        ContactTrace(tag, "Pass-Validations", connection, {"CUR:" + reference});
        SetStep(10700);

        // Only an internal contact is passed on to WriteContactDeletion by reference; for others
        // an empty string goes in, which leaves the extension directory untouched.
        const bool internal = ContactTypeToCode(Int32(stored, 20)) == "INTNL";
        TRowObjectList mailboxes;  // the contact's addresses, to leave the list with its items
        // Has to come before the write: the addresses are read from the contact's items, which the
        // same list deletes. Without a database the list stays empty and the loop after the write
        // does nothing.
        if (TICDDatabases* databases = databases_ ? databases_() : nullptr)
            databases->Lookups.FetchContactMailboxAddresses(reference, &mailboxes);
        TICDDatabaseUpdateList list;
        auto header = std::make_unique<TICDContactHeaderUpdates>();
        header->UpdateType = dbDelete;
        header->Contact_Unique_Ref = reference;
        list.AddUpdate(std::move(header));
        // Queues a deletion keyed by the contact instead of by a row's own reference, so one
        // statement stands for the contact's rows of that kind. The parameter is generic because
        // the four statement types share these member names. The directory group entries are among
        // them, which is why the write is paired with the busy-lamp references.
        const auto byContact = [&](auto statement) {
            statement->UpdateType = dbDelete;
            statement->DeleteByParent = true;
            statement->Contact_Unique_Ref = reference;
            list.AddUpdate(std::move(statement));
        };
        byContact(std::make_unique<TICDContactNumbersUpdates>());
        byContact(std::make_unique<TICDContactInfoUpdates>());
        byContact(std::make_unique<TContactItemUpdates>());
        byContact(std::make_unique<TICDDirectoryGroupNumberUpdates>());
        SetStep(10800);
        if (!WriteContactDeletion(tag, list, internal ? reference : std::string()))
            return fail("Fail(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR);
        SetStep(10900);
        // Reached only after a successful write, so a failed deletion leaves the mailbox list as
        // it was. The address is the second column of each fetched row.
        for (int i = 0; i < mailboxes.Count(); ++i) DeleteMailbox(mailboxes.GetObjectAt(i)->Slots[1]);
        // `access` dates from before the deletion. It cannot be worked out now, since the
        // directory group entries it is based on have just been deleted, yet the notice still
        // needs the communities that could read the contact.
        AnswerContactChange(call, {"CUR:" + reference}, reference, std::string(), reference, ICDDS_DELETE, access);
    });
}

// --- contact numbers (56, 57) -----------------------------------------------------

void TContactAdministration::AmendContactNumber(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    // Adds a number to a contact, or changes one, possibly moving it from another contact. After
    // the checks the order is fixed: release the busy-lamp references, write, add them back, and
    // only then answer or touch the extension directory. An early return between release and
    // add-back would leave the references unbalanced.
    const TChangeCall call{"AmendContactNumber", connection, invokeId, NumberFamily};
    const char* const tag = call.Tag;
    RunContactRequest(call, "1089", record, common::DecodeContactNumberRequest,
                      [&](const common::TContactNumberRequest& q) {
        std::string number = q.Number_Unique_Ref;
        const std::string contact = q.Contact_Unique_Ref;
        const int32_t type = q.DeviceType;
        const std::string code = ContactNumberTypeToCode(type);
        // This is the value that is checked and stored; refusals trace the number as it was sent.
        // Trimming comes before the cut, so leading blanks do not use up any of the 40 characters.
        const std::string digits = Trimmed(q.Device_Number).substr(0, 40);
        ContactTrace(tag, "Request", connection, {"NUR:" + number});
        const auto fail = [&](std::string_view state, uint16_t failure, std::string_view last = {}) {
            ContactTrace(tag, state, connection, {"NUR:" + number, "CUR:" + contact, last});
            Fail(connection, invokeId, failure);
        };
        std::string header;
        SetStep(10300);
        if (!FetchContact(contact, header)) return fail("Fail(DB->ICDEC_INVALIDCONTACTREF)", common::ICDEC_INVALIDCONTACTREF);
        TICDDatabases* databases = databases_ ? databases_() : nullptr;
        SetStep(10400);
        // A contact may not hold two numbers of the same kind. This is checked for changes as well
        // as additions, since a change can give a number another type or another contact.
        if (databases != nullptr && databases->Lookups.ContactNumberKindExists(contact, number, type))
            return fail("Fail(ICDEC_DUPLICATEDEVICETYPE)", common::ICDEC_DUPLICATEDEVICETYPE, "DType:" + code);
        TContactAccess access;
        SetStep(10500);
        if (!ContactWriteAccess(connection, contact, access))
            return fail("Fail(Community->ICDEC_NOPERMISSION)", common::ICDEC_NOPERMISSION);
        SetStep(10600);
        const bool created = number.empty();
        std::string stored = EmptyRecord(56, 80);
        // Starts as the new owner's header, which is right for a creation and for a number that
        // stays where it is. Only a move replaces it, by the fetch of the former owner below. It
        // is used later to tell whether the former owner is an internal contact.
        std::string storedHeader = header;
        if (!created) {
            if (databases == nullptr || !databases->Lookups.FetchContactNumber(number, stored))
                return fail("Fail(DB->ICDEC_INVALIDCONTACTNOREF)", common::ICDEC_INVALIDCONTACTNOREF);
            // A number taken from another contact needs the right on that one too.
            const std::string former = Text(stored, 18, 10);
            // The fetch fills `storedHeader` and the right check adds the former owner's
            // communities to `access`. Moving a number from contact A to contact B thus notifies
            // the readers of both. A former owner that cannot be found is refused like one without
            // permission.
            if (former != contact &&
                (!FetchContact(former, storedHeader) || !FormerContactWritable(connection, former, access)))
                return fail("Fail(Community->ICDEC_NOPERMISSION)", common::ICDEC_NOPERMISSION);
        }
        SetStep(10700);
        if (type < 1 || type > 11) return fail("Fail(ICDEC_INVALIDTYPE)", common::ICDEC_INVALIDTYPE, "DType:" + code);
        SetStep(10800);
        // Internal kinds must be a valid internal number within the configured digit size. Other
        // kinds only need to be non-empty after trimming, so a number sent as blanks is refused
        // here.
        if (IsInternalNumberType(code)) {
            if (!IsInternalNumber(digits, 0, configuration_.Max_Int_Device_Digit_Size))
                return fail("Fail(Internal->ICDEC_INVALIDDEVICENUMBER)", common::ICDEC_INVALIDDEVICENUMBER,
                            "DNumber:" + q.Device_Number);
        } else if (digits.empty()) {
            return fail("Fail(External->ICDEC_INVALIDDEVICENUMBER)", common::ICDEC_INVALIDDEVICENUMBER,
                        "DNumber:" + q.Device_Number);
        }
        SetStep(10900);
        // The code of the number's type serves as the field name for the source check, so a source
        // can open or close each kind of number separately.
        if (SourceBound(connection) && !ContactFieldWritable(header, Trimmed(code)))
            return fail("Fail(ICDEC_NOPRIVILEGE)", common::ICDEC_NOPRIVILEGE);
        SetStep(11000);
        ContactTrace(tag, "Pass-Validations", connection, {"NUR:" + number});

        SetStep(11100);
        // Busy-lamp rows follow the "INTNL" number only: its old and new owner
        // are released before the write and added back after it.
        const std::string former = created ? std::string() : Text(stored, 18, 10);
        // Empty for a creation, so that the "INTNL" tests on the former type below all come out
        // false.
        const std::string formerCode = created ? std::string() : ContactNumberTypeToCode(Int32(stored, 28));
        const bool internalContact = ContactTypeToCode(Int32(header, 20)) == "INTNL";
        // True only if the former owner is an internal contact and this was its "INTNL" number,
        // which is the case in which the extension directory entry may have to go.
        const bool formerInternal = !created && formerCode == "INTNL" && ContactTypeToCode(Int32(storedHeader, 20)) == "INTNL";
        std::vector<std::string> contacts;
        // Either side being "INTNL" is enough: a change to another type takes busy-lamp rows away
        // from the walk, and a change to "INTNL" brings them in. When the number stays with its
        // contact both entries are the same, and the hold keeps each contact once. For other types
        // the list stays empty.
        if (code == "INTNL" || formerCode == "INTNL") contacts = {former, contact};
        // Must stand before the write: the release follows the "INTNL" number as it is stored now,
        // and after the write the old number could no longer be found.
        const TBusyLampHold hold = ReleaseContacts(contacts);
        SetStep(11200);
        bool written = false;
        // A key that cannot be drawn does not return here. It leaves `written` false, so that the
        // references released above are still added back before the refusal is sent.
        if (!created || !(number = DrawKey(call)).empty()) {
            auto statement = std::make_unique<TICDContactNumbersUpdates>();
            statement->UpdateType = created ? dbInsert : dbUpdate;
            statement->Number_Unique_Ref = number;
            statement->Contact_Unique_Ref = contact;
            statement->Device_Type = code;
            statement->Device_Number = digits;
            statement->DataSourceType = q.DataSourceType;
            TICDDatabaseUpdateList list;
            list.AddUpdate(std::move(statement));
            written = WriteContactLists(tag, list);
        }
        SetStep(11300);
        // Runs whatever the outcome, and so before the test of `written`. The result is the device
        // of the new owner that is already monitored, if there is one; its state is posted to the
        // requesting client below.
        TDeviceQueueItem* monitored = AddBackContacts(hold, written, contact);
        SetStep(11400);
        if (!written) return fail("Fail(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR);
        if (monitored != nullptr && Seams.PostDeviceFeatureInformation)
            Seams.PostDeviceFeatureInformation(connection, monitored);
        SetStep(11500);
        // The extension directory follows the stored "INTNL" numbers.
        if (formerInternal && (code != "INTNL" || former != contact))
            Later([this, former] {
                if (configuration_.ExtensionDirectory) configuration_.ExtensionDirectory->RemoveContact(former);
            });
        if (internalContact && code == "INTNL") SetExtension(contact, number, digits);
        SetStep(11600);
        AnswerContactChange(call, {"NUR:" + number}, number, std::to_string(type), contact,
                            created ? ICDDS_ADD : ICDDS_AMEND, access);
    });
}

void TContactAdministration::DeleteContactNumber(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    // Deletes one number. The request names only the number, so the contact is taken from the
    // stored row, and the rights and source rules are then checked against that contact.
    const TChangeCall call{"DeleteContactNumber", connection, invokeId, NumberFamily};
    const char* const tag = call.Tag;
    RunContactRequest(call, "1092", record, common::DecodeContactReferenceRequest,
                      [&](const common::TContactReferenceRequest& q) {
        const std::string number = q.Reference;
        ContactTrace(tag, "Request", connection, {"NUR:" + number});
        // Filled once the row is read. `fail` captures it by reference, so earlier refusals trace
        // an empty contact and later ones the real one.
        std::string contact;
        const auto fail = [&](std::string_view state, uint16_t failure) {
            ContactTrace(tag, state, connection, {"NUR:" + number, "CUR:" + contact});
            Fail(connection, invokeId, failure);
        };
        SetStep(10300);
        if (number.empty()) return fail("Fail(ICDEC_INVALIDCONTACTNOREF)", common::ICDEC_INVALIDCONTACTNOREF);
        std::string stored = EmptyRecord(56, 80);
        TICDDatabases* databases = databases_ ? databases_() : nullptr;
        SetStep(10400);
        if (databases == nullptr || !databases->Lookups.FetchContactNumber(number, stored))
            return fail("Fail(DB->ICDEC_INVALIDCONTACTNOREF)", common::ICDEC_INVALIDCONTACTNOREF);
        contact = Text(stored, 18, 10);
        std::string header;
        TContactAccess access;
        SetStep(10500);
        if (!WritableContact(connection, contact, header, access, fail)) return;
        const std::string code = ContactNumberTypeToCode(Int32(stored, 28));
        SetStep(10600);
        if (SourceBound(connection) && !ContactFieldWritable(header, Trimmed(code)))
            return fail("Fail(ICDEC_NOPRIVILEGE)", common::ICDEC_NOPRIVILEGE);
        SetStep(10700);
        ContactTrace(tag, "Pass-Validations", connection, {"NUR:" + number});
        SetStep(10800);

        // Both must hold: the number is the "INTNL" one and its contact is internal. Deleting any
        // other kind of number leaves the contact's extension directory entry in place.
        const bool internal = code == "INTNL" && ContactTypeToCode(Int32(header, 20)) == "INTNL";
        auto statement = std::make_unique<TICDContactNumbersUpdates>();
        statement->UpdateType = dbDelete;
        statement->Number_Unique_Ref = number;
        TICDDatabaseUpdateList list;
        list.AddUpdate(std::move(statement));
        if (!WriteContactDeletion(tag, list, internal ? contact : std::string()))
            return fail("Fail(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR);
        SetStep(10900);
        AnswerContactChange(call, {"NUR:" + number}, number, std::string(), contact, ICDDS_DELETE, access);
    });
}

// --- contact information (58, 59) -------------------------------------------------

void TContactAdministration::AmendContactInfo(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    // Creates or changes the information row of a contact, which holds two texts: the absent
    // message and the notes. Each text has its own field right for source-bound clients.
    const TChangeCall call{"AmendContactInfo", connection, invokeId, InfoFamily};
    const char* const tag = call.Tag;
    RunContactRequest(call, "1093", record, common::DecodeContactInfoRequest,
                      [&](const common::TContactInfoRequest& q) {
        std::string info = q.Info_Unique_Ref;
        const std::string contact = q.Contact_Unique_Ref;
        const std::string absent = q.Absent_Message;
        const std::string notes = q.Information;
        ContactTrace(tag, "Request", connection, {"IUR:" + info, "CUR:" + contact});
        const auto fail = [&](std::string_view state, uint16_t failure) {
            ContactTrace(tag, state, connection, {"CInfoUR:" + info, "CUR:" + contact});
            Fail(connection, invokeId, failure);
        };
        const bool created = info.empty();
        // Offsets read from this layout: the contact in 10 bytes from 18, the absent message in
        // 4001 bytes from 28 and the notes in 4001 bytes from 28 + 4001 = 4029. They end at 8030,
        // within the 8032 of the record.
        std::string stored = EmptyRecord(58, 8032);
        TICDDatabases* databases = databases_ ? databases_() : nullptr;
        if (!created && (databases == nullptr || !databases->Lookups.FetchContactInfo(info, stored)))
            return fail("Fail(DB->ICDEC_INVALIDREFERENCE)", common::ICDEC_INVALIDREFERENCE);
        std::string header;
        TContactAccess access;
        SetStep(10400);
        if (!WritableContact(connection, contact, header, access, fail)) return;
        // Information taken from another contact needs the right on that one too.
        if (const std::string former = Text(stored, 18, 10);
            !created && former != contact && !FormerContactWritable(connection, former, access))
            return fail("Fail(Community->ICDEC_NOPERMISSION)", common::ICDEC_NOPERMISSION);
        // Only a text that really changes needs its field right, so a client may send a protected
        // text back unchanged with the other one edited. Blanks at the ends do not count as a
        // change. For a creation the stored texts are the zero-filled ones.
        if (SourceBound(connection)) {
            if (Trimmed(notes) != Trimmed(Text(stored, 4029, 4001)) && !ContactFieldWritable(header, "NOTES"))
                return fail("Fail(ICDEC_NOPRIVILEGE->CONTACT_PROPERTY_NOTES)", common::ICDEC_NOPRIVILEGE);
            if (Trimmed(absent) != Trimmed(Text(stored, 28, 4001)) && !ContactFieldWritable(header, "ABSENT_MESSAGE"))
                return fail("Fail(ICDEC_NOPRIVILEGE->CONTACT_PROPERTY_ABSENT_MESSAGE)", common::ICDEC_NOPRIVILEGE);
        }
        SetStep(10700);
        ContactTrace(tag, "Fail(Pass-Validations)", connection, {"IUR:" + info});
        if (created && (info = DrawKey(call)).empty())
            return fail("Fail(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR);
        auto statement = std::make_unique<TICDContactInfoUpdates>();
        statement->UpdateType = created ? dbInsert : dbUpdate;
        statement->Info_Unique_Ref = info;
        statement->Contact_Unique_Ref = contact;
        statement->Absent_Message = absent;
        statement->Information = notes;
        SetStep(10800);
        if (!WriteConfiguration(tag, std::move(statement)))
            return fail("Fail(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR);
        SetStep(10900);
        AnswerContactChange(call, {"IUR:" + info}, info, std::string(), contact, created ? ICDDS_ADD : ICDDS_AMEND,
                            access);
    });
}

void TContactAdministration::DeleteContactInfo(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    // Deletes the information row, taking the contact from the stored row. Nothing in memory is
    // updated afterwards, as the information texts have no view that follows them.
    const TChangeCall call{"DeleteContactInfo", connection, invokeId, InfoFamily};
    const char* const tag = call.Tag;
    RunContactRequest(call, "1094", record, common::DecodeContactReferenceRequest,
                      [&](const common::TContactReferenceRequest& q) {
        const std::string info = q.Reference;
        ContactTrace(tag, "Request", connection, {"IUR:" + info});
        const auto fail = [&](std::string_view state, uint16_t failure) {
            ContactTrace(tag, state, connection, {"IUR:" + info});
            Fail(connection, invokeId, failure);
        };
        if (info.empty()) return fail("Fail(ICDEC_INVALIDREFERENCE)", common::ICDEC_INVALIDREFERENCE);
        std::string stored = EmptyRecord(58, 8032);
        TICDDatabases* databases = databases_ ? databases_() : nullptr;
        if (databases == nullptr || !databases->Lookups.FetchContactInfo(info, stored))
            return fail("Fail(DB->ICDEC_INVALIDREFERENCE)", common::ICDEC_INVALIDREFERENCE);
        const std::string contact = Text(stored, 18, 10);
        std::string header;
        TContactAccess access;
        SetStep(10400);
        // The last argument changes only the text in the trace; the client still gets
        // ICDEC_NOPERMISSION.
        if (!WritableContact(connection, contact, header, access, fail, "Fail(ICDEC_NOPERMISSION)")) return;
        // Deleting the row takes both texts away, so both field rights are needed, whether or not
        // the texts hold anything. The amendment asks only for the one that changes.
        if (SourceBound(connection)) {
            if (!ContactFieldWritable(header, "NOTES"))
                return fail("Fail(ICDEC_NOPRIVILEGE->CONTACT_PROPERTY_NOTES)", common::ICDEC_NOPRIVILEGE);
            if (!ContactFieldWritable(header, "ABSENT_MESSAGE"))
                return fail("Fail(ICDEC_NOPRIVILEGE->CONTACT_PROPERTY_ABSENT_MESSAGE)", common::ICDEC_NOPRIVILEGE);
        }
        SetStep(10700);
        ContactTrace(tag, "Pass-Validations", connection, {"IUR:" + info});
        auto statement = std::make_unique<TICDContactInfoUpdates>();
        statement->UpdateType = dbDelete;
        statement->Info_Unique_Ref = info;
        // The configuration database only: the logging copy keeps the row.
        SetStep(10800);
        if (!WriteConfiguration(tag, std::move(statement), false))
            return fail("Fail(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR);
        SetStep(10900);
        AnswerContactChange(call, {"IUR:" + info}, info, std::string(), contact, ICDDS_DELETE, access);
    });
}

// --- contact items (172, 173) -----------------------------------------------------

void TContactAdministration::AmendContactItem(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    // Creates or changes one property item of a contact. The property must be defined, the value
    // must fit its size, and after the write the extension directory and the mailbox list replace
    // the old value with the new one.
    const TChangeCall call{"AmendContactItem", connection, invokeId, ItemFamily};
    const char* const tag = call.Tag;
    RunContactRequest(call, "1094", record, common::DecodeContactItemRequest,
                      [&](const common::TContactItemRequest& q) {
        std::string item = q.Contact_Item_Ref;
        const std::string contact = q.Contact_Unique_Ref;
        const std::string property = q.Contact_Property_Ref;
        const std::string data = q.Property_Data;
        const std::string tn = "TN:" + std::to_string(invokeId);
        ContactTrace(tag, "Information", connection, {tn, "CIR:" + item, "CUR::" + contact, "CPR::" + property});
        const auto fail = [&](std::string_view state, uint16_t failure) {
            ContactTrace(tag, state, connection, {tn, "CIR:" + item, "CUR::" + contact, "CPR::" + property});
            Fail(connection, invokeId, failure);
        };
        std::string header;
        if (!FetchContact(contact, header)) return fail("Fail(DB->ICDEC_INVALIDCONTACTREF)", common::ICDEC_INVALIDCONTACTREF);
        const bool created = item.empty();
        // The positions follow the column order of the ReadRow call below. DeleteContactItem reads
        // the same columns in another order, so the indexes must not be carried over from one to
        // the other.
        std::vector<std::string> stored;  // property, value, contact
        if (!created && !ReadRow("Contact_Items", "Contact_Item_Ref", item,
                                 {"Contact_Property_Ref", "Property_Data", "Contact_Unique_Ref"}, stored))
            return fail("Fail(DB->ICDEC_INVALIDREFERENCE)", common::ICDEC_INVALIDREFERENCE);
        TContactAccess access;
        if (!ContactWriteAccess(connection, contact, access))
            return fail("Fail(Community->ICDEC_NOPERMISSION)", common::ICDEC_NOPERMISSION);
        // An item taken from another contact needs the right on that one too.
        if (!created && stored[2] != contact && !FormerContactWritable(connection, stored[2], access))
            return fail("Fail(Community->ICDEC_NOPERMISSION)", common::ICDEC_NOPERMISSION);
        const TContactProperty* definition =
            configuration_.ContactPropertyList ? configuration_.ContactPropertyList->FindObject(property) : nullptr;
        if (definition == nullptr) return fail("Fail(ICDEC_INVALIDPROPERTYREFERENCE)", common::ICDEC_INVALIDPROPERTYREFERENCE);
        // The negative size is tested first because the cast to size_t would turn -1 into the
        // largest possible size and let any value through. The value is measured in bytes, and one
        // exactly as long as the size is accepted.
        if (definition->Property_Size < 0 || data.size() > static_cast<size_t>(definition->Property_Size))
            return fail("Fail(ICDEC_INVALIDPROPERTYSIZE)", common::ICDEC_INVALIDPROPERTYSIZE);
        if (SourceBound(connection) && !ContactFieldWritable(header, definition->Property_Name))
            return fail("Fail(ICDEC_NOPRIVILEGE->" + definition->Property_Name + ")", common::ICDEC_NOPRIVILEGE);
        SetStep(10700);
        ContactTrace(tag, "(Pass-Validations)", connection, {tn, "CIR:" + item});
        if (created && (item = DrawKey(call)).empty())
            return fail("Alloc.Error(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR);
        auto statement = std::make_unique<TContactItemUpdates>();
        statement->UpdateType = created ? dbInsert : dbUpdate;
        statement->Contact_Item_Ref = item;
        statement->Contact_Unique_Ref = contact;
        statement->Contact_Property_Ref = property;
        statement->Property_Data = data;
        statement->Property_Seq = q.Property_Seq;
        SetStep(10800);
        if (!WriteConfiguration(tag, std::move(statement)))
            return fail("Update.Error(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR);
        // The views follow the stored row: the old value leaves, the new comes.
        Later([this, created, stored, item, contact, property, data] {
            TExtensionDirectory* directory = configuration_.ExtensionDirectory.get();
            if (!created && DirectoryProperty(stored[0]) && directory) directory->ClearContactItem(stored[2], item);
            if (DirectoryProperty(property) && directory) directory->SetContactItem(contact, property, item, data);
        });
        // The old address goes first. If the value has not changed, removing and then adding
        // leaves it in the list; the other way round it would end up missing.
        if (!created && stored[0] == MailboxProperty) DeleteMailbox(stored[1]);
        if (property == MailboxProperty) AddMailbox(header, MailboxKey(data));
        SetStep(10900);
        // For items the contact is the secondary reference and the property the ternary one.
        // Headers, numbers and information texts carry the contact as the ternary reference
        // instead.
        AnswerContactChange(call, {tn, "CIR:" + item}, item, contact, property, created ? ICDDS_ADD : ICDDS_AMEND,
                            access);
    });
}

void TContactAdministration::DeleteContactItem(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    // Deletes one property item. Contact, property and value all come from the stored row, which
    // is read first because the views need them once the row is gone.
    const TChangeCall call{"DeleteContactItem", connection, invokeId, ItemFamily};
    const char* const tag = call.Tag;
    RunContactRequest(call, "1094", record, common::DecodeContactReferenceRequest,
                      [&](const common::TContactReferenceRequest& q) {
        const std::string item = q.Reference;
        const std::string tn = "TN:" + std::to_string(invokeId);
        ContactTrace(tag, "Information", connection, {tn, "CIR:" + item});
        std::vector<std::string> stored;  // contact, property, value
        const auto fail = [&](std::string_view state, uint16_t failure) {
            // A refusal can come before the row has been read, when there is no first column to
            // trace yet.
            ContactTrace(tag, state, connection, {tn, "CIR:" + item, "CUR:" + (stored.empty() ? "" : stored[0])});
            Fail(connection, invokeId, failure);
        };
        if (!ReadRow("Contact_Items", "Contact_Item_Ref", item,
                     {"Contact_Unique_Ref", "Contact_Property_Ref", "Property_Data"}, stored))
            return fail("Fail(DB->ICDEC_INVALIDREFERENCE)", common::ICDEC_INVALIDREFERENCE);
        // References into `stored`, so that vector must not be changed from here on.
        const std::string& contact = stored[0];
        const std::string& property = stored[1];
        std::string header;
        TContactAccess access;
        SetStep(10400);
        if (!WritableContact(connection, contact, header, access, fail)) return;
        const TContactProperty* definition =
            configuration_.ContactPropertyList ? configuration_.ContactPropertyList->FindObject(property) : nullptr;
        // The definition supplies the field name for the source check, so an item whose property
        // is not in the loaded list cannot be deleted, whichever client asks.
        if (definition == nullptr) return fail("Fail(ICDEC_INVALIDPROPERTYREFERENCE)", common::ICDEC_INVALIDPROPERTYREFERENCE);
        if (SourceBound(connection) && !ContactFieldWritable(header, definition->Property_Name))
            return fail("Fail(ICDEC_NOPRIVILEGE->" + definition->Property_Name + ")", common::ICDEC_NOPRIVILEGE);
        SetStep(10700);
        ContactTrace(tag, "Fail(Pass-Validations)", connection, {tn, "CIR:" + item});
        auto statement = std::make_unique<TContactItemUpdates>();
        statement->UpdateType = dbDelete;
        statement->Contact_Item_Ref = item;
        SetStep(10800);
        if (!WriteConfiguration(tag, std::move(statement)))
            return fail("Update.Error(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR);
        // `contact` is a reference, but capturing it by value copies the string, so nothing points
        // into `stored` later. Unlike the amendment, this does not test first whether the property
        // is one the directory mirrors.
        Later([this, contact, item] {
            if (configuration_.ExtensionDirectory) configuration_.ExtensionDirectory->ClearContactItem(contact, item);
        });
        if (property == MailboxProperty) DeleteMailbox(stored[2]);
        SetStep(10900);
        AnswerContactChange(call, {tn, "CIR:" + item}, item, contact, property, ICDDS_DELETE, access);
    });
}

// Fetches the contact's header into `header`, then checks the community right and fills `access`
// for the later notice. On false the refusal has already been traced and answered through
// `refuse`, so the caller must return without answering again. `deniedState` sets the trace text
// of a missing right.
bool TContactAdministration::WritableContact(TICDClientConn* connection, const std::string& contact, std::string& header,
                                            TContactAccess& access, const TContactRefusal& refuse,
                                            const char* deniedState)
{
    if (!FetchContact(contact, header)) {
        refuse("Fail(DB->ICDEC_INVALIDCONTACTREF)", common::ICDEC_INVALIDCONTACTREF);
        return false;
    }
    if (!ContactWriteAccess(connection, contact, access)) {
        refuse(deniedState, common::ICDEC_NOPERMISSION);
        return false;
    }
    return true;
}

// Checks the right on the contact a row is being taken from. It works on an access of its own and
// merges only on success, so the new owner's `access` stays unchanged by a refusal. The merged
// access lets the change notice cover the readers of both contacts. Unlike WritableContact it does
// not answer the client; the caller does.
bool TContactAdministration::FormerContactWritable(TICDClientConn* connection, const std::string& former,
                                                  TContactAccess& access)
{
    TContactAccess formerAccess;
    if (!ContactWriteAccess(connection, former, formerAccess)) return false;
    access.Merge(formerAccess);
    return true;
}

// Shared by the deletion of a contact and of a number: releases the busy-lamp references, writes
// the list and adds them back even if the write failed. `internalContact` is empty when the
// deletion does not concern an internal contact's "INTNL" number. The result is that of the write,
// and the caller answers.
bool TContactAdministration::WriteContactDeletion(const char* tag, TICDDatabaseUpdateList& list,
                                                 const std::string& internalContact)
{
    const std::vector<std::string> contacts{internalContact};
    const TBusyLampHold hold = ReleaseContacts(contacts);
    const bool written = WriteContactLists(tag, list);
    // No contact is named for posting and the returned device is ignored: after a deletion there
    // is no device state to send to the client.
    AddBackContacts(hold, written, std::string());
    // Only a successful write takes the entry out of the extension directory; after a refused one
    // the contact still has its number and keeps its entry.
    if (written && !internalContact.empty())
        Later([this, internalContact] {
            if (configuration_.ExtensionDirectory) configuration_.ExtensionDirectory->RemoveContact(internalContact);
        });
    return written;
}

// The common end of a successful change: trace, answer to the client, then the notice to the
// others. The answer carries `primary`, which is how a client learns the key drawn for a record it
// created. The notice takes its event type from the request's family and its readers from
// `access`, so `access` must be complete by now.
void TContactAdministration::AnswerContactChange(const TChangeCall& call, std::initializer_list<std::string_view> fields,
                                                const std::string& primary, const std::string& secondary,
                                                const std::string& ternary, uint16_t dataState,
                                                const TContactAccess& access)
{
    ContactTrace(call.Tag, "SUCCESS", call.Connection, fields);
    Online(call.Connection, call.InvokeId, primary);
    ContactChangeNotice(primary, secondary, ternary, call.Family.Element, dataState, access);
}

void TContactAdministration::Install(TRequestDispatcher& dispatcher)
{
    // Each pair is the amendment, which also creates, followed by the deletion. The numbers 54, 56
    // and 58 are also the types of the record layouts in which the stored header, number and
    // information are fetched; items have no such layout here and are read column by column.
    Bind(dispatcher, 54, this, &TContactAdministration::AmendContactDetails);
    Bind(dispatcher, 55, this, &TContactAdministration::DeleteContactDetails);
    Bind(dispatcher, 56, this, &TContactAdministration::AmendContactNumber);
    Bind(dispatcher, 57, this, &TContactAdministration::DeleteContactNumber);
    Bind(dispatcher, 58, this, &TContactAdministration::AmendContactInfo);
    Bind(dispatcher, 59, this, &TContactAdministration::DeleteContactInfo);
    Bind(dispatcher, 172, this, &TContactAdministration::AmendContactItem);
    Bind(dispatcher, 173, this, &TContactAdministration::DeleteContactItem);
}

}  // namespace server
