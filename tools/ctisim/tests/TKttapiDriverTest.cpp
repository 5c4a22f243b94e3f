// The driver library against a running ctisimd: login, monitoring, line and
// feature events, calls, and the faults that tests of the server inject.
#include "tools/ctisim/tests/TDriverFixture.h"

#include "common/platform/cti/TTAPIEntryPoints.h"
#include "BrenvoTestPaths.h"

#include <cctype>
#include <filesystem>
#include <string>

using namespace ctisim;
using namespace ctisim::test;

namespace {

using TKttapiLogin = TDriverTest;

// The state changes before the event has to be there: IsLoggedIn() is checked right after Login()
// returns, while the login event comes by callback and has to be waited for.
TEST_F(TKttapiLogin, GoodLoginReportsLoginEventAndEnvironment)
{
    EXPECT_EQ(Driver->IsLoggedIn(), 0);
    ASSERT_EQ(Login(), ACTE_SUCCESS);
    EXPECT_EQ(Driver->IsLoggedIn(), 1);
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) { return HasEnvironment(r, SEVT_LOGIN, EEVT_ON); }));
    // Reached only after the wait has succeeded, since ASSERT_TRUE leaves the test otherwise; the
    // login event is therefore in the list before index 0 is read.
    const auto env = EnvironmentOf(Recorder.Records());
    EXPECT_EQ(env[0].Status, TTAPI_STATUS_SUCCESS);

    const TTAPIEnvironmentProperty* property = Driver->GetEnvironmentProperty();
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->RequestProcessingMode, 1);
    EXPECT_EQ(property->PlatformService1, 7);
    EXPECT_EQ(property->PlatformService2, 9);

    // A second login while the first is in force is refused.
    EXPECT_EQ(Login(), ACTE_FAILURE);
    // The refused login must not disturb the session that is already there.
    EXPECT_EQ(Driver->IsLoggedIn(), 1);
}

TEST_F(TKttapiLogin, WrongUserOrPasswordIsRefusedAndThePasswordNeverLogged)
{
    // Three refusals in turn: a right user with a wrong password, an unknown user with the right
    // password, and a null password for a user that needs one.
    EXPECT_EQ(Driver->LoginServer(0, User, "CTS", "d", "wrong"), ACTE_FAILURE);
    EXPECT_EQ(Driver->LoginServer(0, "OTHER", "CTS", "d", Password), ACTE_FAILURE);
    EXPECT_EQ(Driver->LoginServer(0, User, "CTS", "d", nullptr), ACTE_FAILURE);
    EXPECT_EQ(Driver->IsLoggedIn(), 0);
    ASSERT_EQ(Login(), ACTE_SUCCESS);
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) { return HasEnvironment(r, SEVT_LOGIN, EEVT_ON); }));
    // Only the good login was reported.
    EXPECT_EQ(EnvironmentOf(Recorder.Records()).size(), 1u);

    const std::string log = Daemon->Log();
    // The log may name the user but shows stars for the password.
    EXPECT_NE(log.find("login refused: user=CTSUSER password=****"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    // This is the password tried first above. The search runs over the whole log text, so a daemon
    // message that used this word for something else would fail the test too.
    EXPECT_EQ(log.find("wrong"), std::string::npos) << log;
    EXPECT_EQ(Control.State().find("s3cret"), std::string::npos);
}

// A console logs on as a station, with no user and no password: only a
// daemon started with --allow-station-login lets it in, and a named user is
// checked all the same.
TEST_F(TKttapiLogin, StationLoginOnlyWithTheDaemonsFlag)
{
    // Empty strings and null pointers must be refused alike while the flag is off.
    EXPECT_EQ(Driver->LoginServer(0, "", "CTS", "d", ""), ACTE_FAILURE);
    EXPECT_EQ(Driver->LoginServer(0, nullptr, "CTS", "d", nullptr), ACTE_FAILURE);
    EXPECT_EQ(Driver->IsLoggedIn(), 0);

    // The flag is set between Stop and Start because it is an option the daemon gets when it
    // starts. The restart ends the fixture's control connection as well, so Control has to connect
    // again before it is used.
    ASSERT_GE(Daemon->Stop(), 0);
    Daemon->SetAllowStationLogin(true);
    std::string error;
    ASSERT_TRUE(Daemon->Start(error)) << error;
    ASSERT_TRUE(Control.Connect(Daemon->SocketPath(), error)) << error;

    struct TCase {
        const char* user;
        const char* password;
    };
    // With the flag on, a login counts as a station login when user and password are both empty. A
    // named user with a wrong or empty password, an unknown user without one, and a password
    // without a user must still fail.
    for (const TCase& c : {TCase{User, "wrong"}, TCase{User, ""}, TCase{"OTHER", ""}, TCase{"", Password}}) {
        EXPECT_EQ(Driver->LoginServer(0, c.user, "CTS", "d", c.password), ACTE_FAILURE)
            << "user=" << c.user << " password=" << c.password;
        EXPECT_EQ(Driver->IsLoggedIn(), 0);
    }

    // The third argument is the application name, which the daemon's log line below repeats as
    // app=CONSOLE.
    ASSERT_EQ(Driver->LoginServer(0, "", "CONSOLE", "d", ""), ACTE_SUCCESS);
    EXPECT_EQ(Driver->IsLoggedIn(), 1);
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) { return HasEnvironment(r, SEVT_LOGIN, EEVT_ON); }));
    // A station session is a full one: it may start a monitor of type MT_CONTROL like a named
    // user's session.
    ASSERT_EQ(Driver->StartMonitor("2001", MT_CONTROL), ACTE_SUCCESS);
    EXPECT_NE(Daemon->Log().find("login: station app=CONSOLE"), std::string::npos) << Daemon->Log();
    // The logout has to come before the next login, as a login is refused while another is in
    // force.
    EXPECT_EQ(Driver->LogoutServer(), ACTE_SUCCESS);

    // The named user still logs in with its password.
    EXPECT_EQ(Login(), ACTE_SUCCESS);
}

