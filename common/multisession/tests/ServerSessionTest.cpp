// The multi-session client against the built server: the demo rows of the
// demo setup on a temporary program folder and registry (SQLite), the server
// started as a process and reached on its client port over loopback.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BrenvoTestPaths.h"
#include "common/multisession/tests/SessionProbe.h"
#include "common/tests/DemoSetupCache.h"
#include "common/tests/ProcessFixture.h"

namespace common {
namespace {

using namespace testsupport;

// The first event of a code (the test has waited for one).
const TRaised& FirstOf(const TSessionProbe& probe, int32_t event)
{
    // The result is a reference, so the fallback for a missing event must outlive the call, which
    // a static does. Its numbers are all 0, so a check for a real identifier or code fails on it
    // instead of reading through the end iterator.
    static const TRaised none;
    const auto it = std::find_if(probe.Raised.begin(), probe.Raised.end(),
                                 [&](const TRaised& r) { return r.Event == event; });
    return it == probe.Raised.end() ? none : *it;
}

// Each test gets its own folder, port and server process. SetUp puts the port into the registry
// and the demo rows into the folder before it spawns the server, so both are there when the server
// starts. A test then calls Connect, and LogOn after it where it needs a logged-on session.
class TServerSessionTest : public TProcessFixture {
protected:
    void SetUp() override
    {
        TProcessFixture::SetUp();
        // Chosen before the server runs, because the same number goes to the server through the
        // registry and to the probe through ICDConnect.
        clientPort_ = FreeLoopbackPort();
        const auto registry = folder_.Path() / "registry.reg";
        // The existing registry text is read first and written back with the new keys behind it,
        // so the entries already in the file stay. The port goes in as hex digits because a dword
        // value in this format is hexadecimal.
        WriteText(registry, ReadText(registry) +
                                "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                                "\"Server Port No.\"=dword:" + Hex(clientPort_) + "\n\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                                "\"Automatic Server Start\"=\"YES\"\n");
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
        // The demo rows (agents demo1 and demo2) in the embedded databases:
        // a copy of one run of the demo setup, the same for every test.
        std::string error;
        // A fatal failure here ends SetUp, and the test body is then not run, so no test goes on
        // without its rows.
        ASSERT_TRUE(CopyOfSetup(OBRANTIS_DEMO_SETUP, {}, folder_.Path(), error)) << error;
        // The server starts at once, without a PBX: its client port serves
        // the configuration all the same.
        ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, pid_), 0);
        // This line only tells that the start has begun. The client port may open later, which is
        // why Connect retries.
        ASSERT_TRUE(WaitForStderr("the server starts now")) << Stderr();
    }

    // Connects (by address or by name) and waits for the link.
    void Connect(TSessionProbe& probe, int32_t addressType, const std::string& name)
    {
        // The client port opens while the server starts: try until it takes.
        ASSERT_TRUE(WaitUntil([&] {
            // A non-zero result counts as a failed try. Zero only means that an attempt is under
            // way; its outcome comes as a link state event, and Connected then tells success from
            // failure.
            if (probe.Session.ICDConnect(addressType, name, clientPort_) != 0) return false;
            // Earlier tries leave their own link state events in Raised, so only a count above
            // this one belongs to the current attempt.
            const size_t before = probe.Count(iceLinkState);
            probe.PumpUntil([&] { return probe.Count(iceLinkState) > before; });
            return probe.Session.Props().Connected;
        })) << Stderr();
    }
    void LogOn(TSessionProbe& probe)
    {
        probe.Session.ServiceClientPassword = kServiceClientPassword;  // the folder's
        int32_t invoke = 0;
        ASSERT_EQ(probe.Session.ICDLogon(invoke), 0);
        // Both conditions are needed. LoggedIn alone could be seen while the confirmation of the
        // registration is still on its way, and that event would then fall into the test's own
        // steps.
        ASSERT_TRUE(probe.PumpUntil([&] {
            return probe.Session.Props().LoggedIn &&
                   std::any_of(probe.Raised.begin(), probe.Raised.end(), [&](const TRaised& r) {
                       // The identifier must match, so that a confirmation of some other request
                       // does not pass for the logon's.
                       return r.Event == iceConfirmation && r.InvokeIdentifier == invoke;
                   });
        }));
    }

    uint16_t clientPort_ = 0;
};

