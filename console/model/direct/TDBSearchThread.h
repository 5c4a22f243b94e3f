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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace console {

// A database contact's assistant and alternates, read from the contact
// tables when first asked for, again once five minutes have passed, and at
// once after a change of the contact's assistant or alternate items.
struct TDBAlternateItem {
    std::string ItemRef;
    int32_t Sequence = -1;
    std::string ContactRef;  // the alternate contact
};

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
    // The contact's alternate items as the search read them with its row
    // (every entry of the row has them); none when they were not read.
    std::optional<std::vector<TDBAlternateItem>> AlternateItems;

    const std::string& ContactRef() const { return Summary[scContactUniqueRef]; }
};
using TDBSearchResults = std::vector<TDBSearchEntry>;

struct TDBSearchRequest {
    // Kind, terms and groups; the thread fills the limit, phonetic
    // searching and the indexed number columns from the settings and the
    // link.
    TDBSearchCriteria Criteria;
    // Shows the entries in the panel (main loop). Called first with no
    // entries (the panel is emptied), then with the result.
    std::function<void(const TDBSearchResults&)> ResultMethod;
};

class TContactRepository;

// The caller lookup's summary of a contact. FullName and DisplayName are
// made by whoever fills the rest; Repository is the console's own record of
// the contact when it has one (not owned).
struct TSummaryContactDetails {
    bool Found = false;
    std::string ContactRef, FirstName, LastName, CompanyName, EMail, SourceRef;
    std::string FullName, DisplayName;
    TContactRepository* Repository = nullptr;
};

// A directory-group number of a contact.
struct TDBDirGroupNumber {
    std::string NumberRef;
    std::string GroupRef;
    bool BLF = false;
};

struct TDBContactLinks {
    std::string ContactRef;
    std::string AssistantRef;
    std::vector<TDBAlternateItem> AlternateItems;
    // The extension lines of the assistant and of the alternates that the
    // database still has, alternates in sequence order.
    std::optional<TDBSearchEntry> Assistant;
    std::vector<TDBSearchEntry> Alternates;
    bool AlternatesLoaded = false;
    uint64_t AlternatesDue = 0;  // the context clock's milliseconds
    // Whether Assistant and Alternates were looked up for the references
    // read last (a search reads the references only).
    bool LinesLooked = false;
    // Counts every change of the lines above (a load, a deleted item), so
    // that whoever shows them knows when to build them again.
    uint64_t Version = 0;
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
    std::optional<TDBSearchResults> PerformSearch(TDBSearchCriteria criteria);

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
    // The extension line of a contact, or none when the database has no
    // such contact (or no extension for it).
    std::optional<TDBSearchEntry> GetAlternate(const std::string& contactRef);
    // The summary row of a contact (its Number the extension, maybe empty),
    // or none when the database has no such contact or cannot be read.
    std::optional<TDBSearchEntry> ContactSummary(const std::string& contactRef);
    // The contact whose extension is that number (trimmed), or none.
    std::optional<TDBSearchEntry> ExtensionOwner(const std::string& number);

    // The reference of the contact property "ALTERNATE_CONTACT_REF" (from
    // the contact properties when they name it).
    std::string AlternatePropertyRef = "CPN000052";
    // The contacts whose assistant and alternates were asked for (main
    // thread), and their loading.
    TDBContactLinks& Links(const std::string& contactRef);
    const TDBContactLinks* FindLinks(const std::string& contactRef) const;
    // Loads when not loaded yet or due; false when the loading failed.
    bool LoadAlternates(TDBContactLinks& links);
    // The contact's alternate items (non-empty values, in sequence order);
    // false when they could not be read. Any thread.
    bool ReadAlternateItems(const char* tag, const std::string& contactRef, std::vector<TDBAlternateItem>& items,
                            bool traceItems);
    // References read with a contact's row (its assistant column and the
    // items a search read): they count as a load of the contact's
    // alternates, due again in five minutes; the lines are looked up at the
    // next asking. Main thread.
    void TakeAlternateItems(TDBContactLinks& links, const std::string& assistantRef,
                            std::vector<TDBAlternateItem> items);
    // A change of one of the contact's items (record change, data state 1
    // or 2) and a deletion (3), by the item's property name.
    void ItemChanged(const std::string& contactRef, const std::string& itemRef, const std::string& propertyName);
    void ItemDeleted(const std::string& contactRef, const std::string& itemRef, const std::string& propertyName);
    // The context clock's milliseconds, by which loaded links fall due.
    uint64_t NowMs() const;
    // How often the alternates were read from the database.
    uint64_t AlternateLoads() const { return alternateLoads_.load(); }
    bool LoadDirGroupNumbers(const std::string& contactRef, std::vector<TDBDirGroupNumber>& numbers);

    // One statement of a loading operation with its one value (bound to
    // each "?"), traced under the operation's tag: the text, the value,
    // "First" once open and "EOF".
    bool Query(const char* tag, const std::string& sql, const char* param, const std::string& value,
               const TDirectDBObject::TRowHandler& onRow);
    // GetDeviceType of the contact number's device type text; a failure is
    // logged and gives 1.
    int32_t GetDeviceType(std::string_view deviceType) const;

    // The screen update's last step: the action states of the entry now
    // selected (set by the pane that makes the thread; unset in a test
    // without a window).
    std::function<void()> OnResultShown;

private:
    struct TQueued {
        TDBSearchRequest Request;
        uint64_t Serial = 0;
    };
    void Execute();
    void Trace(std::initializer_list<std::string_view> fields) const;
    // Query between the operation's "Enter" and "Exit".
    bool Load(const char* tag, const std::string& sql, const char* param, const std::string& value,
              const TDirectDBObject::TRowHandler& onRow);
    // Main loop: the result handed to the pane, then the action states.
    void UpdateScreen(const std::function<void(const TDBSearchResults&)>& method, const TDBSearchResults& results);

    TConsoleContext& ctx_;
    common::IMessageLoop& mainLoop_;
    std::unique_ptr<TDirectDBObject> link_;
    mutable std::mutex mutex_;  // never held while another lock is taken (a pass runs outside it)
    std::condition_variable wake_;
    std::deque<TQueued> requests_;
    uint64_t serial_ = 0;
    std::atomic<uint64_t> newest_{0};
    std::atomic<bool> searching_{false};
    std::atomic<bool> restart_{false};
    std::atomic<bool> terminated_{false};
    std::map<std::string, TDBContactLinks> links_;
    std::atomic<uint64_t> alternateLoads_{0};
    std::shared_ptr<TDBSearchThread*> alive_;
    std::weak_ptr<TDBSearchThread*> weak_;
    std::thread thread_;
};

}  // namespace console
