// The directory service's administration connection: its receive walk fed
// with frames built by the service's own encoders (and hand-made malformed
// ones), its connection events, and the requests and keep-alive answers it
// writes, read by a plain socket on loopback.
#include "admin/execution/ulmetraclient/TLDAPClient.h"
#include "common/tests/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace admin::tests {
namespace {

using common::TDirSyncBytes;
using namespace common::testsupport;

// Puts records end to end with nothing between them, which is how one frame carries several; the
// walk finds the next record only through the length in each header.
TDirSyncBytes Join(std::initializer_list<TDirSyncBytes> parts)
{
    TDirSyncBytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds a record from a header of 12 bytes (4 + 2 + 2 + 4) and an optional body. The size goes in
// exactly as given and is not worked out from the body, so an honest record with a 4-byte body
// must be passed 16, and a malformed case can claim 0, -20 or 400.
TDirSyncBytes Raw(int32_t size, uint16_t type, uint16_t sub, int32_t number, std::vector<uint8_t> body = {})
{
    common::TAdminEventHeader h{size, type, sub, number};
    TDirSyncBytes out = common::EncodeAdminHeader(h);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Runs one client without a socket and keeps what it reports. Both callbacks capture this, so an
// instance has to stay where it was built; the tests make a new one for each case so that no
// decoded state carries over.
struct TWalk {
    TWalk()
    {
        // The event is recorded first and the test's hook runs second, still inside
        // ClientReceiveEvent. A hook can therefore read the client's fields as they stand for that
        // event, before a later record of the same frame overwrites them.
        client.OnLDAPClientEvent = [this](int32_t e) {
            events.push_back(e);
            if (onEvent) onEvent(e);
        };
        client.OnLDAPDebugEvent = [this](TLDAPClient*, const std::string& text) {
            // The quoted prefix is 35 characters long, so text[35] is the first character after
            // it. A digit there marks the size trace; texts such as "Malformed" or "Unknown
            // realtime" share the prefix but start with a letter and are kept. A text that ends at
            // the prefix is still fine, since indexing a std::string at its size yields a null
            // character.
            if (text.rfind("\"LDAPClient\",\"ClientReceiveEvent\",\"", 0) == 0 &&
                std::isdigit(static_cast<unsigned char>(text[35])))
                return;  // the frame's size, traced on every frame
            debug.push_back(text);
        };
    }
    void Feed(const TDirSyncBytes& frame) { client.ClientReceiveEvent(frame.data(), uint32_t(frame.size())); }

    TLDAPClient client;
    std::vector<int32_t> events;
    std::vector<std::string> debug;
    std::function<void(int32_t)> onEvent;
};

TEST(LDAPClientWalk, DecodesEachRecordKind)
{
    common::TRealtimeGlobalStatisEvent summary;
    summary.StaticDBStatus = 1;
    summary.PrimaryMSIState = 3;
    summary.ActiveSources = 4;
    summary.ListCounts[4] = 9;
    const std::vector<common::TAdminSourceStats> sources = {{"ldap-a", {1}}, {"ldap-b", {2}}, {"pbx", {3}}};

    struct TCase {
        const char* name;
        TDirSyncBytes frame;
        std::vector<int32_t> events;
        // Runs after the whole frame has been walked, so with several records it sees what the
        // last ones left behind; the order and number of the records is covered by the events list
        // instead.
        std::function<void(const TLDAPClient&)> check;
    };
    const std::vector<TCase> cases = {
        {"failure: the code is the sub-code, the length is not looked at",
         common::EncodeAdminFailure(8, common::afcWrongClient), {2},
         [](const TLDAPClient& c) {
             // The reason (7) and the identifier (8) differ on purpose of the check: swapping the
             // two fields in the decoder would fail both expectations.
             EXPECT_EQ(c.ReasonCode, 7);
             EXPECT_EQ(c.InvokeIdentifier, 8);
         }},
        {"property value", common::EncodePropertyValue({"Runtime Logging", "", "Lines Per File", "5000"}), {5},
         [](const TLDAPClient& c) {
             EXPECT_EQ(c.ServerProperty->Value.Value, "5000");
             EXPECT_EQ(c.EventObject, TLDAPClient::TEventObject::ServerProperty);
         }},
        {"global statistics", common::EncodeRealtimeSummary(11, summary), {8},
         [summary](const TLDAPClient& c) {
             EXPECT_EQ(c.GlobalStatistics->Value, summary);
             EXPECT_EQ(c.EventType, 1);
             EXPECT_EQ(c.InvokeIdentifier, 11);
         }},
        {"version", common::EncodeVersionInfo(12, "9.1"), {8},
         [](const TLDAPClient& c) {
             EXPECT_EQ(c.Version.VersionText, "9.1");
             EXPECT_EQ(c.EventType, 3);
         }},
        {"report lines", common::EncodeReportLines({"one", "two"}), {6},
         [](const TLDAPClient& c) { EXPECT_EQ(c.DebugInformation.Lines, (std::vector<std::string>{"one", "two"})); }},
        {"configuration transfer",
         Join({Raw(12, 8, 1, 4), common::EncodeSourceHeaderList(4, {{"1", "Corporate", "LDAP", "Y"}}),
               common::EncodeSourcePropertyList(4, {{"1", "HOST", "ldap.example"}, {"1", "PORT", "389"}}),
               Raw(12, 8, 2, 4)}),
         {9, 9, 9, 9, 9},
         [](const TLDAPClient& c) {
             // Five events come from four records: the opening one, one source header, two
             // properties and the closing one. Each property replaces the one before, so PORT's
             // 389 is left and HOST's value is gone, while the header's fields survive the
             // properties. The type 2 checked below is the sub-type of the closing record.
             EXPECT_EQ(c.SourceProperty.Fields[2], "389");
             EXPECT_EQ(c.SourceHeader.Fields[1], "Corporate");
             EXPECT_EQ(c.EventType, 2);
             EXPECT_EQ(c.EventObject, TLDAPClient::TEventObject::None);
         }},
        {"a record of type 9 drops itself and the rest",
         Join({common::EncodeAdminConfirmation(1), Raw(12, 9, 0, 2), common::EncodeAdminConfirmation(3)}), {1},
         [](const TLDAPClient& c) { EXPECT_EQ(c.InvokeIdentifier, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWalk w;
        w.Feed(c.frame);
        EXPECT_EQ(w.events, c.events);
        c.check(w.client);
    }

    SCOPED_TRACE("source statistics: one event per source, each with its own data");
    TWalk w;
    std::vector<std::string> names;
    // The client holds one source at a time, so the names have to be collected during the events.
    // After the walk only "pbx" is left, which is why the counter checked at the end is 3.
    w.onEvent = [&](int32_t) { names.push_back(w.client.SourceStatistics.SourceName); };
    w.Feed(common::EncodeSourceStats(5, sources));
    EXPECT_EQ(names, (std::vector<std::string>{"ldap-a", "ldap-b", "pbx"}));
    EXPECT_EQ(w.client.SourceStatistics.Counters[0], 3);
}

TEST(LDAPClientWalk, ConfirmationThenRegisterReply)
{
    TWalk w;
    int32_t invokeAtRegister = 0;
    // Takes the identifier while event 7 is being delivered, which shows that the registration
    // reply leaves the one set by the confirmation before it in place. Whoever handles the reply
    // can still match it to the request.
    w.onEvent = [&](int32_t e) {
        if (e == 7) invokeAtRegister = w.client.InvokeIdentifier;
    };
    w.Feed(Join({common::EncodeAdminConfirmation(0x70000001),
                 common::EncodeAdminLogonInfo({common::REGISTER_LOGON, 55, true, 3})}));
    EXPECT_EQ(w.events, (std::vector<int32_t>{1, 7}));
    EXPECT_EQ(invokeAtRegister, 0x70000001);
    EXPECT_TRUE(w.client.LoggedIn);
    EXPECT_EQ(w.client.ClientType, 3);
}

// Lengths that lie and sub-codes without a decoder end the walk: what came
// before stays, nothing after is read, the walk never stalls.
TEST(LDAPClientWalk, MalformedRecordsEndTheWalk)
{
    // Placed on both sides of a bad record, this tells how far the walk came: events of {1} mean
    // that the first was decoded and the second never reached, while {1, 1} would mean that the
    // walk went on. In the cases for the decoders' guards it stands only behind the bad record, so
    // there {1} proves the opposite.
    const auto ok = common::EncodeAdminConfirmation(1);
    struct TCase {
        const char* name;
        TDirSyncBytes frame;
        std::vector<int32_t> events;
        std::string debug;  // the start of the one debug text
    };
    const std::vector<TCase> cases = {
        {"property of length 0", Join({ok, Raw(0, 6, 0, 0), ok}), {1}, "\"LDAPClient\",\"ClientReceiveEvent\",\"Malformed\""},
        {"statistics of length 0", Join({ok, Raw(0, 7, 1, 0), ok}), {1}, "\"LDAPClient\",\"ClientReceiveEvent\",\"Malformed\""},
        {"register reply past the frame", Join({ok, Raw(400, 4, 1, 0, {1, 0, 0})}), {1}, "\"LDAPClient\""},
        {"negative length", Join({ok, Raw(-20, 5, 0, 0), ok}), {1}, "\"LDAPClient\""},
        {"realtime sub-code without a decoder", Join({ok, Raw(12, 7, 4, 0), ok}), {1},
         "\"LDAPClient\",\"ClientReceiveEvent\",\"Unknown realtime\""},
        {"configuration sub-code without a decoder", Join({ok, Raw(12, 8, 7, 0), ok}), {1},
         "\"LDAPClient\",\"ClientReceiveEvent\",\"Unknown configuration\""},
        {"frame ending inside a header", Join({ok, TDirSyncBytes{12, 0, 0, 0, 1}}), {1}, "\"LDAPClient\""},
        // The decoders' own guards: reported, and the walk goes on.
        {"property text past its record", Join({Raw(20, 6, 0, 0, {50, 0, 0, 0, 'a', 'b', 'c', 'd'}), ok}), {1},
         "\"ProcessSystemPropertiesEvent:\""},
        {"source list longer than its record", Join({Raw(16, 7, 2, 0, {5, 0, 0, 0}), ok}), {1},
         "\"ProcessRealtimeGlobalStatisEvent:\""},
        {"header list count past its record", Join({Raw(17, 8, 3, 0, {2, 0, 0, 0, 9}), ok}), {1},
         "\"ProcessCFGSourceHeaderEvent:\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWalk w;
        w.Feed(c.frame);
        EXPECT_EQ(w.events, c.events);
        // Fatal, because the next line indexes the first text. It also requires that a bad record
        // is reported once and not again for the bytes behind it.
        ASSERT_EQ(w.debug.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the text may change without breaking the case.
        EXPECT_EQ(w.debug[0].rfind(c.debug, 0), 0u) << w.debug[0];
    }
}

// Covers how socket errors and connection changes become reason codes: error 3 gives 1, error 4
// gives 4, connection event 2 gives 2 and connection event 1 gives 3. Front-end code that tells
// these apart depends on the values staying distinct.
TEST(LDAPClientEvents, ConnectionStatesAndErrors)
{
    TWalk w;
    std::vector<std::string> errors;
    w.client.OnLDAPErrorEvent = [&](TLDAPClient*, const std::string& text) { errors.push_back(text); };
    w.client.ClientErrorEvent(3);
    EXPECT_EQ(w.client.ReasonCode, 1);
    EXPECT_EQ(w.events, std::vector<int32_t>{0});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "\"CEE:\",\"Err:\"LDAPClient\",\"ClientErrorEvent\",\"eeConnect\"\"");
    w.client.ClientErrorEvent(4);
    EXPECT_EQ(w.client.ReasonCode, 4);
    w.client.ClientErrorEvent(2);  // traced only
    // Still two events after three errors, so error 2 raised none. This has to be checked before
    // the registration reply below, which adds an event of its own.
    EXPECT_EQ(w.events.size(), 2u);

    // Logs the client in first, since otherwise the check that a connection event clears LoggedIn
    // would pass without anything having been cleared.
    w.Feed(common::EncodeAdminLogonInfo({common::REGISTER_LOGON, 1, true, 2}));
    ASSERT_TRUE(w.client.LoggedIn);
    w.client.ClientConnectionEvent(2);
    EXPECT_EQ(w.client.ReasonCode, 2);
    EXPECT_FALSE(w.client.LoggedIn);
    EXPECT_EQ(w.client.InvokeIdentifier, 0);
    w.client.ClientConnectionEvent(1);
    EXPECT_EQ(w.client.ReasonCode, 3);
}

TEST(LDAPClientRequests, RecordsOnTheWire)
{
    // Declared ahead of the client so that it is destroyed after it. The client's socket work
    // happens when this loop is pumped, on the test's own thread.
    common::TMessageLoop loop;
    TLoopbackListener listener;
    TLDAPClient client;
    int32_t invoke = 0;
    // Not connected: nothing built, no identifier used.
    EXPECT_EQ(client.RegisterClient(invoke, 1, "x"), 2);
    EXPECT_EQ(client.RequestRealtimeInfo(invoke, 1), 2);
    ASSERT_EQ(client.Connect(2, "127.0.0.1", listener.Port()), 0);
    const int peer = listener.AcceptFd();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(PumpUntil(loop, [&] { return client.Connected; }));

    // One frame: the 4-byte prefix, then the record.
    auto frame = [&] {
        TDirSyncBytes bytes;
        // Four bytes are wanted until the prefix is in, then 4 + n. Each recv is capped at what is
        // still wanted, so the size stops at exactly 4 once and bytes of a following frame stay in
        // the socket. For a 16-byte record the target becomes 20 and the last 16 bytes are
        // returned.
        size_t want = 4;
        while (bytes.size() < want) {
            // The client shares this thread, so it needs a turn before the blocking poll; the
            // keep-alive answer in particular is written only once the loop has let the client
            // read the request.
            loop.ProcessPending(5);
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            uint8_t buffer[512];
            const ssize_t got = ::recv(peer, buffer, std::min(sizeof buffer, want - bytes.size()), 0);
            if (got <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + got);
            if (bytes.size() == 4) {
                uint32_t n = 0;
                std::memcpy(&n, bytes.data(), 4);
                want = 4 + n;
            }
        }
        return bytes.size() > 4 ? TDirSyncBytes(bytes.begin() + 4, bytes.end()) : TDirSyncBytes{};
    };
    auto header = [](const TDirSyncBytes& bytes) {
        common::TAdminEventHeader h;
        // Not an ASSERT, because the fatal form returns without a value and cannot be used in a
        // lambda that returns one.
        EXPECT_TRUE(common::DecodeAdminHeader(bytes.data(), bytes.size(), h));
        return h;
    };

    ASSERT_EQ(client.RegisterClient(invoke, 1, std::string(common::AdminApplicationName)), 0);
    // The first identifier is the base plus 1, so the two refused calls above used none up. Every
    // request after this takes the next number, down to the property read, which is the fifth.
    EXPECT_EQ(invoke, 0x70000000 + 1);
    TDirSyncBytes bytes = frame();
    common::TRegisterRequest registration;
    ASSERT_TRUE(common::DecodeRegisterRequest(bytes.data(), bytes.size(), registration));
    EXPECT_EQ(registration.AppName, common::AdminApplicationName);
    // The size in the header counts the whole record, header included, but not the 4-byte prefix
    // in front of it.
    EXPECT_EQ(registration.Header.EventSize, int32_t(bytes.size()));

    ASSERT_EQ(client.UnregisterClient(invoke), 0);
    bytes = frame();
    EXPECT_EQ(bytes, Raw(16, 4, 2, 0x70000000 + 2, {0, 0, 0, 0}));

    ASSERT_EQ(client.RequestRealtimeInfo(invoke, 1), 0);
    // This request carries 0 in its length field although 12 bytes are sent; the receiver has to
    // take the real length from the prefix.
    EXPECT_EQ(frame(), Raw(0, 7, 1, 0x70000000 + 3));

    ASSERT_EQ(client.SetSystemProperty(invoke, "Runtime Logging", "", "Lines Per File", "5000"), 0);
    bytes = frame();
    common::TSystemPropertyRequest property;
    ASSERT_TRUE(common::DecodePropertyRequest(bytes.data(), bytes.size(), property));
    EXPECT_EQ(property.Header.EventSubType, 2);
    EXPECT_EQ(property.PropertyName, "Lines Per File");
    EXPECT_EQ(property.PropertyValue, "5000");
    ASSERT_EQ(client.GetSystemProperty(invoke, "Runtime Logging", "", "Lines Per File"), 0);
    bytes = frame();
    ASSERT_TRUE(common::DecodePropertyRequest(bytes.data(), bytes.size(), property));
    EXPECT_EQ(property.Header.EventSubType, 1);
    // The same variable still held "5000" from the write, so an empty value also shows that
    // decoding the read replaced it.
    EXPECT_EQ(property.PropertyValue, "");
    EXPECT_EQ(header(bytes).EventNumber, 0x70000000 + 5);

    // A keep-alive request comes straight back as its answer, with no event.
    std::vector<int32_t> events;
    // Installed only now, so the connection's own event is not in the list, and what is found
    // there comes from the keep-alive or the disconnect.
    client.OnLDAPClientEvent = [&](int32_t e) { events.push_back(e); };
    const TDirSyncBytes keepAlive = Raw(12, 3, 1, 5);
    SendAllOn(peer, DwordPrefix(12) + TBytes(keepAlive.begin(), keepAlive.end()));
    EXPECT_EQ(frame(), Raw(12, 3, 2, 5));
    EXPECT_TRUE(events.empty());

    EXPECT_EQ(client.Disconnect(), 0);
    EXPECT_FALSE(client.Connected);
    // The loop is not pumped after Disconnect, so the single event 0 must have been delivered
    // inside that call.
    EXPECT_EQ(events, std::vector<int32_t>{0});
    ::close(peer);
}

}  // namespace
}  // namespace admin::tests
