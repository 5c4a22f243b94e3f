// The direct write of a record's statements into both databases: the cases
// shared by the SQLite and the PostgreSQL test.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dirsync/engine/source/SynchWrites.h"
#include "dirsync/engine/source/tests/SynchStatementCases.h"

namespace dirsync::testing {

// A new contact: its header and one row of every other kind below it.
struct TNewContact {
    TContactHeaderUpdates Header;
    TContactItemUpdates Item;
    TContactNumberUpdates Number;
    TContactInfoUpdates Info;
    TDirGroupNumberUpdates Group;

    explicit TNewContact(const std::string& n)
    {
        Header.UpdateType = utInsert;
        Header.Contact_Unique_Ref = "WC" + n;
        Header.Contact_Type = "INTNL";
        Header.User_Unique_Ref = "";
        Header.Contact_Category = "CAT";
        Header.Source_Unique_Ref = "SRC";
        Header.Source_Unique_ID = "id " + n;
        Header.Rule_Unique_Ref = "RUL";
        for (TSynchUpdateItem* row : std::initializer_list<TSynchUpdateItem*>{&Item, &Number, &Info, &Group}) {
            row->UpdateType = utInsert;
            row->HeaderLink = &Header;
        }
        Item.Contact_Item_Ref = "WI" + n;
        Item.Contact_Property_Ref = "PRP";
        Item.Property_Data = "data " + n;
        Item.Property_Seq = 1;
        Number.Number_Unique_Ref = "WN" + n;
        Number.Device_Type = "TEL";
        Number.Device_Number = "0100" + n;
        Number.DataSourceType = "EXT";
        Info.Info_Unique_Ref = "WF" + n;
        Info.Absent_Message = "away";
        Info.Information = "info";
        Group.Directory_Group_Number_Ref = "WG" + n;
        Group.Directory_Group_Unique_Ref = "DG";
        Group.BLF = "N";
    }
    TSynchStatementList List() { return {&Header, &Item, &Number, &Info, &Group}; }
};

// How many rows of the contact each table holds in that database, in the
// order header, items, numbers, information, directory group numbers.
inline std::vector<size_t> ContactRowCounts(TICDDatabases& db, const std::string& contact, uint8_t dbType)
{
    std::vector<size_t> counts;
    for (const char* table :
         {"Contact_Header", "Contact_Items", "Contact_Numbers", "Contact_Info", "Directory_Group_Numbers"})
        counts.push_back(SelectRows(db,
                                    std::string("select Contact_Unique_Ref from ") + table +
                                        " where Contact_Unique_Ref = '" + contact + "'",
                                    {"Contact_Unique_Ref"}, dbType)
                             .size());
    return counts;
}

inline void ExecOn(TICDDatabases& db, uint8_t dbType, const std::string& sql)
{
    common::TSQLDatabaseConnectionItem* c = db.ConnectionOf(dbType);
    std::scoped_lock lock(*c);
    int32_t code = 0;
    c->ExecSQL(sql, code, 0, "test");
    ASSERT_EQ(code, 0) << sql;
}

inline void RunWriteCases(TICDDatabases& db)
{
    ASSERT_EQ(db.ConnectStaticDatabase(), 0);
    ASSERT_EQ(db.ConnectDynamicDatabase(), 0);
    const std::vector<size_t> all = {1, 1, 1, 1, 1}, none = {0, 0, 0, 0, 0};

    // A whole contact goes into both databases.
    TNewContact first("1");
    TSynchWriteResult r = WriteSynchStatements(db, first.List());
    EXPECT_EQ(r.Response, 0);
    EXPECT_EQ(r.LinkType, 0);
    EXPECT_EQ(ContactRowCounts(db, "WC1", icddtStatic), all);
    EXPECT_EQ(ContactRowCounts(db, "WC1", icddtDynamic), all);

    // Nothing to write is no success, and writes nothing.
    r = WriteSynchStatements(db, {});
    EXPECT_EQ(r.Response, 1);
    EXPECT_EQ(r.LinkType, 0);

    // A statement rejected in the middle of the list (its item key is taken):
    // the statements before it are rolled back and those after it never run,
    // in either database.
    TNewContact second("2");
    second.Item.Contact_Item_Ref = "WI1";
    r = WriteSynchStatements(db, second.List());
    EXPECT_EQ(r.Response, 10);
    EXPECT_EQ(r.LinkType, 0);
    EXPECT_EQ(ContactRowCounts(db, "WC2", icddtStatic), none);
    EXPECT_EQ(ContactRowCounts(db, "WC2", icddtDynamic), none);

    // Rejected by the dynamic database alone: the configuration database
    // keeps the committed record, the dynamic one has none of it.
    ExecOn(db, icddtDynamic,
           "insert into Contact_Numbers (Number_Unique_Ref, Contact_Unique_Ref, Device_Type, Device_Number, "
           "DataSourceType) values ('WN3', 'OTHER', 'TEL', '1', 'EXT')");
    TNewContact third("3");
    r = WriteSynchStatements(db, third.List());
    EXPECT_EQ(r.Response, 10);
    EXPECT_EQ(r.LinkType, 0);
    EXPECT_EQ(ContactRowCounts(db, "WC3", icddtStatic), all);
    EXPECT_EQ(ContactRowCounts(db, "WC3", icddtDynamic), none);

    // Updates and deletes of the same contact.
    TContactItemUpdates item;
    item.UpdateType = utUpdate;
    item.Contact_Item_Ref = "WI1";
    item.Property_Data = "changed";
    TContactNumberUpdates numbers;
    numbers.UpdateType = utDelete;
    numbers.DeleteAll = true;
    numbers.Contact_Unique_Ref = "WC1";
    r = WriteSynchStatements(db, {&item, &numbers});
    EXPECT_EQ(r.Response, 0);
    for (const uint8_t type : {icddtStatic, icddtDynamic}) {
        EXPECT_EQ(ContactRowCounts(db, "WC1", type), (std::vector<size_t>{1, 1, 0, 1, 1}));
        EXPECT_EQ(SelectRows(db, "select Property_Data from Contact_Items where Contact_Item_Ref = 'WI1'",
                             {"Property_Data"}, type),
                  (TRows{{"changed"}}));
    }

    // The configuration database's contact summaries follow each write in
    // its own transaction: the item made the demo's last name and an
    // extension added name the first contact, and the refused second record
    // left none.
    const auto summary = [&](const std::string& contact) {
        return SelectRows(db,
                          "select Contact_Type, Last_Name, Extension, Extension_Unique_Ref from "
                          "Contact_Summary_Details where Contact_Unique_Ref = '" + contact + "'",
                          {"Contact_Type", "Last_Name", "Extension", "Extension_Unique_Ref"}, icddtStatic);
    };
    EXPECT_EQ(summary("WC1"), (TRows{{"I", "", "", ""}}));
    TContactItemUpdates name;
    name.UpdateType = utUpdate;
    name.Contact_Item_Ref = "WI1";
    name.Contact_Property_Ref = "CPN000005";
    name.Property_Data = "Archer";
    TContactNumberUpdates extension;
    extension.UpdateType = utInsert;
    extension.Number_Unique_Ref = "WN9";
    extension.Contact_Unique_Ref = "WC1";
    extension.Device_Type = "INTNL";
    extension.Device_Number = "2101";
    extension.DataSourceType = "";
    r = WriteSynchStatements(db, {&name, &extension});
    EXPECT_EQ(r.Response, 0);
    EXPECT_EQ(summary("WC1"), (TRows{{"I", "Archer", "2101", "WN9"}}));
    EXPECT_EQ(SelectRows(db, "select Property_Type, Property_Data from Contact_Summary_Phonetic where "
                             "Contact_Unique_Ref = 'WC1'",
                         {"Property_Type", "Property_Data"}, icddtStatic),
              (TRows{{"L", "Archer"}}));
    EXPECT_TRUE(summary("WC2").empty());
}

// New rows get their keys from the counters of the dynamic database: the
// header first, its rows take its key; the counter text is padded on the
// right to six digits and wraps from 999999 to 100001.
inline void RunKeyCases(TICDDatabases& db)
{
    ASSERT_EQ(db.ConnectStaticDatabase(), 0);
    ASSERT_EQ(db.ConnectDynamicDatabase(), 0);
    ExecOn(db, icddtDynamic, "update Unique_Numbers set Contact_Unique = 5, Contact_Item_Unique = 999999");
    const TRows prefixes =
        SelectRows(db, "select Contact_Ref, Contact_Item_Ref, Contact_Number_Ref from Unique_Numbers",
                   {"Contact_Ref", "Contact_Item_Ref", "Contact_Number_Ref"}, icddtDynamic);
    ASSERT_EQ(prefixes.size(), 1u);
    auto trimmed = [](std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };

    TNewContact contact("K");
    for (TSynchUpdateItem* row : contact.List()) row->HeaderLink = row == &contact.Header ? nullptr : &contact.Header;
    contact.Header.Contact_Unique_Ref = "\t";
    contact.Item.Contact_Item_Ref = "";
    contact.Number.Number_Unique_Ref = "\t";
    const TSynchWriteResult r =
        WriteSynchActions(db, {&contact.Header, &contact.Item, &contact.Number}, {});
    EXPECT_EQ(r.Response, 0);
    const std::string header = trimmed(prefixes[0][0]) + "600000";
    EXPECT_EQ(contact.Header.Contact_Unique_Ref, header);
    EXPECT_EQ(contact.Item.Contact_Item_Ref, trimmed(prefixes[0][1]) + "100001");
    EXPECT_EQ(contact.Item.Contact_Unique_Ref, header);
    EXPECT_EQ(contact.Number.Contact_Unique_Ref, header);
    EXPECT_EQ(contact.Number.Number_Unique_Ref.str().substr(0, trimmed(prefixes[0][2]).size()),
              trimmed(prefixes[0][2]));
    for (const uint8_t type : {icddtStatic, icddtDynamic})
        EXPECT_EQ(ContactRowCounts(db, header, type), (std::vector<size_t>{1, 1, 1, 0, 0}));
    EXPECT_EQ(SelectRows(db, "select Contact_Unique, Contact_Item_Unique from Unique_Numbers",
                         {"Contact_Unique", "Contact_Item_Unique"}, icddtDynamic),
              (TRows{{"6", "100001"}}));
}

// A record of a new contact: its header and one row of every other kind
// below it, all inserts waiting for their keys.
inline std::unique_ptr<TSynchRecord> NewContactRecord(const std::string& n)
{
    auto record = std::make_unique<TSynchRecord>(nullptr, srtSourceToDest);
    record->SynchMode = srmNew;
    TNewContact c(n);
    auto header = std::make_unique<TContactHeaderUpdates>(c.Header);
    TContactHeaderUpdates* link = header.get();
    record->PendActns.Add(std::move(header));
    std::vector<std::unique_ptr<TSynchUpdateItem>> rows;
    rows.push_back(std::make_unique<TContactItemUpdates>(c.Item));
    rows.push_back(std::make_unique<TContactNumberUpdates>(c.Number));
    rows.push_back(std::make_unique<TContactInfoUpdates>(c.Info));
    rows.push_back(std::make_unique<TDirGroupNumberUpdates>(c.Group));
    for (auto& row : rows) {
        row->HeaderLink = link;
        record->PendActns.Add(std::move(row));
    }
    return record;
}

// What the requester of a direct write was told.
struct TDirectResult {
    TSynchRecord* Record = nullptr;
    int32_t Response = -1;
    int32_t CTNo = -1;
    TSessionLinkType LinkType = sltUnknown;
};

// A record handed to the databases on the caller's thread and written by an
// offline pass: nothing runs before the pass; then both databases hold the
// contact under its new keys, the actions are committed and the requester is
// told 0. A record without actions is answered 1; a link that is down when
// the record arrives, or goes down before the pass runs, is answered 2 (the
// configuration link) without a statement.
inline void RunQueuedWriteCases(TICDDatabases& db)
{
    ASSERT_EQ(db.ConnectStaticDatabase(), 0);
    ASSERT_EQ(db.ConnectDynamicDatabase(), 0);
    std::vector<TDirectResult> results;
    const TDBSynchResEvent told = [&](TExternalSource* source, TSynchRecord* record, int32_t response, int32_t ctNo,
                                      TSessionLinkType linkType, common::TDateTime) {
        EXPECT_EQ(source, nullptr);
        results.push_back({record, response, ctNo, linkType});
    };
    auto request = [](TSynchRecord* record, int32_t ctNo) {
        auto r = std::make_unique<TSynchRecordRequest>();
        r->CTNo = ctNo;
        r->SynchRecord = record;
        return r;
    };
    auto headerKey = [](const TSynchRecord& record) {
        return static_cast<const TContactHeaderUpdates*>(record.CommitActns.Items(0))->Contact_Unique_Ref.str();
    };

    std::unique_ptr<TSynchRecord> record = NewContactRecord("Q");
    ProcSynchRecordReq(db, request(record.get(), 41), told);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(db.Events().Count(), 1);
    db.ExecuteREvent();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Record, record.get());
    EXPECT_EQ(results[0].Response, 0);
    EXPECT_EQ(results[0].CTNo, 41);
    EXPECT_EQ(results[0].LinkType, sltUnknown);
    EXPECT_EQ(record->PendActns.Count(), 0);
    ASSERT_EQ(record->CommitActns.Count(), 5);
    const std::string key = headerKey(*record);
    EXPECT_NE(key, "WCQ");  // the counters gave it a new key
    for (const uint8_t type : {icddtStatic, icddtDynamic})
        EXPECT_EQ(ContactRowCounts(db, key, type), (std::vector<size_t>{1, 1, 1, 1, 1}));

