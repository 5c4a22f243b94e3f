#include "console/model/direct/TDBSearchThread.h"

#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include "common/DoubleMetaphone.h"
#include "common/SQLText.h"

namespace console {

namespace {

constexpr const char* kTag = "TDBSearchThread.PerformSearch";

struct TNumberColumn {
    int Column;
    int32_t Type;
};
// Business 1, business 2, home, mobile, fax, pager, in listing order.
constexpr TNumberColumn kOtherNumbers[] = {{scBusiness1, 4}, {scBusiness2, 5}, {scHome, 2},
                                           {scMobile, 3},    {scFax, 6},       {scPager, 7}};
constexpr const char* kNumberColumnNames[] = {"Business_1", "Business_2", "Home", "Mobile", "FAX", "Pager"};

bool IsIndexed(const std::vector<std::string>& columns, const char* name)
{
    for (const auto& c : columns)
        if (SameTextTrimmed(c, name)) return true;
    return false;
}

}  // namespace

TDBSearchThread::TDBSearchThread(TConsoleContext& context, IDirectDBHost* host, TDirectDBDetails details,
                                 common::IMessageLoop& mainLoop, bool startThread)
    : ctx_(context), mainLoop_(mainLoop), alive_(std::make_shared<TDBSearchThread*>(this)), weak_(alive_)
{
    link_ = std::make_unique<TDirectDBObject>(context, host, std::move(details));
    if (startThread) thread_ = std::thread([this] { Execute(); });
}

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
            wake_.wait(lock, [this] { return terminated_ || !requests_.empty(); });
            if (terminated_) return;
        }
        RunPass();
    }
}

bool TDBSearchThread::RunPass()
{
    TQueued queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (requests_.empty()) return false;
        // Only the newest request counts.
        queued = std::move(requests_.back());
        requests_.clear();
        searching_ = true;
        restart_ = false;
    }
    const auto show = [this](const std::function<void(const TDBSearchResults&)>& method, uint64_t serial,
                             TDBSearchResults results) {
        if (!method) return;
        std::weak_ptr<TDBSearchThread*> alive = weak_;
        mainLoop_.Post([alive, method, serial, results = std::move(results)] {
            auto self = alive.lock();
            if (!self || (*self)->newest_.load() != serial) return;
            method(results);
        });
    };
    // The panel is emptied first.
    show(queued.Request.ResultMethod, queued.Serial, {});
    std::optional<TDBSearchResults> results = PerformSearch(std::move(queued.Request.Spec));
    searching_ = false;
    if (results && newest_.load() == queued.Serial && !terminated_)
        show(queued.Request.ResultMethod, queued.Serial, std::move(*results));
    return true;
}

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
        primary = pk ? static_cast<int16_t>(TDirectDBObject::GetIntegerValue(*pk)) : -1;
        alternate = ak ? static_cast<int16_t>(TDirectDBObject::GetIntegerValue(*ak)) : -1;
        found = true;
        return false;
    });
    return ran && found;
}

std::optional<TDBSearchResults> TDBSearchThread::PerformSearch(TDBSearchSpec spec)
{
    Trace({"Enter"});
    TDBSearchResults results;
    const auto stopped = [this] { return restart_.load() || terminated_.load(); };
    // Without directory groups the panel stays empty.
    if (spec.Groups.empty() || spec.Terms.empty()) {
        Trace({"Exit"});
        return results;
    }
    const TRegistryObject* settings = ctx_.G_Operator_Registry.get();
    spec.Limit = settings ? settings->MaximumDBSearchLimit : 0;
    spec.Phonetic = settings && settings->GetUsePhoneticSearching();
    spec.IndexedNumberColumns = link_->IndexedNumberColumns();
    const TDBSearchStatement statement = BuildSQLStatement(
        spec, [this](const std::string& text, int16_t& pk, int16_t& ak) { return PhoneticKeys(text, pk, ak); },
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
    for (const auto& p : statement.Params) Trace({"Param:", p.Name, "=", p.Value + "%"});

    const bool internal = spec.Kind == 0 || spec.Kind == 4;
    Trace({"Open"});
    const bool ok = link_->Run(kTag, sql.SQL, sql.Values, [&](const common::TSQLQuery& q) {
        if (stopped()) return false;
        TDBSearchEntry row;
        for (int i = 0; i < 21 && i < q.FieldCount(); ++i) row.Summary[static_cast<size_t>(i)] =
            TDirectDBObject::GetStringValue(q.Fields(i));
        if (internal) {
            if (!row.Summary[scExtension].empty()) {
                TDBSearchEntry e = row;
                e.Number = row.Summary[scExtension];
                e.NumberType = 1;
                e.NumberRef = row.Summary[scExtensionUniqueRef];
                results.push_back(std::move(e));
            }
        } else {
            for (const auto& n : kOtherNumbers) {
                const std::string& number = row.Summary[static_cast<size_t>(n.Column)];
                if (number.empty()) continue;
                // A number search of the external directory searched the
                // indexed number columns only, and lists only those.
                if (sql.NumberSearch && !IsIndexed(spec.IndexedNumberColumns, kNumberColumnNames[&n - kOtherNumbers]))
                    continue;
                if (!AddNumber(number, sql.NumberPrefix, sql.NumberSearch)) {
                    Trace({"Number not needed"});
                    continue;
                }
                TDBSearchEntry e = row;
                e.Number = number;
                e.NumberType = n.Type;
                results.push_back(std::move(e));
            }
        }
        return true;
    });
    Trace({"EOF"});
    Trace({"Exit"});
    if (!ok || stopped()) return std::nullopt;
    return results;
}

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

TSummaryContactDetails TDBSearchThread::ContactLookup(const std::string& number)
{
    TSummaryContactDetails out;
    link_->Run("TDBSearchThread.ContactLookup",
               "Select Top 1 Contact_Unique_Ref, First_Name, Last_Name, Company_Name, EMail, Source_Unique_Ref from "
               "Contact_Summary_Details where Extension = ? or Business_1 = ? or Business_2 = ?",
               {number, number, number}, [&](const common::TSQLQuery& q) {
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
    std::vector<TDBDirGroupNumber> loaded;
    const bool ok = link_->Run(
        "TDBSearchThread.LoadDirGroupNumbers",
        "Select Directory_Group_Number_Ref, Directory_Group_Unique_Ref, BLF from Directory_Group_Numbers where "
        "Contact_Unique_Ref = ?",
        {contactRef}, [&](const common::TSQLQuery& q) {
            loaded.push_back({TDirectDBObject::GetStringValue(q.Fields(0)), TDirectDBObject::GetStringValue(q.Fields(1)),
                              UpperCase(TDirectDBObject::GetStringValue(q.Fields(2))) == "Y"});
            return true;
        });
    // A failed load keeps what the caller had.
    if (ok) numbers = std::move(loaded);
    return ok;
}

}  // namespace console
