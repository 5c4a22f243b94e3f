// What a client learns of the built server itself: the logon record's device
// configuration and delivery mode, the server information record and the
// client module version answer, all from the registry the server started
// with, and the installation path again after an online registry change.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/ServerRecords.h"
#include "common/protocol/ServicePortRecords.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace server::testing {
namespace {

using namespace common;
using namespace std::chrono_literals;

// Runs the built server as its own process and checks what a client can learn about it. The
// registry text is completed before launch because the server takes its settings from there. A
// service port connection then starts the server, and a client logs on and asks for the server
// information and module versions. Finally the installation path is changed through the service
// port while the server runs, the same client sees the new path, and the server is stopped and
// must exit with 0.
class ServerInformationEndToEndTest : public TServiceProcessFixture {
protected:
    // A module folder with its setup file and installer below `root`.
    static void AddModule(const std::filesystem::path& root, const std::string& module, const std::string& version)
    {
        std::filesystem::create_directories(root / module);
        // Both streams are temporaries that close at the end of their statement, so the files are
        // complete when the function returns.
        std::ofstream(root / module / "setup.ini") << "[" << module << "]\nVersion=" << version
                                                   << "\nSetupFile=setup.exe\n";
        std::ofstream(root / module / "setup.exe") << "installer";
    }

    // The messages that answer `record`.
    static std::deque<std::string> Ask(TTestClient& client, const std::string& record)
    {
        // EXPECT is used since ASSERT can't return from a function that has a result. If the
        // messages can't be read, an empty list is returned and the callers find no answer in it.
        EXPECT_TRUE(client.Send(record));
        const auto messages = client.Drain();
        EXPECT_TRUE(messages.has_value());
        return messages ? *messages : std::deque<std::string>{};
    }

    static std::unique_ptr<TICDServerInformation> ServerInformation(TTestClient& client, int32_t invoke)
    {
        std::string request;
        AppendRecordHeader(request, {srtServerInformation, rscRequest, static_cast<uint32_t>(invoke)});
        const std::deque<std::string> messages = Ask(client, request);
        // A request that succeeded is answered with -1 for its invoke number; the refusals seen in
        // ModuleVersion give an error code there instead.
        EXPECT_EQ(Answers(messages, invoke), std::vector<int32_t>{-1});
        for (const std::string& m : messages) {
            // A fresh record for each message, so a decode that fails partway leaves nothing
            // behind in the one returned. The length is checked before the two-byte type is read.
            auto info = std::make_unique<TICDServerInformation>();
            TRecordHeader header;
            size_t used = 0;
            if (m.size() >= 2 && GetUInt16(m, 0) == srtServerInformation &&
                DecodeServerInformationRecord(m, header, *info, used))
                return info;
        }
        return nullptr;
    }

