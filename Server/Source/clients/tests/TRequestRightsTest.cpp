// The rights table: it covers the whole catalogue, it grants what the rights
// stated here and the spelled-out cases grant, and over a real loopback
// connection every request type is answered as the rights say for each kind
// of sender, with and without identity or registration.
#include "Server/Source/clients/TRequestRights.h"

#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "common/protocol/CallRequestRecords.h"
#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/TStreamComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

namespace server {
namespace {

using namespace testsupport;

TEST(TRequestRights, TheTableCoversTheWholeCatalogueAndNothingElse)
{
    std::set<uint16_t> catalogue;
    for (const common::TClientRecordInfo& info : common::ClientRecordCatalogue()) catalogue.insert(info.Type);
    std::set<uint16_t> rows;
    uint16_t previous = 0;
    for (const TRequestRight& row : RequestRights()) {
        EXPECT_TRUE(rows.empty() || row.Type > previous) << "rows out of order at " << row.Type;
        previous = row.Type;
        rows.insert(row.Type);
        EXPECT_NE(row.ClientTypes, 0) << row.Type;
        // A right the handler checks names what it checks.
        if (row.Element.InHandler) EXPECT_STRNE(row.Element.Element, "") << row.Type;
    }
    EXPECT_EQ(rows, catalogue);
    // Without an identity: keep alive, log on, register, and the answers that
    // need none (ping, server information, module version).
    std::set<uint16_t> anonymous;
    for (const TRequestRight& row : RequestRights())
        if (RequestRefusal(row.Type, clfLoggedOut, 0) == 0) anonymous.insert(row.Type);
    EXPECT_EQ(anonymous, (std::set<uint16_t>{3, 19, 20, 241, 256, 627}));
    // Not in the table: refused.
    EXPECT_EQ(FindRequestRight(7), nullptr);
    EXPECT_EQ(RequestRefusal(7, clfLoggedIn, 1), common::ICDEC_NOPRIVILEGE);
}

// A record of the type that the walk can measure: its fixed size, or the
// head of a variable record with the lengths it needs.
std::string RecordOf(uint16_t type, int32_t invoke)
{
    const common::TClientRecordInfo* info = common::FindClientRecord(type);
    std::string record(common::ClientRecordHeadSize(*info), '\0');
    common::PutUInt16(record, 0, type);
    common::PutUInt32(record, 4, static_cast<uint32_t>(invoke));
    switch (info->Rule) {
    case common::TRecordLengthRule::UserMessage: {
        common::TICDUsrTxtMsg message;
        message.Text = "hello";
        std::vector<uint8_t> image;
        common::WriteComponentImage(message, image);
        record.append(image.begin(), image.end());
        break;
    }
    case common::TRecordLengthRule::CallMake: {
        common::TMakeCallRequest request;
        request.Header = {type, 0, static_cast<uint32_t>(invoke)};
        request.PD = "TX";
        record.clear();
        common::AppendCallMake(record, request);
        break;
    }
    default: break;
    }
    // 523 is the gateway's answer to the server: its sub-code is a reply.
    if (type == common::crtWebCallOutcome) common::PutUInt16(record, 2, common::rscReply);
    return record;
}

struct TIdentity {
    const char* Name;
    TICDClientLoginState State;
    uint16_t ClientType;
    bool Registered = false;
};

const TIdentity kAgent{"agent", clfLoggedIn, 0}, kSupervisor{"supervisor", clfLoggedIn, 1},
    kWallboard{"wallboard", clfLoggedIn, 2}, kApplication{"application", clfLoggedIn, 3},
    kConsole{"console", clfLoggedIn, 4}, kGateway{"gateway", clfLoggedIn, 5},
    kService{"registered service", clfLoggedIn, 10, true}, kUnregistered{"type 10 unregistered", clfLoggedIn, 10},
    kNobody{"no identity", clfLoggedOut, 0};
const TIdentity kEveryone[] = {kAgent,   kSupervisor, kWallboard,     kApplication, kConsole,
                               kGateway, kService,    kUnregistered, kNobody};

// The rights of the requests that act on calls, packets, data calls and phone
// messages, the voice client's restart and the event switch, stated here on
// their own rather than read from the table: who is let through to the
// handler; everybody else is refused with 7 (or 1 without identity).
struct TStatedRow {
    std::vector<uint16_t> Types;
    std::vector<const char*> Admitted;
};
const std::vector<TStatedRow>& StatedRights()
{
    static const std::vector<TStatedRow> rows{
        // Calls and packets: the clients that handle calls.
        {{94, 95, 100, 123, 124, 125, 301, 302, 303, 304, 305},
         {"agent", "supervisor", "application", "console", "registered service"}},
        // Data calls: applications, gateways, services.
        {{513, 514}, {"application", "gateway", "registered service"}},
        // The voice client's restart: the administering clients.
        {{0}, {"supervisor", "application", "registered service"}},
        // The event switch, and an administrative row: registered services
        // (and for 188 the supervisors and applications).
        {{604}, {"registered service"}},
        {{188}, {"supervisor", "application", "registered service"}},
    };
    return rows;
}

// The stated answer for a request from someone, when the request is stated.
std::optional<uint16_t> StatedRefusal(uint16_t type, const TIdentity& who)
{
    for (const TStatedRow& row : StatedRights()) {
        if (std::find(row.Types.begin(), row.Types.end(), type) == row.Types.end()) continue;
        const bool admitted = std::find_if(row.Admitted.begin(), row.Admitted.end(), [&](const char* n) {
                                  return std::string_view(n) == who.Name;
                              }) != row.Admitted.end();
        if (admitted) return uint16_t{0};
        return who.State != clfLoggedIn ? common::ICDEC_NOTLOGGEDIN : common::ICDEC_NOPRIVILEGE;
    }
    return std::nullopt;
}

// Over a real connection, every request from every kind of sender: the stated
// requests are answered as stated, and every other request as the table
// decides, which the other tests of this file hold against the rows spelled
// out in them. A refused request never reaches its handler.
TEST(TRequestRights, EveryRequestIsAnsweredAsStatedOrAsTheTableDecides)
{
    TServerFixture fixture;
    TRequestDispatcher dispatcher(fixture.Server);
    // Every handler records that it ran and answers nothing.
    std::vector<uint16_t> handled;
    for (uint16_t request : TRequestDispatcher::RequestNumbers())
        dispatcher.SetHandler(request, [&handled, request](TICDClientConn*, int32_t, const TRequestData&) {
            handled.push_back(request);
            TICDServer::MarkHandedOn();
        });
    fixture.OnRequest = [&dispatcher](uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                      int32_t invokeId) { dispatcher.CRNEvt(request, connection, data, invokeId); };
    std::vector<uint16_t> deviceStatus;
    fixture.Server.OnDeviceStatusEvent = [&deviceStatus](TICDClientConn*, int32_t, std::string_view) {
        deviceStatus.push_back(601);
    };
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client);
    ASSERT_NE(connection, nullptr);

