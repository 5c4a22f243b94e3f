/*
 * Runs directory searches on a worker thread and hands their results to the main loop, and reads
 * contact details, directory groups and alternates over the same database link. StartSubsetSearch
 * queues a request and wakes Execute, which has RunPass take the newest one, empty the panel, run
 * PerformSearch and post the result. Requests carry serial numbers, and a posted result is dropped
 * once newest_ has moved on. The links_ map keeps a contact's assistant and alternates between
 * calls; LoadAlternates reads them again after five minutes or once they are marked as not loaded.
 */
#include "console/model/direct/TDBSearchThread.h"

#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include "common/DoubleMetaphone.h"
#include "common/SQLText.h"

#include <algorithm>
#include <chrono>

namespace console {

namespace {

constexpr const char* kTag = "TDBSearchThread.PerformSearch";
// Each entry a search row gives, traced as the database display object it becomes.
constexpr const char* kEntryTag = "DBObjects.CreateDBDisplayObject";

struct TNumberColumn {
    int Column;
    int32_t Type;
};
// Business 1, business 2, home, mobile, fax, pager, in listing order.
constexpr TNumberColumn kOtherNumbers[] = {{scBusiness1, 4}, {scBusiness2, 5}, {scHome, 2},
                                           {scMobile, 3},    {scFax, 6},       {scPager, 7}};
// Runs parallel to kOtherNumbers: PerformSearch finds a name by the entry's position, so index 2
// is scHome there and "Home" here. A change to one array needs the same change in the other.
constexpr const char* kNumberColumnNames[] = {"Business_1", "Business_2", "Home", "Mobile", "FAX", "Pager"};

bool IsIndexed(const std::vector<std::string>& columns, const char* name)
{
    for (const auto& c : columns)
        if (SameTextTrimmed(c, name)) return true;
    return false;
}

}  // namespace

// alive_ holds a pointer to this object and weak_ watches it; calls posted to the main loop lock a
// copy of weak_ to learn whether the object still exists. The thread is started last, because a
// search uses link_.
TDBSearchThread::TDBSearchThread(TConsoleContext& context, IDirectDBHost* host, TDirectDBDetails details,
                                 common::IMessageLoop& mainLoop, bool startThread)
    : ctx_(context), mainLoop_(mainLoop), alive_(std::make_shared<TDBSearchThread*>(this)), weak_(alive_)
{
    link_ = std::make_unique<TDirectDBObject>(context, host, std::move(details));
    if (startThread) thread_ = std::thread([this] { Execute(); });
}

// The flags are set under the mutex, so that Execute cannot miss them between its test and its
// wait, and a running search stops at its next check. The join must come before the members the
// thread uses are destroyed. Dropping alive_ afterwards makes calls still waiting in the main loop
// do nothing.
TDBSearchThread::~TDBSearchThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        terminated_ = true;
        restart_ = true;
        requests_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    alive_.reset();
}

void TDBSearchThread::Trace(std::initializer_list<std::string_view> fields) const { link_->Trace(kTag, fields); }

// May be called while a search runs: restart_ makes that search give up, and raising newest_ makes
// results already posted for earlier requests stale at once. Once terminated_ is set, requests are
// ignored.
void TDBSearchThread::StartSubsetSearch(TDBSearchRequest request)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (terminated_) return;
        if (searching_) restart_ = true;
        requests_.push_back({std::move(request), ++serial_});
        newest_ = serial_;
    }
    wake_.notify_all();
}

void TDBSearchThread::Execute()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The condition is tested before waiting and after each wake-up. A request queued
            // while a pass was running is therefore found without a new signal, and a spurious
            // wake-up does no harm.
            wake_.wait(lock, [this] { return terminated_ || !requests_.empty(); });
            if (terminated_) return;
        }
        RunPass();
    }
}

