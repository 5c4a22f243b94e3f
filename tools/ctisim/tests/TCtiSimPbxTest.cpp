// The simulated PBX's switching model on its own: which calls fail with which
// cause, which requests are refused with which code, and what the devices'
// service changes do to their calls.
#include "tools/ctisim/daemon/TCtiSimPbx.h"
#include "tools/ctisim/protocol/TCtiSimRecords.h"

#include <gtest/gtest.h>

using namespace ctisim;

namespace {

struct TSeen {
    std::string Device;
    int32_t Event;
    int32_t Cause;
    bool operator==(const TSeen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TSeen& s)
{
    return os << "{" << s.Device << "," << s.Event << "," << s.Cause << "}";
}

class TListener : public IPbxListener {
public:
    void PbxLineEvent(const TTAPILineEvent& e) override
    {
        Lines.push_back({TextOf(e.Device), e.Event, e.Cause});
        Last = e;
    }
    void PbxDeviceEvent(const TSimDevice& d, int32_t code) override { Devices.emplace_back(d.Spec.Number, code); }
    void PbxMediaEvent(const TTAPIMediaEvent&) override {}
    void PbxTimer(int32_t, std::function<void()>) override {}
    void PbxPause(int32_t) override {}
    std::vector<TSeen> Lines;
    TTAPILineEvent Last{};
    std::vector<std::pair<std::string, int32_t>> Devices;
};

TCtiSimConfig Config()
{
    TCtiSimConfig c;
    std::string error;
    EXPECT_TRUE(ParseDeviceFile("user name=U password=P\n"
                                "device number=9000 kind=trunk\n"
                                "device number=2000 kind=gateway\n"
                                "device number=2001 kind=phone\n"
                                "device number=2002 kind=phone\n"
                                "device number=2003 kind=phone dnd=1\n"
                                "device number=2004 kind=phone service=out\n"
                                "device number=4000 kind=voiceport\n"
                                "device number=5000 kind=voicemail\n"
                                "device number=2005 kind=phone codes=fac\n"
                                "device number=3000 kind=park\n"
                                "fac code=1234\n",
                                c, error))
        << error;
    return c;
}

class TCtiSimPbxTest : public ::testing::Test {
protected:
    TListener Listener;
    TCtiSimPbx Pbx{Config(), Listener};

