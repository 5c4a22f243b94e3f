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

uint8_t UniqueNumberKindOf(TSynchItemKind kind)
{
    switch (kind) {
    case sikHeader: return 9;           // Contact_Unique
    case sikItem: return 18;            // Contact_Item_Unique
    case sikNumber: return 10;          // Contact_Number_Unique
    case sikInfo: return 11;            // Contact_Info_Unique
    case sikDirGroupNumber: return 13;  // Directory_Group_Number_Unique
    }
    return 255;
}

void UpdSynchItemUR(TICDDatabases& db, TSynchUpdateItem& item, common::TDBErrorGroup& group, int32_t& code)
{
    std::string key;
    db.Keys.NextUniqueReference(UniqueNumberKindOf(item.ItemKind), key, group, code);
    if (code == 0 && key.empty()) code = -1;
    if (code != 0) return;
    const TContactHeaderUpdates* header = item.HeaderLink;
    switch (item.ItemKind) {
    case sikHeader: static_cast<TContactHeaderUpdates&>(item).Contact_Unique_Ref = key; break;
    case sikItem: {
        auto& row = static_cast<TContactItemUpdates&>(item);
        row.Contact_Item_Ref = key;
        if (header) row.Contact_Unique_Ref = header->Contact_Unique_Ref.str();
        break;
    }
    case sikNumber: {
        auto& row = static_cast<TContactNumberUpdates&>(item);
        row.Number_Unique_Ref = key;
        if (header) row.Contact_Unique_Ref = header->Contact_Unique_Ref.str();
        break;
    }
    case sikInfo: {
        auto& row = static_cast<TContactInfoUpdates&>(item);
        row.Info_Unique_Ref = key;
        if (header) row.Contact_Unique_Ref = header->Contact_Unique_Ref.str();
        break;
    }
    case sikDirGroupNumber: {
        auto& row = static_cast<TDirGroupNumberUpdates&>(item);
        row.Directory_Group_Number_Ref = key;
        if (header) row.Contact_Unique_Ref = header->Contact_Unique_Ref.str();
        break;
    }
    }
}

TSynchWriteResult WriteSynchActions(TICDDatabases& db, const TSynchStatementList& pending,
                                    const TSynchStatementList& dbOnly)
{
    TSynchStatementList list;
    for (TSynchUpdateItem* item : pending) {
        if (item->UpdateType == utInsert) {
            common::TDBErrorGroup group = common::dbegNoError;
            int32_t code = 0;
            UpdSynchItemUR(db, *item, group, code);
            if (code != 0) {
                TSynchWriteResult result;
                result.Response = TICDDatabases::ErrorGroupToResult(group, code);
                result.LinkType = TICDDatabases::ErrorGroupToLinkType(group, 2);
                return result;
            }
        }
        list.push_back(item);
    }
    list.insert(list.end(), dbOnly.begin(), dbOnly.end());
    return WriteSynchStatements(db, list);
}

}  // namespace dirsync

namespace dirsync {

TSynchWriteResult WriteSynchRecord(TICDDatabases& db, TSynchRecord& record)
{
    auto listOf = [](const TSynchItemsList& items) {
        TSynchStatementList list;
        for (int i = 0; i < items.Count(); ++i) list.push_back(items.Items(i));
        return list;
    };
    const TSynchWriteResult result = WriteSynchActions(db, listOf(record.PendActns), listOf(record.DBOnlyActns));
    if (result.Response == 0) {
        record.PendActns.MoveAllTo(record.CommitActns);
        record.DBOnlyActns.MoveAllTo(record.CommitActns);
    }
    return result;
}

}  // namespace dirsync
