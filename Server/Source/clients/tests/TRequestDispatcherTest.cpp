// The request dispatcher: every row reached, the logon deferral, the
// logon/logout lock, and a raising handler.
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/clients/TRequestRights.h"

#include "Server/Source/clients/tests/ServerFixture.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>

namespace server {
namespace {

using namespace testsupport;

// The seams of the main service thread, recorded.
struct TFakeMainThread {
    // Each seam is bound to a lambda that captures this, so the fake must stay at its address
    // while the dispatcher can still call it. The tests keep both as locals and never copy or move
    // the fake.
    explicit TFakeMainThread(TRequestDispatcher& dispatcher)
    {
        // The answer is the Registered flag whatever the extension, so a test switches every
        // device on or off at once.
        dispatcher.DeviceRegistered = [this](const std::string& extension) {
            Looked.push_back(extension);
            return Registered;
        };
        dispatcher.AddRuntimeEvent = [this](TRuntimeLoginEvent event) { Events.push_back(std::move(event)); };
        dispatcher.LockLogonLogout = [this] { Log.push_back("lock"); };
        dispatcher.UnlockLogonLogout = [this] { Log.push_back("unlock"); };
        dispatcher.OnTrace = [this](const std::string& text) { Traces.push_back(text); };
        // The four parts are joined with bars so that one string comparison checks them all, as in
        // "1005|0|std::runtime_error - boom|41".
        dispatcher.OnRunError = [this](const std::string& code, const std::string& subCode,
                                       const std::string& description, const std::string& information) {
            Errors.push_back(code + "|" + subCode + "|" + description + "|" + information);
        };
    }

