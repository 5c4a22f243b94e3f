// Paged fetch, contact record set and look-up tests over a small fixture,
// run on SQLite (tests/) and PostgreSQL (postgres/tests/): each file
// instantiates TFetches with its kind.
#pragma once

#include <atomic>
#include <initializer_list>
#include <thread>
#include <utility>

#include "common/protocol/ConfigFetchRecords.h"
#include "Server/Source/database/TSQLCondition.h"
#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TRecordParamList.h"

namespace server::testing {

using namespace common;  // the client protocol record codecs

// Expected bytes built by hand: zeros with the header and the given texts
// and bytes at their offsets.
inline std::string Record(uint16_t type, uint32_t invoke, size_t size,
                          std::initializer_list<std::pair<size_t, std::string>> fields)
{
    // The size must be at least 8, as the header always fills bytes 0 to 7. Type and invoke are
    // stored low byte first: Record(324, 9, 8, {}) gives 44 01 02 00 09 00 00 00. Bytes that no
    // field names stay zero, so a comparison also proves that the padding is zero.
    std::string r(size, '\0');
    r[0] = static_cast<char>(type & 0xFF);
    r[1] = static_cast<char>(type >> 8);
    r[2] = 2;
    for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<char>((invoke >> (8 * i)) & 0xFF);
    // Each text overwrites as many bytes as it holds, so the record keeps its size as long as the
    // text ends inside it. A text running past the end would lengthen the record, and an offset
    // beyond the end throws. Later fields win over earlier ones.
    for (const auto& [offset, text] : fields) r.replace(offset, text.size(), text);
    return r;
}

// Low byte first, whatever the byte order of the machine: 300 becomes 2C 01 00 00.
inline std::string Le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
// One length byte followed by the text, without a closing zero: "Ann" becomes 03 41 6E 6E and an
// empty text a single zero byte. The length has to fit one byte, so texts above 255 characters
// need Le32 in front instead.
inline std::string Short(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
// Start and End are bare 8-byte headers of types 61 and 62. They enclose the reply even when no
// row lies between them, which is why an empty result is still a non-empty stream.
inline std::string Start(uint32_t invoke) { return Record(61, invoke, 8, {}); }
inline std::string End(uint32_t invoke) { return Record(62, invoke, 8, {}); }

// The record types of a reply in order, with the row count of each set.
inline std::vector<std::string> Shape(const std::string& reply)
{
    std::vector<TConfigReplyRecord> records;
    std::vector<std::string> out;
    // A reply that does not decode puts the marker first, and the records the decoder did deliver
    // still follow it, so a failed comparison shows how far decoding came.
    if (!DecodeConfigReply(reply, records)) out.push_back("<malformed>");
    for (const auto& r : records) {
        std::string s = std::to_string(r.Header.RecordType);
        // The suffix depends on the body: a set of two rows of type 77 reads "77x2", a fixed
        // record reads "72:CLI000001" with its first field, and a header alone is just "61". Shape
        // thus checks order, counts and keys, while the byte comparisons check the layout.
        if (const auto* set = std::get_if<TRecordSet>(&r.Body)) s += "x" + std::to_string(set->Rows.size());
        if (const auto* fixed = std::get_if<TFixedRecord>(&r.Body)) s += ":" + fixed->Fields[0];
        out.push_back(s);
    }
    return out;
}

using V = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test and each database kind, so Out, R and the
// configuration start fresh, and SetUp runs before the test body.
class TFetches : public ::testing::TestWithParam<TDbKind> {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test works on a database
        // that is not ready.
        ASSERT_TRUE(D.Ready);
        // The rows are linked across tables, and the tests count on it: CON000001 is a member of
        // both groups with Y, CON000002 only of DGR000001 with N, and only DGR000001 has an
        // allocation. Adding a row here changes the counts and page contents expected further
        // down.
        for (const char* sql : {
                 "insert into CLI_Numbers values ('CLI000001','01234','Main line','Ref 1','1234')",
                 "insert into CLI_Numbers values ('CLI000002','0999','Second','','999')",
                 "insert into CLI_Numbers values ('CLI000003','0888','Third','Ref 3','888')",
                 "insert into DDI_Numbers values ('DDI000001','5551234','Sales','1234')",
                 "insert into Directory_Groups values ('DGR000001','Sales','Sales people','Page','LOC000001')",
                 "insert into Directory_Groups values ('DGR000002','Board','Directors','Std','')",
                 "insert into Directory_Group_Numbers values ('DGN000001','DGR000001','CON000001','Y')",
                 "insert into Directory_Group_Numbers values ('DGN000002','DGR000002','CON000001','Y')",
                 "insert into Directory_Group_Numbers values ('DGN000003','DGR000001','CON000002','N')",
                 "insert into Directory_Group_Allocations values ('ALC000001','DGR000001','QUE','QUE000001')",
                 // Community COM000001 may read DGR000001 only.
                 "insert into Community_Items values ('CIT000001','COM000001','DGP','Y','N','DGR000001')",
                 "insert into Community_Items values ('CIT000002','COM000001','DGP','N','N','DGR000002')",
                 "insert into Community_Items values ('CIT000003','COM000003','DGP','Y','Y','DGR000002')",
                 "insert into Contact_Header values ('CON000001','INTNL','USR000001','SRC000001','uid-1','STAFF','RUL000001')",
                 "insert into Contact_Header values ('CON000002','CMNGR','','','','','')",
                 "insert into Contact_Numbers values ('NUM000001','CON000001','INTNL','2001',' LDAP')",
                 "insert into Contact_Numbers values ('NUM000002','CON000001','MOBLE','07700900123','')",
                 "insert into Contact_Numbers values ('NUM000003','CON000002','INTN2','2002','')",
                 "insert into Contact_Items values ('CIT000001','CON000001','CPN000008','a@example.org',1)",
                 "insert into Contact_Items values ('CIT000002','CON000001','CPN000002','Room 4',2)",
                 "insert into Contact_Items values ('CIT000003','CON000001','CPN000003','Blue',3)",
                 "insert into Contact_Info values ('INF000001','CON000002',' away ','notes')",
             })
            ASSERT_EQ(D.Static(sql), 0) << sql;
        // Permission groups: PRM000001 in a community that reads one group,
        // PRM000002 in a full-access community.
        AddDirectoryPermissionGroups(Config);
        // Only a pointer is handed over, so later changes to Config are seen by the databases
        // object. The group fetches need it to get from a permission group to what its community
        // may read.
        D.Db->StaticDetails = &Config;
    }

    // GetParam is already valid while members are initialised, so the same tests run on either
    // database kind without further code.
    TServerDatabases D{GetParam()};
    TICDStaticDetails Config;
    // The tests clear this between successful fetches so that each expectation covers one reply
    // only.
    std::string Out;
    TFetchResult R;  // the last fetch's result
};

// ---- paged fetches of fixed-size records ----

TEST_P(TFetches, NumberTablesPageByKey)
{
    TICDDatabases& db = *D.Db;
    // The arguments are the start key, the stream, the invoke number and the largest number of
    // rows. An empty start key begins at the first record, and the limit of 2 leaves out
    // CLI000003.
    R = db.Fetches.StreamCLINumbers("", Out, 7, 2);
    EXPECT_EQ(R.Code, 0);
    // Texts in fixed records have no length byte; they sit at fixed offsets and are padded with
    // zeros. The key takes bytes 8 to 17, nine characters and a zero, and the next text starts at
    // 18. The table's last column, '1234' in the first row, does not appear in the record.
    EXPECT_EQ(Out, Start(7) +
                       Record(72, 7, 144,
                              {{8, "CLI000001"}, {18, "01234"}, {59, "Main line"}, {90, "Ref 1"}}) +
                       Record(72, 7, 144, {{8, "CLI000002"}, {18, "0999"}, {59, "Second"}}) + End(7));
    EXPECT_FALSE(R.NotFound);
    Out.clear();  // the next page starts at the last key of the previous one
    R = db.Fetches.StreamCLINumbers("CLI000002", Out, 8, 2);
    EXPECT_EQ(R.Code, 0);
    // The start key is inclusive: CLI000002 closed the previous page and opens this one. A caller
    // that pages this way meets that record twice.
    EXPECT_EQ(Shape(Out), (V{"61", "72:CLI000002", "72:CLI000003", "62"}));
    Out.clear();  // a start key between two keys
    // The start key need not exist. "CLI000002A" sorts after CLI000002 and before CLI000003, so
    // the page begins at the next key in order.
    R = db.Fetches.StreamCLINumbers("CLI000002A", Out, 8, 50);
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Shape(Out), (V{"61", "72:CLI000003", "62"}));
    Out.clear();
    // A limit of zero is a valid request and gives an empty reply without an error code.
    R = db.Fetches.StreamCLINumbers("", Out, 8, 0);
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Shape(Out), (V{"61", "62"}));
    Out.clear();  // one record that does not exist
    // The quote in the key would end an SQL literal early if it were pasted in unescaped. Code 0
    // shows that the statement stays well formed.
    R = db.Fetches.StreamCLINumbers("O'Neil", Out, 8, 1);
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Shape(Out), (V{"61", "62"}));
    // A missing record is not an error: the code stays 0 and the reply is complete but empty, so
    // callers have to look at NotFound to tell the difference.
    EXPECT_TRUE(R.NotFound);
    Out.clear();
    R = db.Fetches.StreamDDINumbers("DDI000001", Out, 9, 1);
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Out, Start(9) + Record(73, 9, 92, {{8, "DDI000001"}, {18, "5551234"}, {59, "Sales"}}) + End(9));
    EXPECT_FALSE(R.NotFound);
}