    // A call from the trunk answered at the device.
    int32_t Connected(const std::string& device)
    {
        int32_t call = 0;
        EXPECT_EQ(Pbx.Ring("9000", device, "0123", {}, true, &call), 0);
        EXPECT_EQ(Pbx.Answer(call, device, true), 0);
        return call;
    }
};

struct TRefusal {
    const char* To;
    int32_t Cause;  // 0: rings
};

class TCtiSimPbxRefusal : public TCtiSimPbxTest, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(TCtiSimPbxRefusal, CallFailsAtTheCallerWithTheCause)
{
    Connected("2002");  // 2002 is busy
    Connected("5000");  // voice mail takes more than one call
    Listener.Lines.clear();
    int32_t call = 0;
    ASSERT_EQ(Pbx.MakeCall("2001", GetParam().To, true, &call), 0);
    if (GetParam().Cause == 0) {
        // A voice port answers by itself after that; the ringing is what counts here.
        Listener.Lines.resize(std::min<size_t>(Listener.Lines.size(), 3));
        EXPECT_EQ(Listener.Lines, (std::vector<TSeen>{{"2001", DEVT_OFFHOOK, EC_NEW_CALL},
                                                      {GetParam().To, DEVT_RINGINGIN, EC_NEW_CALL},
                                                      {"2001", DEVT_RINGINGOUT, EC_NONE}}));
    } else {
        EXPECT_EQ(Listener.Lines, (std::vector<TSeen>{{"2001", DEVT_OFFHOOK, EC_NEW_CALL},
                                                      {"2001", DEVT_FAIL, GetParam().Cause}}));
        EXPECT_EQ(Pbx.Calls().at(call).Parties.size(), 1u);
    }
    // A ring from outside meets the same refusal at the trunk.
    ASSERT_EQ(Pbx.Clear(call, "2001", true), 0);
    Listener.Lines.clear();
    if (Pbx.FindDevice(GetParam().To) && std::string(GetParam().To) != "9000") {
        ASSERT_EQ(Pbx.Ring("9000", GetParam().To, "0123", {}, true), 0);
        EXPECT_EQ(Listener.Lines.at(0).Event, GetParam().Cause ? DEVT_FAIL : DEVT_RINGINGOUT);
        EXPECT_EQ(Listener.Lines.at(0).Cause, GetParam().Cause ? GetParam().Cause : EC_NEW_CALL);
    }
}

INSTANTIATE_TEST_SUITE_P(Destinations, TCtiSimPbxRefusal,
                         ::testing::Values(TRefusal{"2002", EC_BUSY}, TRefusal{"2003", EC_DO_NOT_DISTURB},
                                           TRefusal{"2004", EC_DEST_NOT_OBTAINABLE},
                                           TRefusal{"8888", EC_DEST_NOT_OBTAINABLE},
                                           TRefusal{"9000", EC_DEST_NOT_OBTAINABLE}, TRefusal{"5000", 0},
                                           TRefusal{"2000", 0}, TRefusal{"4000", 0}));

TEST_F(TCtiSimPbxTest, RequestsAreCheckedBeforeAnythingHappens)
{
    int32_t ringing = 0;
    ASSERT_EQ(Pbx.Ring("9000", "2001", "0123", {}, true, &ringing), 0);
    const int32_t held = Connected("2000");
    ASSERT_EQ(Pbx.Hold(held, "2000", true), 0);
    Listener.Lines.clear();

    struct TCase {
        const char* What;
        int32_t Rc;
    };
    const TCase cases[] = {
        {"ring from a phone", Pbx.Ring("2001", "2002", "1", {}, false)},
        {"ring to nowhere", Pbx.Ring("9000", "8888", "1", {}, false)},
        {"make from a trunk", Pbx.MakeCall("9000", "2002", false)},
        {"make from out of service", Pbx.MakeCall("2004", "2002", false)},
        {"make from a busy phone", Pbx.MakeCall("2001", "2002", false)},
        {"make to itself", Pbx.MakeCall("2002", "2002", false)},
        {"answer unknown call", Pbx.Answer(999, "2001", false)},
        {"answer at unknown device", Pbx.Answer(ringing, "8888", false)},
        {"answer at a device not in the call", Pbx.Answer(ringing, "2002", false)},
        {"answer a held call", Pbx.Answer(held, "2000", false)},
        {"hold a ringing call", Pbx.Hold(ringing, "2001", false)},
        {"retrieve unknown call", Pbx.Retrieve(999, "2000", false)},
        {"retrieve a ringing call", Pbx.Retrieve(ringing, "2001", false)},
        {"deflect a held call", Pbx.Deflect(held, "2002", false)},
        {"deflect to a party", Pbx.Deflect(ringing, "9000", false)},
        {"deflect to do not disturb", Pbx.Deflect(ringing, "2003", false)},
        {"forward with a bad setting", Pbx.SetForward("2001", 3, "2002", false)},
        {"forward to itself", Pbx.SetForward("2001", 0, "2001", false)},
        {"create an existing device", Pbx.Create("2001", TDeviceKind::Phone, {}, false)},
        {"create a too long number", Pbx.Create(std::string(64, '1'), TDeviceKind::Phone, {}, false)},
    };
    const int32_t expected[] = {ACTE_INVALIDDEVICE,     ACTE_INVALIDDEST,       ACTE_INVALIDDEVICE,
                                ACTE_INVALIDDEVICESTATE, ACTE_INVALIDDEVICESTATE, ACTE_INVALIDDEST,
                                ACTE_INVALIDACTIVECALL, ACTE_INVALIDDEVICE,     ACTE_INVALIDACTIVECALL,
                                ACTE_INVALIDCALLSTATE,  ACTE_INVALIDCALLSTATE,  ACTE_INVALIDHELDCALL,
                                ACTE_INVALIDCALLSTATE,  ACTE_INVALIDCALLSTATE,  ACTE_INVALIDDEST,
                                ACTE_INVALIDDEVICESTATE, ACTE_INVALIDPARAM,     ACTE_INVALIDDEST,
                                ACTE_INVALIDDEVICE,     ACTE_INVALIDDEVICE};
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].Rc, expected[i]) << cases[i].What;
    EXPECT_TRUE(Listener.Lines.empty());
}