// Does one search on the calling thread and returns false when nothing was queued, so it does not
// depend on the worker having been started.
bool TDBSearchThread::RunPass()
{
    TQueued queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (requests_.empty()) return false;
        // Only the newest request counts.
        queued = std::move(requests_.back());
        // Taking the request, setting searching_ and clearing restart_ happen under one lock. A
        // request that comes in later then finds searching_ set and raises restart_, and its
        // signal cannot be wiped out here.
        requests_.clear();
        searching_ = true;
        restart_ = false;
    }
    const auto show = [this](const std::function<void(const TDBSearchResults&)>& method, uint64_t serial,
                             TDBSearchResults results) {
        if (!method) return;
        std::weak_ptr<TDBSearchThread*> alive = weak_;
        // Runs later on the main loop, so the object may be gone or a newer request may have come
        // by then. If request 5 posts its rows and request 6 arrives before the loop gets to them,
        // newest_ is 6 and the rows of 5 are not shown.
        mainLoop_.Post([alive, method, serial, results = std::move(results)] {
            auto self = alive.lock();
            if (!self || (*self)->newest_.load() != serial) return;
            (*self)->UpdateScreen(method, results);
        });
    };
    // The panel is emptied first.
    show(queued.Request.ResultMethod, queued.Serial, {});
    // No value means stopped or failed, and nothing more is posted; an empty list is a result like
    // any other. Only the criteria are moved away, as the result method is still needed below.
    std::optional<TDBSearchResults> results = PerformSearch(std::move(queued.Request.Criteria));
    searching_ = false;
    if (results && newest_.load() == queued.Serial && !terminated_)
        show(queued.Request.ResultMethod, queued.Serial, std::move(*results));
    return true;
}

void TDBSearchThread::UpdateScreen(const std::function<void(const TDBSearchResults&)>& method,
                                   const TDBSearchResults& results)
{
    const auto trace = [this](const char* field) {
        ctx_.WriteLog(Quoted("TCustomSearchThread.UpdateScreen") + "," + Quoted(field));
    };
    // An exception derived from std::exception is logged here and does not reach the main loop. If
    // the method throws it, OnResultShown is not called.
    try {
        trace("Enter");
        method(results);
        if (OnResultShown) OnResultShown();
        trace("Exit");
    } catch (const std::exception& e) {
        ctx_.Log.LogException(Quoted("TCustomSearchThread.UpdateScreen") + "," + Quoted(e.what()));
    }
}

// The keys come from the server when its dialect has a statement for them, and are computed in the
// program when that statement is empty. False means the statement failed or gave no row;
// BuildSQLStatement then counts both keys as -1 and searches by LIKE.
bool TDBSearchThread::PhoneticKeys(const std::string& text, int16_t& primary, int16_t& alternate)
{
    primary = alternate = -1;
    const std::string sql = link_->Dialect().PhoneticKeySQL(common::SQLQuoted(text));
    if (sql.empty()) {
        const common::TPhoneticKeys keys = common::PhoneticKeys(text);
        primary = keys.Primary;
        alternate = keys.Alternate;
        return true;
    }
    bool found = false;
    const bool ran = link_->Run("TDBSearchThread.BuildSQLStatement", sql, {}, [&](const common::TSQLQuery& q) {
        const common::TSQLField* pk = q.FindField("PrimaryKey");
        const common::TSQLField* ak = q.FindField("AlternateKey");
        // A missing column counts as -1, no key.
        primary = pk ? static_cast<int16_t>(link_->GetIntegerValue(*pk)) : -1;
        alternate = ak ? static_cast<int16_t>(link_->GetIntegerValue(*ak)) : -1;
        found = true;
        return false;
    });
    return ran && found;
}

