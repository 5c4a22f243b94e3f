// The marker of a direct write between its two commits, and its repair.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include "common/SQLText.h"
#include "dirsync/engine/db/TICDDatabases.h"

namespace dirsync {

namespace {

// The contact tables, each keyed by the contact it belongs to.
constexpr const char* kContactTables[] = {"CONTACT_HEADER", "CONTACT_ITEMS", "CONTACT_NUMBERS", "CONTACT_INFO",
                                          "DIRECTORY_GROUP_NUMBERS"};

}  // namespace

bool TICDDatabases::MarkPendingWrites(const std::vector<std::string>& contacts)
{
    if (PendingWritesFile.empty()) return true;
    try {
        const std::filesystem::path path(PendingWritesFile);
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
        // Written beside and renamed: a marker is there whole or not at all.
        const std::string scratch = PendingWritesFile + ".new";
        {
            std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
            for (const std::string& ref : contacts) out << ref << '\n';
            out.flush();
            if (!out) return false;
        }
        std::filesystem::rename(scratch, path);
        return true;
    } catch (const std::exception& e) {
        RaiseError("QuarnSource", "MarkPendingWrites", e.what(), PendingWritesFile);
        return false;
    }
}

void TICDDatabases::ClearPendingWrites()
{
    if (PendingWritesFile.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(PendingWritesFile, ignored);
}

int32_t TICDDatabases::Unrepairable(const std::set<std::string>& contacts, int32_t code)
{
    // A logging database that is there and refuses the copy would refuse
    // it at every try: the contacts are reported and the writes go on.
    std::string refs;
    for (const std::string& ref : contacts) refs += (refs.empty() ? "" : " ") + ref;
    RaiseError("QuarnSource", "RepairPendingWrites",
               "the logging database refused the copy of contacts written to the configuration database only",
               "ErrorCode:" + std::to_string(code) + ", Contacts:" + refs);
    ClearPendingWrites();
    return 0;
}

int32_t TICDDatabases::RepairPendingWrites()
{
    if (PendingWritesFile.empty()) return 0;
    std::set<std::string> contacts;
    {
        std::error_code missing;
        if (!std::filesystem::exists(PendingWritesFile, missing)) return 0;
        std::ifstream in(PendingWritesFile, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) contacts.insert(line);
    }
    // The rows of each contact in the configuration database, as columns
    // and values (null kept apart from empty).
    struct TRow {
        const char* Table;
        std::vector<std::pair<std::string, std::optional<std::string>>> Columns;
    };
    std::vector<TRow> rows;
    for (const std::string& ref : contacts) {
        for (const char* table : kContactTables) {
            const int32_t read = RunRead(std::string("select * from ") + table + " where Contact_Unique_Ref=" +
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
            if (read != 0) return read;
        }
    }
    common::TSQLDatabaseConnectionItem* c = ConnectionOf(icddtDynamic);
    if (c == nullptr) return 2;
    std::scoped_lock lock(*c);
    if (!c->IsConnected()) return 2;
    int32_t code = 0;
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
            for (const auto& [name, value] : row.Columns) {
                names += (names.empty() ? "" : ", ") + name;
                values += (values.empty() ? "" : ", ") + (value ? common::SQLQuoted(*value) : std::string("NULL"));
            }
            group = c->ExecSQL(std::string("insert into ") + row.Table + " (" + names + ") values (" + values + ")",
                               code, 2, "RepairPendingWrites");
        }
        if (code != 0) {
            if (c->IsConnected()) c->EndTransaction(false);
            DBConnectionLostDP(icddtDynamic, group);
            if (c->IsConnected()) return Unrepairable(contacts, code);
            return code;
        }
        if (c->EndTransaction(true) != 1) return -1;
    } catch (const std::exception& e) {
        group = common::dbegNoError;
        const int32_t handled = c->HandleSQLException(e, "RepairPendingWrites", group);
        try {
            if (c->Database.InTransaction()) c->EndTransaction(false);
        } catch (...) {
        }
        return handled != 0 ? handled : -1;
    }
    Log(common::QuotedFields({"RepairPendingWrites", "Contacts:" + std::to_string(contacts.size()),
                              "Copied Into The Logging Database"}));
    ClearPendingWrites();
    return 0;
}

}  // namespace dirsync