    // True by default, so a logon that would wait for its device runs at once unless the test
    // clears this flag.
    bool Registered = true;
    std::vector<std::string> Looked;
    std::vector<TRuntimeLoginEvent> Events;
    // Lock and unlock share one list, so a comparison proves their order and pairing as well as
    // their number.
    std::vector<std::string> Log;
    std::vector<std::string> Traces;
    std::vector<std::string> Errors;
};

// Builds the encoded logon that the tests hand to CRNEvt. Client type and remote processing decide
// whether it is deferred; the fixed values are the ones the deferral test later expects to find in
// the login event.
std::string Logon(uint16_t clientType, uint8_t remoteProcessing, const std::string& extension)
{
    common::TClientLogonRecord logon;
    logon.InvokeId = 31;
    logon.ClientType = clientType;
    logon.Password = "pw";
    logon.LoginName = "JSMITH";
    logon.MACAddress = "SEP0011";
    logon.RemoteProcessing = remoteProcessing;
    logon.Extension = extension;
    logon.ExtensionPhoneType = 2;
    std::string out;
    common::AppendClientLogon(out, logon);
    return out;
}

// Binds a counting handler to every request number, then sends each number once from a sender its
// rights row admits. A request routed to the wrong handler shows as one count of 0 and another of
// 2.
TEST(TRequestDispatcher, EveryRowReachesItsHandlerAndNoOther)
{
    TICDServer server;
    TRequestDispatcher dispatcher(server);
    TFakeMainThread main(dispatcher);
    std::map<uint16_t, int> calls;
    // Before any handler is bound, the unbound list must equal the whole table, order included;
    // after the loop it must be empty.
    EXPECT_EQ(dispatcher.UnboundRequests(), TRequestDispatcher::RequestNumbers());
    // The number is captured by value because the handler outlives the loop step; the shared map
    // is captured by reference.
    for (uint16_t number : TRequestDispatcher::RequestNumbers())
        ASSERT_TRUE(dispatcher.SetHandler(number, [&calls, number](TICDClientConn*, int32_t, const TRequestData&) {
            ++calls[number];
        }));
    EXPECT_TRUE(dispatcher.UnboundRequests().empty());
    EXPECT_EQ(TRequestDispatcher::RequestNumbers().size(), 160u);
    // Numbers without a bindable row: SetHandler refuses them and returns false, even though some
    // of them, such as 241 and 256, are record types the server knows.
    for (uint16_t none : {19, 223, 241, 256, 263, 601, 7, 700}) EXPECT_FALSE(dispatcher.SetHandler(none, {})) << none;
    EXPECT_STREQ(TRequestDispatcher::RequestName(606), "ClientQueueEmergencyStatusEvent");
    EXPECT_EQ(TRequestDispatcher::RequestName(263), nullptr);

    // There is no node behind this connection, so Connected is set by hand; a logon on a
    // connection that is not connected would not be run.
    TICDClientConn connection(nullptr);
    connection.Connected = true;
    const std::string logon = Logon(3, 0, "");
    uint16_t loggedOnAs = 0;
    for (uint16_t number : TRequestDispatcher::RequestNumbers()) {
        // Only the logon gets a real record, since the dispatcher reads the client type from it
        // before the handler runs. The counting handlers ignore their data, so the other requests
        // can go with an empty one.
        TRequestData data;
        if (number == 3) data.Record = logon;
        // A sender the rights table admits: logged out for the logon, else
        // logged in as the first client type the row allows.
        const TRequestRight* right = FindRequestRight(number);
        ASSERT_NE(right, nullptr) << number;
        // Searches upwards from type 0 for the first bit set in the row's mask. This relies on
        // each row admitting at least one client type, as nothing else ends the loop.
        uint16_t type = 0;
        while ((right->ClientTypes & ClientTypeBit(type)) == 0) ++type;
        // State, type and service flag are set anew for each number, because the logon changes the
        // connection and nothing may carry over into the next row.
        connection.LoginState = number == 3 ? clfLoggedOut : clfLoggedIn;
        connection.ClientType = type;
        connection.ServiceRegistered = type == 9 || type == 10;
        dispatcher.CRNEvt(number, &connection, data, 9);
        // Taken straight after the logon, as the next round overwrites ClientType. It must be the
        // 3 from the logon record.
        if (number == 3) loggedOnAs = connection.ClientType;
    }
    // Indexing adds a missing number with count 0, so a handler that was not reached fails here
    // and not in the size check below.
    for (uint16_t number : TRequestDispatcher::RequestNumbers()) EXPECT_EQ(calls[number], 1) << number;
    // Unknown numbers reach nothing.
    dispatcher.CRNEvt(700, &connection, {}, 9);
    EXPECT_EQ(calls.size(), TRequestDispatcher::RequestNumbers().size());
    // Logon and logout ran under the lock, nothing else did.
    EXPECT_EQ(main.Log, (std::vector<std::string>{"lock", "unlock", "lock", "unlock"}));
    EXPECT_EQ(loggedOnAs, 3);
    // The first trace belongs to the first row sent. TN shows the invoke id 9, and the address is
    // empty and the port 0 because the connection was given neither.
    EXPECT_EQ(main.Traces.front(), "\"CRNEvt\",\"RT:0\",\"TN:9\",\"IPA:\",\"IPP:0\"");
}

// No handler is bound at all, so request 34 has to pass through CRNEvt without leaving a run error
// or a login event.
TEST(TRequestDispatcher, EmptyRowActsAsUnknown)
{
    TICDServer server;
    TRequestDispatcher dispatcher(server);
    TFakeMainThread main(dispatcher);
    TICDClientConn connection(nullptr);
    dispatcher.CRNEvt(34, &connection, {}, 1);
    EXPECT_TRUE(main.Errors.empty());
    EXPECT_TRUE(main.Events.empty());
}

struct TDeferCase {
    uint16_t ClientType;
    uint8_t RemoteProcessing;
    bool Deferred;
};

// Runs each pair of client type and remote processing with the device unregistered. Types 0 and 4
// wait unless remote processing is 1: 4/2 is still deferred, 4/1 runs at once. The other types run
// although the device is missing.
TEST(TRequestDispatcher, OnlyLocalAgentsAndOperatorsWaitForTheirDevice)
{
    const TDeferCase cases[] = {
        {0, 0, true}, {4, 0, true}, {4, 2, true}, {0, 1, false}, {4, 1, false},
        {1, 0, false}, {2, 0, false}, {3, 0, false}, {5, 0, false},
    };
    for (const TDeferCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.ClientType) + "/" + std::to_string(c.RemoteProcessing));
        // Server, dispatcher and fake are made afresh for each case, so that events, traces and
        // throttle counts of one case cannot affect the next.
        TICDServer server;
        TRequestDispatcher dispatcher(server);
        TFakeMainThread main(dispatcher);
        main.Registered = false;
        int logons = 0;
        dispatcher.SetHandler(3, [&logons](TICDClientConn*, int32_t, const TRequestData&) { ++logons; });
        TICDClientConn connection(nullptr);
        connection.Connected = true;
        const std::string record = Logon(c.ClientType, c.RemoteProcessing, "2001");
        TRequestData data;
        data.Record = record;
        dispatcher.CRNEvt(3, &connection, data, 31);
        // The type is copied from the record to the connection on both paths, so it is already set
        // while a deferred logon waits.
        EXPECT_EQ(connection.ClientType, c.ClientType);
        if (c.Deferred) {
            EXPECT_EQ(logons, 0);
            // Under way until the deferred logon is decided.
            EXPECT_TRUE(connection.LogonUnderWay());
            // The test plays the main thread here and reports a refusal. Any decision ends the
            // waiting, not just a success; a connection left under way would go on being spared as
            // no stranger.
            dispatcher.DeferredLogonOutcome(&connection, "JSMITH", common::ICDEC_INVALIDEXTENSION);
            EXPECT_FALSE(connection.LogonUnderWay());
            ASSERT_EQ(main.Events.size(), 1u);
            const TRuntimeLoginEvent& event = main.Events[0];
            EXPECT_EQ(event.Type, TRuntimeLoginEvent::LoginEventType);
            EXPECT_EQ(event.Connection, &connection);
            EXPECT_EQ(event.InvokeId, 31);
            // The handler has not run, so the event must carry the decoded logon with everything
            // needed to carry it out later.
            ASSERT_NE(event.Login, nullptr);
            EXPECT_EQ(event.Login->Extension, "2001");
            EXPECT_EQ(event.Login->LoginName, "JSMITH");
            EXPECT_EQ(event.Login->Password, "pw");
            EXPECT_EQ(event.Login->MACAddress, "SEP0011");
            EXPECT_EQ(event.Login->ExtensionPhoneType, 2);
            // Read after the outcome was reported, so this also shows that DeferredLogonOutcome
            // adds no trace of its own.
            EXPECT_EQ(main.Traces.back(), "\"CRNEvt\",\"epLogin\",\"Generate(rteLogin)\"");
            // Putting a logon off does not take the logon/logout lock; only running the handler
            // does, as the other branch shows.
            EXPECT_TRUE(main.Log.empty());
        } else {
            EXPECT_EQ(logons, 1);
            EXPECT_FALSE(connection.LogonUnderWay());
            EXPECT_TRUE(main.Events.empty());
            EXPECT_EQ(main.Log, (std::vector<std::string>{"lock", "unlock"}));
        }
    }
}