// With nobody to connect to, the login gives ACTE_NOSESSION and not the ACTE_FAILURE of a refused
// login, so a caller can tell the two apart. Requests made afterwards give the same code.
TEST_F(TKttapiLogin, WithoutDaemonLoginHasNoSession)
{
    Daemon->Stop();
    EXPECT_EQ(Login(), ACTE_NOSESSION);
    EXPECT_EQ(Driver->IsLoggedIn(), 0);
    EXPECT_EQ(Driver->MakeCall("2001", "2002"), ACTE_NOSESSION);
}

TEST_F(TKttapiLogin, LogoutEndsTheSessionAtThePbx)
{
    ASSERT_EQ(Login(), ACTE_SUCCESS);
    ASSERT_EQ(Driver->StartMonitor("2001", MT_MONITOR), ACTE_SUCCESS);
    // Two connections are the driver's and the test's own control connection, which the daemon
    // lists as well.
    EXPECT_EQ(Control.StateLines("connection").size(), 2u);
    EXPECT_EQ(Driver->LogoutServer(), ACTE_SUCCESS);
    EXPECT_EQ(Driver->IsLoggedIn(), 0);
    // Monitors belong to the session and end with it, without a StopMonitor for each device.
    EXPECT_EQ(Driver->DeviceMonitored("2001"), 0);
    EXPECT_EQ(Driver->StartMonitor("2001", MT_MONITOR), ACTE_NOSESSION);
    EXPECT_EQ(Driver->LogoutServer(), ACTE_NOSESSION);
    // The driver's connection is gone; only the control connection is left.
    EXPECT_TRUE(PollUntil([&] { return Control.StateLines("connection").size() == 1; }));
    // And it can log in again.
    EXPECT_EQ(Login(), ACTE_SUCCESS);
}

using TKttapiDevices = TDriverTest;

// Two threads walk the same list through one driver. This thread stops at the second device, the
// other walks to the end, and then this one goes on from where it stood.
TEST_F(TKttapiDevices, DeviceListWalkKeepsOnePositionPerThread)
{
    ASSERT_EQ(Login(), ACTE_SUCCESS);
    // The full device list of the simulated PBX in the order of the walk. The comparison covers
    // order and number, so a device added to the fixture's PBX has to be added here too.
    const std::vector<std::string> all = {"2000", "2001", "2002", "2003", "2004", "2005",
                                          "3000", "4000", "5000", "6000", "9000"};
    ASSERT_EQ(Driver->SetFirstDeviceInList(), 1);
    ASSERT_EQ(Driver->SetNextDeviceInList(), 1);
    // First gives 2000 and next gives 2001.
    EXPECT_STREQ(Driver->GetCurrentDeviceInList(), "2001");

    std::vector<std::string> walked;
    std::thread other([&] {
        // The return value doubles as the loop condition: 1 while there is a current device, 0
        // once the walk has passed the last one.
        for (bool more = Driver->SetFirstDeviceInList(); more; more = Driver->SetNextDeviceInList())
            walked.push_back(Driver->GetCurrentDeviceInList());
        // After the end there is no current device, which reads as nullptr and not as the last
        // number.
        EXPECT_EQ(Driver->GetCurrentDeviceInList(), nullptr);
    });
    // The join comes before walked is read, so the vector needs no lock.
    other.join();
    EXPECT_EQ(walked, all);
    // This thread's position did not move.
    EXPECT_STREQ(Driver->GetCurrentDeviceInList(), "2001");
    // Had the other thread moved a shared position to the end, this step would fail instead of
    // giving 2002.
    ASSERT_EQ(Driver->SetNextDeviceInList(), 1);
    EXPECT_STREQ(Driver->GetCurrentDeviceInList(), "2002");
}

TEST_F(TKttapiDevices, InformationAndRegistration)
{
    // Starts at an address that is not null and is never read through, so that the check below
    // proves that the driver itself writes nullptr when it fails.
    const TTAPIDeviceInformation* info = reinterpret_cast<const TTAPIDeviceInformation*>(1);
    EXPECT_EQ(Driver->GetDeviceInformation("2001", &info), ACTE_NOSESSION);
    EXPECT_EQ(info, nullptr);
    ASSERT_EQ(Login(), ACTE_SUCCESS);

    ASSERT_EQ(Driver->GetDeviceInformation("2001", &info), ACTE_SUCCESS);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->Number, "2001");
    EXPECT_STREQ(info->Name, "SEP001122334455");
    const TTAPIDeviceInformation* again = nullptr;
    ASSERT_EQ(Driver->GetDeviceInformation("2001", &again), ACTE_SUCCESS);
    EXPECT_EQ(again, info);  // the record stays where it is
    // An unknown number also resets the pointer. Without that, info would still point to the
    // record of 2001 from the call before.
    EXPECT_EQ(Driver->GetDeviceInformation("8888", &info), ACTE_INVALIDDEVICE);
    EXPECT_EQ(info, nullptr);

    char device[64] = "2000";
    EXPECT_EQ(Driver->DeviceRegisterred(device), 1);
    EXPECT_EQ(Driver->DeviceRegisterred("8888"), 0);
}

// The record is changed in place through the driver's pointer and handed back. The result is read
// from the daemon's state over the control connection, so it proves that the values reached the
// PBX and not merely the driver's memory.
TEST_F(TKttapiDevices, EnvironmentPropertyIsWrittenBack)
{
    ASSERT_EQ(Login(), ACTE_SUCCESS);
    TTAPIEnvironmentProperty* property = Driver->GetEnvironmentProperty();
    ASSERT_NE(property, nullptr);
    property->RequestProcessingOverride = 256;
    property->RequestProcessingMode = 2;
    EXPECT_EQ(Driver->SetEnvironmentProperty(property), ACTE_SUCCESS);
    const auto connections = Control.StateLines("connection");
    bool found = false;
    // The role picks out the driver's connection from the control connection, and both values must
    // stand on that same line.
    for (const auto& c : connections)
        found = found || (c.Text("role") == "driver" && c.Text("override") == "256" && c.Text("mode") == "2");
    EXPECT_TRUE(found) << Control.State();
    EXPECT_EQ(Driver->SetEnvironmentProperty(nullptr), ACTE_INVALIDPARAM);
}