// An empty list means there is nothing to show; no value means the search was stopped or failed.
// The limit, the phonetic setting and the indexed columns are filled in here and replace whatever
// the request carried.
std::optional<TDBSearchResults> TDBSearchThread::PerformSearch(TDBSearchCriteria criteria)
{
    Trace({"Enter"});
    TDBSearchResults results;
    const auto stopped = [this] { return restart_.load() || terminated_.load(); };
    // Without directory groups the panel stays empty.
    if (criteria.Groups.empty() || criteria.Terms.empty()) {
        Trace({"Exit"});
        return results;
    }
    // Without an operator registry there is no limit and no phonetic searching.
    const TRegistryObject* settings = ctx_.G_Operator_Registry.get();
    criteria.Limit = settings ? settings->MaximumDBSearchLimit : 0;
    criteria.Phonetic = settings && settings->GetUsePhoneticSearching();
    criteria.IndexedNumberColumns = link_->IndexedNumberColumns();
    const TDBSearchStatement statement = BuildSQLStatement(
        criteria, [this](const std::string& text, int16_t& pk, int16_t& ak) { return PhoneticKeys(text, pk, ak); },
        stopped, [this](std::string_view tag, std::string_view message) { link_->Trace(tag, {message}); });
    if (!statement.Complete || stopped()) {
        Trace({"Exit"});
        return std::nullopt;
    }
    Trace({"Select:", statement.Select});
    Trace({"From:", statement.From});
    Trace({"Where:", statement.Where});
    Trace({"GroupBy:", statement.GroupBy});
    Trace({"OrderBy:", statement.OrderBy});
    const TPositionalStatement sql = ToPositional(statement, link_->Dialect());
    // Traced with the "%" that ToPositional adds to the values it binds.
    for (const auto& p : statement.Params) Trace({"Param:", p.Name, "=", p.Value + "%"});

    const bool internal = criteria.Kind == 0 || criteria.Kind == 4;
    Trace({"Open"});
    const auto opened = [this] {
        Trace({"First"});
        Trace({"While not EOF"});
    };
    const bool ok = link_->Run(kTag, sql.SQL, sql.Values, [&](const common::TSQLQuery& q) {
        if (stopped()) return false;
        TDBSearchEntry row;
        // The summary columns are taken by position; score columns of a phonetic search follow
        // them and are not read.
        for (int i = 0; i < 21 && i < q.FieldCount(); ++i) row.Summary[static_cast<size_t>(i)] =
            TDirectDBObject::GetStringValue(q.Fields(i));
        // An internal row gives at most one entry, its extension. An external row can give one per
        // number: with Business_1 and Mobile filled and no number search, it gives two entries, of
        // types 4 and 3, in that order.
        if (internal) {
            if (!row.Summary[scExtension].empty()) {
                link_->Trace(kEntryTag, {"Enter"});
                TDBSearchEntry e = row;
                e.Number = row.Summary[scExtension];
                e.NumberType = 1;
                e.NumberRef = row.Summary[scExtensionUniqueRef];
                results.push_back(std::move(e));
                link_->Trace(kEntryTag, {"Exit"});
            }
        } else {
            // n has to be a reference into the array, since its address gives the index into
            // kNumberColumnNames.
            for (const auto& n : kOtherNumbers) {
                const std::string& number = row.Summary[static_cast<size_t>(n.Column)];
                if (number.empty()) continue;
                // A number search of the external directory searched the
                // indexed number columns only, and lists only those.
                if (sql.NumberSearch && !IsIndexed(criteria.IndexedNumberColumns, kNumberColumnNames[&n - kOtherNumbers]))
                    continue;
                link_->Trace(kEntryTag, {"Enter"});
                // The row came back because one of its numbers matched, so each is tested singly.
                // Searching "07" may find a contact by the mobile number "0712", but its business
                // number "0201" is then not listed.
                if (!AddNumber(number, sql.NumberPrefix, sql.NumberSearch)) {
                    link_->Trace(kEntryTag, {"Number not needed", "Exit"});
                    continue;
                }
                TDBSearchEntry e = row;
                e.Number = number;
                e.NumberType = n.Type;
                results.push_back(std::move(e));
                link_->Trace(kEntryTag, {"Exit"});
            }
        }
        return true;
    }, opened);
    // Each listed contact's alternate items come with its entries, so that
    // its row shows it has alternates before it is ever selected. A contact
    // whose items cannot be read is listed without them.
    for (size_t first = 0; ok && first < results.size() && !stopped();) {
        // A row adds its numbers in one go, so entries of one contact stand next to each other and
        // a run of equal references needs one query. Entries 0 to 2 of one contact and entry 3 of
        // another make two runs and two queries. Because of that cost the loop checks for a stop
        // before each run.
        size_t end = first + 1;
        while (end < results.size() && results[end].ContactRef() == results[first].ContactRef()) ++end;
        std::vector<TDBAlternateItem> items;
        if (ReadAlternateItems("DBObjectsU.CreateDBDisplayObject", results[first].ContactRef(), items, false))
            for (size_t i = first; i < end; ++i) results[i].AlternateItems = items;
        first = end;
    }
    Trace({"EOF"});
    Trace({"Exit"});
    // A stop while the alternates are read also throws the whole result away.
    if (!ok || stopped()) return std::nullopt;
    return results;
}

