// The built server as a service process for the end-to-end tests, on the
// shared process fixture (program folder, registry, NOTIFY_SOCKET). On
// request the demo PBX (ctisimd) with the registry settings that reach it
// and the demo rows (the demo setup program), as the run script prepares
// them.
#pragma once

#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/service/tests/PortClient.h"
#include "Server/Source/service/tests/ServiceTestSupport.h"
#include "Server/Source/telephony/CommonTelephony.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/Security.h"
#include "common/protocol/ServicePortRecords.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/DemoSetupCache.h"
#include "common/tests/LoopbackPeer.h"
#include "common/tests/ProcessFixture.h"
#include "common/tests/ReadFileText.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"
#include "BrenvoTestPaths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace server::testing {

using namespace std::chrono_literals;

class TServiceProcessFixture : public common::testsupport::TProcessFixture {
protected:
    void SetUp() override
    {
        TProcessFixture::SetUp();
        if (HasFatalFailure()) return;
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                      "\"Automatic Server Start\"=\"NO\"\n");
    }

    void Launch() { ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, pid_), 0); }
    // Once the launched server is ready: its system started over the
    // service port.
    void StartOverServicePort()
    {
        ASSERT_TRUE(WaitForNotification("READY=1"));
        TPortClient service(ConnectTo("127.0.0.1", port_));
        ASSERT_TRUE(service.WaitForStatus(ssStopped));
        ASSERT_TRUE(service.Send(EncodeHeaderOnly(etStartServer, 0, 1)));
        ASSERT_TRUE(service.WaitForStatus(ssRunning));
    }
    // Takes the folder's service client password out of the registry: the
    // built-in default is in force again.
    void ForgetServiceClientPassword()
    {
        const auto registry = folder_.Path() / "registry.reg";
        std::string text = ReadText(registry);
        const size_t line = text.find("\"Service Client Password\"");
        ASSERT_NE(line, std::string::npos);
        text.erase(line, text.find('\n', line) + 1 - line);
        WriteText(registry, text);
    }
    std::string StatusFile() { return ReadText(folder_.Path() / "obrantis.status"); }

    // The demo PBX (ctisimd) with `devices` after its CT user line, the
    // registry settings that log the server on to it, a client protocol port
    // of its own (returned) and the demo rows written by the demo setup
    // program. The PBX lives as long as the fixture. `fullCTLogging`: every
    // device of the PBX monitored, as in the demo; else only those the
    // configuration gives a class.
    uint16_t PrepareDemo(const std::string& devices, bool fullCTLogging = true)
    {
        const std::string password = "DemoLink";
        pbx_ = std::make_unique<ctisim::TCtiSimDaemon>(CTISIMD_PATH,
                                                       "user name=DEMOCTS password=" + password + "\n" + devices);
        std::string error;
        if (!pbx_->Start(error)) {
            ADD_FAILURE() << error;
            return 0;
        }
        std::filesystem::copy_file(KTTAPI2X_PATH, folder_.Path() / "libkttapi2x.so");
        extraEnv_.push_back("CTISIM_SOCKET=" + pbx_->SocketPath());
        const uint16_t clientPort = common::testsupport::FreeLoopbackPort();
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                      "\"CT Driver Name\"=\"" + std::string(TTSAPI::kDriver2xName) + "\"\n"
                      "\"CT User Name\"=\"DEMOCTS\"\n"
                      "\"CT User Password\"=\"" + common::EncodeText(password, common::kPasswordScrambleKey) + "\"\n"
                      "\"Server Port No.\"=dword:" + Hex(clientPort) + "\n"
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Host PBX Configuration]\n"
                      "\"Full CT Logging Mode\"=\"" + (fullCTLogging ? "YES" : "NO") + "\"\n");
        // With the embedded databases of the folder (no database key in its
        // registry) and no demo passwords every such test gets the same rows:
        // a copy of one run of the demo setup. A test that points a database
        // elsewhere, gives passwords or has written rows of its own into the
        // folder's databases first runs it.
        const std::string registry = ReadText(folder_.Path() / "registry.reg");
        bool demoEnvironment = false;
        for (const std::string& v : extraEnv_) demoEnvironment = demoEnvironment || v.rfind("BRENVO_DEMO_", 0) == 0;
        const bool ownRows = std::filesystem::exists(folder_.Path() / "config.db") ||
                             std::filesystem::exists(folder_.Path() / "logging.db");
        if (!demoEnvironment && !ownRows && registry.find("Configuration Database]") == std::string::npos &&
            registry.find("Logging Database]") == std::string::npos &&
            registry.find("\"Administrator Default Password\"") == std::string::npos) {
            if (!common::testsupport::CopyOfSetup(OBRANTIS_DEMO_SETUP, {}, folder_.Path(), error)) {
                ADD_FAILURE() << "the demo setup failed: " << error;
                return 0;
            }
            return clientPort;
        }
        pid_t setup = -1;
        if (Spawn(OBRANTIS_DEMO_SETUP, setup) != 0) {
            ADD_FAILURE() << "the demo setup cannot be started";
            return 0;
        }
        int status = -1;
        if (::waitpid(setup, &status, 0) != setup || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << "the demo setup failed";
            return 0;
        }
        return clientPort;
    }

    std::unique_ptr<ctisim::TCtiSimDaemon> pbx_;
};