using TKttapiMonitoring = TDriverTest;

// Runs through starting and stopping with good and bad arguments first and compares all
// environment events at the end, so that an event too many from a repeated or refused call shows
// up as well.
TEST_F(TKttapiMonitoring, StartReportsMonitorAndServiceStateStopReportsEnd)
{
    ASSERT_EQ(Login(), ACTE_SUCCESS);
    ASSERT_EQ(Driver->StartMonitor("2001", MT_CONTROL), ACTE_SUCCESS);
    EXPECT_EQ(Driver->DeviceMonitored("2001"), 1);  // known when the call returns
    ASSERT_EQ(Driver->StartMonitor("2004", MT_MONITOR), ACTE_SUCCESS);
    EXPECT_EQ(Driver->StartMonitor("2001", MT_CONTROL), ACTE_SUCCESS);  // again: nothing new
    EXPECT_EQ(Driver->StartMonitor("8888", MT_CONTROL), ACTE_INVALIDDEVICE);
    // 3 is not an accepted monitor type; the device itself exists, so the type alone is the reason
    // for the refusal.
    EXPECT_EQ(Driver->StartMonitor("2002", 3), ACTE_INVALIDPARAM);
    ASSERT_EQ(Driver->StopMonitor("2001"), ACTE_SUCCESS);
    EXPECT_EQ(Driver->DeviceMonitored("2001"), 0);
    // A known device without a monitor gives ACTE_INVALIDDEVICESTATE, an unknown number
    // ACTE_INVALIDDEVICE.
    EXPECT_EQ(Driver->StopMonitor("2001"), ACTE_INVALIDDEVICESTATE);
    EXPECT_EQ(Driver->StopMonitor("8888"), ACTE_INVALIDDEVICE);

    // One login event, two events for each of the two new monitors and one for the stop: 1 + 2 * 2
    // + 1 = 6.
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) { return EnvironmentOf(r).size() >= 6; }));
    const auto env = EnvironmentOf(Recorder.Records());
    ASSERT_EQ(env.size(), 6u);
    struct TExpected {
        int32_t Class, Code;
        const char* Device;
        const char* Name;
        int32_t Status;
    };
    // Status means something different by class: the monitor type for SEVT_MONITOR, 0 for the
    // service state. A start is followed at once by the device's present service state, which for
    // 2004 is out of service; a stop brings no such second event.
    const TExpected expected[] = {
        {SEVT_LOGIN, EEVT_ON, "", "", TTAPI_STATUS_SUCCESS},
        {SEVT_MONITOR, EEVT_ON, "2001", "SEP001122334455", MT_CONTROL},
        {SEVT_DEVICE, EEVT_INSERVICE, "2001", "SEP001122334455", 0},
        {SEVT_MONITOR, EEVT_ON, "2004", "2004", MT_MONITOR},
        {SEVT_DEVICE, EEVT_OUTOFSERVICE, "2004", "2004", 0},
        {SEVT_MONITOR, EEVT_OFF, "2001", "SEP001122334455", MT_CONTROL},
    };
    for (size_t i = 0; i < env.size(); ++i) {
        // Adds the row's index to a failure message, since the checks below look the same for
        // every row.
        SCOPED_TRACE(i);
        EXPECT_EQ(env[i].Class, expected[i].Class);
        EXPECT_EQ(env[i].Code, expected[i].Code);
        EXPECT_STREQ(env[i].Device, expected[i].Device);
        EXPECT_STREQ(env[i].DeviceName, expected[i].Name);
        EXPECT_EQ(env[i].Status, expected[i].Status);
    }
}

TEST_F(TKttapiMonitoring, LineEventsOnlyForMonitoredDevices)
{
    LoginAndMonitor({"2001"});
    int32_t call2002 = 0, call2001 = 0;
    // The device without a monitor is rung first, so an event that wrongly came through for it
    // would stand ahead of the expected one.
    ASSERT_EQ(Control.Ring("9000", "2002", "01632960001", &call2002), ACTE_SUCCESS);
    ASSERT_EQ(Control.Ring("9000", "2001", "01632960002", &call2001), ACTE_SUCCESS);
    ASSERT_TRUE(WaitLines(1));
    const auto records = Recorder.Records();
    ASSERT_EQ(LinesOf(records), (std::vector<TLineSeen>{{"2001", DEVT_RINGINGIN, EC_NEW_CALL}}));
    // The device and event alone do not prove which call this is; the identifier must be that of
    // the second ring.
    EXPECT_EQ(records[0].LineEvent.CallID, call2001);
}

