/*
 * Merges call and message events into the snapshots each device keeps, and derives the device's
 * status text, picture and colour from them. ApplyDeviceSnapShot finds the devices by number and
 * passes the event to UpdateCallStatus or UpdateMsgStatus, which log exceptions around the actual
 * merge. A merge updates the snapshot maps, picks the shown call, and calls the owner list's
 * refresh handler on a change or when forced. If a watcher is showing the device, its lock is held
 * throughout and it gets the result at the end. The list owns its devices, while forward, park and
 * display links are plain pointers that the destructor clears on both sides.
 */
#include "console/model/TInternalDevice.h"

#include "console/model/TParkDevices.h"

#include <algorithm>

namespace console {

namespace {

// Removes every occurrence of the device, so when two of its forwards share a target the second
// call finds nothing and does no harm.
void Unlink(TInternalDevice* from, TInternalDevice* to)
{
    if (!to) return;
    auto& list = to->ForwardedFrom;
    list.erase(std::remove(list.begin(), list.end(), from), list.end());
}

// The cause is left out here; MergeCallStatus checks it separately, through Notable.
bool Differs(const TCallDeviceSnapShot& a, const TCallDeviceSnapShot& b)
{
    return a.CallState != b.CallState || a.Origin != b.Origin || a.CallType != b.CallType || a.Value != b.Value;
}

bool Notable(int32_t cause) { return cause == EC_BUSY || cause == EC_TRUNKS_BUSY || cause == EC_CAMP_ON; }

}  // namespace

TInternalDevice::~TInternalDevice()
{
    // Back pointers are cleared only while they still name this device, since another may have
    // taken over the park device or display.
    if (ParkDevice && ParkDevice->Device == this) ParkDevice->Device = nullptr;
    for (TPhoneDisplayObject* display : DisplayObjects) {
        if (display->Device == this) display->Device = nullptr;
    }
    // No forward link is left pointing at a freed device.
    Unlink(this, ImmediateForward);
    Unlink(this, NoAnswerForward);
    Unlink(this, BusyForward);
    // ForwardedFrom lists the devices forwarding here; one of them may do so in several ways, so
    // all three links are checked.
    for (TInternalDevice* from : ForwardedFrom) {
        if (from->ImmediateForward == this) from->ImmediateForward = nullptr;
        if (from->NoAnswerForward == this) from->NoAnswerForward = nullptr;
        if (from->BusyForward == this) from->BusyForward = nullptr;
    }
}

bool TInternalDevice::IsForwardedToVoicemail() const
{
    return (ImmediateForward && ImmediateForward->Voicemail) || (NoAnswerForward && NoAnswerForward->Voicemail) ||
           (BusyForward && BusyForward->Voicemail);
}

// Ranks call states for choosing which of several calls the device shows; the highest wins. With
// one call on hold (3) and another ringing out (6), the ringing one is shown. A state not listed
// gets 255 and outranks them all.
int32_t TInternalDevice::GetCallStatePriority(int32_t state)
{
    switch (state) {
    case DEVT_ONHOOK: return 1;
    case DEVT_OFFHOOK: return 4;
    case DEVT_RINGINGIN: return 2;
    case DEVT_RINGINGOUT: return 6;
    case DEVT_CONNECTED: return 7;
    case DEVT_ONHOLD: return 3;
    case DEVT_FAIL: return 5;
    default: return 255;
    }
}

TCallDeviceSnapShot* TInternalDevice::GetNextCallSnapShot() const
{
    TCallDeviceSnapShot* best = nullptr;
    // Below every rank, so the first snapshot is always taken; on equal ranks the earlier one in
    // the map stays. The result is null when there are no calls.
    int32_t bestPriority = -1;
    for (const auto& [id, snap] : CallSnapShots) {
        const int32_t p = GetCallStatePriority(snap->CallState);
        if (p > bestPriority) {
            best = snap.get();
            bestPriority = p;
        }
    }
    return best;
}

// The owner is set when the device is added to a list; a device outside one refreshes nothing.
void TInternalDevice::Refresh()
{
    if (owner_ && owner_->OnRefresh) owner_->OnRefresh(*this);
}

void TInternalDevice::LogFailure(const char* routine, const std::exception& e) const
{
    if (owner_ && owner_->LogException) owner_->LogException(routine, e.what());
}

namespace {

// Holds the watcher's lock over a snapshot update of the device it shows
// and, when the update ends (also by an exception), hands it the snapshot
// before releasing the lock.
class TWatchedUpdate {
public:
    // The function runs in the destructor, so whatever it captures by reference or pointer must be
    // declared before this object.
    TWatchedUpdate(IDeviceSnapShotWatcher* watcher, std::function<void(IDeviceSnapShotWatcher&)> tell)
        : watcher_(watcher), tell_(std::move(tell))
    {
        if (watcher_) watcher_->Lock();
    }
    ~TWatchedUpdate()
    {
        if (!watcher_) return;
        // An exception leaving a destructor would end the program, and the unlock below would be
        // skipped.
        try {
            tell_(*watcher_);
        } catch (...) {
            // The watcher logs its own failures; the lock is released below.
        }
        watcher_->UnLock();
    }
    // A copy would notify the watcher and release the lock a second time.
    TWatchedUpdate(const TWatchedUpdate&) = delete;
    TWatchedUpdate& operator=(const TWatchedUpdate&) = delete;

private:
    IDeviceSnapShotWatcher* watcher_;
    std::function<void(IDeviceSnapShotWatcher&)> tell_;
};

}  // namespace

// Null unless the watcher is showing this very device, so updates of other devices take no lock.
IDeviceSnapShotWatcher* TInternalDevice::Watcher() const
{
    IDeviceSnapShotWatcher* watcher = owner_ ? owner_->SnapShotWatcher : nullptr;
    return watcher && watcher->WatchedDevice() == this ? watcher : nullptr;
}

// The watched update inside the merge has ended by the time an exception is caught here, so
// logging happens with the watcher's lock released. False then means that no change is reported,
// though fields already merged stay as they are.
bool TInternalDevice::UpdateCallStatus(bool force, const TCallDeviceSnapShot& event)
{
    try {
        return MergeCallStatus(force, event);
    } catch (const std::exception& e) {
        LogFailure("TInternalDevice.UpdateCallStatus", e);
        return false;
    }
}

bool TInternalDevice::MergeCallStatus(bool force, const TCallDeviceSnapShot& event)
{
    // Declared ahead of the watched update because locals are destroyed in reverse order: the
    // watcher is told first, then the snapshot is freed.
    std::unique_ptr<TCallDeviceSnapShot> leftover;
    auto it = CallSnapShots.find(event.Value);
    TCallDeviceSnapShot* snap = it != CallSnapShots.end() ? it->second.get() : nullptr;
    bool isNew = false;
    if (!snap) {
        leftover = std::make_unique<TCallDeviceSnapShot>();
        snap = leftover.get();
        isNew = true;
    }
    // A cleared snapshot (leftover) lives until the watcher has seen it.
    const TWatchedUpdate watched(Watcher(), [snap](IDeviceSnapShotWatcher& w) { w.UpdateCall(snap); });
    // Compared before the fields are overwritten, as the shown snapshot may be the one being
    // updated. An event for a call other than the shown one also counts as a change.
    bool change = ShownSnapShot && (ShownSnapShot != snap || Differs(*ShownSnapShot, event));
    // A busy, trunks busy or camp-on cause counts only when it newly arrives, so a repeated event
    // does not refresh again.
    if (Notable(event.Cause) && snap->Cause != event.Cause) change = true;
    snap->DeviceRef = event.DeviceRef;
    snap->Value = event.Value;
    snap->CallState = event.CallState;
    snap->Origin = event.Origin;
    snap->CallType = event.CallType;
    snap->Cause = event.Cause;
    snap->Text1 = event.Text1;
    snap->Text2 = event.Text2;
    const bool onHook = snap->CallState == DEVT_ONHOOK;
    // Only calls that are not on hook are filed. A new call that arrives on hook stays in
    // leftover, is told to the watcher and then goes.
    if (isNew && !onHook) {
        CallSnapShots[snap->Value] = std::move(leftover);
    } else if (!isNew && onHook) {
        // Ownership moves out before the erase, which keeps snap valid for the rest of the merge.
        leftover = std::move(it->second);
        CallSnapShots.erase(it);
    }
    // Another call takes over the display when it ranks at least as high: ringing out (6) replaces
    // on hold (3), but on hold does not replace connected (7). On hook ranks 1, so the end of a
    // call that is not shown leaves the display alone.
    if (!ShownSnapShot || ShownSnapShot == snap ||
        GetCallStatePriority(snap->CallState) >= GetCallStatePriority(ShownSnapShot->CallState)) {
        TCallDeviceSnapShot* candidate = snap;
        if (onHook) {
            // The snapshot has left the map and is about to be freed, so the pointer must not
            // stay. If no other call remains, candidate is null too, and the change found by the
            // comparison above stands.
            if (ShownSnapShot == snap) ShownSnapShot = nullptr;
            candidate = GetNextCallSnapShot();
        }
        if (candidate != ShownSnapShot) {
            ShownSnapShot = candidate;
            change = true;
        }
    }
    if (change || force) Refresh();
    return change || force;
}

bool TInternalDevice::UpdateMsgStatus(bool force, const TMessageDeviceSnapShot& event)
{
    try {
        return MergeMsgStatus(force, event);
    } catch (const std::exception& e) {
        LogFailure("TInternalDevice.UpdateMsgStatus", e);
        return false;
    }
}

void TInternalDevice::RefreshNewBLFDeviceStatus()
{
    try {
        // Copies: the merge overwrites the device's own snapshots.
        if (const TCallDeviceSnapShot* next = GetNextCallSnapShot()) {
            const TCallDeviceSnapShot call = *next;
            // Forced, because the event equals what is already stored and would otherwise cause no
            // refresh.
            UpdateCallStatus(true, call);
        }
        if (!MessageSnapShots.empty()) {
            const TMessageDeviceSnapShot message = *MessageSnapShots.begin()->second;
            UpdateMsgStatus(true, message);
        }
    } catch (const std::exception& e) {
        LogFailure("TInternalDevice.RefreshNewBLFDeviceStatus", e);
    }
}

bool TInternalDevice::MergeMsgStatus(bool force, const TMessageDeviceSnapShot& event)
{
    auto it = MessageSnapShots.find(event.MessageText);
    TMessageDeviceSnapShot* kept = it != MessageSnapShots.end() ? it->second.get() : nullptr;
    // A removed snapshot (gone) lives until the watcher has seen it.
    std::unique_ptr<TMessageDeviceSnapShot> gone;
    // The lambda captures this pointer by reference, so the watcher gets whatever it points to
    // when the merge ends: the removed snapshot, the kept one, or the event itself when nothing
    // was kept.
    const TMessageDeviceSnapShot* told = &event;
    const TWatchedUpdate watched(Watcher(), [&told, &event](IDeviceSnapShotWatcher& w) {
        w.UpdateMessage(event.MessageText, told);
    });
    bool change = !kept || kept->MessageState != event.MessageState || kept->Priority != event.Priority ||
                  kept->Urgent != event.Urgent || kept->Text1 != event.Text1 || kept->Text2 != event.Text2;
    if (event.MessageState == 1) {
        // A message in state 1 is over: it goes.
        if (kept) {
            gone = std::move(it->second);
            MessageSnapShots.erase(it);
            // The removed snapshot takes the final state so that the watcher sees the message as
            // over.
            gone->MessageState = event.MessageState;
            told = gone.get();
        } else {
            // The message was not known here, so its end alters nothing on display; the
            // message-over handler is still called.
            change = false;
        }
        if (owner_ && owner_->OnMessageOver) owner_->OnMessageOver(event.MessageText);
    } else {
        if (!kept) {
            auto added = std::make_unique<TMessageDeviceSnapShot>();
            kept = added.get();
            MessageSnapShots[event.MessageText] = std::move(added);
        }
        told = kept;
        // Saved because the assignment overwrites it: once reclaiming is allowed for a message,
        // later events cannot withdraw it.
        const bool reclaim = kept->ReclaimAllowed;
        *kept = event;
        kept->ReclaimAllowed = reclaim || event.ReclaimAllowed ||
                               (owner_ && owner_->IsServiceQueueCall && owner_->IsServiceQueueCall(event.Value1));
    }
    if (change || force) Refresh();
    return change || force;
}

// The order of the tests is the precedence: do not disturb hides a diversion, and both hide
// camped-on calls and the call state. On hold and failed calls have no text of their own and read
// as on hook.
std::string TInternalDevice::GetStatusText(const TStatusTexts& texts) const
{
    if (DoNotDisturb) return texts.DoNotDisturb;
    if (IsForwarded()) return texts.Diverted;
    if (CampedOnCalls > 0) return texts.Campon;
    if (ShownSnapShot) {
        switch (ShownSnapShot->CallState) {
        case DEVT_OFFHOOK: return texts.OffHook;
        case DEVT_RINGINGIN:
        case DEVT_RINGINGOUT: return texts.Ringing;
        case DEVT_CONNECTED: return texts.Talking;
        default: break;
        }
    }
    return texts.OnHook;
}

// Precedence differs from the status text: with do not disturb set and one call camped on, the
// picture is CampOn while the text is the do-not-disturb one.
TDevicePicture TInternalDevice::GetStatusBitmap() const
{
    if (!InService2) return TDevicePicture::OutOfService;
    if (CampedOnCalls > 0) return TDevicePicture::CampOn;
    if (DoNotDisturb) return TDevicePicture::DoNotDisturb;
    if (IsForwarded()) return IsForwardedToVoicemail() ? TDevicePicture::ForwardedToVoicemail : TDevicePicture::Forwarded;
    if (!ShownSnapShot) return TDevicePicture::OnHook;
    switch (ShownSnapShot->CallState) {
    case DEVT_OFFHOOK: return TDevicePicture::OffHook;
    case DEVT_RINGINGIN: return TDevicePicture::RingingIn;
    case DEVT_RINGINGOUT: return TDevicePicture::RingingOut;
    case DEVT_CONNECTED: return TDevicePicture::Connected;
    case DEVT_ONHOLD: return TDevicePicture::OnHold;
    case DEVT_FAIL:
        return ShownSnapShot->Cause == EC_BUSY || ShownSnapShot->Cause == EC_TRUNKS_BUSY ? TDevicePicture::Busy
                                                                                          : TDevicePicture::Failed;
    default: return TDevicePicture::OnHook;
    }
}

// Returns -1, meaning no colour, without a shown call or for an origin other than 1 or 2; the call
// type matters only for origin 2.
int32_t TInternalDevice::GetCallStateColour() const
{
    if (!ShownSnapShot) return -1;
    switch (ShownSnapShot->Origin) {
    case 1: return 0xFF0000;
    case 2: return ShownSnapShot->CallType == 1 ? 0x0000FF : 0x008000;
    default: return -1;
    }
}

TDevicePicture TInternalDevice::GetPagingBitmap() const
{
    if (!PagingCapable) return TDevicePicture::None;
    if (!PagingAvailable) return TDevicePicture::PageUnavailable;
    // Messages that are over leave the map, so any entry left means a page is pending.
    return MessageSnapShots.empty() ? TDevicePicture::PageAvailable : TDevicePicture::PagePending;
}

// ---- the list ----

TInternalDeviceList::~TInternalDeviceList() { Clear(); }

TInternalDevice* TInternalDeviceList::Add(std::unique_ptr<TInternalDevice> device)
{
    if (!device) return nullptr;
    device->owner_ = this;
    TInternalDevice* raw = device.get();
    // The number is copied as the key here. Remove searches under the device's current number, so
    // it must not change while the device is listed. Several devices may share one number.
    devices_.emplace(device->Number, std::move(device));
    return raw;
}

TInternalDevice* TInternalDeviceList::Find(const std::string& number) const
{
    const auto it = devices_.find(number);
    return it != devices_.end() ? it->second.get() : nullptr;
}

std::vector<TInternalDevice*> TInternalDeviceList::FindAll(const std::string& number) const
{
    std::vector<TInternalDevice*> all;
    const auto [first, last] = devices_.equal_range(number);
    for (auto it = first; it != last; ++it) all.push_back(it->second.get());
    return all;
}

// Devices sharing the number are told apart by pointer. Erasing the entry frees the device, whose
// destructor undoes its links, so the caller's pointer is dead after true.
bool TInternalDeviceList::Remove(TInternalDevice* device)
{
    if (!device) return false;
    const auto [first, last] = devices_.equal_range(device->Number);
    for (auto it = first; it != last; ++it) {
        if (it->second.get() == device) {
            devices_.erase(it);
            return true;
        }
    }
    return false;
}

void TInternalDeviceList::Clear()
{
    // Links first, so that no device's destructor walks a freed one.
    for (auto& [number, device] : devices_) {
        device->ImmediateForward = device->NoAnswerForward = device->BusyForward = nullptr;
        device->ForwardedFrom.clear();
    }
    devices_.clear();
}

bool ApplyDeviceSnapShot(TInternalDeviceList& devices, const TRuntimeSnapShot& snapShot)
{
    const std::vector<TInternalDevice*> found = devices.FindAll(snapShot.DeviceNumber());
    for (TInternalDevice* device : found) {
        // A snapshot of neither kind updates nothing, yet the result is still true when a device
        // has the number.
        if (const auto* call = dynamic_cast<const TCallDeviceSnapShot*>(&snapShot))
            device->UpdateCallStatus(false, *call);
        else if (const auto* message = dynamic_cast<const TMessageDeviceSnapShot*>(&snapShot))
            device->UpdateMsgStatus(false, *message);
    }
    return !found.empty();
}

}  // namespace console