TEST_F(TCtiSimPbxTest, CallFeatureRequestsAreCheckedBeforeAnythingHappens)
{
    const int32_t talking = Connected("2001");
    int32_t ringing = 0;
    ASSERT_EQ(Pbx.Ring("9000", "2002", "0123", {}, true, &ringing), 0);
    const int32_t held = Connected("2000");
    ASSERT_EQ(Pbx.Hold(held, "2000", true), 0);
    Listener.Lines.clear();
    const TSimCodes none;
    const TSimCodes noHash{std::string("1234"), {}};
    const TSimCodes wrong{std::string("99#"), {}};

    struct TCase {
        const char* What;
        int32_t Rc;
        int32_t Expected;
    };
    const TCase cases[] = {
        {"consult an unknown call", Pbx.Consult(999, "2001", "2002", false), ACTE_INVALIDACTIVECALL},
        {"consult from a ringing call", Pbx.Consult(ringing, "2002", "2001", false), ACTE_INVALIDCALLSTATE},
        {"consult from a trunk", Pbx.Consult(talking, "9000", "2002", false), ACTE_INVALIDDEVICE},
        {"consult the device itself", Pbx.Consult(talking, "2001", "2001", false), ACTE_INVALIDDEST},
        {"blind without destination", Pbx.BlindTransfer(talking, "2001", "", false), ACTE_INVALIDDEST},
        {"blind to an unknown device", Pbx.BlindTransfer(talking, "2001", "8888", false), ACTE_INVALIDDEST},
        {"blind to a party", Pbx.BlindTransfer(talking, "2001", "9000", false), ACTE_INVALIDDEST},
        {"blind to a busy device", Pbx.BlindTransfer(talking, "2001", "2002", false), ACTE_INVALIDDEVICESTATE},
        {"blind to do not disturb", Pbx.BlindTransfer(talking, "2001", "2003", false), ACTE_INVALIDDEVICESTATE},
        {"blind without a wanted code", Pbx.BlindTransfer(talking, "2001", "2005", false, none), ACTE_INVALIDDEST},
        {"blind with a code without #", Pbx.BlindTransfer(talking, "2001", "2005", false, noHash), ACTE_INVALIDPARAM},
        {"blind with a wrong code", Pbx.BlindTransfer(talking, "2001", "2005", false, wrong), ACTE_INVALIDDEST},
        {"deflect without a wanted code", Pbx.Deflect(ringing, "2005", false), ACTE_INVALIDDEST},
        {"transfer a call with itself", Pbx.DirectTransfer(held, held, "2000", false), ACTE_INVALIDACTIVECALL},
        {"transfer a call not at the device", Pbx.DirectTransfer(held, talking, "2000", false),
         ACTE_INVALIDACTIVECALL},
        {"conference a call not at the device", Pbx.Conference(held, ringing, "2000", false),
         ACTE_INVALIDACTIVECALL},
        {"alternate to a call that is not held", Pbx.Alternate(talking, held, "2001", false), ACTE_INVALIDHELDCALL},
        {"alternate from a call not at the device", Pbx.Alternate(held, talking, "2000", false),
         ACTE_INVALIDACTIVECALL},
        {"reconnect an unknown call", Pbx.Reconnect(999, held, "2000", false), ACTE_INVALIDACTIVECALL},
        {"camp on a call that did not fail", Pbx.CampOn(talking, "2001", 0, false), ACTE_INVALIDCALLSTATE},
        {"call completion other than camp-on", Pbx.CampOn(talking, "2001", 1, false), ACTE_NOSERVICE},
        {"park a ringing call", Pbx.Park(ringing, "2002", "3000", false), ACTE_INVALIDCALLSTATE},
        {"park on a phone", Pbx.Park(talking, "2001", "2002", false), ACTE_INVALIDDEST},
        {"pick up a call that does not ring", Pbx.Pickup(talking, "2002", false), ACTE_INVALIDCALLSTATE},
        {"pick up by a party", Pbx.Pickup(ringing, "2002", false), ACTE_INVALIDDEST},
        {"pick up by an unknown device", Pbx.Pickup(ringing, "8888", false), ACTE_INVALIDDEVICE},
        {"pick up by a busy device", Pbx.Pickup(ringing, "2001", false), ACTE_INVALIDDEVICESTATE},
        {"unpark a call that is not parked", Pbx.Unpark(ringing, "2003", false), ACTE_INVALIDCALLSTATE},
        {"dial on a connected call", Pbx.DialCall(talking, "2001", "2002", false), ACTE_INVALIDCALLSTATE},
        {"key a code nobody wants", Pbx.DialCode(talking, "2001", "1234#", EC_FAC, false), ACTE_INVALIDCALLSTATE},
        {"digits without detection", Pbx.Digits(talking, "2001", "1", false), ACTE_INVALIDCALLSTATE},
        {"generate a digit with a bad mode", Pbx.GenerateDigit(talking, "2001", '1', 3, false), ACTE_INVALIDPARAM},
        {"generate a bad digit", Pbx.GenerateDigit(talking, "2001", 'x', 2, false), ACTE_INVALIDPARAM},
        {"generate a digit on a ringing call", Pbx.GenerateDigit(ringing, "2002", '1', 2, false),
         ACTE_INVALIDCALLSTATE},
        {"another host request", Pbx.HostRequestCall(talking, "2001", "CTS_XX:", 7, false), ACTE_NOSERVICE},
        {"host request for a device not in the call", Pbx.HostRequestCall(talking, "2002", "CTS_CR:", 7, false),
         ACTE_INVALIDACTIVECALL},
        {"host request for an unknown device", Pbx.HostRequestDevice("8888", "x", false), ACTE_INVALIDDEVICE},
        {"empty host request", Pbx.HostRequestDevice("2001", "", false), ACTE_INVALIDPARAM},
    };
    for (const TCase& c : cases) EXPECT_EQ(c.Rc, c.Expected) << c.What;
    EXPECT_TRUE(Listener.Lines.empty());
}