TEST_F(TKttapiMonitoring, ServiceCreationAndDeletion)
{
    LoginAndMonitor({"2001"});
    TCtiSimLineWriter f;
    ASSERT_EQ(Control.Command("service", f.Field("dev", "2001").Field("state", "out")).Rc, ACTE_SUCCESS);
    // 2002 has no monitor, so this change must leave no trace in the expected list.
    ASSERT_EQ(Control.Command("service", TCtiSimLineWriter().Field("dev", "2002").Field("state", "out")).Rc, 0);
    ASSERT_EQ(Control.Command("service", TCtiSimLineWriter().Field("dev", "2001").Field("state", "in")).Rc, 0);
    ASSERT_EQ(Control.Command("create", TCtiSimLineWriter().Field("dev", "7000").Field("kind", "phone").Field("name", "New phone")).Rc, 0);
    // The new device is known to the session that is already logged in; no second login is needed
    // to see it.
    EXPECT_EQ(Driver->DeviceRegisterred("7000"), 1);
    ASSERT_EQ(Driver->StartMonitor("7000", MT_CONTROL), ACTE_SUCCESS);
    ASSERT_EQ(Control.Command("delete", TCtiSimLineWriter().Field("dev", "7000")).Rc, 0);
    EXPECT_EQ(Control.Command("delete", TCtiSimLineWriter().Field("dev", "7000")).Rc, ACTE_INVALIDDEVICE);

    // The deletion is the last event expected, so once it is there the others have arrived.
    ASSERT_TRUE(Recorder.WaitFor([](const auto& r) { return HasEnvironment(r, SEVT_DEVICE, EEVT_DELETED); }));
    std::vector<std::pair<int32_t, std::string>> seen;
    // The class is dropped here, so EEVT_ON and EEVT_OFF in the expected list stand for the start
    // and end of monitoring. The list also relies on LoginAndMonitor leaving none of its own login
    // and monitoring events in the recorder.
    for (const auto& e : EnvironmentOf(Recorder.Records())) seen.emplace_back(e.Code, TextOf(e.Device));
    // Only the monitored device's service changes; creation and deletion go
    // to every driver; monitoring of a deleted device ends first.
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {EEVT_OUTOFSERVICE, "2001"}, {EEVT_INSERVICE, "2001"}, {EEVT_CREATED, "7000"}, {EEVT_ON, "7000"},
        {EEVT_INSERVICE, "7000"},    {EEVT_OFF, "7000"},       {EEVT_DELETED, "7000"}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Driver->DeviceMonitored("7000"), 0);
    EXPECT_EQ(Driver->DeviceRegisterred("7000"), 0);
}

// Mixes requests of the driver, a change made at the PBX and refused calls, then checks events and
// confirmations apart. An accepted request returns a positive identifier, a refused one an error
// code, and a refused one leaves neither event nor confirmation.
TEST_F(TKttapiMonitoring, FeatureChangesArriveAsFeatureEvents)
{
    LoginAndMonitor({"2001", "2005"});
    const int32_t dnd = Driver->SetDoNotDisturb("2001", 1);
    ASSERT_GT(dnd, 0);
    const int32_t forward = Driver->SetForward("2001", TTAPI_FORWARD_ON, TTAPI_FORWARD_NOANSWER, "5000");
    ASSERT_GT(forward, dnd);
    const int32_t mwi = Driver->SetMWI("2001", 1);
    // A query changes nothing but is answered with events. 2005 has two forwards set from the
    // start, so this one request gives two of them.
    const int32_t query = Driver->QueryForward("2005");
    const int32_t off = Driver->SetForward("2001", TTAPI_FORWARD_OFF, TTAPI_FORWARD_NOANSWER, "");
    // Made over the control connection and not by the driver: it brings an event, but no
    // confirmation belongs to it.
    ASSERT_EQ(Control.Command("dnd", TCtiSimLineWriter().Field("dev", "2001").Field("on", "0")).Rc, 0);
    // One bad argument at a time: an unknown state, an unknown forward type, an empty destination
    // for a forward that is switched on, and an unknown device. Switching off, as above, takes an
    // empty destination.
    EXPECT_EQ(Driver->SetForward("2001", 7, 0, "5000"), ACTE_INVALIDPARAM);
    EXPECT_EQ(Driver->SetForward("2001", TTAPI_FORWARD_ON, 9, "5000"), ACTE_INVALIDPARAM);
    EXPECT_EQ(Driver->SetForward("2001", TTAPI_FORWARD_ON, 0, ""), ACTE_INVALIDDEST);
    EXPECT_EQ(Driver->SetDoNotDisturb("8888", 1), ACTE_INVALIDDEVICE);

    // One event each for do not disturb, forward, message waiting, forward off and the change at
    // the PBX, and two for the query: 5 + 2 = 7.
    ASSERT_TRUE(WaitLines(7));
    ASSERT_TRUE(WaitConfirmation(off));
    const auto records = Recorder.Records();
    struct TFeature {
        std::string Device;
        int32_t Event;
        uint32_t State;
        int32_t Cause;
        std::string Destination;
        // Compares every member in the order of declaration; the strings are compared by content,
        // which is why the event's texts are copied into std::string first.
        bool operator==(const TFeature&) const = default;
    };
    std::vector<TFeature> seen;
    for (const auto& r : records) {
        if (r.Kind != TRecord::Line) continue;
        EXPECT_EQ(r.LineEvent.ProcessType, PEVT_FEATURE_STATE);
        // For a forward, IDevice holds the destination, and the cause tells which type of forward
        // it is.
        seen.push_back({TextOf(r.LineEvent.Device), r.LineEvent.Event, r.LineEvent.State, r.LineEvent.Cause,
                        TextOf(r.LineEvent.IDevice)});
    }
    const std::vector<TFeature> expected = {
        {"2001", DEVT_DONOTDISTURB, TTAPI_FEATURE_ON, EC_DO_NOT_DISTURB, ""},
        {"2001", DEVT_FORWARDING, TTAPI_FEATURE_ON, EC_CALL_FORWARD_NO_ANSWER, "5000"},
        {"2001", DEVT_MSGWAITINGIND, TTAPI_FEATURE_ON, EC_NONE, ""},
        {"2005", DEVT_FORWARDING, TTAPI_FEATURE_ON, EC_CALL_FORWARD_ALWAYS, "2001"},
        {"2005", DEVT_FORWARDING, TTAPI_FEATURE_ON, EC_CALL_FORWARD_BUSY, "2002"},
        {"2001", DEVT_FORWARDING, TTAPI_FEATURE_OFF, EC_CALL_FORWARD_NO_ANSWER, ""},
        {"2001", DEVT_DONOTDISTURB, TTAPI_FEATURE_OFF, EC_DO_NOT_DISTURB, ""},
    };
    EXPECT_EQ(seen.size(), expected.size());
    // Runs to the shorter length, so that a wrong number of events is reported above without
    // reading past the end here.
    for (size_t i = 0; i < std::min(seen.size(), expected.size()); ++i) EXPECT_TRUE(seen[i] == expected[i]) << i;

    // One successful confirmation per accepted request, rising identifiers.
    const auto confirmations = ConfirmationsOf(records);
    // Seven events but five confirmations: the query's two events share one request, and the
    // change made at the PBX has none.
    ASSERT_EQ(confirmations.size(), 5u);
    const int32_t invokes[] = {dnd, forward, mwi, query, off};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(confirmations[i].InvokeID, invokes[i]);
        EXPECT_EQ(confirmations[i].Status, 0);
        if (i > 0) {
            EXPECT_EQ(invokes[i], invokes[i - 1] + 1);
        }
    }
}

