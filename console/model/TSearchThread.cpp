/*
 * Runs prefix searches over sorted directory lists on a worker thread and hands the hits to the
 * main loop. StartSubsetSearch queues a request with a fresh serial, Execute wakes and calls
 * RunPass, which searches under the directory's read lock, and the posted UpdateScreen fills the
 * pane's filter list. The serial in newest_ ties these steps together: a request that no longer
 * matches it is abandoned while searching and ignored at display. The change count read under the
 * lock tells UpdateScreen whether the hits still fit the directory.
 */
#include "console/model/TSearchThread.h"

#include "console/model/TContactList.h"
#include "console/model/TDisplayColumn.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <algorithm>
#include <unordered_set>

namespace console {

namespace {

constexpr std::string_view RemoveCharactersType = "Remove Characters";

void LogFailure(TConsoleLog* log, std::string_view tag, const std::exception& e)
{
    if (log) log->LogException(Quoted(tag) + "," + Quoted(e.what()));
}

// Walks the list from the nearest key while its leading characters equal
// the text; `keyOf` gives the key as compared.
template <class KeyOf>
bool PrefixSearch(const TDirectoryIndex& list, int start, int kind, bool showDuplicates, const std::string& text,
                  const KeyOf& keyOf, const std::function<bool()>& stop, TSearchHits& hits)
{
    // Nothing to walk counts as a finished search; false would make RunPass start it over.
    if (start < 0) return true;
    std::unordered_set<const TCustomDisplayObject*> seen;
    for (int i = start; i < list.Count(); ++i) {
        if (stop && stop()) return false;
        const auto key = keyOf(list.GetKey(i));
        // Equal prefixes lie together in sorted order, so the first mismatch ends the walk. For
        // the text "sm", "smith" is cut to "sm" and matches, while "snow" gives "sn" and stops it.
        // A key shorter than the text is compared whole.
        if (list.Compare()(std::string_view(key).substr(0, text.size()), text) != 0) break;
        TCustomDisplayObject* display = list.GetObject(i)->HitDisplay();
        if (!display) continue;
        // An entry reached through several keys keeps its first place only.
        if (!showDuplicates && !seen.insert(display).second) continue;
        hits.emplace_back(display->GetText(kind), display);
    }
    return true;
}

}  // namespace

TSearchThread::TSearchThread(TDirectory& directory, common::IMessageLoop& mainLoop, std::string searchType,
                             std::string removeCharacters, bool startThread)
    : dir_(directory), mainLoop_(mainLoop), removeChars_(searchType == RemoveCharactersType),
      removeCharacters_(std::move(removeCharacters)), alive_(std::make_shared<TSearchThread*>(this)), weak_(alive_)
{
    // Started in the body, when all members are built, because Execute uses the mutex and the
    // queue at once.
    if (startThread) thread_ = std::thread([this] { Execute(); });
}

TSearchThread::~TSearchThread()
{
    {
        // Setting the flag under the mutex keeps Execute from missing the wake between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        terminated_ = true;
        requests_.clear();
    }
    wake_.notify_all();
    // The worker may be waiting for the read lock instead of wake_, where the notification above
    // does not reach it, and the join would have to wait as well.
    dir_.Lock.WakeReaders();
    if (thread_.joinable()) thread_.join();
    // Results still queued in the main loop now fail to lock their weak pointer and do nothing.
    alive_.reset();
}

void TSearchThread::StartSubsetSearch(TSearchInfo* context, const TDirectoryIndex* searchList,
                                      const TDirectoryIndex* baseList, bool showDuplicates)
{
    if (!context) return;
    try {
        TRequest request;
        request.Context = context;
        request.BaseList = baseList;
        request.SearchList = searchList ? searchList : baseList;
        request.ShowDuplicates = showDuplicates;
        if (!context->Edits.empty()) {
            // Text and kind are copied here, so the worker does not read the edits while the pane
            // changes them. Without edits the text stays empty, which leads UpdateScreen to the
            // base list.
            request.Text = Trim(context->Edits.front().Text);
            const TDisplayColumn* column = context->Edits.front().Column;
            request.Kind = column ? column->GetColumnType() : -1;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The serial is drawn and the request queued under one lock, so the back of the queue
            // is the one that matches newest_.
            request.Serial = ++serial_;
            newest_.store(request.Serial);
            newestContext_ = request.Context;
            requests_.push_back(std::move(request));
        }
        wake_.notify_one();
    } catch (const std::exception& e) {
        LogFailure(Log, "TCustomSearchThread.StartSubsetSearch", e);
    }
}

// A running search has already left the queue, so erasing requests cannot reach it; newestContext_
// still tells whose it is.
void TSearchThread::Cancel(const TSearchInfo* context)
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                   [context](const TRequest& request) { return request.Context == context; }),
                    requests_.end());
    // A result is shown only while it is the newest: a new serial drops it.
    if (newestContext_ == context) {
        newest_.store(++serial_);
        newestContext_ = nullptr;
    }
}

