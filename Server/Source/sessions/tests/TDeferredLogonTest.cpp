// The deferred logon's decision on the PBX's device lines, its credential
// check before the PBX is asked, and its one answer after an exception.
#include <stdexcept>

#include "Server/Source/sessions/tests/DispatcherHarness.h"
#include "Server/Source/sessions/tests/SessionFixture.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server::sessiontests {
namespace {

using server::testing::TTestClient;

// One row of the decision table: what the client sends, what the PBX look-up holds for the number,
// and the expected outcome.
struct TDeferredCase {
    const char* Name;
    const char* Extension;
    const char* Mac;
    const char* Password;
    int32_t Answer;         // -1: logged on
    const char* Device;     // the connection's MAC address afterwards ("" when refused)
    size_t ListedDevices;   // device line records sent with the refusal
    int32_t Lookups;        // how often the PBX was asked
};

class DeferredLogonTest : public ::testing::Test, public TSessionFixture {
protected:
    // Stands in for the PBX: 2005 has one device, 2007 has two, 2009 throws, and any other number
    // has none.
    void SetUp() override
    {
        AddAgent("AGT000002", "BORIS", "CNSLA");
        sessions.Seams.GetLinesByDN = [this](const std::string& number) {
            // Counted before anything can throw, so the failing look-up of 2009 still counts as
            // one.
            ++lookups_;
            std::vector<TDeviceLine> lines;
            if (number == "2005") lines.push_back({"SEP0000000000A5", "Desk", "2005", "1", "", "", "", ""});
            if (number == "2007") {
                lines.push_back({"SEP0000000000A7", "Left", "2007", "1", "", "", "", ""});
                lines.push_back({"SEP0000000000B7", "Right", "2007", "1", "", "", "", ""});
            }
            if (number == "2009") throw std::runtime_error("lookup failed");
            return lines;
        };
    }
    int32_t lookups_ = 0;
};

// Each case runs the deferred step on a fresh connection, then compares the answer, the number of
// look-ups, the device lines sent and the MAC address kept on the connection.
TEST_F(DeferredLogonTest, DecidesOnTheDeviceLinesOfTheNumber)
{
    // A given name must match a listed device exactly, so the lower-case name is refused with 122
    // although 2005 has that device. Without a name, a single device is taken, two are refused
    // with 122 and none gives 5.
    const TDeferredCase cases[] = {
        {"named device carries the number", "2005", "SEP0000000000A5", "s3cr3tPW", -1, "SEP0000000000A5", 0, 1},
        {"name differs in case only", "2005", "sep0000000000a5", "s3cr3tPW", 122, "", 1, 1},
        {"no name, one device", "2005", "", "s3cr3tPW", -1, "SEP0000000000A5", 0, 1},
        {"no name, two devices", "2007", "", "s3cr3tPW", 122, "", 2, 1},
        {"no name, no device", "2008", "", "s3cr3tPW", 5, "", 0, 1},
        {"name, no device", "2008", "SEP0000000000A5", "s3cr3tPW", 122, "", 0, 1},
        {"name of another number's device", "2007", "SEP0000000000A5", "s3cr3tPW", 122, "", 2, 1},
        {"wrong password: PBX not asked", "2005", "", "wrong", common::ICDEC_INVALIDPASSWORD, "", 0, 0},
        {"look-up raises: answered 0 once", "2009", "", "s3cr3tPW", 0, "", 0, 1},
    };
    int32_t invoke = 10;
    for (const TDeferredCase& k : cases) {
        SCOPED_TRACE(k.Name);
        lookups_ = 0;
        TTestClient client;
        TICDClientConn* c = Connect(client);
        ASSERT_NE(c, nullptr);
        // Set by hand because the harness call takes no client type.
        c->ClientType = 4;
        TDispatcherHarness::RunDeferred(sessions, c, ++invoke, "BORIS", k.Extension, k.Mac, k.Password);
        const auto messages = client.Drain();
        // Comparing the whole vector also proves that there was exactly one answer, which matters
        // most for the row whose look-up throws.
        EXPECT_EQ(Answers(*messages, invoke), std::vector<int32_t>{k.Answer});
        EXPECT_EQ(lookups_, k.Lookups);
        size_t listed = 0;
        // A type 61 message has 16 bytes ahead of its records of 384 bytes each: 784 bytes give
        // (784 - 16) / 384 = 2 lines. Without such a message the count stays 0.
        for (const std::string& m : *messages)
            if (common::GetUInt16(m, 0) == 61) listed = (m.size() - 16) / 384;
        EXPECT_EQ(listed, k.ListedDevices);
        EXPECT_EQ(c->MACAddress.str(), k.Device);
        // All cases log on the same agent, so a successful one must be logged out before the next
        // begins.
        if (k.Answer == -1) Logout(c);
        Drop(client, c);
    }
    // Both refusals answer 122, so only the trace shows that each of the two was reached.
    EXPECT_TRUE(Traced("Error(ICDEC_INVALID_MAC_ADDRESS(2))"));
    EXPECT_TRUE(Traced("Error(ICDEC_INVALID_MAC_ADDRESS)"));
}

TEST_F(DeferredLogonTest, WithoutAPbxClientAnEmptyMacIsRefusedAsUnknownExtension)
{
    // Removes the look-up that SetUp installed. The answer is then 5, the same as for a number
    // without devices.
    sessions.Seams.GetLinesByDN = nullptr;
    TTestClient client;
    TICDClientConn* c = Connect(client);
    ASSERT_NE(c, nullptr);
    c->ClientType = 4;
    TDispatcherHarness::RunDeferred(sessions, c, 7, "BORIS", "2005", "");
    EXPECT_EQ(Answers(*client.Drain(), 7), std::vector<int32_t>{5});
}

}  // namespace
}  // namespace server::sessiontests
