// The request checks of TICDServer over a real loopback connection: sub-code
// and state rules, pending kinds, the own checks of some records.
#include "Server/Source/clients/tests/ServerFixture.h"

#include "Server/Source/model/TICDClientQueueList.h"
#include "common/protocol/CallRequestRecords.h"
#include "common/protocol/ICDErrorCodes.h"

#include <gtest/gtest.h>

#include <optional>

namespace server {
namespace {

using namespace testsupport;
using common::TAnswerRecord;

// One row of the table: what the connection is set to, the bytes the client sends, and what must
// follow. Failure and RaisedRequest stand apart: no row sets both, and a row with -1 in both
// describes a record that is dropped without an answer and without an event.
struct TCheckCase {
    const char* Name;
    TICDClientLoginState State;
    uint8_t Pending;
    uint16_t ClientType;
    std::string Bytes;
    int Failure;        // expected failure code; -1 none
    int RaisedRequest;  // expected request event number; -1 none
    // Size of the record handed to the event, compared only when RaisedRequest is set. It stays 0
    // for events raised without a record, such as logout.
    size_t RaisedSize = 0;
};

// Patches a copy and returns it, so calls can be nested to set several fields, as the fetch row
// does at offsets 8 and 12. Offsets count from the start of the record, its 8-byte header
// included. A negative value keeps its bit pattern through the cast: -1 is stored as FFFFFFFF.
std::string WithInt32(std::string record, size_t offset, int32_t value)
{
    common::PutUInt32(record, offset, static_cast<uint32_t>(value));
    return record;
}

// Builds a 20-byte record 6. The queue reference fills the ten bytes from 8 to 17, so the status
// byte at 18 comes directly behind it.
std::string QueueStatus(const char* queue, uint8_t status)
{
    std::string record = Record(6, 0, 61, 20);
    common::PutFixedText(record, 8, 10, queue);
    record[18] = static_cast<char>(status);
    return record;
}

// The protocol encoder lays this record out, so its length follows the encoder and not a size
// written here. Only the sub-code varies, which lets one row show that 1 is accepted just like 0.
std::string CallMake(uint16_t subCode)
{
    common::TMakeCallRequest request;
    request.Header = {513, subCode, 62};
    request.PD = "TX";
    std::string out;
    common::AppendCallMake(out, request);
    return out;
}

std::vector<TCheckCase> Cases()
{
    const auto In = clfLoggedIn;
    const auto Out = clfLoggedOut;
    const auto Tidy = clfLoggedOutTidyUp;
    // The sizes show how much of a record an event sees: agent ready is sent with 20 bytes and
    // raised with 12, the 8-byte header being cut off, while a password change arrives with all
    // its 52. Queue status rows share invoke 61 and call make rows 62; the other rows have an
    // invoke of their own.
    return {
        {"agent ready, not logged in", Out, 0, 0, Record(12, 0, 1, 20), 1, -1},
        {"agent ready, logged in: record from byte 8", In, 0, 0, Record(12, 0, 2, 20), -1, 12, 12},
        {"agent ready, sub-code 1 ignored", In, 0, 0, Record(12, 1, 3, 20), -1, -1},
        {"agent ready while tidying up", Tidy, 0, 0, Record(12, 0, 4, 20), 1, -1},
        {"work ready while tidying up", Tidy, 0, 0, Record(15, 0, 5, 20), -1, 15, 12},
        {"complete call while tidying up", Tidy, 0, 0, Record(16, 0, 6, 20), -1, 16, 12},
        {"logon while logged in", In, 0, 0, Record(3, 0, 7, 136), 2, -1},
        {"logon while logged out", Out, 0, 0, Record(3, 0, 8, 136), -1, 3, 136},
        {"logon while tidying up", Tidy, 0, 0, Record(3, 0, 9, 136), -1, 3, 136},
        {"logout: no record", In, 0, 0, Record(4, 0, 10, 8), -1, 4, 0},
        {"password change: whole record", In, 0, 0, Record(5, 0, 11, 52), -1, 5, 52},
        {"amend queue details with its kind pending", In, 24, 0, Record(41, 0, 12, 132), 12, -1},
        {"amend agent details while skill details pending", In, 41, 0, Record(34, 0, 13, 496), -1, 34, 496},
        {"reason code kind 2", In, 0, 0, WithInt32(Record(43, 0, 14, 92), 80, 2), 13, -1},
        {"reason code kind 1", In, 0, 0, WithInt32(Record(43, 0, 15, 92), 80, 1), -1, 43, 92},
        {"reason code delete kind -1", In, 0, 0, WithInt32(Record(44, 0, 16, 24), 8, -1), 13, -1},
        {"reason code delete kind 0", In, 0, 0, Record(44, 0, 17, 24), -1, 44, 24},
        {"queue status, queue not monitored", In, 0, 0, QueueStatus("QUE000009", 1), 10, -1},
        {"queue status, same status", In, 0, 0, QueueStatus("QUE000001", 1), 11, -1},
        {"queue status, new status", In, 0, 0, QueueStatus("QUE000001", 0), -1, 6, 0},
        {"gateway answer from an agent", In, 0, 0, Record(523, 1, 18, 12), 7, -1},
        {"gateway answer from a gateway", In, 0, 5, Record(523, 1, 19, 12), -1, 523, 12},
        {"gateway record with sub-code 0 ignored", In, 0, 5, Record(523, 0, 20, 12), -1, -1},
        {"call make, sub-code not examined", In, 0, 5, CallMake(1), -1, 513, 0},
        {"call make, not logged in", Out, 0, 5, CallMake(0), 1, -1},
        {"server information without logon", Out, 0, 0, Record(20, 0, 21, 8), -1, 20, 0},
        {"call control while logged out", Out, 0, 0, Record(223, 0, 22, 120), 1, -1},
        {"call control while tidying up", Tidy, 0, 0, Record(223, 0, 23, 120), -1, 223, 120},
        {"keep-alive reply goes to its event", Out, 0, 0, Record(256, 1, 24, 8), -1, 256, 8},
        {"fetch handed on: its 16-byte fixed part", In, 0, 0, WithInt32(WithInt32(Record(60, 0, 25, 30), 8, 11), 12, 5),
         -1, 60, 16},
        {"community element with its kind pending", In, 60, 0, Record(263, 0, 26, 28), 12, -1},
    };
}

// All rows run over one connection, in order. Each sets the state, sends, drains the answers and
// only then takes the raised events, so nothing of one row is left for the next.
TEST(TICDServerChecks, EachRecordIsCheckedByItsRules)
{
    TServerFixture fixture;
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client);
    ASSERT_NE(connection, nullptr);
    // Three queue status rows depend on this entry. QUE000009 is absent from the list and fails
    // with 10; for QUE000001 a status of 1 counts as unchanged and fails with 11, while 0 is
    // accepted as new.
    connection->MonitoredQueues.AddOrReplaceObject("QUE000001", std::make_unique<TICDClientQueueItem>(1, connection));

