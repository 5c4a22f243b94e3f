// Records 194, 195, 197 and 198: skill templates (named sets of skills with a
// level each, which the administration applies to agents or queues) and
// their items. Configuration only: nothing in the router changes.
#include <memory>

#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/TConfigAdministrationSkillTemplates.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDSkillDetails.h"
#include "Server/Source/model/TICDSkillTemplate.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/SkillTemplateRequests.h"

namespace server {

namespace {

// The families: templates checked against the "SKT" rights, their items
// against the template's and the skill's ("SKL") write rights; announced to
// every client as the system's. A template's add draws a key; an item is
// keyed by its template and skill (ItemKey). A new template files itself (it
// takes the time of the write).
constexpr auto SkillTemplateFamily =
    ListedFamily({"Skill_Templates", "SKT", 36, 42, ICDIT_SYSTEM}, common::DecodeSkillTemplateRequest,
                 &TICDStaticDetails::SkillTemplateList);
constexpr auto SkillTemplateItemFamily =
    ListedFamily({"Skill_Template_Items", "SKT", 0, 43, ICDIT_SYSTEM, "SKL"}, common::DecodeSkillTemplateItemRequest,
                 &TICDStaticDetails::SkillTemplateItemList);

// Pads each reference with blanks to nine characters, so the two parts cannot run into each other:
// for references of up to nine characters, "AB" with "C" and "A" with "BC" give different keys,
// where plain joining would give "ABC" twice. "T1" with "S22" becomes "T1", seven blanks, "S22",
// six blanks. Finding, filing and dropping an item must all use this key.
std::string ItemKey(const std::string& templateRef, const std::string& skillRef)
{
    return PadRight(templateRef, 9, ' ') + PadRight(skillRef, 9, ' ');
}

// A null connection gives the bare label, so the refusal traces need no check of their own.
std::string MA(TICDClientConn* c) { return "MA:" + (c ? c->IPAddress.str() : std::string()); }
std::string MN(TICDClientConn* c) { return "MN:" + (c ? c->HostName.str() : std::string()); }

}  // namespace

// An empty reference asks for a new template, any other must name a stored one. The steps run from
// lookup to right, key, database row, memory and answer, and each failing step returns before the
// next, so a refused or failed change leaves the list as it was.
void TSkillTemplateAdministration::AmendSkillTemplate(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendSkillTemplate", connection, invokeId, SkillTemplateFamily};
    const char* const tag = call.Tag;
    // The body captures this function's locals by reference, so it has to finish before the
    // function returns. A return inside it ends only the body. The four handlers share "1112" and
    // are told apart by the text after it, "0" to "3".
    RunChangeHandler(tag, "1112", "0", false, connection, invokeId, [&] {
        common::TSkillTemplateRequest q;
        const bool decoded = SkillTemplateFamily.Decode(record, q);
        // Traced before the decoding result is looked at, so a malformed request leaves a line
        // too, with whatever fields were filled.
        TraceClientLine(call, "Information", {"Unique:" + q.Skill_Template_Ref, "Type:" + q.Skill_Template_Type});
        if (!decoded) return RefuseClientLine(call, common::ICDEC_UNKNOWN, "Error(ICDEC_UNKNOWN)", {});
        const bool adding = q.Skill_Template_Ref.empty();
        TICDSkillTemplate* stored = SkillTemplateFamily.Find(configuration_, q.Skill_Template_Ref);
        // Checked ahead of the rights: an unknown reference gets this code even when the client
        // may not amend templates.
        if (!adding && stored == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!MayAmend(call, adding, q.Skill_Template_Ref)) return;
        if (adding) {
            // Drawn only once the right is granted, so a refused add uses up no key. It is stored
            // in the request itself, from where the row, the list, the trace and the answer all
            // take it. An empty key means none could be drawn.
            q.Skill_Template_Ref = DrawKey(call);
            if (q.Skill_Template_Ref.empty()) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        // Memory follows the row but for the date-time (below).
        const auto fill = [&](TICDSkillTemplateUpdates& s) {
            // Run for the row and again for the object in memory, which keeps the two alike. It
            // reads the request by reference, so it must run after the key is drawn.
            s.Skill_Template_Ref = q.Skill_Template_Ref;
            s.Skill_Template_Desc = q.Skill_Template_Desc;
            s.Skill_Template_Type = q.Skill_Template_Type;
            s.Skill_Default_Template = q.Skill_Default_Template;
        };
        auto statement = ChangeStatement<TICDSkillTemplateUpdates>(adding ? dbInsert : dbUpdate, fill);
        // Set apart from the shared filler, which would otherwise copy a zero date-time over the
        // stored one in memory.
        statement->Date_Time = common::TDateTime(q.Date_Time);
        // The row goes first: when the write fails, memory is still unchanged. The statement is
        // moved away here and cannot be used afterwards.
        if (!WriteConfigurationChange(call, std::move(statement), true,
                                      {"Unique:" + q.Skill_Template_Ref, "Type:" + q.Skill_Template_Type}))
            return;
        TICDSkillTemplate& kept = KeepAmend<TICDSkillTemplateUpdates>(
            stored, fill, [&](std::unique_ptr<TICDSkillTemplate> added) {
                // A zero date-time is not written: the insert writes the time of the write.
                if (q.Date_Time == 0) added->Date_Time = common::Now();
                // The list takes the object over here, so anything set through the pointer has to
                // be set before this line.
                SkillTemplateFamily.In(configuration_).AddOrReplaceObject(q.Skill_Template_Ref, std::move(added));
            });
        // A zero date-time leaves the stored one.
        if (q.Date_Time != 0) kept.Date_Time = common::TDateTime(q.Date_Time);
        // Traces the kept object, not the request: an amend sent with a zero date-time shows the
        // stored time that still holds.
        if (Tracing())
            Trace({tag, adding ? "Record.Add" : "Record.Amend", "STU:" + kept.Skill_Template_Ref.str(),
                   "STT:" + kept.Skill_Template_Type.str(), "SDT:" + kept.Skill_Default_Template.str(),
                   "DT:" + FormatTimeStamp(kept.Date_Time)});
        // For an add this is the drawn key, not the empty reference the client sent.
        AnswerChange(call, q.Skill_Template_Ref, q.Skill_Template_Ref, std::string(), adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

// Only the reference is decoded; type and default for the trace come from the stored template.
// That object must therefore stay in the list until the trace is written, and it is dropped as the
// last step.
void TSkillTemplateAdministration::DeleteSkillTemplate(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteSkillTemplate", connection, invokeId, SkillTemplateFamily};
    const char* const tag = call.Tag;
    RunChangeHandler(tag, "1112", "1", false, connection, invokeId, [&] {
        common::TReferenceRequest q;
        const bool decoded = common::DecodeReferenceRequest(record, q);
        TraceClientLine(call, "Information", {"Unique:" + q.First});
        if (!decoded) return RefuseClientLine(call, common::ICDEC_UNKNOWN, "Error(ICDEC_UNKNOWN)", {});
        TICDSkillTemplate* stored = SkillTemplateFamily.Find(configuration_, q.First);
        if (stored == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "Error(ICDEC_INVALIDREFERENCE)",
                                {MA(connection), MN(connection), "Unique:" + q.First});
        // Comes after the lookup, so a missing template is reported as an invalid reference
        // whatever the client's rights.
        if (!MayDelete(call, q.First)) return;
        const auto key = [&](TICDSkillTemplateUpdates& s) { s.Skill_Template_Ref = q.First; };
        // A failed delete of the row returns here with the template still in memory.
        if (!WriteConfigurationChange(call, ChangeStatement<TICDSkillTemplateUpdates>(dbDelete, key), true,
                                      {"Unique:" + q.First}))
            return;
        if (Tracing())
            Trace({tag, "Record.Delete", "Unique:" + q.First, "STT:" + stored->Skill_Template_Type.str(),
                   "SDT:" + stored->Skill_Default_Template.str()});
        AnswerChange(call, q.First, q.First, std::string(), ICDDS_DELETE);
        // Its items stay, in memory and in the database.
        SkillTemplateFamily.Drop(configuration_, q.First);
    });
}

// Here the pair of references decides between add and amend: an item already filed under their key
// is amended, otherwise one is added. No key is drawn, and an empty reference has no special
// meaning as it has for templates.
void TSkillTemplateAdministration::AmendSkillTemplateItem(TICDClientConn* connection, int32_t invokeId,
                                                   std::string_view record)
{
    const TChangeCall call{"AmendSkillTemplateItem", connection, invokeId, SkillTemplateItemFamily};
    const char* const tag = call.Tag;
    RunChangeHandler(tag, "1112", "2", false, connection, invokeId, [&] {
        common::TSkillTemplateItemRequest q;
        const bool decoded = SkillTemplateItemFamily.Decode(record, q);
        TraceClientLine(call, "Information", {"STR:" + q.Skill_Template_Ref, "SUR:" + q.Skill_Unique_Ref});
        if (!decoded) return RefuseClientLine(call, common::ICDEC_UNKNOWN, "Error(ICDEC_UNKNOWN)", {});
        // The template must exist in memory, so an item left behind by a deleted template can no
        // longer be amended.
        if ((q.Skill_Template_Ref.empty() && q.Skill_Unique_Ref.empty()) ||
            SkillTemplateFamily.In(configuration_).FindObject(q.Skill_Template_Ref) == nullptr)
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // A missing skill has its own error code, which lets the client tell which of the two
        // references was wrong.
        if (configuration_.SkillList->FindSkill(q.Skill_Unique_Ref) == nullptr)
            return Fail(connection, invokeId, common::ICDEC_INVALIDSKILLREFERENCE);
        const std::string key = ItemKey(q.Skill_Template_Ref, q.Skill_Unique_Ref);
        TICDSkillTemplateItem* item = SkillTemplateItemFamily.In(configuration_).FindObject(key);
        const bool adding = item == nullptr;
        // The same check serves add and amend, and covers the template and the skill together.
        if (!MayWriteUnder(call, q.Skill_Template_Ref, q.Skill_Unique_Ref)) return;
        const auto keys = [&](TICDSkillTemplateItemUpdates& s) {
            s.Skill_Template_Ref = q.Skill_Template_Ref;
            s.Skill_Unique_Ref = q.Skill_Unique_Ref;
        };
        auto statement = ChangeStatement<TICDSkillTemplateItemUpdates>(adding ? dbInsert : dbUpdate, keys);
        // Passed on as sent, -1 included; the stored level is settled separately below.
        statement->Skill_Level = q.Skill_Level;
        if (!WriteConfigurationChange(call, std::move(statement), true,
                                      {"STR:" + q.Skill_Template_Ref, "SUR:" + q.Skill_Unique_Ref}))
            return;
        // Memory follows the row: -1 is not written (an insert writes 0).
        const auto keysOfAdd = [&](TICDSkillTemplateItemUpdates& s) {
            // An item being amended was found by these same references, so only a new one needs
            // them filled in.
            if (adding) keys(s);
        };
        TICDSkillTemplateItem& kept = KeepAmend<TICDSkillTemplateItemUpdates>(
            item, keysOfAdd, SkillTemplateItemFamily.FileIn(configuration_, key));
        // With a stored level of 5, a request with -1 leaves 5 and a request with 3 makes it 3.
        if (q.Skill_Level != -1) kept.Skill_Level = q.Skill_Level;
        if (Tracing())
            Trace({tag, adding ? "Record.Add" : "Record.Amend", "STU:" + q.Skill_Template_Ref,
                   "SUR:" + q.Skill_Unique_Ref, "SL:" + std::to_string(kept.Skill_Level)});
        AnswerChange(call, q.Skill_Template_Ref, q.Skill_Template_Ref, q.Skill_Unique_Ref,
                     adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

// Does not look the template up, only the item, so items that outlive their template are still
// found here by their pair of references.
void TSkillTemplateAdministration::DeleteSkillTemplateItem(TICDClientConn* connection, int32_t invokeId,
                                                    std::string_view record)
{
    const TChangeCall call{"DeleteSkillTemplateItem", connection, invokeId, SkillTemplateItemFamily};
    const char* const tag = call.Tag;
    RunChangeHandler(tag, "1112", "3", false, connection, invokeId, [&] {
        common::TReferenceRequest q;
        const bool decoded = common::DecodeReferencePairRequest(record, q);
        TraceClientLine(call, "Information", {"PUR:" + q.First, "SUR:" + q.Second});
        if (!decoded) return RefuseClientLine(call, common::ICDEC_UNKNOWN, "Error(ICDEC_UNKNOWN)", {});
        const std::string key = ItemKey(q.First, q.Second);
        // Two empty references would give a key of eighteen blanks; they count as not found
        // without a search. One empty reference is still looked up.
        TICDSkillTemplateItem* item = q.First.empty() && q.Second.empty()
                                          ? nullptr
                                          : SkillTemplateItemFamily.In(configuration_).FindObject(key);
        if (item == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "Error(ICDEC_INVALIDREFERENCE)",
                                {MA(connection), MN(connection), "PUR:" + q.First, "SUR:" + q.Second});
        // Copied out of the stored item as strings: the right check and the broadcast use these,
        // while the row and the list entry go by the request's references.
        const std::string templateRef = item->Skill_Template_Ref.str();
        const std::string skillRef = item->Skill_Unique_Ref.str();
        if (!MayWriteUnder(call, templateRef, skillRef)) return;
        const auto keys = [&](TICDSkillTemplateItemUpdates& s) {
            s.Skill_Template_Ref = q.First;
            s.Skill_Unique_Ref = q.Second;
        };
        if (!WriteConfigurationChange(call, ChangeStatement<TICDSkillTemplateItemUpdates>(dbDelete, keys), true,
                                      {"PUR:" + q.First, "SUR:" + q.Second}))
            return;
        if (Tracing()) Trace({tag, "Record.Delete", "STR:" + q.First, "SUR:" + q.Second});
        // The client's own answer and the broadcast are separate calls here, the first with the
        // request's reference, the second with the stored ones.
        Online(connection, invokeId, q.First);
        BroadcastChange(call.Family, templateRef, skillRef, ICDDS_DELETE);
        // Last, because the item pointer must not be used once its entry is gone.
        SkillTemplateItemFamily.Drop(configuration_, key);
    });
}

// The rows are bound to this object, so it has to outlive the dispatcher's use of them.
void TSkillTemplateAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 194, this, &TSkillTemplateAdministration::AmendSkillTemplate);
    Bind(dispatcher, 195, this, &TSkillTemplateAdministration::DeleteSkillTemplate);
    Bind(dispatcher, 197, this, &TSkillTemplateAdministration::AmendSkillTemplateItem);
    Bind(dispatcher, 198, this, &TSkillTemplateAdministration::DeleteSkillTemplateItem);
}

}  // namespace server
