// TICDServer over real loopback connections: the receive walk with its
// length rules and limits, keep-alive and ping, the connection limit, and
// sends to connections whose node is gone.
#include "Server/Source/clients/tests/ServerFixture.h"

#include "common/protocol/CallRequestRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/TICDUsrTxtMsg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace server {
namespace {

using namespace testsupport;

std::string WithInt32(std::string record, size_t offset, int32_t value)
{
    common::PutUInt32(record, offset, static_cast<uint32_t>(value));
    return record;
}

std::string WithUInt16(std::string record, size_t offset, uint16_t value)
{
    common::PutUInt16(record, offset, value);
    return record;
}

std::string UserMessage(int32_t invokeId, const std::string& text)
{
    common::TUserMessageRequestHead head;
    head.Header = {common::crtUserMessage, common::rscRequest, static_cast<uint32_t>(invokeId)};
    head.RecipientType = 1;
    std::string out;
    common::AppendUserMessageRequestHead(out, head);
    common::TICDUsrTxtMsg message;
    message.Text = text;
    std::vector<uint8_t> image;
    common::WriteComponentImage(message, image);
    out.append(image.begin(), image.end());
    return out;
}

std::string CallMakeEx(int32_t invokeId)
{
    common::TMakeCallRequest request;
    request.Header = {common::crtCallMakeEx, common::rscRequest, static_cast<uint32_t>(invokeId)};
    request.Device = "2001";
    request.PD = "PD";
    std::string out;
    common::AppendCallMakeEx(out, request);
    return out;
}

std::string CallDataAdd(int32_t invokeId)
{
    common::TAddCallDataRequest request;
    request.Header = {common::crtCallDataAdd, common::rscRequest, static_cast<uint32_t>(invokeId)};
    request.Phase = common::DTAP_START;
    request.DD = "data";
    std::string out;
    common::AppendCallDataAdd(out, request);
    return out;
}

struct TWalkCase {
    const char* Name;
    std::vector<std::string> Messages;
    std::vector<uint16_t> Raised;                       // request numbers, in order
    std::vector<std::pair<int32_t, uint16_t>> Failures; // invoke, code
};

std::vector<TWalkCase> WalkCases()
{
    const std::string ready = Record(12, 0, 1, 20);
    const std::string complete = Record(16, 0, 2, 20);
    const std::string forwards = Record(21, 0, 3, 148);
    return {
        {"fixed records back to back", {ready + complete + forwards}, {12, 16, 21}, {}},
        {"data packet by its length", {WithInt32(Record(94, 0, 4, 77), 68, 5) + ready}, {94, 12}, {}},
        {"completion codes by their length", {WithInt32(Record(240, 0, 5, 30), 20, 6) + ready}, {240, 12}, {}},
        // The server answers 241 itself: its 3 bytes hold no two texts.
        {"module version by its length", {WithUInt16(Record(241, 0, 6, 15), 8, 3) + ready}, {12},
         {{6, common::ICDEC_COMMUNICATION}}},
        {"extended call make by its length", {CallMakeEx(7) + ready}, {515, 12}, {}},
        {"call data by its length", {CallDataAdd(8) + ready}, {514, 12}, {}},
        {"user message by its image", {UserMessage(9, "hi there") + ready}, {26, 12}, {}},
        {"616 after another record", {ready + Record(616, 0, 10, 14)}, {12, 616}, {}},
        {"unknown type ends the message, the next one walks", {Record(700, 0, 11, 20) + ready, complete}, {16}, {}},
        {"remainder shorter than its type", {complete + ready.substr(0, 15)}, {16}, {{1, common::ICDEC_COMMUNICATION}}},
        {"remainder shorter than a header", {complete + std::string(5, '\x01')}, {16}, {}},
        {"call make claiming more than the message", {WithInt32(Record(513, 0, 12, 60), 8, 1000) + ready, complete},
         {16}, {{12, common::ICDEC_COMMUNICATION}}},
        {"call make length below its fields", {WithInt32(Record(513, 0, 13, 60), 8, 12) + ready},
         {}, {{13, common::ICDEC_COMMUNICATION}}},
        {"call make length zero", {WithInt32(Record(513, 0, 14, 60), 8, 0)}, {}, {{14, common::ICDEC_COMMUNICATION}}},
        {"extended call make past the message", {WithUInt16(Record(515, 0, 15, 20), 8, 200)},
         {}, {{15, common::ICDEC_COMMUNICATION}}},
        {"data packet past the message", {WithInt32(Record(100, 0, 16, 80), 68, 9)}, {}, {{16, common::ICDEC_COMMUNICATION}}},
        {"module version past the message, sub-code 1", {WithUInt16(Record(241, 1, 17, 15), 8, 9)},
         {}, {{17, common::ICDEC_COMMUNICATION}}},
        {"user message with a broken image", {UserMessage(18, "hello").substr(0, 40)}, {}, {{18, common::ICDEC_COMMUNICATION}}},
    };
}

TEST(TICDServer, WalksEachLengthRuleAndStopsAtShortOrLyingRecords)
{
    TServerFixture fixture;
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client);
    ASSERT_NE(connection, nullptr);
    // Every request is answered at once, so that no kind stays pending.
    fixture.OnRequest = [&fixture](uint16_t, TICDClientConn* c, const TRequestData&, int32_t) {
        fixture.Server.ClearPendingRequest(c);
    };
    for (const TWalkCase& c : WalkCases()) {
        SCOPED_TRACE(c.Name);
        // An application: the table admits it to the data call records too.
        TServerFixture::SetState(connection, clfLoggedIn, 0, 3);
        for (const std::string& message : c.Messages) ASSERT_TRUE(client.Send(message));
        const auto before = client.Drain();
        ASSERT_TRUE(before.has_value());
        std::vector<uint16_t> raised;
        for (const TRaised& r : fixture.TakeRaised()) raised.push_back(r.Request);
        EXPECT_EQ(raised, c.Raised);
        std::vector<std::pair<int32_t, uint16_t>> failures;
        for (const std::string& message : *before) {
            common::TAnswerRecord answer;
            size_t consumed = 0;
            ASSERT_TRUE(common::DecodeAnswerRecord(message, answer, consumed));
            ASSERT_EQ(answer.Header.RecordType, common::crtFailure);
            failures.emplace_back(static_cast<int32_t>(answer.Header.InvokeId), answer.Code);
        }
        EXPECT_EQ(failures, c.Failures);
        EXPECT_EQ(TServerFixture::Pending(connection), 0);
    }
    EXPECT_EQ(fixture.Server.LastUserMessageText, "hi there");
}