size_t TSearchThread::Pending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

bool TSearchThread::DefaultSearch(const TDirectoryIndex& list, int kind, bool showDuplicates, const std::string& text,
                                  const std::function<bool()>& stop, TSearchHits& hits, TConsoleLog* log)
{
    try {
        return PrefixSearch(
            list, list.FindNearest(text), kind, showDuplicates, text, [](std::string_view key) { return key; },
            stop, hits);
    } catch (const std::exception& e) {
        LogFailure(log, "TSearchThread.DefaultSearch", e);
        // True despite the failure: false means cut short, and RunPass would repeat the failing
        // search again and again.
        return true;
    }
}

bool TSearchThread::IgnoreInvalidCharSearch(const TDirectoryIndex& list, int kind, bool showDuplicates,
                                            const std::string& text, const std::string& removeCharacters,
                                            const std::function<bool()>& stop, TSearchHits& hits, TConsoleLog* log)
{
    try {
        // Text and keys lose the same characters before they are compared. With "-" removed, the
        // text "12-3" becomes "123" and matches the key "1-234", compared as "1234".
        const std::string stripped = GP_RemoveChars(text, removeCharacters);
        return PrefixSearch(
            list, list.FindNearestStripped(stripped, removeCharacters), kind, showDuplicates, stripped,
            [&](std::string_view key) { return GP_RemoveChars(key, removeCharacters); }, stop, hits);
    } catch (const std::exception& e) {
        LogFailure(log, "TSearchThread.IgnoreInvalidCharSearch", e);
        return true;
    }
}

bool TSearchThread::GetSearchSubSet(const TRequest& request, const std::function<bool()>& stop, TSearchHits& hits)
{
    try {
        if (request.Text.empty() || !request.SearchList) return true;
        return removeChars_ ? IgnoreInvalidCharSearch(*request.SearchList, request.Kind, request.ShowDuplicates,
                                                      request.Text, removeCharacters_, stop, hits, Log)
                            : DefaultSearch(*request.SearchList, request.Kind, request.ShowDuplicates, request.Text,
                                            stop, hits, Log);
    } catch (const std::exception& e) {
        LogFailure(Log, "TSearchThread.GetSearchSubSet", e);
        return true;
    }
}

