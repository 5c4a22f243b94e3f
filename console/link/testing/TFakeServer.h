// TFakeServer: a stand-in for the server in the console's tests. It listens
// on 127.0.0.1 on an ephemeral port and speaks the 4-byte length framing on a
// thread of its own. It keeps every record it receives (split by the client
// catalogue), answers each request type as the test scripted it (with the
// request's invoke identifier), pushes records (several per frame, or one
// frame split across writes), asks keep-alives, stalls, drops the connection
// or refuses connections.
//
// Threads: every public call may be made from any thread; the scripted
// answers run on the server's thread. One client connection at a time: a new
// one replaces the old.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol/ConfigFetchRecords.h"

namespace console::testing {

using namespace std::chrono_literals;

// One record the client sent.
struct TReceivedRecord {
    common::TRecordHeader Header;
    std::string Bytes;
};

class TFakeServer {
public:
    // The messages (one frame each) that answer a request.
    using TAnswer = std::function<std::vector<std::string>(const TReceivedRecord& request)>;

    TFakeServer();
    ~TFakeServer();
    TFakeServer(const TFakeServer&) = delete;
    TFakeServer& operator=(const TFakeServer&) = delete;

    uint16_t Port() const { return port_; }
    // A loopback port where nothing listens (bound once, then closed).
    static uint16_t UnusedPort();

    // Scripts the answer to every request of the type.
    void OnRequest(uint16_t type, TAnswer answer);

    // Sends one message as one frame.
    void Push(const std::string& message);
    // Sends one frame in pieces of `piece` bytes, each written on its own.
    void PushSplit(const std::string& message, size_t piece);
    // Sends several frames in one write.
    void PushFrames(const std::vector<std::string>& messages);
    // Asks the client for a keep-alive with the identifier.
    void AskKeepAlive(int32_t invokeId);
    // While stalled the server reads nothing.
    void Stall(bool stalled);
    // Closes the client's connection (once accepted here, if the client's
    // connect has not been taken yet).
    void DropConnection();
    // While refusing, each connection is closed as soon as it is accepted.
    void RefuseConnections(bool refuse);

    // Waits until a client is connected (or was, once since the last call).
    bool WaitConnected(std::chrono::milliseconds wait = 60s);
    // Waits until the client's connection is closed.
    bool WaitClosed(std::chrono::milliseconds wait = 60s);
    // The next record received, in arrival order.
    std::optional<TReceivedRecord> NextRecord(std::chrono::milliseconds wait = 60s);
    // The next record of the type (records of other types before it are
    // taken and dropped).
    std::optional<TReceivedRecord> NextRecordOf(uint16_t type, std::chrono::milliseconds wait = 60s);
    // Every record received so far and not taken yet.
    std::vector<TReceivedRecord> TakeAll();

private:
    void Run();
    void Wake();
    void Accept();
    void ReadClient();
    void CloseClient();
    void WriteRaw(const std::string& bytes);
    static std::string Frame(const std::string& message);

    int listen_ = -1;
    int wake_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;

    std::mutex lock_;
    std::condition_variable changed_;
    bool quit_ = false;
    bool stalled_ = false;
    bool refuse_ = false;
    bool drop_ = false;
    bool connectedFlag_ = false;
    bool open_ = false;
    std::deque<std::string> writes_;  // raw bytes, each written on its own
    std::map<uint16_t, TAnswer> answers_;
    std::deque<TReceivedRecord> received_;

    // Server thread only.
    int client_ = -1;
    std::string in_;
};

}  // namespace console::testing