bool TDBSearchThread::Load(const char* tag, const std::string& sql, const char* param, const std::string& value,
                           const TDirectDBObject::TRowHandler& onRow)
{
    link_->Trace(tag, {"Enter"});
    const bool ok = Query(tag, sql, param, value, onRow);
    link_->Trace(tag, {"Exit"});
    return ok;
}

bool TDBSearchThread::Query(const char* tag, const std::string& sql, const char* param, const std::string& value,
                            const TDirectDBObject::TRowHandler& onRow)
{
    link_->Trace(tag, {sql});
    link_->Trace(tag, {"Param:", param, "=", value});
    // One value is bound per "?", and all of them are the same: ContactLookup compares three
    // columns with one number and so binds it three times. The SQL passed in must have no "?"
    // inside a literal, or the count would be off.
    const std::vector<std::string> values(static_cast<size_t>(std::count(sql.begin(), sql.end(), '?')), value);
    const bool ok = link_->Run(tag, sql, values, onRow, [&] { link_->Trace(tag, {"First"}); });
    link_->Trace(tag, {"EOF"});
    return ok;
}

int32_t TDBSearchThread::GetDeviceType(std::string_view deviceType) const
{
    try {
        // The qualified name reaches the free function; without it this method would call itself.
        return console::GetDeviceType(deviceType);
    } catch (const std::exception& e) {
        link_->LogError("TDBSearchThread.GetDeviceType", e.what());
        return 1;
    }
}

// An open connection is left as it is, so repeated calls do not connect again.
void TDBSearchThread::ReconnectDB()
{
    link_->Trace("TDBSearchThread.ReconnectDB", {});
    if (link_->Connected()) {
        link_->Trace("TDBSearchThread.ReconnectDB", {"Already Connected"});
        return;
    }
    link_->Connect();
}

bool TDBSearchThread::IsDBConnected() const { return link_->Connected(); }

// Found stays false when no contact has the number and also when the read fails.
TSummaryContactDetails TDBSearchThread::ContactLookup(const std::string& number)
{
    TSummaryContactDetails out;
    Load("TDBSearchThread.ContactLookup",
         "Select Top 1 Contact_Unique_Ref, First_Name, Last_Name, Company_Name, EMail, Source_Unique_Ref from "
         "Contact_Summary_Details where Extension = ? or Business_1 = ? or Business_2 = ?",
         "PhoneNo", number, [&](const common::TSQLQuery& q) {
                   out.Found = true;
                   out.ContactRef = TDirectDBObject::GetStringValue(q.Fields(0));
                   out.FirstName = TDirectDBObject::GetStringValue(q.Fields(1));
                   out.LastName = TDirectDBObject::GetStringValue(q.Fields(2));
                   out.CompanyName = TDirectDBObject::GetStringValue(q.Fields(3));
                   out.EMail = TDirectDBObject::GetStringValue(q.Fields(4));
                   out.SourceRef = TDirectDBObject::GetStringValue(q.Fields(5));
                   return false;
               });
    return out;
}

