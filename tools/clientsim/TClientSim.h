// clientsim's work, apart from main() so that tests run it in process: the
// command line read into options, and one run against a server's client
// port: connect, log on as an agent, send one page (request 301 about no
// call), print every record the server sends for a while, log out.
//
// Output: one line per record in the ctisim line syntax (a word, then
// key=value fields with percent-encoded values). The password is never
// printed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace clientsim {

inline constexpr uint16_t kDefaultPort = 11868;  // the demo registry's client port

struct TOptions {
    std::string Host = "127.0.0.1";
    uint16_t Port = kDefaultPort;
    std::string User;
    std::string Extension;
    std::string PasswordFile;  // none: an empty password
    std::string To;            // the page's extension ...
    std::string Group;         // ... or paging group reference
    std::vector<std::string> Lines;  // "text", up to four
    int32_t WaitSeconds = 5;
};

// Reads the arguments (without the program name): the command "page", then
// key=value words. False and a reason on bad input.
bool ParseArguments(const std::vector<std::string>& args, TOptions& options, std::string& error);

// The records of one message of the server (back to back), each measured
// by the server records' catalogue; an unknown or malformed one is the rest.
std::vector<std::string_view> SplitMessage(std::string_view message);
// One record as a line: an answer (confirmation, failure, text confirmation,
// online confirmation, keep-alive) or an item record (ServerItemRecords.h)
// decoded, any other by its header and length. `names` gives the word for an answer to the tool's own invokes.
std::string DescribeRecord(std::string_view record, const std::function<std::string(int32_t invoke)>& names);

// Exit codes of Run.
enum TRunResult : int {
    rrDone = 0,     // logged on, page confirmed, logged out
    rrRefused = 1,  // no connection, logon or page refused, connection lost
    rrUsage = 2,    // bad options or an unreadable password file
};

// One run; every output line goes to `print` (errors too, as "error" lines).
int Run(const TOptions& options, const std::function<void(const std::string&)>& print);

}  // namespace clientsim
