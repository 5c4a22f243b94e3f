/*
 * Keeps one database connection for the directory search and runs statements on it under a single
 * lock, passing each row to the caller's handler. Connecting also reads which columns of
 * Contact_Summary_Details lead an index, and callers fetch those lists as copies. When a statement
 * fails because the link is gone, the connection is closed, the search panels are disabled and a
 * reconnect job is queued if a delay is configured. Database failures are logged and reported as
 * false rather than thrown, and logged fields and messages first pass through a filter that masks
 * the password.
 */
#include "console/model/direct/TDirectDBObject.h"

#include "console/model/TRegistryObject.h"
#include "console/model/TRuntimeEventsThread.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include "common/sql/ODBCDataSource.h"

#include <algorithm>
#include <cctype>

namespace console {

namespace {

// The order here is also the order in which DiscoverIndexes leaves the number columns.
constexpr const char* kNumberColumns[] = {"Business_1", "Business_2", "Home", "Mobile", "FAX", "Pager"};

// One matching record is enough. An SQLSTATE of "08S01" counts as lost through its "08" class even
// if the dialect does not recognise the record, while "42S02" depends on the dialect alone.
bool LostConnection(const common::ESQLDatabaseError& e, const common::TSQLDialect& dialect)
{
    for (const auto& r : e.Records()) {
        if (dialect.ClassifyDriverRecord(r) == common::dbegConnlost) return true;
        // Communication link failures of any driver.
        if (r.SQLState.rfind("08", 0) == 0) return true;
    }
    return false;
}

}  // namespace

// A failed first connect does not throw: Connect logs it, so the object then exists unconnected.
// The body must read details_, because the parameter has been moved from.
TDirectDBObject::TDirectDBObject(TConsoleContext& context, IDirectDBHost* host, TDirectDBDetails details)
    : ctx_(context), host_(host), details_(std::move(details))
{
    database_.DriverName = details_.DriverName;
    Connect();
}

// Taking the lock waits for a statement still running on another thread. Nothing may escape a
// destructor, hence the catch; AfterDisconnect is not called, so no reconnect is queued for an
// object that is going away.
TDirectDBObject::~TDirectDBObject()
{
    std::scoped_lock guard(lock_);
    try {
        database_.Close();
    } catch (const std::exception&) {
        // The link goes away: a driver complaint about the goodbye changes
        // nothing.
    }
}

std::string TDirectDBObject::Blot(std::string_view text) const
{
    std::string out(text);
    const std::string& secret = details_.Password;
    if (secret.empty()) return out;
    // The search resumes behind the four asterisks just written, so a password that itself
    // consists of asterisks cannot loop forever. With password "abc", "x=abc;abc" is masked at 2,
    // searched on from 6, masked at 7 and ends as "x=****;****".
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 4))
        out.replace(at, secret.size(), "****");
    return out;
}

void TDirectDBObject::Trace(std::string_view tag, std::initializer_list<std::string_view> fields) const
{
    const TRegistryObject* settings = ctx_.G_Operator_Registry.get();
    // Tracing needs both the database logging setting and the log itself switched on; LogError
    // does not look at the database setting.
    if (!settings || !settings->DatabaseLoggingOn || !ctx_.Log.LoggingOn()) return;
    std::string line = Quoted(tag);
    for (std::string_view f : fields) line += "," + Quoted(Blot(f));
    ctx_.WriteLog(line);
}

void TDirectDBObject::LogError(std::string_view tag, std::string_view message) const
{
    ctx_.Log.LogException(Quoted(tag) + "," + Quoted(Blot(message)));
}

// Without settings the delay is 0, which both callers take as "queue no reconnect".
int32_t TDirectDBObject::LostConnectionDelay() const
{
    const TRegistryObject* settings = ctx_.G_Operator_Registry.get();
    return settings ? settings->DBRetryLostConnectionDelayMilliseconds : 0;
}

void TDirectDBObject::SetPanels()
{
    if (host_) host_->SetSearchPanelsEnabled(host_->OperatorLoggedOn() && database_.Connected());
}

void TDirectDBObject::AfterConnect()
{
    Trace("TDirectDBObject.AfterConnect", {});
    SetPanels();
}

void TDirectDBObject::AfterDisconnect()
{
    const int32_t delay = LostConnectionDelay();
    Trace("TDirectDBObject.AfterDisconnect", {"DBLostConnectionDelay:" + std::to_string(delay)});
    if (host_) host_->SetSearchPanelsEnabled(false);
    if (delay != 0 && ctx_.RuntimeEvents) ctx_.RuntimeEvents->AddOfflineEvent(nullptr, retReconnectDB, delay);
}