TEST_P(TFetches, DirectoryGroupRecordsAreByteExact)
{
    TICDDatabases& db = *D.Db;
    // This fetch gets the permission group as an argument and therefore works without a client.
    // The fetches of members and allocations below have no such argument and depend on the
    // client's agent.
    R = db.Fetches.StreamDirectoryGroups(nullptr, "DGR000001", Out, 3, 1, "PRM000002");
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Out, Start(3) +
                       Record(116, 3, 116,
                              {{8, "DGR000001"}, {18, "Sales"}, {49, "Sales people"}, {100, "Page"}, {106, "LOC000001"}}) +
                       End(3));
    Out.clear();
    R = db.Fetches.StreamDirectoryGroupNumbers(nullptr, "DGN000001", Out, 3, 1);
    EXPECT_EQ(R.Code, 0);
    // No requester: no community, nothing readable.
    EXPECT_EQ(Shape(Out), (V{"61", "62"}));
    TICDClientConn client(nullptr);
    TICDAgentDetails agent;
    // The client leads to its agent, and the agent's permission group decides which groups are
    // readable. With PRM000002 the same request that gave nothing above now returns the member.
    agent.Permission_Unique = "PRM000002";
    client.Agent = &agent;
    Out.clear();
    R = db.Fetches.StreamDirectoryGroupNumbers(&client, "DGN000001", Out, 3, 1);
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Out, Start(3) +
                       Record(117, 3, 40, {{8, "DGN000001"}, {18, "DGR000001"}, {28, "Y"}, {29, "CON000001"}}) +
                       End(3));
    Out.clear();
    R = db.Fetches.StreamDirectoryGroupAllocations(&client, "ALC000001", Out, 3, 1);
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Out, Start(3) +
                       Record(108, 3, 44, {{8, "ALC000001"}, {18, "DGR000001"}, {28, "QUE"}, {34, "QUE000001"}}) +
                       End(3));
    Out.clear();
    // The limit of 1 does not cap the members: both numbers of DGR000001 come back.
    R = db.Fetches.StreamNumbersOfDirectoryGroups(&client, "DGR000001", Out, 3, 1);
    EXPECT_EQ(R.Code, 0);
    ASSERT_EQ(Shape(Out), (V{"61", "326:DGN000001", "326:DGN000003", "62"}));
    // The second member starts after the 8-byte start record and one 40-byte record, at offset 48.
    // Type 326 has the same field offsets as type 117 above.
    EXPECT_EQ(Out.substr(8 + 40, 40),
              Record(326, 3, 40, {{8, "DGN000003"}, {18, "DGR000001"}, {28, "N"}, {29, "CON000002"}}));
}

