// The completion code handlers (TCompletionCodeAdministration): completion codes
// (reason codes of type "CCT"), completion groups and the codes of a group.
//
// The reason code lists have no lock of their own; they change under the
// routing lock. A completion code sits in the completion code list (where the
// group links point) and, like every reason code, in the list of every type:
// both change together.
#include <algorithm>
#include <cctype>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/TConfigAdministrationCompletionCodes.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDCompletionGroup.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// Ends with the 32-bit value at byte 88: 88 + 4 = 92.
constexpr size_t CodeRecordSize = 92;
// In this record the reference stands at byte 12, not at 8 as in the other records here.
constexpr size_t DeleteCodeRecordSize = 24;
constexpr size_t GroupRecordSize = 104;
// Two references of 10 bytes, the group at 8 and the code at 18: 18 + 10 = 28. Adding and removing
// a link use the same layout.
constexpr size_t LinkRecordSize = 28;
// The families, announced to every client as the system's: completion codes
// ("CCT" rights, keys of the reason codes' kind), completion groups ("CGT")
// and a group's codes (judged by the group and the code, below).
const TRecordFamily CompletionCodeFamily{"Reason_Codes", "CCT", 4, 25, ICDIT_SYSTEM};
const TRecordFamily CompletionGroupFamily{"Completion_Groups", "CGT", 17, 26, ICDIT_SYSTEM};
// A link draws no key of its own; its row is identified by the group's and the code's references
// together.
const TRecordFamily CompletionGroupCodeFamily{"Completion_Codes", "CGT", 0, 27, ICDIT_SYSTEM};

// Works on its own copy of the text. The cast keeps toupper defined for characters above 127,
// which may be negative as plain char.
std::string Upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Both trace helpers accept a null connection and then give an empty address and port 0.
std::string IPA(TICDClientConn* c) { return "IPA:" + (c ? c->IPAddress.str() : std::string()); }
std::string IPP(TICDClientConn* c) { return "IPP:" + std::to_string(c ? c->Port : 0); }

// An empty reference or a configuration without a group list gives null, so the handlers answer
// both like an unknown group. A non-null result also proves that the list exists, which the delete
// handler relies on.
TICDCompletionGroup* FindGroup(const TICDStaticDetails& configuration, const std::string& reference)
{
    const auto& groups = configuration.CompletionGroupList;
    return reference.empty() || !groups ? nullptr : groups->FindObject(reference);
}

}  // namespace

// Searches the completion code list alone, so a reason code of another type counts as not found.
// As in FindGroup, a non-null result proves that the list exists.
TICDReasonCodeDetails* TCompletionCodeAdministration::FindCompletionCode(const std::string& reference) const
{
    if (reference.empty() || !configuration_.CompletionReasonCodeList) return nullptr;
    return configuration_.CompletionReasonCodeList->FindReasonCode(reference);
}

// Changing a link always needs write right on the group. For a code of type ANR, OOT or CCT it
// also needs write right on the code itself, judged under "CCT" for all three types. For other
// types, or a link without its code, the group's right is enough.
bool TCompletionCodeAdministration::MayChangeGroupLink(TICDClientConn* connection, const std::string& group,
                                               const TICDReasonCodeDetails* code)
{
    if (!CanWrite(connection, "CGT", group)) return false;
    // A null code gives an empty type, which matches none of the three below, so `code` is
    // dereferenced only when it is set.
    const std::string type = code != nullptr ? code->Reason_Type.str() : std::string();
    if (type == "ANR" || type == "OOT" || type == "CCT")
        return CanWrite(connection, "CCT", code->Reason_Unique_ref.str());
    return true;
}

