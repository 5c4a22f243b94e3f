// Loaders of the external contact sources: headers, field mappings,
// properties, rule headers, rule items and rule groups. Every row after the
// headers names its source; a row whose source is not loaded is skipped.
#include <memory>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/model/ContactTableStatements.h"
#include "Server/Source/model/CommonModel.h"

namespace server {

using common::TSQLDatabaseConnectionItem;

// Raises failed before the null check, so a call without a configuration returns with it still at
// 1; past that check RunTableLoader is handed the flag with the query and the row callback. This
// loader has to run before the others here: each of them looks its source up in
// ExtSourceHeaderList, so with that list still empty they would drop all their rows.
void TICDConfigurationLoad::FetchExtSourceHeaders(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                  uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Ext_Source_Header", "Ext_Source_Header", [&](const TConfigRow& r) {
        auto s = std::make_unique<TExtSourceHeader>();
        TExtSourceHeaderUpdates::Binding().Load(r, *s);
        // Tests the row's text after trimming, so a column of spaces counts as blank just like an
        // empty one. It follows Load, which could otherwise overwrite the default with the blank
        // column.
        if (TrimBlanks(r.Text("Source_Type")).empty()) s->Source_Type = "LDAP";
        cfg->ExtSourceHeaderList->AddSourceHeader(std::move(s));
    });
}

// A mapping ends up in two lists: ExtSourceMappingList owns it, while the source's Mappings holds
// a plain pointer to the same object. The pointers stay usable only as long as the owning list
// keeps the record.
void TICDConfigurationLoad::FetchExtSourceMappings(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                   uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Ext_Source_Mapping", "Ext_Source_Mapping", [&](const TConfigRow& r) {
        TExtSourceHeader* source = cfg->ExtSourceHeaderList->FindSourceHeader(r.Text("Source_Unique_Ref"));
        if (source == nullptr) return;
        auto m = std::make_unique<TExtSourceMapping>();
        TExtSourceMappingUpdates::Binding().Load(r, *m);
        // The plain pointer is taken while m still owns the mapping; after the std::move below m
        // is empty.
        TExtSourceMapping* raw = m.get();
        source->Mappings.AddMapping(raw);
        cfg->ExtSourceMappingList->AddMapping(std::move(m));
    });
}

// Works like FetchExtSourceMappings, with ExtSourcePropertyList as owner and the source's
// Properties as the second view, but here the owning list is filled first.
void TICDConfigurationLoad::FetchExtSourceProperties(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                     uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Ext_Source_Properties", "Ext_Source_Properties",
                   [&](const TConfigRow& r) {
                       TExtSourceHeader* source =
                           cfg->ExtSourceHeaderList->FindSourceHeader(r.Text("Source_Unique_Ref"));
                       if (source == nullptr) return;
                       auto p = std::make_unique<TExtSourceProperty>();
                       TExtSourcePropertyUpdates::Binding().Load(r, *p);
                       // Kept because p is empty once moved into the owning list, and the source's
                       // list still needs the address.
                       TExtSourceProperty* raw = p.get();
                       // Into the owning list first: a property it replaces
                       // is then replaced in the source's list as well.
                       cfg->ExtSourcePropertyList->AddSourceProperty(std::move(p));
                       source->Properties.AddSourceProperty(raw);
                   });
}

// Rule headers are keyed by Source_Rule_Unique_Ref alone in the owning list, so one reference can
// exist once across all sources. A later row may therefore take over a key that an earlier row
// filed under another source. Run it after the source headers and before the rule items and rule
// groups, which find their rule through the lists filled here.
void TICDConfigurationLoad::FetchExtSourceRuleHeaders(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                      uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Ext_Source_Rule_Header", "Ext_Source_Rule_Header",
                   [&](const TConfigRow& r) {
                       TExtSourceHeader* source =
                           cfg->ExtSourceHeaderList->FindSourceHeader(r.Text("Source_Unique_Ref"));
                       if (source == nullptr) return;
                       auto h = std::make_unique<TExtSourceRuleHeader>();
                       TExtSourceRuleHeaderUpdates::Binding().Load(r, *h);
                       TExtSourceRuleHeader* raw = h.get();
                       // A copy of the reference, used for the lookup, the detach and both
                       // insertions, so it does not depend on h after the move.
                       const std::string key = raw->Source_Rule_Unique_Ref;
                       // Looked up before the replacement, while the old header can still be read
                       // for the source it belongs to. Example: if R1 was loaded under source A
                       // and a new row gives R1 to source B, old->Source_Unique_Ref still says A,
                       // so the entry is taken out of A's list and not searched for in B's.
                       TExtSourceRuleHeader* old = cfg->ExtSourceRuleHeaderList->FindObject(key);
                       if (old != nullptr) {
                           // The rule header it replaces leaves its source's list.
                           if (TExtSourceHeader* s = cfg->ExtSourceHeaderList->FindSourceHeader(old->Source_Unique_Ref))
                               DetachIfListed(s->RuleHeaders, key, old);
                       }
                       // Comes after the detach: replacing the entry gives up the old header, and
                       // a source list still pointing at it would be left with a dangling pointer.
                       cfg->ExtSourceRuleHeaderList->AddOrReplaceObject(key, std::move(h));
                       source->RuleHeaders.AddOrReplaceObject(key, raw);
                   });
}