// The demo PBX's trunk, gateway and first agent's phone, and the same with
// the second agent's phone and the operator's.
inline constexpr const char* kTrunkGatewayAndAgent =
    "device number=9000 kind=trunk name=Trunk\n"
    "device number=2000 kind=gateway name=Demo%20gateway\n"
    "device number=2001 kind=phone name=Demo%20agent%20one\n";
inline constexpr const char* kTrunkGatewayAndPhones =
    "device number=9000 kind=trunk name=Trunk\n"
    "device number=2000 kind=gateway name=Demo%20gateway\n"
    "device number=2001 kind=phone name=Demo%20agent%20one\n"
    "device number=2002 kind=phone name=Demo%20agent%20two\n"
    "device number=2003 kind=phone name=Operator\n";

// A request record of `size` bytes: its header, then zeros.
inline std::string ZeroedRequest(uint16_t type, uint32_t invoke, size_t size)
{
    std::string r;
    common::AppendRecordHeader(r, {type, common::rscRequest, invoke});
    r.resize(size, '\0');
    return r;
}

// A client logon of `login` at the phone `extension` as a client sends it:
// an agent's unless `clientType` says otherwise, with `password` (scrambled
// as clients send it).
inline std::string LogonMessage(const std::string& login, const std::string& extension, uint32_t invoke = 1,
                                uint16_t clientType = 0, const std::string& password = "")
{
    common::TClientLogonRecord logon;
    logon.InvokeId = invoke;
    logon.ClientType = clientType;
    logon.LoginName = login;
    logon.Password = common::EncodeText(password, common::kPasswordScrambleKey);
    logon.Extension = extension;
    logon.ExtensionPhoneType = 1;
    std::string message;
    common::AppendClientLogon(message, logon);
    return message;
}

// The demo PBX's call whose parties include each "device:state" given (its
// state dump), -1 when none comes within the wait (a failure shows what the
// PBX holds).
inline int32_t PbxCallWith(ctisim::TCtiSimClient& control, std::initializer_list<std::string> parties,
                           std::chrono::seconds wait = 120s)
{
    for (const auto until = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < until;) {
        std::istringstream lines(control.State());
        for (std::string line; std::getline(lines, line);) {
            bool all = line.rfind("call id=", 0) == 0;
            for (const std::string& p : parties) all = all && line.find(" party=" + p) != std::string::npos;
            if (all) return std::stoi(line.substr(8));
        }
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no call with those parties:\n" << control.State();
    return -1;
}

// A control command to the demo PBX as a user types it; with `call`, the
// call its answer names.
inline bool PbxDo(ctisim::TCtiSimClient& control, const std::vector<std::string>& words, int32_t* call = nullptr)
{
    const ctisim::TCtiSimClient::TReply reply = control.Command(words);
    return reply.Rc == 0 && (!call || reply.Line.Int("call", *call, -1));
}

// The runtime log's text: every file of the folder whose name begins with
// "run" ("Logging File Name" run.log and its rotations).
inline std::string RunLogText(const std::filesystem::path& folder)
{
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("run", 0) == 0) text += common::testsupport::ReadFileText(entry.path());
    return text;
}
inline int Occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Writes rows into the demo's configuration database before the server's
// start.
inline void WriteConfigurationRows(const std::filesystem::path& folder, const std::vector<std::string>& rows)
{
    TICDDatabases databases;
    common::testing::FillSQLite(*databases.StaticDatabase, (folder / "config.db").string());
    databases.StaticDatabase->Disabled = false;
    ASSERT_EQ(databases.ConnectStaticDatabase(), 0);
    common::TSQLDatabaseConnectionItem& c = *databases.ConnectionOf(icddtStatic);
    for (const std::string& sql : rows) {
        std::scoped_lock lock(c);
        int32_t code = 0;
        c.ExecSQL(sql, code, 3, "test");
        EXPECT_EQ(code, 0) << sql;
    }
    databases.DisconnectDatabases(false);
}

// The lines of one report, read until its closing pair of lines follows
// the line `last` (the report's last group).
inline std::vector<std::string> ReadReport(TPortClient& client, uint32_t invoke, const std::string& last,
                                           const std::string& closing)
{
    bool inLast = false;
    std::vector<std::string> lines;
    common::TServicePortBytes r;
    while (client.Read(r)) {
        common::TServicePortHeader h;
        if (!common::DecodeServicePortHeader(r.data(), r.size(), h) || h.InvokeId != invoke) continue;
        std::string text;
        if (h.EventType != common::etInformationText || !common::DecodeTextRecord(r.data(), r.size(), text)) continue;
        lines.push_back(text);
        if (text.rfind(last, 0) == 0) inLast = true;
        if (inLast && lines.size() >= 2 && lines[lines.size() - 2] == closing && text == " ") break;
    }
    return lines;
}

}  // namespace server::testing