TEST(TICDServer, KeepAliveIsEchoedBeforeTheAnswersThatFollowIt)
{
    TServerFixture fixture;
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client, clfLoggedIn);
    ASSERT_NE(connection, nullptr);
    fixture.OnRequest = [&fixture](uint16_t, TICDClientConn* c, const TRequestData&, int32_t invokeId) {
        fixture.Server.ConfirmRequest(c, invokeId);
    };
    std::string message;
    common::AppendKeepAlive(message, common::rscRequest, 5);
    message += Record(12, 0, 6, 20);
    ASSERT_TRUE(client.Send(message));
    const auto echo = client.NextAnswer();
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->Header.RecordType, common::crtKeepAlive);
    EXPECT_EQ(echo->Header.SubCode, common::rscReply);
    EXPECT_EQ(echo->Header.InvokeId, 5u);
    const auto confirmation = client.NextAnswer();
    ASSERT_TRUE(confirmation.has_value());
    EXPECT_EQ(confirmation->Header.RecordType, common::crtConfirmation);
    EXPECT_EQ(confirmation->Header.InvokeId, 6u);
}

TEST(TICDServer, PingIsAnsweredOnlyForItsOwnAddressAndPort)
{
    TServerFixture fixture;
    ASSERT_TRUE(fixture.Start());
    testing::TTestClient client;
    ASSERT_TRUE(client.Connect(fixture.Port()));
    const std::string address = fixture.Server.Listener().HostAddress();
    if (address.empty()) GTEST_SKIP() << "the host name does not resolve to an IPv4 address here";
    std::string ping;
    common::AppendServerPing(ping, common::rscRequest, 44, address, static_cast<uint16_t>(fixture.Port() + 1));
    ASSERT_TRUE(client.Send(ping));
    auto before = client.Drain();
    ASSERT_TRUE(before && before->empty());
    ping.clear();
    common::AppendServerPing(ping, common::rscRequest, 45, address, fixture.Port());
    ASSERT_TRUE(client.Send(ping));
    before = client.Drain();
    ASSERT_TRUE(before && before->size() == 1u);
    common::TServerPing answer;
    ASSERT_TRUE(common::DecodeServerPing(before->front(), answer));
    EXPECT_EQ(answer.Header.SubCode, common::rscData);
    EXPECT_EQ(answer.Header.InvokeId, 0u);
    EXPECT_EQ(answer.Address, address);
    EXPECT_EQ(answer.Port, fixture.Port());
}