using TKttapiCalls = TDriverTest;

// Follows one call from a trunk through its whole life with both ends monitored, and checks it
// three ways: the events of each end, the order of events and confirmations together, and the
// party data in every event.
TEST_F(TKttapiCalls, TrunkCallAtGatewayAnsweredHeldRetrievedCleared)
{
    LoginAndMonitor({"2000", "9000"});
    int32_t call = 0;
    ASSERT_EQ(Control.Ring("9000", "2000", "01632960001", &call, "08001234"), ACTE_SUCCESS);
    // One event for the trunk's ringing out and one for the gateway's ringing in.
    ASSERT_TRUE(WaitLines(2));
    const int32_t answer = Driver->AnswerCall(call, "2000");
    // Each request waits for its confirmation before the next is sent, so that hold meets an
    // answered call and retrieve a held one.
    ASSERT_TRUE(WaitConfirmation(answer));
    const int32_t hold = Driver->HoldCall(call, "2000");
    ASSERT_TRUE(WaitConfirmation(hold));
    const int32_t retrieve = Driver->RetrieveCall(call, "2000");
    ASSERT_TRUE(WaitConfirmation(retrieve));
    const int32_t clear = Driver->ClearCall(call, "2000");
    ASSERT_TRUE(WaitConfirmation(clear));
    // Five events at 2000 and three at 9000, as hold and retrieve are reported at the device that
    // asked for them and not at the trunk.
    ASSERT_TRUE(WaitLines(8));
    // Identifiers start at 1 in a new session and rise by one with each request.
    EXPECT_EQ(std::vector<int32_t>({answer, hold, retrieve, clear}), std::vector<int32_t>({1, 2, 3, 4}));

    const auto records = Recorder.Records();
    EXPECT_EQ(LinesOf(records, "2000"), (std::vector<TLineSeen>{{"2000", DEVT_RINGINGIN, EC_NEW_CALL},
                                                                {"2000", DEVT_CONNECTED, EC_NONE},
                                                                {"2000", DEVT_ONHOLD, EC_NONE},
                                                                {"2000", DEVT_CONNECTED, EC_NONE},
                                                                {"2000", DEVT_ONHOOK, EC_NONE}}));
    EXPECT_EQ(LinesOf(records, "9000"), (std::vector<TLineSeen>{{"9000", DEVT_RINGINGOUT, EC_NEW_CALL},
                                                                {"9000", DEVT_CONNECTED, EC_NONE},
                                                                {"9000", DEVT_ONHOOK, EC_NONE}}));
    // Every event arrives in the PBX's order, each confirmation before the
    // events of its request.
    std::vector<std::string> order;
    for (const auto& r : records) {
        if (r.Kind == TRecord::Confirmation) order.push_back("conf" + std::to_string(r.Confirm.InvokeID));
        if (r.Kind == TRecord::Line)
            order.push_back(TextOf(r.LineEvent.Device) + ":" + std::to_string(r.LineEvent.Event));
    }
    // The numbers after the colon are event codes, as the two lists above show: 4 ringing out, 3
    // ringing in, 5 connected, 10 on hold and 1 on hook. The device that asked comes before the
    // other end, as in "2000:5" ahead of "9000:5".
    EXPECT_EQ(order, (std::vector<std::string>{"9000:4", "2000:3", "conf1", "2000:5", "9000:5", "conf2", "2000:10",
                                               "conf3", "2000:5", "conf4", "2000:1", "9000:1"}));
    for (const auto& r : records) {
        if (r.Kind != TRecord::Line) continue;
        const TTAPILineEvent& e = r.LineEvent;
        EXPECT_EQ(e.ProcessType, PEVT_NORMAL_STATE);
        // The party data must be the same in each event, at whichever end and in whichever state,
        // so a program can read it from any one of them.
        EXPECT_EQ(e.CallID, call);
        EXPECT_GT(e.SCID, 0);
        EXPECT_STREQ(e.Caller, "9000");
        EXPECT_EQ(e.CallerKind, TTAPI_PARTY_TRUNK);
        EXPECT_STREQ(e.Callee, "2000");
        EXPECT_STREQ(e.CLI, "01632960001");
        EXPECT_STREQ(e.DDI, "08001234");
        EXPECT_STREQ(e.OriginalCLI, "01632960001");
    }
    // A cleared call leaves nothing behind at the PBX.
    EXPECT_TRUE(Control.StateLines("call").empty());
}