bool TDBSearchThread::LoadDirGroupNumbers(const std::string& contactRef, std::vector<TDBDirGroupNumber>& numbers)
{
    // Rows are gathered aside, since a read may fail after some have come; the caller's list is
    // replaced in one step on success.
    std::vector<TDBDirGroupNumber> loaded;
    const bool ok = Load(
        "TDBSearchThread.LoadDirGroupNumbers",
        "Select Directory_Group_Number_Ref, Directory_Group_Unique_Ref, BLF from Directory_Group_Numbers where "
        "Contact_Unique_Ref = ?",
        "ContactRef", contactRef, [&](const common::TSQLQuery& q) {
            // The BLF text counts as set for "Y" or "y" and as not set for anything else.
            loaded.push_back({TDirectDBObject::GetStringValue(q.Fields(0)), TDirectDBObject::GetStringValue(q.Fields(1)),
                              UpperCase(TDirectDBObject::GetStringValue(q.Fields(2))) == "Y"});
            return true;
        });
    // A failed load keeps what the caller had.
    if (ok) {
        link_->Trace("TDBSearchThread.LoadDirGroupNumbers", {"Clear down existing dir group numbers"});
        numbers = std::move(loaded);
    }
    return ok;
}

namespace {

// 300000 ms, the time for which loaded alternates count as current.
constexpr uint64_t kReloadAfterMs = 5 * 60 * 1000;

// Needs the columns in the order of the sc indexes. A contact without an extension gives an entry
// with an empty number, which GetAlternate refuses and ContactSummary returns.
TDBSearchEntry SummaryEntry(const common::TSQLQuery& q)
{
    TDBSearchEntry e;
    for (int i = 0; i < 21 && i < q.FieldCount(); ++i)
        e.Summary[static_cast<size_t>(i)] = TDirectDBObject::GetStringValue(q.Fields(i));
    e.Number = e.Summary[scExtension];
    e.NumberType = 1;
    e.NumberRef = e.Summary[scExtensionUniqueRef];
    return e;
}

}  // namespace