TEST(TICDServer, ConnectionOverTheLimitIsClosedAndReported)
{
    TServerFixture fixture;
    fixture.Server.SetConnectionLimit(3);
    ASSERT_TRUE(fixture.Start());
    std::vector<std::unique_ptr<testing::TTestClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<testing::TTestClient>());
        ASSERT_TRUE(clients.back()->Connect(fixture.Port()));
        ASSERT_NE(fixture.ConnectionAt(static_cast<size_t>(i)), nullptr);
        // Logged on: no connection without logon could give its place.
        TServerFixture::SetState(fixture.ConnectionAt(static_cast<size_t>(i)), clfLoggedIn);
    }
    testing::TTestClient fourth;
    ASSERT_TRUE(fourth.Connect(fixture.Port()));
    EXPECT_TRUE(fourth.WaitClosed());
    const auto errors = fixture.CopyErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Code, "2099");
    EXPECT_NE(errors[0].Information.find(", IPC:3"), std::string::npos) << errors[0].Information;
    EXPECT_EQ(errors[0].Information.rfind("IPA:127.0.0.1, IPP:", 0), 0u) << errors[0].Information;
    EXPECT_EQ(errors[0].Description, "Windows Socket Close, Max Connection Threshold Exceeded.");
    EXPECT_EQ(fixture.Server.ConnectionCount(), 3);

    // A place given back is taken by the next client.
    clients[0]->Disconnect();
    ASSERT_TRUE(WaitFor([&] { return fixture.Server.ConnectionCount() == 2; }));
    testing::TTestClient fifth;
    ASSERT_TRUE(fifth.Connect(fixture.Port()));
    EXPECT_NE(fixture.ConnectionAt(3), nullptr);
    EXPECT_FALSE(fifth.WaitClosed(std::chrono::milliseconds(200)));
}

// With every place taken, a new connection takes the place of the
// connection without logon that has been idle longest; logged-on ones stay.
TEST(TICDServer, ANewConnectionTakesTheIdlestStrangersPlace)
{
    TServerFixture fixture;
    fixture.Server.SetConnectionLimit(3);
    ASSERT_TRUE(fixture.Start());
    std::vector<std::unique_ptr<testing::TTestClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<testing::TTestClient>());
        ASSERT_TRUE(clients.back()->Connect(fixture.Port()));
        ASSERT_NE(fixture.ConnectionAt(static_cast<size_t>(i)), nullptr);
    }
    // The first is logged on; the third has said something since the second.
    TServerFixture::SetState(fixture.ConnectionAt(0), clfLoggedIn);
    ASSERT_TRUE(clients[2]->Drain().has_value());
    testing::TTestClient fourth;
    ASSERT_TRUE(fourth.Connect(fixture.Port()));
    EXPECT_TRUE(clients[1]->WaitClosed());
    EXPECT_FALSE(fourth.WaitClosed(std::chrono::milliseconds(200)));
    EXPECT_FALSE(clients[0]->WaitClosed(std::chrono::milliseconds(10)));
    EXPECT_FALSE(clients[2]->WaitClosed(std::chrono::milliseconds(10)));
    ASSERT_TRUE(WaitFor([&] { return fixture.Server.ConnectionCount() == 3; }));
    const auto errors = fixture.CopyErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Code, "2000");
    EXPECT_EQ(errors[0].SubCode, std::to_string(common::TGenericIPServer::StrangerLimitCode));
    EXPECT_EQ(errors[0].Description, "Connections Without Logon Exceeded, Idlest Closed");
}

