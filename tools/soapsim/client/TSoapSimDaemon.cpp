#include "tools/soapsim/client/TSoapSimDaemon.h"

#include "common/tests/TiedChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

extern char** environ;

namespace soapsim {

namespace {

bool RunScript(const std::string& script, const std::string& folder)
{
    const std::string command = "bash '" + script + "' '" + folder + "'";
    return std::system(command.c_str()) == 0;
}

// The certificates made once for the test run and copied into each daemon's
// folder: three RSA keys cost more than a second of CPU, and a run starts
// a daemon for each of some hundred tests. They are kept under the
// temporary folder (the run's own under scripts/test.sh), keyed by the
// script (path, size, modification time) and the day they were made, so a
// changed script makes new ones and none is used past the day after its
// making (they are valid for two days). A folder that another user could
// have put there is not used. Empty when they cannot be made there.
std::filesystem::path SharedCertificates(const std::string& script)
{
    namespace fs = std::filesystem;
    struct stat made {};
    if (::stat(script.c_str(), &made) != 0) return {};
    const long day = static_cast<long>(std::time(nullptr) / 86400);
    const std::string key = std::to_string(std::hash<std::string>{}(
        script + "|" + std::to_string(made.st_size) + "|" + std::to_string(made.st_mtim.tv_sec) + "." +
        std::to_string(made.st_mtim.tv_nsec)));
    std::error_code ec;
    const fs::path root = fs::temp_directory_path(ec);
    if (ec) return {};
    const fs::path entry = root / ("soapsim-certs-" + key + "-" + std::to_string(day));
    const auto ours = [](const fs::path& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
               (st.st_mode & 022) == 0;
    };
    if (fs::exists(entry / "server.pem", ec)) return ours(entry) ? entry : fs::path();
    std::string work = (root / (entry.filename().string() + ".XXXXXX")).string();
    if (::mkdtemp(work.data()) == nullptr) return {};
    if (!RunScript(script, work)) {
        fs::remove_all(work, ec);
        return {};
    }
    // Programs running at once may each make a set: the first to rename its
    // folder into place wins and the others use that one.
    if (::rename(work.c_str(), entry.c_str()) != 0) fs::remove_all(work, ec);
    return fs::exists(entry / "server.pem", ec) && ours(entry) ? entry : fs::path();
}

}  // namespace

TSoapSimDaemon::TSoapSimDaemon(std::string program, std::string certsScript)
    : program_(std::move(program)), script_(std::move(certsScript))
{
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "soapsim.XXXXXX").string();
    if (const char* folder = ec ? nullptr : ::mkdtemp(pattern.data())) folder_ = folder;
}

TSoapSimDaemon::~TSoapSimDaemon()
{
    Stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool TSoapSimDaemon::Start(std::string& error, const std::string& lines, const std::string& user,
                           const std::string& password, const std::string& certName)
{
    if (folder_.empty()) return error = "no temporary folder", false;
    if (!certs_) {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path shared = SharedCertificates(script_);
        bool copied = !shared.empty();
        for (const auto& file : copied ? fs::directory_iterator(shared, ec) : fs::directory_iterator())
            copied = copied && fs::copy_file(file.path(), fs::path(folder_) / file.path().filename(),
                                             fs::copy_options::overwrite_existing, ec);
        if (!copied && !RunScript(script_, folder_)) return error = "make-certs.sh failed", false;
        certs_ = true;
    }
    std::ofstream(folder_ + "/lines.txt") << lines;
    {
        std::ofstream secret(folder_ + "/password.txt");
        secret << password << "\n";
    }
    const std::string portFile = folder_ + "/port.txt";
    const std::string socket = folder_ + "/soapsim.sock";
    ::unlink(portFile.c_str());
    const std::string log = folder_ + "/soapsimd.log";
    common::testsupport::TChildFiles files;
    files.Open(1, portFile, O_WRONLY | O_CREAT | O_TRUNC, 0600).Open(2, log, O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> args = {program_, "--cert", folder_ + "/" + certName + ".pem", "--key",
                                     folder_ + "/" + certName + ".key", "--lines", folder_ + "/lines.txt",
                                     "--user", user, "--password-file", folder_ + "/password.txt",
                                     "--socket", socket, "--verbose"};
    if (!model_.empty()) {
        std::ofstream(folder_ + "/model.sql") << model_;
        args.insert(args.end(), {"--model", folder_ + "/model.sql"});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // It ends with the test's process, whatever ends that.
    const int rc = common::testsupport::SpawnTiedChild(pid_, program_.c_str(), argv.data(), environ, files);
    if (rc != 0) {
        pid_ = -1;
        return error = "cannot start " + program_, false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(portFile);
        std::string line;
        int32_t number = 0;
        if (std::getline(in, line) && line.starts_with("port=") && ctisim::ParseInt32(line.substr(5), number)) {
            port_ = static_cast<uint16_t>(number);
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return error = "soapsimd ended at start: " + Log(), false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return error = "soapsimd did not answer in time", false;
}

void TSoapSimDaemon::Stop()
{
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string TSoapSimDaemon::Log() const
{
    std::ifstream in(folder_ + "/soapsimd.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int32_t TSoapSimDaemon::Command(const std::vector<std::string>& words)
{
    ctisim::TCtiSimClient client;
    std::string error;
    if (!client.Connect(folder_ + "/soapsim.sock", error)) return -1000;
    const auto reply = client.Command(words);
    return reply.Error.empty() ? reply.Rc : -1000;
}

ctisim::TCtiSimLine TSoapSimDaemon::State()
{
    ctisim::TCtiSimClient client;
    std::string error;
    if (!client.Connect(folder_ + "/soapsim.sock", error)) return {};
    return client.Command("state").Line;
}

}  // namespace soapsim
