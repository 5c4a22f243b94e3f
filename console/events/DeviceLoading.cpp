/*
 * Turns the records of three download jobs into the device and page message lists. Bind routes
 * each job kind to its handler, and each handler passes a per-record function to Slice, which
 * returns true while records are left. Hunt device records branch by type, and park and voice-mail
 * records also update the internal devices in the shared context. Page message items attach to
 * messages already in the lists, so the messages have to be loaded before their items.
 * RemoveHuntDevice is the way back out for a single device.
 */
#include "console/events/DeviceLoading.h"

#include "console/events/DirectoryLoading.h"
#include "console/events/DownloadSlices.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TInternalDevice.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <cstdlib>
#include <exception>

namespace console {

namespace {

// The Device_Type values that ProcessHuntDevices acts on; a record of another type is dropped.
constexpr int32_t kHuntDevice = 5, kParkDevice = 6, kVoiceMailDevice = 7;

// Text that does not start with a number gives 0 and trailing text is ignored, so an empty field
// gives 0 and "12x" gives 12.
int32_t ToInt(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

}  // namespace

TDeviceLoader::TDeviceLoader(TConsoleContext& ctx, TDeviceLists& lists, TCallLists& callLists)
    : ctx_(ctx), lists_(lists), callLists_(callLists)
{
}

// The handlers capture this, so the loader has to outlive their use by the event thread. The park
// device job kind carries hunt, park and voice-mail records alike.
void TDeviceLoader::Bind(TRuntimeEventsThread& events)
{
    events.SetHandler(retParkDevices, [this](TRuntimeEventItem& i) { return ProcessHuntDevices(i); });
    events.SetHandler(retPageMessageHdrDetails, [this](TRuntimeEventItem& i) { return ProcessPageMessageHdrs(i); });
    events.SetHandler(retPageMessageItmDetails, [this](TRuntimeEventItem& i) { return ProcessPageMessageItms(i); });
}

// SliceRecords is read on each call, so a changed size takes effect with the next slice.
template <class Apply>
bool TDeviceLoader::Slice(TRuntimeEventItem& item, const char* name, const Apply& apply)
{
    return ApplyDownloadSlice(ctx_, item, name, SliceRecords, apply);
}

bool TDeviceLoader::ProcessHuntDevices(TRuntimeEventItem& item)
{
    const bool more = Slice(
        item, "ProcessHuntDevices",
        [this](const TDownloadRecord& record) {
            THuntDevice device;
            device.DeviceRef = DownloadField(record, "Device_Unique_Ref");
            device.Number = DownloadField(record, "Device_Name");
            device.Type = ToInt(DownloadField(record, "Device_Type"));
            device.ResourceGroupRef = DownloadField(record, "Resource_Group_Unique");
            // The number is the key in every list below, so a record without one cannot be filed.
            if (device.Number.empty()) return;
            switch (device.Type) {
            case kHuntDevice:
                // The first record of a number is kept.
                if (!lists_.IsHuntDevice(device.Number))
                    lists_.HuntDevices.emplace(device.Number, std::make_unique<THuntDevice>(device));
                break;
            case kParkDevice: ProcessParkDevices(device); break;
            case kVoiceMailDevice: ProcessVoiceMailDevices(device); break;
            default: break;
            }
        });
    // Runs once the job has no records left, and only if the window has bound the hook. An
    // exception from the screen is logged here and does not change the result, so the job still
    // counts as finished.
    if (!more && RefreshParkDevicesListbox) {
        try {
            RefreshParkDevicesListbox();
        } catch (const std::exception& e) {
            GP_LogException(ctx_,
                            Quoted("TRuntimeEventsThread.RefreshParkDevicesListbox") + "," + Quoted(e.what()));
        }
    }
    return more;
}

// Unlike a park record, a voice-mail record creates the internal device when the number is not
// known yet. A repeated record updates the same device.
void TDeviceLoader::ProcessVoiceMailDevices(const THuntDevice& record)
{
    if (!ctx_.InternalDevices) return;
    TInternalDevice* device = ctx_.InternalDevices->Find(record.Number);
    if (!device) device = ctx_.InternalDevices->Add(std::make_unique<TInternalDevice>(record.Number));
    device->Voicemail = true;
    device->ResourceGroupRef = record.ResourceGroupRef;
}

// Finds or makes the park device for the number, then moves it between resource groups when the
// reference has changed. For a move from "G1" to "G2", the device is deleted from G1's list, its
// internal device gets "G2", and it is added to G2's list.
void TDeviceLoader::ProcessParkDevices(const THuntDevice& record)
{
    TParkDevice* park = nullptr;
    const int at = callLists_.CallParkDevices.IndexOf(record.Number);
    if (at >= 0) {
        park = callLists_.CallParkDevices.GetObject(at);
    } else {
        // Only a number the console knows as an internal device is parked on.
        TInternalDevice* device = ctx_.InternalDevices ? ctx_.InternalDevices->Find(record.Number) : nullptr;
        if (!device) return;
        park = callLists_.AddParkDevice(record.Number, device);
    }
    park->DeviceRef = record.DeviceRef;
    TInternalDevice* device = park->Device;
    // Copied before the next line overwrites it, because both group steps below compare the old
    // reference with the new one.
    const std::string old = device ? device->ResourceGroupRef : std::string();
    if (device) device->ResourceGroupRef = record.ResourceGroupRef;
    // Out of the group it left.
    if (!old.empty() && old != record.ResourceGroupRef) {
        const auto group = lists_.ResourceGroups.find(old);
        if (group != lists_.ResourceGroups.end()) {
            const int in = group->second->ParkDevices.IndexOfObject(park);
            if (in >= 0) group->second->ParkDevices.Delete(in);
        }
    }
    // Skipped only when both the old and the new reference are empty. The check by number keeps a
    // repeated record from filing the device twice in one group.
    if (!record.ResourceGroupRef.empty() || old != record.ResourceGroupRef) {
        TICDResourceGroup* group = lists_.FindOrAddResourceGroup(record.ResourceGroupRef);
        if (group->ParkDevices.IndexOf(record.Number) < 0) group->ParkDevices.AddObject(record.Number, park);
    }
}

// Takes the device out of everything that points to it before the last step removes it. An unknown
// reference changes nothing, and an exception is logged rather than passed on.
void TDeviceLoader::RemoveHuntDevice(const std::string& deviceRef, bool park)
{
    try {
        if (!park) {
            lists_.RemoveHuntDevice(deviceRef);
            return;
        }
        TParkDevice* device = nullptr;
        // The loop ends at the first match, since a found device makes its condition false.
        for (int i = 0; i < callLists_.CallParkDevices.Count() && !device; ++i)
            if (callLists_.CallParkDevices.GetObject(i)->DeviceRef == deviceRef) device = callLists_.CallParkDevices.GetObject(i);
        if (!device) return;
        if (device->Device) {
            const auto group = lists_.ResourceGroups.find(device->Device->ResourceGroupRef);
            if (group != lists_.ResourceGroups.end()) {
                const int at = group->second->ParkDevices.IndexOf(device->GetDeviceNumber());
                if (at >= 0) group->second->ParkDevices.Delete(at);
            }
        }
        // No group keeps it under another number either.
        lists_.ForgetParkDevice(device);
        // The hook receives the pointer, so it has to run while the park device still exists.
        if (RemoveParkDeviceLine) RemoveParkDeviceLine(device);
        callLists_.RemoveParkDevice(device);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("EVT_ProcessHuntDeviceChange") + "," + Quoted(e.what()));
    }
}

bool TDeviceLoader::ProcessPageMessageHdrs(TRuntimeEventItem& item)
{
    return Slice(
        item, "ProcessPageMessageHdrs",
        [this](const TDownloadRecord& record) {
            // Only the messages an operator sends on request.
            if (DownloadField(record, "Message_Type") != "REQ") return;
            const std::string ref = DownloadField(record, "Message_Group_Unique");
            if (ref.empty()) return;
            TPageMessage* message = lists_.FindPageMessage(ref);
            const bool isNew = message == nullptr;
            std::unique_ptr<TPageMessage> made;
            // The new message is owned here until it is filed, so an exception while its fields
            // are read does not leak it.
            if (isNew) {
                made = std::make_unique<TPageMessage>();
                made->MessageRef = ref;
                message = made.get();
            }
            // Kept before the fields are overwritten, so that filing knows which place in the
            // display order an existing message had.
            const int32_t oldSequence = message->DisplaySeq;
            message->Description = DownloadField(record, "Message_Description");
            message->DisplayName = DownloadField(record, "Display_Name");
            message->Category = DownloadField(record, "Message_Category");
            message->MessageType = DownloadField(record, "Message_Type");
            message->Timeout = ToInt(DownloadField(record, "Message_Timeout"));
            message->DisplaySeq = ToInt(DownloadField(record, "Display_Seq"));
            message->AutoOpen = DownloadField(record, "Display_Auto_Open") == "Y";
            // release() gives up ownership of a new message to the lists; a known message is
            // passed as the plain pointer the lists already hold.
            lists_.FilePageMessage(made ? made.release() : message, isNew, oldSequence);
        });
}

bool TDeviceLoader::ProcessPageMessageItms(TRuntimeEventItem& item)
{
    return Slice(
        item, "ProcessPageMessageItms",
        [this](const TDownloadRecord& record) {
            TPageMessage* message = lists_.FindPageMessage(DownloadField(record, "Message_Group_Unique"));
            const std::string ref = DownloadField(record, "Message_Item_Unique");
            if (!message || ref.empty()) return;  // an item of an unknown message is dropped
            // Items are matched by reference within their own message, so a repeated download
            // updates the entry instead of adding a second one.
            const int at = message->Items.IndexOf(ref);
            TPageMessageItem* entry = at < 0 ? nullptr : message->Items.GetObject(at);
            const bool isNew = entry == nullptr;
            std::unique_ptr<TPageMessageItem> made;
            if (isNew) {
                made = std::make_unique<TPageMessageItem>(ref, std::string(), -1, message);
                entry = made.get();
            }
            const int32_t oldSequence = entry->DisplaySeq;
            entry->Message = message;
            entry->DisplaySeq = ToInt(DownloadField(record, "Display_Seq"));
            entry->Priority = ToInt(DownloadField(record, "Message_Priority"));
            entry->DisplayName = DownloadField(record, "Display_Name");
            entry->DefaultContent = DownloadField(record, "Default_Content");
            // Only an exact "Y" allows free text; an empty field or a "y" does not.
            entry->AllowFreeText = DownloadField(record, "Allow_FFT") == "Y";
            FilePageMessageItem(*message, made ? made.release() : entry, isNew, oldSequence);
        });
}

}  // namespace console