    // The reply to a module version request: the setup file's path, or the
    // failure code as text.
    static std::string ModuleVersion(TTestClient& client, int32_t invoke, const std::string& module)
    {
        TModuleVersionRecord r;
        r.Header = {srtModuleVersion, rscRequest, static_cast<uint32_t>(invoke)};
        r.Name = module;
        r.Version = "1.0";
        std::string request;
        AppendModuleVersionRecord(request, r);
        for (const std::string& m : Ask(client, request)) {
            TModuleVersionRecord reply;
            if (m.size() >= 2 && GetUInt16(m, 0) == srtModuleVersion && DecodeModuleVersionRecord(m, reply))
                return reply.Name + " " + reply.Version;
            // Messages are looked at one by one, so one that belongs to neither the record type
            // nor this invoke number is passed over. A refusal becomes text, which lets the tests
            // compare every outcome as a string.
            const std::vector<int32_t> answers = Answers({m}, invoke);
            if (!answers.empty()) return "failure " + std::to_string(answers.front());
        }
        return "<no answer>";
    }
};

TEST_F(ServerInformationEndToEndTest, AClientReadsTheServersSettingsFromTheRegistry)
{
    const uint16_t clientPort = PrepareDemo("device number=2001 kind=phone\n");
    ASSERT_NE(clientPort, 0);
    const std::filesystem::path installation = folder_.Path() / "Clients";
    AddModule(installation, "Console", "3.1");
    // The new sections are added to the prepared registry text, which is read back before the file
    // is overwritten. This has to happen before Launch. The port is in hexadecimal: 1f90 is 8080,
    // the value expected further down.
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") +
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                  "\"Voice Server Name\"=\"voice.example\"\n"
                  "\"Voice Server Port No.\"=dword:00001f90\n"
                  "\"Client Installation Path\"=\"" + installation.string() + "\"\n"
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Version]\n"
                  "\"Version\"=\"7.4.2\"\n\"Major\"=dword:00000007\n\"Minor\"=dword:00000004\n");
    Launch();
    ASSERT_TRUE(WaitForNotification("READY=1"));
    TPortClient port(ConnectTo("127.0.0.1", port_));
    // The process comes up with its service stopped, so the start request is sent after that
    // status, and the client connects once the service is running.
    ASSERT_TRUE(port.WaitForStatus(ssStopped));
    ASSERT_TRUE(port.Send(EncodeHeaderOnly(etStartServer, 0, 1)));
    ASSERT_TRUE(port.WaitForStatus(ssRunning));

    TTestClient agent;
    ASSERT_TRUE(agent.Connect(clientPort));
    // The logon record (3) carries the device names configuration and the
    // registry's default delivery mode, port to agent.
    bool sawLogonRecord = false;
    const std::deque<std::string> logonAnswers = Ask(agent, LogonMessage("demo1", "2001"));
    ASSERT_EQ(Answers(logonAnswers, 1), std::vector<int32_t>{-1});
    for (const std::string& m : logonAnswers) {
        TAgentLogonRecord r;
        // The logon brings several messages; those of another type, or too short to have one, are
        // skipped, and the flag shows that the record did arrive.
        if (m.size() < 2 || GetUInt16(m, 0) != 3 || !DecodeAgentLogonRecord(m, r)) continue;
        sawLogonRecord = true;
        EXPECT_EQ(r.DeviceConfiguration, 2);
        EXPECT_EQ(r.CallDeliveryMode, 2);
    }
    EXPECT_TRUE(sawLogonRecord);

    const auto info = ServerInformation(agent, 2);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ServerVersion, "7.4.2");
    EXPECT_EQ(info->MajorVersion, 7);
    EXPECT_EQ(info->MinorVersion, 4);
    EXPECT_EQ(info->VoiceServerName, "voice.example");
    EXPECT_EQ(info->VoiceServerPort, 8080);
    EXPECT_EQ(info->DeviceConfiguration, 2);
    EXPECT_EQ(info->LoggingDatabase, "logging.db");
    EXPECT_EQ(info->CTDriverName, TTSAPI::kDriver2xName);
    EXPECT_EQ(info->CTUserName, "DEMOCTS");
    // The logging database's size as the system status check measured it:
    // asked again until the first measurement is in.
    int64_t size = info->LoggingDatabaseSize;
    // Each try uses a new invoke number, so an answer can't be mistaken for an earlier one.
    // Numbers stop at 999, which bounds the wait to 997 tries of 100 ms each and keeps clear of
    // 1001 and up, used below.
    for (int32_t invoke = 3; size <= 0 && invoke < 1000; ++invoke) {
        std::this_thread::sleep_for(100ms);
        const auto again = ServerInformation(agent, invoke);
        ASSERT_TRUE(again);
        size = again->LoggingDatabaseSize;
    }
    EXPECT_GT(size, 0);

    // The module version answer reads the installation path.
    EXPECT_EQ(ModuleVersion(agent, 1001, "Console"), installation.string() + "/Console\\setup.exe 3.1");
    // The installation folder has just the Console module at this point, so this request must
    // fail. The same module is found after the path has changed.
    EXPECT_EQ(ModuleVersion(agent, 1002, "Wallboard"), "failure " + std::to_string(ICDEC_INVALIDCLIENTTYPE));

    // An online change of the installation path reaches the next answer.
    const std::filesystem::path moved = folder_.Path() / "Moved";
    AddModule(moved, "Wallboard", "1.5");
    ASSERT_TRUE(port.Send(EncodeHeaderOnly(etRegistry, rskConfigurationRead, 40)));
    TServiceConfigurationFields fields;
    bool read = false;
    // Reads past other records until the configuration with invoke number 40 arrives. If reading
    // fails first, the loop ends and the check below stops the test.
    for (TServicePortBytes r; !read && port.Read(r);) {
        TServicePortHeader h;
        read = DecodeServicePortHeader(r.data(), r.size(), h) && h.InvokeId == 40 && h.EventType == etRegistry &&
               DecodeConfigurationRecord(r.data(), r.size(), fields);
    }
    ASSERT_TRUE(read);
    // The record is written back as a whole, so it is read first and just this one field changed;
    // the other settings keep their values.
    fields.ClientInstallationPath = moved.string();
    ASSERT_TRUE(port.Send(EncodeConfigurationRecord(rskConfigurationWrite, 41, fields)));
    bool written = false;
    for (TServicePortBytes r; !written && port.Read(r);) {
        TServicePortHeader h;
        // Matches on the invoke number alone, so a refusal also ends the loop and then shows up as
        // a wrong event type instead of a long wait.
        written = DecodeServicePortHeader(r.data(), r.size(), h) && h.InvokeId == 41;
        if (written) EXPECT_EQ(h.EventType, etConfirmation);
    }
    ASSERT_TRUE(written);
    // The expected path mixes separators: the module folder follows a slash and the setup file a
    // backslash, as in the first answer.
    EXPECT_EQ(ModuleVersion(agent, 1003, "Wallboard"), moved.string() + "/Wallboard\\setup.exe 1.5");

    agent.Disconnect();
    ASSERT_TRUE(port.Send(EncodeHeaderOnly(etStopServer, 0, 2)));
    ASSERT_TRUE(port.WaitForStatus(ssStopped));
    // The signal is sent after the service reports that it has stopped, so the exit code is that
    // of an orderly end.
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

}  // namespace
}  // namespace server::testing