TEST_P(TFetches, CommunityWithoutFullAccessSeesOnlyReadableGroups)
{
    TICDDatabases& db = *D.Db;
    // Of the community's two items only the one for DGR000001 has Y as its first flag, so
    // DGR000002 is left out even though the page has room for it.
    R = db.Fetches.StreamDirectoryGroups(nullptr, "", Out, 1, 50, "PRM000001");
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Shape(Out), (V{"61", "116:DGR000001", "62"}));
    Out.clear();
    R = db.Fetches.StreamDirectoryGroups(nullptr, "DGR000002", Out, 1, 1, "PRM000001");
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Shape(Out), (V{"61", "62"}));
    // A group that exists but may not be read is reported just like one that does not exist, so
    // the requester cannot tell the two apart.
    EXPECT_TRUE(R.NotFound);
    Out.clear();
    // Full access does not depend on items for single groups: both groups are returned.
    R = db.Fetches.StreamDirectoryGroups(nullptr, "", Out, 1, 50, "PRM000002");
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Shape(Out), (V{"61", "116:DGR000001", "116:DGR000002", "62"}));
    Out.clear();  // a permission group the configuration lacks: nothing
    R = db.Fetches.StreamDirectoryGroups(nullptr, "", Out, 1, 50, "PRM999999");
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Shape(Out), (V{"61", "62"}));
}

TEST_P(TFetches, GroupWithMembersExistsWithoutAllocations)
{
    TICDDatabases& db = *D.Db;
    R = db.Fetches.StreamDirectoryGroupsWithMembers(nullptr, "DGR000002", Out, 4, 1, "PRM000002");
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Shape(Out), (V{"61", "116:DGR000002", "117:DGN000002", "62"}));
    // DGR000002 has a member but no allocation. An empty part of the reply must not count as a
    // missing record; only the group itself decides NotFound.
    EXPECT_FALSE(R.NotFound);
    Out.clear();
    R = db.Fetches.StreamDirectoryGroupsWithMembers(nullptr, "DGR000001", Out, 4, 1, "PRM000002");
    EXPECT_EQ(R.Code, 0);
    // The order is fixed: the group, then its members by key, then its allocations. The limit of 1
    // applies to the group and not to the records below it.
    EXPECT_EQ(Shape(Out), (V{"61", "116:DGR000001", "117:DGN000001", "117:DGN000003", "108:ALC000001", "62"}));
    Out.clear();
    R = db.Fetches.StreamDirectoryGroupsWithMembers(nullptr, "DGR000009", Out, 4, 1, "PRM000002");
    EXPECT_EQ(R.Code, 0);
    EXPECT_TRUE(R.NotFound);
}

