// Records 611-622: the external directory sources from which the directory
// service imports contacts (a source, its field mappings, its connection
// properties, its import rules with their directory groups and conditions),
// and the check the contact handlers make before changing a field that a
// source supplies.
//
// Each change runs on the configuration database and then on the logging
// database; the configuration's result decides the answer, and statements
// the logging database refused go to the update journal. The source and
// mapping lists have no lock of their own: they change under the routing
// lock, taken after the database step; the change notices follow its
// release, in the order the records went.
#include <charconv>
#include <memory>
#include <vector>

#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/configadmin/TConfigAdministrationExternalSources.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/ContactTableStatements.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TExtSourceHeader.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "common/protocol/ExtSourceRequests.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// The families: every change is checked against the sources' "EXS" rights
// (a source's children against their source's), and announced to every
// client as the system's. The three families whose adds draw their key:
// sources (33), mappings (34), rules (35).
const TRecordFamily SourceFamily{"Ext_Source_Header", "EXS", 33, 40, ICDIT_SYSTEM};  // ICDCTE_EXTSOURCEDETAILS
const TRecordFamily MappingFamily{"Ext_Source_Mapping", "EXS", 34, 41, ICDIT_SYSTEM};  // ICDCTE_EXTSOURCEMAPPING
// The 0 says that no key is drawn: a property is identified by its source and its name.
const TRecordFamily PropertyFamily{"Ext_Source_Properties", "EXS", 0, 72, ICDIT_SYSTEM};  // ICDCTE_EXTSOURCEPROPERTY
// Rules, their groups and items have a codec each and a list of their own
// (a new one also joins its parent's index, so each files itself).
constexpr auto RuleFamily =  // ICDCTE_EXTSOURCERULE
    ListedFamily({"Ext_Source_Rule_Header", "EXS", 35, 73, ICDIT_SYSTEM}, common::DecodeExtSourceRuleRequest,
                 &TICDStaticDetails::ExtSourceRuleHeaderList);
// No key is drawn here either: a group entry is named by source, rule and directory group, all
// three given by the request.
constexpr auto RuleGroupFamily =  // ICDCTE_EXTSOURCERULEGROUP
    ListedFamily({"Ext_Source_Rule_Group", "EXS", 0, 74, ICDIT_SYSTEM}, common::DecodeExtSourceRuleGroupRequest,
                 &TICDStaticDetails::ExtSourceRuleGroupList);
// An item is named by source, rule and a sequence number that the client chooses, so it draws no
// key.
constexpr auto RuleItemFamily =  // ICDCTE_EXTSOURCERULEITEM
    ListedFamily({"Ext_Source_Rule_Items", "EXS", 0, 75, ICDIT_SYSTEM}, common::DecodeExtSourceRuleItemRequest,
                 &TICDStaticDetails::ExtSourceRuleItemList);

// One delete notice, sent once the routing lock is released.
struct TNotice {
    // Copies, not references: the records they were read from are already freed when the notice is
    // sent.
    std::string Primary, Secondary, Ternary;
    // Points at one of the family constants above, which live as long as the program, so a notice
    // may outlast the handler step that made it.
    const TRecordFamily* Family;
};

// The delete notices, in the order the records went, each to its family's audience.
void SendDeleteNotices(TConfigAdministrationFrame& admin, const std::vector<TNotice>& notices)
{
    // The deletes push children ahead of their parent: for a rule its items, its groups, then the
    // rule itself; for a source its properties, mappings and rules, then the source. Sending in
    // list order keeps that sequence for the clients.
    for (const TNotice& n : notices)
        admin.ICDEnumerateRecordChangeDetails(n.Primary, n.Secondary, n.Ternary, n.Family->Element,
                                              n.Family->Audience, ICDDS_DELETE);
}

// Key of a rule's group entry, used both in the rule's own index and in the configuration's list.
// Each part is padded to 9 characters, so source "12", rule "7" and group "305" give a key of 27.
// Without the padding, source "1" with rule "23" and source "12" with rule "3" would run together
// as the same text.
std::string RuleGroupKey(std::string_view source, std::string_view rule, std::string_view group)
{
    return PadRight(source, 9, ' ') + PadRight(rule, 9, ' ') + PadRight(group, 9, ' ');
}

// Key of a rule's item: two parts padded to 9 characters, then the plain number. Source "12", rule
// "7" and sequence 5 give 18 characters followed by "5". The number stands last and needs no
// padding to be told apart.
std::string RuleItemKey(std::string_view source, std::string_view rule, int32_t sequence)
{
    return PadRight(source, 9, ' ') + PadRight(rule, 9, ' ') + std::to_string(sequence);
}

// Every row of a rule's groups or items: the delete of one source's rule,
// keyed by source and rule (the table statements key on one row or on the
// whole source).
class TRuleScopeDelete : public TICDDatabaseUpdateItem {
public:
    TRuleScopeDelete(const char* table, std::string source, std::string rule)
        : table_(table), source_(std::move(source)), rule_(std::move(rule))
    {
    }
    // Replaces `text` with one statement that is limited by both references. With table
    // Ext_Source_Rule_Items, source "12" and rule "7" it reads: delete from Ext_Source_Rule_Items
    // where Source_Unique_Ref = '12' and Source_Rule_Unique_Ref = '7'.
    void BuildSQL(std::string& text) override
    {
        text = std::string("delete from ") + table_ + " where Source_Unique_Ref = '" + QuoteText(source_, false) +
               "' and Source_Rule_Unique_Ref = '" + QuoteText(rule_, false) + "'";
    }

private:
    // Just the pointer is kept, and the name goes into the SQL as it stands, so it has to be a
    // literal from the code and not text from a request.
    const char* table_;
    std::string source_;
    std::string rule_;
};