// A rule item needs both its source and its rule. ExtSourceRuleItemList owns the item and the
// rule's RuleItems points at it, both under the same composite key.
void TICDConfigurationLoad::FetchExtSourceRuleItems(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                    uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Ext_Source_Rule_Items", "Ext_Source_Rule_Items",
                   [&](const TConfigRow& r) {
                       TExtSourceHeader* source =
                           cfg->ExtSourceHeaderList->FindSourceHeader(r.Text("Source_Unique_Ref"));
                       if (source == nullptr) return;
                       // Searches the source's own rules, not the global rule list, so an item
                       // naming a rule that belongs to a different source is dropped.
                       TExtSourceRuleHeader* rule = source->RuleHeaders.FindObject(r.Text("Source_Rule_Unique_Ref"));
                       if (rule == nullptr) return;
                       auto i = std::make_unique<TExtSourceRuleItem>();
                       TExtSourceRuleItemUpdates::Binding().Load(r, *i);
                       // The two references are padded to nine characters so that the parts cannot
                       // run together: source 1 with rule 23 and source 12 with rule 3 would both
                       // begin with 123 if simply joined. The sequence number comes last and needs
                       // no padding. Rows that agree in all three parts share one entry.
                       const std::string key = PadRight(r.Text("Source_Unique_Ref"), 9, ' ') +
                                               PadRight(r.Text("Source_Rule_Unique_Ref"), 9, ' ') +
                                               std::to_string(i->Rule_Seq);
                       TExtSourceRuleItem* raw = i.get();
                       // Into the owning list first; the rule's entry under
                       // the same key then points at the new item.
                       cfg->ExtSourceRuleItemList->AddOrReplaceObject(key, std::move(i));
                       rule->RuleItems.AddOrReplaceObject(key, raw);
                   });
}

// Attaches directory groups to rules, with ExtSourceRuleGroupList as owner and the rule's
// RuleGroups as the view. Like the rule items, it depends on the source and rule headers being
// loaded already.
void TICDConfigurationLoad::FetchExtSourceRuleGroups(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                     uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    // The inner join returns only rule groups whose directory group exists, so a row with an
    // unknown reference never reaches the callback. Each row carries the columns of both tables.
    RunTableLoader(c, failed,
                   "SELECT     * From Ext_Source_Rule_Group INNER JOIN Directory_Groups ON "
                   "Ext_Source_Rule_Group.Directory_Group_Unique_Ref = Directory_Groups.Directory_Group_Unique_Ref",
                   "Ext_Source_Rule_Group", [&](const TConfigRow& r) {
                       TExtSourceHeader* source =
                           cfg->ExtSourceHeaderList->FindSourceHeader(r.Text("Source_Unique_Ref"));
                       if (source == nullptr) return;
                       TExtSourceRuleHeader* rule = source->RuleHeaders.FindObject(r.Text("Source_Rule_Unique_Ref"));
                       if (rule == nullptr) return;
                       auto g = std::make_unique<TExtSourceRuleGroup>();
                       TExtSourceRuleGroupUpdates::Binding().Load(r, *g);
                       // Built from the loaded record, with all three references padded to nine
                       // characters, so a directory group is listed once per rule and a repeated
                       // row takes the place of the earlier one.
                       const std::string key = PadRight(g->Source_Unique_Ref.str(), 9, ' ') +
                                               PadRight(g->Source_Rule_Unique_Ref.str(), 9, ' ') +
                                               PadRight(g->Directory_Group_Unique_Ref.str(), 9, ' ');
                       TExtSourceRuleGroup* raw = g.get();
                       cfg->ExtSourceRuleGroupList->AddOrReplaceObject(key, std::move(g));
                       rule->RuleGroups.AddOrReplaceObject(key, raw);
                   });
}

}  // namespace server