// Past the strangers' share a new connection closes the idlest stranger:
// a connection that has logged on is none, also before anything asked it
// (connections that log on together count exactly), and nor is one whose
// logon is under way (held by the throttle, waiting for its device), idle
// though it is.
TEST(TICDServer, OnlyConnectionsWithoutALogonMadeOrUnderWayAreStrangers)
{
    TServerFixture fixture;
    fixture.Server.Listener().SetStrangerLimit(2);
    ASSERT_TRUE(fixture.Start());
    std::vector<std::unique_ptr<testing::TTestClient>> clients;
    const auto connect = [&] {
        clients.push_back(std::make_unique<testing::TTestClient>());
        EXPECT_TRUE(clients.back()->Connect(fixture.Port()));
        EXPECT_TRUE(WaitFor([&] { return fixture.ConnectionAt(clients.size() - 1) != nullptr; }));
        return fixture.ConnectionAt(clients.size() - 1);
    };
    // Two logged on, one with its logon under way, one stranger: room for a
    // second stranger.
    TServerFixture::SetState(connect(), clfLoggedIn);
    TServerFixture::SetState(connect(), clfLoggedIn);
    TICDClientConn* underWay = connect();
    ASSERT_NE(underWay, nullptr);
    underWay->LogonsUnderWay.store(1);
    connect();
    connect();
    EXPECT_FALSE(clients[3]->WaitClosed(std::chrono::milliseconds(200)));
    EXPECT_TRUE(fixture.CopyErrors().empty());
    // A third stranger: the idlest stranger goes, not the idler connection
    // whose logon is under way.
    connect();
    EXPECT_TRUE(clients[3]->WaitClosed());
    for (size_t i : {0u, 1u, 2u, 4u, 5u}) EXPECT_FALSE(clients[i]->WaitClosed(std::chrono::milliseconds(10))) << i;
    // Its logon decided (refused), it is a stranger again, and the idlest.
    underWay->LogonsUnderWay.store(0);
    connect();
    EXPECT_TRUE(clients[2]->WaitClosed());
}

TEST(TICDServer, ConnectionWithoutClientObjectGivesItsPlaceBack)
{
    TServerFixture fixture;
    fixture.Server.SetConnectionLimit(1);
    auto makeNone = fixture.Server.OnConnectEvent;
    bool none = true;
    fixture.Server.OnConnectEvent = [&](TICDServer& server, common::TConnectionNode* node, TICDClientConn*& out) {
        if (!none) makeNone(server, node, out);
    };
    ASSERT_TRUE(fixture.Start());
    auto first = std::make_unique<testing::TTestClient>();
    ASSERT_TRUE(first->Connect(fixture.Port()));
    ASSERT_TRUE(WaitFor([&] { return fixture.Server.ConnectionCount() == 1; }));
    // Without a client object its requests are ignored; a keep-alive is
    // still echoed.
    ASSERT_TRUE(first->Send(Record(3, 0, 1, 136)));
    const auto before = first->Drain();
    ASSERT_TRUE(before && before->empty());
    EXPECT_TRUE(fixture.TakeRaised().empty());
    first.reset();
    ASSERT_TRUE(WaitFor([&] { return fixture.Server.ConnectionCount() == 0; }));
    none = false;
    testing::TTestClient second;
    EXPECT_NE(fixture.StartWithClient(second), nullptr);
    EXPECT_FALSE(second.WaitClosed(std::chrono::milliseconds(200)));
    EXPECT_TRUE(fixture.CopyErrors().empty());
}

// An idle connection costs only its node: its client object is made at its
// first record, or when a report asks for every connection; one that goes
// without a word never gets one, and still gives its place back.
TEST(TICDServer, TheClientObjectComesWithTheFirstRecordOrWhenAskedFor)
{
    TServerFixture fixture;
    ASSERT_TRUE(fixture.Start());
    const auto made = [&] {
        std::scoped_lock guard(fixture.Lock);
        return fixture.Connections.size();
    };
    const auto objectAt = [&](size_t index) {
        std::scoped_lock guard(fixture.Lock);
        return fixture.Connections.at(index).get();
    };
    // A keep-alive reply reaches the event with the connection's object.
    std::string reply;
    common::AppendKeepAlive(reply, common::rscReply, 7);
    const auto replyFrom = [&](testing::TTestClient& client) -> TICDClientConn* {
        if (!client.Send(reply)) return nullptr;
        std::vector<TRaised> raised;
        if (!WaitFor([&] {
                for (TRaised& r : fixture.TakeRaised()) raised.push_back(r);
                return !raised.empty();
            }))
            return nullptr;
        return raised.size() == 1 && raised[0].Request == 256 ? raised[0].Connection : nullptr;
    };

    testing::TTestClient first, second;
    ASSERT_TRUE(first.Connect(fixture.Port()));
    ASSERT_TRUE(second.Connect(fixture.Port()));
    ASSERT_TRUE(WaitFor([&] { return fixture.Server.ConnectionCount() == 2; }));
    EXPECT_EQ(made(), 0u);
    TICDClientConn* secondObject = replyFrom(second);
    ASSERT_EQ(made(), 1u);
    EXPECT_EQ(secondObject, objectAt(0));
    {
        testing::TTestClient gone;
        ASSERT_TRUE(gone.Connect(fixture.Port()));
        ASSERT_TRUE(WaitFor([&] { return fixture.Server.ConnectionCount() == 3; }));
    }
    ASSERT_TRUE(WaitFor([&] { return fixture.Server.ConnectionCount() == 2; }));
    fixture.Server.MakeIdleClients();
    ASSERT_EQ(made(), 2u);
    EXPECT_EQ(replyFrom(first), objectAt(1));
    EXPECT_EQ(replyFrom(second), secondObject);
    fixture.Server.MakeIdleClients();
    EXPECT_EQ(made(), 2u);
    first.Disconnect();
    second.Disconnect();
    ASSERT_TRUE(WaitFor([&] {
        std::scoped_lock guard(fixture.Lock);
        return fixture.Disconnected.size() == 2;
    }));
    EXPECT_EQ(fixture.Server.ConnectionCount(), 0);
    EXPECT_TRUE(fixture.CopyErrors().empty());
}

