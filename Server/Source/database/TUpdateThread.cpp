/*
 * Replays closed journal files into the logging database on a thread of its own, and between files
 * serves the owner's requests to connect or disconnect. Each pass handles the requests, lists the
 * closed files, and either replays them in number order or, when none is left, switches out the
 * writer's current file and replays that. A control file names the journal file in hand, followed
 * by the marks the replayer reports, so that a replay cut short can go on from its count. A
 * journal file is replayed with the connection's lock held. It is deleted once finished; one that
 * does not finish stops the pass.
 */
#include "Server/Source/database/TUpdateThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "Server/Source/database/TConnectionReplayTarget.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/UpdateJournalFormat.h"
#include "Server/Source/model/RunErrorLog.h"
#include "common/SQLText.h"
#include "common/platform/WriteAll.h"
#include "common/platform/TDateTime.h"

namespace server {

using common::QuotedFields;
using common::TSQLDatabaseConnectionItem;

namespace {

// Marks written to a line of the control file before it is broken; reading takes no notice of the
// breaks.
constexpr int MarksPerLine = 90;

std::string ErrnoText() { return std::strerror(errno); }

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void LowerThreadPriority()
{
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    // getpriority may rightly return -1, so errno, cleared beforehand, is what tells a failure
    // from a priority.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    // On Linux the call with a thread's id changes that thread alone. A nice value of 0 becomes 1,
    // and 19, the highest, stays.
    if (errno == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::min(nice + 1, 19));
}

}  // namespace

TUpdateThread::TUpdateThread(TICDDatabases& databases, bool onePass, bool start)
    : Databases(databases), OnePass(onePass), Connection(databases.DynamicConnection.load())
{
    controlPath_ = Databases.UpdatesFolder + ControlFileName;
    // Without a logging connection there is no replayer: the thread still serves requests, and
    // ProcessDatabaseUpdates returns false for a file that exists.
    if (Connection) {
        target_ = std::make_unique<TConnectionReplayTarget>(*Connection, Databases.JournalOwner());
        replayer_ = std::make_unique<TJournalReplayer>(*target_);
        const std::string dbField = "DB:" + Connection->DatabaseItem().Name;
        // dbField is captured by value because the callback outlives this constructor.
        replayer_->OnLog = [this, dbField](const std::string& event, const std::string& statement) {
            if (statement.empty())
                Log({event, dbField});
            else
                Log({event, dbField, common::SQLForLog(statement)});
        };
        replayer_->OnLogEnabled = [this] { return Databases.LogEnabled(); };
        replayer_->OnMarks = [this](std::string_view marks) { UpdateControlFile(marks); };
        replayer_->OnFailure = [this](common::TDBErrorGroup group) {
            Databases.DBConnectionLostDP(icddtDynamic, group, false);
        };
        replayer_->OnDeadLetter = [this](const std::string& fileName, const TJournalTransaction& t,
                                         const std::string& error) { return WriteDeadLetter(fileName, t, error); };
    }
    if (start) Start();
}

TUpdateThread::~TUpdateThread()
{
    // The thread must have ended before the descriptor is closed and the members it uses are
    // destroyed.
    Terminate();
    WaitFor();
    if (controlFd_ >= 0) ::close(controlFd_);
}

void TUpdateThread::Log(std::initializer_list<std::string_view> fields) { Databases.DoLog(QuotedFields(fields)); }

void TUpdateThread::Start()
{
    // A thread that was started and not yet joined makes a second call do nothing.
    if (thread_.joinable()) return;
    // Set here as well as in Execute, so that the object counts as running before the new thread
    // gets its first turn.
    running_ = true;
    thread_ = std::thread([this] {
        kernelThreadId_ = static_cast<uint32_t>(::gettid());
        LowerThreadPriority();
        Execute();
        kernelThreadId_ = 0;
        nativeHandle_ = 0;
    });
    nativeHandle_ = static_cast<uint64_t>(thread_.native_handle());
}

void TUpdateThread::Terminate()
{
    {
        // The flag changes under the lock the waiting thread tests it under. Otherwise it could
        // change between that test and the sleep, and the wake would be lost.
        std::scoped_lock lock(waitLock_);
        terminated_ = true;
    }
    wake_.notify_all();
}

void TUpdateThread::WaitFor()
{
    // A thread that joined itself would wait forever, so a call from the update thread returns at
    // once.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TUpdateThread::LoggingConnected() const { return Connection && Connection->IsConnected(); }

void TUpdateThread::Execute()
{
    running_ = true;
    // Comes before the first pass, so that the file a former run left half replayed is taken up
    // first, at its marks.
    RecoveryProcessing(controlPath_);
    while (!terminated_) {
        // An exception costs only the rest of this pass; the loop pauses and begins another.
        try {
            Pass();
        } catch (const std::exception& e) {
            Log({"KTICDDB", "Thread", "Exception", e.what()});
        }
        // Called before waitLock_ is taken below, as Terminate takes the same lock. The wait then
        // finds terminated_ set and returns at once.
        if (OnePass) Terminate();
        // A replay stopped by a passing error (a busy or locked database)
        // tries again after a pause rather than at once.
        const bool busy = replayer_ && replayer_->LastGroup() == common::dbegRetry;
        std::unique_lock lock(waitLock_);
        wake_.wait_for(lock, std::chrono::milliseconds(busy ? RetryPauseMs : 10), [this] { return terminated_.load(); });
    }
    running_ = false;
}

void TUpdateThread::Pass()
{
    // Requests go first, so that a connection made here already serves this pass.
    ProcessOfflineEventRequests();
    ProcessOfflineTimerEventRequests();
    // A start without the logging database left its tables to be checked:
    // nothing is replayed into it before that is done.
    if (LoggingConnected() && !Databases.CompleteLoggingSetUp()) return;
    ListUpdateFiles();
    // Holds for the listing just made. The current file is switched out only when no closed one is
    // waiting, which keeps the replay in order; steps that need a newer answer list the files
    // again.
    const bool noClosedFiles = FileList.empty();
    if (noClosedFiles && LoggingConnected() && Databases.UpdateWriter.TransactionCount() > 0) {
        std::scoped_lock lock(*Connection);
        // Asked again under the lock, since the connection may have gone down between the first
        // test and getting the lock.
        if (Connection->IsConnected()) ProcessOutStandingDatabaseUpdates();
    }
    if (noClosedFiles && LoggingConnected() && Databases.CopyIntents.RepairDue()) RepairLostCopies();
    if (noClosedFiles && LoggingConnected() && Databases.LoggingCopyPending.load()) {
        // Everything journalled so far is in (unless the file just switched
        // out stopped, which the listing shows).
        ListUpdateFiles();
        if (FileList.empty()) Databases.RefreshLoggingCopy();
    }
    for (const std::string& name : FileList) {
        // A stop is noticed here between two files, not within one.
        if (terminated_ || !LoggingConnected()) break;
        {
            std::scoped_lock lock(*Connection);
            if (!Connection->IsConnected()) break;
            // A file that could not be finished stops the pass: files are
            // replayed strictly in order.
            if (!ProcessDatabaseUpdates(Databases.UpdatesFolder + name)) break;
            if (!Connection->IsConnected()) break;
        }
        // Runs after the block has released the connection's lock, so that a long row of files
        // does not hold up a request to disconnect.
        ProcessOfflineEventRequests();
        std::this_thread::yield();
    }
}

void TUpdateThread::RepairLostCopies()
{
    // A repair that failed (a database busy or away) waits a moment before
    // the next try.
    if (std::chrono::steady_clock::now() < repairAfter_) return;
    std::scoped_lock lock(*Connection);
    if (!Connection->IsConnected()) return;
    // Everything journalled before a lost copy is replayed first, so that no
    // older change of the same row lands after the repair: the changes due
    // now are taken, the current file is switched out and replayed, and no
    // closed file may be left.
    const std::vector<TLoggingCopyIntents::TChange> due = Databases.CopyIntents.Due();
    // This gives no result back. Whether all of it went in shows in the listing that follows: a
    // file that failed is still there.
    if (Databases.UpdateWriter.TransactionCount() > 0) ProcessOutStandingDatabaseUpdates();
    ListUpdateFiles();
    if (!FileList.empty() || !Connection->IsConnected()) return;
    if (!Databases.RepairLoggingCopies(due))
        repairAfter_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(RepairPauseMs);
}

void TUpdateThread::ListUpdateFiles() { FileList = ClosedUpdateFiles(); }

std::vector<std::string> TUpdateThread::ClosedUpdateFiles() const
{
    std::vector<std::string> files;
    // The file being written is left out, since its last transaction may be unfinished.
    const std::string current = Databases.UpdateWriter.FileName();
    // A folder that cannot be opened gives an empty list, the same as a folder without closed
    // files.
    if (DIR* dir = ::opendir(Databases.UpdatesFolder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name(entry->d_name);
            if (IsUpdateFileName(name) && name != current) files.push_back(name);
        }
        ::closedir(dir);
    }
    // Sorted by number, since by text 10 would come before 9; the name decides between equal
    // numbers.
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        const int64_t na = UpdateFileNumber(a);
        const int64_t nb = UpdateFileNumber(b);
        return na != nb ? na < nb : a < b;
    });
    return files;
}