TEST_F(TCtiSimPbxTest, ACampedOnCallFailsWhenItsDeviceGoesOutOfService)
{
    Connected("2002");
    int32_t call = 0;
    ASSERT_EQ(Pbx.MakeCall("2001", "2002", true, &call), 0);
    ASSERT_EQ(Pbx.CampOn(call, "2001", 0, true), 0);
    Pbx.Settle();
    EXPECT_EQ(Pbx.Calls().at(call).Parties.at(0).State, DEVT_PROCEEDING);  // still busy
    Listener.Lines.clear();
    ASSERT_EQ(Pbx.SetService("2002", false, true), 0);
    Pbx.Settle();
    EXPECT_EQ(Listener.Lines.back(), (TSeen{"2001", DEVT_FAIL, EC_DEST_NOT_OBTAINABLE}));
    EXPECT_EQ(Pbx.CampOn(call, "2001", 0, false), ACTE_INVALIDCALLSTATE);  // failed, but not busy
}

TEST_F(TCtiSimPbxTest, AForwardingThatCannotTakeTheCallLeavesItWithTheDevice)
{
    // 2001 forwards to a device that refuses (do not disturb): 2001 rings.
    ASSERT_EQ(Pbx.SetForward("2001", TTAPI_FORWARD_IMMEDIATE, "2003", true), 0);
    Listener.Lines.clear();
    int32_t call = 0;
    ASSERT_EQ(Pbx.Ring("9000", "2001", "0123", {}, true, &call), 0);
    EXPECT_EQ(Listener.Lines, (std::vector<TSeen>{{"9000", DEVT_RINGINGOUT, EC_NEW_CALL},
                                                  {"2001", DEVT_RINGINGIN, EC_NEW_CALL}}));
    // And a forwarding back to the caller of the call is never followed.
    ASSERT_EQ(Pbx.SetForward("2002", TTAPI_FORWARD_IMMEDIATE, "2000", true), 0);
    Listener.Lines.clear();
    ASSERT_EQ(Pbx.MakeCall("2000", "2002", true, &call), 0);
    EXPECT_EQ(Listener.Lines.at(1), (TSeen{"2002", DEVT_RINGINGIN, EC_NEW_CALL}));
}