// Takes a rule's items, then its groups, out of the rule's lists and frees
// them from the configuration's lists, with a notice for each.
void RemoveRuleContents(TICDStaticDetails& config, TExtSourceRuleHeader& rule, std::vector<TNotice>& notices)
{
    // The keys are copied first because the loop below deletes from the same list, which must not
    // happen while it is being walked.
    std::vector<std::string> keys;
    {
        // The hold covers just the copying; the braces end it before the deletes start.
        TLockHold itemsHold(rule.RuleItems);
        for (const auto& entry : rule.RuleItems) keys.push_back(entry.Key);
    }
    for (const std::string& key : keys) {
        // The pointer is fetched before the index entry goes, since the index could not find it
        // afterwards.
        TExtSourceRuleItem* item = rule.RuleItems.FindObject(key);
        // The rule's index refers to the item without owning it. Taking the entry out leaves the
        // item alive, so the notice below can still read its fields.
        rule.RuleItems.DeleteObject(key);
        // An entry that is gone by now, or that holds no object, gets no notice and needs no
        // second delete.
        if (item == nullptr) continue;
        notices.push_back({item->Source_Unique_Ref.str(), item->Source_Rule_Unique_Ref.str(),
                           std::to_string(item->Rule_Seq), &RuleItemFamily});
        // The configuration's list owns the item, so this frees it. It has to follow the notice,
        // which copies the item's fields.
        config.ExtSourceRuleItemList->DeleteObject(key);
    }
    // The vector is used again for the groups; item keys left in it would be looked up among the
    // groups.
    keys.clear();
    {
        TLockHold groupsHold(rule.RuleGroups);
        for (const auto& entry : rule.RuleGroups) keys.push_back(entry.Key);
    }
    for (const std::string& key : keys) {
        TExtSourceRuleGroup* group = rule.RuleGroups.FindObject(key);
        // Same order as for the items: out of the index, notice, then out of the owning list.
        rule.RuleGroups.DeleteObject(key);
        if (group == nullptr) continue;
        notices.push_back({group->Source_Unique_Ref.str(), group->Source_Rule_Unique_Ref.str(),
                           group->Directory_Group_Unique_Ref.str(), &RuleGroupFamily});
        config.ExtSourceRuleGroupList->DeleteObject(key);
    }
}

}  // namespace

// --- sources, mappings and properties ------------------------------------------