// The caller holds the connection's lock and has seen that it is connected.
void TUpdateThread::ProcessOutStandingDatabaseUpdates()
{
    try {
        // The writer's lock only for the switch: the closed file is replayed
        // without it, so that a slow database never makes the threads that
        // journal history (the routing thread among them) wait.
        const std::string name = Databases.UpdateWriter.SwitchFile();
        // A writer's own switch (after a file's last transaction) between
        // the pass's listing and this switch closed a file older than this
        // one: files are replayed strictly in number order, so it goes
        // first, and a failure leaves this one for the next pass.
        const int64_t number = UpdateFileNumber(name);
        // If the switch closes file 12 while the writer had closed 11 since the listing, 11 is
        // replayed first and 12 only if that succeeds.
        for (const std::string& older : ClosedUpdateFiles()) {
            if (UpdateFileNumber(older) >= number) break;
            if (!ProcessDatabaseUpdates(Databases.UpdatesFolder + older)) return;
        }
        ProcessDatabaseUpdates(Databases.UpdatesFolder + name);
    } catch (const std::exception& e) {
        Log({"ProcessOutStandingDatabaseUpdates", "Exception", e.what()});
    }
}

// The transaction is written in the journal's own form, between a start and a commit line.
// Appending gathers the transactions of one journal file in one dead-letter file. True is returned
// only once the text has been flushed to the disk and the file closed without error, so the caller
// can rely on the copy.
bool TUpdateThread::WriteDeadLetter(const std::string& fileName, const TJournalTransaction& t,
                                    const std::string& error)
{
    const std::string name = std::string(DeadLetterPrefix) + fileName;
    const std::string path = Databases.UpdatesFolder + name;
    std::string text;
    text.append(JournalStartToken).append(JournalLineEnd);
    for (const std::string& sql : t.Statements) AppendStatementLine(text, sql);
    text.append(JournalCommitToken).append(JournalLineEnd);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && common::WriteAll(fd, text) && ::fsync(fd) == 0;
    // Taken before the close, which may change errno.
    const std::string reason = ok ? std::string() : ErrnoText();
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
        Log({"ProcessDatabaseUpdates", "IO Error", path, reason});
        return false;
    }
    const std::string where = fileName + " #" + std::to_string(t.Ordinal);
    Log({"ProcessDatabaseUpdates", "DeadLetter", where, name, error});
    WriteRunErrorLog("DeadLetter", std::to_string(t.Ordinal), "Journal transaction not applied: kept in " + name,
                     fileName + " " + error);
    ++Databases.DeadLetterCount;
    return true;
}