    // Nothing to write.
    results.clear();
    TSynchRecord empty(nullptr, srtSourceToDest);
    ProcSynchRecordReq(db, request(&empty, 42), told);
    db.ExecuteREvent();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Response, 1);
    EXPECT_EQ(results[0].LinkType, sltUnknown);

    // The dynamic link goes down after the record was queued.
    results.clear();
    record = NewContactRecord("R");
    ProcSynchRecordReq(db, request(record.get(), 43), told);
    common::TSQLDatabaseConnectionItem* dynamic = db.ConnectionOf(icddtDynamic);
    {
        std::scoped_lock lock(*dynamic);
        dynamic->Disconnect();
    }
    db.ExecuteREvent();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Response, 2);
    EXPECT_EQ(results[0].LinkType, sltDBStaticLink);
    EXPECT_EQ(record->PendActns.Count(), 5);
    EXPECT_EQ(ContactRowCounts(db, "WCR", icddtStatic), (std::vector<size_t>{0, 0, 0, 0, 0}));

    // Down when it arrives: answered at once on the caller's thread, nothing queued.
    results.clear();
    ProcSynchRecordReq(db, request(record.get(), 44), told);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Response, 2);
    EXPECT_EQ(results[0].LinkType, sltDBStaticLink);
    EXPECT_EQ(db.Events().Count(), 0);
    EXPECT_EQ(record->PendActns.Count(), 5);
    ASSERT_EQ(db.ConnectDynamicDatabase(), 0);
}