TEST_F(TCtiSimPbxTest, ASinglePhoneRetrievesOnlyWhenNoOtherCallIsActive)
{
    const int32_t first = Connected("2001");
    ASSERT_EQ(Pbx.Hold(first, "2001", true), 0);
    const int32_t second = Connected("2001");  // rings: the first is held
    EXPECT_EQ(Pbx.Retrieve(first, "2001", false), ACTE_INVALIDDEVICESTATE);
    ASSERT_EQ(Pbx.Clear(second, "2001", true), 0);
    EXPECT_EQ(Pbx.Retrieve(first, "2001", true), 0);
}

TEST_F(TCtiSimPbxTest, OutOfServiceAndDeletionClearTheDevicesCalls)
{
    const int32_t call = Connected("2001");
    Listener.Lines.clear();
    ASSERT_EQ(Pbx.SetService("2001", false, true), 0);
    EXPECT_EQ(Listener.Lines, (std::vector<TSeen>{{"2001", DEVT_ONHOOK, EC_NONE}, {"9000", DEVT_ONHOOK, EC_NONE}}));
    EXPECT_EQ(Pbx.Calls().count(call), 0u);
    EXPECT_EQ(Pbx.SetService("2001", false, true), 0);  // no change, no event
    ASSERT_EQ(Pbx.SetService("2001", true, true), 0);

    Connected("2002");
    ASSERT_EQ(Pbx.Delete("2002", true), 0);
    EXPECT_TRUE(Pbx.Calls().empty());
    EXPECT_EQ(Pbx.FindDevice("2002"), nullptr);
    ASSERT_EQ(Pbx.Create("2002", TDeviceKind::Gateway, "Back", true), 0);
    EXPECT_EQ(Pbx.FindDevice("2002")->Spec.Name, "Back");
    EXPECT_EQ(Listener.Devices, (std::vector<std::pair<std::string, int32_t>>{{"2001", EEVT_OUTOFSERVICE},
                                                                               {"2001", EEVT_INSERVICE},
                                                                               {"2002", EEVT_DELETED},
                                                                               {"2002", EEVT_CREATED}}));
}

TEST_F(TCtiSimPbxTest, DeflectionTellsEveryPartyWhoRedirected)
{
    int32_t call = 0;
    ASSERT_EQ(Pbx.Ring("9000", "2000", "0123", "555", true, &call), 0);
    Listener.Lines.clear();
    ASSERT_EQ(Pbx.Deflect(call, "2001", true), 0);
    EXPECT_EQ(Listener.Lines, (std::vector<TSeen>{{"2000", DEVT_ONHOOK, EC_REDIRECTED},
                                                  {"2001", DEVT_RINGINGIN, EC_REDIRECTED},
                                                  {"9000", DEVT_RINGINGOUT, EC_REDIRECTED}}));
    EXPECT_STREQ(Listener.Last.IDevice, "2000");
    EXPECT_STREQ(Listener.Last.Callee, "2001");
    EXPECT_STREQ(Listener.Last.DDI, "555");  // the dialled number stays
    EXPECT_EQ(Pbx.Answer(call, "2001", true), 0);
}

}  // namespace