    for (const TCheckCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        // Needed before every send: an accepted request can leave its kind pending, and a later
        // row of the same kind would then be refused with 12.
        TServerFixture::SetState(connection, c.State, c.Pending, c.ClientType);
        ASSERT_TRUE(client.Send(c.Bytes));
        // Draining first also makes sure the server is done with the record, so the events taken
        // below are complete.
        const auto before = client.Drain();
        ASSERT_TRUE(before.has_value());
        const std::vector<TRaised> raised = fixture.TakeRaised();
        if (c.Failure >= 0) {
            const std::optional<TAnswerRecord> answer = OnlyAnswer(before);
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->Header.RecordType, common::crtFailure);
            EXPECT_EQ(answer->Code, c.Failure);
            EXPECT_EQ(answer->Header.InvokeId, common::GetUInt32(c.Bytes, 4));
            // A refused request leaves the pending kind as it was.
            EXPECT_EQ(TServerFixture::Pending(connection), c.Pending);
        } else {
            // Acceptance by itself sends nothing; a confirmation goes out only when the server is
            // told to confirm.
            EXPECT_TRUE(before->empty());
        }
        if (c.RaisedRequest >= 0) {
            ASSERT_EQ(raised.size(), 1u);
            EXPECT_EQ(raised[0].Request, c.RaisedRequest);
            EXPECT_EQ(raised[0].Connection, connection);
            EXPECT_EQ(raised[0].Record.size(), c.RaisedSize);
            EXPECT_EQ(raised[0].InvokeId, static_cast<int32_t>(common::GetUInt32(c.Bytes, 4)));
        } else {
            // A refused or ignored record must not reach the event handler at all.
            EXPECT_TRUE(raised.empty());
        }
    }
}