    int32_t invoke = 1000;
    size_t stated = 0, refused = 0, admitted = 0;
    for (const TIdentity& who : kEveryone) {
        for (const TRequestRight& row : RequestRights()) {
            const std::optional<uint16_t> statedAnswer = StatedRefusal(row.Type, who);
            // Applications, consoles and gateways meet the stated requests;
            // the others every request, which keeps the walk short.
            if (!statedAnswer && who.ClientType >= 3 && who.ClientType <= 5) continue;
            SCOPED_TRACE(std::string(who.Name) + ", request " + std::to_string(row.Type));
            TServerFixture::SetState(connection, who.State, 0, who.ClientType);
            connection->ServiceRegistered = who.Registered;
            ++invoke;
            ASSERT_TRUE(client.Send(RecordOf(row.Type, invoke)));
            const auto messages = client.Drain();
            ASSERT_TRUE(messages.has_value());
            const uint16_t decided = RequestRefusal(row.Type, who.State, who.ClientType, who.Registered);
            if (statedAnswer) {
                ++stated;
                EXPECT_EQ(decided, *statedAnswer) << "the table differs from the stated rights";
            }
            const uint16_t expected = statedAnswer.value_or(decided);
            std::vector<int32_t> failures;
            for (const std::string& message : *messages) {
                common::TAnswerRecord answer;
                size_t consumed = 0;
                if (common::DecodeAnswerRecord(message, answer, consumed) &&
                    answer.Header.RecordType == common::crtFailure &&
                    answer.Header.InvokeId == static_cast<uint32_t>(invoke))
                    failures.push_back(answer.Code);
            }
            fixture.TakeRaised();
            if (expected != 0) {
                ++refused;
                // The voice server's notification is answered by nobody, also
                // when refused.
                EXPECT_EQ(failures, row.Type == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{expected});
                EXPECT_TRUE(handled.empty()) << handled.front();
                EXPECT_TRUE(deviceStatus.empty());
            } else {
                ++admitted;
                // Nothing the rights would say: whatever the record's own
                // checks answer, it is not a refusal of the sender, unless
                // the table leaves the element right to the handler.
                if (!row.Element.InHandler)
                    for (int32_t code : failures)
                    EXPECT_TRUE(code != common::ICDEC_NOTLOGGEDIN && code != common::ICDEC_NOPRIVILEGE) << code;
            }
            handled.clear();
            deviceStatus.clear();
        }
    }
    // Every stated request met every sender.
    size_t statedTypes = 0;
    for (const TStatedRow& row : StatedRights()) statedTypes += row.Types.size();
    EXPECT_EQ(stated, statedTypes * std::size(kEveryone));
    EXPECT_GT(refused, 0u);
    EXPECT_GT(admitted, 0u);
}

// The rows that matter most, spelled out: what reaches its handler for whom.
TEST(TRequestRights, ConfigurationWithoutHandlerChecksIsKeptToAdministeringClients)
{
    TServerFixture fixture;
    TRequestDispatcher dispatcher(fixture.Server);
    std::vector<uint16_t> handled;
    for (uint16_t request : {12, 34, 187, 190, 318, 523, 604})
        dispatcher.SetHandler(request, [&handled, request](TICDClientConn*, int32_t, const TRequestData&) {
            handled.push_back(request);
            TICDServer::MarkHandedOn();
        });
    fixture.OnRequest = [&dispatcher](uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                      int32_t invokeId) { dispatcher.CRNEvt(request, connection, data, invokeId); };
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client);
    ASSERT_NE(connection, nullptr);
    struct Case {
        TICDClientLoginState State;
        uint16_t ClientType;
        uint16_t Request;
        int Failure;  // -1: the handler runs
    };
    const auto Out = clfLoggedOut;
    const auto In = clfLoggedIn;
    const Case cases[] = {
        {Out, 0, 318, common::ICDEC_NOTLOGGEDIN}, {Out, 10, 604, common::ICDEC_NOTLOGGEDIN},
        {In, 0, 12, -1},                          {In, 0, 34, -1},
        {In, 0, 318, common::ICDEC_NOPRIVILEGE},  {In, 4, 190, -1},
        {In, 2, 187, common::ICDEC_NOPRIVILEGE},  {In, 1, 318, -1},
        {In, 10, 187, -1},                        {In, 9, 190, -1},
        {In, 1, 523, common::ICDEC_NOPRIVILEGE},  {In, 5, 523, -1},
        {In, 10, 604, -1},                        {In, 0, 604, common::ICDEC_NOPRIVILEGE},
        {In, 4, 604, common::ICDEC_NOPRIVILEGE},  {In, 2, 604, common::ICDEC_NOPRIVILEGE},
    };
    int32_t invoke = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE("request " + std::to_string(c.Request) + " from type " + std::to_string(c.ClientType));
        TServerFixture::SetState(connection, c.State, 0, c.ClientType);
        // Types 9 and 10 come with a registration only.
        connection->ServiceRegistered = c.ClientType == 9 || c.ClientType == 10;
        ASSERT_TRUE(client.Send(RecordOf(c.Request, ++invoke)));
        const auto messages = client.Drain();
        ASSERT_TRUE(messages.has_value());
        fixture.TakeRaised();
        if (c.Failure < 0) {
            EXPECT_EQ(handled, (std::vector<uint16_t>{c.Request}));
            EXPECT_TRUE(messages->empty());
        } else {
            EXPECT_TRUE(handled.empty());
            const auto answer = OnlyAnswer(messages);
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->Code, c.Failure);
        }
        handled.clear();
    }
}

// A caller of the dispatcher that skips the walk meets the table too.
TEST(TRequestRights, TheDispatcherRefusesWhatTheTableRefuses)
{
    TServerFixture fixture;
    TRequestDispatcher dispatcher(fixture.Server);
    int ran = 0;
    dispatcher.SetHandler(318, [&ran](TICDClientConn*, int32_t, const TRequestData&) { ++ran; });
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client, clfLoggedIn);
    ASSERT_NE(connection, nullptr);
    TRequestData data;
    dispatcher.CRNEvt(318, connection, data, 77);
    EXPECT_EQ(ran, 0);
    const auto answer = OnlyAnswer(client.Drain());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Code, common::ICDEC_NOPRIVILEGE);
    EXPECT_EQ(answer->Header.InvokeId, 77u);
    TServerFixture::SetState(connection, clfLoggedIn, 0, 1);
    dispatcher.CRNEvt(318, connection, data, 78);
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace server
