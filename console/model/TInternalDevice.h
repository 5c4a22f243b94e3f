// TInternalDevice: the console's picture of one internal telephone as the
// server's device snapshots describe it: its calls and pending page
// messages (the snapshots it keeps), its forwarding, do-not-disturb and
// camped-on calls; and the busy-lamp state the directory shows from them.
// TInternalDeviceList keeps the devices by number (several may share one).
//
// The screen objects that show a device (directory entries, held-call
// lines, the status windows) are refreshed through the list's refresh seam;
// without one nothing is redrawn. Main thread only.
#pragma once

#include "common/SeamMembers.h"
#include "console/model/TDeviceSnapShots.h"
#include "console/model/TPhoneDisplayObject.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace console {

// Call states of a call snapshot (the device event numbers).
enum TDeviceCallState : int32_t {
    DEVT_ONHOOK = 1,
    DEVT_OFFHOOK = 2,
    DEVT_RINGINGIN = 3,
    DEVT_RINGINGOUT = 4,
    DEVT_CONNECTED = 5,
    DEVT_ONHOLD = 10,
    DEVT_FAIL = 11,
};

// Causes of a failed call that matter here.
inline constexpr int32_t EC_BUSY = 3;
inline constexpr int32_t EC_CAMP_ON = 12;
inline constexpr int32_t EC_TRUNKS_BUSY = 33;

// The busy-lamp pictures of the main window's picture set.
enum class TDevicePicture {
    None,
    OutOfService,
    CampOn,
    DoNotDisturb,
    Forwarded,
    ForwardedToVoicemail,
    OnHook,
    OffHook,
    RingingIn,
    RingingOut,
    Connected,
    OnHold,
    Failed,
    Busy,
    PageAvailable,
    PagePending,
    PageUnavailable,
};

class IDeviceSnapShotWatcher;
class TInternalDeviceList;
class TParkDevice;

class TInternalDevice {
public:
    explicit TInternalDevice(std::string number = {}) : Number(std::move(number)) {}
    ~TInternalDevice();
    TInternalDevice(const TInternalDevice&) = delete;
    TInternalDevice& operator=(const TInternalDevice&) = delete;

    std::string Number;
    TCallDeviceSnapShot* ShownSnapShot = nullptr;  // one of the call snapshots, or none
    TInternalDevice* ImmediateForward = nullptr;
    TInternalDevice* NoAnswerForward = nullptr;
    TInternalDevice* BusyForward = nullptr;
    bool DoNotDisturb = false;
    bool InService1 = false;
    bool InService2 = false;  // clear: shown out of service
    int32_t CampedOnCalls = 0;
    bool Voicemail = false;
    std::string VoicemailName;
    // The resource group of a park or voice-mail device ("" none).
    std::string ResourceGroupRef;
    bool PagingCapable = false;
    bool PagingAvailable = false;
    // The devices whose forward points here (not owned).
    std::vector<TInternalDevice*> ForwardedFrom;
    // Call snapshots by call identifier; message snapshots by reference.
    std::map<int32_t, std::unique_ptr<TCallDeviceSnapShot>> CallSnapShots;
    std::map<std::string, std::unique_ptr<TMessageDeviceSnapShot>> MessageSnapShots;
    // The park device this device is (not owned; linked both ways).
    TParkDevice* ParkDevice = nullptr;
    // The directory entries that show this device's busy lamp (not owned;
    // linked both ways) and the name the lamp is shown under.
    std::vector<TPhoneDisplayObject*> DisplayObjects;
    std::string DisplayName;
    // Nothing refers to the device any more: no directory entry, no park
    // device, no forward pointing here.
    bool IsUnused() const { return DisplayObjects.empty() && !ParkDevice && ForwardedFrom.empty(); }

    std::string GetImmediateForwardNumber() const { return ImmediateForward ? ImmediateForward->Number : ""; }
    std::string GetNoAnswerForwardNumber() const { return NoAnswerForward ? NoAnswerForward->Number : ""; }
    std::string GetBusyForwardNumber() const { return BusyForward ? BusyForward->Number : ""; }
    bool IsForwarded() const { return ImmediateForward || NoAnswerForward || BusyForward; }
    bool IsForwardedToVoicemail() const;

    static int32_t GetCallStatePriority(int32_t state);
    // The call snapshot of highest priority (the lowest call identifier on
    // equal priority), or none.
    TCallDeviceSnapShot* GetNextCallSnapShot() const;

