// The reports' fixture: a running fake server whose configuration the test
// fills, report requests handled by the service object's event pass, and
// the answer split into its confirmation or failure and its lines.
#pragma once

#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/service/tests/ServiceTestSupport.h"
#include "common/platform/VersionInfo.h"
#include "common/protocol/Security.h"
#include "BrenvoTestPaths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace server::testing {

// Fixed answers for the thread blocks.
class TFixedThreadInformation final : public IThreadInformation {
public:
    int32_t Priority(const TReportThread& t) override
    {
        if (t.Name == FailingThread) throw std::runtime_error("no priority");
        return PriorityValue;
    }
    bool Times(const TReportThread& t, TThreadTimes& times) override
    {
        if (t.Name == TimelessThread) return false;
        times = Values;
        return true;
    }
    int32_t PriorityValue = 1;
    std::string FailingThread;
    std::string TimelessThread;
    TThreadTimes Values{0x01DB4D2A12345678ULL, 0, 0x00000001000000FFULL, 5000000};
};

struct TReportAnswer {
    bool Confirmed = false;
    int Failure = 0;  // the failure code, 0 for none
    std::vector<std::string> Lines;
    size_t Records = 0;
};

class TReportFixture : public TServiceFixture {
protected:
    void SetUp() override
    {
        TServiceFixture::SetUp();
        auto info = std::make_unique<TFixedThreadInformation>();
        Info = info.get();
        object_->SetThreadInformation(std::move(info));
        Client = Connect();
        Take(Client);
    }
    // Starts the fake server and gives it the configuration to report.
    TFakeMainThread& StartServer()
    {
        Send(Client, common::EncodeHeaderOnly(common::etStartServer, 0, 900));
        EXPECT_TRUE(Pass());
        Take(Client);
        return *Threads.back();
    }
    TReportAnswer Ask(uint16_t type, uint16_t subCode = 0, uint32_t invoke = 77)
    {
        Send(Client, common::EncodeHeaderOnly(type, subCode, invoke));
        EXPECT_TRUE(Pass());
        TReportAnswer answer;
        for (const auto& r : Take(Client)) {
            const auto h = HeaderOf(r);
            // The status broadcasts of a server that changes state meanwhile.
            if (h.EventType == common::etServerStatus) continue;
            ++answer.Records;
            EXPECT_EQ(h.InvokeId, invoke);
            uint16_t code = 0;
            std::string text;
            if (h.EventType == common::etConfirmation) {
                EXPECT_TRUE(answer.Lines.empty()) << "the confirmation comes first";
                answer.Confirmed = true;
            } else if (common::DecodeFailure(r.data(), r.size(), code)) {
                answer.Failure = code;
            } else if (h.EventType == common::etInformationText && common::DecodeTextRecord(r.data(), r.size(), text)) {
                answer.Lines.push_back(text);
            } else {
                ADD_FAILURE() << "unexpected record type " << h.EventType;
            }
        }
        return answer;
    }
    static std::string Joined(const std::vector<std::string>& lines)
    {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
    // Compares with the golden file of that name.
    static void ExpectGolden(const std::vector<std::string>& lines, const std::string& name)
    {
        const std::string path = std::string(BRENVO_TEST_DATA) + "/reports/" + name + ".txt";
        // The product version is the build's: the golden text names it.
        std::vector<std::string> normal = lines;
        for (auto& line : normal)
            if (line == "  Version: " + common::GetProductVersionText()) line = "  Version: <product version>";
        const std::string produced = Joined(normal);
        if (std::getenv("BRENVO_WRITE_GOLDEN") != nullptr) {
            std::ofstream(path, std::ios::binary) << produced;
            return;
        }
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << "missing golden file " << path;
        std::stringstream expected;
        expected << in.rdbuf();
        EXPECT_EQ(produced, expected.str()) << "golden file " << name;
    }

    TServiceConnection* Client = nullptr;
    TFixedThreadInformation* Info = nullptr;
};

}  // namespace server::testing