// An empty reference asks for a new code, any other for a change to an existing one; `stored`
// stays null for an add and tells the two apart to the end. The checks come first, then the
// database, then both lists in memory, then the answer, so a refused or failed request leaves
// memory as it was.
void TCompletionCodeAdministration::AmendCCTDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendCCTDetails", connection, invokeId, CompletionCodeFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1014", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, CodeRecordSize);
        const std::string reference = Text(local, 8, 10);
        // Upper-cased before it is compared or stored, so "abc" and "ABC" are the same code to the
        // duplicate check.
        const std::string code = Upper(Text(local, 18, 6));
        const std::string description = Text(local, 24, 51);
        const int32_t value = Int32(local, 88);
        const std::string TN = "TN:" + std::to_string(invokeId);
        Trace({tag, "Information", IPA(connection), IPP(connection), "RUR:" + reference});

        // Only completion codes: a reason code of another type is not found.
        TICDReasonCodeDetails* stored = nullptr;
        if (!reference.empty()) {
            stored = FindCompletionCode(reference);
            if (stored == nullptr)
                return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "NULL.Error(ICDEC_INVALIDREFERENCE)",
                                    {TN, "RUR:" + reference});
        }
        if (!MayAmend(call, stored == nullptr, reference)) return;
        // The duplicate check runs for an add or when the code text changes; an amend that keeps
        // its code would otherwise find itself and be refused. It covers the list of every type
        // too, so a completion code cannot take the text of another kind of reason code.
        if (stored == nullptr || stored->Reason_Code.str() != code) {
            const bool taken =
                (configuration_.ReasonCodeList && configuration_.ReasonCodeList->FindReasonCodeByCode(code)) ||
                (configuration_.CompletionReasonCodeList &&
                 configuration_.CompletionReasonCodeList->FindReasonCodeByCode(code));
            if (taken)
                return RefuseTraced(call, common::ICDEC_INVALIDREASONCODE, "NULL.Error(ICDEC_INVALIDREASONCODE)",
                                    {TN, "RUR:" + reference});
        }
        // A permanent code cannot be amended, whatever rights the requester has. That is also why
        // the row below can set Reason_Permanent to "N" for insert and update alike.
        if (stored != nullptr && stored->Reason_Permanent.str() == "Y")
            return RefuseTraced(call, common::ICDEC_NOPRIVILEGE, "Error(ICDEC_NOPRIVILEGE)",
                                {TN, "RUR:" + reference, "RP:" + stored->Reason_Permanent.str()});
        // An add's key is drawn whole (the request named none).
        const std::string key = stored == nullptr ? NewKey(call.Family.KeyKind) : reference;
        // An empty key means that none could be drawn; the request stops before anything is
        // written.
        if (key.empty())
            return RefuseTraced(call, common::ICDEC_DATABASEUPDATEERROR, "Alloc.Error(ICDEC_DATABASEUPDATEERROR)",
                                {TN});
        const auto row = [&](TICDReasonCodesUpdates& s) {
            s.Reason_Unique_Ref = key;
            s.Reason_Type = "CCT";
            s.Reason_Code = code;
            s.Reason_Description = description;
            s.Reason_Permanent = "N";
            s.Reason_Value = value;
        };
        const TDBUpdateType kind = stored == nullptr ? dbInsert : dbUpdate;
        // The database goes first: if the write does not succeed, the handler returns with both
        // lists untouched.
        if (!WriteConfigurationChange(call, ChangeStatement<TICDReasonCodesUpdates>(kind, row), true,
                                      {TN, "RUR:" + key}))
            return;
        {
            // Held only for the change in memory; the block ends before the answer is sent.
            TRouterHold hold(Router);
            // Sets just the fields a request can change. Key, type and the permanent mark are set
            // once, when the objects are created.
            const auto fill = [&](TICDReasonCodeDetails& r) {
                r.Reason_Code = code;
                r.Reason_Description = description;
                r.Reason_Value = value;
            };
            if (stored == nullptr) {
                // Each list takes ownership of what it is given, so an add creates two separate
                // objects with the same key and content, one per list. A list that is not loaded
                // is passed over.
                for (TICDReasonCodeList* list :
                     {configuration_.CompletionReasonCodeList.get(), configuration_.ReasonCodeList.get()}) {
                    if (list == nullptr) continue;
                    auto created = std::make_unique<TICDReasonCodeDetails>();
                    created->Reason_Unique_ref = key;
                    created->Reason_Type = "CCT";
                    created->Reason_Permanent = "N";
                    fill(*created);
                    list->AddReasonCode(std::move(created));
                }
            } else {
                // The object is changed in place and not replaced, because group links hold plain
                // pointers to it. The copy in the list of every type is a different object and has
                // to be filled separately, or the two would drift apart.
                fill(*stored);
                if (configuration_.ReasonCodeList)
                    if (TICDReasonCodeDetails* mirror = configuration_.ReasonCodeList->FindReasonCode(key))
                        fill(*mirror);
            }
        }
        AnswerChange(call, key, key, std::string(), stored == nullptr ? ICDDS_ADD : ICDDS_AMEND);
    });
}