// Here requests travel over loopback and through the server into CRNEvt, so the test sees what a
// client is told when a handler throws, next to what is recorded.
TEST(TRequestDispatcher, RaisingHandlerGetsOneErrorRecordAndOneFailure)
{
    TServerFixture fixture;
    TRequestDispatcher dispatcher(fixture.Server);
    TFakeMainThread main(dispatcher);
    fixture.Server.OnRequestEvent = [&dispatcher](uint16_t request, TICDClientConn* c, const TRequestData& data,
                                                  int32_t invokeId) { dispatcher.CRNEvt(request, c, data, invokeId); };
    dispatcher.SetHandler(41, [](TICDClientConn*, int32_t, const TRequestData&) { throw std::runtime_error("boom"); });
    dispatcher.SetHandler(42, [&fixture](TICDClientConn* c, int32_t invokeId, const TRequestData&) {
        fixture.Server.ConfirmRequest(c, invokeId);
        throw std::runtime_error("after answer");
    });
    dispatcher.SetHandler(4, [](TICDClientConn*, int32_t, const TRequestData&) { throw std::runtime_error("logout"); });
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client, clfLoggedIn);
    ASSERT_NE(connection, nullptr);

    // Drain sends a keep-alive after the request and collects what arrives before its echo. By
    // then the request has been dispatched, so the fake's lists can be read without a lock.
    ASSERT_TRUE(client.Send(Record(41, 0, 70, 132)));
    auto answer = OnlyAnswer(client.Drain());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Header.RecordType, common::crtFailure);
    EXPECT_EQ(answer->Code, common::ICDEC_UNKNOWN);
    EXPECT_EQ(answer->Header.InvokeId, 70u);
    EXPECT_EQ(TServerFixture::Pending(connection), 0);  // the next request of the kind is taken
    ASSERT_EQ(main.Errors.size(), 1u);
    // Code 1005, sub-code 0, the exception's type and text, and last the number of the request
    // that raised.
    EXPECT_EQ(main.Errors[0], "1005|0|std::runtime_error - boom|41");
    EXPECT_EQ(main.Traces.back(), "\"ICDCommsRequestNE\",\"Exception\",\"41\",\"std::runtime_error - boom\"");

    // Answered before it raised: no second answer.
    ASSERT_TRUE(client.Send(Record(42, 0, 71, 36)));
    answer = OnlyAnswer(client.Drain());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Header.RecordType, common::crtConfirmation);
    // The second exception is still recorded, although the client got only its confirmation.
    EXPECT_EQ(main.Errors.size(), 2u);

    // The lock is released when the logout raises.
    main.Log.clear();
    ASSERT_TRUE(client.Send(Record(4, 0, 72, 8)));
    ASSERT_TRUE(OnlyAnswer(client.Drain()).has_value());
    EXPECT_EQ(main.Log, (std::vector<std::string>{"lock", "unlock"}));

    // Request 263 needs a community with full access, which this client
    // lacks (a client that has one and reaches the missing handler is told
    // so: TICDServerConfigFetchTest).
    ASSERT_TRUE(client.Send(Record(263, 0, 73, 28)));
    answer = OnlyAnswer(client.Drain());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Code, common::ICDEC_NOPRIVILEGE);
    EXPECT_EQ(answer->Header.InvokeId, 73u);
    // A refusal for missing rights also clears the pending mark, so it does not block the next
    // request of that kind.
    EXPECT_EQ(TServerFixture::Pending(connection), 0);
}

