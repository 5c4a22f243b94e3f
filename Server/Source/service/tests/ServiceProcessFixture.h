// The built server as a service process for the end-to-end tests: a
// temporary program folder and registry file, a datagram socket as
// NOTIFY_SOCKET, the program started with that environment and killed if a
// test leaves it running. On request the demo PBX (ctisimd) with the
// registry settings that reach it and the demo rows (the demo setup
// program), as the run script prepares them.
#pragma once

#include "Server/Source/service/tests/PortClient.h"
#include "Server/Source/service/tests/ServiceTestSupport.h"
#include "Server/Source/telephony/TTSAPI.h"
#include "common/protocol/Security.h"
#include "common/protocol/ServicePortRecords.h"
#include "common/tests/LoopbackPeer.h"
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace server::testing {

using namespace std::chrono_literals;

class TServiceProcessFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = common::testsupport::FreeLoopbackPort();
        WriteText(folder_.Path() / "registry.reg",
                  "Windows Registry Editor Version 5.00\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                  "\"Service Port No.\"=dword:" + Hex(port_) +
                      "\n\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                      "\"Automatic Server Start\"=\"NO\"\n");
        notify_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        notifyPath_ = (folder_.Path() / "notify.sock").string();
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", notifyPath_.c_str());
        ASSERT_EQ(::bind(notify_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(notify_);
    }

    static std::string Hex(uint32_t value)
    {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", value);
        return hex;
    }

    void Launch() { ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, pid_), 0); }
    // The lines the programs wrote to stderrFile_ so far.
    std::string Stderr() const { return ReadText(stderrFile_); }
    // Waits until the programs' standard error holds `text`.
    bool WaitForStderr(const std::string& text)
    {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            if (Stderr().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // A program of the build in the test's program folder and registry,
    // with the test's extra environment; its standard output discarded.
    int Spawn(const char* program, pid_t& pid, const char* argument = nullptr)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("BRENVO_", 0) != 0 && v.rfind("NOTIFY_SOCKET=", 0) != 0) env.push_back(v);
        }
        env.push_back("BRENVO_HOME=" + folder_.Path().string());
        env.push_back("BRENVO_REGISTRY=" + (folder_.Path() / "registry.reg").string());
        env.push_back("NOTIFY_SOCKET=" + notifyPath_);
        env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
        // The server's start-up report is not the test's output.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // What it tells its terminal, when the test reads it.
        if (!stderrFile_.empty())
            posix_spawn_file_actions_addopen(&actions, 2, stderrFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return spawned;
    }
    // The notifications received so far.
    std::vector<std::string> Notifications(std::chrono::milliseconds wait = 0ms)
    {
        pollfd pfd{notify_, POLLIN, 0};
        while (::poll(&pfd, 1, static_cast<int>(wait.count())) > 0) {
            char buf[1024];
            const ssize_t n = ::recv(notify_, buf, sizeof buf, 0);
            if (n <= 0) break;
            notes_.emplace_back(buf, static_cast<size_t>(n));
            wait = 0ms;
        }
        return notes_;
    }
    bool WaitForNotification(const std::string& text)
    {
        // The deadline only bounds a hang: a loaded machine starts slowly.
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& n : Notifications(200ms))
                if (n == text) return true;
        }
        return false;
    }
    int WaitForExit()
    {
        int status = 0;
        for (const auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(50ms);
        }
        return -2;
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

    TTempFolder folder_;
    uint16_t port_ = 0;
    int notify_ = -1;
    std::string notifyPath_;
    std::vector<std::string> notes_;
    std::vector<std::string> extraEnv_;
    // Standard error of the programs started from now on, appended to this
    // file; empty: the test's own.
    std::string stderrFile_;
    std::unique_ptr<ctisim::TCtiSimDaemon> pbx_;
    pid_t pid_ = -1;
};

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
