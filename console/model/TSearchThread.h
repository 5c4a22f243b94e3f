// The in-memory directory search: the operator's text is looked up as a
// prefix of the keys of one column's search list of a directory pane, on a
// thread of its own, and the hits are shown in the pane as its filter
// result.
//
// The thread reads the sort lists under the directory's shared lock and
// writes nothing the main loop reads: it gathers its hits in a list of its
// own. It stops as soon as a writer waits for the lock (and runs the search
// again once the writer is done) or a newer request arrives (only the newest
// search is ever shown). A result carries the directory's change count; the
// main loop shows it only when nothing changed since, else the search runs
// again. The thread waits on its request queue; one pass (RunPass) is
// callable from a test without the thread.
#pragma once

#include "console/model/TDirectoryModel.h"

#include "common/platform/IMessageLoop.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace console {

class TConsoleLog;
class TDisplayColumn;

// What a pane is to show: the filter result, or (no search text) the base
// list.
struct TSearchResult {
    const TDirectoryIndex* Base = nullptr;
    const TFilterSearchList* Filter = nullptr;
    std::string SearchText;

    int Count() const { return Filter ? Filter->Count() : Base ? Base->Count() : 0; }
    TCustomDisplayObject* Row(int index) const
    {
        return Filter ? Filter->GetObject(index) : Base->GetObject(index)->HitDisplay();
    }
};

// One search edit that takes part: its text and display column.
struct TSearchEdit {
    std::string Text;
    const TDisplayColumn* Column = nullptr;
};

// The search context of one directory pane.
struct TSearchInfo {
    int Kind = 0;  // 0 internal, 1 external, 4 alternate picker
    TContactSortList* SortList = nullptr;
    bool FilterSearch = true;
    // The enabled edits that hold text, first one first.
    std::vector<TSearchEdit> Edits;
    const TDisplayColumn* DefaultColumn = nullptr;
    // Shows a result in the pane (main loop).
    std::function<void(const TSearchResult&)> ResultMethod;

    TFilterSearchList& Filter() const { return SortList->Filters[Kind == 4 ? 1 : 0]; }
    bool& FilterInUse() const { return SortList->FilterInUse[Kind == 4 ? 1 : 0]; }
};

// The hits of one search: (text of the searched column, display object).
using TSearchHits = std::vector<std::pair<std::string, TCustomDisplayObject*>>;

class TSearchThread {
public:
    // "Remove Characters" as the search type strips `removeCharacters` from
    // the text and the keys; any other type compares them as they are.
    TSearchThread(TDirectory& directory, common::IMessageLoop& mainLoop, std::string searchType,
                  std::string removeCharacters, bool startThread = true);
    ~TSearchThread();
    TSearchThread(const TSearchThread&) = delete;
    TSearchThread& operator=(const TSearchThread&) = delete;

    // Queues a search of the context's first edit in the search list (the
    // base list when none) (main loop).
    void StartSubsetSearch(TSearchInfo* context, const TDirectoryIndex* searchList, const TDirectoryIndex* baseList,
                           bool showDuplicates);
    // Runs the newest queued request, if any, and posts its result to the
    // main loop; false when the queue was empty.
    bool RunPass();
    size_t Pending() const;
    // Drops the context's queued search and the result of its running one:
    // a filter switched off or a picker closed sees no late result (main loop).
    void Cancel(const TSearchInfo* context);

    // The prefix search itself: the hits of `text` in the list, stopped
    // early (false) when `stop` says so. A failure is written to `log`
    // under the search's own name and ends the search with the hits found
    // so far.
    static bool DefaultSearch(const TDirectoryIndex& list, int kind, bool showDuplicates, const std::string& text,
                              const std::function<bool()>& stop, TSearchHits& hits, TConsoleLog* log = nullptr);
    static bool IgnoreInvalidCharSearch(const TDirectoryIndex& list, int kind, bool showDuplicates,
                                        const std::string& text, const std::string& removeCharacters,
                                        const std::function<bool()>& stop, TSearchHits& hits,
                                        TConsoleLog* log = nullptr);

    // How many results were dropped because the directory changed under
    // them, and searches cut short by a writer (for the tests).
    uint64_t Reruns() const { return reruns_.load(); }

    // The screen update's trace lines and failures, and its last step: the
    // action states of the entry now selected. Set by the pane that makes
    // the thread, before the first search; unset, a test without a window
    // gets neither.
    TConsoleLog* Log = nullptr;
    std::function<void()> OnResultShown;

private:
    struct TRequest {
        TSearchInfo* Context = nullptr;
        const TDirectoryIndex* SearchList = nullptr;
        const TDirectoryIndex* BaseList = nullptr;
        bool ShowDuplicates = false;
        std::string Text;
        int Kind = 0;
        uint64_t Serial = 0;
    };

    void Execute();
    // The request's search method over its search list; a failure outside
    // the method is logged and ends the search as the method's own would.
    bool GetSearchSubSet(const TRequest& request, const std::function<bool()>& stop, TSearchHits& hits);
    // Main loop: the result shown, or the request queued again.
    void UpdateScreen(const TRequest& request, uint64_t changeCount, TSearchHits hits);

    TDirectory& dir_;
    common::IMessageLoop& mainLoop_;
    bool removeChars_;
    std::string removeCharacters_;
    mutable std::mutex mutex_;  // never held while another lock is taken (a search runs outside it)
    std::condition_variable wake_;
    std::deque<TRequest> requests_;
    uint64_t serial_ = 0;
    const TSearchInfo* newestContext_ = nullptr;  // of the newest request
    std::atomic<uint64_t> newest_{0};
    std::atomic<uint64_t> reruns_{0};
    std::atomic<bool> terminated_{false};
    // Results posted to the main loop check it before they touch anything.
    std::shared_ptr<TSearchThread*> alive_;
    std::weak_ptr<TSearchThread*> weak_;
    std::thread thread_;
};

}  // namespace console
