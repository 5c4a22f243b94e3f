// Configuration changes handed on to the paging library while the service
// runs: phones, reply messages, paging groups and their members, and a
// phone's MAC address when the PBX names the phone anew.
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TMessageGroup.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/telephony/TTPAGING.h"
#include "common/ExceptionText.h"

namespace server {

using namespace paging;

namespace {

// Callers pass r.Urgent, which in these handlers is the add flag: true adds or updates the item,
// false removes it. Create(true) gives "Create:Y" in the trace and Create(false) gives "Create:N".
std::string Create(bool add) { return std::string("Create:") + (add ? "Y" : "N"); }

// Reads the location from the node's property "CPN000043" and yields an empty string when the node
// has no such property. Both callers hold the directory lock, and the text is returned as a copy
// so that it can be used after the lock is released.
std::string Location(const TExtensionDirectoryNode& node)
{
    const TContactItemPair* pair = node.PropertyPair("CPN000043");
    return pair ? pair->Property_Data : std::string();
}

}  // namespace

// Sends one phone's configuration to the paging library, or cancels it when r.Urgent is false. The
// directory is locked twice with the driver query in between: the first hold finds out whether a
// MAC address is missing, the second files it and copies out what the library needs. Nothing is
// reported back to the caller; every outcome that is recorded goes to the trace.
void TICDEnvironment::UpdateXMLDevice(TMessageEventRequest& r)
{
    const std::string& extension = r.ItemReference;
    // The step number is read back only by the catch block: 1000 covers everything up to and
    // including the driver query, 1100 what follows it.
    DebugStep.store(1000);
    try {
        if (!XMLRunning()) {
            XMLTrace("XML>UpdateXMLDevice.Error(ServerNotActive)," + TraceFields({extension, Create(r.Urgent)}));
            return;
        }
        // Cancelling needs only the extension, so the directory is not consulted and the phone's
        // record may already be gone from it.
        if (!r.Urgent) {
            const int32_t result = paging_->TPGCancelDeviceConfiguration(extension);
            XMLTrace("XML>UpdateXMLDevice.TPGCancelDeviceConfiguration," + TraceFields({extension, RtcField(result)}));
            return;
        }
        TICDStaticDetails* details = StaticDetails();
        TExtensionDirectory* directory = details ? details->ExtensionDirectory.get() : nullptr;
        if (!directory) return;
        // A missing MAC address is asked of the driver outside the lock.
        bool found = false, needsMac = false;
        {
            TLockHold directoryHold(*directory);
            if (TExtensionDirectoryNode* node = directory->FindByExtension(extension, false)) {
                found = true;
                needsMac = node->MACAddress.empty();
            }
        }
        if (!found) {
            XMLTrace("XML>UpdateXMLDevice.Add.Error(NoRecord)," + TraceFields({extension}));
            return;
        }
        const std::string mac = needsMac ? GetDeviceSerialNo(extension) : std::string();
        DebugStep.store(1100);
        std::string storedMac, display, location;
        {
            TLockHold directoryHold(*directory);
            // The node is looked up afresh because the pointer from the first hold is not valid
            // beyond that hold: the record may have been removed or replaced while the lock was
            // free.
            TExtensionDirectoryNode* node = directory->FindByExtension(extension, false);
            if (node) {
                // Emptiness is tested again under this second hold. If XMLDeviceNameChange filed
                // an address during the driver query, that address stays and the driver's answer
                // is dropped.
                if (node->MACAddress.empty()) node->MACAddress = mac;
                // These are copies, so the library call below runs without the directory lock and
                // without touching the node.
                storedMac = node->MACAddress;
                display = node->GetDisplayName();
                location = Location(*node);
            }
        }
        const int32_t result = paging_->TPGUpdateDeviceConfiguration(extension, storedMac, display, location);
        XMLTrace("XML>UpdateXMLDevice.TPGUpdateDeviceConfiguration," +
                 TraceFields({extension, "MAC:" + storedMac, "Display:" + display, "Location:" + location, RtcField(result)}));
    } catch (...) {
        ReportException("XML.UpdateDevice", "DebugCode=" + std::to_string(DebugStep.load()));
        XMLTrace("XML>UpdateXMLDevice," + TraceFields({"Exception", common::CurrentExceptionText(), extension,
                                                        "DebugCode=" + std::to_string(DebugStep.load())}));
    }
}

// Adds, renames or deletes a reply message. r.ItemReference finds the record in the message group
// list, while r.DisplaySummary carries the display text under which the library is asked to delete
// an entry.
void TICDEnvironment::UpdateXMLReplyMessage(TMessageEventRequest& r)
{
    const std::string mgi = "MGI:" + r.ItemReference;
    try {
        if (!XMLRunning()) {
            XMLTrace("XML>UpdateXMLReplyMessage.Error(ServerNotActive)," + TraceFields({"MGIU:" + r.ItemReference, Create(r.Urgent)}));
            return;
        }
        // A deletion works from the request alone, so it succeeds in reaching the library even
        // when the record has already left the list.
        if (!r.Urgent) {
            const int32_t result = paging_->TPGDeleteReplyMessage(r.DisplaySummary);
            XMLTrace("XML>UpdateXMLReplyMessage.Delete.TPGDeleteReplyMessage," +
                     TraceFields({mgi, "Display:" + r.DisplaySummary, RtcField(result)}));
            return;
        }
        TICDStaticDetails* details = StaticDetails();
        // A missing details object, a missing list and an unknown reference all give null here and
        // end in the same NoRecord trace.
        TMessageGroupItem* item = details && details->MessageGroupItemList
                                      ? details->MessageGroupItemList->FindObject(r.ItemReference)
                                      : nullptr;
        if (!item) {
            XMLTrace("XML>UpdateXMLReplyMessage.Add.Error(NoRecord)," + TraceFields({"MGIU:" + r.ItemReference}));
            return;
        }
        const std::string mgu = "MGU:" + item->Message_Group_Unique.str();
        const std::string display = item->Display_Name.str();
        // A differing text means the message was renamed. With "Busy" in the request and "In a
        // meeting" in the record, "Busy" is deleted first and "In a meeting" added after it;
        // without the deletion the old text would stay beside the new one. With equal texts only
        // the add call is made.
        if (r.DisplaySummary != display) {
            const int32_t removed = paging_->TPGDeleteReplyMessage(r.DisplaySummary);
            XMLTrace("XML>UpdateXMLReplyMessage.Add.TPGDeleteReplyMessage," +
                     TraceFields({mgu, mgi, "Display:" + r.DisplaySummary, RtcField(removed)}));
        }
        const int32_t result = paging_->TPGAddReplyMessage(item->Display_Seq, display, item->Default_Content.str());
        XMLTrace("XML>UpdateXMLReplyMessage.Add.TPGAddReplyMessage," +
                 TraceFields({mgu, mgi, "DisplaySeq:" + std::to_string(item->Display_Seq), "Display:" + display,
                              "Reply:" + item->Default_Content.str(), RtcField(result)}));
    } catch (...) {
        ReportException("XML.UpdateReply", "DebugCode=" + std::to_string(DebugStep.load()));
        XMLTrace("XML>UpdateXMLReplyMessage," + TraceFields({"Exception", common::CurrentExceptionText(), mgi,
                                                              "DebugCode=" + std::to_string(DebugStep.load())}));
    }
}

// Adds or deletes a paging group in the library and keeps PagingGroups in step. That map holds the
// members by group reference, and UpdateXMLGroupDevice accepts a member only for a group found in
// it.
void TICDEnvironment::UpdateXMLGroup(TMessageEventRequest& r)
{
    const std::string dgu = "DGU:" + r.ItemReference;
    try {
        if (!XMLRunning()) {
            XMLTrace("XML>UpdateXMLGroup.Error(ServerNotActive)," + TraceFields({dgu, Create(r.Urgent)}));
            return;
        }
        if (!r.Urgent) {
            // The result is only traced. The map entry is erased whatever the library returns, and
            // later member changes for this group then end in NoRecord.
            const int32_t result = paging_->TPGDeleteGroup(r.ItemReference);
            XMLTrace("XML>UpdateXMLGroup.Delete.TPGDeleteGroup," + TraceFields({dgu, RtcField(result)}));
            PagingGroups.erase(r.ItemReference);
            return;
        }
        TPagingGroupRow row;
        // FetchDirectoryGroup is a callable that may be unset. When it is unset or finds no row,
        // the method leaves both the library and PagingGroups as they were.
        if (!FetchDirectoryGroup || !FetchDirectoryGroup(r.ItemReference, row)) {
            XMLTrace("XML>UpdateXMLGroup.Add.Error(NoRecord)," + TraceFields({dgu}));
            return;
        }
        // The map entry is created or emptied only after this call returns, whatever its result;
        // if the call throws, the members recorded so far are kept.
        const int32_t result = paging_->TPGAddGroup(r.ItemReference, row.Name, row.Location);
        XMLTrace("XML>UpdateXMLGroup.Add.TPGAddGroup," +
                 TraceFields({dgu, "DGN:" + row.Name, "DGL:" + row.Location, RtcField(result)}));
        // A changed group has no members until they are added again.
        PagingGroups[r.ItemReference].clear();
    } catch (...) {
        ReportException("XML.UpdateGroup", "DebugCode=" + std::to_string(DebugStep.load()));
        XMLTrace("XML>UpdateXMLGroup," + TraceFields({"Exception", common::CurrentExceptionText(), dgu,
                                                       "DebugCode=" + std::to_string(DebugStep.load())}));
    }
}

// Adds or removes one member, r.SenderExtension, of the group r.ItemReference. UpdateXMLGroup must
// have added the group beforehand.
void TICDEnvironment::UpdateXMLGroupDevice(TMessageEventRequest& r)
{
    const std::string dgu = "DGU:" + r.ItemReference;
    const std::string& number = r.SenderExtension;
    try {
        if (!XMLRunning()) {
            XMLTrace("XML>UpdateXMLGroupDevice.Error(ServerNotActive)," + TraceFields({dgu, number, Create(r.Urgent)}));
            return;
        }
        // The lookup guards removals as well as additions, so the library is never called for a
        // group that PagingGroups does not hold.
        const auto group = PagingGroups.find(r.ItemReference);
        if (group == PagingGroups.end()) {
            XMLTrace("XML>UpdateXMLGroupDevice.Add.Error(NoRecord)," + TraceFields({dgu, number}));
            return;
        }
        if (r.Urgent) {
            const int32_t result = paging_->TPGAddGroupDevice(r.ItemReference, number);
            XMLTrace("XML>UpdateXMLGroupDevice.Add.TPGAddGroupDevice," + TraceFields({dgu, number, RtcField(result)}));
            // Assigning by number keeps one entry per member: adding the same number twice
            // replaces its device instead of duplicating it.
            group->second[number] = DeviceList().FindDevice(number.c_str());
        } else {
            const int32_t result = paging_->TPGDeleteGroupDevice(r.ItemReference, number);
            XMLTrace("XML>UpdateXMLGroupDevice.Delete.TPGDeleteGroupDevice," + TraceFields({dgu, number, RtcField(result)}));
            // Erasing a number that is not a member has no effect on the map.
            group->second.erase(number);
        }
    } catch (...) {
        ReportException("XML.UpdateGroupDevice", "DebugCode=" + std::to_string(DebugStep.load()));
        XMLTrace("XML>UpdateXMLGroupDevice," + TraceFields({"Exception", common::CurrentExceptionText(), dgu,
                                                             "DebugCode=" + std::to_string(DebugStep.load())}));
    }
}

// Takes the phone's new device name as its MAC address, stores it in the directory and passes it
// to the library.
void TICDEnvironment::XMLDeviceNameChange(TDeviceQueueItem* device, const std::string& deviceName)
{
    // The status is read once, so both ends of the range below are tested against the same value
    // even if another thread changes it.
    const uint8_t status = PagingStatus.load();
    if (!device || !paging_ || status < mssConfigurationREQ || status > mssRestarting) return;
    TICDStaticDetails* details = StaticDetails();
    TExtensionDirectory* directory = details ? details->ExtensionDirectory.get() : nullptr;
    if (!directory) return;
    std::string display, location;
    const std::string extension = device->Number();
    TLockHold directoryHold(*directory);
    TExtensionDirectoryNode* node = directory->FindByExtension(extension, false);
    // An unknown extension and an unchanged name both count as not changed, so a repeated report
    // of the same name causes no library call.
    const bool changed = node && node->MACAddress != deviceName;
    if (changed) {
        node->MACAddress = deviceName;
        display = node->GetDisplayName();
        location = Location(*node);
    }
    // The hold would otherwise last to the end of the method, so it is released by hand to keep
    // the library call and the trace outside the directory lock.
    directoryHold.Release();
    if (!changed) return;
    const int32_t result = paging_->TPGUpdateDeviceConfiguration(extension, deviceName, display, location);
    XMLTrace("XML>DeviceUpdateDP.TPGUpdateDeviceConfiguration," +
             TraceFields({extension, "MAC:" + deviceName, "Display:" + display, "Location:" + location, RtcField(result)}));
}

}  // namespace server
