// The main window as the program starts it, on a registry file in a folder
// of the test's own, and (where a test asks) connected and logged on at a
// fake server on loopback. What differs between the window's tests is set
// on the fixture: the settings a previous run left, the logon record the
// server answers with, the window's options, and how the boxes are answered.
#pragma once

#include "console/link/IPermissions.h"
#include "console/link/testing/TFakeServer.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TRegistryObject.h"
#include "console/model/testing/FakeConsole.h"
#include "console/model/testing/PumpEvents.h"

#include "common/protocol/AgentRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/TICDAgentCallData.h"
#include "common/tests/ReadFileText.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace console::testing {

// Runs the GUI thread's events until `done` or the limit; whether it came.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return console::testing::PumpEventsUntil(done, limit);
}

// The text of every file under `folder` but the registry's (the logs).
inline std::string ReadLogs(const std::filesystem::path& folder)
{
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".reg") continue;
        all += common::testsupport::ReadFileText(entry.path());
    }
    return all;
}

// A call event as the server sends it for the operator AGT1 at 2001: an
// inbound call from outside to the operator, the operator's own outgoing
// call to 2002, or (with `queue`) an inbound call waiting in that queue.
inline std::string ServerCallEvent(int32_t id, uint16_t status, bool outbound = false, const std::string& queue = {})
{
    common::TICDAgentCallData call;
    call.CallIdentifier = id;
    call.CallCLI = outbound ? "2001" : "01632960001";
    call.CallDDI = outbound ? "2002" : "2000";
    call.CallType = !outbound;
    call.CallInstigationData = "AGT1";
    call.CallDestinationUnique = queue;
    std::vector<uint8_t> image;
    common::WriteComponentImage(call, image);
    const std::string body(image.begin(), image.end());
    common::TCallInformationHead head;
    head.Category = outbound ? 4 : 1;
    head.Status = status;
    head.Instance = 1;
    head.Length = static_cast<int32_t>(common::CallInformationHeadSize + body.size() - 8);
    std::string out;
    common::AppendCallInformationHead(out, head);
    return out + body;
}

// The server's word on the operator AGT1's availability (0 unavailable,
// 2 available).
inline std::string AgentStateEvent(uint16_t state)
{
    common::TAgentStateRecord record;
    record.State = state;
    record.AgentReference = "AGT1";
    std::string out;
    common::AppendAgentStateRecord(out, record);
    return out;
}

// The operator's rights: every right of the one feature, nothing else.
class TOneFeatureRight : public IPermissions {
public:
    explicit TOneFeatureRight(std::string feature) : feature_(std::move(feature)) {}
    void GetCommunityInstancePermissions(std::string_view, std::string_view, bool& read, bool& write) const override
    {
        read = write = false;
    }
    void GetFeaturePermissions(std::string_view feature, std::string_view, std::string_view, bool& create,
                               bool& del, bool& read, bool& write) const override
    {
        create = del = read = write = feature == feature_;
    }
    void KeepRecord(const common::TRecordSetLayout&, const common::TSetRow&) override {}

private:
    std::string feature_;
};

class LoggedOnWindowFixture : public ::testing::Test {
protected:
    // `prefix` names the test's temporary folder (with the process and the
    // test's name after it).
    explicit LoggedOnWindowFixture(std::string prefix) : prefix_(std::move(prefix))
    {
        logonReply.AgentReference = "AGT1";
        logonReply.DeviceNumber = "2001";
    }

    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               (prefix_ + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        registry_ = (dir_ / "registry.reg").string();
        // The logon is answered with `logonReply` as it is when the request
        // comes, or refused with `refuseLogonWith` when that is not 0.
        server.OnRequest(common::crtClientLogon, [this](const TReceivedRecord& request) {
            std::string out;
            if (refuseLogonWith != 0) {
                common::AppendFailure(out, static_cast<int32_t>(request.Header.InvokeId), refuseLogonWith);
                return std::vector<std::string>{out};
            }
            common::TAgentLogonRecord record = logonReply;
            record.Header = {common::artAgentLogon, common::rscData, request.Header.InvokeId};
            common::AppendAgentLogonRecord(out, record);
            return std::vector<std::string>{out};
        });
    }
    void TearDown() override
    {
        StopWindow();
        std::filesystem::remove_all(dir_);
    }

    // What differs between the tests' windows: extra options, the answers
    // to the boxes.
    virtual void AdjustOptions(TConsoleFormOptions&) {}
    virtual int Answer(const TPromptRequest&) { return mrYes; }

    // Settings as a previous run of the console left them.
    void StoreSettings(const std::function<void(TRegistryObject&)>& change)
    {
        TStringConstants texts;
        texts.UpdateStrings();
        TColumnCatalogues catalogues(texts);
        TFakeConsoleWindow window;
        TRegistryObject settings(texts, &window, nullptr, registry_);
        settings.SetCatalogues(&catalogues);
        settings.ReadRegistrySettings();
        change(settings);
        settings.WriteRegistrySettings();
    }

    // The window through its real start-up; its result is left to the test.
    void MakeWindow()
    {
        TConsoleFormOptions options;
        options.RegistryFile = registry_;
        options.LanguageFile = (dir_ / "cremula.sib").string();
        options.ServerLinkFactory = [this] {
            auto made = std::make_unique<TAgentServerLink>();
            link = made.get();
            return made;
        };
        options.Answerer = [this](const TPromptRequest& r) { return Answer(r); };
        AdjustOptions(options);
        form = std::make_unique<TConsoleForm>(loop_, std::move(options));
    }
    // The window started as it must be.
    void StartWindow()
    {
        MakeWindow();
        ASSERT_EQ(form->StartResult(), 0);
    }
    // Connects the window's link to the fake server and logs on there.
    void LogOn()
    {
        ASSERT_EQ(link->ICDConnect(ctAddress, "127.0.0.1", server.Port()), 0);
        ASSERT_TRUE(PumpUntil([&] { return link->Connected(); }));
        int32_t invoke = 0;
        ASSERT_EQ(link->Agent().ConsoleAgentLogin("demo1", "pw", 1, "", "2001", 0, invoke), 0);
        ASSERT_TRUE(PumpUntil([&] { return link->LoggedIn(); }));
    }
    void StartLoggedOn()
    {
        ASSERT_NO_FATAL_FAILURE(StartWindow());
        ASSERT_NO_FATAL_FAILURE(LogOn());
    }
    // Closes the window (without its question) if it is there.
    void StopWindow()
    {
        if (!form) return;
        form->CloseWithoutAsking = true;
        form.reset();
    }

    std::filesystem::path dir_;
    std::string registry_;
    TQtMessageLoop loop_;
    TFakeServer server;
    common::TAgentLogonRecord logonReply;
    int32_t refuseLogonWith = 0;
    TAgentServerLink* link = nullptr;
    std::unique_ptr<TConsoleForm> form;

private:
    std::string prefix_;
};

}  // namespace console::testing
