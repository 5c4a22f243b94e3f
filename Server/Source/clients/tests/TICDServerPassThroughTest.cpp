// The completion code assignment's texts read through the cursor while its
// event runs (bounded by the record), and the references of the external
// source deletions, over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Server/Source/clients/tests/ServerFixture.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {
namespace {

using testsupport::TServerFixture;

std::string Header(uint16_t type, int32_t invokeId)
{
    std::string r(8, '\0');
    common::PutUInt16(r, 0, type);
    common::PutUInt32(r, 4, static_cast<uint32_t>(invokeId));
    return r;
}

// The server's trace lines, gathered from its read thread.
class TTraceLines {
public:
    void Attach(TICDServer& server)
    {
        server.SetOnDebug([this](const std::string& line) {
            std::scoped_lock guard(lock_);
            lines_.push_back(line);
        });
    }
    void Clear()
    {
        std::scoped_lock guard(lock_);
        lines_.clear();
    }
    bool Has(const std::string& line)
    {
        std::scoped_lock guard(lock_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    std::string All()
    {
        std::scoped_lock guard(lock_);
        return ::testing::PrintToString(lines_);
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// Record 240 with the body's texts; `claimed` (when >= 0) replaces the
// length of the last text.
std::string Assignment(int32_t invokeId, const std::vector<std::string>& texts, int32_t claimed = -1)
{
    std::string body;
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string length(4, '\0');
        const bool last = i + 1 == texts.size();
        common::PutUInt32(length, 0, static_cast<uint32_t>(last && claimed >= 0 ? claimed : texts[i].size()));
        body += length + texts[i];
    }
    std::string r = Header(240, invokeId) + std::string(16, '\0');
    common::PutFixedText(r, 8, 10, "AGT000001");
    common::PutUInt32(r, 20, static_cast<uint32_t>(body.size()));
    return r + body;
}

TEST(TICDServerPassThrough, CompletionCodeTextsAreReadWithinTheRecord)
{
    TServerFixture fixture;
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client, clfLoggedIn);
    ASSERT_NE(connection, nullptr);
    std::vector<std::pair<int, std::string>> reads;
    fixture.OnRequest = [&](uint16_t, TICDClientConn*, const TRequestData&, int32_t) {
        for (int i = 0; i < 3; ++i) {
            std::string text = "unchanged";
            const int result = fixture.Server.NextAssignedCompletionCodes(text);
            reads.emplace_back(result, result == 0 ? text : std::string());
        }
    };
    struct TCase {
        const char* Name;
        std::string Record;
        std::vector<std::pair<int, std::string>> Reads;
    };
    const std::vector<TCase> cases = {
        {"three texts", Assignment(1, {"C1", "", "C3;C4"}), {{0, "C1"}, {0, ""}, {0, "C3;C4"}}},
        {"two texts only", Assignment(2, {"C1", "C2"}), {{0, "C1"}, {0, "C2"}, {1, ""}}},
        {"a text claiming more than the record", Assignment(3, {"C1", "C2"}, 400), {{0, "C1"}, {1, ""}, {1, ""}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        reads.clear();
        ASSERT_TRUE(client.Send(c.Record));
        ASSERT_TRUE(client.Drain().has_value());
        EXPECT_EQ(reads, c.Reads);
        // Outside its event the cursor reads nothing.
        std::string text;
        EXPECT_EQ(fixture.Server.NextAssignedCompletionCodes(text), 1);
    }
}

TEST(TICDServerPassThrough, ExternalSourceReferences)
{
    TServerFixture fixture;
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client, clfLoggedIn);
    ASSERT_NE(connection, nullptr);
    std::vector<std::string> seen;
    // The handler answers, which clears the kind pending.
    fixture.OnRequest = [&](uint16_t, TICDClientConn* c, const TRequestData& data, int32_t invoke) {
        seen = {fixture.Server.CurrentPrimaryReference, fixture.Server.CurrentSecondaryReference,
                fixture.Server.CurrentThirdReference, std::to_string(data.Record.size())};
        fixture.Server.ConfirmRequest(c, invoke);
    };
    const auto text = [](const std::string& t) { return std::string(1, static_cast<char>(t.size())) + t; };
    std::string value(4, '\0');
    common::PutUInt32(value, 0, 3);
    ASSERT_TRUE(client.Send(Header(622, 5) + text("ESH000001") + text("ESR000002") + value));
    ASSERT_TRUE(client.Drain().has_value());
    EXPECT_EQ(seen, (std::vector<std::string>{"ESH000001", "ESR000002", "3", "8"}));

    ASSERT_TRUE(client.Send(Header(620, 6) + text("ESH000001") + text("ESR000002") + text("DGP000003")));
    ASSERT_TRUE(client.Drain().has_value());
    EXPECT_EQ(seen, (std::vector<std::string>{"ESH000001", "ESR000002", "DGP000003", "8"}));

    // A reference longer than what follows: refused, the kind not left pending.
    seen.clear();
    ASSERT_TRUE(client.Send(Header(616, 7) + text("ESH000001") + std::string(1, '\x30') + "short"));
    const auto answer = client.NextAnswer();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Code, common::ICDEC_COMMUNICATION);
    // The kind is cleared after the answer has gone out: the keep-alive's echo
    // comes once that walk is over.
    ASSERT_TRUE(client.Drain().has_value());
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(TServerFixture::Pending(connection), 0);
}

// A completion code assignment or a module version record whose length runs
// past its message: failure 9 with the record's invoke, the handler's own
// error line, and the rest of the message dropped.
TEST(TICDServerPassThrough, OverlongAssignmentAndModuleVersionFailWithTheirOwnLines)
{
    // Declared before the server, which traces until it is gone.
    TTraceLines traces;
    TServerFixture fixture;
    traces.Attach(fixture.Server);
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client, clfLoggedIn);
    ASSERT_NE(connection, nullptr);
    const std::string where = "IP=" + connection->IPAddress.str() + ":" + std::to_string(connection->Port);
    std::string assignment = Assignment(31, {"C1"});
    common::PutUInt32(assignment, 20, 400);
    std::string version = Header(241, 32) + std::string(4, '\0');
    common::PutUInt16(version, 8, 300);
    const struct {
        const char* Name;
        std::string Record;
        int32_t Invoke;
        std::string Line;
    } cases[] = {
        {"assignment", assignment, 31,
         R"x("AssignCompletionCodes.Error(ICDEC_COMMUNICATION)","TN:31",")x" + where + "\""},
        {"module version", version, 32, R"x("ClientModuleVersion.Error(ICDEC_COMMUNICATION)","TN:32",")x" + where + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        traces.Clear();
        TServerFixture::SetState(connection, clfLoggedIn, 5);
        // A keep-alive behind it is never reached.
        ASSERT_TRUE(client.Send(c.Record + Header(256, 33)));
        const auto answers = client.Drain();
        ASSERT_TRUE(answers.has_value());
        ASSERT_EQ(answers->size(), 1u);
        common::TAnswerRecord answer;
        size_t consumed = 0;
        ASSERT_TRUE(common::DecodeAnswerRecord(answers->front(), answer, consumed));
        EXPECT_EQ(answer.Header.RecordType, common::crtFailure);
        EXPECT_EQ(answer.Code, common::ICDEC_COMMUNICATION);
        EXPECT_EQ(answer.Header.InvokeId, static_cast<uint32_t>(c.Invoke));
        // A failure like any other: the pending kind is cleared.
        EXPECT_EQ(TServerFixture::Pending(connection), 0);
        EXPECT_TRUE(fixture.TakeRaised().empty());
        EXPECT_TRUE(traces.Has(c.Line)) << traces.All();
    }
}

// A data packet record shorter than its 72-byte head cannot be read: the
// handler's trace line, no answer, nothing raised, the rest of the message
// dropped and the pending kind cleared.
TEST(TICDServerPassThrough, ADataPacketRecordShorterThanItsHeadIsTracedAndNotAnswered)
{
    // Declared before the server, which traces until it is gone.
    TTraceLines traces;
    TServerFixture fixture;
    traces.Attach(fixture.Server);
    testing::TTestClient client;
    TICDClientConn* connection = fixture.StartWithClient(client, clfLoggedIn);
    ASSERT_NE(connection, nullptr);
    for (const uint16_t type : {94, 100, 124, 125}) {
        SCOPED_TRACE(type);
        traces.Clear();
        TServerFixture::SetState(connection, clfLoggedIn, 5);
        // 40 bytes of a 72-byte head, then a keep-alive that is never reached.
        ASSERT_TRUE(client.Send(Header(type, 41) + std::string(32, '\0') + Header(256, 42)));
        const auto answers = client.Drain();
        ASSERT_TRUE(answers.has_value());
        EXPECT_TRUE(answers->empty());
        EXPECT_TRUE(fixture.TakeRaised().empty());
        EXPECT_EQ(TServerFixture::Pending(connection), 0);
        // The keep-alive is part of what is left of the message.
        EXPECT_TRUE(traces.Has(R"x("IICDSProcessAttachDataPacket:only 48 bytes left for a head of 72 bytes")x"))
            << traces.All();
    }
}

}  // namespace
}  // namespace server
