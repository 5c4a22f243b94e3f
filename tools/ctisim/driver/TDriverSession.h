// The driver library's one session with the simulated PBX (one per loaded
// copy of the library, as a process holds one driver login at a time).
//
// Threads: entry points run on any thread and wait for their answer, except
// the requests that answer an invoke identifier while the environment
// property asks for asynchronous processing (mode 2): those are numbered by
// the driver, written and answered at once, and the PBX's verdict arrives as
// a confirmation (a refusal is a confirmation with the refusal's code). A
// reader thread owns the socket's input, hands answers to the waiting
// callers, turns event lines into records, calls the registered callbacks
// with them one at a time in the PBX's order and logs in again by itself
// after a link loss. Calling the callbacks on the reader saves each event a
// hand-off to a thread of its own (a wake-up on every event of every call).
// An entry point that waits for an answer, called from a callback, reads the
// socket itself until its answer comes; the events read meanwhile are held
// and delivered, in order, once the callback has returned. No callback runs
// on an entry point's caller, and none runs after Logout() returns (unless
// Logout() was called from a callback).
//
// Locks: fLifecycle (login and logout) before fMutex (state, answers);
// fSend (the numbering and writing of asynchronous requests, so that they
// reach the PBX in the order of their identifiers) before fMutex and fWrite;
// fWrite (socket writes and closing the socket) is taken alone or inside
// fMutex or fSend, never the other way round.
#pragma once

#include "common/platform/cti/ttapi.h"
#include "tools/ctisim/protocol/TCtiSimLine.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace ctisim {

class TDriverSession {
public:
    static TDriverSession& Instance();
    ~TDriverSession();

    int32_t Login(const char* user, const char* application, const char* driver, const char* password);
    int32_t Logout();
    bool IsLoggedIn();

    struct TAnswer {
        int32_t Rc = ACTE_NOSESSION;
        TCtiSimLine Line;
    };
    // Sends one request (command and its fields) and waits for its answer.
    TAnswer Request(std::string_view command, const TCtiSimLineWriter& fields = {});
    // The answer's result only.
    int32_t Call(std::string_view command, const TCtiSimLineWriter& fields = {}) { return Request(command, fields).Rc; }
    // A request that the PBX answers with an invoke identifier: waits for the
    // answer in synchronous mode; in asynchronous mode answers the driver's
    // own identifier at once (ACTE_NOSESSION while the link is down) and
    // delivers exactly one confirmation for it.
    int32_t Invoke(std::string_view command, const TCtiSimLineWriter& fields = {});
    bool Asynchronous() const { return fAsynchronous; }

    bool IsMonitored(const std::string& device);

    bool WalkFirst();
    bool WalkNext();
    const char* WalkCurrent();

    int32_t DeviceInformation(const char* device, const TTAPIDeviceInformation** info);
    TTAPIEnvironmentProperty* EnvironmentProperty() { return &fProperty; }
    int32_t SetEnvironmentProperty(const TTAPIEnvironmentProperty* property);

    std::atomic<TTAPIDebugCBProc> DebugProc{nullptr};
    std::atomic<TTAPILineEventCBProc> LineProc{nullptr};
    std::atomic<TTAPIEnvironmentEventCBProc> EnvironmentProc{nullptr};
    std::atomic<TTAPIConfirmationEventCBProc> ConfirmationProc{nullptr};
    std::atomic<TTAPIMediaEventCBProc> MediaProc{nullptr};

private:
    struct TDebugText {
        int32_t Kind;
        std::string Text;
    };
    using TEvent = std::variant<TTAPILineEvent, TTAPIEnvironmentEvent, TTAPIConfirmation, TTAPIMediaEvent, TDebugText>;

    struct TPending {
        bool Done = false;
        TAnswer Answer;
    };

    struct TWalk {
        std::vector<std::string> Devices;
        size_t Position = 0;
    };

    // The reader's own state: its socket, the input not handled yet, the
    // callbacks under way and the events held while one waits for an answer.
    struct TReader {
        int Fd = -1;
        uint64_t Generation = 0;
        std::string In;
        size_t Pos = 0;      // where the next line starts in In
        bool Closed = false;  // the link ended (or sent a line too long)
        int Depth = 0;        // callbacks under way on the reader
        std::deque<TEvent> Held;
    };
    // The reader state of the calling thread; set on a reader thread only.
    static thread_local TReader* tReader;

    TDriverSession();

    static int Connect();
    bool Write(const std::string& text);
    void CloseSocket();
    void StopThreads();
    // With fMutex held: the link is down, every waiting caller gets
    // ACTE_NOSESSION; whether it was up.
    bool LinkDownLocked();
    // With fMutex held: no login is in force any more.
    void EndSessionLocked();

    TAnswer Exchange(std::string_view command, const TCtiSimLineWriter& fields, bool login);
    std::string LoginLine(uint64_t seq) const;
    bool Stopped(uint64_t generation);

    void ReaderLoop(int fd, uint64_t generation);
    void ReadUntilClosed(TReader& reader);
    // Reads what the socket has (waiting at most timeoutMs, or for ever when
    // negative) onto the input; false once the link has ended.
    bool ReadInput(TReader& reader, int timeoutMs);
    // Handles every whole line of the input.
    void HandleInput(TReader& reader);
    // An entry point's answer awaited on the reader itself (from a callback).
    bool AwaitOnReader(TReader& reader, TPending& pending);
    void HandleLine(std::string_view text);
    void LinkLost();
    // On the reader only: delivers the event, after those held before it;
    // while a callback is under way it is held.
    void Enqueue(TEvent event);
    void DeliverHeld(TReader& reader);
    // With fMutex held: the asynchronous requests still open fail with code
    // (their confirmations added to failed in identifier order) when failed
    // is given, else are forgotten.
    void FailOpenRequestsLocked(int32_t code, std::vector<TTAPIConfirmation>* failed);
    static std::string RequestLine(uint64_t seq, std::string_view command, const TCtiSimLineWriter& fields,
                                   int32_t invoke);
    void EnqueueEnvironment(int32_t cls, int32_t code, const std::string& device, int32_t status);

    void Deliver(const TEvent& event);

    std::mutex fLifecycle;
    std::mutex fMutex;
    std::condition_variable fAnswered;
    std::condition_variable fWake;  // reconnect waits
    std::mutex fWrite;
    std::mutex fSend;
    int fFd = -1;

    std::atomic<bool> fAsynchronous{false};  // the property's mode 2 is in force
    int32_t fLastInvoke = 0;                 // the last identifier the driver chose
    std::map<uint64_t, int32_t> fSent;       // asynchronous request awaiting its answer -> identifier
    std::set<int32_t> fOpen;                 // identifiers not confirmed yet

    bool fActive = false;    // a login is in force until Logout()
    bool fLinkUp = false;    // logged in on the current connection
    uint64_t fGeneration = 0;  // raised by every stop: threads of an older one end
    std::string fUser, fApplication, fDriver, fPassword;
    uint64_t fNextSeq = 1;
    uint64_t fLoginSeq = 0;  // the login or re-login whose answer is awaited
    std::map<uint64_t, TPending*> fPending;
    std::map<std::string, int32_t> fMonitors;  // device -> monitor type
    std::map<std::thread::id, TWalk> fWalks;
    std::map<std::string, std::unique_ptr<TTAPIDeviceInformation>> fDeviceInfo;
    TTAPIEnvironmentProperty fProperty{};

    std::thread fReader;
    std::vector<std::thread> fRetired;  // readers stopped from one of their callbacks
};

}  // namespace ctisim