// Removes a completion code that no group uses any more: first the row in the database, then the
// answer, then the objects in both lists.
void TCompletionCodeAdministration::DeleteCCTDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteCCTDetails", connection, invokeId, CompletionCodeFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1013", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, DeleteCodeRecordSize);
        const std::string reference = Text(local, 12, 10);
        Trace({tag, "Information", IPA(connection), IPP(connection), "RUR:" + reference});
        TICDReasonCodeDetails* stored = FindCompletionCode(reference);
        if (stored == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // A code still linked to a group is refused. The links point straight at this object, so
        // freeing it while one remains would leave that link with a dangling pointer.
        if (stored->CompletionGroups.Count() > 0) return Fail(connection, invokeId, common::ICDEC_DEPENDENCIES);
        if (!MayDelete(call, reference)) return;
        // A delete statement needs the key alone; the other fields stay unset.
        const auto key = [&](TICDReasonCodesUpdates& s) { s.Reason_Unique_Ref = reference; };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDReasonCodesUpdates>(dbDelete, key), false, nullptr))
            return;
        // Sent before the routing lock is taken below, so the lock is not held while answering.
        // The answer uses the local copy of the reference, not the stored object.
        AnswerChange(call, reference, reference, std::string(), ICDDS_DELETE);
        TRouterHold hold(Router);
        // The list needs no null test here: `stored` was found in it. After this line `stored`
        // must not be used.
        configuration_.CompletionReasonCodeList->DeleteReasonCode(stored);  // freed here
        // The second object is found by the same reference and removed only if it is a completion
        // code as well, so a reason code of another type is left alone.
        if (configuration_.ReasonCodeList)
            if (TICDReasonCodeDetails* mirror = configuration_.ReasonCodeList->FindReasonCode(reference))
                if (mirror->Reason_Type.str() == "CCT") configuration_.ReasonCodeList->DeleteReasonCode(mirror);
    });
}

