#include "dirsync/engine/source/SynchWrites.h"

#include <exception>
#include <mutex>
#include <string>

#include "common/SQLText.h"
#include "dirsync/engine/source/SynchStatements.h"

namespace dirsync {

namespace {

constexpr int kStatementRetries = 2;

bool OnlineUpdates(TICDDatabases& db, uint8_t dbType, const char* trace, const char* routine,
                   const TSynchStatementList& list, common::TDBErrorGroup& group, int32_t& code)
{
    group = common::dbegNoError;
    code = -10;
    common::TSQLDatabaseConnectionItem* c = db.ConnectionOf(dbType);
    if (c == nullptr || !c->IsConnected()) return false;
    const std::string name =
        "DB:" + (dbType == icddtStatic ? db.StaticDatabase() : db.DynamicDatabase()).Name;
    const std::string prefix = trace;
    bool committed = false;
    std::scoped_lock lock(*c);
    if (!c->IsConnected()) return false;
    try {
        c->Database.StartTransaction();
        db.Log(common::QuotedFields({prefix + ".StartTrans", name}));
        code = 0;
        for (TSynchUpdateItem* item : list) {
            const std::string sql = SynchStatementSQL(*item);
            if (sql.empty()) continue;
            group = c->ExecSQL(sql, code, kStatementRetries, "Generic Updates");
            db.Log(common::QuotedFields(
                {code == 0 ? "GDUM.Update(Success)" : "GDUM.Update(Failed)", name, sql}));
            // A record is written whole or not at all.
            if (code != 0) break;
        }
        if (code != 0) {
            db.DBConnectionLostDP(dbType, group);
            if (c->IsConnected()) c->EndTransaction(false);
        } else {
            committed = c->EndTransaction(true) == 1;
            // A commit that failed is no success.
            if (!committed) {
                code = -1;
                group = common::dbegNoError;
            }
        }
    } catch (const std::exception& e) {
        group = common::dbegNoError;
        const int32_t handled = c->HandleSQLException(e, routine, group);
        code = handled != 0 ? handled : -1;
        try {
            if (c->Database.InTransaction()) c->EndTransaction(false);
        } catch (...) {
        }
        db.DBConnectionLostDP(dbType, group);
        committed = false;
    }
    db.Log(common::QuotedFields({prefix + (committed ? ".Committed" : ".RolledBack"), name}));
    return committed;
}

}  // namespace

bool OnlineStaticUpdates(TICDDatabases& db, const TSynchStatementList& list, common::TDBErrorGroup& group,
                         int32_t& code)
{
    return OnlineUpdates(db, icddtStatic, "GOU", "OnlineStaticUpdates", list, group, code);
}

bool OnlineDynamicUpdates(TICDDatabases& db, const TSynchStatementList& list, common::TDBErrorGroup& group,
                          int32_t& code)
{
    return OnlineUpdates(db, icddtDynamic, "ODU", "OnlineDynamicUpdates", list, group, code);
}

TSynchWriteResult WriteSynchStatements(TICDDatabases& db, const TSynchStatementList& list)
{
    TSynchWriteResult result;
    if (list.empty()) return result;
    common::TDBErrorGroup group = common::dbegNoError;
    int32_t code = 0;
    int stage = 1;
    bool committed = OnlineStaticUpdates(db, list, group, code);
    if (committed) {
        stage = 2;
        committed = OnlineDynamicUpdates(db, list, group, code);
    }
    if (committed) {
        result.Response = 0;
        return result;
    }
    result.Response = TICDDatabases::ErrorGroupToResult(group, code);
    result.LinkType = TICDDatabases::ErrorGroupToLinkType(group, stage);
    return result;
}

}  // namespace dirsync
