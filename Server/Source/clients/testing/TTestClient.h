// TTestClient: a client of the client protocol for tests: a TGenericIPClient
// (4-byte mftDWORD framing both ways) on a message loop of its own thread,
// with blocking calls for the test body. Received messages queue up in
// arrival order until the test takes them.
//
// Threads: the client and its loop live on the object's own thread; every
// public call may be made from any other thread. Destroying the object
// disconnects and joins the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol/ClientRecords.h"

namespace common {
class TGenericIPClient;
class TMessageLoop;
}  // namespace common

namespace server::testing {

using namespace std::chrono_literals;

// A signal several clients share: counted up and notified whenever any of
// them receives a message, so that one thread reading many clients can sleep
// until something arrived instead of polling them. Each message also leaves
// its client's tag in From, so that the reader visits only the clients that
// received something (a tag for each message, in arrival order).
struct TArrivalSignal {
    std::mutex Lock;
    std::condition_variable Changed;
    uint64_t Count = 0;
    std::vector<size_t> From;
};

// A message as it came, with the moment the client's thread received it.
struct TReceivedMessage {
    std::string Message;
    std::chrono::steady_clock::time_point At;
};

class TTestClient {
public:
    TTestClient();
    ~TTestClient();
    TTestClient(const TTestClient&) = delete;
    TTestClient& operator=(const TTestClient&) = delete;

    // Every wait below ends as soon as its condition holds: its default only
    // bounds a hang (a loaded machine under a sanitizer is slow).
    // Connects to 127.0.0.1:port and waits for the connection; false when
    // it failed or did not come within the wait (true also when the server
    // has closed it again since).
    bool Connect(uint16_t port, std::chrono::milliseconds wait = 60s);
    // The same to a dotted IPv4 address (a command-line peer's choice).
    bool Connect(const std::string& host, uint16_t port, std::chrono::milliseconds wait = 60s);
    void Disconnect();
    // True once the server closed the connection (or it was lost).
    bool WaitClosed(std::chrono::milliseconds wait = 60s);

    // Sends one message (records back to back) as one frame.
    bool Send(const std::string& message);

    // The next message the server sent, or nothing within the wait.
    std::optional<std::string> NextMessage(std::chrono::milliseconds wait = 60s);
    // The same with the moment it was received (a reader taking it later
    // still learns when the client had it).
    std::optional<TReceivedMessage> NextReceived(std::chrono::milliseconds wait = 60s);
    // The next message read as an answer record (1, 2, 122, 33, 256).
    std::optional<common::TAnswerRecord> NextAnswer(std::chrono::milliseconds wait = 60s);
    // Sends a keep-alive with the invoke identifier and takes messages up to
    // its echo: everything the server sent before the echo, in order. Since
    // the server walks one message at a time, the answers to what was sent
    // before are all in it.
    std::optional<std::deque<std::string>> Drain(int32_t invokeId = 0x7FFF0000, std::chrono::milliseconds wait = 60s);
    // Reads messages until one holds an answer (record 1 or 2) to the invoke
    // and returns that message's answers to it, dropping the messages before
    // it as Drain does; empty when none came within the wait. For a request
    // whose answer may come after a keep-alive sent behind it (call control
    // answers once the PBX has confirmed).
    std::vector<int32_t> AnswerTo(int32_t invoke, std::chrono::milliseconds wait = 60s);

    int32_t NextInvoke() { return ++invoke_; }

    // Every message received from now on also raises the signal, leaving
    // the tag in its From.
    void SetArrivalSignal(std::shared_ptr<TArrivalSignal> signal, size_t tag = 0);

private:
    void Run();
    template <class F>
    bool OnLoop(F&& task);

    std::thread thread_;
    common::TMessageLoop* loop_ = nullptr;        // owned by the thread
    common::TGenericIPClient* client_ = nullptr;  // owned by the thread

    std::mutex lock_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool connected_ = false;
    bool connectedOnce_ = false;
    bool closed_ = false;
    bool failed_ = false;
    std::deque<TReceivedMessage> messages_;
    std::shared_ptr<TArrivalSignal> arrivals_;
    size_t arrivalTag_ = 0;
    int32_t invoke_ = 0;
};

// The answers (confirmation 1: code -1; failure 2: its code) to the invoke
// among the messages.
std::vector<int32_t> Answers(const std::deque<std::string>& messages, int32_t invoke);
// Sends the request and takes what came back up to a keep-alive's echo
// (Drain): the first answer to the invoke, 0 when none came (a request
// answered only later, or never), -100 when it could not be sent and -101
// when the echo did not come.
int32_t AnswerOfRequest(TTestClient& client, const std::string& request, int32_t invoke);

}  // namespace server::testing