// Two clients asking at once for one record each get their own answer to
// whether it exists.
TEST_P(TFetches, NotFoundBelongsToEachFetch)
{
    TICDDatabases& db = *D.Db;
    std::atomic<int> wrong{0};
    const auto ask = [&](const std::string& reference, bool missing) {
        // Many rounds in both threads make it likely that the two fetches overlap. If NotFound
        // were kept in a place both share, one thread would now and then read the other's answer.
        for (int i = 0; i < 200; ++i) {
            std::string stream;
            const TFetchResult r = db.Fetches.StreamCLINumbers(reference, stream, 1, 1);
            // Even the missing record must leave a start and an end record in the stream, so an
            // empty stream counts as wrong too. The counter is atomic because both threads raise
            // it.
            if (r.Code != 0 || r.NotFound != missing || stream.empty()) ++wrong;
        }
    };
    std::thread present(ask, "CLI000001", false);
    std::thread missing(ask, "CLI999999", true);
    // Both threads must be joined before the counter is read, and before the locals they hold by
    // reference go out of scope.
    present.join();
    missing.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_P(TFetches, FailedSelectLeavesTheStreamAsItWas)
{
    TICDDatabases& db = *D.Db;
    // The allocations come last in this reply, so the group and its members can still be read when
    // the failure occurs. That makes it a test of a half-built reply, which must not reach the
    // stream.
    ASSERT_EQ(D.Static("drop table Directory_Group_Allocations"), 0);
    Out = "kept";
    R = db.Fetches.StreamDirectoryGroupsWithMembers(nullptr, "DGR000001", Out, 4, 1, "PRM000002");
    EXPECT_NE(R.Code, 0);
    EXPECT_EQ(Out, "kept");
    // The same case for a contact: its items follow the header and the numbers, and without their
    // table the whole fetch has to fail.
    ASSERT_EQ(D.Static("drop table Contact_Items"), 0);
    R = db.Fetches.StreamContact(nullptr, "CON000001", Out, 4, 1);
    EXPECT_NE(R.Code, 0);
    EXPECT_EQ(Out, "kept");
    R = db.Fetches.StreamContactItems(nullptr, "", Out, 4, 10);
    EXPECT_NE(R.Code, 0);
    EXPECT_EQ(Out, "kept");
    // The configuration database down: nothing, no error code.
    db.StaticConnection.load()->Disconnect();
    // Code 0 alone does not prove that a reply was written. With the connection down the stream is
    // untouched, without even a start and an end record, unlike an empty result.
    R = db.Fetches.StreamCLINumbers("", Out, 1, 10);
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Out, "kept");
    // The request of an item fetch is traced all the same.
    R = db.Fetches.StreamContactItems(nullptr, "CIT000007", Out, 9, 25);
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Out, "kept");
    // The trace carries the invoke number 9, the requested key and the limit 25 exactly as they
    // were passed in.
    EXPECT_TRUE(D.HasLog("\"ContactItems.Fetch\",\"TN:9\",\"UR:CIT000007\",\"MR:25\""));
}

// ---- contact record sets ----

TEST_P(TFetches, WholeContactIsHeaderNumbersAndItems)
{
    TICDDatabases& db = *D.Db;
    R = db.Fetches.StreamContact(nullptr, "CON000001", Out, 5, 1);
    EXPECT_EQ(R.Code, 0);
    ASSERT_EQ(Shape(Out), (V{"61", "76x1", "77x2", "170x3", "62"}));
    // The row does not follow the column order of the table: STAFF moves in front of the source
    // reference. The text INTNL is sent as the single byte 1. The row takes 53 bytes.
    const std::string headerRow = Short("CON000001") + '\1' + Short("USR000001") + Short("STAFF") +
                                  Short("SRC000001") + Short("uid-1") + Short("RUL000001");
    // The sets of types 76 and 77 give the length first and then the row count. The length covers
    // these two fields and the rows but not the 8-byte header: 8 + 53 = 61 for the header row.
    const std::string headerSet =
        Record(76, 5, 8, {}) + Le32(static_cast<uint32_t>(8 + headerRow.size())) + Le32(1) + headerRow;
    EXPECT_EQ(Out.substr(8, headerSet.size()), headerSet);
    // MOBLE is sent as the byte 3. The stored ' LDAP' loses its leading space on the way out, and
    // the empty source of the second number is a lone length byte of zero.
    const std::string numberRows = Short("NUM000001") + Short("CON000001") + '\1' + Short("2001") + Short("LDAP") +
                                   Short("NUM000002") + Short("CON000001") + '\3' + Short("07700900123") +
                                   std::string(1, '\0');
    const std::string numberSet =
        Record(77, 5, 8, {}) + Le32(static_cast<uint32_t>(8 + numberRows.size())) + Le32(2) + numberRows;
    EXPECT_EQ(Out.substr(8 + headerSet.size(), numberSet.size()), numberSet);
    const std::string itemRows = Short("CIT000001") + Short("CON000001") + Short("CPN000008") +
                                 Short("a@example.org") + Le32(1) + Short("CIT000002") + Short("CON000001") +
                                 Short("CPN000002") + Short("Room 4") + Le32(2) + Short("CIT000003") +
                                 Short("CON000001") + Short("CPN000003") + Short("Blue") + Le32(3);
    // This set is laid out differently from the two before it: the count comes first, and the
    // length includes the 8-byte header. The three rows take 48 + 41 + 39 = 128 bytes, so the
    // length is 144.
    const std::string itemSet =
        Record(170, 5, 8, {}) + Le32(3) + Le32(static_cast<uint32_t>(16 + itemRows.size())) + itemRows;
    // The sets follow each other without padding, so each offset is the sum of the sizes before
    // it. An error in an earlier set would therefore show in the later comparisons as well.
    EXPECT_EQ(Out.substr(8 + headerSet.size() + numberSet.size(), itemSet.size()), itemSet);
    EXPECT_FALSE(R.NotFound);
    Out.clear();
    R = db.Fetches.StreamContact(nullptr, "CON000009", Out, 5, 1);
    EXPECT_EQ(R.Code, 0);
    // For a missing contact no empty sets are sent, only the start and end records.
    EXPECT_EQ(Shape(Out), (V{"61", "62"}));
    EXPECT_TRUE(R.NotFound);
}