// Values are only good for comparing with each other, as their starting point is not fixed. The
// steady clock does not jump when the system time is set, which would make alternates due too
// early or too late.
uint64_t TDBSearchThread::NowMs() const
{
    if (ctx_.Clock) return ctx_.Clock->TickCountMs();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Gives no value when the contact is missing, the read fails or the contact has no extension to
// show as a line.
std::optional<TDBSearchEntry> TDBSearchThread::GetAlternate(const std::string& contactRef)
{
    std::optional<TDBSearchEntry> out;
    Load("TDBSearchThread.GetAlternate",
         std::string("Select ") + kSummaryColumns +
             " from Contact_Summary_Details Summary where Summary.Contact_Unique_Ref = ?",
         "ContactRef", contactRef, [&](const common::TSQLQuery& q) {
                   TDBSearchEntry e = SummaryEntry(q);
                   if (!e.Number.empty()) out = std::move(e);
                   return false;
               });
    return out;
}

// Unlike GetAlternate, this also returns a contact that has no extension.
std::optional<TDBSearchEntry> TDBSearchThread::ContactSummary(const std::string& contactRef)
{
    constexpr const char* tag = "TDBContactRepository.SetContactStatus";
    std::optional<TDBSearchEntry> out;
    if (contactRef.empty()) return out;
    link_->Trace(tag, {"Enter"});
    link_->Run(tag,
               std::string("Select ") + kSummaryColumns +
                   " from Contact_Summary_Details Summary where Summary.Contact_Unique_Ref = ?",
               {contactRef}, [&](const common::TSQLQuery& q) {
                   link_->Trace(tag, {"Not EOF"});
                   out = SummaryEntry(q);
                   return false;
               });
    link_->Trace(tag, {"Exit"});
    return out;
}

// A blank number is answered without a query, since it could otherwise match contacts whose
// extension is empty.
std::optional<TDBSearchEntry> TDBSearchThread::ExtensionOwner(const std::string& number)
{
    std::optional<TDBSearchEntry> out;
    constexpr const char* tag = "TDBOPRContactStatus.AssignAlternate";
    const std::string trimmed = Trim(number);
    if (trimmed.empty()) return out;
    link_->Trace(tag, {"Enter"});
    link_->Run(tag,
               std::string("Select ") + kSummaryColumns +
                   " from Contact_Summary_Details Summary where Summary.Extension = ?",
               {trimmed}, [&](const common::TSQLQuery& q) {
                   out = SummaryEntry(q);
                   return false;
               });
    link_->Trace(tag, {"Exit"});
    return out;
}

// Creates the record when there is none, whereas FindLinks only looks. ItemChanged and ItemDeleted
// act only on contacts that already have a record.
TDBContactLinks& TDBSearchThread::Links(const std::string& contactRef)
{
    TDBContactLinks& links = links_[contactRef];
    links.ContactRef = contactRef;
    return links;
}

const TDBContactLinks* TDBSearchThread::FindLinks(const std::string& contactRef) const
{
    const auto found = links_.find(contactRef);
    return found == links_.end() ? nullptr : &found->second;
}

// The list is emptied at the start and again on failure, so a caller does not get half of it.
// Items with blank data are left out, as they name no contact.
bool TDBSearchThread::ReadAlternateItems(const char* tag, const std::string& contactRef,
                                         std::vector<TDBAlternateItem>& items, bool traceItems)
{
    items.clear();
    const bool ok = link_->Run(tag,
                               "Select Contact_Item_Ref, Property_Data, Property_Seq from Contact_Summary_Alternate where "
                               "Contact_Unique_Ref = ? and Contact_Property_Ref = ? order by Property_Seq",
                               {contactRef, AlternatePropertyRef}, [&](const common::TSQLQuery& q) {
                                   const std::string value = TDirectDBObject::GetStringValue(q.Fields(1));
                                   if (!Trim(value).empty()) {
                                       items.push_back({TDirectDBObject::GetStringValue(q.Fields(0)),
                                                        link_->GetIntegerValue(q.Fields(2)), value});
                                       if (traceItems)
                                           link_->Trace(tag, {"Alternate Ref[" + std::to_string(items.size()) + "]:",
                                                              value});
                                   }
                                   return true;
                               });
    if (!ok) {
        items.clear();
        return false;
    }
    ++alternateLoads_;
    // Orders by the integer value and keeps equal numbers in the order read: sequences 10, 2, 2
    // become 2, 2, 10.
    std::stable_sort(items.begin(), items.end(),
                     [](const TDBAlternateItem& a, const TDBAlternateItem& b) { return a.Sequence < b.Sequence; });
    return true;
}

// Takes over references that are already read, so that LoadAlternates can skip its two statements
// for the next five minutes. If assistant and items are the same as before, the looked-up lines
// are kept and only the due time moves. Otherwise LinesLooked is cleared, and the next
// LoadAlternates looks up the lines alone.
void TDBSearchThread::TakeAlternateItems(TDBContactLinks& links, const std::string& assistantRef,
                                         std::vector<TDBAlternateItem> items)
{
    const auto same = [](const TDBAlternateItem& a, const TDBAlternateItem& b) {
        return a.ItemRef == b.ItemRef && a.Sequence == b.Sequence && a.ContactRef == b.ContactRef;
    };
    // The four-iterator form of equal also compares the lengths, so a longer or shorter list
    // counts as changed.
    const bool unchanged = links.AlternatesLoaded && links.AssistantRef == assistantRef &&
                           std::equal(items.begin(), items.end(), links.AlternateItems.begin(),
                                      links.AlternateItems.end(), same);
    links.AlternatesLoaded = true;
    links.AlternatesDue = NowMs() + kReloadAfterMs;
    if (unchanged) return;
    links.AssistantRef = assistantRef;
    links.AlternateItems = std::move(items);
    links.LinesLooked = false;
}

// Works in two steps: the references are read if they are due, then a line is looked up for the
// assistant and for each alternate. Loaded at 1000000 ms, they are due at 1300000; asked before
// that with the lines in place, it returns without a query. False means the references could not
// be read, and the old ones stay with their lines.
bool TDBSearchThread::LoadAlternates(TDBContactLinks& links)
{
    const uint64_t now = NowMs();
    const bool due = !links.AlternatesLoaded || now >= links.AlternatesDue;
    if (!due && links.LinesLooked) return true;
    const char* tag = "TDBSearchThread.LoadAlternateNoDetails";
    link_->Trace(tag, {"Enter"});
    if (due) {
        // Both reads go into locals, so that a failure of the second does not leave a new
        // assistant beside old alternates.
        std::string assistantRef;
        std::vector<TDBAlternateItem> items;
        link_->Trace(tag, {"Loading Assistant"});
        bool ok = link_->Run(tag,
                             "Select Assistant_Contact_Ref from Contact_Summary_Details where Contact_Unique_Ref = ?",
                             {links.ContactRef}, [&](const common::TSQLQuery& q) {
                                 assistantRef = TDirectDBObject::GetStringValue(q.Fields(0));
                                 link_->Trace(tag, {"Assistant Ref:", assistantRef});
                                 return false;
                             });
        // What the contact showed goes once both statements have been read
        // (a failed read keeps it); the trace follows the steps' order.
        if (ok) link_->Trace(tag, {"Existing alternate numbers removed"});
        ok = ok && ReadAlternateItems(tag, links.ContactRef, items, true);
        if (!ok) {
            link_->Trace(tag, {"Exit"});
            return false;
        }
        links.AssistantRef = assistantRef;
        links.AlternateItems = std::move(items);
        links.AlternatesLoaded = true;
        links.AlternatesDue = now + kReloadAfterMs;
    }
    // Reached also when only the lines were missing, as after TakeAlternateItems brought changed
    // references.
    links.Assistant.reset();
    links.Alternates.clear();
    link_->Trace(tag, {"Assign alternates"});
    // A contact the database no longer has gets no line.
    if (!links.AssistantRef.empty()) links.Assistant = GetAlternate(links.AssistantRef);
    for (const auto& item : links.AlternateItems)
        if (auto line = GetAlternate(item.ContactRef)) links.Alternates.push_back(std::move(*line));
    links.LinesLooked = true;
    // Raised for each rebuild of the lines, even if their content came out the same.
    ++links.Version;
    link_->Trace(tag, {"Exit"});
    return true;
}

// Reads again at once instead of at the next asking. If that fails, the old links stay and
// AlternatesLoaded stays false, so the next LoadAlternates tries again. Contacts without a record
// and other properties are ignored.
void TDBSearchThread::ItemChanged(const std::string& contactRef, const std::string& itemRef,
                                  const std::string& propertyName)
{
    auto found = links_.find(contactRef);
    if (found == links_.end()) return;
    TDBContactLinks& links = found->second;
    if (propertyName != "ASSISTANT_CONTACT_REF" && propertyName != "ALTERNATE_CONTACT_REF") return;
    (void)itemRef;
    links.AlternatesLoaded = false;
    LoadAlternates(links);
}

// Takes the deleted item out of the record at once, without a query, and marks the record so that
// the next LoadAlternates reads the references from the database again.
void TDBSearchThread::ItemDeleted(const std::string& contactRef, const std::string& itemRef,
                                  const std::string& propertyName)
{
    auto found = links_.find(contactRef);
    if (found == links_.end()) return;
    TDBContactLinks& links = found->second;
    if (propertyName == "ASSISTANT_CONTACT_REF") {
        links.AssistantRef.clear();
        links.Assistant.reset();
    } else if (propertyName == "ALTERNATE_CONTACT_REF") {
        const auto item = std::find_if(links.AlternateItems.begin(), links.AlternateItems.end(),
                                       [&](const TDBAlternateItem& i) { return i.ItemRef == itemRef; });
        // An item that is not in the list changes nothing, not even the due mark.
        if (item == links.AlternateItems.end()) return;
        // Copied before the erase, which invalidates the iterator it is read through; the line is
        // then found by this reference.
        const std::string gone = item->ContactRef;
        links.AlternateItems.erase(item);
        links.Alternates.erase(std::remove_if(links.Alternates.begin(), links.Alternates.end(),
                                              [&](const TDBSearchEntry& e) { return e.ContactRef() == gone; }),
                               links.Alternates.end());
    } else {
        return;
    }
    // Due again at the next asking.
    links.AlternatesLoaded = false;
    ++links.Version;
}

}  // namespace console