TEST_F(TKttapiCalls, InternalCallAnsweredAndCleared)
{
    LoginAndMonitor({"2001", "2002"});
    const int32_t make = Driver->MakeCall("2001", "2002");
    ASSERT_GT(make, 0);
    // The caller goes off hook, the called phone rings, and then the caller is told that it rings
    // at the other end.
    ASSERT_TRUE(WaitLines(3));
    auto records = Recorder.Records();
    EXPECT_EQ(LinesOf(records), (std::vector<TLineSeen>{{"2001", DEVT_OFFHOOK, EC_NEW_CALL},
                                                        {"2002", DEVT_RINGINGIN, EC_NEW_CALL},
                                                        {"2001", DEVT_RINGINGOUT, EC_NONE}}));
    // MakeCall returned the identifier of the request, not of the call. The call's own identifier,
    // which the requests below need, comes with its events.
    const int32_t call = records.back().LineEvent.CallID;
    EXPECT_EQ(records.back().LineEvent.CallerKind, TTAPI_PARTY_DEVICE);
    EXPECT_STREQ(records.back().LineEvent.CLI, "2001");

    // The ringing phone cannot be held, the wrong device cannot answer.
    EXPECT_EQ(Driver->HoldCall(call, "2002"), ACTE_INVALIDCALLSTATE);
    // 2003 exists but has no part in this call, and in the next line the device is right but the
    // call is unknown. Both give the same code.
    EXPECT_EQ(Driver->AnswerCall(call, "2003"), ACTE_INVALIDACTIVECALL);
    EXPECT_EQ(Driver->AnswerCall(call + 100, "2002"), ACTE_INVALIDACTIVECALL);
    EXPECT_EQ(Driver->RetrieveCall(call, "2002"), ACTE_INVALIDCALLSTATE);
    EXPECT_EQ(Driver->MakeCall("2001", "2003"), ACTE_INVALIDDEVICESTATE);  // 2001 is busy
    EXPECT_GT(Driver->AnswerCall(call, "2002"), 0);
    // Sent without waiting for the answer's events: the PBX takes the requests in turn, so the
    // call is connected before it is cleared.
    EXPECT_GT(Driver->ClearCall(call, "2001"), 0);
    // The three events from before, two for the answer and two for the clearing. The refused
    // requests above must have added none.
    ASSERT_TRUE(WaitLines(7));
    records = Recorder.Records();
    const auto lines = LinesOf(records);
    // Skips the three events checked before. The device that acts is reported first: 2002 when it
    // answers, 2001 when it hangs up.
    EXPECT_EQ(std::vector<TLineSeen>(lines.begin() + 3, lines.end()),
              (std::vector<TLineSeen>{{"2002", DEVT_CONNECTED, EC_NONE},
                                      {"2001", DEVT_CONNECTED, EC_NONE},
                                      {"2001", DEVT_ONHOOK, EC_NONE},
                                      {"2002", DEVT_ONHOOK, EC_NONE}}));
}

TEST_F(TKttapiCalls, CallToDoNotDisturbFailsWithItsCause)
{
    LoginAndMonitor({"2001", "2003"});
    // The request itself is accepted, and the failure comes later as an event at the caller. 2003
    // is monitored too, to show that it gets no event of the call.
    ASSERT_GT(Driver->MakeCall("2001", "2003"), 0);
    ASSERT_TRUE(WaitLines(2));
    const auto records = Recorder.Records();
    EXPECT_EQ(LinesOf(records), (std::vector<TLineSeen>{{"2001", DEVT_OFFHOOK, EC_NEW_CALL},
                                                        {"2001", DEVT_FAIL, EC_DO_NOT_DISTURB}}));
    // The caller clears its failed call.
    EXPECT_GT(Driver->ClearCall(records.back().LineEvent.CallID, "2001"), 0);
    ASSERT_TRUE(WaitLines(3));
    // The failed call stays at the PBX until the caller clears it; now it must be gone.
    EXPECT_TRUE(Control.StateLines("call").empty());
}

// The two refused deflections must leave the call ringing at 2000, or the third could not move it.
TEST_F(TKttapiCalls, DeflectMovesARingingCall)
{
    LoginAndMonitor({"2000", "2001"});
    int32_t call = 0;
    ASSERT_EQ(Control.Ring("9000", "2000", "01632960001", &call), ACTE_SUCCESS);
    ASSERT_TRUE(WaitLines(1));
    EXPECT_EQ(Driver->DeflectCall(call, "2003"), ACTE_INVALIDDEVICESTATE);  // do not disturb
    EXPECT_EQ(Driver->DeflectCall(call, "8888"), ACTE_INVALIDDEST);
    ASSERT_GT(Driver->DeflectCall(call, "2001"), 0);
    ASSERT_TRUE(WaitLines(3));
    const auto records = Recorder.Records();
    EXPECT_EQ(LinesOf(records), (std::vector<TLineSeen>{{"2000", DEVT_RINGINGIN, EC_NEW_CALL},
                                                        {"2000", DEVT_ONHOOK, EC_REDIRECTED},
                                                        {"2001", DEVT_RINGINGIN, EC_REDIRECTED}}));
    // IDevice names the device the call was moved away from, while the callee has become the new
    // one.
    EXPECT_STREQ(records.back().LineEvent.IDevice, "2000");
    EXPECT_STREQ(records.back().LineEvent.Callee, "2001");
}

TEST_F(TKttapiCalls, SnapshotReportsCurrentConnectionsAndFeatures)
{
    LoginAndMonitor({"2001"});
    int32_t call = 0;
    ASSERT_EQ(Control.Ring("9000", "2001", "01632960001", &call), ACTE_SUCCESS);
    // Answer and message waiting are set at the PBX, so no confirmation of a driver request gets
    // into the record.
    ASSERT_EQ(Control.CallAction("answer", call, "2001"), ACTE_SUCCESS);
    ASSERT_EQ(Control.Command("mwi", TCtiSimLineWriter().Field("dev", "2001").Field("on", "1")).Rc, 0);
    // Ringing, connected and message waiting have to be in before the recorder is cleared; a late
    // one would be taken for part of the snapshot.
    ASSERT_TRUE(WaitLines(3));
    Recorder.Clear();
    // Returns ACTE_SUCCESS and no request identifier; the state arrives as ordinary line events.
    // Of the call's history only the present state is repeated, so there is no ringing.
    EXPECT_EQ(Driver->SnapshotDeviceState("2001"), ACTE_SUCCESS);
    EXPECT_EQ(Driver->SnapshotDeviceState("8888"), ACTE_INVALIDDEVICE);
    ASSERT_TRUE(WaitLines(2));
    EXPECT_EQ(LinesOf(Recorder.Records()), (std::vector<TLineSeen>{{"2001", DEVT_CONNECTED, EC_NONE},
                                                                   {"2001", DEVT_MSGWAITINGIND, EC_NONE}}));
}