// Adds a group when the reference is empty, otherwise changes the one it names. A single `fill`
// supplies both the database row and the object in memory, so the two cannot end up with different
// values.
void TCompletionCodeAdministration::AmendCompletionGroupDetails(TICDClientConn* connection, int32_t invokeId,
                                                        std::string_view record)
{
    const TChangeCall call{"AmendCompletionGroupDetails", connection, invokeId, CompletionGroupFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1014", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, GroupRecordSize);
        const std::string reference = Text(local, 8, 10);
        const std::string name = Text(local, 18, 31);
        const std::string description = Text(local, 49, 51);
        // Any non-zero byte allows several codes per group. ValidateCompletions tests for exactly
        // "Y" when it counts an agent's codes.
        const std::string multi = local[100] != '\0' ? "Y" : "N";
        Trace({tag, "Information", IPA(connection), IPP(connection), "CUR:" + reference});
        auto& groups = configuration_.CompletionGroupList;
        TICDCompletionGroup* stored = nullptr;
        if (!reference.empty()) {
            stored = groups ? groups->FindObject(reference) : nullptr;
            if (stored == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        if (!MayAmend(call, stored == nullptr, reference)) return;
        // An amend keeps the reference as its key; an add has it replaced by a freshly drawn one,
        // and stops here if that fails.
        std::string key = reference;
        if (stored == nullptr && !DrawWholeKey(call, key, false)) return;
        const auto fill = [&](TICDCompletionGroupUpdates& s) {
            s.Completion_Unique_Ref = key;
            s.Completion_Name = name;
            s.Completion_Description = description;
            s.Completion_Multi_Selection = multi;
        };
        // Memory is changed only after the database has accepted the row.
        if (!WriteConfigurationOrFail(
                call, ChangeStatement<TICDCompletionGroupUpdates>(stored == nullptr ? dbInsert : dbUpdate, fill)))
            return;
        // Without a list (no configuration loaded) a new group is not kept.
        KeepAmend<TICDCompletionGroupUpdates>(stored, fill, [&](std::unique_ptr<TICDCompletionGroup> created) {
            // The list takes ownership of the new group, filed under the key just drawn.
            if (groups) groups->AddOrReplaceObject(key, std::move(created));
        });
        // `stored` was not reassigned after the add, so it still tells which of the two changes to
        // announce.
        AnswerChange(call, key, key, std::string(), stored == nullptr ? ICDDS_ADD : ICDDS_AMEND);
    });
}

// Follows the same order as deleting a code: dependencies, rights, database, answer, and last the
// object in memory.
void TCompletionCodeAdministration::DeleteCompletionGroupDetails(TICDClientConn* connection, int32_t invokeId,
                                                         std::string_view record)
{
    const TChangeCall call{"DeleteCompletionGroupDetails", connection, invokeId, CompletionGroupFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1013", connection, invokeId, [&] {
        // Uses the amend record's size, although only the reference at byte 8 is read.
        const std::string local = FixedRecord(record, GroupRecordSize);
        const std::string reference = Text(local, 8, 10);
        Trace({tag, "Information", IPA(connection), IPP(connection), "CUR:" + reference});
        TICDCompletionGroup* stored = FindGroup(configuration_, reference);
        if (stored == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // Both kinds of user block the delete: codes still in the group, and queues that have it
        // as one of their completion groups. They must be detached first.
        if (stored->Codes.Count() > 0 || stored->Queues.Count() > 0)
            return Fail(connection, invokeId, common::ICDEC_DEPENDENCIES);
        if (!MayDelete(call, reference)) return;
        const auto key = [&](TICDCompletionGroupUpdates& s) { s.Completion_Unique_Ref = reference; };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDCompletionGroupUpdates>(dbDelete, key), false, nullptr))
            return;
        AnswerChange(call, reference, reference, std::string(), ICDDS_DELETE);
        // Comes last because it ends the life of `stored`. The list is known to exist, since
        // FindGroup found the group in it.
        configuration_.CompletionGroupList->DeleteObject(reference);
    });
}

// Puts a code into a group. A link has no fields of its own to change, so this handler either adds
// it or, if it is already there, simply confirms. The finished link is reachable from two sides:
// the group owns it, and the reason code keeps a plain pointer to it.
void TCompletionCodeAdministration::AmendCompletionGroupCodeDetails(TICDClientConn* connection, int32_t invokeId,
                                                            std::string_view record)
{
    const TChangeCall call{"AmendCompletionGroupCodeDetails", connection, invokeId, CompletionGroupCodeFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1014", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, LinkRecordSize);
        const std::string groupRef = Text(local, 8, 10);
        const std::string reasonRef = Text(local, 18, 10);
        Trace({tag, "Information", IPA(connection), IPP(connection), "CUR:" + groupRef, "RUR:" + reasonRef});
        TICDCompletionGroup* group = FindGroup(configuration_, groupRef);
        if (group == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // The right is checked even though nothing will change, so a requester without it gets a
        // refusal and not a confirmation.
        if (TICDCompletionGroupCode* link = group->Codes.FindObject(reasonRef)) {
            // Already a member: nothing to write or announce.
            if (!MayChangeGroupLink(connection, groupRef, link->ReasonCode))
                return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
            return Online(connection, invokeId, groupRef);
        }
        // The completion code list is asked first because its object is the one whose links
        // DeleteCCTDetails counts; a link to the other list's copy would escape that check. Only a
        // code missing there is sought among all types, which lets a group also hold reason codes
        // that are not of type CCT.
        TICDReasonCodeDetails* code = FindCompletionCode(reasonRef);
        if (code == nullptr && !reasonRef.empty() && configuration_.ReasonCodeList)
            code = configuration_.ReasonCodeList->FindReasonCode(reasonRef);
        // Also catches an empty code reference, as neither lookup is made for one.
        if (code == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!MayChangeGroupLink(connection, groupRef, code)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        const auto keys = [&](TICDCompletionGroupCodeUpdates& s) {
            s.Completion_Unique_Ref = groupRef;
            s.Reason_Unique_Ref = reasonRef;
        };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDCompletionGroupCodeUpdates>(dbInsert, keys))) return;
        // Built completely before the lock is taken, so other threads that hold the routing lock
        // see either no link or a finished one.
        auto link = std::make_unique<TICDCompletionGroupCode>();
        link->Completion_Unique_Ref = groupRef;
        link->Reason_Unique_Ref = reasonRef;
        link->Group = group;
        link->ReasonCode = code;
        {
            TRouterHold hold(Router);
            // The plain pointer must be taken before the next line moves the link into the group;
            // after the move link.get() would be null. Both sides are entered under one hold, so
            // the group and the code agree whenever the lock is free.
            code->CompletionGroups.AddOrReplaceObject(groupRef, link.get());
            group->Codes.AddOrReplaceObject(reasonRef, std::move(link));
        }
        // The requester is answered first and the change is announced after that, both with the
        // routing lock released.
        Online(connection, invokeId, groupRef);
        NotifyChange(call, groupRef, reasonRef, code->Reason_Type.str(), ICDDS_ADD);
    });
}

