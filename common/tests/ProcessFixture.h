// A built program as a child process for the end-to-end tests of any of the
// programs: a temporary program folder and registry file (with a free
// loopback service port), a datagram socket as NOTIFY_SOCKET, the program
// started with that environment and killed if a test leaves it running or
// its process ends.
// The program paths come from the test's BrenvoTestPaths.h.
#pragma once

#include "common/tests/LoopbackPeer.h"
#include "common/tests/ReadFileText.h"
#include "common/tests/ReplaceFile.h"
#include "common/tests/TiedChild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace common::testsupport {

// A temporary folder, removed with its content.
class TProcessFolder {
public:
    TProcessFolder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "brenvo-service-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    ~TProcessFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TProcessFolder(const TProcessFolder&) = delete;
    TProcessFolder& operator=(const TProcessFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

class TProcessFixture : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;
    // The service client's password of the folder (the server refuses every
    // registration while none is set), and its scrambled form as the
    // registry holds it.
    static constexpr const char* kServiceClientPassword = "FixtureServiceKey7";
    static constexpr const char* kScrambledServiceClientPassword = "EjwsvqfTfqujdfLfz8";

    // A registry file for a library the test runs in its own process,
    // holding the folder's service client password alone (so that it
    // registers with the server); its path.
    std::string WriteLibraryRegistry()
    {
        const std::filesystem::path path = folder_.Path() / "library.reg";
        WriteLibraryRegistry(path);
        return path.string();
    }
    // The same registry at a path of the caller's (whose classes are then
    // registered in it).
    static void WriteLibraryRegistry(const std::filesystem::path& path)
    {
        WriteText(path, "Windows Registry Editor Version 5.00\n\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                        "\"Service Client Password\"=\"" + std::string(kScrambledServiceClientPassword) + "\"\n");
    }

    void SetUp() override
    {
        // A daemon the test starts in the folder (with "--daemon" or through
        // a service control) is killed if the test's process ends first.
        KillDaemonsOfFolderWithThisProcess(folder_.Path().string());
        port_ = FreeLoopbackPort();
        WriteText(folder_.Path() / "registry.reg",
                  "Windows Registry Editor Version 5.00\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                  "\"Service Port No.\"=dword:" + Hex(port_) + "\n"
                  "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                  "\"Service Client Password\"=\"" + std::string(kScrambledServiceClientPassword) + "\"\n");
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
        for (const pid_t daemon : daemons_) {
            ::kill(daemon, SIGKILL);
            ForgetAtExit(daemon);
        }
        daemons_.clear();
        ::close(notify_);
        // A failed test shows what the program said last: a sanitizer's
        // report or an error that ended it is often the only trace of why.
        if (HasFailure() && !stderrFile_.empty()) {
            std::string text = Stderr();
            constexpr size_t kShown = 24000;
            // A sanitizer's report is shown from its start; other output
            // by its end.
            const size_t report = text.find("Sanitizer");
            if (report != std::string::npos) {
                const size_t line = text.rfind('\n', report);
                text = text.substr(line == std::string::npos ? 0 : line + 1, kShown);
            } else if (text.size() > kShown) {
                text = "...\n" + text.substr(text.size() - kShown);
            }
            if (!text.empty()) std::fprintf(stderr, "The program's standard error (%s):\n%s\n", stderrFile_.c_str(), text.c_str());
        }
    }

    // Replaces the file whole: a program may read it while the test
    // rewrites it (the registry of a running program).
    static void WriteText(const std::filesystem::path& path, const std::string& text)
    {
        if (!ReplaceFileText(path, text)) ADD_FAILURE() << "cannot write " << path;
    }
    static std::string ReadText(const std::filesystem::path& path) { return ReadFileText(path); }
    static std::string Hex(uint32_t value)
    {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", value);
        return hex;
    }

    // The lines the programs wrote to stderrFile_ so far.
    std::string Stderr() const { return ReadText(stderrFile_); }
    // Waits until the programs' standard error holds `text`.
    bool WaitForStderr(const std::string& text)
    {
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < until) {
            if (Stderr().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
        // The program's start-up report is not the test's output.
        TChildFiles files;
        files.Open(1, "/dev/null", O_WRONLY, 0);
        // What it tells its terminal, when the test reads it.
        if (!stderrFile_.empty()) files.Open(2, stderrFile_, O_WRONLY | O_CREAT | O_APPEND, 0600);
        // It ends with the test's process, whatever ends that.
        return SpawnTiedChild(pid, program, argv, envp.data(), files);
    }
    // A daemon the program detached (its pid file's pid): killed when the
    // test ends, or with the test's process if that ends first.
    void WatchDaemon(pid_t daemon)
    {
        KillWithThisProcess(daemon);
        daemons_.push_back(daemon);
    }
    // Once the test has seen the daemon end.
    void DaemonEnded(pid_t daemon)
    {
        ForgetAtExit(daemon);
        std::erase(daemons_, daemon);
    }
    // The notifications received so far.
    std::vector<std::string> Notifications(std::chrono::milliseconds wait = std::chrono::milliseconds(0))
    {
        pollfd pfd{notify_, POLLIN, 0};
        while (::poll(&pfd, 1, static_cast<int>(wait.count())) > 0) {
            char buf[1024];
            const ssize_t n = ::recv(notify_, buf, sizeof buf, 0);
            if (n <= 0) break;
            notes_.emplace_back(buf, static_cast<size_t>(n));
            wait = std::chrono::milliseconds(0);
        }
        return notes_;
    }
    bool WaitForNotification(const std::string& text)
    {
        // The deadline only bounds a hang: a loaded machine starts slowly.
        const auto until = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < until) {
            for (const auto& n : Notifications(std::chrono::milliseconds(200)))
                if (n == text) return true;
        }
        return false;
    }
    int WaitForExit()
    {
        int status = 0;
        for (const auto until = Clock::now() + std::chrono::seconds(120); Clock::now() < until;) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -2;
    }

    TProcessFolder folder_;
    uint16_t port_ = 0;
    int notify_ = -1;
    std::string notifyPath_;
    std::vector<std::string> notes_;
    std::vector<std::string> extraEnv_;
    // Standard error of the programs started from now on, appended to this
    // file; empty: the test's own.
    std::string stderrFile_;
    pid_t pid_ = -1;
    std::vector<pid_t> daemons_;
};

}  // namespace common::testsupport