TEST_F(TKttapiCalls, CallbacksRunOneAtATimeOnOneThreadOfTheirOwn)
{
    LoginAndMonitor({"2000"});
    TCtiSimLineWriter burst;
    // 200 calls of three events each make the 600 waited for below, enough for an overlap or a
    // swap to have a chance to show.
    burst.Field("trunk", "9000").Field("to", "2000").Field("calls", 200);
    ASSERT_EQ(Control.Command("burst", burst).Rc, ACTE_SUCCESS);
    ASSERT_TRUE(WaitLines(600));
    const auto threads = Recorder.Threads();
    EXPECT_EQ(threads.size(), 1u);
    // The one thread must not be the test's own, which is the thread that called into the driver.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_FALSE(Recorder.Overlapped());
    // Three events per call, call after call, in order.
    const auto records = Recorder.Records();
    ASSERT_EQ(records.size(), 600u);
    for (size_t i = 0; i < 600; i += 3) {
        // Call identifiers are consecutive, and three records belong to each call: records 0 to 2
        // to the first, records 597 to 599 to the first identifier plus 199.
        const int32_t call = records[0].LineEvent.CallID + static_cast<int32_t>(i / 3);
        EXPECT_EQ(records[i].LineEvent.Event, DEVT_RINGINGIN);
        EXPECT_EQ(records[i + 1].LineEvent.Event, DEVT_CONNECTED);
        EXPECT_EQ(records[i + 2].LineEvent.Event, DEVT_ONHOOK);
        for (size_t k = i; k < i + 3; ++k) EXPECT_EQ(records[k].LineEvent.CallID, call);
    }
}

// Callbacks that use the driver themselves: on the first ringing one asks
// the PBX a question (or logs out) and waits for the answer, and marks in
// the record when it has it.
namespace {

// The callback is a plain function that gets just the event, so everything else it needs is kept
// in globals. CallOnFirstRinging sets them anew for each test.
TCtiDriverLibrary* gCallingDriver = nullptr;
TRecorder* gCallingRecorder = nullptr;
// Set by the first ringing, so that the question is asked once and not for every call of the
// burst.
std::atomic<bool> gCallbackAsked{false};
// Written on the callback's thread and read by the test. It starts at 1, which is not
// ACTE_SUCCESS, so a callback that never asked cannot pass for one that was answered.
std::atomic<int32_t> gCallbackAnswer{1};
std::string gCallbackName;
bool gCallbackLogsOut = false;

void AskingOnRinging(const TTAPILineEvent* e)
{
    TRecord seen;
    // The event is copied and recorded before the driver is called. The ringing therefore stands
    // ahead of the mark, and whatever is delivered during the wait can be judged against both.
    seen.LineEvent = *e;
    gCallingRecorder->Add(std::move(seen));
    // The exchange is reached for a ringing alone, so other events do not use up the single
    // question. It returns the old value: false the first time, which lets the callback go on, and
    // true from then on.
    if (e->Event != DEVT_RINGINGIN || gCallbackAsked.exchange(true)) return;
    if (gCallbackLogsOut) {
        // Ends the session from within one of its own callbacks. The call has to return here and
        // must not wait for this very callback to finish.
        gCallbackAnswer = gCallingDriver->LogoutServer();
    } else {
        const TTAPIDeviceInformation* info = nullptr;
        gCallbackAnswer = gCallingDriver->GetDeviceInformation("2001", &info);
        // On failure the pointer stays null and the name empty, which the test then reports. The
        // text is copied, so the test does not depend on the driver's record.
        if (info != nullptr) gCallbackName = info->Name;
    }
    // The mark is added after the driver's call has returned, so its place in the record shows
    // when the wait was over. It borrows the debug kind to stand apart from line events.
    TRecord answered;
    answered.Kind = TRecord::Debug;
    answered.Text = "answered";
    gCallingRecorder->Add(std::move(answered));
}

void CallOnFirstRinging(TCtiDriverLibrary& driver, TRecorder& recorder, bool logOut)
{
    gCallingDriver = &driver;
    gCallingRecorder = &recorder;
    gCallbackAsked = false;
    gCallbackAnswer = 1;
    gCallbackName.clear();
    gCallbackLogsOut = logOut;
    // Registered last, when all the globals are set, because the callback may run on the driver's
    // thread from here on. It takes the place of the line callback used so far; the other
    // callbacks stay as they are.
    driver.SetLineEventCBProc(&AskingOnRinging);
}

// Checks the text as well as the kind, since a real debug event would have the same kind.
bool IsMark(const TRecord& r) { return r.Kind == TRecord::Debug && r.Text == "answered"; }

// Twenty calls rung at the monitored gateway, the first ringing's callback
// asking (or logging out).
class TKttapiCallingCallbacks : public TDriverTest {
protected:
    // A failed ASSERT returns from this function but not from the test that called it, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    void RingABurst(bool logOut)
    {
        LoginAndMonitor({"2000"});
        // After the login and monitoring but before the burst, so that the very first ringing
        // meets the asking callback.
        CallOnFirstRinging(*Driver, Recorder, logOut);
        TCtiSimLineWriter burst;
        burst.Field("trunk", "9000").Field("to", "2000").Field("calls", 20);
        ASSERT_EQ(Control.Command("burst", burst).Rc, ACTE_SUCCESS);
    }
};

}  // namespace

