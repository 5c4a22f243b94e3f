/*
 * Starts recsimd as a child process, learns its port from the file its standard output goes to,
 * and talks to it over the control socket. Start counts as done only when a "state" command has
 * been answered. A positive pid_ means a child that has not been reaped yet; Stop and Kill both
 * end in Wait, which clears it.
 */
#include "tools/recsim/client/TRecSimDaemon.h"

#include "common/tests/TiedChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace recsim {

TRecSimDaemon::TRecSimDaemon(std::string program) : program_(std::move(program))
{
    // mkdtemp replaces the X's in place, so the pattern must be a writable array. If it fails,
    // folder_ stays empty and Start refuses to run.
    char pattern[] = "/tmp/recsim.XXXXXX";
    if (const char* folder = ::mkdtemp(pattern)) folder_ = folder;
    socket_ = folder_ + "/recsim.sock";
    log_ = folder_ + "/recsimd.log";
    portFile_ = folder_ + "/port.txt";
}

TRecSimDaemon::~TRecSimDaemon()
{
    Stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool TRecSimDaemon::Start(std::string& error, uint16_t port, std::chrono::milliseconds deadline)
{
    if (pid_ > 0) return true;
    if (folder_.empty()) return error = "no temporary folder", false;
    // After a successful start port_ holds the real port, so a restart with 0 asks for the same
    // one again.
    if (port == 0) port = port_;
    ::unlink(portFile_.c_str());
    common::testsupport::TChildFiles files;
    // Standard output is truncated for a new port line, while the log is appended to and so spans
    // restarts.
    files.Open(1, portFile_, O_WRONLY | O_CREAT | O_TRUNC, 0600).Open(2, log_, O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> args = {program_, "--port", std::to_string(port), "--socket", socket_, "--verbose"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // It ends with the test's process, whatever ends that.
    const int rc = common::testsupport::SpawnTiedChild(pid_, program_.c_str(), argv.data(), environ, files);
    if (rc != 0) {
        pid_ = -1;
        return error = "cannot start " + program_, false;
    }
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(portFile_);
        std::string line;
        int32_t number = 0;
        // The file may still be missing or empty; then this round fails and the loop tries again
        // 10 ms later.
        if (std::getline(in, line) && line.starts_with("port=") && ctisim::ParseInt32(line.substr(5), number)) {
            ctisim::TCtiSimClient probe;
            std::string ignored;
            if (probe.Connect(socket_, ignored) && probe.Command("state").Rc == 0) {
                port_ = static_cast<uint16_t>(number);
                return true;
            }
        }
        int status = 0;
        // waitpid has reaped the child here, so pid_ must be cleared: a later Stop could otherwise
        // signal a reused process id.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return error = "recsimd ended at start: " + Log(), false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return error = "recsimd did not answer in time", false;
}

// Blocks without a deadline until the child ends. Returns its exit code, or -1 if a signal ended
// it.
int TRecSimDaemon::Wait()
{
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TRecSimDaemon::Stop()
{
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    return Wait();
}

void TRecSimDaemon::Kill()
{
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Wait();
}

std::string TRecSimDaemon::Log() const
{
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int32_t TRecSimDaemon::Command(const std::vector<std::string>& words)
{
    ctisim::TCtiSimClient client;
    std::string error;
    if (!client.Connect(socket_, error)) return -1000;
    const auto reply = client.Command(words);
    return reply.Error.empty() ? reply.Rc : -1000;
}

std::vector<ctisim::TCtiSimLine> TRecSimDaemon::Commands()
{
    ctisim::TCtiSimClient client;
    std::string error;
    if (!client.Connect(socket_, error)) return {};
    return client.StateLines("command");
}

}  // namespace recsim
