// A blocking client of the simulated PBX's socket: sends one request line and
// waits for its answer. Control commands ("ring", "answer", "fault", "state",
// ...) are what it is mostly for; it can also speak the driver requests, and
// keeps the event lines that arrive meanwhile in Events. Used by the ctisim
// tool, the tests and the benchmark; one thread at a time.
#pragma once

#include "common/platform/cti/ttapi.h"
#include "tools/ctisim/protocol/TCtiSimLine.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ctisim {

class TCtiSimClient {
public:
    struct TReply {
        int32_t Rc = ACTE_NOSESSION;
        TCtiSimLine Line;  // the answer's fields
        std::string Error; // why there is no answer (local failure)
    };

    TCtiSimClient() = default;
    ~TCtiSimClient();
    TCtiSimClient(const TCtiSimClient&) = delete;
    TCtiSimClient& operator=(const TCtiSimClient&) = delete;

    bool Connect(const std::string& socketPath, std::string& error);
    bool Connected() const { return fFd >= 0; }
    void Disconnect();

    // Sends "<seq> <command> <fields>" and waits for the answer.
    TReply Command(std::string_view command, const TCtiSimLineWriter& fields = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The same from words as a user types them: a command, then key=value
    // arguments whose values are taken literally.
    TReply Command(const std::vector<std::string>& words);

    // Sends a request without waiting for its answer: the answer is taken
    // (and a failure counted in PostedFailures) whenever a later Command or
    // ReadEvent meets it. For a peer that must not wait a round trip a
    // request, as a load of many independent parties does.
    bool Post(std::string_view command, const TCtiSimLineWriter& fields = {});
    // Reads until every posted request is answered (true) or timeout.
    bool AwaitPosted(std::chrono::milliseconds timeout);
    // Takes whatever has arrived, without waiting: answers to posted
    // requests are taken, events kept in Events.
    void TakeArrived();
    // Posted requests not answered yet, and those answered with a failure.
    size_t PostedPending() const { return fPosted.size(); }
    size_t PostedFailures() const { return fPostedFailures; }

    // Event lines ("! ...") received while waiting for answers.
    std::deque<TCtiSimLine> Events;
    // Waits up to timeout for one more event line; false on time-out or a
    // closed connection.
    bool ReadEvent(std::chrono::milliseconds timeout);

    // Control commands; each answers the PBX's result (0 or an ACTE_ code).
    int32_t Ring(const std::string& trunk, const std::string& to, const std::string& cli,
                 int32_t* call = nullptr, const std::string& ddi = {});
    int32_t Dial(const std::string& from, const std::string& to, int32_t* call = nullptr);
    // answer, clear, hold or retrieve of a call at a device.
    int32_t CallAction(std::string_view action, int32_t call, const std::string& device);
    int32_t Deflect(int32_t call, const std::string& to);
    // The "state" dump, one line per object.
    std::string State();
    // The lines of the state dump whose first word is kind.
    std::vector<TCtiSimLine> StateLines(std::string_view kind);

private:
    bool ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline);
    bool SendRequest(const std::string& seq, std::string_view command, const TCtiSimLineWriter& fields);
    // Keeps an event line in Events (true) or takes a posted request's answer.
    bool TakeLine(const std::string& line);
    // True when line is the answer to a posted request (then taken).
    bool TakePostedReply(const TCtiSimLine& line);

    int fFd = -1;
    uint64_t fNextSeq = 1;
    std::string fBuffer;
    size_t fStart = 0;  // where the unread part of fBuffer begins
    std::unordered_set<uint64_t> fPosted;
    size_t fPostedFailures = 0;
};

// The command line of the simulators' tools: "[--socket PATH] COMMAND
// [key=value ...]" sent on a control socket that speaks this line syntax
// (defaultSocket() when no --socket is given); prints the answer ("state":
// its text line by line, else "rc=" and the fields). 0 on success, 1 on a
// failure, 2 with the usage text when no command is given.
int RunControlCommandLine(int argc, char** argv, const std::string& program, const std::string& usage,
                          const std::function<std::string()>& defaultSocket);

}  // namespace ctisim