TEST_F(TKttapiCallingCallbacks, ACallbackWaitingForAnAnswerGetsItAndTheEventsMeanwhileFollowInOrder)
{
    ASSERT_NO_FATAL_FAILURE(RingABurst(false));
    // Twenty calls of three events each and the one mark: 20 * 3 + 1 = 61.
    ASSERT_TRUE(Recorder.WaitFor([](const std::vector<TRecord>& r) { return r.size() >= 61; }));
    EXPECT_EQ(gCallbackAnswer.load(), ACTE_SUCCESS);
    EXPECT_EQ(gCallbackName, "SEP001122334455");
    // The asking callback's mark right after its own ringing; the events
    // the PBX sent while it waited after it, call after call in order.
    const auto records = Recorder.Records();
    ASSERT_EQ(records.size(), 61u);
    EXPECT_EQ(records[0].LineEvent.Event, DEVT_RINGINGIN);
    EXPECT_TRUE(IsMark(records[1]));
    // Takes the mark at index 1 out again. The 60 line events left then fall into groups of three
    // that start at 0, 3, 6 and so on, with one call for each group.
    std::vector<TRecord> lines{records[0]};
    lines.insert(lines.end(), records.begin() + 2, records.end());
    for (size_t i = 0; i < lines.size(); i += 3) {
        const int32_t call = lines[0].LineEvent.CallID + static_cast<int32_t>(i / 3);
        EXPECT_EQ(lines[i].LineEvent.Event, DEVT_RINGINGIN) << i;
        EXPECT_EQ(lines[i + 1].LineEvent.Event, DEVT_CONNECTED) << i;
        EXPECT_EQ(lines[i + 2].LineEvent.Event, DEVT_ONHOOK) << i;
        for (size_t k = i; k < i + 3; ++k) EXPECT_EQ(lines[k].LineEvent.CallID, call) << k;
    }
}

TEST_F(TKttapiCallingCallbacks, ALogoutFromACallbackEndsTheSessionAndNothingOfItIsDeliveredAfter)
{
    ASSERT_NO_FATAL_FAILURE(RingABurst(true));
    // Waits until the mark is the last record, which also means that no event was delivered behind
    // it at that moment.
    ASSERT_TRUE(Recorder.WaitFor([](const std::vector<TRecord>& r) { return !r.empty() && IsMark(r.back()); }));
    EXPECT_EQ(gCallbackAnswer.load(), ACTE_SUCCESS);
    EXPECT_EQ(Driver->IsLoggedIn(), 0);
    // A new session from this thread: its login's event comes, and none of
    // the old session's calls in between.
    TCallbacks<0>::Register(*Driver, Recorder);
    ASSERT_EQ(Login(), ACTE_SUCCESS);
    ASSERT_TRUE(Recorder.WaitFor([](const std::vector<TRecord>& r) { return HasEnvironment(r, SEVT_LOGIN, EEVT_ON); }));
    const auto records = Recorder.Records();
    // The first ringing, the mark and the login event of the new session.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0].LineEvent.Event, DEVT_RINGINGIN);
    EXPECT_TRUE(IsMark(records[1]));
    // The new session monitors no device, so a line event found here could come only from the old
    // one.
    for (size_t i = 2; i < records.size(); ++i) EXPECT_NE(records[i].Kind, TRecord::Line) << i;
}

TEST_F(TKttapiCalls, UnsupportedEntryPointsAnswerNoService)
{
    // Logged in first, so that a missing session cannot be the reason for the code below.
    ASSERT_EQ(Login(), ACTE_SUCCESS);
    EXPECT_EQ(Driver->GetCallWaveIdentifier(1, "2001"), ACTE_NOSERVICE);
}

// ---- Exports ---------------------------------------------------------------

struct TVariant {
    // The library file to load; the test's name is made from it as well.
    const char* Path;
    const char* Missing;  // the one entry point it lacks, or nullptr
};

// Needs no daemon: it loads each library and looks up its symbols without logging in.
class TKttapiExports : public ::testing::TestWithParam<TVariant> {};

TEST_P(TKttapiExports, ExportsEveryEntryPointButTheOneLeftOut)
{
    TCtiDriverLibrary lib(GetParam().Path);
    ASSERT_TRUE(lib.Loaded()) << lib.Error();
    // Collects all the names that are not found instead of stopping at the first, so that a
    // failure shows the whole list.
    std::vector<std::string> missing;
    for (const auto& entry : common::TTAPIEntryPoints)
        if (!lib.Symbol(entry.Name)) missing.emplace_back(entry.Name);
    // The list must hold exactly the one name left out; a second missing entry point fails the
    // test, and so does finding the one that should be absent.
    if (GetParam().Missing)
        EXPECT_EQ(missing, std::vector<std::string>{GetParam().Missing});
    else
        EXPECT_TRUE(missing.empty());
    // The mangled name of ctisim::TDriverSession::Instance(), a C++ method that must not be
    // visible from outside. A name that no longer exists is not found either, so this text has to
    // follow if the method is renamed or moved.
    EXPECT_EQ(lib.Symbol("_ZN6ctisim14TDriverSession8InstanceEv"), nullptr);  // nothing else
}

INSTANTIATE_TEST_SUITE_P(Variants, TKttapiExports,
                         ::testing::Values(TVariant{KTTAPI2X_PATH, nullptr}, TVariant{KTTAPI14_PATH, nullptr},
                                           TVariant{KTTAPI_NOCONFTRANSFER_PATH, "TTAPIConferenceTransfer"},
                                           TVariant{KTTAPI_NOGETMWI_PATH, "TTAPIGetMWI"},
                                           TVariant{KTTAPI_NOREQUIRED_PATH, "TTAPIHoldCall"}),
                         // Named after the library file ("libkttapi2x.so" gives "kttapi2x").
                         [](const ::testing::TestParamInfo<TVariant>& info) {
                             std::string name = std::filesystem::path(info.param.Path).stem().string();
                             if (name.starts_with("lib")) name.erase(0, 3);
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so a dot or hyphen becomes an underscore. The cast matters
                             // because isalnum is undefined for negative char values.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