    // Merges one call snapshot; answers whether the device's screen objects
    // were refreshed (on a change, or always when forced).
    bool UpdateCallStatus(bool force, const TCallDeviceSnapShot& snapShot);
    // The same for a page message.
    bool UpdateMsgStatus(bool force, const TMessageDeviceSnapShot& snapShot);
    // A device just given a busy lamp in the directory: its shown call and
    // first page message are merged again, forced, so that every screen
    // object of the device shows them.
    void RefreshNewBLFDeviceStatus();

    // Texts and pictures of the busy lamp (the texts from the interface
    // texts given).
    struct TStatusTexts {
        std::string OnHook = "On hook", DoNotDisturb = "Do Not Disturb", Diverted = "Diverted", Campon = "Campon";
        std::string OffHook = "Off Hook", Ringing = "Ringing", Talking = "Talking";
    };
    std::string GetStatusText(const TStatusTexts& texts) const;
    TDevicePicture GetStatusBitmap() const;
    // 0xBBGGRR, or -1.
    int32_t GetCallStateColour() const;
    TDevicePicture GetPagingBitmap() const;

private:
    friend class TInternalDeviceList;
    void Refresh();
    void LogFailure(const char* routine, const std::exception& e) const;
    bool MergeCallStatus(bool force, const TCallDeviceSnapShot& snapShot);
    bool MergeMsgStatus(bool force, const TMessageDeviceSnapShot& snapShot);
    // The list's snapshot watcher when it shows this device, else none.
    IDeviceSnapShotWatcher* Watcher() const;
    TInternalDeviceList* owner_ = nullptr;
};

// What shows one device's calls and messages while it is open (the status
// form): the device's snapshot updates run under its lock and hand it the
// snapshot they changed, a cleared or removed one before it is freed.
class IDeviceSnapShotWatcher {
public:
    virtual ~IDeviceSnapShotWatcher() = default;
    virtual const TInternalDevice* WatchedDevice() const = 0;
    virtual void Lock() = 0;
    virtual void UnLock() = 0;
    virtual void UpdateCall(const TCallDeviceSnapShot* snapShot) = 0;
    virtual void UpdateMessage(const std::string& reference, const TMessageDeviceSnapShot* snapShot) = 0;
};

class TInternalDeviceList {
public:
    TInternalDeviceList() = default;
    ~TInternalDeviceList();
    TInternalDeviceList(const TInternalDeviceList&) = delete;
    TInternalDeviceList& operator=(const TInternalDeviceList&) = delete;

    // The screen refresh of one device (its directory entries and the
    // windows that show it).
    std::function<void(TInternalDevice&)> OnRefresh;
    // A page message is over (its reference text): the last page sent
    // forgets it when it is that one.
    std::function<void(const std::string& reference)> OnMessageOver;
    // Whether the call is on the service queue's call list (a message about
    // it may be reclaimed).
    std::function<bool(int32_t callId)> IsServiceQueueCall;
    // The console's exception log: the routine and the message of a device
    // update that failed.
    std::function<void(const char* routine, const std::string& message)> LogException;
    // The hooks the window binds (checked at start-up).
    common::TSeamMembers Seams() const
    {
        return {BRENVO_SEAM(OnRefresh), BRENVO_SEAM(OnMessageOver), BRENVO_SEAM(IsServiceQueueCall),
                BRENVO_SEAM(LogException)};
    }
    // The open status form, if any (not owned).
    IDeviceSnapShotWatcher* SnapShotWatcher = nullptr;

    TInternalDevice* Add(std::unique_ptr<TInternalDevice> device);
    // The first device with the number, or none.
    TInternalDevice* Find(const std::string& number) const;
    // Every device with the number, in the order added.
    std::vector<TInternalDevice*> FindAll(const std::string& number) const;
    size_t Count() const { return devices_.size(); }
    // Every device, by number.
    std::vector<TInternalDevice*> All() const
    {
        std::vector<TInternalDevice*> all;
        for (const auto& [number, device] : devices_) all.push_back(device.get());
        return all;
    }
    // Takes the device out of the list and frees it; false when it is not
    // in the list.
    bool Remove(TInternalDevice* device);
    void Clear();

private:
    friend class TInternalDevice;
    std::multimap<std::string, std::unique_ptr<TInternalDevice>> devices_;
};

// The job of a snapshot transaction: every device of the snapshot's number,
// in list order, takes the call or message snapshot. False when the number
// names no device.
bool ApplyDeviceSnapShot(TInternalDeviceList& devices, const TRuntimeSnapShot& snapShot);

}  // namespace console
