// The service-port client: its receive walk fed with blocks built by the
// server's own encoders (and hand-made malformed ones), its connection and
// error events, and the request records it writes, read by a plain socket
// on loopback.
#include "admin/execution/serverclient/TServiceClient.h"
#include "common/tests/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace admin::tests {
namespace {

using common::TServicePortBytes;
using namespace common::testsupport;

// Concatenates encoded records without padding, so each one starts where the one before it ended.
// That lets a single Feed drive the walk over several records, which it can step through only by
// their length fields.
TServicePortBytes Join(std::initializer_list<TServicePortBytes> parts)
{
    TServicePortBytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds a record by hand: length at offset 0, type at 4, sub kind at 6 and identifier at 8, in
// the byte order of the machine, then the body. The length is written as given and never checked
// against the body, which is what the malformed cases need: Raw(18, ...) with six body bytes is
// consistent, while Raw(4000, ...) without a body claims far more than its 12 bytes.
TServicePortBytes Raw(int32_t length, uint16_t type, uint16_t sub, uint32_t invoke, std::vector<uint8_t> body = {})
{
    TServicePortBytes out(12);
    std::memcpy(out.data(), &length, 4);
    std::memcpy(out.data() + 4, &type, 2);
    std::memcpy(out.data() + 6, &sub, 2);
    std::memcpy(out.data() + 8, &invoke, 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A client whose events and debug texts are recorded.
struct TWalk {
    // Both handlers capture this, so a TWalk has to stay where it was constructed; the tests keep
    // it as a local and don't copy or move it.
    TWalk()
    {
        client.OnServiceClientEvent = [this](int32_t e) {
            events.push_back(e);
            // The optional hook runs inside the client's own event call, so a test can look at the
            // client's state at that moment rather than after the whole block.
            if (onEvent) onEvent(e);
        };
        client.OnDebugEvent = [this](const std::string& text) { debug.push_back(text); };
    }
    // Calls the receive handler directly, with no socket involved. The block is passed without the
    // length prefix that a reply carries on the connection.
    void Feed(const TServicePortBytes& block) { client.ClientReceiveEvent(block.data(), uint32_t(block.size())); }

    TServiceClient client;
    std::vector<int32_t> events;
    std::vector<std::string> debug;
    std::function<void(int32_t)> onEvent;
};

common::TStatisticsRecord Stats()
{
    common::TStatisticsRecord s;
    s.ClientConnections = 5;
    s.CTLinkActive = true;
    s.LoggingDatabaseActive = true;
    s.SystemActiveCalls = 9;
    common::TStatisticsQueue q;
    q.Reference = "Reception";
    q.ValueA = 2;
    // The same queue is listed twice, and the tests expect a count of 2, so equal entries must not
    // be merged.
    s.Queues = {q, q};
    return s;
}

TEST(ServiceClientWalk, DecodesEachRecordKind)
{
    common::TRegistryValue text;
    text.Text = "abc";
    common::TRegistryValue integer;
    integer.Kind = common::rvkInteger;
    integer.Integer = -7;
    common::TRegistryValue yes;
    yes.Kind = common::rvkYesNo;
    yes.YesNo = true;
    common::TServerStatusRecord status;
    status.Status = 2;
    status.Reason = 17;
    common::TCustomStatisticsRecord custom;
    custom.CTLinkActive = true;
    custom.ClientServerActive = true;
    custom.ActiveCalls = 4;
    common::TServiceConfigurationFields config;
    config.CTUserPassword = "stored";
    config.ServicePortNo = 11859;
    config.MainProcess = true;
    config.LoggingFileName = "run.log";

    struct TCase {
        const char* name;
        TServicePortBytes block;
        std::vector<int32_t> events;
        // Runs after the whole block has been walked, so for a block of several records it sees
        // the fields as the last decoded record left them.
        std::function<void(const TServiceClient&)> check;
    };
    // The numbers in braces are the events expected, in order. Each case is fed to a client of its
    // own, so no value carries over from one case to the next.
    const std::vector<TCase> cases = {
        {"bare confirmation (16 bytes): data cleared", common::EncodeConfirmation(0x70000001), {2},
         [](const TServiceClient& c) {
             EXPECT_EQ(c.InvokeIdentifier, 0x70000001);
             EXPECT_EQ(c.ReasonCode, 0);
             EXPECT_EQ(c.EventDataStr, "");
             EXPECT_EQ(c.EventDataInt, 0);
             EXPECT_FALSE(c.EventDataBool);
         }},
        {"confirmation of 20 bytes, kind 0: empty text", Raw(20, 1, 1, 3, {0, 0, 0, 0, 0, 0, 0, 0}), {2},
         [](const TServiceClient& c) { EXPECT_EQ(c.EventDataStr, ""); }},
        {"confirmation with a text keeps its terminator", common::EncodeConfirmationValue(4, text), {2},
         [](const TServiceClient& c) { EXPECT_EQ(c.EventDataStr, std::string("abc\0", 4)); }},
        {"confirmation with an integer", common::EncodeConfirmationValue(5, integer), {2},
         [](const TServiceClient& c) { EXPECT_EQ(c.EventDataInt, -7); }},
        {"confirmation with a yes", common::EncodeConfirmationValue(6, yes), {2},
         [](const TServiceClient& c) { EXPECT_TRUE(c.EventDataBool); }},
        {"failure", common::EncodeFailure(8, common::efcNotAvailable), {3},
         [](const TServiceClient& c) {
             EXPECT_EQ(c.InvokeIdentifier, 8);
             // A failure carries its cause in ReasonCode; efcNotAvailable arrives as 5.
             EXPECT_EQ(c.ReasonCode, 5);
             EXPECT_EQ(c.EventType, 3);
         }},
        {"status", common::EncodeServerStatus(status), {6},
         [](const TServiceClient& c) {
             // The status and its reason land in different fields: Status 2 goes to EventDataInt
             // and Reason 17 to ReasonCode.
             EXPECT_EQ(c.EventDataInt, 2);
             EXPECT_EQ(c.ReasonCode, 17);
         }},
        {"custom statistics", common::EncodeCustomStatistics(9, custom), {9},
         [](const TServiceClient& c) {
             // The client's names differ from the record's: CTLinkActive shows up as
             // CTIDriverActive, and ClientServerActive as CommunicationsActive. The configuration
             // database flag, which the test did not set, must stay false.
             EXPECT_TRUE(c.Statistics.CTIDriverActive);
             EXPECT_FALSE(c.Statistics.ConfigDatabaseActive);
             EXPECT_TRUE(c.Statistics.CommunicationsActive);
             EXPECT_EQ(c.Statistics.ActiveCalls, 4);
         }},
        {"statistics overwrite the custom values", common::EncodeStatistics(10, Stats()), {8},
         [](const TServiceClient& c) {
             EXPECT_EQ(c.QueueList.Count(), 2u);
             EXPECT_EQ(c.QueueList.Items()[0].QueueName, "Reception");
             // SystemActiveCalls of the full record fills the same ActiveCalls field that the
             // custom record fills from its own count.
             EXPECT_EQ(c.Statistics.ActiveCalls, 9);
             EXPECT_TRUE(c.Statistics.CTIDriverActive);
             EXPECT_TRUE(c.Statistics.LoggingDatabaseActive);
         }},
        {"settings block", common::EncodeConfigurationRecord(common::rskConfigurationRead, 11, config), {4},
         [config](const TServiceClient& c) {
             EXPECT_EQ(c.Configuration->Value, config);
             EXPECT_EQ(c.InvokeIdentifier, 11);
         }},
        {"information text", common::EncodeTextRecord(common::etInformationText, 12, "line one"), {5},
         [](const TServiceClient& c) { EXPECT_EQ(c.EventDataStr, "line one"); }},
        {"confirmation, then version in one block",
         Join({common::EncodeConfirmation(1), common::EncodeTextRecord(common::etVersionInfo, 2, "9.1.4")}), {2, 15},
         [](const TServiceClient& c) {
             // Both records raise their event, 2 and then 15, but the data fields are shared, so
             // only the version text and its identifier 2 remain at the end.
             EXPECT_EQ(c.EventDataStr, "9.1.4");
             EXPECT_EQ(c.InvokeIdentifier, 2);
         }},
        {"unknown type and a settings write are skipped",
         Join({Raw(12, 99, 0, 1), Raw(12, 3, 4, 1), common::EncodeConfirmation(7)}), {2},
         [](const TServiceClient& c) { EXPECT_EQ(c.InvokeIdentifier, 7); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWalk w;
        w.Feed(c.block);
        EXPECT_EQ(w.events, c.events);
        // The streamed part is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(w.debug.empty()) << w.debug.front();
        c.check(w.client);
    }
}

// Lengths that lie end the walk of the block: what came before stays
// decoded, nothing after is read, and the walk never loops.
TEST(ServiceClientWalk, ShortAndLyingLengthsEndTheWalk)
{
    // Its position makes the difference visible. Ahead of a bad record it accounts for the one
    // event 2; behind it, a further event 2 would show that the walk had gone on.
    const auto good = common::EncodeConfirmation(1);
    struct TCase {
        const char* name;
        TServicePortBytes block;
        std::vector<int32_t> events;
        std::string debug;  // the start of the one debug text
    };
    // Three groups. In the first five cases the header or its length is unusable, and the leading
    // good record gives the only event. In the next three the length fits the block but the body
    // is too short for its kind; the exception ends the walk, so the good record behind it raises
    // nothing. In the last three the decoder reports the fault itself, and the trailing good
    // record still gives its event 2.
    const std::vector<TCase> cases = {
        {"length 0", Join({good, Raw(0, 1, 1, 2), good}), {2}, "\"SVCC\",\"ClientReceiveEvent\",\"Malformed\""},
        {"length below the header", Join({good, Raw(11, 1, 1, 2), good}), {2}, "\"SVCC\""},
        {"negative length", Join({good, Raw(-16, 1, 1, 2), good}), {2}, "\"SVCC\""},
        {"length past the block", Join({good, Raw(4000, 1, 1, 2)}), {2}, "\"SVCC\""},
        {"block shorter than a header", Join({good, TServicePortBytes{16, 0, 0}}), {2}, "\"SVCC\""},
        {"confirmation too short for its kind", Join({Raw(18, 1, 1, 2, {0, 0, 0, 0, 0, 0}), good}), {},
         "\"SVCC\",\"ClientReceiveEvent\",\"Exception\" "},
        {"failure without its code", Join({Raw(12, 2, 1, 2), good}), {}, "\"SVCC\",\"ClientReceiveEvent\",\"Exception\""},
        {"version text longer than its record", Join({Raw(20, 15, 0, 2, {200, 0, 0, 0, 'a', 'b', 'c', 'd'}), good}),
         {}, "\"SVCC\",\"ClientReceiveEvent\",\"Exception\""},
        // The guarded decoders report and let the walk go on.
        {"info text longer than its record", Join({Raw(18, 4, 0, 2, {9, 0, 0, 0, 'a', 'b'}), good}), {2},
         "\"ProcessInfoTextEvent:\""},
        {"custom statistics cut short", Join({Raw(16, 10, 0, 2, {1, 0, 0, 0}), good}), {2},
         "\"ProcessCustomStatisticsEvent:\""},
        {"settings block cut short", Join({Raw(20, 3, 3, 2, {0, 0, 0, 0, 5, 0, 0, 0}), good}), {2},
         "\"ProcessRegistryEvent:\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWalk w;
        w.Feed(c.block);
        EXPECT_EQ(w.events, c.events);
        // Exactly one text per block, even where the walk continues. This has to be an ASSERT
        // because the next line indexes the list.
        ASSERT_EQ(w.debug.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the text is left open.
        EXPECT_EQ(w.debug[0].rfind(c.debug, 0), 0u) << w.debug[0];
    }
}

TEST(ServiceClientWalk, StatisticsWithoutEndMarkerRaiseNothing)
{
    // The record ends inside the queue list: no -1 marker and no tail.
    TServicePortBytes full = common::EncodeStatistics(3, Stats());
    // Takes 13 four-byte values, 52 bytes, off the end of the record.
    TServicePortBytes cut(full.begin(), full.end() - 4 * 13);
    const int32_t length = int32_t(cut.size());
    // The header must agree with the shortened block. With the old length the record would reach
    // past the block and the walk would stop there, before the statistics decoder was tried.
    std::memcpy(cut.data(), &length, 4);
    TWalk w;
    w.Feed(cut);
    EXPECT_TRUE(w.events.empty());
    ASSERT_EQ(w.debug.size(), 1u);
    // Compared whole: the reader's message follows the tag directly, with no separator between
    // them.
    EXPECT_EQ(w.debug[0], "\"ProcessStatisticsEvent:\"Read past the end of the record");
}

TEST(ServiceClientWalk, ShutdownStatusClearsTheStatisticsBeforeItsEvent)
{
    TWalk w;
    // Gives the client something to clear: two queues and nine active calls.
    w.Feed(common::EncodeStatistics(3, Stats()));
    ASSERT_EQ(w.client.QueueList.Count(), 2u);
    // 99 is neither the filled value nor the cleared one, so the test also fails if event 6 never
    // comes.
    size_t queuesAtEvent = 99;
    int32_t callsAtEvent = 99;
    w.onEvent = [&](int32_t e) {
        if (e != 6) return;
        queuesAtEvent = w.client.QueueList.Count();
        callsAtEvent = w.client.Statistics.ActiveCalls;
    };
    common::TServerStatusRecord status;
    status.Status = 4;
    w.Feed(common::EncodeServerStatus(status));
    // These values were taken inside the event, so clearing the statistics only after raising it
    // would fail here.
    EXPECT_EQ(queuesAtEvent, 0u);
    EXPECT_EQ(callsAtEvent, 0);
}

TEST(ServiceClientEvents, ConnectionStatesAndErrors)
{
    TWalk w;
    // The argument and the resulting ReasonCode are separate numberings. Error 3 gives reason 1,
    // connection state 2 gives 2, state 1 gives 3 and error 4 gives 4, each with event 1.
    w.client.ClientErrorEvent(3);
    EXPECT_EQ(w.events, std::vector<int32_t>{1});
    EXPECT_EQ(w.client.ReasonCode, 1);
    EXPECT_EQ(w.client.ServerName, "");
    EXPECT_EQ(w.client.ServerPort, 0);
    ASSERT_EQ(w.debug.size(), 1u);
    EXPECT_EQ(w.debug[0], "\"SVCC\",\"ClientErrorEvent\",\"eeConnect\"");

    w.client.ClientConnectionEvent(2);
    EXPECT_FALSE(w.client.Connected);
    EXPECT_EQ(w.client.ReasonCode, 2);
    w.client.ClientConnectionEvent(1);
    EXPECT_EQ(w.client.ReasonCode, 3);
    w.client.ClientErrorEvent(4);
    EXPECT_EQ(w.client.ReasonCode, 4);
    // A send error is only traced; an unknown kind ends after the comma.
    w.client.ClientErrorEvent(1);
    w.client.ClientErrorEvent(9);
    // The four events belong to the first four calls; the last two errors added none.
    EXPECT_EQ(w.events, (std::vector<int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(w.debug.back(), "\"SVCC\",\"ClientErrorEvent\",");
}

// The requests as a peer on the service port reads them.
TEST(ServiceClientRequests, RecordsOnTheWire)
{
    common::TMessageLoop loop;
    TLoopbackListener listener;
    TServiceClient client;
    // Each request writes its identifier here, and later checks compare it with what the peer
    // received.
    int32_t invoke = 0;
    EXPECT_EQ(client.SCGetVersionInfo(invoke), 1);  // not connected: nothing sent
    ASSERT_EQ(client.SCConnect(2, "127.0.0.1", listener.Port()), 0);
    const int peer = listener.AcceptFd();
    ASSERT_GE(peer, 0);
    // A return of 0 from SCConnect only means that the attempt has started; Connected turns true
    // once the loop has been pumped.
    ASSERT_TRUE(PumpUntil(loop, [&] { return client.Connected; }));
    EXPECT_EQ(client.ServerPort, listener.Port());
    EXPECT_EQ(client.SCConnect(2, "127.0.0.1", listener.Port()), 1);  // already connected

    // Reads exactly n bytes as the peer. On a timeout, an error or a closed connection it returns
    // what it has, so the caller sees a short size. The count must match the request, since bytes
    // left over would be taken as the start of the next one.
    auto read = [&](size_t n) {
        TBytes bytes(n, '\0');
        size_t done = 0;
        while (done < n) {
            // Client and peer share this thread, so the client's loop needs a turn before the peer
            // waits for up to five seconds.
            loop.ProcessPending(5);
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t got = ::recv(peer, bytes.data() + done, n - done, 0);
            if (got <= 0) break;
            done += size_t(got);
        }
        bytes.resize(done);
        return TServicePortBytes(bytes.begin(), bytes.end());
    };

    // The first identifier is 0x70000000 + 1 (the failed send above used one).
    ASSERT_EQ(client.SCSetRegistrySetting(invoke, "Server\\Defaults", "Logging File Name", 0, ""), 0);
    EXPECT_EQ(invoke, 0x70000000 + 2);
    // The value starts at offset 128, so the size depends on its kind: an empty text adds two zero
    // bytes (130), an integer four (132) and a yes/no one (129). Requests go out without a length
    // prefix; the header is at offset 0.
    TServicePortBytes write = read(130);
    ASSERT_EQ(write.size(), 130u);
    common::TServicePortHeader h;
    ASSERT_TRUE(common::DecodeServicePortHeader(write.data(), write.size(), h));
    EXPECT_EQ(h.Length, 130);
    EXPECT_EQ(h.SubKind, 2);
    EXPECT_EQ(write[128], 0);
    EXPECT_EQ(write[129], 0);
    common::TRegistryRequest request;
    ASSERT_EQ(common::DecodeRegistryRequest(write.data(), write.size(), request), common::TRegistryDecodeResult::Ok);
    EXPECT_EQ(request.Key, "Server\\Defaults");
    EXPECT_EQ(request.ValueName, "Logging File Name");

    // Not a number: the identifier is used, nothing goes out.
    EXPECT_EQ(client.SCSetRegistrySetting(invoke, "K", "N", 1, "12a"), 1);
    ASSERT_EQ(client.SCSetRegistrySetting(invoke, "K", "N", 1, "-42"), 0);
    // The rejected "12a" used up identifier 3, so this request carries 4.
    EXPECT_EQ(invoke, 0x70000000 + 4);
    write = read(132);
    ASSERT_EQ(common::DecodeRegistryRequest(write.data(), write.size(), request), common::TRegistryDecodeResult::Ok);
    EXPECT_EQ(request.Value.Integer, -42);
    ASSERT_EQ(client.SCSetRegistrySetting(invoke, "K", "N", 2, "true"), 0);
    write = read(129);
    ASSERT_EQ(common::DecodeRegistryRequest(write.data(), write.size(), request), common::TRegistryDecodeResult::Ok);
    EXPECT_TRUE(request.Value.YesNo);

    // A key longer than its field is cut.
    ASSERT_EQ(client.SCGetRegistrySetting(invoke, std::string(80, 'k'), "N", 0), 0);
    // A read request has no value and ends at offset 128.
    write = read(128);
    ASSERT_EQ(common::DecodeRegistryRequest(write.data(), write.size(), request), common::TRegistryDecodeResult::Ok);
    EXPECT_EQ(request.Key, std::string(64, 'k'));

    // The settings block goes out as the server reads it back.
    client.Configuration->Value.CTUserPassword = "kept";
    client.Configuration->Value.CTIFeed = true;
    ASSERT_EQ(client.SCSetUserRegistrySettings(invoke), 0);
    // Built after the send because it needs the identifier that the request was given.
    const TServicePortBytes expected =
        common::EncodeConfigurationRecord(common::rskConfigurationWrite, uint32_t(invoke), client.Configuration->Value);
    EXPECT_EQ(read(expected.size()), expected);

    // The header-only requests and their types.
    struct TSimple {
        std::function<int32_t(int32_t&)> send;
        uint16_t type, sub;
    };
    const std::vector<TSimple> simple = {
        {[&](int32_t& i) { return client.SCGetUserRegistrySettings(i); }, 3, 3},
        {[&](int32_t& i) { return client.SCStartServer(i); }, 5, 0},
        {[&](int32_t& i) { return client.SCStopServer(i); }, 6, 0},
        {[&](int32_t& i) { return client.SCGetStatistics(i); }, 9, 0},
        {[&](int32_t& i) { return client.SCGetCustomStatistics(i); }, 10, 0},
        {[&](int32_t& i) { return client.SCGetVersionInfo(i); }, 15, 0},
        {[&](int32_t& i) { return client.SCGetServiceInformation(i, 2, 1); }, 22, 11},
    };
    for (const auto& s : simple) {
        ASSERT_EQ(s.send(invoke), 0);
        // Reading exactly 12 bytes keeps the requests apart; a body behind one of them would show
        // up as a wrong header in the next round.
        const TServicePortBytes bytes = read(12);
        ASSERT_TRUE(common::DecodeServicePortHeader(bytes.data(), bytes.size(), h));
        EXPECT_EQ(h.Length, 12);
        EXPECT_EQ(h.EventType, s.type);
        EXPECT_EQ(h.SubKind, s.sub);
        EXPECT_EQ(int32_t(h.InvokeId), invoke);
    }

    // A reply behind its length prefix reaches the walk.
    std::vector<int32_t> events;
    // Set only now, so the event of the connection made earlier is not in the list and the first
    // entry belongs to the reply.
    client.OnServiceClientEvent = [&](int32_t e) { events.push_back(e); };
    const auto version = common::EncodeTextRecord(common::etVersionInfo, uint32_t(invoke), "9.1");
    // The prefix counts the record alone, not itself.
    SendAllOn(peer, DwordPrefix(uint32_t(version.size())) + TBytes(version.begin(), version.end()));
    ASSERT_TRUE(PumpUntil(loop, [&] { return !events.empty(); }));
    EXPECT_EQ(client.EventDataStr, "9.1");

    EXPECT_EQ(client.SCDisconnect(), 0);
    // Disconnecting takes effect within the call, with no pumping of the loop, and leaves reason
    // 3, the same as connection state 1.
    EXPECT_FALSE(client.Connected);
    EXPECT_EQ(client.ReasonCode, 3);
    ::close(peer);
}

}  // namespace
}  // namespace admin::tests