// Answers without taking lock_, so the link may be lost right after; Run therefore checks again
// under the lock.
bool TDirectDBObject::Connected() const { return database_.Connected(); }

const common::TSQLDialect& TDirectDBObject::Dialect() const { return database_.Dialect(); }

// Returns a copy made under the lock, because a reconnect clears and rebuilds the list.
std::vector<std::string> TDirectDBObject::IndexedNumberColumns() const
{
    std::scoped_lock guard(lock_);
    return numberColumns_;
}

std::vector<std::string> TDirectDBObject::IndexedOtherColumns() const
{
    std::scoped_lock guard(lock_);
    return otherColumns_;
}

// On a link that is already open this only reads the indexes again and refreshes the panels. A
// failed attempt queues the next one, so attempts go on at the configured delay until one
// succeeds.
bool TDirectDBObject::Connect()
{
    std::unique_lock guard(lock_);
    bool wasConnected = database_.Connected();
    try {
        if (!wasConnected) {
            database_.DriverName = details_.DriverName;
            database_.Params = {"USER NAME=" + details_.LoginName, "PASSWORD=" + details_.Password,
                                "DATABASE NAME=" + details_.DatabaseName, "SERVER NAME=" + details_.ServerName,
                                "ODBC DSN=" + details_.DSN};
            if (!details_.DSN.empty()) {
                const common::TSQLConnectionValues values = database_.ConnectionValues();
                const common::TSQLDialect& dialect = common::TSQLDialect::ForDriverName(details_.DriverName);
                std::string error;
                const bool made = common::CreateODBCDataSource(details_.DriverName,
                                                               dialect.DataSourceAttributes(values), error);
                Trace("TDirectDBObject.Connect",
                      {made ? "ODBC DataSource Creation success" : "ODBC DataSource Creation failure", details_.DSN});
                // A data source that could not be created is only logged; Open is still tried and
                // decides the outcome.
                if (!made) LogError("TDirectDBObject.Connect", error);
            }
            database_.Open();
            AfterConnect();
        }
        // Handles its own standard exceptions, so a failed index query does not count as a failed
        // connect.
        DiscoverIndexes();
        SetPanels();
    } catch (const std::exception& e) {
        LogError("TDirectDBObject.Connect", e.what());
        try {
            if (!database_.Connected()) database_.Close();
        } catch (const std::exception&) {
        }
        SetPanels();
    }
    // Read while the lock is still held, so that the result and the retry below rest on the same
    // state; the event is queued after the lock is released.
    const bool connected = database_.Connected();
    guard.unlock();
    if (!connected) {
        if (host_) host_->SetSearchPanelsEnabled(false);
        const int32_t delay = LostConnectionDelay();
        if (delay > 0 && ctx_.RuntimeEvents) ctx_.RuntimeEvents->AddOfflineEvent(nullptr, retReconnectDB, delay);
    }
    return connected;
}

// Each statement yields IndexName and Index_Keys, the latter being the index's first key column,
// since a search on a later column alone gains little from the index. For PostgreSQL an indkey of
// "3 5" gives "3", which is matched to the attribute with attnum 3.
std::string TDirectDBObject::IndexDiscoverySQL(common::TSQLDialectKind kind)
{
    switch (kind) {
    case common::TSQLDialectKind::SQLite:
        return "select il.name as IndexName, (select ii.name from pragma_index_info(il.name) ii where ii.seqno = 0) "
               "as Index_Keys from pragma_index_list('Contact_Summary_Details') il where il.origin <> 'pk'";
    case common::TSQLDialectKind::PostgreSQL:
        // The first key column is the first number of indkey (written
        // without brackets, which the dialect reads as a quoted name).
        return "select ic.relname as IndexName, a.attname as Index_Keys from pg_index i "
               "join pg_class ic on ic.oid = i.indexrelid join pg_class t on t.oid = i.indrelid "
               "join pg_namespace n on n.oid = t.relnamespace "
               "join pg_attribute a on a.attrelid = t.oid "
               "and a.attnum = cast(split_part(cast(i.indkey as text), ' ', 1) as smallint) "
               "where t.relname = 'contact_summary_details' and n.nspname = current_schema() "
               "and not i.indisprimary";
    case common::TSQLDialectKind::SQLServer:
        break;
    }
    return "SELECT CAST(SYSINDEXES.NAME AS VARCHAR) As IndexName,CAST(index_col('Contact_Summary_Details',"
           "SYSINDEXES.INDID,1) AS VARCHAR)As Index_Keys\n"
           " FROM SYSINDEXES,SYSOBJECTS \n"
           " WHERE (INDID > 0 and INDID < 255) AND \n"
           " ((SYSINDEXES.STATUS & 64)=0) AND \n"
           " (SYSINDEXES.ID = SYSOBJECTS.ID) AND \n"
           " (SYSOBJECTS.NAME = 'Contact_Summary_Details') AND \n"
           " (UPPER(SYSINDEXES.NAME) <> 'PK_CONTACT_SD') ";
}