TEST_F(TServerSessionTest, EventsNeedTheRegistrationFirst)
{
    TSessionProbe probe;
    Connect(probe, TGenericIPClient::AddressTypeDotted, "127.0.0.1");
    // Events enabled before any identity: refused.
    int32_t invoke = -1;
    ASSERT_EQ(probe.Session.ICDEnableEvent(invoke, 1), 0);
    // The caller gets 0 for this request, although the server's failure comes back under
    // 0x70000001. The check below therefore uses that number and not invoke.
    EXPECT_EQ(invoke, 0);
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Count(iceFailure) == 1; }));
    EXPECT_EQ(FirstOf(probe, iceFailure).InvokeIdentifier, 0x70000001);
    EXPECT_FALSE(probe.Session.Props().LoggedIn);

    // The logon registers, then enables events: logged on.
    LogOn(probe);
    // Still only the failure from before: enabling events within the logon has not been refused up
    // to here.
    EXPECT_EQ(probe.Count(iceFailure), 1u);
    const auto logon = std::find_if(probe.Raised.begin(), probe.Raised.end(),
                                    [](const TRaised& r) { return r.Event == iceLogonLogoff; });
    ASSERT_NE(logon, probe.Raised.end());
    // This looks only at which kind of pointer the event carried and does not follow it. Tests
    // that need the content read it in Summarise, during the event.
    ASSERT_TRUE(std::holds_alternative<const TICDSessionInformation*>(logon->Object));
}

TEST_F(TServerSessionTest, WrongAccountEndsTheLogonWithTheServersCode)
{
    TSessionProbe probe;
    Connect(probe, 1, "localhost");
    // LogOn is not used here, since it would set the right password again and wait for a success
    // that cannot come.
    probe.Session.ServiceClientPassword = "not the password";
    int32_t invoke = 0;
    ASSERT_EQ(probe.Session.ICDLogon(invoke), 0);
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Count(iceFailure) == 1; }));
    // The refusal carries the identifier that ICDLogon handed out, so a caller can match it to its
    // logon.
    EXPECT_EQ(FirstOf(probe, iceFailure).InvokeIdentifier, invoke);
    EXPECT_EQ(FirstOf(probe, iceFailure).ReasonCode, 4);  // the password refused
    EXPECT_FALSE(probe.Session.Props().LoggedIn);
}

TEST_F(TServerSessionTest, ConfigurationFetchArrivesIntoTheRecordObjects)
{
    TSessionProbe probe;
    // Runs inside the event handler, while the object of the event is at hand, and keeps only text
    // in Raised. Other objects and record types give an empty string, which the loop below skips.
    probe.Summarise = [](const TICDQuarnMultiSession& s) -> std::string {
        if (const auto* r = std::get_if<const TDataRecord*>(&s.EventObject()))
            if ((*r)->Header.RecordType == 63) return std::get<std::string>((*r)->Fields.at(2));  // Login_Name
        return {};
    };
    Connect(probe, TGenericIPClient::AddressTypeDotted, "127.0.0.1");
    LogOn(probe);
    // Drops the events of connecting and logging on, so that whatever is collected from here on
    // comes after the logon.
    probe.Raised.clear();
    int32_t invoke = 0;
    ASSERT_EQ(probe.Session.ICDGetConfigurationInfo(invoke, 1, "", 100), 0);
    // Event type 101 closes a fetch. All records of the fetch are in Raised by then, because the
    // events are kept in the order they were raised.
    ASSERT_TRUE(probe.PumpUntil([&] {
        return std::any_of(probe.Raised.begin(), probe.Raised.end(),
                           [](const TRaised& r) { return r.Event == iceConfiguration && r.EventType == 101; });
    }));
    std::vector<std::string> agents;
    std::vector<int32_t> kinds;
    for (const TRaised& r : probe.Raised) {
        if (r.Event != iceConfiguration) continue;
        EXPECT_EQ(r.InvokeIdentifier, invoke);
        kinds.push_back(r.EventType);
        if (!r.Summary.empty()) agents.push_back(r.Summary);
    }
    // The opening event 100, at least one record and the closing event 101 make three.
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), 100);
    EXPECT_EQ(kinds.back(), 101);
    EXPECT_NE(std::find(agents.begin(), agents.end(), "demo1"), agents.end());
    EXPECT_NE(std::find(agents.begin(), agents.end(), "demo2"), agents.end());
}

TEST_F(TServerSessionTest, KeepAliveAndConsecutiveRequests)
{
    TSessionProbe probe;
    Connect(probe, TGenericIPClient::AddressTypeDotted, "127.0.0.1");
    LogOn(probe);
    // The server answers a keep-alive with the same identifier.
    ASSERT_TRUE(probe.Session.SendRecord(KeepAlive(rscRequest, 77)));
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Count(iceKeepAliveReply) == 1; }));
    const auto reply = std::find_if(probe.Raised.begin(), probe.Raised.end(),
                                    [](const TRaised& r) { return r.Event == iceKeepAliveReply; });
    EXPECT_EQ(reply->InvokeIdentifier, 77);

    int32_t first = 0;
    int32_t second = 0;
    // Both fetches go out before the loop is pumped again, so the second is sent without waiting
    // for the first one's answer.
    ASSERT_EQ(probe.Session.ICDGetConfigurationInfo(first, 2, "", 10), 0);
    ASSERT_EQ(probe.Session.ICDGetConfigurationInfo(second, 3, "", 10), 0);
    EXPECT_EQ(second, first + 1);
    // Two closing events are expected, one for each fetch; which of them ends first is not
    // checked.
    ASSERT_TRUE(probe.PumpUntil([&] {
        return std::count_if(probe.Raised.begin(), probe.Raised.end(), [](const TRaised& r) {
                   return r.Event == iceConfiguration && r.EventType == 101;
               }) == 2;
    }));
}

