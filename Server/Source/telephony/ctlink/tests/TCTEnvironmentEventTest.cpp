// The driver's environment events against device flags, the monitored count
// and the link status, played through a recording driver as the driver's
// thread does, then handled by a routing pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "Server/Source/telephony/ctlink/tests/TLinkOnFake.h"

namespace server {
namespace {

using testing::TLinkOnFake;

TTAPIEnvironmentEvent Event(int32_t cls, int32_t code, const char* device = "", const char* name = "", int32_t status = 0)
{
    // Value initialisation zeroes both text fields, and each copy stops one byte short of its
    // field, so a longer number is cut off but still ends in a zero byte.
    TTAPIEnvironmentEvent e{};
    e.Class = cls;
    e.Code = code;
    std::strncpy(e.Device, device, sizeof e.Device - 1);
    std::strncpy(e.DeviceName, name, sizeof e.DeviceName - 1);
    e.Status = status;
    return e;
}

// Plays an environment event as the driver's thread does, then a pass.
void Play(TLinkOnFake& t, const TTAPIEnvironmentEvent& e)
{
    // The event is raised on a second thread and joined before the pass, so it has been handed
    // over completely when the pass runs and the expectations afterwards read settled state.
    std::thread([&] { t.f.Driver->SystemEvent(e); }).join();
    t.f.Pass();
}

// Starting the search at position 0 lets a call match only at its beginning. A full text such as
// "QueryForward(2001)" pins every argument, while an open one such as "StartMonitor(8888" counts
// the call whatever arguments follow.
size_t CallsOf(const TLinkOnFake& t, const std::string& prefix)
{
    auto calls = t.f.Driver->Calls();
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

TEST(TCTEnvironmentEvent, MonitorAndDeviceEventsAgainstFlagsAndCount)
{
    TLinkOnFake t;
    TDeviceQueueItem* d = t.f.Device("2001");
    // Both settings are in place from the start, so that the first in-service event below is not
    // enough to make the device available.
    d->FwdImmediate = "2005";
    d->DND = true;

    Play(t, Event(SEVT_MONITOR, EEVT_ON, "7777"));
    EXPECT_EQ(t.f.Env->MonitoredDeviceCount.load(), 0) << "an unknown device is ignored";
    EXPECT_EQ(t.f.Env->DeviceList().FindDevice("7777"), nullptr);

    Play(t, Event(SEVT_MONITOR, EEVT_ON, "2001", "SEP0011"));
    EXPECT_TRUE(d->MonitorInd);
    EXPECT_EQ(d->DeviceMAC.str(), "SEP0011");
    EXPECT_EQ(t.f.Env->MonitoredDeviceCount.load(), 1);
    EXPECT_EQ(CallsOf(t, "QueryForward(2001)"), 1u);
    EXPECT_FALSE(d->Available) << "not in service yet";

    // Again: nothing visible, but the count still rises.
    Play(t, Event(SEVT_MONITOR, EEVT_ON, "2001", "SEP0011"));
    // The count follows the events, not the devices: two starts of the same device give 2, and the
    // single stop further down brings it back to 1 although the device is then unmonitored.
    EXPECT_EQ(t.f.Env->MonitoredDeviceCount.load(), 2);
    EXPECT_EQ(CallsOf(t, "QueryForward(2001)"), 1u);

    Play(t, Event(SEVT_DEVICE, EEVT_INSERVICE, "2001"));
    EXPECT_TRUE(d->ServiceInd);
    EXPECT_EQ(CallsOf(t, "SnapshotDeviceState(2001)"), 1u);
    EXPECT_FALSE(d->Available) << "do not disturb and forwarding keep it unroutable";
    // With both obstacles gone the same event is played again, so that availability is worked out
    // anew from the cleared settings.
    d->DND = false;
    d->FwdImmediate = "";
    Play(t, Event(SEVT_DEVICE, EEVT_INSERVICE, "2001"));
    EXPECT_TRUE(d->Available);

    Play(t, Event(SEVT_DEVICE, EEVT_OUTOFSERVICE, "2001"));
    EXPECT_FALSE(d->ServiceInd);
    EXPECT_FALSE(d->Available);
    EXPECT_TRUE(t.Traced("\"State:N\""));

    // Set again only so that the clearing by the monitor-off event can be seen.
    d->DND = true;
    d->FwdOnBusy = "2002";
    Play(t, Event(SEVT_MONITOR, EEVT_OFF, "2001"));
    EXPECT_FALSE(d->MonitorInd);
    EXPECT_FALSE(d->DND);
    EXPECT_EQ(d->FwdOnBusy.str(), "");
    EXPECT_EQ(t.f.Env->MonitoredDeviceCount.load(), 1);

    // The deleted device is marked invalid and loses its hardware name, but the object stays: the
    // pointer is still read after the event.
    Play(t, Event(SEVT_DEVICE, EEVT_DELETED, "2001"));
    EXPECT_FALSE(d->Valid);
    EXPECT_EQ(d->DeviceMAC.str(), "");

    Play(t, Event(SEVT_DEVICE, EEVT_INSERVICE, "8888"));
    EXPECT_EQ(t.f.Env->DeviceList().FindDevice("8888"), nullptr) << "only a creation adds a device";
    Play(t, Event(SEVT_DEVICE, EEVT_CREATED, "8888", "NEW"));
    TDeviceQueueItem* created = t.f.Env->DeviceList().FindDevice("8888");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->DeviceMAC.str(), "NEW");
    EXPECT_EQ(CallsOf(t, "StartMonitor(8888"), 0u) << "an unclassed device is not monitored at creation";

    // This device already exists and has a class when its creation event arrives, unlike 8888,
    // which the event itself adds.
    TDeviceQueueItem* agent = t.f.Device("2002");
    agent->DeviceClass = dcAgent;
    Play(t, Event(SEVT_DEVICE, EEVT_CREATED, "2002"));
    t.f.Pass();  // the timed monitoring event, relayed to the FIFO, runs now
    EXPECT_EQ(CallsOf(t, "StartMonitor(2002,2)"), 1u) << "a classed device is monitored after its creation";
}

// The link status and its event for the login and system events.
TEST(TCTEnvironmentEvent, LoginAndSystemEventsDriveTheLinkStatus)
{
    struct TCase {
        const char* Name;
        uint8_t StatusBefore;
        TTAPIEnvironmentEvent Event;
        uint8_t StatusAfter;
        bool LoggedIn;
        std::pair<bool, int32_t> Raised;
    };
    // The same failed login event gives two reasons, depending on the status before it: 1 when no
    // login had succeeded (status 1), 3 when the link had been up (2 or 4). A restart leaves the
    // status at 4 and the link up, and is only reported, with reason 2.
    const TCase cases[] = {
        {"login succeeded", 1, Event(SEVT_LOGIN, EEVT_ON), 2, true, {true, 0}},
        {"login failed before any success", 1, Event(SEVT_LOGIN, EEVT_DISABLED, "", "", -1), 3, false, {false, 1}},
        {"link lost after login", 2, Event(SEVT_LOGIN, EEVT_DISABLED, "", "", -1), 3, false, {false, 3}},
        {"link lost while active", 4, Event(SEVT_LOGIN, EEVT_DISABLED, "", "", -1), 3, false, {false, 3}},
        {"system restart", 4, Event(SEVT_SYSTEM, EEVT_RESTART), 4, true, {false, 2}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLinkOnFake t;
        t.f.Env->CTLinkStatus.store(c.StatusBefore);
        // The flag has to agree with the starting status: down for 1, up for 2 and 4.
        t.f.Env->CTLinkUp.store(c.StatusBefore != 1);
        Play(t, c.Event);
        EXPECT_EQ(t.f.Env->CTLinkStatus.load(), c.StatusAfter);
        EXPECT_EQ(t.f.Env->CTLinkUp.load(), c.LoggedIn);
        // This must stop the case, since taking the last element of an empty list is undefined.
        ASSERT_FALSE(t.f.Handlers.ServerStatus().empty());
        EXPECT_EQ(t.f.Handlers.ServerStatus().back(), c.Raised);
    }
}

TEST(TCTEnvironmentEvent, DebugTexts)
{
    TLinkOnFake t;
    std::vector<std::string> link;
    t.f.Env->SetLinkTrace([&](const std::string& line) { link.push_back(line); }, true);
    t.f.Driver->SetErrorHook(nullptr);  // replaced below by the environment's hook
    t.f.Env->HookCTCallbacks();
    // The link's debug entry is called directly, without a driver thread or a pass. A text goes to
    // the link trace only, an exception also becomes an error report, and the third kind leaves no
    // line.
    t.link->CTDebugEvent(TTAPI_DEBUG_TEXT, "hello");
    t.link->CTDebugEvent(TTAPI_DEBUG_EXCEPTION, "boom");
    t.link->CTDebugEvent(1, "ignored");
    ASSERT_EQ(link.size(), 2u);
    EXPECT_EQ(link[0], "|L|CT>\"hello\"");
    EXPECT_EQ(link[1], "|L|CT>\"Exception\",\"boom\"");
    ASSERT_EQ(t.f.Handlers.Errors().size(), 1u);
    EXPECT_EQ(t.f.Handlers.Errors()[0].SubCode, "8101");
}

// Automatic redirection: a monitored device gets its forwarding at once; a
// device whose user set a forwarding keeps it.
TEST(TCTEnvironmentEvent, AutoRedirectOfMonitoredDevices)
{
    TLinkOnFake t;
    TDeviceQueueItem* d = t.f.Device("2001");
    // Marked as monitored by hand, so that the forwarding does not have to wait for a
    // monitor-started event.
    d->MonitorInd = true;
    EXPECT_EQ(t.link->RuntimeAutoRedirect(d, true, "5000"), 0);
    t.f.Pass();
    EXPECT_EQ(CallsOf(t, "SetForward(2001,0,5000,0)"), 1u);
    EXPECT_TRUE(d->AutoCallRedirect);
    EXPECT_FALSE(d->AutoCallRedirectActionPending);

    TDeviceQueueItem* user = t.f.Device("2002");
    user->MonitorInd = true;
    user->UserForwardingInd = true;
    t.link->RuntimeAutoRedirect(user, true, "5000");
    t.f.Pass();
    // The open prefix rules out a forwarding request to this device with any destination.
    EXPECT_EQ(CallsOf(t, "SetForward(2002"), 0u);
    EXPECT_EQ(t.link->RuntimeAutoRedirect(nullptr, true, "5000"), -1);
}

}  // namespace
}  // namespace server