// --- the control file ---

bool TUpdateThread::OpenControlFile()
{
    if (controlFd_ >= 0) return true;
    // With O_APPEND each write lands at the file's end, so after a truncation to 0 the next one
    // starts the file again without a seek.
    controlFd_ = ::open(controlPath_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return controlFd_ >= 0;
}

bool TUpdateThread::ReadControlFile(std::string& path, int32_t& marks)
{
    path.clear();
    marks = 0;
    if (!OpenControlFile()) return false;
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        // Reads at an offset of its own, in pieces of up to 4096 bytes; a read interrupted by a
        // signal is tried again.
        const ssize_t n = ::pread(controlFd_, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    // The first line is the path, and marks are counted only after it, so a C in the path does not
    // count. A path followed by "CCF" gives 3; a text without a line end is all path, with 0
    // marks.
    const size_t end = text.find_first_of("\r\n");
    path = text.substr(0, end);
    if (end != std::string::npos)
        marks = static_cast<int32_t>(std::count_if(text.begin() + static_cast<std::ptrdiff_t>(end), text.end(),
                                                   [](char c) { return c == 'C' || c == 'F'; }));
    return true;
}

bool TUpdateThread::EmptyControlFile()
{
    // The counter follows the file: an emptied file starts a new line of marks.
    markCounter_ = 0;
    return OpenControlFile() && ::ftruncate(controlFd_, 0) == 0;
}

// Emptied first, so that marks of another file are not counted for this path.
bool TUpdateThread::StartControlFile(const std::string& path)
{
    return EmptyControlFile() && common::WriteAll(controlFd_, path + std::string(JournalLineEnd));
}

void TUpdateThread::UpdateControlFile(std::string_view marks)
{
    std::string text;
    // Allows two characters for each line end, and one line end more for a line begun by an
    // earlier call: 180 marks reserve 180 + 4 + 2 = 186.
    text.reserve(marks.size() + marks.size() / MarksPerLine * 2 + 2);
    for (char mark : marks) {
        text.push_back(mark);
        if (++markCounter_ == MarksPerLine) {
            markCounter_ = 0;
            text.append(JournalLineEnd);
        }
    }
    if (!OpenControlFile() || !common::WriteAll(controlFd_, text)) Log({"UpdateControlFile", "Exception", ErrnoText()});
}

void TUpdateThread::CloseControlFile()
{
    if (controlFd_ >= 0) ::close(controlFd_);
    controlFd_ = -1;
    struct stat st {};
    // Only an empty control file is removed; one with a path and marks stays for
    // RecoveryProcessing at the next start.
    if (::stat(controlPath_.c_str(), &st) == 0 && st.st_size == 0 && ::unlink(controlPath_.c_str()) != 0)
        Log({"CloseControlFile", "Exception", ErrnoText()});
}

// --- replay ---

bool TUpdateThread::ProcessDatabaseUpdates(const std::string& path)
{
    try {
        struct stat st {};
        // A file that is gone counts as done, so the files after it are not held up.
        if (::stat(path.c_str(), &st) != 0) return true;
        if (!replayer_) return false;
        TUpdateJournalReader reader;
        std::string error;
        if (!reader.Open(path, error)) {
            Log({"ProcessDatabaseUpdates", "IO Error", path, error});
            return false;
        }
        // Continue the marks of this file when the control file names it
        // (a replay cut short), else start them afresh.
        std::string controlled;
        int32_t marks = 0;
        bool ok = ReadControlFile(controlled, marks);
        if (ok && controlled == path) {
            // Takes up the line where it was left: 200 marks are two full lines and 20 more, so
            // the next break comes after another 70.
            markCounter_ = marks % MarksPerLine;
        } else {
            marks = 0;
            ok = ok && StartControlFile(path);
        }
        if (!ok) {
            Log({"ProcessDatabaseUpdates", "IO Error", ControlFileName, ErrnoText()});
            return false;
        }
        const TReplayOutcome outcome = replayer_->ReplayFile(reader, BaseName(path), marks);
        // The journal file and its marks both stay, so the next try goes on from the marks written
        // so far.
        if (outcome != TReplayOutcome::Finished) return false;
        if (!EmptyControlFile()) {
            Log({"ProcessDatabaseUpdates", "Exception", "IO Error", ErrnoText()});
            return false;
        }
        // A file that someone else has already removed is no failure.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            Log({"ProcessDatabaseUpdates", "Exception", "IO Error", path + ": " + ErrnoText()});
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        Log({"ProcessDatabaseUpdates", "Exception", e.what()});
        return false;
    }
}

void TUpdateThread::RecoveryProcessing(const std::string& controlPath)
{
    try {
        controlPath_ = controlPath;
        std::string path;
        int32_t marks = 0;
        if (!ReadControlFile(path, marks)) {
            Log({"RecoveryProcessing", "IO Error", ErrnoText()});
            return;
        }
        if (path.empty()) {
            // Also drops whatever may follow an empty first line.
            EmptyControlFile();
            return;
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // The journal file named is gone, so its marks have no more use.
            EmptyControlFile();
            return;
        }
        // The control file is kept as it is: when a later pass reaches that file,
        // ProcessDatabaseUpdates finds its path there and continues its marks.
        if (!LoggingConnected()) return;
        std::scoped_lock lock(*Connection);
        if (Connection->IsConnected()) ProcessDatabaseUpdates(path);
    } catch (const std::exception& e) {
        Log({"RecoveryProcessing", "Exception", e.what()});
    }
}

// --- requests of the owner ---

void TUpdateThread::LogEventException(const char* operation, const std::string& message,
                                      const TOfflineEventItem* item)
{
    Log({operation, "Exception", "Error", message});
    if (!item) return;
    Log({operation, "Exception", "OfflineEventItem.EventType", std::to_string(item->EventType)});
    Log({operation, "Exception", "Data:" + std::to_string(item->Data)});
}

void TUpdateThread::ProcessOfflineEventRequests()
{
    // Declared outside the try so that the handler can name the event that failed. That event is
    // dropped, and those still in the list wait for the next call.
    std::unique_ptr<TOfflineEventItem> item;
    try {
        while ((item = Databases.OfflineEventList.PopFirst())) {
            if (item->EventType == oeSetDBMode) {
                Log({"oeSetDBMode", "EventNotify", "", std::to_string(item->Data)});
                // 1 connects and 2 disconnects; another value is logged and changes nothing.
                const bool connect = item->Data == 1;
                const bool disconnect = item->Data == 2;
                // A request for the state the connection already has raises no status event.
                if (Connection && ((connect && !Connection->IsConnected()) || (disconnect && Connection->IsConnected()))) {
                    bool state = false;
                    {
                        std::scoped_lock lock(*Connection);
                        if (connect)
                            Connection->Connect();
                        else
                            Connection->Disconnect();
                        // Read back rather than assumed, so a failed attempt to connect is
                        // reported as not connected.
                        state = Connection->IsConnected();
                        Databases.LogDBConnected = state;
                    }
                    // Fired after the lock is released, so that the handlers do not run while this
                    // thread holds the connection.
                    Databases.OnDatabaseStatusEvent.Fire(icddtDynamic, state);
                }
            }
            std::this_thread::yield();
            item.reset();
        }
    } catch (const std::exception& e) {
        LogEventException("ProcessOfflineEventRequests", e.what(), item.get());
    }
}

void TUpdateThread::ProcessOfflineTimerEventRequests()
{
    std::unique_ptr<TOfflineEventItem> item;
    try {
        // Taken once for the whole loop, so that a retry added below, due ReconnectDelayMs later,
        // waits for a later pass instead of being tried again here.
        const common::TDateTime now = common::Now();
        while ((item = Databases.OfflineTimerEventList.PopDueEvent(now))) {
            if (item->EventType == oeDBConnPool) {
                Log({"oeDBConnPool", "TimerEvent", "DBType:" + std::to_string(item->Data)});
                TSQLDatabaseConnectionItem* connection = Databases.ConnectionOf(item->Data);
                // If the connection has come up by another way in the meantime, the event ends
                // here and the row of retries with it.
                if ((item->Data == icddtStatic || item->Data == icddtDynamic) && connection &&
                    !connection->IsConnected()) {
                    int32_t result = 0;
                    bool state = false;
                    {
                        std::scoped_lock lock(*connection);
                        result = connection->Connect();
                        state = connection->IsConnected();
                        // The flag is about the logging database alone, so a static connection
                        // leaves it as it is.
                        if (result == 0 && item->Data == icddtDynamic) Databases.LogDBConnected = state;
                    }
                    if (result != 0) {
                        const common::TDateTime retry =
                            common::IncMilliSeconds(common::Now(), TICDDatabases::ReconnectDelayMs);
                        Log({"oeDBConnPool", "Timer Event", "Connection Attempt Failed",
                             "ErrorCode:" + std::to_string(result),
                             "Generatetrigger.Execute(" + common::FormatDateTime("dd/mm/yyyy hh:nn:ss", retry) + ")"});
                        // A failed attempt puts in a new event for the same database, so attempts
                        // go on until one succeeds. No status event is fired for a failure here.
                        auto again = std::make_unique<TOfflineEventItem>(oeDBConnPool);
                        again->Data = item->Data;
                        again->DueTime = retry;
                        Databases.OfflineTimerEventList.AddTimerEvent(std::move(again));
                    } else {
                        Databases.OnDatabaseStatusEvent.Fire(item->Data, state);
                    }
                }
            }
            std::this_thread::yield();
            item.reset();
        }
    } catch (const std::exception& e) {
        LogEventException("ProcessOfflineTimerEventRequests", e.what(), item.get());
    }
}

}  // namespace server