// Follows one kind through its life: request 100 sets kind 24, request 101 is refused while it is
// pending, the confirmation clears it, and request 102 is accepted again.
TEST(TICDServerChecks, AcceptedRequestSetsItsKindUntilAnswered)
{
    TServerFixture fixture;
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client, clfLoggedIn);
    ASSERT_NE(connection, nullptr);

    ASSERT_TRUE(client.Send(Record(41, 0, 100, 132)));
    ASSERT_TRUE(client.Drain().has_value());
    EXPECT_EQ(TServerFixture::Pending(connection), 24);
    EXPECT_EQ(connection->InvokeID, 100);
    // A new invoke does not help: the refusal goes by the pending kind, not by the invoke.
    ASSERT_TRUE(client.Send(Record(41, 0, 101, 132)));
    const auto refused = OnlyAnswer(client.Drain());
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->Code, common::ICDEC_ALREADY);

    fixture.Server.ConfirmRequest(connection, 100);
    const auto confirmation = client.NextAnswer();
    ASSERT_TRUE(confirmation.has_value());
    EXPECT_EQ(confirmation->Header.RecordType, common::crtConfirmation);
    EXPECT_EQ(confirmation->Header.InvokeId, 100u);
    EXPECT_EQ(TServerFixture::Pending(connection), 0);
    ASSERT_TRUE(client.Send(Record(41, 0, 102, 132)));
    const auto before = client.Drain();
    ASSERT_TRUE(before && before->empty());
    // Two events for three requests: 100 and 102 were raised, 101 was refused before its event.
    EXPECT_EQ(fixture.TakeRaised().size(), 2u);

    // Requests marked cleared-after drop their kind when the event returns,
    // the data packet records too (they have no kind of their own).
    ASSERT_TRUE(client.Send(Record(98, 0, 103, 132)));
    ASSERT_TRUE(client.Drain().has_value());
    EXPECT_EQ(TServerFixture::Pending(connection), 0);
    // Empties the list, so that the count of one in the loop below covers the loop's own record
    // alone.
    fixture.TakeRaised();
    for (const uint16_t type : {94, 100, 124, 125}) {
        SCOPED_TRACE(type);
        // Kind 5 is set by hand, so that the 0 found afterwards proves a clearing and not merely a
        // kind that was never set.
        TServerFixture::SetState(connection, clfLoggedIn, 5);
        ASSERT_TRUE(client.Send(Record(type, 0, 104, 72)));
        ASSERT_TRUE(client.Drain().has_value());
        EXPECT_EQ(fixture.TakeRaised().size(), 1u);
        EXPECT_EQ(TServerFixture::Pending(connection), 0);
    }
}

// Calls the answering methods directly, with no request before them. The four answers are then
// read in the order they were sent.
TEST(TICDServerChecks, AnswerPrimitivesSendTheirRecords)
{
    TServerFixture fixture;
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client);
    ASSERT_NE(connection, nullptr);
    TServerFixture::SetState(connection, clfLoggedIn, 33);
    fixture.Server.FailRequest(connection, 7, common::ICDEC_INVALIDREFERENCE);
    fixture.Server.ConfirmRequestText(connection, 8, "");
    fixture.Server.ConfirmRequestText(connection, 9, "routed");
    // Twelve characters go in, but the reference read back below is the first nine, AGT000123.
    fixture.Server.SendOnlineConfirmation(connection, 10, "AGT000123XYZ");
    const auto failure = client.NextAnswer();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Code, common::ICDEC_INVALIDREFERENCE);
    const auto empty = client.NextMessage();
    ASSERT_TRUE(empty.has_value());
    // An empty text still gives a complete record of 16 bytes, which is why this answer is read
    // raw and measured.
    EXPECT_EQ(empty->size(), 16u);
    const auto text = client.NextAnswer();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->Text, "routed");
    const auto online = client.NextAnswer();
    ASSERT_TRUE(online.has_value());
    EXPECT_EQ(online->Reference, "AGT000123");
    EXPECT_EQ(TServerFixture::Pending(connection), 0);
    // The four answers used the invokes they were given and drew none from the server's counter,
    // so it still starts at 1.
    EXPECT_EQ(fixture.Server.NextInvokeId(), 1);
    EXPECT_EQ(fixture.Server.NextInvokeId(), 2);
}

}  // namespace
}  // namespace server
