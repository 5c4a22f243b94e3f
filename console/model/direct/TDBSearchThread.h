// TDBSearchThread: the directory search of the contact source "DIRECT". It
// owns the direct database link, builds one SELECT per search from the
// panel's search edits (TDBSearchSQL), reads the rows on its own thread and
// hands the panel the entries (one per listed number) on the main loop.
//
// Only the newest search counts: a search queued while another is reading
// rows sets Restart, the running one stops at its next row and its entries
// are never shown. Results are values: the panel's callback owns what it is
// given, so nothing is left for anyone to free.
//
// The phonetic keys of a search text come from the server's own procedure
// on SQL Server (the dialect's PhoneticKeySQL), and from the console's
// double metaphone on the other servers, the same function that filled the
// contact tables' keys.
#pragma once

#include "console/model/direct/TDBSearchSQL.h"
#include "console/model/direct/TDirectDBObject.h"

#include "common/platform/IMessageLoop.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace console {

// One listed number of a result row.
struct TDBSearchEntry {
    // The row's 21 summary columns (TSummaryColumn positions), trimmed.
    std::array<std::string, 21> Summary;
    std::string Number;
    // 1 extension, 2 home, 3 mobile, 4 business 1, 5 business 2, 6 fax,
    // 7 pager.
    int32_t NumberType = 1;
    // The extension's number reference; empty for the other numbers.
    std::string NumberRef;

    const std::string& ContactRef() const { return Summary[scContactUniqueRef]; }
};
using TDBSearchResults = std::vector<TDBSearchEntry>;

struct TDBSearchRequest {
    // Kind, terms and groups; the thread fills the limit, phonetic
    // searching and the indexed number columns from the settings and the
    // link.
    TDBSearchSpec Spec;
    // Shows the entries in the panel (main loop). Called first with no
    // entries (the panel is emptied), then with the result.
    std::function<void(const TDBSearchResults&)> ResultMethod;
};

// The caller lookup's summary of a contact.
struct TSummaryContactDetails {
    bool Found = false;
    std::string ContactRef, FirstName, LastName, CompanyName, EMail, SourceRef;
};

// A directory-group number of a contact.
struct TDBDirGroupNumber {
    std::string NumberRef;
    std::string GroupRef;
    bool BLF = false;
};

class TDBSearchThread {
public:
    TDBSearchThread(TConsoleContext& context, IDirectDBHost* host, TDirectDBDetails details,
                    common::IMessageLoop& mainLoop, bool startThread = true);
    ~TDBSearchThread();
    TDBSearchThread(const TDBSearchThread&) = delete;
    TDBSearchThread& operator=(const TDBSearchThread&) = delete;

    // Queues a search (main loop); a running one stops at its next row.
    void StartSubsetSearch(TDBSearchRequest request);
    // Runs the newest queued request, if any (the thread's loop, or a test
    // without the thread); false when nothing was queued.
    bool RunPass();

    // The search itself: the entries, or none when a newer search stopped
    // it or the statement failed.
    std::optional<TDBSearchResults> PerformSearch(TDBSearchSpec spec);

    // The runtime job retReconnectDB: connects unless connected.
    void ReconnectDB();
    bool IsDBConnected() const;
    TDirectDBObject& Link() { return *link_; }
    bool Searching() const { return searching_.load(); }

    // The phonetic keys of a search text on this link's server; false when
    // they cannot be had.
    bool PhoneticKeys(const std::string& text, int16_t& primary, int16_t& alternate);

    // Loading operations of the main thread and the search thread.
    TSummaryContactDetails ContactLookup(const std::string& number);
    bool LoadDirGroupNumbers(const std::string& contactRef, std::vector<TDBDirGroupNumber>& numbers);

private:
    struct TQueued {
        TDBSearchRequest Request;
        uint64_t Serial = 0;
    };
    void Execute();
    void Trace(std::initializer_list<std::string_view> fields) const;

    TConsoleContext& ctx_;
    common::IMessageLoop& mainLoop_;
    std::unique_ptr<TDirectDBObject> link_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TQueued> requests_;
    uint64_t serial_ = 0;
    std::atomic<uint64_t> newest_{0};
    std::atomic<bool> searching_{false};
    std::atomic<bool> restart_{false};
    std::atomic<bool> terminated_{false};
    std::shared_ptr<TDBSearchThread*> alive_;
    std::weak_ptr<TDBSearchThread*> weak_;
    std::thread thread_;
};

}  // namespace console