// The marker of the direct writes (a file of a temporary folder): a contact
// the logging database refuses stays marked and is answered 10; writes go on
// meanwhile; the copy is tried again on an idle pass of the offline thread
// once the retry delay has passed (not before), and then brings the contact
// into the logging database whole and takes it off the marker. A database
// that connects while something is marked queues the copy for the offline
// thread instead of making it on the connecting thread.
inline void RunMarkerCases(TICDDatabases& db, common::TFakeClock& clock)
{
    std::string folder = (std::filesystem::temp_directory_path() / "brenvo-marker-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    struct TRemove {
        std::string Path;
        ~TRemove()
        {
            std::error_code ignored;
            std::filesystem::remove_all(Path, ignored);
        }
    } remove{folder};
    const std::string marker = folder + "/Log/PendingContactWrites";
    db.PendingWrites.SetFile(marker);
    ASSERT_EQ(db.ConnectStaticDatabase(), 0);
    ASSERT_EQ(db.ConnectDynamicDatabase(), 0);
    const std::vector<size_t> all = {1, 1, 1, 1, 1}, none = {0, 0, 0, 0, 0};
    const auto marked = [&] {
        std::ifstream in(marker, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The logging database refuses the contact's number (its key is taken there).
    const std::string taken = "insert into Contact_Numbers (Number_Unique_Ref, Contact_Unique_Ref, Device_Type, "
                              "Device_Number, DataSourceType) values ('WNM1', 'OTHER', 'TEL', '1', 'EXT')";
    ExecOn(db, icddtDynamic, taken);
    TNewContact refused("M1");
    EXPECT_EQ(WriteSynchStatements(db, refused.List()).Response, 10);
    EXPECT_EQ(ContactRowCounts(db, "WCM1", icddtStatic), all);
    EXPECT_EQ(ContactRowCounts(db, "WCM1", icddtDynamic), none);
    EXPECT_EQ(marked(), "WCM1\n");

    // The next contact is written whole and leaves the first one marked.
    TNewContact next("M2");
    EXPECT_EQ(WriteSynchStatements(db, next.List()).Response, 0);
    EXPECT_EQ(ContactRowCounts(db, "WCM2", icddtDynamic), all);
    EXPECT_EQ(marked(), "WCM1\n");

    // Taken by the logging database again: not copied before the delay.
    ExecOn(db, icddtDynamic, "delete from Contact_Numbers where Number_Unique_Ref = 'WNM1'");
    EXPECT_FALSE(db.ExecuteREvent());
    EXPECT_EQ(ContactRowCounts(db, "WCM1", icddtDynamic), none);
    clock.AdvanceMs(static_cast<int64_t>(TPendingWrites::RetryMs));
    EXPECT_FALSE(db.ExecuteREvent());
    EXPECT_EQ(ContactRowCounts(db, "WCM1", icddtDynamic), all);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(db.PendingWrites.Marked());

    // Refused again, then the logging database connects: the copy is queued
    // for the offline thread and made there.
    ExecOn(db, icddtDynamic,
           "insert into Contact_Numbers (Number_Unique_Ref, Contact_Unique_Ref, Device_Type, Device_Number, "
           "DataSourceType) values ('WNM3', 'OTHER', 'TEL', '1', 'EXT')");
    TNewContact third("M3");
    EXPECT_EQ(WriteSynchStatements(db, third.List()).Response, 10);
    EXPECT_EQ(marked(), "WCM3\n");
    ExecOn(db, icddtDynamic, "delete from Contact_Numbers where Contact_Unique_Ref = 'OTHER'");
    ASSERT_EQ(db.ConnectDynamicDatabase(), 0);
    EXPECT_EQ(marked(), "WCM3\n");
    ASSERT_EQ(db.Events().Count(), 1);
    {
        db.Events().Lock();
        const TDTimerEventType type = db.Events().Items(0).EventType;
        db.Events().Unlock();
        EXPECT_EQ(type, tetRepairWrites);
    }
    EXPECT_TRUE(db.ExecuteREvent());
    EXPECT_EQ(ContactRowCounts(db, "WCM3", icddtDynamic), all);
    EXPECT_FALSE(std::filesystem::exists(marker));
    db.PendingWrites.SetFile("");
}

}  // namespace dirsync::testing