// Over loopback: five wrong passwords are answered at once; the next
// attempt, with the right password, is held a second before its password is
// looked at and is then answered as any logon is; one line says so.
TEST(TRequestDispatcher, RepeatedWrongPasswordsHoldTheNextAttemptBeforeItsCheck)
{
    TServerFixture fixture;
    TRequestDispatcher dispatcher(fixture.Server);
    // Guards both lists below: the callbacks fill them on the server's threads while the test
    // reads them on its own.
    std::mutex lock;
    std::vector<std::string> errors;
    std::vector<std::chrono::steady_clock::time_point> checked;
    dispatcher.OnRunError = [&](const std::string& code, const std::string& subCode, const std::string& description,
                                const std::string& information) {
        std::scoped_lock guard(lock);
        errors.push_back(code + "|" + subCode + "|" + description + "|" + information);
    };
    fixture.Server.OnRequestEvent = [&dispatcher](uint16_t request, TICDClientConn* c, const TRequestData& data,
                                                  int32_t invokeId) { dispatcher.CRNEvt(request, c, data, invokeId); };
    // The returned value tells the dispatcher how the logon ended: -1 for success, otherwise the
    // refusal code, which the throttle judges. Both returns spell out int32_t because a lambda's
    // return types must agree.
    dispatcher.SetLogonHandler([&](TICDClientConn* c, int32_t invokeId, const TRequestData& data) {
        common::TClientLogonRecord logon;
        EXPECT_TRUE(common::DecodeClientLogon(data.Record, logon));
        {
            std::scoped_lock guard(lock);
            // Stamped where the password is about to be compared, so a hold applied only after the
            // check would not satisfy the timing test below.
            checked.push_back(std::chrono::steady_clock::now());
        }
        if (logon.Password == "right") {
            // The state changes before the confirmation goes out, so a client that acts on the
            // answer is already logged in.
            TServerFixture::SetState(c, clfLoggedIn);
            fixture.Server.ConfirmRequest(c, invokeId);
            return int32_t{-1};
        }
        fixture.Server.FailRequest(c, invokeId, common::ICDEC_INVALIDPASSWORD);
        return int32_t{common::ICDEC_INVALIDPASSWORD};
    });
    testing::TTestClient client;
    ASSERT_NE(fixture.StartWithClient(client), nullptr);
    const auto attempt = [&](const std::string& password, uint32_t invokeId) {
        common::TClientLogonRecord logon;
        logon.InvokeId = invokeId;
        // Type 3 does not wait for a device, so this test can leave DeviceRegistered unbound.
        logon.ClientType = 3;
        logon.Password = password;
        logon.LoginName = "JSMITH";
        std::string record;
        common::AppendClientLogon(record, logon);
        return record;
    };
    const auto answer = [&] {
        common::TAnswerRecord decoded;
        size_t consumed = 0;
        const std::optional<std::string> message = client.NextMessage();
        // A missing or unreadable answer becomes a default record, so the expectations fail on its
        // values and no empty optional is read.
        if (!message || !common::DecodeAnswerRecord(*message, decoded, consumed)) return common::TAnswerRecord{};
        return decoded;
    };
    // Each refusal is awaited before the next attempt, so all five have been counted when the
    // sixth is sent.
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(client.Send(attempt("wrong", 100 + i)));
        const common::TAnswerRecord refused = answer();
        EXPECT_EQ(refused.Header.RecordType, common::crtFailure) << i;
        EXPECT_EQ(refused.Code, common::ICDEC_INVALIDPASSWORD) << i;
        EXPECT_EQ(refused.Header.InvokeId, 100 + i);
    }
    // Taken before sending, so the measured span contains the whole hold and travel time can only
    // lengthen it.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Send(attempt("right", 200)));
    const common::TAnswerRecord accepted = answer();
    EXPECT_EQ(accepted.Header.RecordType, common::crtConfirmation);
    EXPECT_EQ(accepted.Header.InvokeId, 200U);
    std::scoped_lock guard(lock);
    // Five refusals and one held attempt make six: the held logon reaches the handler once, not
    // once on arrival and again after the delay.
    ASSERT_EQ(checked.size(), 6U);
    EXPECT_GE(checked.back() - sent, common::TLogonThrottle::FirstDelay);
    ASSERT_EQ(errors.size(), 1U);
    // The only line, so the five refusals wrote none. Delay is in milliseconds.
    EXPECT_EQ(errors[0], "2000|7066|Logon Throttled|\"CLN:JSMITH\",\"IPA:127.0.0.1\",\"Delay:1000\",\"Held:1\"");
}