// Objects made while their connections close (by their first record, or by
// a report asking on another thread) each get their disconnect: none is made
// after it, none twice.
TEST(TICDServer, ConnectionsClosingWhileTheirObjectIsMadeEachGetOneDisconnect)
{
    TServerFixture fixture;
    ASSERT_TRUE(fixture.Start());
    std::atomic<bool> stop{false};
    std::thread asker([&] {
        while (!stop.load()) fixture.Server.MakeIdleClients();
    });
    std::string request;
    common::AppendKeepAlive(request, common::rscRequest, 1);
    for (int round = 0; round < 25; ++round) {
        std::vector<std::unique_ptr<testing::TTestClient>> clients;
        for (int i = 0; i < 6; ++i) {
            clients.push_back(std::make_unique<testing::TTestClient>());
            ASSERT_TRUE(clients.back()->Connect(fixture.Port()));
            if (i % 2 == 0) clients.back()->Send(request);
        }
    }
    // A record still waiting for the read thread when its connection's close
    // is handled is dropped, so how many of the rounds' connections got an
    // object depends on how the threads ran. One more connection waits for
    // its object before it goes, so that at least one is made whatever the
    // timing.
    {
        testing::TTestClient last;
        ASSERT_TRUE(last.Connect(fixture.Port()));
        ASSERT_TRUE(last.Send(request));
        ASSERT_TRUE(WaitFor([&] {
            std::scoped_lock guard(fixture.Lock);
            return std::any_of(fixture.Connections.begin(), fixture.Connections.end(), [&](const auto& c) {
                return std::find(fixture.Disconnected.begin(), fixture.Disconnected.end(), c.get()) ==
                       fixture.Disconnected.end();
            });
        }));
    }
    // The count of connections drops just before a disconnect is raised, so
    // the last disconnects can still be on their way when it reaches nought:
    // wait for every object made to have had its disconnect (an object that
    // never gets one fails the checks below once the wait gives up).
    const auto allDisconnected = [&] {
        std::scoped_lock guard(fixture.Lock);
        std::set<TICDClientConn*> made, disconnected(fixture.Disconnected.begin(), fixture.Disconnected.end());
        for (const auto& c : fixture.Connections) made.insert(c.get());
        return made == disconnected;
    };
    EXPECT_TRUE(WaitFor([&] { return fixture.Server.ConnectionCount() == 0 && allDisconnected(); }));
    stop = true;
    asker.join();
    // A connection the listener accepts late (its client closed long
    // before) is counted, given its object and closed only now: wait for
    // its disconnect too.
    EXPECT_TRUE(WaitFor([&] { return fixture.Server.ConnectionCount() == 0 && allDisconnected(); }));
    std::scoped_lock guard(fixture.Lock);
    std::set<TICDClientConn*> made, disconnected(fixture.Disconnected.begin(), fixture.Disconnected.end());
    for (const auto& c : fixture.Connections) made.insert(c.get());
    EXPECT_EQ(disconnected.size(), fixture.Disconnected.size());
    EXPECT_EQ(made, disconnected);
    EXPECT_FALSE(made.empty());
}

