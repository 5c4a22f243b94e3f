/*
 * Runs one child daemon at a time and tracks it by a single pid, which is positive from a
 * successful spawn until the child is reaped. The constructor makes a private folder and fixes the
 * socket, device file and log paths in it. Start spawns the program and polls its socket until a
 * state command is answered. Stop and Kill send their signal and then reap through Wait, after
 * which Start may run again on the same paths.
 */
#include "tools/ctisim/client/TCtiSimDaemon.h"

#include "common/tests/TiedChild.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace ctisim {

TCtiSimDaemon::TCtiSimDaemon(std::string program, std::string deviceFileText) : fProgram(std::move(program))
{
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "ctisim.XXXXXX").string();
    // mkdtemp replaces the X's in pattern itself, hence the writable string. If it or the lookup
    // of the temporary path fails, fFolder stays empty, which Start reports as an error.
    if (const char* folder = ec ? nullptr : ::mkdtemp(pattern.data())) fFolder = folder;
    fSocket = fFolder + "/ctisim.sock";
    fDevices = fFolder + "/devices.txt";
    fLog = fFolder + "/ctisimd.log";
    std::ofstream(fDevices) << deviceFileText;
}

TCtiSimDaemon::~TCtiSimDaemon()
{
    Stop();
    if (!fFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(fFolder, ignored);
    }
}

bool TCtiSimDaemon::Start(std::string& error, std::chrono::milliseconds deadline)
{
    if (fPid > 0) return true;
    if (fFolder.empty()) return error = "no temporary folder", false;
    common::testsupport::TChildFiles files;
    // O_APPEND keeps the output of earlier runs, so after a restart Log returns all runs together.
    // Dup sends standard error into the same file.
    files.Open(1, fLog, O_WRONLY | O_CREAT | O_APPEND, 0600).Dup(1, 2);
    std::vector<std::string> args = {fProgram, "--devices", fDevices, "--socket", fSocket, "--verbose"};
    if (fAllowStationLogin) args.push_back("--allow-station-login");
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change between here and the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // It ends with the test's process, whatever ends that.
    const int rc = common::testsupport::SpawnTiedChild(fPid, fProgram.c_str(), argv.data(), environ, files);
    if (rc != 0) {
        fPid = -1;
        return error = "cannot start " + fProgram, false;
    }
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        TCtiSimClient probe;
        std::string ignored;
        // A successful connect is not enough: the state command must come back with 0. TReply
        // starts with ACTE_NOSESSION, so a missing answer counts as not ready and the next round
        // tries a new connection.
        if (probe.Connect(fSocket, ignored) && probe.Command("state").Rc == 0) return true;
        int status = 0;
        if (::waitpid(fPid, &status, WNOHANG) == fPid) {
            // waitpid has reaped the child here, so its pid may be reused by the system and must
            // not be signalled by a later Stop.
            fPid = -1;
            return error = "ctisimd ended at start: " + Log(), false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return error = "ctisimd did not answer in time", false;
}

int TCtiSimDaemon::Wait()
{
    int status = 0;
    const pid_t pid = fPid;
    fPid = -1;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal has no exit status and gives -1, as after Kill.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TCtiSimDaemon::Stop()
{
    if (fPid <= 0) return -1;
    ::kill(fPid, SIGTERM);
    return Wait();
}

void TCtiSimDaemon::Kill()
{
    if (fPid <= 0) return;
    ::kill(fPid, SIGKILL);
    Wait();
}

std::string TCtiSimDaemon::Log() const
{
    std::ifstream in(fLog);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace ctisim
