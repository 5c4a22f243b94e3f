#include "tools/soapsim/client/TSoapSimDaemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace soapsim {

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
        const std::string command = "bash '" + script_ + "' '" + folder_ + "'";
        if (std::system(command.c_str()) != 0) return error = "make-certs.sh failed", false;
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, portFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string log = folder_ + "/soapsimd.log";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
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
    const int rc = ::posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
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
