// Loaders of the external contact sources: headers, field mappings,
// properties, rule headers, rule items and rule groups. Every row after the
// headers names its source; a row whose source is not loaded is skipped.
#include <memory>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/model/FormatHelpers.h"

namespace server {

using common::TSQLDatabaseConnectionItem;

namespace {

std::string Trimmed(const std::string& text) { return std::string(TrimBlanks(text)); }

}  // namespace

void TICDConfigurationLoad::FetchExtSourceHeaders(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                  uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Ext_Source_Header", "Ext_Source_Header", [&](const TConfigRow& r) {
        auto s = std::make_unique<TExtSourceHeader>();
        s->Source_Unique_Ref = r.Text("Source_Unique_Ref");
        s->Source_Description = r.Text("Source_Description");
        s->Source_Data_Access = r.Text("Source_Data_Access");
        s->Source_Active = r.Text("Source_Active");
        const std::string& type = r.Text("Source_Type");
        s->Source_Type = TrimBlanks(type).empty() ? std::string("LDAP") : type;
        cfg->ExtSourceHeaderList->AddSourceHeader(std::move(s));
    });
}

void TICDConfigurationLoad::FetchExtSourceMappings(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                   uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Ext_Source_Mapping", "Ext_Source_Mapping", [&](const TConfigRow& r) {
        TExtSourceHeader* source = cfg->ExtSourceHeaderList->FindSourceHeader(r.Text("Source_Unique_Ref"));
        if (source == nullptr) return;
        auto m = std::make_unique<TExtSourceMapping>();
        m->Source_Mapping_Unique_Ref = r.Text("Source_Mapping_Unique_Ref");
        m->Source_Mapping_Description = Trimmed(r.Text("Source_Mapping_Description"));
        m->Source_Table = Trimmed(r.Text("Source_Table"));
        m->Source_Property = Trimmed(r.Text("Source_Property"));
        m->Destination_Table = Trimmed(r.Text("Destination_Table"));
        m->Destination_Property = Trimmed(r.Text("Destination_Property"));
        m->Default_Value = Trimmed(r.Text("Default_Value"));
        m->Direction_Type = Trimmed(r.Text("Direction_Type"));
        m->Source_Unique_Ref = Trimmed(r.Text("Source_Unique_Ref"));
        TExtSourceMapping* raw = m.get();
        source->Mappings.AddMapping(raw);
        cfg->ExtSourceMappingList->AddMapping(std::move(m));
    });
}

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
                       p->Source_Unique_Ref = r.Text("Source_Unique_Ref");
                       p->Property_Name = Trimmed(r.Text("Property_Name"));
                       p->Property_Data = Trimmed(r.Text("Property_Data"));
                       TExtSourceProperty* raw = p.get();
                       // Into the owning list first: a property it replaces
                       // is then replaced in the source's list as well.
                       cfg->ExtSourcePropertyList->AddSourceProperty(std::move(p));
                       source->Properties.AddSourceProperty(raw);
                   });
}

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
                       h->Source_Rule_Unique_Ref = r.Text("Source_Rule_Unique_Ref");
                       h->Source_Unique_Ref = r.Text("Source_Unique_Ref");
                       h->Contact_Type = r.Text("Contact_Type");
                       h->BLF_Ind = r.Text("BLF_Ind");
                       h->Rule_Name = r.Text("Rule_Name");
                       TExtSourceRuleHeader* raw = h.get();
                       const std::string key = raw->Source_Rule_Unique_Ref;
                       TExtSourceRuleHeader* old = cfg->ExtSourceRuleHeaderList->FindObject(key);
                       if (old != nullptr) {
                           // The rule header it replaces leaves its source's list.
                           if (TExtSourceHeader* s = cfg->ExtSourceHeaderList->FindSourceHeader(old->Source_Unique_Ref))
                               DetachIfListed(s->RuleHeaders, key, old);
                       }
                       cfg->ExtSourceRuleHeaderList->AddOrReplaceObject(key, std::move(h));
                       source->RuleHeaders.AddOrReplaceObject(key, raw);
                   });
}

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
                       TExtSourceRuleHeader* rule = source->RuleHeaders.FindObject(r.Text("Source_Rule_Unique_Ref"));
                       if (rule == nullptr) return;
                       auto i = std::make_unique<TExtSourceRuleItem>();
                       i->Source_Rule_Unique_Ref = r.Text("Source_Rule_Unique_Ref");
                       i->Source_Unique_Ref = r.Text("Source_Unique_Ref");
                       i->Rule_Seq = r.Int("Rule_Seq");
                       i->Property_Name = r.Text("Property_Name");
                       i->Property_Value = r.Text("Property_Value");
                       i->Rule_Operator = r.Text("Rule_Operator");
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

void TICDConfigurationLoad::FetchExtSourceRuleGroups(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                     uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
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
                       g->Source_Rule_Unique_Ref = r.Text("Source_Rule_Unique_Ref");
                       g->Source_Unique_Ref = r.Text("Source_Unique_Ref");
                       g->Directory_Group_Unique_Ref = r.Text("Directory_Group_Unique_Ref");
                       g->Max_Records = r.Int("Max_Records");
                       const std::string key = PadRight(g->Source_Unique_Ref.str(), 9, ' ') +
                                               PadRight(g->Source_Rule_Unique_Ref.str(), 9, ' ') +
                                               PadRight(g->Directory_Group_Unique_Ref.str(), 9, ' ');
                       TExtSourceRuleGroup* raw = g.get();
                       cfg->ExtSourceRuleGroupList->AddOrReplaceObject(key, std::move(g));
                       rule->RuleGroups.AddOrReplaceObject(key, raw);
                   });
}

}  // namespace server
