// The marker of the direct writes between their two commits, and its repair.
#include "dirsync/engine/db/PendingWrites.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "common/SQLText.h"
#include "common/platform/DurableFile.h"
#include "dirsync/engine/db/TICDDatabases.h"

namespace dirsync {

namespace {

// The contact tables, each keyed by the contact it belongs to.
constexpr const char* kContactTables[] = {"CONTACT_HEADER", "CONTACT_ITEMS", "CONTACT_NUMBERS", "CONTACT_INFO",
                                          "DIRECTORY_GROUP_NUMBERS"};

// The set is sorted, so the same contacts always give the same text, such as "12 7" for 7 and 12.
// RepairLocked relies on that when it compares this text with the refusal it last reported.
std::string Joined(const std::set<std::string>& contacts)
{
    std::string refs;
    for (const std::string& ref : contacts) refs += (refs.empty() ? "" : " ") + ref;
    return refs;
}

// Looks without taking the connection's lock, so the answer can be out of date at once.
// RepairLocked therefore asks again under the lock before it writes.
bool Connected(common::TSQLDatabaseConnectionItem* c) { return c != nullptr && c->IsConnected(); }

}  // namespace

void TPendingWrites::SetFile(const std::string& path)
{
    std::scoped_lock lock(mutex_);
    // Set before Load, which reads whatever file_ names.
    file_ = path;
    // A marker a killed run left is repaired on the first idle pass.
    marked_ = !Load().empty();
    // A wait left over from a refusal does not hold back the first repair of this file.
    nextRetryMs_ = 0;
}

std::string TPendingWrites::File() const
{
    std::scoped_lock lock(mutex_);
    return file_;
}

std::set<std::string> TPendingWrites::Contacts() const
{
    std::scoped_lock lock(mutex_);
    return Load();
}

// The caller holds mutex_. A file that is missing or cannot be opened reads as no contacts, empty
// lines are skipped and a reference listed twice counts once.
std::set<std::string> TPendingWrites::Load() const
{
    std::set<std::string> contacts;
    if (file_.empty()) return contacts;
    std::ifstream in(file_, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) contacts.insert(line);
    return contacts;
}

// The caller holds mutex_. marked_ turns true only after the file has been replaced, so a failed
// write leaves the flag as it was. Without a file name the call succeeds and does nothing.
bool TPendingWrites::Store(const std::set<std::string>& contacts)
{
    if (file_.empty()) return true;
    try {
        if (contacts.empty()) {
            marked_ = false;
            return common::RemoveFileDurably(file_);
        }
        const std::filesystem::path path(file_);
        // A bare file name has no parent path, so there is no folder to create.
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
        std::string text;
        // Each reference ends with a newline, the last one too, which is the form Load splits
        // again: A1 and B2 become the two lines A1 and B2.
        for (const std::string& ref : contacts) text += ref + '\n';
        std::string error;
        // Whole or not at all, and on the disk before the first commit.
        if (!common::ReplaceFileDurably(file_, text, 0600, error)) {
            db_.RaiseError("QuarnSource", "MarkPendingWrites", error, file_);
            return false;
        }
        marked_ = true;
        return true;
    } catch (const std::exception& e) {
        db_.RaiseError("QuarnSource", "MarkPendingWrites", e.what(), file_);
        return false;
    }
}

TPendingWrites::TOutcome TPendingWrites::Write(const std::vector<std::string>& contacts,
                                               const std::function<bool()>& first,
                                               const std::function<bool()>& second,
                                               const std::function<bool()>& secondConnected)
{
    // Held from the repair to the last Store, so no other write or repair can change the marker
    // between the two commits.
    std::scoped_lock lock(mutex_);
    // With no file the two commits simply run in turn. pwPending and pwRefused then only tell how
    // the second one failed, because nothing is marked for a later copy.
    if (file_.empty()) {
        if (!first()) return pwFirstFailed;
        if (second()) return pwWritten;
        return secondConnected() ? pwRefused : pwPending;
    }
    // A write cut earlier is completed first; one the logging database
    // refused stays marked, is tried again once RetryMs have passed and does
    // not hold up this one.
    if (marked_) {
        const bool bothConnected =
            Connected(db_.ConnectionOf(icddtStatic)) && Connected(db_.ConnectionOf(icddtDynamic));
        // Only 2 stops this write. The 1 stands for a copy that is not due yet: after a refusal at
        // tick 50000 the next try is due at 60000, so a write at 55000 skips the repair and goes
        // on, while one at 60000 runs it first.
        const int32_t repaired = !bothConnected ? 2 : db_.TickCountMs() >= nextRetryMs_ ? RepairLocked() : 1;
        if (repaired == 2) return pwRepairLinkLost;
    }
    // Read after the repair, so it holds only what is still owed. With A still marked and a write
    // of B, the file names A and B during the commits and goes back to A alone once both succeed.
    const std::set<std::string> before = Load();
    std::set<std::string> marked = before;
    marked.insert(contacts.begin(), contacts.end());
    // Has to succeed before the first commit. Otherwise a run cut after that commit would leave no
    // trace of the contacts the logging database lacks.
    if (!Store(marked)) return pwNotMarked;
    if (!first()) {
        // Nothing was committed, so only the earlier contacts remain. If there were none, Store
        // removes the file.
        Store(before);
        return pwFirstFailed;
    }
    if (second()) {
        // Taken off again; what was marked before stays until its copy.
        Store(before);
        return pwWritten;
    }
    // The retry time is not moved here, so a lost link alone adds no wait once the database is
    // back.
    if (!secondConnected()) return pwPending;
    nextRetryMs_ = db_.TickCountMs() + RetryMs;
    return pwRefused;
}

// Does not look at nextRetryMs_, so a reconnect or a queued repair event copies at once even when
// an idle pass would still wait.
int32_t TPendingWrites::Repair()
{
    std::scoped_lock lock(mutex_);
    return RepairLocked();
}

void TPendingWrites::RepairWhenDue()
{
    std::scoped_lock lock(mutex_);
    if (!marked_ || file_.empty() || db_.TickCountMs() < nextRetryMs_) return;
    // Leaves before RepairLocked, which would otherwise push the retry time on by RetryMs at each
    // idle pass with a database away.
    if (!Connected(db_.ConnectionOf(icddtStatic)) || !Connected(db_.ConnectionOf(icddtDynamic))) return;
    RepairLocked();
}

// The caller holds mutex_. All rows are read from the configuration database first, then replaced
// in the logging database in one transaction, and the marker is cleared only after the commit.
int32_t TPendingWrites::RepairLocked()
{
    if (file_.empty()) return 0;
    const std::set<std::string> contacts = Load();
    if (contacts.empty()) {
        marked_ = false;
        return 0;
    }
    // The failing returns below go through here, so each of them starts a new wait of RetryMs for
    // the idle passes.
    const auto later = [&](int32_t code) {
        nextRetryMs_ = db_.TickCountMs() + RetryMs;
        return code;
    };
    common::TSQLDatabaseConnectionItem* c = db_.ConnectionOf(icddtDynamic);
    if (!Connected(db_.ConnectionOf(icddtStatic)) || !Connected(c)) return later(2);
    // The rows of each contact in the configuration database, as columns
    // and values (null kept apart from empty).
    struct TRow {
        const char* Table;
        std::vector<std::pair<std::string, std::optional<std::string>>> Columns;
    };
    // Collected in full before the logging connection is locked and before anything is deleted. A
    // failed read thus leaves the logging database untouched, and the two connection locks are not
    // held together.
    std::vector<TRow> rows;
    // A contact without rows in a table adds nothing here, but its old rows are still deleted
    // below, so a removal is copied as well.
    for (const std::string& ref : contacts) {
        for (const char* table : kContactTables) {
            const int32_t read = db_.RunRead(std::string("select * from ") + table + " where Contact_Unique_Ref=" +
                                                 common::SQLQuoted(ref),
                                             table, false, [&](const common::TSQLQuery& q) {
                                                 TRow row{table, {}};
                                                 for (int i = 0; i < q.FieldCount(); ++i) {
                                                     const common::TSQLField& f = q.Fields(i);
                                                     row.Columns.emplace_back(
                                                         f.Name(), f.IsNull() ? std::nullopt
                                                                              : std::optional<std::string>(f.AsString()));
                                                 }
                                                 rows.push_back(std::move(row));
                                             });
            if (read != 0) return later(Connected(db_.ConnectionOf(icddtStatic)) ? read : 2);
        }
    }
    int32_t code = 0;
    {
        std::scoped_lock connection(*c);
        // The link may have dropped while the rows were read, so it is checked again under the
        // lock that covers the whole transaction.
        if (!c->IsConnected()) return later(2);
        common::TDBErrorGroup group = common::dbegNoError;
        try {
            c->Database.StartTransaction();
            for (const std::string& ref : contacts)
                for (const char* table : kContactTables) {
                    group = c->ExecSQL(std::string("delete from ") + table + " where Contact_Unique_Ref=" +
                                           common::SQLQuoted(ref),
                                       code, 2, "RepairPendingWrites");
                    if (code != 0) break;
                }
            for (const TRow& row : rows) {
                if (code != 0) break;
                std::string names, values;
                // A column A holding x and a column B holding null give the names "A, B" and the
                // values "'x', NULL". An empty text is quoted and so stays apart from null.
                for (const auto& [name, value] : row.Columns) {
                    names += (names.empty() ? "" : ", ") + name;
                    values += (values.empty() ? "" : ", ") + (value ? common::SQLQuoted(*value) : std::string("NULL"));
                }
                group = c->ExecSQL(std::string("insert into ") + row.Table + " (" + names + ") values (" + values + ")",
                                   code, 2, "RepairPendingWrites");
            }
            if (code != 0) {
                if (c->IsConnected()) c->EndTransaction(false);
                // Needs the connection's lock, which is held here. For a lost connection it
                // disconnects and queues the reconnect; for other error groups it changes nothing.
                db_.DBConnectionLostDP(icddtDynamic, group);
            } else if (c->EndTransaction(true) != 1) {
                code = -1;
            }
        } catch (const std::exception& e) {
            group = common::dbegNoError;
            const int32_t handled = c->HandleSQLException(e, "RepairPendingWrites", group);
            // A rollback that fails as well is swallowed, so the code of the first error is the
            // one returned.
            try {
                if (c->Database.InTransaction()) c->EndTransaction(false);
            } catch (...) {
            }
            // An exception that yields no code still counts as a failure, which keeps the marker.
            code = handled != 0 ? handled : -1;
        }
        // A lost link is answered with 2 and is not reported as a refusal.
        if (code != 0 && !c->IsConnected()) return later(2);
    }
    if (code != 0) {
        // The contacts stay marked and are copied again later; the refusal
        // is reported once for what is marked.
        const std::string refs = Joined(contacts);
        // A refused twice in a row is reported once. When B is marked too, the text changes from
        // "A" to "A B" and the refusal is reported again.
        if (refs != reportedRefusal_) {
            reportedRefusal_ = refs;
            db_.RaiseError("QuarnSource", "RepairPendingWrites",
                           "the logging database refused the copy of contacts written to the configuration database "
                           "only; they are copied again later",
                           "ErrorCode:" + std::to_string(code) + ", Contacts:" + refs);
        }
        return later(code);
    }
    db_.Log(common::QuotedFields({"RepairPendingWrites", "Contacts:" + std::to_string(contacts.size()),
                                  "Copied Into The Logging Database"}));
    // After a good copy, a later refusal of the same contacts is news again and gets its own
    // report.
    reportedRefusal_.clear();
    nextRetryMs_ = 0;
    // Comes after the commit. A run cut between the two finds the contacts still marked and copies
    // the same rows once more.
    Store({});
    return 0;
}

}  // namespace dirsync
