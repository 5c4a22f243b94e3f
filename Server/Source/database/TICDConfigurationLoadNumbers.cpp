// Loaders of message groups and their items, page groups, notes keywords,
// speed dials and the CLI and DDI number tables.
#include <memory>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/RoutingTableStatements.h"

namespace server {

using common::TSQLDatabaseConnectionItem;

// Fills MessageGroupList, which FetchMessageGroupItems searches for the parent of each item, so
// the groups have to be loaded first. As in the other loaders here, failed is already 1 when a
// null configuration ends the call.
void TICDConfigurationLoad::FetchMessageGroups(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Message_Groups", "Message_Groups", [&](const TConfigRow& r) {
        if (Logging()) Log({"Message_Groups", "Record", "Message_Group_Unique:" + r.Text("Message_Group_Unique")});
        auto g = std::make_unique<TMessageGroup>();
        TMessageGroupUpdates::Binding().Load(r, *g);
        // Copied out before the move, because g no longer gives access to the record once it has
        // been handed over.
        const std::string key = g->Message_Group_Unique;
        cfg->MessageGroupList->AddOrReplaceObject(key, std::move(g));
    });
}

// Links each item both ways: the item's Group points at its message group, and the group's Items
// points back at the item. MessageGroupItemList is the owner. Items are keyed by
// Message_Item_Unique alone, so a repeated reference replaces the earlier item even if that one
// sat in a different group.
void TICDConfigurationLoad::FetchMessageGroupItems(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                   uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Message_Group_Items", "Message_Group_Items", [&](const TConfigRow& r) {
        if (Logging())
            Log({"Message_Group_Items", "Record", "Message_Item_Unique:" + r.Text("Message_Item_Unique"),
                 "Message_Group_Unique:" + r.Text("Message_Group_Unique")});
        TMessageGroup* group = cfg->MessageGroupList->FindObject(r.Text("Message_Group_Unique"));
        // An item whose group is not loaded is dropped before anything is allocated, so every item
        // kept here has a valid Group.
        if (group == nullptr) return;
        auto i = std::make_unique<TMessageGroupItem>();
        TMessageGroupItemUpdates::Binding().Load(r, *i);
        // Set before the item is handed over, so the owning list never receives an item without
        // its group.
        i->Group = group;
        TMessageGroupItem* raw = i.get();
        const std::string key = raw->Message_Item_Unique;
        // Into the owning list first: an item it replaces leaves its group
        // as it is freed, before the new one is listed there.
        cfg->MessageGroupItemList->AddOrReplaceObject(key, std::move(i));
        group->Items.AddOrReplaceObject(key, raw);
    });
}

// Rows arrive in ascending Group_No, so AddPageGroup is called in that order. No key is passed;
// filing the record is left to the list.
void TICDConfigurationLoad::FetchPageGroups(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Page_Group order by Group_No", "Page_Group", [&](const TConfigRow& r) {
        auto g = std::make_unique<TICDPageGroupDetails>();
        TICDPageGroupUpdates::Binding().Load(r, *g);
        cfg->PageGroupList->AddPageGroup(std::move(g));
    });
}

// Independent of the other tables; when two rows carry the same Notes_Unique_Ref, the later one
// read takes the entry.
void TICDConfigurationLoad::FetchNotesKeywords(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Notes_Keyword", "Notes_Keyword", [&](const TConfigRow& r) {
        auto k = std::make_unique<TICDNotesKeyword>();
        TICDNotesKeywordUpdates::Binding().Load(r, *k);
        const std::string key = k->Notes_Unique_Ref;
        cfg->NotesKeywordList->AddOrReplaceObject(key, std::move(k));
    });
}

// Same pattern as the notes keywords, keyed by Speed_Dials_Unique_Ref.
void TICDConfigurationLoad::FetchSpeedDials(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Speed_Dials", "Speed_Dials", [&](const TConfigRow& r) {
        auto s = std::make_unique<TICDSpeedDials>();
        TICDSpeedDialsUpdates::Binding().Load(r, *s);
        const std::string key = s->Speed_Dials_Unique_Ref;
        cfg->SpeedDialList->AddOrReplaceObject(key, std::move(s));
    });
}

// Loads the CLI numbers and sets the stripped form of each before the record is offered to the
// list.
void TICDConfigurationLoad::FetchCLINumbers(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from CLI_Numbers", "CLI_Numbers", [&](const TConfigRow& r) {
        auto n = std::make_unique<TICDCLINumber>();
        TICDCLINumbersUpdates::Binding().Load(r, *n);
        // Runs after Load so that the filtered digits replace whatever the binding put in this
        // field, and before AddNumber so that the list sees the final value.
        n->CLI_Stripped_No = ExtractDialDigits(r.Text("CLI_Stripped_No"));
        cfg->CLINumbers->AddNumber(n);  // a repeated reference is refused and freed here
    });
}

// The DDI counterpart of FetchCLINumbers, with the same order of load, strip and add.
void TICDConfigurationLoad::FetchDDINumbers(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from DDI_Numbers", "DDI_Numbers", [&](const TConfigRow& r) {
        auto n = std::make_unique<TICDDDINumber>();
        TICDDDINumbersUpdates::Binding().Load(r, *n);
        n->DDI_Stripped_No = ExtractDialDigits(r.Text("DDI_Stripped_No"));
        // n is passed without std::move, so the callee works on the caller's own pointer. Whatever
        // AddNumber leaves in n is freed when the callback returns for this row.
        cfg->DDINumbers->AddNumber(n);
    });
}

}  // namespace server