TEST_P(TFetches, InformationTextsAreLongAndTrimmed)
{
    // 300 characters do not fit a one-byte length, so the texts of this record must use four bytes
    // for it. The blanks added around the text in the update must be gone in the reply.
    const std::string absent(300, 'm');
    ASSERT_EQ(D.Static("update Contact_Info set Absent_Message = '  " + absent + " '"), 0);
    R = D.Db->Fetches.StreamContactInfo(nullptr, "", Out, 6, 10);
    EXPECT_EQ(R.Code, 0);
    // The row is 10 + 10 + 4 + 300 + 4 + 5 = 333 bytes, which makes the length in the set 341. The
    // references keep their one-byte lengths; only the two texts have the long form.
    const std::string row = Short("INF000001") + Short("CON000002") + Le32(300) + absent + Le32(5) + "notes";
    EXPECT_EQ(Out, Start(6) + Record(78, 6, 8, {}) + Le32(static_cast<uint32_t>(8 + row.size())) + Le32(1) + row +
                       End(6));
    Out.clear();
    R = D.Db->Fetches.StreamContactHeaders(nullptr, "CON000009", Out, 6, 10);
    EXPECT_EQ(R.Code, 0);
    // No contact has a key at or after CON000009. For headers the set is then left out altogether,
    // while the item fetch sends an empty set in the same situation.
    EXPECT_EQ(Shape(Out), (V{"61", "62"}));
}

TEST_P(TFetches, NumbersOfAKindAndItemPages)
{
    TICDDatabases& db = *D.Db;
    // The flag chooses the kind of number: true gives the two inside numbers, false the mobile
    // one. It filters the rows before they are counted.
    R = db.Fetches.StreamContactNumbersOfKind(nullptr, "", Out, true, 1, 10);
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Shape(Out), (V{"61", "77x2", "62"}));  // INTNL and INTN2
    Out.clear();
    R = db.Fetches.StreamContactNumbersOfKind(nullptr, "", Out, false, 1, 10);
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Shape(Out), (V{"61", "77x1", "62"}));  // MOBLE
    Out.clear();
    R = db.Fetches.StreamContactNumbersOfKind(nullptr, "NUM000009", Out, true, 1, 1);
    EXPECT_EQ(R.Code, 0);
    // This fetch does not report a missing record, even with a limit of 1 and a key that no number
    // has. Callers cannot rely on NotFound here.
    EXPECT_FALSE(R.NotFound);
    Out.clear();
    R = db.Fetches.StreamContactItems(nullptr, "CIT000002", Out, 1, 50);
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(Shape(Out), (V{"61", "170x2", "62"}));
    EXPECT_TRUE(D.HasLog("\"ContactItems.Fetch.epConfigEnd\",\"TN:1\",\"DCnt:2\""));
    Out.clear();
    R = db.Fetches.StreamContactItems(nullptr, "ZZZ", Out, 2, 50);
    EXPECT_EQ(R.Code, 0);
    // An item page without rows still contains its set, with a count of 0 and a length of 16: the
    // 8-byte header and the two 4-byte fields.
    EXPECT_EQ(Out, Start(2) + Record(170, 2, 8, {}) + Le32(0) + Le32(16) + End(2));
}

TEST_P(TFetches, SummarySetsAreByteExact)
{
    TICDDatabases& db = *D.Db;
    ASSERT_EQ(D.Static("insert into Contact_Summary_Details values ('CON000002','CMNGR','SRC1','Ann','Lee','Acme',"
                       "'Dept','Boss','ann@x','2002','NUM000003','0201','0202','0203','0204','0205','0206','REG1',"
                       "'CON000001','Prof','','U1','U2','U3')"),
              0);
    ASSERT_EQ(D.Static("insert into Contact_Summary_Alternate values ('CIA000001','CON000002','CPN000001','Annie',4)"),
              0);
    ASSERT_EQ(D.Static("insert into Contact_Summary_Phonetic values ('CIP000001','CON000002','CPN000001','FIRST',"
                       "'Ann',1,70000,65)"),
              0);
    R = db.Fetches.StreamContactSummaryDetails(nullptr, "", Out, 9, 10);
    EXPECT_EQ(R.Code, 0);
    std::string row;
    // Here all 24 columns go out as short texts in table order. CMNGR stays a text, whereas
    // contact header rows send the kind as one byte, and the empty column still takes its length
    // byte.
    for (const char* t : {"CON000002", "CMNGR", "SRC1", "Ann", "Lee", "Acme", "Dept", "Boss", "ann@x", "2002",
                          "NUM000003", "0201", "0202", "0203", "0204", "0205", "0206", "REG1", "CON000001", "Prof",
                          "", "U1", "U2", "U3"})
        row += Short(t);
    EXPECT_EQ(Out, Start(9) + Record(324, 9, 8, {}) + Le32(1) + Le32(static_cast<uint32_t>(16 + row.size())) + row +
                       End(9));
    Out.clear();
    R = db.Fetches.StreamContactSummaryAlternate(nullptr, "", Out, 9, 10);
    EXPECT_EQ(R.Code, 0);
    row = Short("CIA000001") + Short("CON000002") + Short("CPN000001") + Short("Annie") + Le32(4);
    EXPECT_EQ(Out, Start(9) + Record(325, 9, 8, {}) + Le32(1) + Le32(static_cast<uint32_t>(16 + row.size())) + row +
                       End(9));
    Out.clear();
    R = db.Fetches.StreamContactSummaryPhonetic(nullptr, "", Out, 9, 10);
    EXPECT_EQ(R.Code, 0);
    // The last three numbers differ in width: the first takes four bytes, the other two only two
    // each. 70000 is 65536 + 4464, and 4464 is hex 1170, sent as 70 11. The explicit length of 2
    // keeps the zero byte in the last literal.
    row = Short("CIP000001") + Short("CON000002") + Short("CPN000001") + Short("FIRST") + Short("Ann") + Le32(1) +
          std::string("\x70\x11", 2) + std::string("\x41\x00", 2);  // 70000 keeps its low 16 bits
    EXPECT_EQ(Out, Start(9) + Record(327, 9, 8, {}) + Le32(1) + Le32(static_cast<uint32_t>(16 + row.size())) + row +
                       End(9));
}