TEST(TICDServer, ConnectionNotLoggedOnWithinTheLogonTimeOutIsClosedOnce)
{
    TServerFixture fixture;
    fixture.Server.SetLogonTimeOut(1);
    // The first client is logged on as its client object is made, before
    // its time could run out.
    auto makeDefault = fixture.Server.OnConnectEvent;
    std::atomic<bool> logOn{true};
    fixture.Server.OnConnectEvent = [&](TICDServer& server, common::TConnectionNode* node, TICDClientConn*& out) {
        makeDefault(server, node, out);
        if (logOn.exchange(false)) TServerFixture::SetState(out, clfLoggedIn);
    };
    ASSERT_TRUE(fixture.Start());
    testing::TTestClient loggedOn;
    ASSERT_TRUE(loggedOn.Connect(fixture.Port()));
    TICDClientConn* kept = fixture.ConnectionAt(0);
    ASSERT_NE(kept, nullptr);
    testing::TTestClient idle;
    ASSERT_TRUE(idle.Connect(fixture.Port()));
    TICDClientConn* closed = fixture.ConnectionAt(1);
    ASSERT_NE(closed, nullptr);

    // The idle one goes; the logged-on one, whose time ran out first, stays.
    EXPECT_TRUE(idle.WaitClosed());
    ASSERT_TRUE(WaitFor([&] {
        std::scoped_lock guard(fixture.Lock);
        return fixture.Disconnected.size() == 1;
    }));
    {
        std::scoped_lock guard(fixture.Lock);
        EXPECT_EQ(fixture.Disconnected[0], closed);
    }
    EXPECT_FALSE(loggedOn.WaitClosed(std::chrono::milliseconds(200)));
    const auto errors = fixture.CopyErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Description, "Logon Time Out, Connection Closed");
    EXPECT_EQ(errors[0].SubCode, std::to_string(common::TGenericIPServer::LogonTimeOutCode));
    EXPECT_EQ(errors[0].Information.rfind("IPA:127.0.0.1, IPP:", 0), 0u) << errors[0].Information;
    EXPECT_EQ(fixture.Server.ConnectionCount(), 1);
}

TEST(TICDServer, ExceptionInTheWalkDropsTheRestOfTheMessage)
{
    TServerFixture fixture;
    fixture.Server.SetOwnCheck(16, [](TICDServer&, TICDClientConn*, std::string_view) -> bool {
        throw std::runtime_error("check failed");
    });
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client, clfLoggedIn);
    ASSERT_NE(connection, nullptr);
    fixture.OnRequest = [&fixture](uint16_t, TICDClientConn* c, const TRequestData&, int32_t) {
        fixture.Server.ClearPendingRequest(c);
    };
    ASSERT_TRUE(client.Send(Record(12, 0, 1, 20) + Record(16, 0, 2, 20) + Record(21, 0, 3, 148)));
    ASSERT_TRUE(client.Drain().has_value());
    const std::vector<TRaised> raised = fixture.TakeRaised();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].Request, 12);
    const auto errors = fixture.CopyErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Code, "2004");
    EXPECT_EQ(errors[0].SubCode, "56");  // record type 16 + 40
    EXPECT_EQ(errors[0].Description, "std::runtime_error - check failed");
    // Empty host name, address, port, message length, remaining, offset, step.
    EXPECT_EQ(errors[0].Information, ",127.0.0.1," + std::to_string(connection->Port) + ",188,168,20,20");
}

TEST(TICDServer, TracesEachRecordHeaderAndAShortTail)
{
    TServerFixture fixture;
    std::mutex lock;
    std::vector<std::string> lines;
    fixture.Server.SetOnDebug([&](const std::string& text) {
        if (text.rfind("RCV", 0) != 0 && text.rfind("\"KeepAlive", 0) != 0) return;
        std::scoped_lock guard(lock);
        lines.push_back(text);
    });
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client, clfLoggedIn);
    ASSERT_NE(connection, nullptr);
    fixture.OnRequest = [&fixture](uint16_t, TICDClientConn* c, const TRequestData&, int32_t) {
        fixture.Server.ClearPendingRequest(c);
    };
    ASSERT_TRUE(client.Send(Record(12, 0, -3, 20) + std::string(7, '\0')));
    ASSERT_TRUE(client.Drain(9).has_value());
    const std::string peer = "IP:127.0.0.1:" + std::to_string(connection->Port);
    std::scoped_lock guard(lock);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "RCV, " + peer + ", Hdr:12:0:-3");
    EXPECT_EQ(lines[1], "RCV.Exception, " + peer + ", Bytes:7");
    EXPECT_EQ(lines[2], "RCV, " + peer + ", Hdr:256:0:9");
    EXPECT_EQ(lines[3], "\"KeepAlive(Request)\",\"IPA:127.0.0.1\",\"IPP:" + std::to_string(connection->Port) +
                            "\",\"KID:9\",\"E:0\"");
}

}  // namespace
}  // namespace server
