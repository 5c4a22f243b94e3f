// What the contact and directory group handlers share (TContactChangeFrame): the busy-lamp devices of a contact, the community write check, the
// source rules, the contact change notice, the two-database write and the
// in-memory views (extension directory, mailbox addresses) that follow the
// contact rows.
//
// Busy-lamp references are counted per row and remember nothing of who
// added them, so every handler that changes rows of contacts pairs the two
// operations per contact: released while the old rows still stand, added
// back once the write is over, whatever its outcome. The device broadcast
// list's lock (after the routing lock, as the start-up links them) is held
// for one row at a time and never across a database call.
#include <algorithm>
#include <array>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/TConfigAdministrationContactRules.h"
#include "Server/Source/configadmin/TConfigAdministrationExternalSources.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TExtSourceHeader.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TMailboxAddressObject.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "common/SQLText.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/model/ClientTypes.h"

namespace server {

namespace {

constexpr uint8_t PageGroupDevice = 3;

using TBusyLampRow = TContactChangeFrame::TBusyLampRow;

std::vector<TBusyLampRow> BusyLampRows(TICDDatabases* databases, const std::string& contact, bool& fetched)
{
    std::vector<TBusyLampRow> rows;
    TRowObjectList list;
    fetched = databases != nullptr && databases->Lookups.FetchContactBLFNumbers(contact, &list);
    if (!fetched) return rows;
    for (int i = 0; i < list.Count(); ++i) {
        const TGenericObject* row = list.GetObjectAt(i);
        rows.push_back({row->Slots[0], row->Slots[1], row->Slots[2], row->Slots[3], row->Slots[4], row->Slots[5]});
    }
    return rows;
}

std::string RowTrace(const char* tag, const std::string& contact, const TBusyLampRow& row)
{
    // The labels open their own quotes: one field per label, as the other
    // busy-lamp traces of the server read.
    return common::QuotedFields({tag, "CUR:" + contact}) + ",\"BLF:" + row.BLF + "\"DT:" + row.DeviceType +
           "\"CT:" + row.ContactType + "\"DN:" + row.DeviceNumber + "\"DGU:" + row.Group + "\"DGT:" + row.GroupType +
           "\"";
}

// Holds the routing lock (when there is a router), then the list's lock.
class TBusyLampLock {
public:
    TBusyLampLock(TICDEnvironment* router, TDeviceBroadcastList& list) : router_(router), list_(list)
    {
        if (router_) router_->LockRouter();
        list_.Lock();
    }
    ~TBusyLampLock()
    {
        list_.Unlock();
        if (router_) router_->UnlockRouter();
    }
    TBusyLampLock(const TBusyLampLock&) = delete;
    TBusyLampLock& operator=(const TBusyLampLock&) = delete;

private:
    TICDEnvironment* router_;
    TDeviceBroadcastList& list_;
};

}  // namespace

// --- busy-lamp devices ----------------------------------------------------------

void TContactChangeFrame::ICDAddContactNumber(TDeviceQueueItem*& device, const std::string& contact)
{
    if (TDeviceQueueItem* monitored = AddBackContacts({{contact, {}}}, true, contact)) device = monitored;
}

void TContactChangeFrame::ICDDeleteContactNumber(const std::string& contact) { ReleaseContacts({contact}); }

void TContactChangeFrame::AddBusyLampRows(const std::string& contact, const std::vector<TBusyLampRow>& rows,
                                            TDeviceQueueItem*& device)
{
    TDeviceBroadcastList* list = Realtime ? Realtime->DeviceBroadcasts.get() : nullptr;
    SetStep(10300);
    for (const TBusyLampRow& row : rows) {
        SetStep(10400);
        if (Tracing()) common::FireEvent(OnTrace, RowTrace("ICDAddContactNumber->AddDeviceItem", contact, row));
        TDeviceQueueItem* toMonitor = nullptr;
        SetStep(10500);
        if (list != nullptr) {
            TBusyLampLock guard(Router, *list);
            SetStep(10600);
            TDeviceBroadcastItem* item = list->AddDeviceRef(row.DeviceNumber);
            SetStep(10700);
            TDeviceQueueItem* routed =
                item != nullptr && Router != nullptr ? Router->DeviceList().GetDevice(row.DeviceNumber.c_str())
                                                     : nullptr;
            SetStep(10800);
            if (routed != nullptr) {
                SetStep(10900);
                item->Device = routed;
                item->DeviceBackLink = &routed->BroadcastItem;
                SetStep(11000);
                routed->BroadcastItem = item;
                SetStep(11100);
                if (routed->MonitorInd)
                    device = routed;
                else
                    toMonitor = routed;
            }
        }
        // Both go to the routing thread's queues, outside the list's lock.
        SetStep(11200);
        if (toMonitor != nullptr && Seams.MonitorDevice) Seams.MonitorDevice(toMonitor);
        if (row.GroupType == "PAGE") {
            SetStep(11300);
            SetStep(11400);
            PostPageGroup(PageGroupDevice, true, row.Group, row.DeviceNumber);
            SetStep(11500);
        }
        SetStep(11600);
        SetStep(11700);
    }
    SetStep(11800);
    SetStep(11900);
}

void TContactChangeFrame::ReleaseBusyLampRows(const std::string& contact, const std::vector<TBusyLampRow>& rows)
{
    TDeviceBroadcastList* list = Realtime ? Realtime->DeviceBroadcasts.get() : nullptr;
    SetStep(10300);
    for (const TBusyLampRow& row : rows) {
        SetStep(10400);
        if (Tracing()) common::FireEvent(OnTrace, RowTrace("ICDDeleteContactNumber->DeleteDeviceItem", contact, row));
        SetStep(10500);
        if (list != nullptr) {
            TBusyLampLock guard(Router, *list);
            SetStep(10600);
            list->ReleaseDeviceRef(row.DeviceNumber);
        }
        SetStep(10700);
        if (row.GroupType == "PAGE") {
            SetStep(10800);
            PostPageGroup(PageGroupDevice, false, row.Group, row.DeviceNumber);
            SetStep(10900);
        }
    }
}

TContactChangeFrame::TBusyLampHold TContactChangeFrame::ReleaseContacts(const std::vector<std::string>& contacts)
{
    // A synch record releases each contact's rows once, before its first
    // write, and holds them until it commits or is refused.
    if (batch_ != nullptr) {
        BatchReleaseContacts(contacts);
        return {};
    }
    TBusyLampHold hold;
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    for (const std::string& contact : contacts) {
        if (contact.empty() || std::any_of(hold.begin(), hold.end(), [&](const auto& h) { return h.first == contact; }))
            continue;
        try {
            SetStep(10000);
            Trace({"ICDDeleteContactNumber", "CUR:" + contact});
            SetStep(10100);
            bool fetched = false;
            SetStep(10200);
            std::vector<TBusyLampRow> rows = BusyLampRows(databases, contact, fetched);
            ReleaseBusyLampRows(contact, rows);
            hold.emplace_back(contact, std::move(rows));
        } catch (const std::exception& e) {
            BusyLampFailed("ICDDeleteContactNumber", "2091", e.what());
        }
    }
    return hold;
}

TDeviceQueueItem* TContactChangeFrame::AddBackContacts(const TBusyLampHold& hold, bool written,
                                                         const std::string& posted)
{
    if (batch_ != nullptr) {
        BatchPosted(posted);
        return nullptr;
    }
    // After a refused write the rows are those released: they come back as
    // they were, without asking the database (which may be the one down).
    TDeviceQueueItem* monitored = nullptr;
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    for (const auto& [contact, released] : hold) {
        try {
            SetStep(10000);
            Trace({"ICDAddContactNumber", "CUR:" + contact});
            SetStep(10100);
            bool fetched = true;
            SetStep(10200);
            const std::vector<TBusyLampRow> rows = written ? BusyLampRows(databases, contact, fetched) : released;
            TDeviceQueueItem* device = nullptr;
            AddBusyLampRows(contact, rows, device);
            if (contact == posted && device != nullptr) monitored = device;
        } catch (const std::exception& e) {
            BusyLampFailed("ICDAddContactNumber", "2090", e.what());
        }
    }
    return monitored;
}

void TContactChangeFrame::BusyLampFailed(const char* tag, const char* code, const std::string& message)
{
    // The step reached is the error record's sub-code and its information.
    const std::string step = std::to_string(Step());
    Trace({tag, "Exception", message + "-" + step});
    RunError(code, step, message, step);
}

void TContactChangeFrame::PostPageGroup(uint8_t configurationType, bool add, const std::string& group,
                                          const std::string& device)
{
    if (Seams.PostPageGroupRequest) Seams.PostPageGroupRequest(configurationType, add, group, device);
}

// --- community write check and source rules -------------------------------------

void TContactChangeFrame::TContactAccess::Merge(const TContactAccess& other)
{
    // A reader of either contact hears of the change; a contact in no group
    // is read by every client.
    InDirectoryGroup = InDirectoryGroup && other.InDirectoryGroup;
    for (const std::string& community : other.Communities)
        if (std::find(Communities.begin(), Communities.end(), community) == Communities.end())
            Communities.push_back(community);
}

bool TContactChangeFrame::ContactWriteAccess(TICDClientConn* connection, const std::string& contact,
                                               TContactAccess& access)
{
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    if (databases == nullptr) return false;
    access.InDirectoryGroup = databases->Lookups.RecordExists("Directory_Group_Numbers", "Contact_Unique_Ref", contact);
    access.Communities.clear();
    if (!access.InDirectoryGroup) return true;
    TRowObjectList readers;
    const bool writable =
        databases->Lookups.CheckContactWriteAccess(server_.GetClientPermissionGroup(connection), contact, &readers);
    for (int i = 0; i < readers.Count(); ++i) access.Communities.push_back(readers.KeyAt(i));
    return writable;
}

bool TContactChangeFrame::SourceBound(const TICDClientConn* connection)
{
    if (connection == nullptr) return true;
    if (connection->ClientType < common::ctOther) return true;
    if (connection->ClientType != common::ctOther) return false;
    const TClientConnUse partner = connection->PartnerUse();
    return partner && partner->ClientType != common::ctService;
}

bool TContactChangeFrame::ContactFieldWritable(const std::string& contactRecord, const std::string& field)
{
    if (Seams.IsContactPropertyWritable) return Seams.IsContactPropertyWritable(contactRecord, field);
    return sources_.IsExtSourceFieldWritable(contactRecord, field);
}

uint16_t TContactChangeFrame::SourceRefusal(TICDClientConn* connection, const std::string& contactRecord,
                                              const char* tag, const std::function<void(std::string_view)>& outcome)
{
    if (!SourceBound(connection) || Text(contactRecord, 44, 256).empty()) return 0;
    const std::string source = std::string(TrimBlanks(Text(contactRecord, 34, 10)));
    const TExtSourceHeader* header =
        configuration_.ExtSourceHeaderList ? configuration_.ExtSourceHeaderList->FindSourceHeader(source) : nullptr;
    const auto refuse = [&](const char* text, uint16_t code) {
        if (outcome)
            outcome(text);
        else
            Trace({tag, text, "SUR:" + source});
        return code;
    };
    if (header == nullptr) return refuse("Fail(ICDEC_INVALIDSOURCEREFERENCE)", common::ICDEC_INVALIDSOURCEREFERENCE);
    if (header->Source_Active.str() == "N" || header->Source_Data_Access.str() == "R")
        return refuse("Fail(ICDEC_NOPRIVILEGE)", common::ICDEC_NOPRIVILEGE);
    return 0;
}

// --- change notice ----------------------------------------------------------------

void TContactChangeFrame::ContactChangeNotice(const std::string& primary, const std::string& secondary,
                                                const std::string& ternary, uint16_t eventType, uint16_t dataState,
                                                const TContactAccess& access)
{
    if (batch_ != nullptr)
        return Later([this, primary, secondary, ternary, eventType, dataState, access] {
            ContactChangeNotice(primary, secondary, ternary, eventType, dataState, access);
        });
    constexpr uint16_t instigator = 1;
    if (Seams.ContactsChanged) Seams.ContactsChanged();
    if (Seams.EnumerateRecordChangeContactDetails) {
        Seams.EnumerateRecordChangeContactDetails(primary, secondary, ternary, eventType, instigator, dataState,
                                                  access.InDirectoryGroup, access.Communities);
        return;
    }
    ICDEnumerateRecordChangeContactDetails(primary, secondary, ternary, eventType, instigator, dataState,
                                           access.InDirectoryGroup, &access.Communities);
}

void TContactChangeFrame::ContactTrace(const char* tag, std::string_view state, TICDClientConn* connection,
                                         std::initializer_list<std::string_view> fields)
{
    if (!Tracing()) return;
    // An invoke field given first (the item handlers') goes before the address.
    const bool invokeFirst = fields.size() > 0 && fields.begin()->starts_with("TN:");
    std::string line = common::QuotedFields({tag, state});
    if (invokeFirst) line += "," + common::QuotedFields({*fields.begin()});
    line += "," + common::QuotedFields({"IPA:" + (connection ? connection->IPAddress.str() : ""),
                                        "IPP:" + std::to_string(connection ? connection->Port : 0)});
    for (auto field = fields.begin() + (invokeFirst ? 1 : 0); field != fields.end(); ++field)
        if (!field->empty()) line += "," + common::QuotedFields({*field});
    common::FireEvent(OnTrace, line);
}

// --- databases --------------------------------------------------------------------

bool TContactChangeFrame::WriteContactLists(const char* tag, TICDDatabaseUpdateList& list)
{
    if (batch_ != nullptr) return StageStatements(list, true);
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    if (databases == nullptr || list.Count() == 0) return false;
    // Once the configuration database holds the change, the logging database
    // takes it in the journal's order, or catches up through its replay (or
    // the repair of a copy lost on the way).
    const auto write = databases->WriteConfigurationChange(list, TICDDatabases::TCopyWay::Mirror);
    if (write.Refused) databases->DoLog(common::QuotedFields({tag, "OnlineDynamicUpdates", "Refused", "Journal"}));
    return Journalled(*databases, tag, "QueueDynamicUpdates", write.Written, write.Copied);
}

// --- in-memory views ----------------------------------------------------------------

void TContactChangeFrame::SetExtension(const std::string& contact, const std::string& number,
                                         const std::string& extension)
{
    if (batch_ != nullptr) return Later([this, contact, number, extension] { SetExtension(contact, number, extension); });
    TExtensionDirectory* directory = configuration_.ExtensionDirectory.get();
    if (directory == nullptr) return;
    // A new entry starts empty: the directory properties of the old one go
    // with the contact to its new extension.
    TLockHold directoryHold(*directory);
    std::array<TContactItemPair, kExtensionDirectoryProperties.size()> properties;
    if (TExtensionDirectoryNode* old = directory->FindByContact(contact, false)) properties = old->Properties;
    directory->SetContactExtension(contact, extension);
    if (TExtensionDirectoryNode* entry = directory->FindByContact(contact, false)) {
        entry->Number_Unique_Ref = number;
        for (size_t i = 0; i < properties.size(); ++i)
            if (!properties[i].Contact_Item_Ref.empty() && entry->Properties[i].Contact_Item_Ref.empty())
                directory->SetContactItem(contact, kExtensionDirectoryProperties[i], properties[i].Contact_Item_Ref,
                                          properties[i].Property_Data);
    }
}

void TContactChangeFrame::AddMailbox(const std::string& contactRecord, const std::string& address)
{
    if (batch_ != nullptr) return Later([this, contactRecord, address] { AddMailbox(contactRecord, address); });
    if (Seams.AddContactMailbox) return Seams.AddContactMailbox(contactRecord, address);
    auto* list = configuration_.MailboxAddressList.get();
    if (list == nullptr || address.empty() || list->FindObject(address) != nullptr) return;
    auto entry = std::make_unique<TMailboxAddressObject>();
    entry->MailboxAddress = address;
    list->AddOrReplaceObject(address, std::move(entry));
}

std::string TContactChangeFrame::MailboxKey(const std::string& address)
{
    std::string key(TrimBlanks(address));
    for (char& ch : key)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return key;
}

void TContactChangeFrame::DeleteMailbox(const std::string& address)
{
    if (batch_ != nullptr) return Later([this, address] { DeleteMailbox(address); });
    // The list holds each address once, in its key form, for every contact
    // that has it: it leaves only when no stored item has it any more.
    const std::string key = MailboxKey(address);
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    TRowObjectList rows;
    if (databases == nullptr) return;
    databases->Lookups.FetchContactMailboxAddresses(std::string(), &rows);
    for (int i = 0; i < rows.Count(); ++i)
        if (MailboxKey(rows.GetObjectAt(i)->Slots[1]) == key) return;
    if (Seams.DeleteContactMailbox) return Seams.DeleteContactMailbox(key);
    if (auto* list = configuration_.MailboxAddressList.get()) list->DeleteObject(key);
}

}  // namespace server
