// Loaders of contact property definitions, the directory structure (regions,
// branches with their queues, departments), the extension directory, presence
// and contact statuses and the mailbox addresses; and the fill of one
// extension directory entry while the server runs.
#include <algorithm>
#include <memory>
#include <vector>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TLockHold.h"
#include "common/SQLText.h"

namespace server {

using common::TSQLDatabaseConnectionItem;

namespace {

// The five contact properties that an extension directory entry carries, as
// the SQL list of the selects.
const char* const kEntryPropertiesSQL = "('CPN000003', 'CPN000005', 'CPN000043', 'CPN000053', 'CPN000054')";

}  // namespace

// Stores each property definition under its own Contact_Property_Ref. The definitions have no
// parent, so a repeated reference simply replaces the record held under that key. The null test
// follows the setting of failed, so a missing configuration leaves it at 1.
void TICDConfigurationLoad::FetchContactProperties(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                   uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Contact_Properties", "Contact_Properties", [&](const TConfigRow& r) {
        if (Logging())
            Log({"Contact_Properties", "Record", "Contact_Property_Ref:" + r.Text("Contact_Property_Ref"),
                 "Property_Name:" + r.Text("Property_Name"), "Property_Size:" + r.Text("Property_Size"),
                 "Keyword_Search_Ind:" + r.Text("Keyword_Search_Ind")});
        auto p = std::make_unique<TContactProperty>();
        TContactPropertyUpdates::Binding().Load(r, *p);
        // The key is copied first because the next call moves p away. Reading it from p inside
        // that call would depend on the order in which the arguments are evaluated.
        const std::string key = p->Contact_Property_Ref;
        cfg->ContactPropertyList->AddOrReplaceObject(key, std::move(p));
    });
}

// Regions are the top of the directory structure and have to be in place before the branches are
// read, since a branch row without its region is dropped.
void TICDConfigurationLoad::FetchDirectoryRegions(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                  uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Directory_Regions", "Directory_Regions", [&](const TConfigRow& r) {
        auto region = std::make_unique<TDirectoryRegion>();
        TDirectoryRegionUpdates::Binding().Load(r, *region);
        const std::string key = region->Dir_Region_Ref;
        cfg->DirectoryRegionList->AddOrReplaceObject(key, std::move(region));
    });
}

// Region, then branch, then queues and departments is the order the loaders need.
// DirectoryBranchList owns the branch, while the region's Branches refers to the same object by
// raw pointer.
void TICDConfigurationLoad::FetchDirectoryBranches(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                   uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Directory_Branches", "Directory_Branches", [&](const TConfigRow& r) {
        TDirectoryRegion* region = cfg->DirectoryRegionList->FindObject(r.Text("Dir_Region_Ref"));
        // Unlike the community loaders, this one skips an orphan row altogether: the branch is not
        // listed, and its queues and departments will then find no branch and be skipped as well.
        // The skip ends just this row's callback, not the walk.
        if (region == nullptr) return;
        auto branch = std::make_unique<TDirectoryBranch>();
        TDirectoryBranchUpdates::Binding().Load(r, *branch);
        // Set before the branch is listed, so that a branch found through the list already has its
        // region.
        branch->Region = region;
        TDirectoryBranch* raw = branch.get();
        const std::string key = raw->Dir_Branch_Ref;
        cfg->DirectoryBranchList->AddOrReplaceObject(key, std::move(branch));
        region->Branches.AddOrReplaceObject(key, raw);
    });
}

// Creates no record of its own: a row only ties an existing branch to an existing queue. Both
// DirectoryBranchList and QueueList must therefore be filled before this runs.
void TICDConfigurationLoad::FetchDirectoryBranchQueues(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                       uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Directory_Branch_Queues", "Directory_Branch_Queues",
                   [&](const TConfigRow& r) {
                       TDirectoryBranch* branch = cfg->DirectoryBranchList->FindObject(r.Text("Dir_Branch_Ref"));
                       TICDQueueDetails* queue = cfg->QueueList->FindQueue(r.Text("Queue_Unique_Ref"));
                       if (branch == nullptr || queue == nullptr) return;
                       // The key comes from the queue object rather than from the row, so it is in
                       // the form the queue itself carries. A repeated row for the same pair
                       // replaces the entry instead of adding a second one.
                       branch->Queues.AddOrReplaceObject(queue->Queue_Unique_Ref.str(), queue);
                   });
}