// The caller holds lock_. Both lists are emptied first, so a query that fails to open leaves them
// empty.
void TDirectDBObject::DiscoverIndexes()
{
    numberColumns_.clear();
    otherColumns_.clear();
    try {
        common::TSQLQuery q(database_);
        q.SQL = IndexDiscoverySQL(database_.Dialect().Kind());
        q.Open();
        for (; !q.Eof(); q.Next()) {
            if (SameTextTrimmed(GetStringValue(q.FieldByName("IndexName")), "PK_CONTACT_SD")) continue;
            const std::string column = Trim(FirstKeyColumn(GetStringValue(q.FieldByName("Index_Keys"))));
            // An index that starts with an expression has no column name on SQLite; the null
            // arrives here as an empty string.
            if (column.empty()) continue;
            const bool number = std::any_of(std::begin(kNumberColumns), std::end(kNumberColumns),
                                            [&](const char* n) { return SameTextTrimmed(column, n); });
            auto& list = number ? numberColumns_ : otherColumns_;
            // Several indexes may start with the same column, which is listed once.
            if (std::none_of(list.begin(), list.end(), [&](const std::string& c) { return SameTextTrimmed(c, column); }))
                list.push_back(column);
        }
        q.Close();
        // The number columns in their own order, whatever order the server
        // lists its indexes in: searches and their sort order stay the same.
        std::vector<std::string> ordered;
        // If the server lists Pager before Home, the result is still Home, Pager.
        for (const char* n : kNumberColumns)
            for (const auto& c : numberColumns_)
                if (SameTextTrimmed(c, n)) ordered.push_back(c);
        numberColumns_ = std::move(ordered);
    } catch (const std::exception& e) {
        // What was found so far stays; the link stays connected.
        LogError("TDirectDBObject.Connect", e.what());
    }
}

// True means the statement ran, also when onRow ended it early by returning false or there were no
// rows. onOpen is called once, before the first row. The lock is held throughout, so a slow
// handler keeps other threads' statements waiting. Exceptions from the handlers are caught here
// too and give false.
bool TDirectDBObject::Run(std::string_view tag, const std::string& sql, const std::vector<std::string>& params,
                          const TRowHandler& onRow, const std::function<void()>& onOpen)
{
    bool lost = false;
    {
        std::scoped_lock guard(lock_);
        if (!database_.Connected()) {
            Trace(tag, {"Not connected"});
            return false;
        }
        try {
            common::TSQLQuery q(database_);
            q.SQL = sql;
            q.Params = params;
            q.Open();
            if (onOpen) onOpen();
            while (!q.Eof()) {
                if (onRow && !onRow(q)) break;
                q.Next();
            }
            q.Close();
            return true;
        } catch (const common::ESQLDatabaseError& e) {
            LogError(tag, e.what());
            lost = LostConnection(e, database_.Dialect());
            if (lost) {
                try {
                    // Closing under the lock makes the next Run stop at its connection check
                    // instead of using the dead link.
                    database_.Close();
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception& e) {
            LogError(tag, e.what());
        }
    }
    // Runs after the lock is released, since it calls into the host and the event queue.
    if (lost) AfterDisconnect();
    return false;
}

std::string TDirectDBObject::GetStringValue(const common::TSQLField& field)
{
    return field.IsNull() ? std::string() : Trim(field.AsString());
}

// A null and a value that cannot be read as an integer both give -1, so callers cannot tell them
// from a stored -1; only the unreadable value is logged.
int32_t TDirectDBObject::GetIntegerValue(const common::TSQLField& field) const
{
    if (field.IsNull()) return -1;
    try {
        return field.AsInteger();
    } catch (const std::exception& e) {
        LogError("DBObjectsU.GetIntegerValue", e.what());
        return -1;
    }
}

// "Home,Mobile" gives "Home"; text without a comma comes back whole, and blanks are left for the
// caller to trim.
std::string TDirectDBObject::FirstKeyColumn(std::string_view keys)
{
    const size_t comma = keys.find(',');
    return std::string(comma == std::string_view::npos ? keys : keys.substr(0, comma));
}

}  // namespace console