// ---- look-ups ----

TEST_P(TFetches, CallerIsNamedFromTheContactSummary)
{
    ASSERT_EQ(D.Static("insert into Contact_Summary_Details (Contact_Unique_Ref, First_Name, Last_Name, "
                       "Company_Name, Extension, Mobile, Business_1) values ('CON000001','Bo','Ek','Acme','2001',"
                       "'07700900123','0201111')"),
              0);
    TICDDatabases& db = *D.Db;
    // The dashes mark the outputs as untouched, so that a look-up which writes nothing can be told
    // from one which writes an empty text.
    std::string ref = "-", first = "-", last = "-", company = "-";
    EXPECT_EQ(db.Lookups.ContactSummaryLookup("2001", true, ref, first, last, company), TLookupOutcome::Found);
    EXPECT_EQ(V({ref, first, last, company}), (V{"CON000001", "Bo", "Ek", "Acme"}));
    ref = "-";
    EXPECT_EQ(db.Lookups.ContactSummaryLookup("07700900123", false, ref, first, last, company), TLookupOutcome::Found);
    EXPECT_EQ(ref, "CON000001");
    ref = "-";
    EXPECT_EQ(db.Lookups.ContactSummaryLookup("0201111", false, ref, first, last, company), TLookupOutcome::Found);
    EXPECT_EQ(ref, "CON000001");
    ref = "-";
    // The flag decides which columns are searched: true the extension, false the mobile and
    // business numbers. 2001 exists only as an extension, so asking for it as an outside number
    // finds nothing.
    EXPECT_EQ(db.Lookups.ContactSummaryLookup("2001", false, ref, first, last, company), TLookupOutcome::None);
    // The text is compared as a plain number and matches no row. Pasted unescaped into a statement
    // it would have made the condition true for every row.
    EXPECT_EQ(db.Lookups.ContactSummaryLookup("' OR '1'='1", true, ref, first, last, company), TLookupOutcome::None);
    EXPECT_EQ(ref, "-");
    // Without its connection the look-up cannot run: neither a row nor none.
    db.DisconnectDatabases(false);
    EXPECT_EQ(db.Lookups.ContactSummaryLookup("2001", true, ref, first, last, company), TLookupOutcome::Failed);
    EXPECT_EQ(ref, "-");
}

// The summary look-up answers from a copy of the table: its answer is the
// first row the look-up's own statement gives, over numbers held twice, in
// both columns of an outside number and NULL; a change written behind the
// look-up's back is not seen until it is told the summaries changed, and
// then it is.
TEST_P(TFetches, TheCallerLookUpAnswersAsItsStatementDoes)
{
    TICDDatabases& db = *D.Db;
    const auto insert = [&](const std::string& values) {
        return D.Static("insert into Contact_Summary_Details (Contact_Unique_Ref, First_Name, Last_Name, "
                        "Company_Name, Extension, Mobile, Business_1) values " + values);
    };
    // The four rows overlap on purpose: 3001 is held by two contacts, 0201000 is a business number
    // in one row and a mobile number in the next, and 07700900002 belongs to two contacts. The
    // last row has blanks around two of its numbers to check that both ways compare them alike.
    ASSERT_EQ(insert("('CON000011','Al','Bo','Co','3001','07700900001','0201000')"), 0);
    ASSERT_EQ(insert("('CON000012','Di',NULL,'Ed','3001','0201000','07700900002')"), 0);
    ASSERT_EQ(insert("('CON000013','Fa','Ge',NULL,NULL,NULL,'07700900002')"), 0);
    ASSERT_EQ(insert("('CON000014','Hi','Jo','Ka','3004 ',' 0201004','0201004')"), 0);
    const std::vector<std::pair<std::string, bool>> asked{
        {"3001", true},        {"3001", false},       {"07700900001", false}, {"0201000", false},
        {"07700900002", false}, {"3004", true},       {"3004 ", true},        {"0201004", false},
        {"0201004", true},      {"", true},           {"", false},            {"9999", false}};
    const auto statement = [&](const std::string& number, bool byExtension) {
        const std::string q = "'" + number + "'";
        // The number is pasted straight into the statement, so the numbers asked for must not
        // contain a quote. There is no order clause; the expected answer is whatever row this
        // select gives first.
        const V rows = D.StaticRows("select Contact_Unique_Ref, First_Name, Last_Name, Company_Name from "
                                    "Contact_Summary_Details where " +
                                    (byExtension ? "Extension = " + q : "Mobile = " + q + " or Business_1 = " + q));
        return rows.empty() ? std::string("(none)") : rows.front();
    };
    const auto lookUp = [&](const std::string& number, bool byExtension) {
        std::string ref, first, last, company;
        const TLookupOutcome outcome = db.Lookups.ContactSummaryLookup(number, byExtension, ref, first, last, company);
        // A failed look-up gets a text of its own, so it can never pass as an agreement with a
        // statement that found nothing.
        if (outcome == TLookupOutcome::Failed) return std::string("(failed)");
        return outcome == TLookupOutcome::None ? std::string("(none)") : ref + "|" + first + "|" + last + "|" + company;
    };
    const auto compare = [&](const char* when) {
        for (const auto& [number, byExtension] : asked)
            EXPECT_EQ(lookUp(number, byExtension), statement(number, byExtension))
                << when << ": '" << number << "'" << (byExtension ? " by extension" : "");
    };
    // This round must come before the changes below: the look-ups fill the copy with the rows as
    // they are now, and the stale answers expected later depend on it.
    compare("as written");
    // CON000012 and CON000013 share the number, and the first one answers. Its NULL last name
    // comes out as an empty text between the two bars.
    EXPECT_EQ(lookUp("07700900002", false), "CON000012|Di||Ed");

    // Behind the look-up's back: a number moved, a row gone, a row added.
    ASSERT_EQ(D.Static("update Contact_Summary_Details set Mobile = '07700900009' where Contact_Unique_Ref = "
                       "'CON000011'"),
              0);
    ASSERT_EQ(D.Static("delete from Contact_Summary_Details where Contact_Unique_Ref = 'CON000012'"), 0);
    ASSERT_EQ(insert("('CON000015','Lu','Ma','No','3005','07700900005',NULL)"), 0);
    // Both answers are still the old ones: the new number is unknown and the old number still
    // names CON000011, although the table already says otherwise.
    EXPECT_EQ(lookUp("07700900009", false), "(none)");
    EXPECT_EQ(lookUp("07700900001", false), "CON000011|Al|Bo|Co");
    // Code that writes to the summary table has to make this call, or the look-ups go on answering
    // from the old copy.
    db.Lookups.ContactSummariesChanged();
    compare("after the change");
    EXPECT_EQ(lookUp("07700900009", false), "CON000011|Al|Bo|Co");
    EXPECT_EQ(lookUp("3005", true), "CON000015|Lu|Ma|No");
    // With CON000012 deleted, the second holder of the number takes its place, and its NULL
    // company is an empty text.
    EXPECT_EQ(lookUp("07700900002", false), "CON000013|Fa|Ge|");
}