// Follows the branch loader one level down: the department is owned by DirectoryDepartmentList and
// referred to by its branch's Departments. Rows naming a branch that is not loaded are dropped.
void TICDConfigurationLoad::FetchDirectoryDepts(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Directory_Depts", "Directory_Depts", [&](const TConfigRow& r) {
        TDirectoryBranch* branch = cfg->DirectoryBranchList->FindObject(r.Text("Dir_Branch_Ref"));
        if (branch == nullptr) return;
        auto dept = std::make_unique<TDirectoryDepartment>();
        TDirectoryDepartmentUpdates::Binding().Load(r, *dept);
        dept->Branch = branch;
        TDirectoryDepartment* raw = dept.get();
        const std::string key = raw->Dir_Dept_Ref;
        cfg->DirectoryDepartmentList->AddOrReplaceObject(key, std::move(dept));
        branch->Departments.AddOrReplaceObject(key, raw);
    });
}

void TICDConfigurationLoad::FetchExtensionDirectory(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                    uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    // The entries are built during the walk and placed after it, when the
    // connection's lock is left: the directory's lock is never taken inside
    // the connection's.
    std::vector<std::unique_ptr<TExtensionDirectoryNode>> entries;
    ReadExtensionDirectory(c, entries, failed);
    // Runs whatever failed says, so entries gathered before a read error still reach the
    // directory.
    PlaceExtensionDirectory(cfg, entries);
}

// Folds joined rows into one node per contact. Rows A/CPN000003, A/CPN000005 and B/CPN000003 give
// two nodes: A with two property pairs filled and B with one. Nothing touches the shared directory
// here; the nodes belong to the caller's vector.
void TICDConfigurationLoad::ReadExtensionDirectory(TSQLDatabaseConnectionItem* c,
                                                   std::vector<std::unique_ptr<TExtensionDirectoryNode>>& entries,
                                                   uint8_t& failed)
{
    // The inner joins leave out a contact that has no INTNL number or none of the listed
    // properties. The ORDER BY is needed by the grouping below, which compares a row only with the
    // contact before it; unsorted rows would split a contact into several nodes.
    const std::string sql =
        std::string("SELECT H.Contact_Unique_Ref, N.Number_Unique_Ref, N.Device_Number, I.Contact_Property_Ref, "
                    "I.Contact_Item_Ref, I.Property_Data FROM Contact_Header H "
                    "INNER JOIN Contact_Numbers N ON H.Contact_Unique_Ref = N.Contact_Unique_Ref "
                    "INNER JOIN Contact_Items I ON N.Contact_Unique_Ref = I.Contact_Unique_Ref "
                    "WHERE H.Contact_Type = 'INTNL' AND N.Device_Type = 'INTNL' AND I.Contact_Property_Ref IN ") +
        kEntryPropertiesSQL + " ORDER BY H.Contact_Unique_Ref";
    std::string currentContact;
    RunTableLoader(c, failed, sql, "Contact_Header", [&](const TConfigRow& r) {
        const std::string& contact = r.Text("Contact_Unique_Ref");
        // The test for an empty vector makes the first row start a node even if its contact
        // reference equals the initial empty currentContact. It also guarantees that
        // entries.back() exists further down.
        if (entries.empty() || contact != currentContact) {
            currentContact = contact;
            auto node = std::make_unique<TExtensionDirectoryNode>(contact);
            // Number and extension are taken from the contact's first row; later rows of the same
            // contact only add property data.
            node->Number_Unique_Ref = r.Text("Number_Unique_Ref");
            node->Extension = r.Text("Device_Number");
            if (Logging())
                Log({"Public.ExtensionDirectory", "Record", "Contact_Unique_Ref:" + contact,
                     "Number_Unique_Ref:" + node->Number_Unique_Ref, "Extension:" + node->Extension});
            entries.push_back(std::move(node));
        }
        // PropertyPair picks the slot for the property and may return null, in which case the
        // row's property is passed over and the node is kept.
        if (TContactItemPair* pair = entries.back()->PropertyPair(r.Text("Contact_Property_Ref"))) {
            pair->Contact_Item_Ref = r.Text("Contact_Item_Ref");
            pair->Property_Data = r.Text("Property_Data");
        }
    });
}

// Hands each node's ownership to the directory. It needs a non-null cfg, which
// FetchExtensionDirectory has checked before calling.
void TICDConfigurationLoad::PlaceExtensionDirectory(TICDStaticDetails* cfg,
                                                    std::vector<std::unique_ptr<TExtensionDirectoryNode>>& entries)
{
    TExtensionDirectory& directory = *cfg->ExtensionDirectory;
    for (auto& entry : entries) directory.AddNode(std::move(entry), true);
    // After the moves the vector holds only null pointers, so it is emptied to keep the caller
    // from using them.
    entries.clear();
}

