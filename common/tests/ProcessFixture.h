// A built program as a child process for the end-to-end tests of any of the
// programs: a temporary program folder and registry file (with a free
// loopback service port), a datagram socket as NOTIFY_SOCKET, the program
// started with that environment and killed if a test leaves it running.
// The program paths come from the test's BrenvoTestPaths.h.
#pragma once

#include "common/tests/LoopbackPeer.h"
#include "common/tests/ReplaceFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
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

    void SetUp() override
    {
        port_ = FreeLoopbackPort();
        WriteText(folder_.Path() / "registry.reg",
                  "Windows Registry Editor Version 5.00\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                  "\"Service Port No.\"=dword:" + Hex(port_) + "\n");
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
    static std::string ReadText(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string Hex(uint32_t value)
    {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", value);
        return hex;
    }

    // `text` with every `from` made `to`.
    static std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
    {
        for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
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
        return SpawnIn(folder_.Path(), program, pid, argument);
    }
    // Runs a set-up program (the demo setup) for this case and waits for it;
    // false with the reason in `error` when it fails. What it makes depends
    // only on the databases the registry names and on the environment, which
    // `key` must tell apart: the first case of a key in this test program
    // runs it in a folder of its own with a copy of the case's registry, and
    // every case of the key gets copies of the files it added there and the
    // values it appended to the registry. A program that rewrites what the
    // registry held is run in the case's folder every time. A database on a
    // server is the caller's to copy.
    bool RunSetupOnce(const char* program, const std::string& key, std::string& error)
    {
        auto& made = SetupTemplates()[key];
        if (!made) {
            auto fresh = std::make_unique<TSetupTemplate>();
            const auto& dir = fresh->Folder.Path();
            const std::string registry = ReadText(folder_.Path() / "registry.reg");
            WriteText(dir / "registry.reg", registry);
            std::vector<std::filesystem::path> before;
            for (const auto& entry : std::filesystem::directory_iterator(dir)) before.push_back(entry.path());
            if (!RunAndWait(dir, program, error)) return false;
            const std::string after = ReadText(dir / "registry.reg");
            if (after.rfind(registry, 0) != 0) {
                // It rewrote what was there: run where the case's registry is.
                fresh->PerCase = true;
            } else {
                // The values it added (its defaults), added to each case's.
                fresh->RegistryAdded = after.substr(registry.size());
                for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                    const std::string name = entry.path().filename().string();
                    if (std::find(before.begin(), before.end(), entry.path()) == before.end() &&
                        name.rfind("registry.reg", 0) != 0)
                        fresh->Made.push_back(entry.path());
                }
            }
            made = std::move(fresh);
        }
        if (made->PerCase) return RunAndWait(folder_.Path(), program, error);
        if (!made->RegistryAdded.empty())
            WriteText(folder_.Path() / "registry.reg", ReadText(folder_.Path() / "registry.reg") + made->RegistryAdded);
        for (const auto& path : made->Made) {
            std::error_code ec;
            std::filesystem::copy(path, folder_.Path() / path.filename(),
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing,
                                  ec);
            if (ec) {
                error = "cannot copy " + path.string() + ": " + ec.message();
                return false;
            }
        }
        return true;
    }
    // A program of the build with `home` as its program folder and the
    // registry file there, otherwise as Spawn.
    int SpawnIn(const std::filesystem::path& home, const char* program, pid_t& pid, const char* argument = nullptr)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("BRENVO_", 0) != 0 && v.rfind("NOTIFY_SOCKET=", 0) != 0) env.push_back(v);
        }
        env.push_back("BRENVO_HOME=" + home.string());
        env.push_back("BRENVO_REGISTRY=" + (home / "registry.reg").string());
        env.push_back("NOTIFY_SOCKET=" + notifyPath_);
        env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
        // The program's start-up report is not the test's output.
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

    // What a set-up program made once, for the later cases of its key; the
    // folders go when the test program ends.
    struct TSetupTemplate {
        TProcessFolder Folder;
        std::vector<std::filesystem::path> Made;
        std::string RegistryAdded;
        bool PerCase = false;
    };
    static std::map<std::string, std::unique_ptr<TSetupTemplate>>& SetupTemplates()
    {
        static std::map<std::string, std::unique_ptr<TSetupTemplate>> templates;
        return templates;
    }
    bool RunAndWait(const std::filesystem::path& home, const char* program, std::string& error)
    {
        pid_t pid = -1;
        if (SpawnIn(home, program, pid) != 0) {
            error = std::string("cannot start ") + program;
            return false;
        }
        int status = -1;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            error = std::string(program) + " failed: " + Stderr();
            return false;
        }
        return true;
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
};

}  // namespace common::testsupport
