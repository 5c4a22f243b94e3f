// TUpdateThread: replays the update journal into the logging database, one
// journal file at a time in the order of the file numbers, and deletes each
// file once every transaction of it has been applied or dropped. Between
// files it serves the owner's requests to take the logging connection
// offline or online and the timed reconnections.
//
// Progress: the database keeps the replay position (TJournalReplayer), so
// that a replay cut short by a lost connection or a crash resumes after the
// last transaction the database holds, exactly once. The control file
// "Control.db" names the file being replayed and holds one mark per ended
// transaction ("C" committed, "F" dropped; a line break after every 90th);
// it is emptied when a file's replay ends and kept when a lost connection
// cuts it short. When the database cannot keep a position the marks tell
// where to resume.
//
// Modes: continuous (until told to terminate) and one pass. Thread: its own,
// one step below normal priority; every operation is public so that a test
// can run a pass on its own thread (construct with start = false).
//
// Locks: it holds the logging connection's lock for the whole replay of a
// file; it replays only closed files and takes the journal writer's lock
// only to switch the writer to a new file (in ProcessOutStandingDatabaseUpdates,
// inside the connection's lock), never while it waits on the database. Fires no events of its own
// (the owner's status event on reconnects and mode changes).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Server/Source/database/TJournalReplayer.h"

namespace common {
class TSQLDatabaseConnectionItem;
}

namespace server {

class TICDDatabases;
class TConnectionReplayTarget;
struct TOfflineEventItem;

class TUpdateThread {
public:
    // Takes the owner's DynamicConnection as it is now. Starts the thread
    // unless start is false.
    TUpdateThread(TICDDatabases& databases, bool onePass, bool start = true);
    // Terminates the thread and waits for it.
    ~TUpdateThread();
    TUpdateThread(const TUpdateThread&) = delete;
    TUpdateThread& operator=(const TUpdateThread&) = delete;

    TICDDatabases& Databases;
    const bool OnePass;
    common::TSQLDatabaseConnectionItem* const Connection;
    // Journal files waiting for replay, in file number order.
    std::vector<std::string> FileList;

    void Start();
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // Waits until the thread's body has ended (returns at once when it was
    // never started).
    void WaitFor();
    bool Running() const { return running_.load(); }
    // The thread's identity for the server status report: 0 while it does
    // not run.
    uint64_t NativeHandle() const { return nativeHandle_.load(); }
    uint32_t KernelThreadId() const { return kernelThreadId_.load(); }

    // The thread's body: recovery, then passes until terminated.
    void Execute();
    // One pass of the body.
    void Pass();

    // Closes "Control.db" and deletes it when it is empty.
    void CloseControlFile();
    void ListUpdateFiles();
    // The journal files other than the writer's current one, in file number
    // order.
    std::vector<std::string> ClosedUpdateFiles() const;
    // Resumes the file named in the control file, if any.
    void RecoveryProcessing(const std::string& controlPath);
    // Replays one journal file; true when it was finished and deleted.
    bool ProcessDatabaseUpdates(const std::string& path);
    // Switches the writer to a new file and replays the one it closed.
    void ProcessOutStandingDatabaseUpdates();
    // The repair of the configuration changes whose logging copy was lost
    // (TICDDatabases::RepairLoggingCopies), once the journal is replayed.
    void RepairLostCopies();
    void ProcessOfflineEventRequests();
    void ProcessOfflineTimerEventRequests();

    // Appends marks to the control file (a line break after every 90th).
    void UpdateControlFile(std::string_view marks);
    // Appends a transaction that could not be applied, whole, to the
    // dead-letter file of its journal file ("Dead-" + its name), with a log
    // line and a run error file record; false when it could not be written.
    bool WriteDeadLetter(const std::string& fileName, const TJournalTransaction& t, const std::string& error);

    // Pause before the next pass after a replay stopped by a busy database.
    static constexpr int RetryPauseMs = 500;
    // Pause before a failed repair of lost copies is tried again.
    static constexpr int RepairPauseMs = 1000;

    // The replayer (its group sizes may be set by tests and benchmarks).
    TJournalReplayer& Replayer() { return *replayer_; }
    // The logging database as the replay writes it (null without one).
    TConnectionReplayTarget* ReplayTarget() { return target_.get(); }

private:
    bool OpenControlFile();
    bool ReadControlFile(std::string& path, int32_t& marks);
    bool StartControlFile(const std::string& path);
    bool EmptyControlFile();
    bool LoggingConnected() const;
    void Log(std::initializer_list<std::string_view> fields);
    void LogEventException(const char* operation, const std::string& message, const TOfflineEventItem* item);

    std::unique_ptr<TConnectionReplayTarget> target_;
    std::unique_ptr<TJournalReplayer> replayer_;
    std::atomic<uint64_t> nativeHandle_{0};
    std::atomic<uint32_t> kernelThreadId_{0};
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> running_{false};
    std::mutex waitLock_;  // never held while another is taken
    std::condition_variable wake_;
    std::string controlPath_;
    int controlFd_ = -1;
    int markCounter_ = 0;
    std::chrono::steady_clock::time_point repairAfter_{};
};

}  // namespace server