// Has to run before FetchContactStatus, which looks up these records to connect a contact's status
// with its presence status.
void TICDConfigurationLoad::FetchPresenceStatus(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Presence_Status", "Presence_Status", [&](const TConfigRow& r) {
        auto p = std::make_unique<TPresenceStatus>();
        TPresenceStatusUpdates::Binding().Load(r, *p);
        if (Logging())
            Log({"Presence_Status", "Record", "Presence_Status_Ref:" + p->Presence_Status_Ref.str(),
                 "Display_Name:" + p->Display_Name.str()});
        const std::string key = p->Presence_Status_Ref;
        cfg->PresenceStatusList->AddOrReplaceObject(key, std::move(p));
    });
}

// Resolves two links per status, to its presence status and to the extension directory entry of
// its contact. Both targets must be loaded beforehand; a target that is not found leaves that link
// out, but the status is listed anyway.
void TICDConfigurationLoad::FetchContactStatus(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    // Built during the walk, listed and linked after it under the
    // directory's lock, when the connection's lock is left.
    std::vector<std::unique_ptr<TContactStatus>> statuses;
    RunTableLoader(c, failed, "select * from Contact_Status", "Contact_Status", [&](const TConfigRow& r) {
        auto s = std::make_unique<TContactStatus>();
        TContactStatusUpdates::Binding().Load(r, *s);
        if (Logging())
            Log({"Contact_Status", "Record", "Contact_Status_Ref:" + s->Contact_Status_Ref.str(),
                 "Contact_Unique_Ref:" + s->Contact_Unique_Ref.str(),
                 "Presence_Status_Ref:" + s->Presence_Status_Ref.str()});
        statuses.push_back(std::move(s));
    });
    TExtensionDirectory& directory = *cfg->ExtensionDirectory;
    // Held to the end of the method, so that replacing a status, which changes links of directory
    // entries, and linking the new one happen as one step for others that take this lock.
    TLockHold directoryHold(directory);
    for (auto& s : statuses) {
        TContactStatus* raw = s.get();
        const std::string key = raw->Contact_Status_Ref;
        // Listed first, linked after: a status it replaces unlinks itself
        // as it is freed, before the new one takes the links.
        cfg->ContactStatusList->AddOrReplaceObject(key, std::move(s));
        TPresenceStatus* presence = cfg->PresenceStatusList->FindObject(raw->Presence_Status_Ref.str());
        // Only presence statuses of type USER are linked. For another type, the contact status
        // stays in its list but gets no PresenceStatus here, while the directory link below is
        // still tried.
        if (presence != nullptr && presence->Presence_Status_Type == "USER") {
            raw->PresenceStatus = presence;
            presence->ContactStatuses.AddOrReplaceObject(key, raw);
        }
        // Independent of the presence link above. The lookup goes by contact reference, so a
        // status for a contact without an extension entry, such as one with no internal number, is
        // left unlinked.
        if (TExtensionDirectoryNode* entry = directory.FindByContact(raw->Contact_Unique_Ref.str(), false)) {
            raw->LinkDirectoryEntry(entry);
        }
    }
}

// Reads into a local vector and then places the result, even when failed reports an error, so the
// addresses gathered up to that point are used.
void TICDConfigurationLoad::FetchMailboxAddresses(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                  uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    std::vector<std::string> addresses;
    ReadMailboxAddresses(c, addresses, failed);
    PlaceMailboxAddresses(cfg, addresses);
}

void TICDConfigurationLoad::ReadMailboxAddresses(TSQLDatabaseConnectionItem* c, std::vector<std::string>& addresses,
                                                 uint8_t& failed)
{
    // The addresses are gathered and sorted, so that each goes into the
    // sorted list at its end instead of moving the ones after it; those read
    // before a failure are kept, as every loader keeps its records.
    RunTableLoader(c, failed, "select * from Contact_Items where Contact_Property_Ref = 'CPN000008'", "Contact_Items",
                   [&](const TConfigRow& r) {
                       std::string address = r.Text("Property_Data");
                       // Folds only the ASCII letters A to Z, so Bob@Site and bob@site become the
                       // same key; other bytes stay as they are. It has to happen before the sort,
                       // since B (66) sorts before a (97) but b (98) after it.
                       for (char& ch : address)
                           if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
                       addresses.emplace_back(TrimBlanks(address));
                   });
    std::sort(addresses.begin(), addresses.end());
}