// Which outcomes count: a wrong name or password does, a refusal for any
// other reason and a deferral do not, a success forgets the name (also a
// deferred logon's, once decided); the name counts whatever its case. And a
// logon whose connection has gone before it ran is not run.
TEST(TRequestDispatcher, OnlyAWrongNameOrPasswordCountsAgainstALogon)
{
    TICDServer server;
    TRequestDispatcher dispatcher(server);
    TFakeMainThread main(dispatcher);
    // Captured by reference in the handler below, so changing it changes the outcome of the logons
    // that follow.
    int32_t refusal = common::ICDEC_NOPRIVILEGE;
    int ran = 0;
    dispatcher.SetLogonHandler([&](TICDClientConn*, int32_t, const TRequestData&) {
        ++ran;
        return refusal;
    });
    TICDClientConn connection(nullptr);
    connection.Connected = true;
    // The throttle is asked by name and address, so the connection needs the same address that
    // held() uses.
    connection.IPAddress = "10.0.0.5";
    const auto logOn = [&](uint16_t clientType) {
        const std::string record = Logon(clientType, 0, "2001");
        TRequestData data;
        data.Record = record;
        dispatcher.CRNEvt(3, &connection, data, 31);
    };
    const auto held = [&] { return dispatcher.Throttle.Delay("JSMITH", "10.0.0.5").count() > 0; };
    // Ten is twice the five that bring on a hold further down, so a wrongly counted refusal would
    // show.
    for (int i = 0; i < 10; ++i) logOn(3);
    EXPECT_FALSE(held()) << "refusals that tell nothing of the password";
    // Ten deferrals (their device not registered yet): none counts.
    main.Registered = false;
    for (int i = 0; i < 10; ++i) logOn(0);
    EXPECT_EQ(main.Events.size(), 10u);
    EXPECT_FALSE(held());
    main.Registered = true;
    // The success that closes the first round wipes the count, so each code has to reach the hold
    // with its own five attempts.
    for (const int32_t code : {common::ICDEC_INVALIDPASSWORD, common::ICDEC_INVALIDLOGIN}) {
        refusal = code;
        for (int i = 0; i < 5; ++i) logOn(3);
        EXPECT_TRUE(held()) << code;
        // The deferred logon that then succeeds forgets the name.
        dispatcher.DeferredLogonOutcome(&connection, "jsmith", -1);
        EXPECT_FALSE(held()) << code;
    }
    // Gone before its logon ran: the handler is not reached.
    ran = 0;
    connection.Connected = false;
    logOn(3);
    EXPECT_EQ(ran, 0);
}

// Calls the notification directly, without CRNEvt. The single trace, with the connection's address
// and port, is the whole effect checked.
TEST(TRequestDispatcher, KeepAliveNotificationOnlyTraces)
{
    TICDServer server;
    TRequestDispatcher dispatcher(server);
    TFakeMainThread main(dispatcher);
    TICDClientConn connection(nullptr);
    connection.IPAddress = "10.0.0.1";
    connection.Port = 4000;
    dispatcher.KeepAliveNotifyEvent(&connection, 3, {});
    ASSERT_EQ(main.Traces.size(), 1u);
    EXPECT_EQ(main.Traces[0], "\"Comms.KeepAlive\",\"IPA:10.0.0.1\",\"IPP:4000\"");
}

}  // namespace
}  // namespace server
