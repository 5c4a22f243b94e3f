/*
 * Runs the console's deferred jobs on the main loop, one at a time and in slices, at the times a
 * background thread works out. Callers queue a job with a delay through AddOfflineEvent; Execute
 * sleeps until one is due, and Pass takes it from the sorted list and posts RunSlice. RunSlice
 * calls RunJob and posts itself again while the job has more to do; EndJob then lets the next job
 * start. The lock guards the running, terminated and change-counter state the thread waits on.
 * Link, host and handlers are set before Start, and Terminate is final.
 */
#include "console/model/TRuntimeEventsThread.h"

#include "console/model/TRegistryObject.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace console {

namespace {

// The entries stand in the order of TRuntimeEventType, because RuntimeEventTypeName uses the enum
// value as the index; the empty name at index 16 belongs to retReserved16. A new type has to be
// added to the enum, to RuntimeEventTypeCount and here together: with one entry too few the table
// still compiles and ends in a null pointer.
constexpr const char* TypeNames[RuntimeEventTypeCount] = {
    "retCallDeviceSnapShot",      "retContactDetails",          "retContactNumbers",
    "retContactInfo",             "retDirGroup",                "retDirGroupNo",
    "retParkDevices",             "retPresenceStatus",          "retContactStatus",
    "retContactItemDetails",      "retContactPropertyDetails",  "retExtStatusPanel",
    "retDownLoadCompleteStatusPanel", "retStatusPanelRemoveStatus", "retQFilterItemDetails",
    "retQueueDetails",            "",                           "retQOverflowDetails",
    "retSpeedDials",              "retImportantNotes",          "retExtSourceDetails",
    "retExtSourceMapping",        "retExchangeProfiles",        "retExchangeMeetings",
    "retExchangeProfileMeetings", "retPageMessageHdrDetails",   "retPageMessageItmDetails",
    "retDirRegionDetails",        "retClearDBSearchList",       "retReconnectDB",
    "retDirGroupAlloc",           "retCheckIPStatus",           "retCheckPrimaryConnection",
};

// The names of the session's request results.
const char* ResultName(int32_t result)
{
    switch (result) {
    case 0: return "ICDRC_SUCCESS";
    case 1: return "ICDRC_FAILURE";
    case 2: return "ICDRC_NOSERVER";
    case 4: return "ICDRC_LOGIN";
    // Any other result, 3 among them, gives an empty text, so the log line then carries no name
    // for it.
    default: return "";
    }
}

bool DottedAddress(const std::string& host)
{
    if (host.empty()) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

constexpr int32_t StatusPanel = 2;
constexpr int32_t RemoveStatusDelayMs = 15000;

}  // namespace

const char* RuntimeEventTypeName(TRuntimeEventType type)
{
    return static_cast<size_t>(type) < RuntimeEventTypeCount ? TypeNames[type] : "";
}

// ---- the list ----

size_t TRuntimeEventList::FindInsertPosition(uint64_t runAt) const
{
    // Past every item due at the same time: a burst keeps its order.
    const auto at = std::upper_bound(items_.begin(), items_.end(), runAt,
                                     [](uint64_t t, const std::unique_ptr<TRuntimeEventItem>& item) {
                                         // The strict comparison is what steps over equal times:
                                         // with items due at 100, 200, 200 and 300, a new one for
                                         // 200 gets index 3. The search needs a sorted list and
                                         // takes no lock itself, so the caller must hold it.
                                         return t < item->RunAt;
                                     });
    return static_cast<size_t>(at - items_.begin());
}

void TRuntimeEventList::AddEvent(std::unique_ptr<TRuntimeEventItem> item)
{
    if (!item) return;
    std::scoped_lock guard(lock_);
    // An item due no earlier than the last one goes straight to the end, which also keeps equal
    // times in order of arrival. With 100 and 200 queued, another 200 is appended, while 150 needs
    // the search and goes in at index 1.
    if (items_.empty() || items_.back()->RunAt <= item->RunAt) {
        items_.push_back(std::move(item));
        return;
    }
    const size_t at = FindInsertPosition(item->RunAt);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
}

std::unique_ptr<TRuntimeEventItem> TRuntimeEventList::PopDueEvent(uint64_t now)
{
    std::scoped_lock guard(lock_);
    // An item due exactly at `now` counts as due. Looking at the front is enough because AddEvent
    // keeps the list sorted by RunAt.
    if (items_.empty() || items_.front()->RunAt > now) return nullptr;
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
}

std::optional<uint64_t> TRuntimeEventList::NextDue() const
{
    std::scoped_lock guard(lock_);
    if (items_.empty()) return std::nullopt;
    return items_.front()->RunAt;
}

size_t TRuntimeEventList::Count() const
{
    std::scoped_lock guard(lock_);
    return items_.size();
}

size_t TRuntimeEventList::Count(TRuntimeEventType type) const
{
    std::scoped_lock guard(lock_);
    return static_cast<size_t>(std::count_if(items_.begin(), items_.end(),
                                             [type](const auto& item) { return item->EventType == type; }));
}

void TRuntimeEventList::Clear()
{
    std::deque<std::unique_ptr<TRuntimeEventItem>> gone;
    {
        std::scoped_lock guard(lock_);
        gone.swap(items_);
    }
    // Freed outside the lock, from the last to the first.
    while (!gone.empty()) gone.pop_back();
}

void TRuntimeEventList::RemoveIf(const std::function<bool(const TRuntimeEventItem&)>& drop)
{
    std::deque<std::unique_ptr<TRuntimeEventItem>> gone;
    {
        std::scoped_lock guard(lock_);
        std::deque<std::unique_ptr<TRuntimeEventItem>> kept;
        // The predicate runs while the list's lock is held, so it should be short and must not
        // call back into the list.
        for (auto& item : items_) (drop(*item) ? gone : kept).push_back(std::move(item));
        items_.swap(kept);
    }
    while (!gone.empty()) gone.pop_back();
}

// ---- the scheduler ----

namespace {

// The connection checks outlive a session: they find the lost link.
bool SessionJob(TRuntimeEventType type) { return type != retCheckIPStatus && type != retCheckPrimaryConnection; }

}  // namespace

// The token holds a pointer to the scheduler, and posted slices keep only a weak reference to it.
// Locking the token keeps that pointer alive but not the scheduler, so the scheduler should be
// destroyed on the thread that runs the slices.
TRuntimeEventsThread::TRuntimeEventsThread(TConsoleContext& context)
    : ctx_(context), self_(std::make_shared<TRuntimeEventsThread*>(this))
{
}

TRuntimeEventsThread::~TRuntimeEventsThread()
{
    Terminate();
    // From here on a slice still waiting in the main loop finds no token and returns without
    // touching the scheduler.
    self_.reset();
    std::unique_ptr<TSnapShotTransaction> open;
    {
        std::scoped_lock guard(lock_);
        open = std::move(transaction_);
    }
    // Terminate has cleared the list already; this frees a job that got past the Terminated test
    // in AddOfflineEvent just before the stop and was added afterwards.
    list_.Clear();
}

void TRuntimeEventsThread::SetHandler(TRuntimeEventType type, TJobHandler handler)
{
    if (static_cast<size_t>(type) < RuntimeEventTypeCount) handlers_[type] = std::move(handler);
}

void TRuntimeEventsThread::Start()
{
    {
        std::scoped_lock guard(lock_);
        // A second call does nothing, and neither does one after Terminate, since terminated_ is
        // never set back to false. The lock is released before AddCheckIPEvent, which takes it
        // again through AddOfflineEvent.
        if (thread_.joinable() || terminated_) return;
    }
    // The first job, scheduled here on the main thread, where the settings
    // live.
    AddCheckIPEvent();
    std::scoped_lock guard(lock_);
    thread_ = std::thread([this] { Execute(); });
}

void TRuntimeEventsThread::Terminate()
{
    {
        std::scoped_lock guard(lock_);
        terminated_ = true;
        ++changes_;
    }
    wake_.notify_all();
    // The join happens without lock_, because Execute needs that lock to see terminated_ and leave
    // its loop. The id test keeps the thread from joining itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    list_.Clear();
}

bool TRuntimeEventsThread::Terminated() const
{
    std::scoped_lock guard(lock_);
    return terminated_;
}

uint64_t TRuntimeEventsThread::Now() const
{
    return ctx_.Clock ? ctx_.Clock->TickCountMs() : common::TickCountMs();
}

void TRuntimeEventsThread::Log(std::string_view routine, std::string_view text) const
{
    ctx_.WriteLog(Quoted(std::string("TRuntimeEventsThread.") + std::string(routine)) + "," + Quoted(text));
}

void TRuntimeEventsThread::LogException(std::string_view routine, std::string_view message) const
{
    ctx_.Log.LogException(Quoted(std::string("TRuntimeEventsThread.") + std::string(routine)) + "," +
                          Quoted(message));
}

void TRuntimeEventsThread::AddOfflineEvent(std::unique_ptr<TRuntimePayload> object, TRuntimeEventType type,
                                           int32_t delayMs)
{
    try {
        // On this and the other early returns the payload is freed with the `object` parameter, so
        // the caller never gets it back.
        if (Terminated()) return;
        const TRegistryObject* settings = ctx_.G_Operator_Registry.get();
        if (type == retCheckPrimaryConnection) {
            if (!settings || settings->PrimaryConnectionDelayMilliseconds == 0) {
                Log("AddOfflineEvent", "No connection delay - exiting");
                return;
            }
            if (!link_ || (!link_->Connected() && !link_->LoggedIn())) {
                Log("AddOfflineEvent", "Not connected - exiting");
                return;
            }
        }
        auto item = std::make_unique<TRuntimeEventItem>();
        item->CreatedAt = ctx_.Clock ? ctx_.Clock->Now() : common::Now();
        // RunAt counts on the tick clock that Pass compares with, while CreatedAt is a date and
        // time for the log line. A negative delay is treated as 0, which makes the job due at
        // once.
        item->RunAt = Now() + static_cast<uint64_t>(delayMs > 0 ? delayMs : 0);
        item->EventType = type;
        item->EventObject = std::move(object);
        // The stamp ties the job to the current session; DropSessionJobs and RunSlice compare it
        // with the counter later.
        item->Session = session_.load();
        if (ctx_.Log.LoggingOn()) {
            const common::TDateTime runAt(item->CreatedAt.Value + (delayMs > 0 ? delayMs / common::MSecsPerDay : 0.0));
            ctx_.WriteLog(Quoted("TRuntimeEventsThread.AddOfflineEvent") + "," +
                          Quoted(std::string("EventType:") + RuntimeEventTypeName(type)) + "," +
                          Quoted("RunAt:" + common::FormatDateTime("dd/mm/yy hh:nn:ss.zzz", runAt)));
        }
        // The item must be in the list before changes_ is raised. The other way round, the thread
        // could wake, find nothing new and go back to sleep without noticing the job.
        list_.AddEvent(std::move(item));
        {
            std::scoped_lock guard(lock_);
            ++changes_;
        }
        wake_.notify_all();
    } catch (const std::exception& e) {
        LogException("AddOfflineEvent", e.what());
    }
}

void TRuntimeEventsThread::AddDeviceSnapShotStartEvent()
{
    // Declared before the guard so that it is destroyed after it: the replaced snapshots are freed
    // once the lock has been released.
    std::unique_ptr<TSnapShotTransaction> dropped;
    std::scoped_lock guard(lock_);
    if (terminated_) return;
    // A start while one is open begins afresh; the old snapshots go.
    dropped = std::move(transaction_);
    transaction_ = std::make_unique<TSnapShotTransaction>();
}

void TRuntimeEventsThread::AddDeviceSnapShotEvent(std::unique_ptr<TRuntimeSnapShot> snapShot)
{
    std::scoped_lock guard(lock_);
    // Outside a bracket the snapshot is dropped (freed here).
    if (terminated_ || !transaction_ || !snapShot) return;
    transaction_->SnapShots.push_back(std::move(snapShot));
}

void TRuntimeEventsThread::AddDeviceSnapShotEndEvent()
{
    std::unique_ptr<TSnapShotTransaction> closed;
    {
        std::scoped_lock guard(lock_);
        if (terminated_ || !transaction_) return;
        // The bracket is taken out under the lock but queued after its release, because
        // AddOfflineEvent takes the same lock. Moving it out also closes the bracket, so snapshots
        // arriving later are dropped until the next start.
        closed = std::move(transaction_);
    }
    AddOfflineEvent(std::move(closed), retCallDeviceSnapShot, 0);
}

void TRuntimeEventsThread::DropSessionJobs()
{
    std::unique_ptr<TSnapShotTransaction> open;
    {
        std::scoped_lock guard(lock_);
        open = std::move(transaction_);
        // Raised before the list is swept, so both places agree on what is old. When the counter
        // goes from 0 to 1, queued session jobs stamped 0 are removed below, and a job already
        // taken from the list is stopped by the same comparison in RunSlice.
        ++session_;
        ++changes_;
    }
    const uint64_t session = session_.load();
    list_.RemoveIf([session](const TRuntimeEventItem& item) {
        return SessionJob(item.EventType) && item.Session < session;
    });
    Log("DropSessionJobs", "Session jobs dropped");
    wake_.notify_all();
}

void TRuntimeEventsThread::AddCheckIPEvent()
{
    const TRegistryObject* settings = ctx_.G_Operator_Registry.get();
    // A delay of 0, the setting's default, turns the keep-alive check off. As DoIPCheck queues its
    // successor through this method, a 0 found here also ends a running chain of checks.
    if (!settings || settings->IPRetryDelayMilliseconds == 0) return;
    AddOfflineEvent(nullptr, retCheckIPStatus, settings->IPRetryDelayMilliseconds);
}

std::optional<uint64_t> TRuntimeEventsThread::Pass()
{
    std::unique_lock guard(lock_);
    if (terminated_) return std::nullopt;
    // Only one job may be under way. Execute reads this 0 together with running_ and waits for a
    // change instead of asking again at once.
    if (running_) return 0;
    const uint64_t now = Now();
    std::unique_ptr<TRuntimeEventItem> item = list_.PopDueEvent(now);
    if (!item) {
        const auto next = list_.NextDue();
        if (!next) return std::nullopt;
        // With now at 5000 and the next job at 5250 the answer is 250. The comparison is needed
        // because a job can be added between the pop and NextDue; if it is already due, the
        // unsigned difference could wrap, so 0 is returned and Execute makes another pass.
        return *next > now ? *next - now : 0;
    }
    common::IMessageLoop* loop = ctx_.MainLoop;
    if (!loop) return 0;  // no main loop: the job is dropped with its payload
    // Set before posting, since the main loop may run the whole job before Post returns; setting
    // it afterwards would overwrite the false from EndJob and block every later job. The lock is
    // released first because EndJob takes it.
    running_ = true;
    guard.unlock();
    // Shared ownership lets the posted lambda be copied and lets RunSlice hand the same item on to
    // its next slice.
    std::shared_ptr<TRuntimeEventItem> job(std::move(item));
    std::weak_ptr<TRuntimeEventsThread*> token = self_;
    if (!loop->Post([token, job] {
            if (auto self = token.lock()) (*self)->RunSlice(job);
        }))
        EndJob();
    return 0;
}

bool TRuntimeEventsThread::JobRunning() const
{
    std::scoped_lock guard(lock_);
    return running_;
}

void TRuntimeEventsThread::RunSlice(std::shared_ptr<TRuntimeEventItem> item)
{
    bool more = false;
    // A job of a session cleared down since it was queued stops here.
    if (!Terminated() && !(SessionJob(item->EventType) && item->Session < session_.load())) {
        try {
            more = RunJob(*item);
        } catch (const std::exception& e) {
            // The job ends, its payload is freed, the scheduler goes on.
            LogException("Execute", e.what());
            more = false;
        } catch (...) {
            LogException("Execute", "unknown exception");
            more = false;
        }
    }
    if (more && ctx_.MainLoop) {
        std::weak_ptr<TRuntimeEventsThread*> token = self_;
        // While the next slice is posted running_ stays true, so no other job can slip in between.
        // If the loop refuses the slice, the job is ended below with whatever payload is left.
        if (ctx_.MainLoop->Post([token, item] {
                if (auto self = token.lock()) (*self)->RunSlice(item);
            }))
            return;
    }
    // The payload is freed before EndJob, so the next job cannot start while this one's records
    // still exist.
    item->EventObject.reset();
    EndJob();
}

void TRuntimeEventsThread::EndJob()
{
    {
        std::scoped_lock guard(lock_);
        running_ = false;
        ++changes_;
    }
    wake_.notify_all();
}

bool TRuntimeEventsThread::RunJob(TRuntimeEventItem& item)
{
    // A registered handler replaces the built-in job of its type altogether. One set for
    // retCheckIPStatus, for instance, must queue the next check itself, because DoIPCheck no
    // longer runs.
    if (const auto& handler = handlers_[item.EventType]) return handler(item);
    switch (item.EventType) {
    case retCallDeviceSnapShot: return ProcessDeviceSnapShot(item);
    case retExtStatusPanel: return ProcessExtStatusPanel();
    case retDownLoadCompleteStatusPanel: return ProcessDownloadCompleteStatusPanel();
    case retStatusPanelRemoveStatus: return ProcessStatusPanelRemoveStatus();
    case retCheckIPStatus: return DoIPCheck();
    case retCheckPrimaryConnection: return DoPrimaryConnectionCheck();
    default:
        // No handler: the payload is freed as the job ends.
        return false;
    }
}

void TRuntimeEventsThread::Execute()
{
    std::unique_lock guard(lock_);
    while (!terminated_) {
        // The counter is read before the pass, which runs without the lock held here. A job added
        // or ended meanwhile makes changes_ differ from `seen`, so the wait below returns at once
        // instead of missing the wake-up.
        const uint64_t seen = changes_;
        guard.unlock();
        const std::optional<uint64_t> wait = Pass();
        guard.lock();
        if (terminated_) break;
        const auto changed = [&] { return terminated_ || changes_ != seen; };
        if (!wait) {
            wake_.wait(guard, changed);
        } else if (*wait == 0) {
            // A job runs: wait for its end (or for anything else to change).
            if (running_) wake_.wait(guard, changed);
        } else {
            wake_.wait_for(guard, std::chrono::milliseconds(*wait), changed);
        }
    }
}

// ---- the built-in jobs (main loop) ----

bool TRuntimeEventsThread::DoIPCheck()
{
    try {
        int32_t result = 0;
        if (link_ && link_->Connected()) {
            // Counted before sending; ResetKeepAliveCount sets the count back to 0.
            ++unanswered_;
            Log("DoIPCheck", "KeepAliveRequest");
            int32_t invoke = 0;
            result = link_->KeepAliveRequest(invoke);
            ctx_.WriteLog(Quoted("TRuntimeEventsThread.DoIPCheck") + "," +
                          Quoted(std::string("KeepAliveRequest - ") + ResultName(result)) + "," +
                          Quoted("Invoke: " + std::to_string(invoke)));
        }
        const int32_t limit = ctx_.G_Operator_Registry ? ctx_.G_Operator_Registry->IPRetryFailCount : 3;
        // A request that cannot be sent counts as a lost connection at once, while missing replies
        // are tolerated up to the limit. With a limit of 3, the counts 1 to 3 pass and the fourth
        // unanswered request, 4 > 3, triggers the processing.
        if (result != 0 || unanswered_ > limit) {
            if (host_) host_->ProcessLostConnection();
            Log("DoIPCheck", "Max retries exceeded");
            unanswered_ = 0;
        }
    } catch (const std::exception& e) {
        LogException("DoIPCheck", e.what());
    }
    // Outside the try block, so the chain of checks goes on after an exception too.
    AddCheckIPEvent();
    return false;
}

bool TRuntimeEventsThread::DoPrimaryConnectionCheck()
{
    const TRegistryObject* settings = ctx_.G_Operator_Registry.get();
    if (!settings) return false;
    try {
        if (!settings->GetShowAlternateServer()) return false;
        // Looking for the primary server makes sense only while the last connected server is the
        // alternate one. Leaving here queues no further check.
        if (settings->ServerName2 != settings->LastConnectedServer) return false;
        if (link_ && (link_->Connected() || link_->LoggedIn())) {
            const int32_t kind = DottedAddress(settings->ServerName) ? 2 : 1;
            Log("DoPrimaryConnectionCheck", "NewConnectionRequest(" + std::to_string(kind) + "," +
                                                settings->ServerName + "," +
                                                std::to_string(settings->ServerPortNo) + ")");
            const int32_t result = link_->NewConnectionRequest(kind, settings->ServerName,
                                                               static_cast<uint16_t>(settings->ServerPortNo));
            Log("DoPrimaryConnectionCheck", std::string("NewConnectionRequest - ") + ResultName(result));
            // A started probe reports through the new-connection event,
            // whose handler asks for the next check.
            if (result == 0) return false;
        }
    } catch (const std::exception& e) {
        LogException("DoPrimaryConnectionCheck", e.what());
    }
    // Reached when the probe did not start, the link is down or an exception was logged.
    // AddOfflineEvent refuses the new check when the delay is 0 or the link is neither connected
    // nor logged in, and the chain then ends.
    AddOfflineEvent(nullptr, retCheckPrimaryConnection, settings->PrimaryConnectionDelayMilliseconds);
    return false;
}

bool TRuntimeEventsThread::ProcessDeviceSnapShot(TRuntimeEventItem& item)
{
    auto* transaction = dynamic_cast<TSnapShotTransaction*>(item.EventObject.get());
    if (!transaction || transaction->SnapShots.empty()) return false;
    // One snapshot per slice, from the last; its devices are looked up
    // afresh, so a device gone between two slices is simply not found.
    std::unique_ptr<TRuntimeSnapShot> snapShot = std::move(transaction->SnapShots.back());
    transaction->SnapShots.pop_back();
    try {
        if (host_ && snapShot) host_->ApplySnapShot(*snapShot);
    } catch (const std::exception& e) {
        LogException("ProcessDeviceSnapShot", e.what());
        // The failed snapshot is already out of the transaction; ending the job frees the
        // remaining ones unapplied.
        return false;
    }
    // Three snapshots thus take three slices, answering true, true and false, with other main-loop
    // tasks able to run in between.
    return !transaction->SnapShots.empty();
}

bool TRuntimeEventsThread::ProcessExtStatusPanel()
{
    if (host_) host_->CallFiltersAvailable();
    if (IStatusBarView* bar = ctx_.StatusBar()) {
        bar->UpdateStatusBar(ctx_.Texts.strCREATING_EXT_CONTACTS, StatusPanel);
        bar->SetProgressBar(0, 0, ContactNumbersDownloaded, 1);
    }
    // Takes back a step of -1, with which StepProgressBar would fill the bar instead of advancing
    // it.
    ProgressStep = 1;
    return false;
}

bool TRuntimeEventsThread::ProcessDownloadCompleteStatusPanel()
{
    if (IStatusBarView* bar = ctx_.StatusBar()) {
        bar->UpdateStatusBar(ctx_.Texts.strCONTACTS_DOWLOADED, StatusPanel);
        bar->SetStatusPanelBevelLowered(true);
        bar->ShowProgressBar(false);
    }
    // Straight into the list: the connection test of AddOfflineEvent does
    // not apply.
    auto item = std::make_unique<TRuntimeEventItem>();
    item->CreatedAt = ctx_.Clock ? ctx_.Clock->Now() : common::Now();
    item->RunAt = Now() + RemoveStatusDelayMs;
    item->EventType = retStatusPanelRemoveStatus;
    list_.AddEvent(std::move(item));
    {
        std::scoped_lock guard(lock_);
        ++changes_;
    }
    wake_.notify_all();
    return false;
}

bool TRuntimeEventsThread::ProcessStatusPanelRemoveStatus()
{
    if (IStatusBarView* bar = ctx_.StatusBar()) bar->UpdateStatusBar("", StatusPanel);
    return false;
}

// ProgressText and ProgressMax must be set before the call, as they are what the status bar is
// given.
void TRuntimeEventsThread::SetupProgressBar()
{
    IStatusBarView* bar = ctx_.StatusBar();
    if (!bar) return;
    // Only while the status shows the creation of operator or call-filter
    // contacts.
    const std::string shown = bar->StatusText(StatusPanel);
    if (shown != ctx_.Texts.strCREATING_OPERATOR_CONTACTS &&
        shown != ctx_.Texts.strCREATING_CALLFILTER_CONTACTS)
        return;
    if (ProgressText != shown) bar->UpdateStatusBar(ProgressText, StatusPanel);
    bar->SetProgressBar(0, 0, ProgressMax, 1);
}

void TRuntimeEventsThread::StepProgressBar()
{
    IStatusBarView* bar = ctx_.StatusBar();
    if (!bar) return;
    if (ProgressStep == -1)
        bar->FillProgressBar();
    else
        bar->StepProgressBar(ProgressStep);
}

}  // namespace console