TEST_P(TFetches, CallerIsNamedFromTheOutsidePersonDatabase)
{
    TICDDatabases& db = *D.Db;
    // The file name matters for SQLite only, which keeps the persons in a file of their own. On
    // PostgreSQL the item points to the same test database as the others.
    FillItem(*db.ContactDatabase, D.Kind, D.Pg.get(), "person.db");
    ASSERT_EQ(db.ConnectContactDatabase(), 0);
    // The connection can be fetched only after the connect above has succeeded; the table is
    // created through it because this database is separate from the one the fixture fills.
    common::TSQLDatabaseConnectionItem& c = *db.ContactConnection.load();
    std::string key = "-", first, last, company;
    ASSERT_EQ(TServerDatabases::Exec(c, "create table Person (PERSONKEY varchar(20), FIRSTNAME varchar(40), "
                                        "LASTNAME varchar(40), COMPANY varchar(40), EXTENSION varchar(20), "
                                        "MOBILE varchar(20), DDI_NUMBER varchar(20))"),
              0);
    ASSERT_EQ(TServerDatabases::Exec(c, "insert into Person values ('P1','Cy','Do','Org','3001','0777','0201')"), 0);
    EXPECT_EQ(db.Lookups.PersonLookup("3001", true, key, first, last, company), TLookupOutcome::Found);
    EXPECT_EQ(V({key, first, last, company}), (V{"P1", "Cy", "Do", "Org"}));
    key = "-";
    // An outside number also matches the DDI_NUMBER column. The extension 3001 asked for as an
    // outside number below finds nothing and leaves the key alone.
    EXPECT_EQ(db.Lookups.PersonLookup("0201", false, key, first, last, company), TLookupOutcome::Found);
    EXPECT_EQ(key, "P1");
    key = "-";
    EXPECT_EQ(db.Lookups.PersonLookup("3001", false, key, first, last, company), TLookupOutcome::None);
    EXPECT_EQ(key, "-");
    // Without its connection the look-up cannot run: no answer about the
    // caller.
    db.DisconnectDatabases(false);
    EXPECT_EQ(db.Lookups.PersonLookup("3001", true, key, first, last, company), TLookupOutcome::Failed);
    EXPECT_EQ(key, "-");
}

TEST_P(TFetches, BusyLampPagingAndMailboxLookups)
{
    TICDDatabases& db = *D.Db;
    TDeviceBroadcastList devices;
    // The list stays locked from the loading until the count has been read, so both steps see the
    // same state.
    devices.Lock();
    EXPECT_TRUE(db.Lookups.LoadBLFDevices(&devices));
    // CON000001 is a busy-lamp member of two groups: its extension twice
    // (and once more from here).
    EXPECT_EQ(devices.AddDeviceRef("2001")->RefCount, 3);
    devices.Unlock();

    TRowObjectList rows;
    EXPECT_TRUE(db.Lookups.FetchDirectoryGroupExtensions("DGR000001", &rows));
    // DGR000001 has two members but gives one row, that of CON000001 with extension 2001.
    // CON000002, entered with N and holding an INTN2 number, adds none. The rows are found by a
    // running number that starts at "1".
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows.FindObject("1")->Slots[0], "2001");
    EXPECT_EQ(rows.FindObject("1")->Slots[3], "Y");
    EXPECT_EQ(rows.FindObject("1")->Slots[5], "\t");
    TRowObjectList paging;
    EXPECT_TRUE(db.Lookups.FetchPagingDirectoryGroups(&paging));
    // Only the group stored with 'Page' qualifies; DGR000002 has 'Std'. Slot 2 carries the
    // location of the group.
    ASSERT_EQ(paging.Count(), 1);
    EXPECT_EQ(paging.FindObject("1")->Slots[2], "LOC000001");
    TRowObjectList mail;
    EXPECT_TRUE(db.Lookups.FetchContactMailboxAddresses("", &mail));
    EXPECT_EQ(mail.FindObject("1")->Slots[1], "a@example.org");
    TRowObjectList none;
    EXPECT_FALSE(db.Lookups.FetchDirectoryGroupContacts("DGR000009", &none));
    // The list may be null when only the answer is wanted, and a group without contacts gives
    // false either way.
    EXPECT_FALSE(db.Lookups.FetchDirectoryGroupContacts("DGR000009", nullptr));
    TRowObjectList blf;
    EXPECT_TRUE(db.Lookups.FetchContactBLFNumbers("CON000001", &blf));
    EXPECT_EQ(blf.Count(), 2);
}

