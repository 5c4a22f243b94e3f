// The internal devices: merging call and message snapshots, the shown call
// by priority, and the busy-lamp texts, pictures and colours.
#include "console/model/TInternalDevice.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace console {
namespace {

// Builds a call snapshot with its defaults. The cause comes before the origin and type, so a test
// that sets the last two must pass the cause as well: Call(1, DEVT_CONNECTED, -1, 2, 1) keeps
// cause -1.
TCallDeviceSnapShot Call(int32_t id, int32_t state, int32_t cause = -1, int32_t origin = 1, int32_t type = 1)
{
    TCallDeviceSnapShot s;
    // Fixed for every snapshot, even the one handed to device "2002" further down; the update goes
    // to the device it is called on.
    s.DeviceRef = "2001";
    s.Value = id;
    s.CallState = state;
    s.Cause = cause;
    s.Origin = origin;
    s.CallType = type;
    return s;
}

// One list holding one in-service device. The list owns the device and the raw pointer only
// borrows it. The refresh hook captures this, so the struct has to stay where it was built.
struct TDevices {
    TInternalDeviceList list;
    int refreshes = 0;
    TInternalDevice* device;
    TDevices()
    {
        list.OnRefresh = [this](TInternalDevice&) { ++refreshes; };
        device = list.Add(std::make_unique<TInternalDevice>("2001"));
        // The pictures below rely on this: with it false, an otherwise idle device shows
        // OutOfService instead of OnHook.
        device->InService2 = true;
    }
};

TEST(TInternalDevice, TheShownCallFollowsPriority)
{
    TDevices d;
    TInternalDevice& dev = *d.device;
    EXPECT_TRUE(dev.UpdateCallStatus(false, Call(1, DEVT_RINGINGIN)));
    EXPECT_EQ(dev.ShownSnapShot->Value, 1);
    // The connected call displaces the ringing one from the display, but call 1 stays in
    // CallSnapShots, which is what lets it come back once call 2 ends.
    EXPECT_TRUE(dev.UpdateCallStatus(false, Call(2, DEVT_CONNECTED)));
    EXPECT_EQ(dev.ShownSnapShot->Value, 2);
    EXPECT_EQ(dev.GetStatusBitmap(), TDevicePicture::Connected);
    // The same state again changes nothing.
    const int before = d.refreshes;
    // False means nothing changed, and then no refresh runs either.
    EXPECT_FALSE(dev.UpdateCallStatus(false, Call(2, DEVT_CONNECTED)));
    EXPECT_EQ(d.refreshes, before);
    // The connected call goes on hook: the ringing one is shown.
    EXPECT_TRUE(dev.UpdateCallStatus(false, Call(2, DEVT_ONHOOK)));
    EXPECT_EQ(dev.ShownSnapShot->Value, 1);
    EXPECT_EQ(dev.CallSnapShots.size(), 1u);
    EXPECT_EQ(dev.GetStatusBitmap(), TDevicePicture::RingingIn);
    EXPECT_TRUE(dev.UpdateCallStatus(false, Call(1, DEVT_ONHOOK)));
    // With the last call gone the pointer is null, so code reading ShownSnapShot must check it
    // first.
    EXPECT_EQ(dev.ShownSnapShot, nullptr);
    EXPECT_TRUE(dev.CallSnapShots.empty());
    // An on-hook snapshot of an unknown call changes nothing, but a forced
    // one still refreshes.
    const int idle = d.refreshes;
    EXPECT_FALSE(dev.UpdateCallStatus(false, Call(9, DEVT_ONHOOK)));
    EXPECT_EQ(d.refreshes, idle);
    // Forcing changes the result and the refresh, not the merge: call 9 is still not stored.
    EXPECT_TRUE(dev.UpdateCallStatus(true, Call(9, DEVT_ONHOOK)));
    EXPECT_EQ(d.refreshes, idle + 1);
    EXPECT_TRUE(dev.CallSnapShots.empty());
}

// Runs each row on fresh devices, so no state leaks from one case to the next. Picture, text and
// colour are checked apart because they need not agree: a failed call gives a Busy or Failed
// picture and colour 0xFF0000, yet its text stays "On hook".
TEST(TInternalDevice, PicturesTextsAndColours)
{
    struct TCase {
        const char* Name;
        std::function<void(TInternalDevice&, TInternalDevice& voicemail)> Set;
        TDevicePicture Picture;
        std::string Text;
        // The rows without a call expect -1; the rows with one expect a colour value.
        int32_t Colour;
    };
    const TCase cases[] = {
        {"idle", [](auto&, auto&) {}, TDevicePicture::OnHook, "On hook", -1},
        {"out of service", [](auto& d, auto&) { d.InService2 = false; }, TDevicePicture::OutOfService, "On hook", -1},
        {"trunks busy", [](auto& d, auto&) { d.UpdateCallStatus(false, Call(1, DEVT_FAIL, EC_TRUNKS_BUSY)); },
         TDevicePicture::Busy, "On hook", 0xFF0000},
        {"failed otherwise", [](auto& d, auto&) { d.UpdateCallStatus(false, Call(1, DEVT_FAIL, 7)); },
         TDevicePicture::Failed, "On hook", 0xFF0000},
        {"external inbound talking", [](auto& d, auto&) { d.UpdateCallStatus(false, Call(1, DEVT_CONNECTED, -1, 2, 1)); },
         TDevicePicture::Connected, "Talking", 0x0000FF},
        {"external outbound ringing", [](auto& d, auto&) { d.UpdateCallStatus(false, Call(1, DEVT_RINGINGOUT, -1, 2, 2)); },
         TDevicePicture::RingingOut, "Ringing", 0x008000},
        {"forwarded to voicemail while talking",
         [](auto& d, auto& vm) {
             // The device really is connected here, so the case shows that forwarding to voicemail
             // outranks the call in both picture and text.
             d.UpdateCallStatus(false, Call(1, DEVT_CONNECTED));
             d.BusyForward = &vm;
         },
         TDevicePicture::ForwardedToVoicemail, "Diverted", 0xFF0000},
        {"do not disturb", [](auto& d, auto&) { d.DoNotDisturb = true; }, TDevicePicture::DoNotDisturb,
         "Do Not Disturb", -1},
        {"camped on", [](auto& d, auto&) { d.CampedOnCalls = 2; }, TDevicePicture::CampOn, "Campon", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDevices d;
        // Declared after d, so it is destroyed first, while the device in d still exists.
        TInternalDevice voicemail("8000");
        voicemail.Voicemail = true;
        c.Set(*d.device, voicemail);
        EXPECT_EQ(d.device->GetStatusBitmap(), c.Picture);
        EXPECT_EQ(d.device->GetStatusText({}), c.Text);
        EXPECT_EQ(d.device->GetCallStateColour(), c.Colour);
        // Drops the link before voicemail goes out of scope, so that the device is not left
        // pointing at a dead object. The EXPECT checks above do not stop the test, so this line
        // runs even when one fails.
        d.device->BusyForward = nullptr;
    }
}

TEST(TInternalDevice, PageMessagesAndPagingPictures)
{
    TDevices d;
    TInternalDevice& dev = *d.device;
    EXPECT_EQ(dev.GetPagingBitmap(), TDevicePicture::None);
    dev.PagingCapable = true;
    EXPECT_EQ(dev.GetPagingBitmap(), TDevicePicture::PageUnavailable);
    dev.PagingAvailable = true;
    EXPECT_EQ(dev.GetPagingBitmap(), TDevicePicture::PageAvailable);
    std::vector<std::string> over;
    d.list.OnMessageOver = [&](const std::string& ref) { over.push_back(ref); };
    d.list.IsServiceQueueCall = [](int32_t callId) { return callId == 77; };
    TMessageDeviceSnapShot message;
    message.MessageText = "MSG1";
    message.MessageState = 2;
    message.Priority = 3;
    // Matches the one id that the IsServiceQueueCall hook above accepts; this is what makes the
    // message reclaimable.
    message.Value1 = 77;
    EXPECT_TRUE(dev.UpdateMsgStatus(false, message));
    // A message about a call on the service queue may be reclaimed.
    EXPECT_TRUE(dev.MessageSnapShots["MSG1"]->ReclaimAllowed);
    EXPECT_TRUE(dev.MessageSnapShots["MSG1"]->CanReclaim());
    EXPECT_FALSE(dev.UpdateMsgStatus(false, message));
    EXPECT_EQ(dev.GetPagingBitmap(), TDevicePicture::PagePending);
    // State 1 ends the message that state 2 opened: the entry stored under its text is removed,
    // OnMessageOver receives "MSG1", and the picture falls back from PagePending to PageAvailable.
    message.MessageState = 1;
    EXPECT_TRUE(dev.UpdateMsgStatus(false, message));
    EXPECT_TRUE(dev.MessageSnapShots.empty());
    EXPECT_EQ(over, std::vector<std::string>{"MSG1"});
    EXPECT_EQ(dev.GetPagingBitmap(), TDevicePicture::PageAvailable);
}

// A device given a busy lamp merges its shown call and first page message
// again, forced: its screen objects refresh even though nothing changed. A
// refresh that fails is logged under the routine that ran it.
TEST(TInternalDevice, ANewBusyLampRefreshesAndFailuresAreLogged)
{
    TDevices d;
    TInternalDevice& dev = *d.device;
    std::vector<std::string> logged;
    d.list.LogException = [&](const char* routine, const std::string& message) {
        logged.push_back(std::string(routine) + ": " + message);
    };
    d.list.OnMessageOver = [](const std::string&) {};
    d.list.IsServiceQueueCall = [](int32_t) { return false; };
    dev.RefreshNewBLFDeviceStatus();
    EXPECT_EQ(d.refreshes, 0);  // nothing to show

    dev.UpdateCallStatus(false, Call(1, DEVT_RINGINGIN));
    dev.UpdateCallStatus(false, Call(2, DEVT_CONNECTED));
    TMessageDeviceSnapShot message;
    message.MessageText = "MSG1";
    message.MessageState = 2;
    dev.UpdateMsgStatus(false, message);
    const int before = d.refreshes;
    dev.RefreshNewBLFDeviceStatus();
    // One refresh for the shown call 2 and one for the message. Call 1 is held but not shown, so
    // it is not merged again; otherwise the count would rise by 3.
    EXPECT_EQ(d.refreshes, before + 2);
    EXPECT_EQ(dev.ShownSnapShot->Value, 2);
    EXPECT_EQ(dev.CallSnapShots.size(), 2u);
    EXPECT_EQ(dev.MessageSnapShots.size(), 1u);
    EXPECT_TRUE(logged.empty());

    // Replaces the counting hook, so d.refreshes stands still from here on.
    d.list.OnRefresh = [](TInternalDevice&) { throw std::runtime_error("no screen"); };
    // The exception does not reach the caller: the update logs it and returns false. Both updates
    // are forced, so the unchanged message runs the failing refresh too.
    EXPECT_FALSE(dev.UpdateCallStatus(true, Call(3, DEVT_OFFHOOK)));
    EXPECT_FALSE(dev.UpdateMsgStatus(true, message));
    EXPECT_EQ(logged, (std::vector<std::string>{"TInternalDevice.UpdateCallStatus: no screen",
                                                "TInternalDevice.UpdateMsgStatus: no screen"}));
}

// Records what a snapshot watcher is told, with the snapshot's state read
// while it is still alive (ASan catches a freed one).
class TRecordingWatcher : public IDeviceSnapShotWatcher {
public:
    const TInternalDevice* device = nullptr;
    std::vector<std::string> seen;
    // Locks currently held. An update arriving at depth 0 is recorded with an "unlocked" prefix,
    // so a missing lock shows up as a mismatch in the expected list.
    int depth = 0;
    const TInternalDevice* WatchedDevice() const override { return device; }
    void Lock() override
    {
        ++depth;
        seen.push_back("lock");
    }
    void UnLock() override
    {
        --depth;
        seen.push_back("unlock");
    }
    void UpdateCall(const TCallDeviceSnapShot* s) override
    {
        // Id, then state: call 1 in state 3 becomes "call 1/3".
        seen.push_back((depth > 0 ? "call " : "unlocked call ") + std::to_string(s->Value) + "/" +
                       std::to_string(s->CallState));
    }
    void UpdateMessage(const std::string& reference, const TMessageDeviceSnapShot* s) override
    {
        seen.push_back((depth > 0 ? "message " : "unlocked message ") + reference + "/" +
                       std::to_string(s->MessageState));
    }
};

TEST(TInternalDevice, TheWatchedDevicesUpdatesReachTheWatcherUnderItsLock)
{
    TDevices d;
    TInternalDevice* other = d.list.Add(std::make_unique<TInternalDevice>("2002"));
    TRecordingWatcher watcher;
    watcher.device = d.device;
    d.list.SnapShotWatcher = &watcher;
    // Another device's updates are not the watcher's.
    other->UpdateCallStatus(false, Call(9, 3));
    EXPECT_TRUE(watcher.seen.empty());

    d.device->UpdateCallStatus(false, Call(1, 3));
    d.device->UpdateCallStatus(false, Call(1, 5));
    // A cleared call is handed over before it is freed; so is an unknown one.
    d.device->UpdateCallStatus(false, Call(1, 1));
    d.device->UpdateCallStatus(false, Call(2, 1));
    TMessageDeviceSnapShot message;
    message.MessageText = "MSG1";
    message.MessageState = 2;
    d.device->UpdateMsgStatus(false, message);
    message.MessageState = 1;
    d.device->UpdateMsgStatus(false, message);
    // Six updates give six separate lock, update, unlock groups, 18 entries in order. Call 2 is
    // reported although it was never stored.
    EXPECT_EQ(watcher.seen, (std::vector<std::string>{"lock", "call 1/3", "unlock", "lock", "call 1/5", "unlock",
                                                      "lock", "call 1/1", "unlock", "lock", "call 2/1", "unlock",
                                                      "lock", "message MSG1/2", "unlock", "lock", "message MSG1/1",
                                                      "unlock"}));
    EXPECT_TRUE(d.device->CallSnapShots.empty());
    EXPECT_TRUE(d.device->MessageSnapShots.empty());
}

TEST(TInternalDeviceList, SharedNumbersAndLinksThatOutliveNoDevice)
{
    TInternalDeviceList list;
    auto* a = list.Add(std::make_unique<TInternalDevice>("2001"));
    auto* b = list.Add(std::make_unique<TInternalDevice>("2001"));
    auto* target = list.Add(std::make_unique<TInternalDevice>("3000"));
    // Two devices share the number: Find gives the one added first, FindAll gives both in the
    // order they were added.
    EXPECT_EQ(list.Find("2001"), a);
    EXPECT_EQ(list.FindAll("2001"), (std::vector<TInternalDevice*>{a, b}));
    EXPECT_EQ(list.Find("9999"), nullptr);
    a->ImmediateForward = target;
    // The test sets both directions of the link by hand, so the devices point at each other when
    // the list is cleared.
    target->ForwardedFrom.push_back(a);
    EXPECT_EQ(a->GetImmediateForwardNumber(), "3000");
    // Frees the devices despite those links; a, b and target must not be used afterwards.
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
}  // namespace console
