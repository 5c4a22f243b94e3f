// Contact update statements written through a database and read back: the
// cases shared by the SQLite and the PostgreSQL test.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/engine/source/SynchStatements.h"
#include "dirsync/engine/source/tests/SourceTestSupport.h"

namespace dirsync::testing {

// The named columns of every row the select returns, in order.
inline std::vector<std::vector<std::string>> SelectRows(TICDDatabases& db, const std::string& sql,
                                                        const std::vector<std::string>& columns,
                                                        uint8_t dbType = icddtStatic)
{
    std::vector<std::vector<std::string>> rows;
    common::TSQLDatabaseConnectionItem* c = db.ConnectionOf(dbType);
    // Held until the rows are copied out, because the result is read through the connection's own
    // Query object and another user of the connection could replace it midway.
    std::scoped_lock lock(*c);
    int32_t code = 0;
    c->FetchSQL(sql, code, 0, "test");
    EXPECT_EQ(code, 0) << sql;
    // ASSERT macros need a void function, so the failure is recorded above and an empty result is
    // returned. A caller that expects no rows still fails through that record.
    if (code != 0) return rows;
    for (; !c->Query.Eof(); c->Query.Next()) {
        rows.emplace_back();
        // Values are compared as text, so a numeric column holding 3 comes back as "3".
        for (const auto& column : columns) rows.back().push_back(c->Query.FieldByName(column).AsString());
    }
    c->Query.Close();
    return rows;
}

// Renders one item and runs it on the configuration database only. A failed assertion leaves just
// this function, so the caller goes on and its later read-back will usually fail as well.
inline void Write(TICDDatabases& db, const TSynchUpdateItem& item)
{
    const std::string sql = SynchStatementSQL(item);
    // An item with nothing to do renders as an empty text; here that means the case was set up
    // wrongly.
    ASSERT_FALSE(sql.empty());
    common::TSQLDatabaseConnectionItem* c = db.ConnectionOf(icddtStatic);
    std::scoped_lock lock(*c);
    int32_t code = 0;
    c->ExecSQL(sql, code, 0, "test");
    ASSERT_EQ(code, 0) << sql;
}

using TRows = std::vector<std::vector<std::string>>;

// Every kind of row inserted with values that would end or extend a literal
// or a statement, read back unchanged; then updates of single fields and the
// deletes by row, by contact and by directory group.
inline void RunStatementRowCases(TICDDatabases& db)
{
    ASSERT_EQ(db.ConnectStaticDatabase(), 0);
    // The position in this list becomes the suffix of all keys, HS0 to HS5. The deletes and the
    // closing expectations name these suffixes, so adding, removing or reordering values means
    // going through them too.
    const std::vector<std::string> hostile = {
        "O'Neil", "back\\slash\\'", "semi; delete from Contact_Header; --", "line\nbreak\r\n", "Zürich ☎ 東京",
        "\"double\" `back` '' quotes"};
    for (size_t i = 0; i < hostile.size(); ++i) {
        // Adds the current value to the message of any failure in this pass.
        SCOPED_TRACE(hostile[i]);
        const std::string n = std::to_string(i);
        const std::string& v = hostile[i];

        // Must stay alive until the last row below is written, because their HeaderLink points at
        // this object.
        TContactHeaderUpdates header;
        header.UpdateType = utInsert;
        header.Contact_Unique_Ref = "HS" + n;
        header.Contact_Type = "INTNL";
        header.User_Unique_Ref = "";
        header.Contact_Category = "CAT";
        header.Source_Unique_Ref = "SRC";
        header.Source_Unique_ID = v;
        header.Rule_Unique_Ref = "RUL";
        Write(db, header);

        // The rows below the new header take its key through the link.
        TContactItemUpdates item;
        item.UpdateType = utInsert;
        item.HeaderLink = &header;
        item.Contact_Item_Ref = "HI" + n;
        item.Contact_Property_Ref = "PRP";
        item.Property_Data = v;
        Write(db, item);

        TContactNumberUpdates number;
        number.UpdateType = utInsert;
        number.HeaderLink = &header;
        number.Number_Unique_Ref = "HN" + n;
        number.Device_Type = "TEL";
        number.Device_Number = v;
        number.DataSourceType = "EXT";
        Write(db, number);

        TContactInfoUpdates info;
        info.UpdateType = utInsert;
        info.HeaderLink = &header;
        info.Info_Unique_Ref = "HF" + n;
        info.Absent_Message = v;
        // Doubled so that it differs from Absent_Message; a mix-up of the two columns would show
        // in the read-back.
        info.Information = v + v;
        Write(db, info);

        TDirGroupNumberUpdates group;
        group.UpdateType = utInsert;
        group.HeaderLink = &header;
        group.Directory_Group_Number_Ref = "HG" + n;
        group.Directory_Group_Unique_Ref = "DG" + n;
        group.BLF = "Y";
        Write(db, group);

        // Quoted by hand, which works because the key is only letters and a digit.
        const std::string contact = "'HS" + n + "'";
        EXPECT_EQ(SelectRows(db, "select * from Contact_Header where Contact_Unique_Ref = " + contact,
                             {"Contact_Type", "Contact_Category", "Source_Unique_Ref", "Source_Unique_ID",
                              "Rule_Unique_Ref"}),
                  (TRows{{"INTNL", "CAT", "SRC", v, "RUL"}}));
        // An insert's Property_Seq of -1 (not supplied) is written as 0.
        EXPECT_EQ(SelectRows(db, "select * from Contact_Items where Contact_Unique_Ref = " + contact,
                             {"Contact_Item_Ref", "Contact_Property_Ref", "Property_Data", "Property_Seq"}),
                  (TRows{{"HI" + n, "PRP", v, "0"}}));
        EXPECT_EQ(SelectRows(db, "select * from Contact_Numbers where Contact_Unique_Ref = " + contact,
                             {"Number_Unique_Ref", "Device_Type", "Device_Number", "DataSourceType"}),
                  (TRows{{"HN" + n, "TEL", v, "EXT"}}));
        // The cut at 255 changes nothing for the present values: the longest has 36 characters, 72
        // when doubled. It would matter from 128 bytes on.
        EXPECT_EQ(SelectRows(db, "select * from Contact_Info where Contact_Unique_Ref = " + contact,
                             {"Info_Unique_Ref", "Absent_Message", "Information"}),
                  (TRows{{"HF" + n, v, (v + v).substr(0, 255)}}));
        EXPECT_EQ(SelectRows(db, "select * from Directory_Group_Numbers where Contact_Unique_Ref = " + contact,
                             {"Directory_Group_Number_Ref", "Directory_Group_Unique_Ref", "BLF"}),
                  (TRows{{"HG" + n, "DG" + n, "Y"}}));

        // An update writes the supplied fields only.
        TContactItemUpdates seq;
        // Neither a link nor a contact key is given; the item's own key alone selects the row.
        // Property_Data is not supplied and must still hold the value from the insert.
        seq.UpdateType = utUpdate;
        seq.Contact_Item_Ref = "HI" + n;
        seq.Property_Seq = 3;
        Write(db, seq);
        TContactInfoUpdates message;
        message.UpdateType = utUpdate;
        message.Info_Unique_Ref = "HF" + n;
        message.Information = "new " + v;
        Write(db, message);
        // Only the sequence moved, from 0 to 3.
        EXPECT_EQ(SelectRows(db, "select * from Contact_Items where Contact_Unique_Ref = " + contact,
                             {"Contact_Property_Ref", "Property_Data", "Property_Seq"}),
                  (TRows{{"PRP", v, "3"}}));
        // Absent_Message keeps the inserted value although Information in the same row was
        // replaced.
        EXPECT_EQ(SelectRows(db, "select * from Contact_Info where Contact_Unique_Ref = " + contact,
                             {"Absent_Message", "Information"}),
                  (TRows{{v, "new " + v}}));
    }

    // Deletes: one row by its key, every row of a contact (DeleteAll), every
    // number of a directory group (DeleteAll with the group alone supplied).
    TContactNumberUpdates number;
    // Takes the number of contact HS0 and leaves that contact's other rows in place.
    number.UpdateType = utDelete;
    number.Number_Unique_Ref = "HN0";
    Write(db, number);
    TContactItemUpdates items;
    items.UpdateType = utDelete;
    // With DeleteAll the contact key selects the rows, so no item key is needed; HI1 is the row
    // that goes.
    items.DeleteAll = true;
    items.Contact_Unique_Ref = "HS1";
    Write(db, items);
    TDirGroupNumberUpdates byGroup;
    byGroup.UpdateType = utDelete;
    byGroup.DeleteAll = true;
    // Only the row HG2 carries this group.
    byGroup.Directory_Group_Unique_Ref = "DG2";
    Write(db, byGroup);
    TDirGroupNumberUpdates byContact;
    byContact.UpdateType = utDelete;
    byContact.DeleteAll = true;
    // The two keys point at different rows on purpose: group DG4 is on HG4, contact HS3 has HG3.
    // HG3 disappearing while HG4 stays shows that the contact decides.
    byContact.Directory_Group_Unique_Ref = "DG4";  // both supplied: the contact's rows
    byContact.Contact_Unique_Ref = "HS3";
    Write(db, byContact);
    TContactHeaderUpdates header;
    header.UpdateType = utDelete;
    // Removes the header row alone. HN5, HI5 and HG5 are still expected below, so rows under a
    // header need deletes of their own.
    header.Contact_Unique_Ref = "HS5";
    Write(db, header);

    // The prefix keeps other rows of the database out of the result, and the sort makes the order
    // comparable. Keys sort as text, which matches the numbers only while suffixes have one digit:
    // "HN10" would come before "HN2".
    EXPECT_EQ(SelectRows(db, "select * from Contact_Numbers where Number_Unique_Ref like 'HN%' order by 1",
                         {"Number_Unique_Ref"}),
              (TRows{{"HN1"}, {"HN2"}, {"HN3"}, {"HN4"}, {"HN5"}}));
    EXPECT_EQ(SelectRows(db, "select * from Contact_Items where Contact_Item_Ref like 'HI%' order by 1",
                         {"Contact_Item_Ref"}),
              (TRows{{"HI0"}, {"HI2"}, {"HI3"}, {"HI4"}, {"HI5"}}));
    // HG2 went by its group and HG3 by its contact.
    EXPECT_EQ(SelectRows(db,
                         "select * from Directory_Group_Numbers where Directory_Group_Number_Ref like 'HG%' order by 1",
                         {"Directory_Group_Number_Ref"}),
              (TRows{{"HG0"}, {"HG1"}, {"HG4"}, {"HG5"}}));
    // Also shows that the delete inside the third value was stored as data: had it run, the
    // headers written before it would be missing.
    EXPECT_EQ(SelectRows(db, "select * from Contact_Header where Contact_Unique_Ref like 'HS%' order by 1",
                         {"Contact_Unique_Ref"}),
              (TRows{{"HS0"}, {"HS1"}, {"HS2"}, {"HS3"}, {"HS4"}}));
}

}  // namespace dirsync::testing