// Takes a code out of a group; the group and the reason code themselves remain. An unknown group,
// an empty code reference and a code that is not in the group all get the same answer, an invalid
// reference.
void TCompletionCodeAdministration::DeleteCompletionGroupCodeDetails(TICDClientConn* connection, int32_t invokeId,
                                                             std::string_view record)
{
    const TChangeCall call{"DeleteCompletionGroupCodeDetails", connection, invokeId, CompletionGroupCodeFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1013", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, LinkRecordSize);
        const std::string groupRef = Text(local, 8, 10);
        const std::string reasonRef = Text(local, 18, 10);
        Trace({tag, "Information", IPA(connection), IPP(connection), "CUR:" + groupRef, "RUR:" + reasonRef});
        TICDCompletionGroup* group = FindGroup(configuration_, groupRef);
        if (group == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        TICDCompletionGroupCode* link = reasonRef.empty() ? nullptr : group->Codes.FindObject(reasonRef);
        if (link == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // Judged on the link's own reason code, by the same rule as adding it, so whoever may add
        // a code to a group may also remove it.
        if (!MayChangeGroupLink(connection, groupRef, link->ReasonCode))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        const auto keys = [&](TICDCompletionGroupCodeUpdates& s) {
            s.Completion_Unique_Ref = groupRef;
            s.Reason_Unique_Ref = reasonRef;
        };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDCompletionGroupCodeUpdates>(dbDelete, keys), false,
                                      nullptr))
            return;
        // Copied as text while the link still exists, since the announcement needs the code's
        // type. A link without a reason code is announced with an empty type.
        const std::string type = link->ReasonCode != nullptr ? link->ReasonCode->Reason_Type.str() : std::string();
        Online(connection, invokeId, groupRef);
        NotifyChange(call, groupRef, reasonRef, type, ICDDS_DELETE);
        // Taken only after the answer and the announcement, and held to the end of the handler, so
        // the link leaves the group and its reason code in one step for others using this lock.
        TRouterHold hold(Router);
        // The link leaves its reason code's list as it is freed.
        group->Codes.DeleteObject(reasonRef);
    });
}

// Ties the six requests to their handlers in pairs, the even number amending and the odd one after
// it deleting. The rows are bound to this object, so it has to live for as long as the dispatcher
// may call them.
void TCompletionCodeAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 234, this, &TCompletionCodeAdministration::AmendCCTDetails);
    Bind(dispatcher, 235, this, &TCompletionCodeAdministration::DeleteCCTDetails);
    Bind(dispatcher, 236, this, &TCompletionCodeAdministration::AmendCompletionGroupDetails);
    Bind(dispatcher, 237, this, &TCompletionCodeAdministration::DeleteCompletionGroupDetails);
    Bind(dispatcher, 238, this, &TCompletionCodeAdministration::AmendCompletionGroupCodeDetails);
    Bind(dispatcher, 239, this, &TCompletionCodeAdministration::DeleteCompletionGroupCodeDetails);
}

}  // namespace server