bool TSearchThread::RunPass()
{
    TRequest request;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (requests_.empty()) return false;
        // Only the newest search is ever shown.
        request = std::move(requests_.back());
        requests_.clear();
    }
    // Tested before locking, during the wait for the lock and, through stop, at each key, so an
    // outdated search ends early.
    const auto superseded = [this, &request] { return terminated_.load() || newest_.load() != request.Serial; };
    TSearchHits hits;
    uint64_t changeCount = 0;
    for (;;) {
        if (superseded()) return true;
        // Without the lock there is nothing to release; the test at the top of the loop decides
        // whether the pass ends or tries again.
        if (!dir_.Lock.LockReadUnless(superseded)) continue;
        bool done = true;
        // Read while the lock is held, so the count belongs to the state being searched. Read
        // after unlocking, it could include a later write and make old hits look current.
        changeCount = dir_.Lock.ChangeCount();
        // A round that was cut short may have left hits, which would otherwise show up twice.
        hits.clear();
        try {
            const auto stop = [this, &superseded] { return dir_.Lock.WriterWaiting() || superseded(); };
            done = GetSearchSubSet(request, stop, hits);
        } catch (...) {
            // A failed search lets go of the directory.
            dir_.Lock.UnlockRead();
            throw;
        }
        dir_.Lock.UnlockRead();
        if (done) break;
        // Cut short by a writer: run again once it is through.
        reruns_.fetch_add(1);
    }
    // The posted call can outlive this object, so it carries the weak pointer and not a plain
    // this.
    std::weak_ptr<TSearchThread*> alive = weak_;
    mainLoop_.Post([alive, request, changeCount, hits = std::move(hits)]() mutable {
        if (auto self = alive.lock()) (*self)->UpdateScreen(request, changeCount, std::move(hits));
    });
    return true;
}

void TSearchThread::UpdateScreen(const TRequest& request, uint64_t changeCount, TSearchHits hits)
{
    TSearchInfo* context = request.Context;
    // The serial is tested again because a newer request or a Cancel may have come between the
    // post and this call.
    if (!context || !context->SortList || newest_.load() != request.Serial) return;
    if (dir_.Lock.ChangeCount() != changeCount) {
        // The directory changed since the search read it: its hits may name
        // freed entries. Search again.
        reruns_.fetch_add(1);
        // The copy repeats the text as it was queued, not what the edit holds by now, and takes a
        // new serial like any other request.
        TRequest again = request;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            again.Serial = ++serial_;
            newest_.store(again.Serial);
            newestContext_ = again.Context;
            requests_.push_back(std::move(again));
        }
        wake_.notify_one();
        return;
    }
    const auto trace = [this](const char* field) {
        if (Log) Log->WriteLog(Quoted("TCustomSearchThread.UpdateScreen") + "," + Quoted(field));
    };
    try {
        TFilterSearchList& filter = context->Filter();
        filter.Clear();
        TSearchResult result;
        result.SearchText = request.Text;
        // The choice depends on the text, not on the hits: a search that finds nothing shows an
        // empty filter, not the base list.
        if (request.Text.empty()) {
            context->FilterInUse() = false;
            result.Base = request.BaseList;
        } else {
            for (auto& [text, display] : hits) filter.AddObject(text, display);
            context->FilterInUse() = true;
            result.Filter = &filter;
        }
        if (context->ResultMethod) {
            trace("Enter");
            context->ResultMethod(result);
        }
        // The actions follow the entry the result left selected.
        if (OnResultShown) OnResultShown();
        trace("Exit");
    } catch (const std::exception& e) {
        LogFailure(Log, "TCustomSearchThread.UpdateScreen", e);
    }
}

void TSearchThread::Execute()
{
    try {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The condition also covers wakes without cause and requests queued before the
                // wait began. The lock is released before RunPass, which takes the same
                // non-recursive mutex itself.
                wake_.wait(lock, [this] { return terminated_.load() || !requests_.empty(); });
                if (terminated_) return;
            }
            try {
                RunPass();
            } catch (const std::exception& e) {
                // The search is lost; the next one runs.
                if (Log)
                    Log->LogException(Quoted("TSearchThread.Execute") + "," + Quoted("While Not Terminated") + "," +
                                      Quoted(e.what()));
            }
        }
    } catch (const std::exception& e) {
        // The waiting itself failed: the thread ends.
        LogFailure(Log, "TSearchThread.Execute", e);
    }
}

}  // namespace console