// A request written by the session is what the server stores: an
// new job property amended, then fetched back as its item record.
TEST_F(TServerSessionTest, AmendedPropertyComesBackInTheFetch)
{
    TSessionProbe probe;
    // Turns an item record into name=data/value, here SessionTest=written by the session/42. The
    // size check must come before the reads, since index 3 needs at least four fields.
    probe.Summarise = [](const TICDQuarnMultiSession& s) -> std::string {
        if (const auto* r = std::get_if<const TItemRecord*>(&s.EventObject()))
            if ((*r)->Header.RecordType == 154 && (*r)->Fields.size() >= 4)
                return std::get<std::string>((*r)->Fields[1]) + "=" + std::get<std::string>((*r)->Fields[2]) + "/" +
                       std::to_string(std::get<int64_t>((*r)->Fields[3]));
        return {};
    };
    Connect(probe, TGenericIPClient::AddressTypeDotted, "127.0.0.1");
    LogOn(probe);
    int32_t amend = 0;
    ASSERT_EQ(probe.Session.SendRequest(TICDRequest::AmendEnvironmentProperty, amend,
                                        {{"PropertyName", std::string("SessionTest")},
                                         {"PropertyData", std::string("written by the session")},
                                         {"PropertyValue", int64_t{42}},
                                         {"PropertyDescription", std::string("end-to-end")},
                                         {"PropertyType", std::string("JOB")}}),
              0);
    // Searches anew on each call. An iterator kept across pumping would become invalid when a new
    // event makes Raised grow.
    const auto answer = [&] {
        return std::find_if(probe.Raised.begin(), probe.Raised.end(), [&](const TRaised& r) {
            return (r.Event == iceConfirmation || r.Event == iceFailure) && r.InvokeIdentifier == amend;
        });
    };
    // A failure ends the wait too, so a refusal is reported with its reason code and not as a
    // timeout.
    ASSERT_TRUE(probe.PumpUntil([&] { return answer() != probe.Raised.end(); }));
    ASSERT_EQ(answer()->Event, iceConfirmation) << "refused with " << answer()->ReasonCode;

    int32_t fetch = 0;
    ASSERT_EQ(probe.Session.ICDGetConfigurationInfo(fetch, 29, "", 100), 0);
    ASSERT_TRUE(probe.PumpUntil([&] {
        return std::any_of(probe.Raised.begin(), probe.Raised.end(), [&](const TRaised& r) {
            return r.InvokeIdentifier == fetch && ((r.Event == iceConfiguration && r.EventType == 101) || r.Event == iceFailure);
        });
    }));
    std::vector<std::string> items;
    for (const TRaised& r : probe.Raised)
        if (r.InvokeIdentifier == fetch && !r.Summary.empty()) items.push_back(r.Summary);
    // The match covers name, data and number at once, so a stored row with only one of them right
    // does not pass.
    EXPECT_NE(std::find(items.begin(), items.end(), "SessionTest=written by the session/42"), items.end())
        << ::testing::PrintToString(items);
}

TEST_F(TServerSessionTest, LinkLossWhenTheServerDies)
{
    TSessionProbe probe;
    Connect(probe, TGenericIPClient::AddressTypeDotted, "127.0.0.1");
    LogOn(probe);
    // Taken before the kill, because connecting has already raised a link state event.
    const size_t before = probe.Count(iceLinkState);
    ASSERT_EQ(::kill(pid_, SIGKILL), 0);
    ASSERT_EQ(::waitpid(pid_, nullptr, 0), pid_);
    // The process has been reaped and the system may give its number to another one, so the
    // fixture must not keep it.
    pid_ = -1;
    ASSERT_TRUE(probe.PumpUntil([&] { return probe.Count(iceLinkState) > before; }));
    // Reason 2 is a link lost from the other side, as opposed to 1 for a failed attempt and 3 for
    // a close on request.
    EXPECT_EQ(probe.Session.Props().ReasonCode, 2);
    EXPECT_FALSE(probe.Session.Props().LoggedIn);
    EXPECT_FALSE(probe.Session.Props().Connected);
    EXPECT_EQ(probe.Session.Permissions(), nullptr);
}

}  // namespace
}  // namespace common