void TExternalSourceAdministration::ICDAmendExtSourceDetails(TICDClientConn* connection, int32_t invokeId,
                                                     std::string_view record)
{
    // An empty reference adds a source; a filled one must name a stored source. The checks come
    // first, then the key, the database, and the record in memory inside ChangeSources. The answer
    // and the notice follow once that step has returned.
    const TChangeCall call{"ICDAmendExtSourceDetails", connection, invokeId, SourceFamily};
    RunFamilyChange(call, "1555", "ESD", true, [&] {
        common::TExtSourceDetailsRequest q;
        if (!common::DecodeExtSourceDetailsRequest(record, q)) return FailMissingRecord(call);
        TraceChangeRequest(call, {"SUR:" + q.Source_Unique_Ref});
        // The counter moves on between the stages of a handler, so its value tells how far a
        // request got.
        changeStep_ += 100;
        const bool adding = q.Source_Unique_Ref.empty();
        TExtSourceHeader* source = adding ? nullptr : configuration_.ExtSourceHeaderList->FindSourceHeader(q.Source_Unique_Ref);
        // An unknown reference is refused here and not turned into an add, unlike the environment
        // properties.
        if (!adding && source == nullptr) return RefuseReference(call, {"SUR:" + q.Source_Unique_Ref});
        changeStep_ += 100;
        // Checked before DrawKey, so a request without the right uses up no key.
        if (!MayAmend(call, adding, q.Source_Unique_Ref)) return;
        changeStep_ += 100;
        if (adding) {
            // An empty key would make a source nobody can name again.
            q.Source_Unique_Ref = DrawKey(call);
            if (q.Source_Unique_Ref.empty()) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        // Used twice, for the database statement and, through KeepChange, for the record in
        // memory, so both get the same columns. The reference is left out because an amend must
        // not change it.
        const auto fill = [&](TExtSourceHeaderUpdates& s) {
            s.Source_Description = q.Source_Description;
            s.Source_Data_Access = q.Source_Data_Access;
            s.Source_Active = q.Source_Active;
            s.Source_Type = q.Source_Type;
        };
        auto statement = std::make_unique<TExtSourceHeaderUpdates>();
        statement->UpdateType = adding ? dbInsert : dbUpdate;
        // Set after a key was drawn, so the same line serves an insert with its new key and an
        // update that names its row.
        statement->Source_Unique_Ref = q.Source_Unique_Ref;
        fill(*statement);
        TICDDatabaseUpdateList list;
        // The list takes the statement over, and `statement` is empty afterwards; it has to be
        // filled completely before this.
        list.AddUpdate(std::move(statement));
        changeStep_ += 100;
        // A failed write ends the request here, with the source in memory unchanged.
        if (!WriteChange(call, list)) return;
        changeStep_ += 100;
        TraceWritten(call, {"SUR:" + q.Source_Unique_Ref});
        // Adding and filling happen in one ChangeSources step. A new source is in the list before
        // its columns are set, so splitting the step would let others find it half filled.
        ChangeSources([&] {
            if (adding) {
                auto added = std::make_unique<TExtSourceHeader>();
                // `fill` does not write the reference, so a new record has to get it here, before
                // the list takes it.
                added->Source_Unique_Ref = q.Source_Unique_Ref;
                // The plain pointer is taken before the move, since `added` is empty afterwards
                // and KeepChange still needs the record.
                source = added.get();
                configuration_.ExtSourceHeaderList->AddSourceHeader(std::move(added));
            }
            KeepChange<TExtSourceHeaderUpdates>(*source, fill);
        });
        changeStep_ += 100;
        // Answers with the reference, which for an add is the newly drawn one. Here the answer
        // waits for the change in memory, while the other handlers below answer right after the
        // database write.
        Online(connection, invokeId, q.Source_Unique_Ref);
        NotifyChange(call, q.Source_Unique_Ref, std::string(), std::string(), adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

// Deletes a source with everything below it: one batch for the database, then the same records
// from memory, children first, and the notices at the end.
void TExternalSourceAdministration::ICDDeleteExtSourceDetails(TICDClientConn* connection, int32_t invokeId,
                                                      std::string_view record)
{
    const TChangeCall call{"ICDDeleteExtSourceDetails", connection, invokeId, SourceFamily};
    RunFamilyChange(call, "1566", "1", false, [&] {
        common::TReferenceRequest q;
        if (!common::DecodeReferenceRequest(record, q)) return FailMissingRecord(call);
        // Refers to the decoded request and not to the stored source, so it stays usable after the
        // source is freed further down.
        const std::string& reference = q.First;
        TraceChangeRequest(call, {"SUR:" + reference});
        changeStep_ += 100;
        TExtSourceHeader* source = configuration_.ExtSourceHeaderList->FindSourceHeader(reference);
        // An empty reference is refused whatever the look-up returned, so a delete by parent is
        // not built with an empty source reference.
        if (reference.empty() || source == nullptr) return RefuseReference(call, {"SUR:" + reference});
        changeStep_ += 100;
        if (!MayDelete(call, reference)) return;
        changeStep_ += 100;
        TICDDatabaseUpdateList list;
        {
            auto header = std::make_unique<TExtSourceHeaderUpdates>();
            header->UpdateType = dbDelete;
            header->Source_Unique_Ref = reference;
            list.AddUpdate(std::move(header));
            // A generic lambda, because the five child statements have different types but share
            // these three members. DeleteByParent makes the statement cover the whole source where
            // it would otherwise name a single row.
            const auto byParent = [&](auto statement) {
                statement->UpdateType = dbDelete;
                statement->DeleteByParent = true;
                statement->Source_Unique_Ref = reference;
                list.AddUpdate(std::move(statement));
            };
            // Five statements by parent join the header's, six in the batch. A new kind of child
            // needs a line here and a matching step in the removal from memory below, or its
            // records would outlive their source.
            byParent(std::make_unique<TExtSourcePropertyUpdates>());
            byParent(std::make_unique<TExtSourceMappingUpdates>());
            byParent(std::make_unique<TExtSourceRuleHeaderUpdates>());
            byParent(std::make_unique<TExtSourceRuleItemUpdates>());
            byParent(std::make_unique<TExtSourceRuleGroupUpdates>());
        }
        changeStep_ += 100;
        // Nothing in memory has been touched yet, so a refused batch leaves the source and its
        // children in place.
        if (!WriteChange(call, list)) return;
        AnswerWritten(call, reference, {"SUR:" + reference});
        changeStep_ += 100;
        // Declared outside the ChangeSources step because the notices are collected inside it and
        // sent after it.
        std::vector<TNotice> notices;
        ChangeSources([&] {
            // Properties, first to last.
            std::vector<std::pair<std::string, std::string>> properties;  // key, name
            {
                // Keys and names are copied under the hold, since the next loop deletes from this
                // list and the names are needed for the notices.
                TLockHold propertiesHold(source->Properties);
                for (const auto& entry : source->Properties)
                    properties.emplace_back(entry.Key, entry.Object()->Property_Name.str());
            }
            for (const auto& [key, name] : properties) {
                ++changeStep_;
                // Out of the source's index first, then out of the configuration's list, which
                // owns the property. The other way round, the index would hold a pointer to a
                // freed record for a moment.
                source->Properties.DeleteObject(key);
                notices.push_back({reference, name, std::string(), &PropertyFamily});
                configuration_.ExtSourcePropertyList->DeleteObject(key);
            }
            // Mappings.
            while (source->Mappings.Count() > 0) {
                ++changeStep_;
                // Takes the first mapping on each pass. DeleteMapping shortens the list, so three
                // mappings take three passes; without that call the loop would not end.
                TExtSourceMapping* mapping = source->Mappings.Items(0);
                source->Mappings.DeleteMapping(mapping);
                // Placed between the two deletes: the mapping has left the source's index, but it
                // is still alive and can be read.
                notices.push_back(
                    {mapping->Source_Mapping_Unique_Ref.str(), mapping->Source_Unique_Ref.str(), "", &MappingFamily});
                configuration_.ExtSourceMappingList->DeleteMapping(mapping);  // freed here
            }
            // Rules, each with its items and groups.
            std::vector<std::string> rules;
            {
                // The rule keys are copied for the same reason as the properties: the loop below
                // deletes from this list.
                TLockHold headersHold(source->RuleHeaders);
                for (const auto& entry : source->RuleHeaders) rules.push_back(entry.Key);
            }
            for (const std::string& ruleKey : rules) {
                changeStep_ += 10;
                TExtSourceRuleHeader* rule = source->RuleHeaders.FindObject(ruleKey);
                source->RuleHeaders.DeleteObject(ruleKey);
                if (rule == nullptr) continue;
                // The rule's own lists are emptied while the rule still exists; its notice comes
                // next, and its delete from the owning list comes last.
                RemoveRuleContents(configuration_, *rule, notices);
                notices.push_back({rule->Source_Rule_Unique_Ref.str(), rule->Source_Unique_Ref.str(), "", &RuleFamily});
                configuration_.ExtSourceRuleHeaderList->DeleteObject(ruleKey);
            }
            // Follows the children, because the loops above reach them through `source`.
            configuration_.ExtSourceHeaderList->DeleteSourceHeader(source);  // freed here
            // Clears the captured pointer, which would otherwise still name the freed source in
            // the code after this step.
            source = nullptr;
        });
        // The source's own notice goes last and is built from the request's reference, as the
        // record no longer exists.
        notices.push_back({reference, std::string(), std::string(), &SourceFamily});
        SendDeleteNotices(*this, notices);
    });
}

// Adds or changes one field mapping of a source. The source must exist and be writable by the
// client, and the mapping is then looked up within that source.
void TExternalSourceAdministration::ICDAmendExtSourceMapping(TICDClientConn* connection, int32_t invokeId,
                                                     std::string_view record)
{
    const TChangeCall call{"ICDAmendExtSourceMapping", connection, invokeId, MappingFamily};
    RunFamilyChange(call, "1556", "ESM", true, [&] {
        common::TExtSourceMappingRequest q;
        if (!common::DecodeExtSourceMappingRequest(record, q)) return FailMissingRecord(call);
        TraceChangeRequest(call, {"SMUR:" + q.Source_Mapping_Unique_Ref, "SUR:" + q.Source_Unique_Ref});
        changeStep_ += 100;
        TExtSourceHeader* source = nullptr;
        if (!FindWritableSource(call, q.Source_Unique_Ref, source)) return;
        changeStep_ += 100;
        const bool adding = q.Source_Mapping_Unique_Ref.empty();
        // Searched in this source's own mappings, so a reference that belongs to another source is
        // refused as unknown.
        TExtSourceMapping* mapping = adding ? nullptr : source->Mappings.FindMapping(q.Source_Mapping_Unique_Ref);
        if (!adding && mapping == nullptr) return RefuseReference(call, {"SMUR:" + q.Source_Mapping_Unique_Ref});
        changeStep_ += 100;
        // Neither reference is among these columns: an amend changes what a mapping does, not
        // which source it belongs to.
        const auto fill = [&](TExtSourceMappingUpdates& s) {
            s.Source_Mapping_Description = q.Source_Mapping_Description;
            s.Source_Table = q.Source_Table;
            s.Source_Property = q.Source_Property;
            s.Destination_Table = q.Destination_Table;
            s.Destination_Property = q.Destination_Property;
            s.Default_Value = q.Default_Value;
            s.Direction_Type = q.Direction_Type;
        };
        auto statement = std::make_unique<TExtSourceMappingUpdates>();
        if (adding) {
            statement->UpdateType = dbInsert;
            q.Source_Mapping_Unique_Ref = DrawKey(call);
            // Without a key the insert is dropped before it reaches the database, and the client
            // gets a database error.
            if (q.Source_Mapping_Unique_Ref.empty())
                return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
            statement->Source_Unique_Ref = q.Source_Unique_Ref;
        } else {
            statement->UpdateType = dbUpdate;
            statement->Source_Unique_Ref = mapping->Source_Unique_Ref.str();
        }
        statement->Source_Mapping_Unique_Ref = q.Source_Mapping_Unique_Ref;
        fill(*statement);
        TICDDatabaseUpdateList list;
        list.AddUpdate(std::move(statement));
        changeStep_ += 100;
        // Until this succeeds, neither the source's index nor the configuration's list has been
        // changed.
        if (!WriteChange(call, list)) return;
        AnswerWritten(call, q.Source_Mapping_Unique_Ref,
                      {"SMUR:" + q.Source_Mapping_Unique_Ref, "SUR:" + q.Source_Unique_Ref});
        ChangeSources([&] {
            if (adding) {
                auto added = std::make_unique<TExtSourceMapping>();
                added->Source_Mapping_Unique_Ref = q.Source_Mapping_Unique_Ref;
                added->Source_Unique_Ref = q.Source_Unique_Ref;
                mapping = added.get();
                // The source's index gets a plain pointer and the configuration's list takes
                // ownership. Both hold the same object, so filling it once below is enough.
                source->Mappings.AddMapping(mapping);
                configuration_.ExtSourceMappingList->AddMapping(std::move(added));
            }
            // Runs for an add and an amend alike, inside the same step, so a new mapping is filled
            // before the step ends.
            KeepChange<TExtSourceMappingUpdates>(*mapping, fill);
        });
        NotifyChange(call, q.Source_Mapping_Unique_Ref, q.Source_Unique_Ref, std::string(),
                     adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

// The request names just the mapping; the source it belongs to is read from the stored record and
// decides the right.
void TExternalSourceAdministration::ICDDeleteExtSourceMapping(TICDClientConn* connection, int32_t invokeId,
                                                      std::string_view record)
{
    const TChangeCall call{"ICDDeleteExtSourceMapping", connection, invokeId, MappingFamily};
    RunFamilyChange(call, "1561", "1", false, [&] {
        common::TReferenceRequest q;
        if (!common::DecodeReferenceRequest(record, q)) return FailMissingRecord(call);
        const std::string& reference = q.First;
        TraceChangeRequest(call, {"SMUR:" + reference});
        changeStep_ += 100;
        TExtSourceMapping* mapping =
            reference.empty() ? nullptr : configuration_.ExtSourceMappingList->FindMapping(reference);
        if (mapping == nullptr) return RefuseReference(call, {"SMUR:" + reference});
        // A copy, because the mapping is freed before the notice needs its source.
        const std::string sourceRef = mapping->Source_Unique_Ref.str();
        if (!MayWrite(call, sourceRef)) return;
        changeStep_ += 100;
        auto statement = std::make_unique<TExtSourceMappingUpdates>();
        statement->UpdateType = dbDelete;
        statement->Source_Mapping_Unique_Ref = mapping->Source_Mapping_Unique_Ref.str();
        TICDDatabaseUpdateList list;
        list.AddUpdate(std::move(statement));
        if (!WriteChange(call, list)) return;
        AnswerWritten(call, reference, {"SMUR:" + reference});
        ChangeSources([&] {
            // The source is looked up again by its reference. If it is not there, the index step
            // is skipped and the mapping still leaves the configuration's list.
            if (TExtSourceHeader* source = configuration_.ExtSourceHeaderList->FindSourceHeader(sourceRef))
                source->Mappings.DeleteMapping(mapping);
            // Last, since this frees the mapping and the index step above still needs the pointer.
            configuration_.ExtSourceMappingList->DeleteMapping(mapping);  // freed here
        });
        NotifyChange(call, reference, sourceRef, std::string(), ICDDS_DELETE);
    });
}

// Adds or changes one connection property. There is no reference of its own to tell the two apart:
// a name found in the source means an amend, an unknown name means an add.
void TExternalSourceAdministration::ICDAmendExtSourceProperty(TICDClientConn* connection, int32_t invokeId,
                                                      std::string_view record)
{
    const TChangeCall call{"ICDAmendExtSourceProperty", connection, invokeId, PropertyFamily};
    RunFamilyChange(call, "1557", "ESP", true, [&] {
        common::TExtSourcePropertyRequest q;
        if (!common::DecodeExtSourcePropertyRequest(record, q)) return FailMissingRecord(call);
        // The property's data may be a secret: no trace carries it.
        TraceChangeRequest(call, {"SUR:" + q.Source_Unique_Ref, "PN:" + q.Property_Name});
        changeStep_ += 100;
        // Both parts of the key are needed, and the answer differs from that for an unknown
        // source: a missing part is a parameter error, not a reference error.
        if (q.Source_Unique_Ref.empty() || q.Property_Name.empty())
            return RefuseParam(call, {"SUR:" + q.Source_Unique_Ref, "PN:" + q.Property_Name});
        TExtSourceHeader* source = nullptr;
        if (!FindWritableSource(call, q.Source_Unique_Ref, source)) return;
        changeStep_ += 100;
        // The look-up ignores case and outer blanks. With "Host" stored, a request for " host "
        // amends that record instead of adding a second one.
        TExtSourceProperty* property = source->Properties.FindSourcePropertyByName(TrimBlanks(q.Property_Name));
        const bool adding = property == nullptr;
        // The data is the one column an amend may change; the stored spelling of the name stays.
        const auto fill = [&](TExtSourcePropertyUpdates& s) { s.Property_Data = q.Property_Data; };
        auto statement = std::make_unique<TExtSourcePropertyUpdates>();
        statement->UpdateType = adding ? dbInsert : dbUpdate;
        statement->Source_Unique_Ref = q.Source_Unique_Ref;
        // An amend finds the row by the name it is stored under (the look-up
        // ignored case and blanks).
        statement->Property_Name = adding ? q.Property_Name : property->Property_Name.str();
        fill(*statement);
        changeStep_ += 100;
        if (!WriteChange(call, std::move(statement))) return;
        AnswerWritten(call, q.Source_Unique_Ref, {"SUR:" + q.Source_Unique_Ref, "PN:" + q.Property_Name});
        if (adding) {
            auto added = std::make_unique<TExtSourceProperty>();
            // Both key fields are set before the lists take the record. The delete handler later
            // finds it by ExtSourcePropertyKey, built from these same two fields.
            added->Source_Unique_Ref = q.Source_Unique_Ref;
            added->Property_Name = q.Property_Name;
            property = added.get();
            source->Properties.AddSourceProperty(property);
            configuration_.ExtSourcePropertyList->AddSourceProperty(std::move(added));
        }
        // Also fills a new property, whose data has not been set up to this point.
        KeepChange<TExtSourcePropertyUpdates>(*property, fill);
        changeStep_ += 100;
        // The hook is optional and is skipped when none is set. It runs after KeepChange, so it
        // gets the stored name together with the new data.
        if (Seams.SetZelkConnectionProperty)
            Seams.SetZelkConnectionProperty(property->Property_Name.str(), property->Property_Data.str());
        NotifyChange(call, q.Source_Unique_Ref, q.Property_Name, std::string(), adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

// The source and the name come as arguments, read by the receive step; `record` is just tested for
// being empty.
void TExternalSourceAdministration::ICDDeleteExtSourceProperty(TICDClientConn* connection, int32_t invokeId,
                                                       std::string_view record, const std::string& sourceRef,
                                                       const std::string& name)
{
    const TChangeCall call{"ICDDeleteExtSourceProperty", connection, invokeId, PropertyFamily};
    RunFamilyChange(call, "1562", "1", false, [&] {
        if (record.empty()) return FailMissingRecord(call);
        TraceChangeRequest(call, {"SUR:" + sourceRef, "PN:" + name});
        changeStep_ += 100;
        TExtSourceHeader* source = nullptr;
        if (!FindWritableSource(call, sourceRef, source)) return;
        TExtSourceProperty* property = source->Properties.FindSourcePropertyByName(TrimBlanks(name));
        if (property == nullptr) return RefuseReference(call, {"SUR:" + sourceRef, "PN:" + name});
        changeStep_ += 100;
        // The property found (case and blanks ignored) is the one that goes,
        // in the databases and in memory.
        const std::string storedName = property->Property_Name.str();
        auto statement = std::make_unique<TExtSourcePropertyUpdates>();
        statement->UpdateType = dbDelete;
        statement->Source_Unique_Ref = sourceRef;
        statement->Property_Name = storedName;
        if (!WriteChange(call, std::move(statement))) return;
        AnswerWritten(call, sourceRef, {"SUR:" + sourceRef, "PN:" + name});
        // Built while the property still exists, from its stored spelling. The request's own
        // spelling could differ in case or blanks and miss the entry.
        const std::string key = ExtSourcePropertyKey(property->Source_Unique_Ref, storedName);
        // The index entry goes before the owning list frees the property, so no entry is left
        // pointing at it.
        source->Properties.DeleteObject(key);
        configuration_.ExtSourcePropertyList->DeleteObject(key);  // freed here
        NotifyChange(call, sourceRef, name, std::string(), ICDDS_DELETE);
    });
}

// Tells whether a contact's field may be changed by hand. A contact without a known source may be
// changed freely; otherwise the source's state and the direction of its mapping decide.
bool TExternalSourceAdministration::IsExtSourceFieldWritable(std::string_view contactHeader, std::string_view field) const
{
    // The source reference takes 10 bytes from offset 34 of the contact header, bytes 34 to 43.
    constexpr size_t SourceOffset = 34;
    constexpr size_t SourceBytes = 10;
    // A header shorter than 44 bytes cannot hold the reference and counts as having no source, as
    // does a server without a source list.
    if (contactHeader.size() < SourceOffset + SourceBytes || !configuration_.ExtSourceHeaderList) return true;
    std::string_view sourceRef = contactHeader.substr(SourceOffset, SourceBytes);
    // The field may end with a NUL or be filled with blanks. "12", a NUL and leftover bytes gives
    // "12", and so does "12" followed by eight blanks. Without a NUL, find returns npos and the
    // whole field is kept.
    sourceRef = TrimBlanks(sourceRef.substr(0, sourceRef.find('\0')));
    const TExtSourceHeader* source =
        sourceRef.empty() ? nullptr : configuration_.ExtSourceHeaderList->FindSourceHeader(sourceRef);
    if (source == nullptr) return true;
    // A source marked "N" answers no for the whole contact, before a mapping is looked at.
    if (source->Source_Active.str() == "N") return false;
    std::string direction;
    // A field is held back when a mapping has it as destination and the direction is exactly "R".
    // With no mapping, or another direction, it may be written. `direction` is read just when the
    // look-up found something.
    return !(source->Mappings.FindDirectionByDestination(field, direction) && direction == "R");
}

// --- rules, rule groups and rule items ----------------------------------------

void TExternalSourceAdministration::ICDAmendExtSourceRuleDetails(TICDClientConn* connection, int32_t invokeId,
                                                         std::string_view record)
{
    // An empty rule reference adds a rule to the source and a filled one must name a rule of that
    // source. The source itself is checked first in both cases.
    const TChangeCall call{"ICDAmendExtSourceRuleDetails", connection, invokeId, RuleFamily};
    RunFamilyChange(call, "1558", "ESRD", true, [&] {
        common::TExtSourceRuleRequest q;
        if (!RuleFamily.Decode(record, q)) return FailMissingRecord(call);
        TraceChangeRequest(call, {"SUR:" + q.Source_Unique_Ref, "SRUR:" + q.Source_Rule_Unique_Ref});
        changeStep_ += 100;
        TExtSourceHeader* source = nullptr;
        if (!FindWritableSource(call, q.Source_Unique_Ref, source)) return;
        const bool adding = q.Source_Rule_Unique_Ref.empty();
        // Searched among this source's rules, so a rule of another source is not found and is
        // refused.
        TExtSourceRuleHeader* rule = adding ? nullptr : source->RuleHeaders.FindObject(q.Source_Rule_Unique_Ref);
        if (!adding && rule == nullptr) return RefuseReference(call, {"SRUR:" + q.Source_Rule_Unique_Ref});
        changeStep_ += 100;
        // Shared by the statement and the record in memory. The two references are missing because
        // they name the row and stay as they are in an amend.
        const auto fill = [&](TExtSourceRuleHeaderUpdates& s) {
            s.Contact_Type = q.Contact_Type;
            s.BLF_Ind = q.BLF_Ind;
            s.Rule_Name = q.Rule_Name;
        };
        auto statement = std::make_unique<TExtSourceRuleHeaderUpdates>();
        if (adding) {
            statement->UpdateType = dbInsert;
            q.Source_Rule_Unique_Ref = DrawKey(call);
            // An empty key stops the add before anything is written.
            if (q.Source_Rule_Unique_Ref.empty()) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
            statement->Source_Unique_Ref = q.Source_Unique_Ref;
            statement->Source_Rule_Unique_Ref = q.Source_Rule_Unique_Ref;
        } else {
            statement->UpdateType = dbUpdate;
            statement->Source_Unique_Ref = rule->Source_Unique_Ref.str();
            statement->Source_Rule_Unique_Ref = rule->Source_Rule_Unique_Ref.str();
        }
        fill(*statement);
        TICDDatabaseUpdateList list;
        list.AddUpdate(std::move(statement));
        changeStep_ += 100;
        if (!WriteChange(call, list)) return;
        AnswerWritten(call, q.Source_Rule_Unique_Ref,
                      {"SUR:" + q.Source_Unique_Ref, "SRUR:" + q.Source_Rule_Unique_Ref});
        if (adding) {
            auto added = std::make_unique<TExtSourceRuleHeader>();
            added->Source_Rule_Unique_Ref = q.Source_Rule_Unique_Ref;
            added->Source_Unique_Ref = q.Source_Unique_Ref;
            rule = added.get();
            // The source's index and the configuration's list use the same key for the same
            // object. The deletes rely on this, as they take it out of both by that one key.
            source->RuleHeaders.AddOrReplaceObject(q.Source_Rule_Unique_Ref, rule);
            RuleFamily.In(configuration_).AddOrReplaceObject(q.Source_Rule_Unique_Ref, std::move(added));
        }
        // For an add this is where the new rule gets its type, indicator and name; until here it
        // has just its references.
        KeepChange<TExtSourceRuleHeaderUpdates>(*rule, fill);
        NotifyChange(call, q.Source_Rule_Unique_Ref, q.Source_Unique_Ref, std::string(),
                     adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

// Deletes one rule with its groups and items. The rule is found by the first reference of the
// pair, and the source that decides the right is the one stored in the rule.
void TExternalSourceAdministration::ICDDeleteExtSourceRuleDetails(TICDClientConn* connection, int32_t invokeId,
                                                          std::string_view record)
{
    const TChangeCall call{"ICDDeleteExtSourceRuleDetails", connection, invokeId, RuleFamily};
    RunFamilyChange(call, "1565", "1", false, [&] {
        common::TReferenceRequest q;  // the rule, then the source
        if (!common::DecodeReferencePairRequest(record, q)) return FailMissingRecord(call);
        const std::string& ruleRef = q.First;
        TraceChangeRequest(call, {"SRUR:" + ruleRef, "SUR:" + q.Second});
        changeStep_ += 100;
        TExtSourceRuleHeader* rule = RuleFamily.Find(configuration_, ruleRef);
        if (rule == nullptr) return RefuseReference(call, {"SRUR:" + ruleRef});
        // Copied out of the rule, because the statements, the answer and the trace need it as text
        // of its own.
        const std::string sourceRef = rule->Source_Unique_Ref.str();
        TExtSourceHeader* source = configuration_.ExtSourceHeaderList->FindSourceHeader(sourceRef);
        if (source == nullptr) return RefuseReference(call, {"SUR:" + sourceRef});
        if (!MayWrite(call, sourceRef)) return;
        changeStep_ += 100;
        TICDDatabaseUpdateList list;
        auto header = std::make_unique<TExtSourceRuleHeaderUpdates>();
        header->UpdateType = dbDelete;
        header->Source_Unique_Ref = sourceRef;
        header->Source_Rule_Unique_Ref = ruleRef;
        list.AddUpdate(std::move(header));
        // Only this rule's groups and items: the other rules of the source keep theirs.
        list.AddUpdate(std::make_unique<TRuleScopeDelete>("Ext_Source_Rule_Group", sourceRef, ruleRef));
        // Three statements in one batch: the rule's header, its groups and its items.
        list.AddUpdate(std::make_unique<TRuleScopeDelete>("Ext_Source_Rule_Items", sourceRef, ruleRef));
        if (!WriteChange(call, list)) return;
        AnswerWritten(call, ruleRef, {"SRUR:" + ruleRef, "SUR:" + sourceRef});
        std::vector<TNotice> notices;
        // Has to run while the rule exists, since it empties the rule's own lists and collects the
        // notices for its items and groups.
        RemoveRuleContents(configuration_, *rule, notices);
        // The rule leaves the source's index before the next line frees it.
        source->RuleHeaders.DeleteObject(ruleRef);
        RuleFamily.Drop(configuration_, ruleRef);  // freed here
        notices.push_back({ruleRef, q.Second, std::string(), &RuleFamily});
        SendDeleteNotices(*this, notices);
    });
}

// Ties a directory group to a rule with a maximum of records, or changes the maximum of an
// existing tie. The three references name the entry, so no key is drawn.
void TExternalSourceAdministration::ICDAmendExtSourceRuleGroup(TICDClientConn* connection, int32_t invokeId,
                                                       std::string_view record)
{
    const TChangeCall call{"ICDAmendExtSourceRuleGroup", connection, invokeId, RuleGroupFamily};
    RunFamilyChange(call, "1559", "ESRG", true, [&] {
        common::TExtSourceRuleGroupRequest q;
        if (!RuleGroupFamily.Decode(record, q)) return FailMissingRecord(call);
        // Short names for the three references; they point into `q`, which lives until the handler
        // body ends.
        const std::string& s = q.Source_Unique_Ref;
        const std::string& r = q.Source_Rule_Unique_Ref;
        const std::string& g = q.Directory_Group_Unique_Ref;
        TraceChangeRequest(call, {"SUR:" + s, "SRUR:" + r, "DGUR:" + g});
        changeStep_ += 100;
        if (s.empty() || r.empty() || g.empty()) return RefuseParam(call, {"SUR:" + s, "SRUR:" + r, "DGUR:" + g});
        TExtSourceRuleHeader* rule = nullptr;
        if (!FindSourceRule(call, s, r, rule)) return;
        changeStep_ += 100;
        TICDDatabases* databases = databases_ ? databases_() : nullptr;
        // Directory groups are looked up in the database here, not in memory. When no database is
        // at hand the group cannot be confirmed, and the request is refused like one for an
        // unknown group.
        if (databases == nullptr ||
            !databases->Lookups.RecordExists("Directory_Groups", "Directory_Group_Unique_Ref", g))
            return RefuseReference(call, {"DGUR:" + g});
        const std::string key = RuleGroupKey(s, r, g);
        TExtSourceRuleGroup* group = rule->RuleGroups.FindObject(key);
        // Only a real change is written. With 50 stored, a request for 50 is refused as already
        // done, while one for 100 goes on as an update.
        if (group != nullptr && group->Max_Records == q.Max_Records)
            return Refuse(call, common::ICDEC_ALREADY, "ICDEC_ALREADY", {"SUR:" + s, "SRUR:" + r, "DGUR:" + g});
        changeStep_ += 100;
        const auto fill = [&](TExtSourceRuleGroupUpdates& statement) { statement.Max_Records = q.Max_Records; };
        auto statement = std::make_unique<TExtSourceRuleGroupUpdates>();
        statement->UpdateType = group == nullptr ? dbInsert : dbUpdate;
        statement->Source_Unique_Ref = s;
        statement->Source_Rule_Unique_Ref = r;
        statement->Directory_Group_Unique_Ref = g;
        fill(*statement);
        if (!WriteChange(call, std::move(statement))) return;
        AnswerWritten(call, s, {"SUR:" + s, "SRUR:" + r, "DGUR:" + g});
        if (group == nullptr) {
            auto added = std::make_unique<TExtSourceRuleGroup>();
            // The pointer is kept before the move and also serves as the record that KeepChange
            // fills below.
            group = added.get();
            group->Source_Unique_Ref = s;
            group->Source_Rule_Unique_Ref = r;
            group->Directory_Group_Unique_Ref = g;
            // The rule's index gets the plain pointer first; the configuration's list then takes
            // ownership under the same key.
            rule->RuleGroups.AddOrReplaceObject(key, group);
            RuleGroupFamily.In(configuration_).AddOrReplaceObject(key, std::move(added));
        }
        KeepChange<TExtSourceRuleGroupUpdates>(*group, fill);
        // Announced as an add also when only the maximum changed.
        NotifyChange(call, s, r, g, ICDDS_ADD);
    });
}

// The three references come as arguments from the receive step, and `record` just has to be
// non-empty. Source, rule, directory group and the entry itself must all be found before anything
// is deleted.
void TExternalSourceAdministration::ICDDeleteExtSourceRuleGroup(TICDClientConn* connection, int32_t invokeId,
                                                        std::string_view record, const std::string& s,
                                                        const std::string& r, const std::string& g)
{
    const TChangeCall call{"ICDDeleteExtSourceRuleGroup", connection, invokeId, RuleGroupFamily};
    RunFamilyChange(call, "1564", "1", false, [&] {
        if (record.empty()) return FailMissingRecord(call);
        TraceChangeRequest(call, {"SUR:" + s, "SRUR:" + r, "DGUR:" + g});
        changeStep_ += 100;
        TExtSourceRuleHeader* rule = nullptr;
        if (!FindSourceRule(call, s, r, rule)) return;
        TICDDatabases* databases = databases_ ? databases_() : nullptr;
        // The order of the tests matters: an empty group or a missing database ends the condition
        // before Lookups is used.
        if (g.empty() || databases == nullptr ||
            !databases->Lookups.RecordExists("Directory_Groups", "Directory_Group_Unique_Ref", g))
            return RefuseReference(call, {"DGUR:" + g});
        const std::string key = RuleGroupKey(s, r, g);
        // Asks the configuration's list and not the rule's index; both hold the entry under the
        // same key.
        if (RuleGroupFamily.In(configuration_).FindObject(key) == nullptr)
            return RefuseReference(call, {"SUR:" + s, "SRUR:" + r, "DGUR:" + g});
        changeStep_ += 100;
        auto statement = std::make_unique<TExtSourceRuleGroupUpdates>();
        statement->UpdateType = dbDelete;
        statement->Source_Unique_Ref = s;
        statement->Source_Rule_Unique_Ref = r;
        statement->Directory_Group_Unique_Ref = g;
        if (!WriteChange(call, std::move(statement))) return;
        AnswerWritten(call, s, {"SUR:" + s, "SRUR:" + r, "DGUR:" + g});
        // Index first, owning list second, so the rule does not keep a pointer to a freed entry.
        rule->RuleGroups.DeleteObject(key);
        RuleGroupFamily.Drop(configuration_, key);  // freed here
        NotifyChange(call, s, r, g, ICDDS_DELETE);
    });
}

// Adds or changes one condition of a rule. The client picks the sequence number: one that the rule
// already has means an amend, a new one means an add.
void TExternalSourceAdministration::ICDAmendExtSourceRuleItem(TICDClientConn* connection, int32_t invokeId,
                                                      std::string_view record)
{
    const TChangeCall call{"ICDAmendExtSourceRuleItem", connection, invokeId, RuleItemFamily};
    RunFamilyChange(call, "1560", "ESRG", true, [&] {
        common::TExtSourceRuleItemRequest q;
        if (!RuleItemFamily.Decode(record, q)) return FailMissingRecord(call);
        const std::string& s = q.Source_Unique_Ref;
        const std::string& r = q.Source_Rule_Unique_Ref;
        const std::string seq = std::to_string(q.Rule_Seq);
        TraceChangeRequest(call, {"SUR:" + s, "SRUR:" + r, "RS:" + seq});
        changeStep_ += 100;
        // Sequence 0 is allowed, a negative one is not. The property name and the operator must be
        // filled, while the value may be empty and is not tested.
        if (s.empty() || r.empty() || q.Rule_Seq < 0 || q.Property_Name.empty() || q.Rule_Operator.empty())
            return RefuseParam(call, {"SUR:" + s, "SRUR:" + r, "RS:" + seq, "PN:" + q.Property_Name,
                                      "PV:" + q.Property_Value, "RO:" + q.Rule_Operator});
        TExtSourceRuleHeader* rule = nullptr;
        if (!FindSourceRule(call, s, r, rule)) return;
        changeStep_ += 100;
        const std::string key = RuleItemKey(s, r, q.Rule_Seq);
        TExtSourceRuleItem* item = rule->RuleItems.FindObject(key);
        const bool adding = item == nullptr;
        // The parameter is called `statement` because `s` already names the source reference here.
        const auto fill = [&](TExtSourceRuleItemUpdates& statement) {
            statement.Property_Name = q.Property_Name;
            statement.Property_Value = q.Property_Value;
            statement.Rule_Operator = q.Rule_Operator;
        };
        auto statement = std::make_unique<TExtSourceRuleItemUpdates>();
        statement->UpdateType = adding ? dbInsert : dbUpdate;
        statement->Source_Unique_Ref = s;
        statement->Source_Rule_Unique_Ref = r;
        // The sequence is part of what names the row, so it is set for an update too, next to the
        // two references.
        statement->Rule_Seq = q.Rule_Seq;
        fill(*statement);
        if (!WriteChange(call, std::move(statement))) return;
        AnswerWritten(call, s, {"SUR:" + s, "SRUR:" + r, "RS:" + seq});
        if (adding) {
            auto added = std::make_unique<TExtSourceRuleItem>();
            item = added.get();
            item->Source_Unique_Ref = s;
            item->Source_Rule_Unique_Ref = r;
            item->Rule_Seq = q.Rule_Seq;
            // Both lists use the key from RuleItemKey, so RemoveRuleContents and the delete below
            // can clear them with one key.
            rule->RuleItems.AddOrReplaceObject(key, item);
            RuleItemFamily.In(configuration_).AddOrReplaceObject(key, std::move(added));
        }
        KeepChange<TExtSourceRuleItemUpdates>(*item, fill);
        // The third reference of the notice is the sequence as text, since notices carry strings.
        NotifyChange(call, s, r, seq, adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

// Deletes one condition of a rule. The sequence arrives as text and must be a whole number of 0 or
// more before it can be used in the key.
void TExternalSourceAdministration::ICDDeleteExtSourceRuleItem(TICDClientConn* connection, int32_t invokeId,
                                                       std::string_view record, const std::string& s,
                                                       const std::string& r, const std::string& sequence)
{
    // Its trace lines carry the rule delete's name, as the directory service expects.
    const TChangeCall call{"ICDDeleteExtSourceRuleDetails", connection, invokeId, RuleItemFamily};
    RunFamilyChange(call, "1563", "1", false, [&] {
        if (record.empty()) return FailMissingRecord(call);
        // -1 stands for "no usable number" and is caught by the same test as a negative sequence.
        int32_t seq = -1;
        const auto parsed = std::from_chars(sequence.data(), sequence.data() + sequence.size(), seq);
        // The whole text has to be consumed: "12" gives 12, while "12a" stops at the letter and
        // becomes -1. An empty text, a leading blank or a number too large for 32 bits reports an
        // error and becomes -1 as well.
        if (parsed.ec != std::errc() || parsed.ptr != sequence.data() + sequence.size()) seq = -1;
        // Shows the text as received, so a sequence that could not be read can still be seen in
        // the trace.
        TraceChangeRequest(call, {"SUR:" + s, "SRUR:" + r, "RS:" + sequence});
        changeStep_ += 100;
        if (s.empty() || r.empty() || seq < 0) return RefuseParam(call, {"SUR:" + s, "SRUR:" + r, "RS:" + sequence});
        TExtSourceRuleHeader* rule = nullptr;
        if (!FindSourceRule(call, s, r, rule)) return;
        // Built from the number and not from the text, so "007" finds the item stored under 7.
        const std::string key = RuleItemKey(s, r, seq);
        if (rule->RuleItems.FindObject(key) == nullptr)
            return RefuseReference(call, {"SUR:" + s, "SRUR:" + r, "RS:" + sequence});
        changeStep_ += 100;
        auto statement = std::make_unique<TExtSourceRuleItemUpdates>();
        statement->UpdateType = dbDelete;
        statement->Source_Unique_Ref = s;
        statement->Source_Rule_Unique_Ref = r;
        statement->Rule_Seq = seq;
        if (!WriteChange(call, std::move(statement))) return;
        AnswerWritten(call, s, {"SUR:" + s, "SRUR:" + r, "RS:" + sequence});
        // The rule's index lets go of the item before the owning list frees it.
        rule->RuleItems.DeleteObject(key);
        RuleItemFamily.Drop(configuration_, key);  // freed here
        // Announces the number as it was read, so a request for "007" is reported as "7", the form
        // the add used.
        NotifyChange(call, s, r, std::to_string(seq), ICDDS_DELETE);
    });
}

// Finds a rule within a source the client may write. When it returns false the refusal for an
// unknown source or rule has been given and the caller just returns; `rule` may be used only after
// true.
bool TExternalSourceAdministration::FindSourceRule(const TChangeCall& call, const std::string& sourceRef,
                                           const std::string& ruleRef, TExtSourceRuleHeader*& rule)
{
    TExtSourceHeader* source = nullptr;
    if (!FindWritableSource(call, sourceRef, source)) return false;
    // An empty reference is treated like an unknown one, without searching the list.
    rule = ruleRef.empty() ? nullptr : source->RuleHeaders.FindObject(ruleRef);
    if (rule == nullptr) {
        RefuseReference(call, {"SRUR:" + ruleRef});
        return false;
    }
    return true;
}

// The check in front of the changes to a source's children: the source must exist and the client
// must hold its write right. `source` is filled before the right is tested, so callers have to go
// by the result and not by the pointer.
bool TExternalSourceAdministration::FindWritableSource(const TChangeCall& call, const std::string& sourceRef,
                                               TExtSourceHeader*& source)
{
    // An empty reference skips the search and is refused like an unknown source.
    source = sourceRef.empty() ? nullptr : configuration_.ExtSourceHeaderList->FindSourceHeader(sourceRef);
    if (source == nullptr) {
        RefuseReference(call, {"SUR:" + sourceRef});
        return false;
    }
    // The source's children are written under the source's own write right.
    return MayWrite(call, sourceRef);
}

// Most requests carry what they need in their record and are bound directly. The deletes of a
// property, a rule group and a rule item need references from the server's current request and get
// a lambda each.
void TExternalSourceAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 611, this, &TExternalSourceAdministration::ICDAmendExtSourceDetails);
    Bind(dispatcher, 612, this, &TExternalSourceAdministration::ICDDeleteExtSourceDetails);
    Bind(dispatcher, 613, this, &TExternalSourceAdministration::ICDAmendExtSourceMapping);
    Bind(dispatcher, 614, this, &TExternalSourceAdministration::ICDDeleteExtSourceMapping);
    Bind(dispatcher, 615, this, &TExternalSourceAdministration::ICDAmendExtSourceProperty);
    Bind(dispatcher, 617, this, &TExternalSourceAdministration::ICDAmendExtSourceRuleDetails);
    Bind(dispatcher, 618, this, &TExternalSourceAdministration::ICDDeleteExtSourceRuleDetails);
    Bind(dispatcher, 619, this, &TExternalSourceAdministration::ICDAmendExtSourceRuleGroup);
    Bind(dispatcher, 621, this, &TExternalSourceAdministration::ICDAmendExtSourceRuleItem);
    // The texts of 616, 620 and 622 are those the receive step read.
    dispatcher.SetHandler(616, [this](TICDClientConn* connection, int32_t invokeId, const TRequestData& data) {
        // The lambda captures `this` and reads the server's current references when the request
        // runs, not when it is installed. They must therefore still belong to this request at that
        // moment. The first is the source, the second the property's name.
        ICDDeleteExtSourceProperty(connection, invokeId, data.Record, server_.CurrentPrimaryReference,
                                   server_.CurrentSecondaryReference);
    });
    dispatcher.SetHandler(620, [this](TICDClientConn* connection, int32_t invokeId, const TRequestData& data) {
        // Source, rule and directory group, in the order in which RuleGroupKey joins them.
        ICDDeleteExtSourceRuleGroup(connection, invokeId, data.Record, server_.CurrentPrimaryReference,
                                    server_.CurrentSecondaryReference, server_.CurrentThirdReference);
    });
    dispatcher.SetHandler(622, [this](TICDClientConn* connection, int32_t invokeId, const TRequestData& data) {
        // The third reference is the item's sequence, still as text; the handler turns it into a
        // number.
        ICDDeleteExtSourceRuleItem(connection, invokeId, data.Record, server_.CurrentPrimaryReference,
                                   server_.CurrentSecondaryReference, server_.CurrentThirdReference);
    });
}

}  // namespace server
