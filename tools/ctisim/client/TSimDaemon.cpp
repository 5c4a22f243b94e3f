/*
 * Runs a simulator as a child process and learns its TCP port from its log. Start first passes
 * port 0, waits until the control socket answers and a "port=" line has appeared, and keeps that
 * number in port_ for later starts. The pid is positive from a successful spawn until the child is
 * reaped, by Start when it ends early or else by Stop. Command and StateLines open a new control
 * connection for each call, so they keep no state between calls.
 */
#include "tools/ctisim/client/TSimDaemon.h"

#include "common/tests/TiedChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ctisim {

TSimDaemon::TSimDaemon(std::string program, std::string name, std::vector<std::string> options)
    : program_(std::move(program)), name_(std::move(name)), options_(std::move(options))
{
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / (name_ + ".XXXXXX")).string();
    // When no folder can be made folder_ stays empty; Start checks that before it spawns anything.
    if (const char* folder = ec ? nullptr : ::mkdtemp(pattern.data())) folder_ = folder;
    socket_ = folder_ + "/" + name_ + ".sock";
    log_ = folder_ + "/" + name_ + "d.log";
}

TSimDaemon::~TSimDaemon()
{
    Stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool TSimDaemon::Start(std::string& error, std::chrono::milliseconds deadline)
{
    if (pid_ > 0) return true;
    if (folder_.empty()) return error = "no temporary folder", false;
    common::testsupport::TChildFiles files;
    // O_TRUNC leaves just the current run in the log, so a port line read below comes from this
    // process and not from an earlier one.
    files.Open(1, log_, O_WRONLY | O_CREAT | O_TRUNC, 0600).Dup(1, 2);
    // Started again after a stop, it listens on the port it had: its
    // clients find it where it was, as after a restart of the real server.
    std::vector<std::string> args = {program_, "--port", std::to_string(port_), "--socket", socket_, "--verbose"};
    args.insert(args.end(), options_.begin(), options_.end());
    std::vector<char*> argv;
    // argv borrows the buffers of args, so the options must all be in args before this loop.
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
        TCtiSimClient probe;
        std::string ignored;
        if (probe.Connect(socket_, ignored) && probe.Command("state").Rc == 0) {
            // The socket may answer before the port line is in the log; on a first start port_ is
            // then still 0 and the loop goes round again. On a restart port_ already holds the
            // earlier number, so the answer alone is enough. A line "port=40123" gives 40123, and
            // the last such line wins.
            std::istringstream text(Log());
            for (std::string line; std::getline(text, line);)
                if (line.rfind("port=", 0) == 0) port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
            if (port_ != 0) return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped at this point; clearing the pid keeps Stop and the destructor
            // from signalling a number that may belong to another process.
            pid_ = -1;
            return error = name_ + "d ended at start: " + Log(), false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return error = name_ + "d did not answer in time", false;
}

int TSimDaemon::Stop()
{
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const pid_t pid = pid_;
    // Cleared before the wait, so Running is false whatever waitpid returns.
    pid_ = -1;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TSimDaemon::Log() const
{
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TCtiSimClient::TReply TSimDaemon::Command(const std::vector<std::string>& words)
{
    TCtiSimClient client;
    std::string error;
    if (!client.Connect(socket_, error)) {
        // Without a connection the reply keeps its initial ACTE_NOSESSION, and Error tells why.
        TCtiSimClient::TReply reply;
        reply.Error = error;
        return reply;
    }
    return client.Command(words);
}

std::vector<TCtiSimLine> TSimDaemon::StateLines(const std::string& kind)
{
    std::vector<TCtiSimLine> out;
    // The whole dump travels in one field named text and is split into lines here. A failed
    // command has no such field, so the result is then empty, which looks the same as no object of
    // that kind.
    std::istringstream text(Command({"state"}).Line.Text("text"));
    for (std::string line; std::getline(text, line);) {
        TCtiSimLine parsed;
        std::string error;
        // Lines that do not parse are passed over without an error.
        if (ParseLine(line, parsed, error) && !parsed.Words.empty() && parsed.Words[0] == kind)
            out.push_back(std::move(parsed));
    }
    return out;
}

}  // namespace ctisim