TEST_P(TFetches, RowLookupsAndWriteAccess)
{
    TICDDatabases& db = *D.Db;
    EXPECT_TRUE(db.Lookups.RecordExists("Contact_Header", "Contact_Unique_Ref", "CON000001"));
    EXPECT_FALSE(db.Lookups.RecordExists("Contact_Header", "Contact_Unique_Ref", "x' or '1'='1"));
    // A table name with SQL added to it is refused. The answer is false even though the record
    // exists, so false can also mean that the question was not accepted.
    EXPECT_FALSE(db.Lookups.RecordExists("Contact_Header where 1=1 --", "Contact_Unique_Ref", "CON000001"));
    EXPECT_TRUE(db.Lookups.RecordExistsWhere("Contact_Numbers", TSQLCondition::Equals("Contact_Unique_Ref", "CON000001")
                                                            .And(TSQLCondition::Equals("Device_Type", "MOBLE"))));
    // The number being amended is left out of the duplicate check.
    EXPECT_TRUE(db.Lookups.ContactNumberKindExists("CON000001", "", 3));
    // NUM000002 is the only mobile number of this contact, so once it is left out no other number
    // of kind 3 remains and it may keep its kind.
    EXPECT_FALSE(db.Lookups.ContactNumberKindExists("CON000001", "NUM000002", 3));
    EXPECT_FALSE(db.Lookups.ContactNumberKindExists("", "", 3));

    // The parameter names are the columns to read, and the values are filled in under the same
    // index: Items(0) receives the Device_Number.
    TRecordParamList params;
    params.AddParam("Device_Number");
    params.AddParam("DataSourceType");
    EXPECT_TRUE(db.Lookups.FetchRecordFields("Contact_Numbers", "Number_Unique_Ref", "NUM000001", params));
    EXPECT_EQ(params.Items(0)->Value, "2001");

    // The buffer is filled beforehand to show what the look-up overwrites: "keep" lies in the key
    // field and must be replaced, while "PP" lies behind the last text and must survive.
    std::string info = Record(58, 1, 8032, {{8, "keep"}});
    info.replace(8030, 2, "PP");
    EXPECT_TRUE(db.Lookups.FetchContactInfo("INF000001", info));
    // The blanks around "away" are kept here, whereas the paged information fetch trims them.
    EXPECT_EQ(info, Record(58, 1, 8032, {{8, "INF000001"}, {18, "CON000002"}, {28, " away "}, {4029, "notes"}, {8030, "PP"}}));
    std::string number = Record(56, 1, 80, {});
    EXPECT_TRUE(db.Lookups.FetchContactNumber("NUM000002", number));
    // The kind takes four bytes in this record, 3 for MOBLE. The length of 4 has to be given,
    // since a bare literal would end at its first zero byte.
    EXPECT_EQ(number, Record(56, 1, 80, {{8, "NUM000002"}, {18, "CON000001"}, {28, std::string("\3\0\0\0", 4)},
                                         {32, "07700900123"}}));
    std::string header = Record(54, 1, 316, {{306, "RUL"}});
    EXPECT_TRUE(db.Lookups.FetchContactHeader("CON000001", header));
    // The contact has the rule RUL000001, yet the preset "RUL" at 306 stays: this look-up does not
    // write that field. STAFF ends at byte 304, and byte 305 remains zero.
    EXPECT_EQ(header, Record(54, 1, 316, {{8, "CON000001"}, {20, std::string("\1\0\0\0", 4)}, {24, "USR000001"},
                                          {34, "SRC000001"}, {44, "uid-1"}, {300, "STAFF"}, {306, "RUL"}}));
    EXPECT_FALSE(db.Lookups.FetchContactHeader("CON000009", header));

    TRowObjectList communities;
    EXPECT_TRUE(db.Lookups.CheckContactWriteAccess("PRM000002", "CON000001", &communities));  // full access
    // An item counts only if its first flag is Y, so COM000001's item for DGR000002 adds nothing.
    // The contact belongs to both groups, which brings in one community through each.
    EXPECT_EQ(communities.Count(), 2);  // COM000001 reads DGR000001, COM000003 reads DGR000002
    TRowObjectList again;
    EXPECT_FALSE(db.Lookups.CheckContactWriteAccess("PRM000001", "CON000001", &again));  // reads, may not write
    // The list is filled whatever the answer is, so callers must go by the return value and not
    // take a filled list as permission.
    EXPECT_EQ(again.Count(), 2);
    TRowObjectList unknown;
    EXPECT_FALSE(db.Lookups.CheckContactWriteAccess("PRM999999", "CON000001", &unknown));
    EXPECT_EQ(unknown.Count(), 2);
}

}  // namespace server::testing