// Adds the addresses that the list does not have yet. It relies on the lower-case, trimmed form
// made by ReadMailboxAddresses, because the lookup uses the text as given.
void TICDConfigurationLoad::PlaceMailboxAddresses(TICDStaticDetails* cfg, const std::vector<std::string>& addresses)
{
    for (const std::string& address : addresses) {
        // Covers both duplicates within this batch and addresses from an earlier load: of two
        // equal entries, the first is added and the second is found and skipped. The existing
        // object is kept, not replaced.
        if (cfg->MailboxAddressList->FindObject(address) != nullptr) continue;
        auto m = std::make_unique<TMailboxAddressObject>();
        m->MailboxAddress = address;
        cfg->MailboxAddressList->AddOrReplaceObject(address, std::move(m));
    }
}

// Refreshes one entry in two queries, first its property pairs and then its contact status. It
// returns false when there is no entry or usable connection, or when a query fails; pairs already
// written by then keep their new values.
bool TICDConfigurationLoad::FetchExtensionDirectoryNode(TICDStaticDetails* configuration, TExtensionDirectoryNode* entry)
{
    TSQLDatabaseConnectionItem* c = StaticConnection;
    if (c == nullptr || entry == nullptr || !c->IsConnected()) return false;
    std::scoped_lock lock(*c);
    // Tested again because the connection may have been lost while this thread waited for the
    // lock. The first test merely avoids waiting for a connection that is already down.
    if (!c->IsConnected()) return false;
    // Names the table being worked on for the error handling. It is declared outside the try block
    // so that the handlers can still read it, and it is changed before the second query.
    std::string context = "Contact_Items";
    try {
        int32_t code = 0;
        common::TDBErrorGroup group = c->FetchSQL("SELECT Contact_Unique_Ref, Contact_Property_Ref, Contact_Item_Ref, Property_Data "
                    "FROM Contact_Items WHERE Contact_Unique_Ref = " +
                        common::SQLQuoted(entry->Contact_Unique_Ref) + " AND Contact_Property_Ref IN " +
                        kEntryPropertiesSQL,
                    code, 3, context);
        if (code != 0) {
            ReportConnectionError(group);
            return false;
        }
        // Made once and used for both queries: it reads through c->Query, so after Next or a new
        // fetch it gives the values of the current row.
        const TConfigRow r(c->Query);
        while (!c->Query.Eof()) {
            // Only pairs that have a row are overwritten. A property with no row in the result
            // keeps what the entry held before.
            if (TContactItemPair* pair = entry->PropertyPair(r.Text("Contact_Property_Ref"))) {
                pair->Contact_Item_Ref = r.Text("Contact_Item_Ref");
                pair->Property_Data = r.Text("Property_Data");
            }
            c->Query.Next();
        }
        // The first result is finished with before the same Query object is used for the status.
        c->Query.Close();

        context = "Contact_Status";
        group = c->FetchSQL("SELECT Contact_Status_Ref FROM Contact_Status WHERE Contact_Unique_Ref = " +
                        common::SQLQuoted(entry->Contact_Unique_Ref) + " AND Presence_Status_Type = 'USER'",
                    code, 3, context);
        if (code != 0) {
            ReportConnectionError(group);
            return false;
        }
        // Only the first row is used. A null configuration skips the linking, as there is no
        // status list to search, yet the call still succeeds with the properties filled.
        if (!c->Query.Eof() && configuration != nullptr) {
            TContactStatus* status = configuration->ContactStatusList->FindObject(r.Text("Contact_Status_Ref"));
            if (status != nullptr) {
                status->LinkDirectoryEntry(entry);
            } else {
                // The database names a status that is not loaded, so the entry's link is cleared
                // rather than left pointing to a different status.
                entry->ContactStatus = nullptr;
            }
        }
        c->Query.Close();
        return true;
    } catch (const std::exception& e) {
        // A connection lost while the rows were read surfaces here: the
        // loss handling disconnects it and the reconnection takes over.
        ReportConnectionError(EndAfterException(c, &e, context));
        return false;
    } catch (...) {
        // There is no exception object to describe here, hence the null pointer; context still
        // tells which table was being read.
        EndAfterException(c, nullptr, context);
        return false;
    }
}

}  // namespace server
