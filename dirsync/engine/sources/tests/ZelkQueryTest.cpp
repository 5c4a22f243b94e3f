// The PBX source's SQL texts and rows, and the device association's choice
// of a line and its lists, without a PBX.
#include <gtest/gtest.h>

#include "dirsync/engine/sources/TZelkSource.h"

namespace dirsync {
namespace {

// Checks the PBX source's text building and its choice of devices on values held in memory. In the
// first part BuildZelkRuleQuery makes a rule's query, ZelkPageQuery and ZelkValidationQuery extend
// that text, and ZelkRowToRecord turns a result row into a record. The second part loads rows made
// by Line into device lists, picks a line by partition, moves lines between lists by way of a work
// list, and works out the extensions of a compare record. Queries are compared as exact text,
// blanks included.
struct TItem {
    std::string Name, Op, Value;
};

// The caller owns the header. The builder gets only a raw pointer to it, so it has to outlive that
// call.
std::unique_ptr<TSourceRuleHeader> RuleWith(const std::vector<TItem>& items)
{
    auto h = std::make_unique<TSourceRuleHeader>();
    h->Source_Rule_Unique_Ref = "RUL000001";
    int n = 0;
    for (const auto& i : items) {
        auto item = std::make_unique<TSourceRuleItem>();
        item->Rule_Seq = ++n;
        item->Property_Name = i.Name;
        item->Rule_Operator = i.Op;
        item->Property_Value = i.Value;
        // A separate key for each item, since adding under a key already present would replace the
        // earlier item. The offset of 1000 keeps the keys the same length, so they sort as the
        // sequence numbers do.
        h->RuleItems.AddOrReplaceObject("ITEM" + std::to_string(1000 + n), std::move(item));
    }
    return h;
}

// The query with no rule items. It already has a "where", so everything added to it below starts
// with "and". The double blank after SELECT is part of the expected text.
const std::string kBase = "SELECT  TOP 5000 pkid , firstname , lastname from enduser where not (telephonenumber = '' )";

// Each complete item adds one condition that compares both sides in upper case, so letter case in
// the rule does not matter: title like Head% becomes UPPER(title) LIKE UPPER('Head%').
TEST(ZelkRuleQuery, BuildsTheQueryOfEachRule)
{
    struct Case {
        const char* Name;
        // Chooses the keyword that limits the rows: dvn.exe gives TOP 5000, dv-ver gives FIRST
        // 5000.
        std::string OS;
        std::string Unique = "pkid";
        std::string Mapping = "pkid , firstname , lastname";
        // 0 is the default rule and is passed without a header, 1 is a user rule, and 2 yields an
        // empty query without a reason.
        uint8_t RuleClass = 1;
        std::vector<TItem> Items;
        std::string Query;
        bool Rejected = false;  // disabled because of a bad name or operator
    };
    // Values are quoted by doubling each quote, so O'Neil') or 1=1 -- stays a single literal.
    // Names cannot be quoted that way, so item names, mapped columns and the unique property must
    // be plain column names, without even a table prefix, or the rule is refused. A user rule with
    // no items runs the base query, but one with only incomplete items is disabled.
    const std::vector<Case> cases{
        {"one item", "dvn.exe", "pkid", "pkid , firstname , lastname", 1, {{"department", "=", "Sales"}},
         kBase + " and UPPER(department) = UPPER('Sales')"},
        {"another build limits with FIRST", "dv-ver", "pkid", "pkid , firstname , lastname", 1,
         {{"department", "=", "Sales"}},
         "SELECT  FIRST 5000 pkid , firstname , lastname from enduser where not (telephonenumber = '' ) and "
         "UPPER(department) = UPPER('Sales')"},
        {"no mappings select no columns", "dvn.exe", "pkid", "", 0, {},
         "SELECT  TOP 5000 from enduser where not (telephonenumber = '' )"},
        {"default rule", "dvn.exe", "pkid", "pkid , firstname , lastname", 0, {}, kBase},
        {"user rule without items", "dvn.exe", "pkid", "pkid , firstname , lastname", 1, {}, kBase},
        {"only incomplete items disable the rule", "dvn.exe", "pkid", "pkid , firstname , lastname", 1,
         {{"department", "", "Sales"}, {"", "=", "x"}, {"title", "=", ""}}, ""},
        {"incomplete items are skipped", "dvn.exe", "pkid", "pkid , firstname , lastname", 1,
         {{"department", "", "Sales"}, {"title", "like", "Head%"}, {"status", "!=", "gone"}},
         kBase + " and UPPER(title) LIKE UPPER('Head%') and UPPER(status) != UPPER('gone')"},
        {"a quote in a value stays inside its literal", "dvn.exe", "pkid", "pkid , firstname , lastname", 1,
         {{"lastname", "<>", "O'Neil') or 1=1 --"}},
         kBase + " and UPPER(lastname) <> UPPER('O''Neil'') or 1=1 --')"},
        {"an item name that is not a column", "dvn.exe", "pkid", "pkid , firstname , lastname", 1,
         {{"department) or (1=1", "=", "x"}}, "", true},
        {"an item name with a table prefix", "dvn.exe", "pkid", "pkid , firstname , lastname", 1,
         {{"enduser.pkid", "=", "x"}}, "", true},
        {"an operator outside the list", "dvn.exe", "pkid", "pkid , firstname , lastname", 1,
         {{"department", "= 'x' or", "x"}}, "", true},
        {"a mapped column that is not a column", "dvn.exe", "pkid", "pkid , (select 1) x", 1,
         {{"department", "=", "Sales"}}, "", true},
        {"a unique property that is not a column", "dvn.exe", "pkid;", "", 0, {}, "", true},
        {"another rule class builds nothing", "dvn.exe", "pkid", "pkid , firstname , lastname", 2,
         {{"department", "=", "Sales"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto header = RuleWith(c.Items);
        const TZelkQuery q =
            BuildZelkRuleQuery(c.OS, 5000, c.Unique, c.Mapping, c.RuleClass, c.RuleClass == 0 ? nullptr : header.get());
        EXPECT_EQ(q.Query, c.Query);
        // An empty query alone does not mean a refusal: incomplete items also empty it, and those
        // leave the reason blank.
        EXPECT_EQ(!q.Reason.empty(), c.Rejected) << q.Reason;
    }
}

// Paging sorts by the unique property and asks for keys greater than the last one seen. This works
// only if the order and the comparison use the same column, which is why both are built from the
// one argument.
TEST(ZelkRuleQuery, PagesAndLooksUpByTheUniqueProperty)
{
    const std::string q = kBase;
    // With paging off, the last key is ignored and the query comes back unchanged.
    EXPECT_EQ(ZelkPageQuery(q, false, "u9", "pkid"), q);
    // The first page has no last key, so it gets the order but no lower bound.
    EXPECT_EQ(ZelkPageQuery(q, true, "", "pkid"), q + " ORDER BY enduser.pkid");
    EXPECT_EQ(ZelkPageQuery(q, true, "u'9", "pkid"), q + " and enduser.pkid > 'u''9' ORDER BY enduser.pkid");
    // This query has no "where" yet, so the bound has to open one; the line above it joins its
    // bound with "and".
    EXPECT_EQ(ZelkPageQuery("SELECT  TOP 5 pkid from enduser", true, "u9", "userid"),
              "SELECT  TOP 5 pkid from enduser where enduser.userid > 'u9' ORDER BY enduser.userid");
    EXPECT_EQ(ZelkValidationQuery(q, "pkid", "u3 O'Neil"), q + " and enduser.pkid = 'u3 O''Neil'");
    EXPECT_EQ(ZelkValidationQuery(q, "userid", "ann"), q + " and enduser.userid = 'ann'");
    // The query of a disabled rule stays empty. Adding the key condition to it would leave a
    // fragment that is not a query.
    EXPECT_EQ(ZelkValidationQuery("", "pkid", "u1"), "");
}

TEST(ZelkRuleQuery, RowsBecomeRecords)
{
    TZelkRecord row;
    // The blanks around name and value must go before the name is compared with the unique
    // property; otherwise " pkid " would not be found and the ID would be lost.
    row.Fields.Add(" pkid ", " u1 ");
    row.Fields.Add("firstname", " Ann");
    auto r = ZelkRowToRecord(row, "pkid");
    EXPECT_EQ(r->UniqueID, "u1");
    ASSERT_EQ(r->Fields.size(), 2u);
    EXPECT_EQ(r->Fields[0].Name, "pkid");
    EXPECT_EQ(r->Fields[1].Value, "Ann");
    // The unique property's letter case counts; the row's key stands in.
    TZelkRecord upper;
    upper.Key = "k-7";
    upper.Fields.Add("PKID", "u2");
    EXPECT_EQ(ZelkRowToRecord(upper, "pkid")->UniqueID, "k-7");
    upper.Key.clear();
    // With neither a matching field nor a row key, the record is still made, with an empty ID.
    EXPECT_EQ(ZelkRowToRecord(upper, "pkid")->UniqueID, "");
}

// ---- device association

TZelkRecord Line(const std::string& pkid, const std::string& name, const std::string& desc, const std::string& number,
                 const std::string& partition, const std::string& partitionName, const std::string& index)
{
    // All the parameters are strings, so two swapped arguments still compile. Note that the
    // partition's id and name come before the index in the call.
    TZelkRecord r;
    r.Fields.Add("pkid", pkid);
    r.Fields.Add("name", name);
    r.Fields.Add("description", desc);
    r.Fields.Add("dnorpattern", number);
    r.Fields.Add("numplanindex", index);
    r.Fields.Add("fkroutepartition", partition);
    r.Fields.Add("routepartitionname", partitionName);
    return r;
}

TEST(DeviceSelection, ChoosesTheLineByTheImportPartition)
{
    // The query's order: a line in Beta, one in Alpha, two without a
    // partition (their line keys sort "1Desk b" before "2Desk a").
    TZelkRecordList twoPartitions;
    // The pkid and partition id are given in braces and capitals here, while the expected results
    // are plain and lower case: {D1} is the same device as d1, and {RP-A} finds rp-a.
    twoPartitions.Add(Line("{D1}", "SEP1", "Desk one", "2001", "{RP-B}", "Beta", "1"));
    twoPartitions.Add(Line("d2", "SEP2", "Desk two", "2001", "rp-a", "Alpha", "2"));
    // Neither this line nor the next one is taken: d1 is already present and the other has no
    // pkid. Thus the list counts as having no line without a partition.
    twoPartitions.Add(Line("d1", "SEP1", "duplicate of D1", "2001", "", "", "9"));
    twoPartitions.Add(Line("", "SEPX", "no pkid", "2001", "", "", "1"));
    TZelkRecordList noPartition;
    // First in the query but not the lowest by key: the index comes before the description, so
    // "1Desk b" of d6 wins over "2Desk a" of d5.
    noPartition.Add(Line("d5", "SEP5", "Desk a", "2002", "", "", "2"));
    noPartition.Add(Line("d6", "SEP6", "Desk b", "2002", "", "", "1"));
    // A copy of the list above plus one line in a partition. An unknown partition id then falls
    // back to Gamma, the only partition seen, and passes over the two lines without one.
    TZelkRecordList mixed = noPartition;
    mixed.Add(Line("d7", "SEP7", "Desk c", "2002", "rp-c", "Gamma", "1"));

    struct Case {
        const char* Name;
        const TZelkRecordList* Rows;
        std::string Partition;
        std::string Chosen;  // pkid; empty: none
    };
    const TZelkRecordList none;
    // "<None>" or an empty setting takes the first line as the query gave it. A partition id takes
    // that partition's first line, else the first line of the partition seen first, and only
    // without any partitions the lowest line key. For twoPartitions, rp-z therefore falls back to
    // Beta and gives d1.
    const std::vector<Case> cases{
        {"<None>: the first line of the query", &twoPartitions, "<None>", "d1"},
        {"empty: the same", &twoPartitions, "", "d1"},
        {"a partition id: that partition's first line", &twoPartitions, "{RP-A}", "d2"},
        {"an unknown partition: the partition seen first", &twoPartitions, "rp-z", "d1"},
        {"the none partition without partitionless lines", &twoPartitions, "Dorvan <None> partition", "d1"},
        {"the none partition: the lowest line key", &noPartition, "Dorvan <None> partition", "d6"},
        {"a partition id, no partitions: the lowest line key", &noPartition, "rp-a", "d6"},
        {"a partition id with one partition", &mixed, "rp-z", "d7"},
        {"no lines", &none, "<None>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TDVNDeviceSelection s;
        s.LoadLines(*c.Rows);
        const TDVNDeviceSnapshot* line = s.SelectLine(c.Partition);
        // No line is a valid outcome: the null pointer is turned into an empty string to compare
        // with the table.
        EXPECT_EQ(line != nullptr ? line->Pkid : std::string(), c.Chosen);
    }
}

TEST(DeviceSelection, LinesMoveBetweenTheLists)
{
    TZelkRecordList rows;
    rows.Add(Line("{D1}", "SEP1", "Desk one", "2001", "", "", "1"));
    rows.Add(Line("d2", "SEP2", "Desk two", "2001", "", "", "2"));
    rows.Add(Line("d3", "SEP3", "Desk three", "", "", "", "1"));
    // The same device as {D1}, so four rows load as three lines. The line d3 has no number, which
    // leaves two numbered ones.
    rows.Add(Line("D1", "SEP1", "again", "2001", "", "", "1"));
    TDVNDevicesList current, fresh;
    current.LoadAssociatedLines(rows);
    EXPECT_EQ(current.Count(), 3u);
    EXPECT_EQ(current.NumberedCount(), 2u);
    EXPECT_NE(current.FindLineByPkid("d1"), nullptr);

    TDVNDevicesList::TWorkList work;
    // Puts d2 into the second list while the first keeps it too, to prepare the clash that
    // TakeLines meets below.
    fresh.AddLine(*current.FindLineByPkid("d2"));
    // Takes d1 and d2 out of the list and into the work list; d3, which has no number, remains.
    ASSERT_TRUE(current.ExtractLinesByNumber("2001", work));
    EXPECT_EQ(work.size(), 2u);
    EXPECT_EQ(current.Count(), 1u);
    // d2 is already there: it stays in the work list.
    fresh.TakeLines(work);
    // The d2 added earlier and the d1 just taken over.
    EXPECT_EQ(fresh.Count(), 2u);
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(work[0]->Pkid, "d2");
    // An empty number matches nothing, even though d3 has none. The call also clears the work
    // list, which still held d2.
    EXPECT_FALSE(current.ExtractLinesByNumber("", work));
    EXPECT_TRUE(work.empty());
    EXPECT_FALSE(current.ExtractLineByPkid("d9", work));
    EXPECT_TRUE(current.ExtractLineByPkid("d3", work));
    EXPECT_EQ(current.Count(), 0u);
}

// The old extension comes from the contact's internal number and the new one from the directory's
// TelephoneNumber field. An update passes on the new number only if one of the contact's groups
// has BLF set to Y; a new record needs no group.
TEST(DeviceSelection, ThePrimaryExtensionOfACompareRecord)
{
    struct Case {
        const char* Name;
        TSynchRecordMode Mode;
        bool Source, Contact, Blf;
        std::string Old, New;
    };
    const std::vector<Case> cases{
        {"new record: the directory's number", srmNew, true, false, false, "", "3001"},
        {"update with a busy-lamp group: both", srmUpdate, true, true, true, "2001", "3001"},
        {"update without a busy-lamp group: no new number", srmUpdate, true, true, false, "2001", ""},
        {"delete: only the old number", srmDelete, false, true, true, "2001", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSynchRecord r(nullptr, srtSourceToDest);
        r.SynchMode = c.Mode;
        // Filled beforehand, so that an extension that does not apply must be actively cleared: a
        // delete has to end with an empty new number, not with this text.
        r.OldExtension = r.NewExtension = "stale";
        if (c.Source) {
            r.SourceRecord = std::make_unique<TSourceRecord>();
            r.SourceRecord->AddField("TelephoneNumber", "3001");
        }
        if (c.Contact) {
            r.Dest = std::make_unique<TICDContactHeader>();
            // Put in ahead of the INTNL number, so the extension has to be found by its type and
            // not by taking the first entry.
            auto mobile = std::make_unique<TICDContactNumber>();
            mobile->Device_Type = "MOBLE";
            mobile->Device_Number = "07700";
            r.Dest->InternalNumbers.Add("MOBLE", std::move(mobile));
            auto n = std::make_unique<TICDContactNumber>();
            n->Device_Type = "INTNL";
            n->Device_Number = "2001";
            r.Dest->InternalNumbers.Add("INTNL", std::move(n));
            // The first group says N in every case, so a Y is found only by looking past it.
            for (const char* blf : {"N", c.Blf ? "Y" : "N"}) {
                auto g = std::make_unique<TICDDirectoryGroupNumber>();
                g->BLF = blf;
                r.Dest->DirectoryGroupNumbers.Add("G", std::move(g));
            }
        }
        TDeviceAssociation::ValidPrimaryExtensionDP(r);
        EXPECT_EQ(r.OldExtension, c.Old);
        EXPECT_EQ(r.NewExtension, c.New);
        EXPECT_EQ(r.DC, 1000);
    }
}

}  // namespace
}  // namespace dirsync
