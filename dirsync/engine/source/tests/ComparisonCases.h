// The comparison over contacts read from a database that the demo setup
// made: the same table of cases on SQLite and on PostgreSQL. Each case
// lists the statements in the order they must come out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/engine/db/tests/ConfigurationLoadCases.h"
#include "dirsync/engine/db/tests/ContactReadCases.h"
#include "dirsync/engine/source/tests/SourceTestSupport.h"

namespace dirsync::testing {

// Checks, from one table of cases, which update statements the comparison builds for a source
// record. The tables are filled once. Each case then gets its own owner, configuration, source and
// record, reads the existing contact if its mode needs one, runs Compare and turns both statement
// lists into short text lines to hold against the expected ones. ExpectLinked checks what those
// lines leave out: how a statement is tied to its contact. Cases share the database rows, so none
// may change them, and the closing block must stay last because it disconnects the database.
inline std::string Op(const TSynchUpdateItem& s, bool deleteAll)
{
    if (deleteAll) return "*";
    return s.UpdateType == utInsert ? "+" : s.UpdateType == utUpdate ? "~" : s.UpdateType == utDelete ? "-" : "?";
}

// One statement in a line: kind letter, action, then its fields.
inline std::string Describe(const TSynchUpdateItem& s)
{
    // The casts below are unchecked and rely on ItemKind alone, so a kind that does not fit the
    // object's class would read the wrong fields.
    switch (s.ItemKind) {
        case sikHeader: {
            // A header has no delete-all form. A new contact has no reference yet, so its line
            // starts with an empty field: "H+ |uA|INTNL|RUL000001".
            const auto& h = static_cast<const TContactHeaderUpdates&>(s);
            return "H" + Op(s, false) + " " + Supplied(h.Contact_Unique_Ref.str()) + "|" + Supplied(h.Source_Unique_ID.str()) +
                   "|" + Supplied(h.Contact_Type.str()) + "|" + Supplied(h.Rule_Unique_Ref.str());
        }
        case sikItem: {
            const auto& i = static_cast<const TContactItemUpdates&>(s);
            // A delete-all statement stands for the contact's rows of this kind, not for one row,
            // so its line names the contact: "I* CON000003". Numbers, information and group rows
            // follow the same pattern.
            if (i.DeleteAll) return "I* " + i.Contact_Unique_Ref.str();
            return "I" + Op(s, false) + " " + i.Contact_Item_Ref.str() + "|" + Supplied(i.Contact_Property_Ref.str()) +
                   "|" + Supplied(i.Property_Data.str());
        }
        case sikNumber: {
            const auto& n = static_cast<const TContactNumberUpdates&>(s);
            if (n.DeleteAll) return "N* " + n.Contact_Unique_Ref.str();
            return "N" + Op(s, false) + " " + Supplied(n.Number_Unique_Ref.str()) + "|" + Supplied(n.Device_Type.str()) +
                   "|" + Supplied(n.Device_Number.str());
        }
        case sikInfo: {
            const auto& f = static_cast<const TContactInfoUpdates&>(s);
            if (f.DeleteAll) return "F* " + f.Contact_Unique_Ref.str();
            return "F" + Op(s, false) + " " + Supplied(f.Info_Unique_Ref.str()) + "|" + Supplied(f.Absent_Message.str()) +
                   "|" + Supplied(f.Information.str());
        }
        case sikDirGroupNumber: {
            const auto& g = static_cast<const TDirGroupNumberUpdates&>(s);
            if (g.DeleteAll) return "G* " + g.Contact_Unique_Ref.str();
            return "G" + Op(s, false) + " " + Supplied(g.Directory_Group_Number_Ref.str()) + "|" +
                   Supplied(g.Directory_Group_Unique_Ref.str()) + "|" + Supplied(g.BLF.str());
        }
    }
    // A kind without a branch above gives a line that equals no expected one, so the case fails
    // instead of passing unnoticed.
    return "?";
}

// Keeps the list's own order. The result is compared as a whole vector, so a right statement in
// the wrong place fails too.
inline std::vector<std::string> Describe(const TSynchItemsList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(Describe(*list.Items(i)));
    return out;
}

// The contact's key on a statement of an existing contact, or the header
// link of a new one.
inline void ExpectLinked(const TSynchRecord& r)
{
    // The header is looked up in PendActns only, yet statements of both lists are checked against
    // it. Where Compare made no statements, the loops have nothing to visit and a null header does
    // no harm.
    const TSynchUpdateItem* header = r.PendActns.FindUpdateOfKind(sikHeader);
    for (const TSynchItemsList* list : {&r.PendActns, &r.DBOnlyActns})
        for (int i = 0; i < list->Count(); ++i) {
            const TSynchUpdateItem& s = *list->Items(i);
            if (s.ItemKind == sikHeader) continue;
            std::string cur;
            // The contact reference is a member of each statement class and is reached through the
            // kind. The default branch takes whatever is left as a group number, so a new kind
            // needs its own case here.
            switch (s.ItemKind) {
                case sikItem: cur = static_cast<const TContactItemUpdates&>(s).Contact_Unique_Ref.str(); break;
                case sikNumber: cur = static_cast<const TContactNumberUpdates&>(s).Contact_Unique_Ref.str(); break;
                case sikInfo: cur = static_cast<const TContactInfoUpdates&>(s).Contact_Unique_Ref.str(); break;
                default: cur = static_cast<const TDirGroupNumberUpdates&>(s).Contact_Unique_Ref.str(); break;
            }
            // A new contact has no reference before its header is written, so its rows point at
            // the header statement and leave their own reference empty. For an existing or removed
            // contact it is the other way round: no link, and the reference of Dest.
            if (r.SynchMode == srmNew) {
                EXPECT_EQ(s.HeaderLink, header) << Describe(s);
                EXPECT_EQ(cur, "") << Describe(s);
            } else {
                EXPECT_EQ(s.HeaderLink, nullptr) << Describe(s);
                EXPECT_EQ(cur, r.Dest->Contact_Unique_Ref.str()) << Describe(s);
            }
        }
}

// Builds the configuration that each case starts from and hands back the source through the second
// parameter. The configuration holds that source, so the pointer must not be used after the
// configuration is gone.
inline void FillComparisonConfig(TSourceConfiguration& config, TSourceHeader*& source)
{
    config.MaxIntDigitSize = 4;
    // The sizes are limits on the stored text. FIRSTNAME has 3 so that "Ørjan" comes out as "Ørj":
    // the cut counts characters, as "Ørj" already takes four bytes in UTF-8.
    for (auto [ref, name, size] : std::vector<std::tuple<std::string, std::string, int>>{
             {"CPR000001", "SURNAME", 40}, {"CPR000002", "MOBLE", 20}, {"CPR000003", "DEPT", 30},
             {"CPR000004", "INTNL", 40}, {"CPR000005", "NOTES", 255}, {"CPR000006", "ABSENT_MESSAGE", 255},
             {"CPR000007", "FIRSTNAME", 3}}) {
        auto p = std::make_unique<TContactProperty>();
        p->Contact_Property_Ref = ref;
        p->Property_Name = name;
        p->Property_Size = size;
        config.ContactProperties.AddOrReplaceObject(ref, std::move(p));
    }
    // The odd capitals are deliberate test data: the default rule must find this group by name
    // whatever its case, and the expected statement carries DGR000010.
    auto group = std::make_unique<TDirectoryGroupDetails>();
    group->Directory_Group_Unique_Ref = "DGR000010";
    group->Directory_Group_Name = "DeFault";
    config.DirectoryGroups.AddGroup(std::move(group));
    source = AddSource(config, "SRC000001", {});
    // The expected lines show what these arguments lead to: "I" gives a contact of type INTNL and
    // "E" one of type EXTNL, while "Y" or "N" becomes the BLF value of the group statement. The
    // number beside a group is its member limit, and 0 sets none.
    AddRuleHeader(*source, "RUL000001", "I", "Y", {{"DGR000001", 0}, {"DGR000002", 2}});
    AddRuleHeader(*source, "RUL000002", "E", "N", {{"DGR000003", 2}});
    AddRuleHeader(*source, "RUL000003", "I", "N", {});
    // DGR000002 already has its two members in this run; DGR000003 one.
    TSourceRuleGroup* full = source->RuleHeaders.FindObject("RUL000001")->RuleGroups.GetObjectAt(1);
    // With two members against a limit of 2, DGR000002 is full, so a new contact under RUL000001
    // gets a statement for DGR000001 alone. DGR000003 has one of two and still takes the contact.
    full->RunList = {"x1", "x2"};
    source->RuleHeaders.FindObject("RUL000002")->RuleGroups.GetObjectAt(0)->RunList = {"x1"};
}

// Empties the five contact tables before inserting, so the cases see exactly these rows whatever
// the setup or an earlier test left there.
inline void FillComparisonContacts(TICDDatabases& db)
{
    std::vector<std::string> sql;
    for (const char* t : {"CONTACT_HEADER", "CONTACT_ITEMS", "CONTACT_NUMBERS", "CONTACT_INFO", "DIRECTORY_GROUP_NUMBERS"})
        sql.push_back(std::string("delete from ") + t);
    sql.push_back(HeaderRow("CON000001", "INTNL", "SRC000001", "u1"));
    sql.push_back(HeaderRow("CON000002", "INTNL", "SRC000001", "u2"));
    sql.push_back(HeaderRow("CON000003", "EXTNL", "SRC000001", "u3 O'Neil"));
    auto item = [&](const char* ref, const char* cur, const char* prop, const char* data) {
        sql.push_back(std::string("insert into CONTACT_ITEMS (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, "
                                  "Property_Data, Property_Seq) values ('") + ref + "', '" + cur + "', '" + prop + "', '" +
                      data + "', 1)");
    };
    // The stored blanks matter: a source value of "  Smith " must count as equal to this one,
    // whereas "smith" differs in case and makes an update.
    item("CIT000001", "CON000001", "CPR000001", " Smith ");
    item("CIT000002", "CON000001", "CPR000003", "Sales");
    item("CIT000031", "CON000003", "CPR000001", "Jones");
    auto number = [&](const char* ref, const char* type, const char* value) {
        sql.push_back(std::string("insert into CONTACT_NUMBERS (Contact_Unique_Ref, Number_Unique_Ref, Device_Type, "
                                  "Device_Number) values ('CON000001', '") + ref + "', '" + type + "', '" + value + "')");
    };
    number("CNN000001", "INTNL", "2001");
    number("CNN000002", "MOBLE", "07700 900");
    auto info = [&](const char* ref, const char* cur, const char* absent, const char* text) {
        sql.push_back(std::string("insert into CONTACT_INFO (Info_Unique_Ref, Contact_Unique_Ref, Absent_Message, "
                                  "Information) values ('") + ref + "', '" + cur + "', '" + absent + "', '" + text + "')");
    };
    info("CIN000001", "CON000001", "", "old");
    info("CIN000002", "CON000001", "away", "");
    // The three rows go in out of order, 13 before 11 and 12. The comparison must keep the highest
    // reference, CIN000013, and delete the other two in ascending order, which insertion order
    // alone would not give.
    info("CIN000013", "CON000002", "a3", "n3");
    info("CIN000011", "CON000002", "a1", "n1");
    info("CIN000012", "CON000002", "a2", "n2");
    // Under RUL000001 the first row needs its BLF changed from N to Y, and the second belongs to a
    // group outside the rule, so it is deleted.
    for (auto [ref, group, blf] : {std::tuple{"DGN000001", "DGR000001", "N"}, {"DGN000002", "DGR000009", "Y"}})
        sql.push_back(std::string("insert into DIRECTORY_GROUP_NUMBERS (Directory_Group_Number_Ref, "
                                  "Directory_Group_Unique_Ref, Contact_Unique_Ref, BLF) values ('") + ref + "', '" +
                      group + "', 'CON000001', '" + blf + "')");
    Exec(db, sql);
}

// Needs a database object that can connect. A failed ASSERT returns from this function, so the
// cases after it do not run.
inline void RunComparisonCases(TICDDatabases& db)
{
    ASSERT_EQ(db.ConnectStaticDatabase(), 0);
    FillComparisonContacts(db);

    struct Case {
        const char* Name;
        TSynchRecordMode Mode;
        std::string SUID;          // the source record's; empty: none
        std::string ContactRef;    // for a delete: read by reference
        std::string Rule;          // a rule header, "DEFAULT", or "" for none
        std::vector<TSourceField> Fields;
        std::vector<TMappingRow> Mappings;
        // PendActns and DBOnlyActns in order. Only the removed contact expects anything in the
        // second: its header statement is pending, the delete-all statements for its rows are
        // database only.
        std::vector<std::string> Pend, DBOnly;
        // When on, " +44 20 7946 x20015" is reduced to the extension behind the x and cut to four
        // digits, 2001. When off, "x7946" is cut as it stands to "x794".
        bool NumberFormat = false;
        // The longest internal number. With -1 nothing of the number remains, so the stored 2001
        // is deleted.
        int32_t MaxDigits = 4;
        // When set, stored items and numbers that no mapping covers are deleted and unmapped
        // information is cleared. When not set, they stay, but surplus information rows are
        // deleted either way.
        bool DeleteObsolete = false;
    };
    // The last two rows must yield nothing: one has direction W, the other names a property that
    // the configuration lacks. The MOBLE row yields two statements, an item and a number, while
    // NOTES and ABSENT_MESSAGE share one information statement.
    const std::vector<TMappingRow> full = {{"sn", "CONTACT_ITEMS", "SURNAME"},        {"mob", "CONTACT_ITEMS", "MOBLE"},
                                           {"tel", "CONTACT_NUMBERS", "INTNL"},       {"notes", "CONTACT_INFO", "NOTES"},
                                           {"away", "CONTACT_INFO", "ABSENT_MESSAGE"}, {"first", "CONTACT_ITEMS", "FIRSTNAME"},
                                           {"sn", "CONTACT_ITEMS", "SURNAME", "", "W"}, {"sn", "CONTACT_ITEMS", "NOSUCH"}};
    // In the u1 update, the default "n/a" fills the empty mobile item but not the mobile number,
    // which is deleted. CIN000002 is the row compared; with both its texts empty it is deleted
    // rather than updated. Statements for mapped properties come first, then the obsolete item and
    // number, the groups, and last the surplus row CIN000001.
    const std::vector<Case> cases = {
        {"new contact, user rule: every statement linked to its header",
         srmNew, "uA", "", "RUL000001",
         {{"SN", "Brown"}, {"mob", "07700 900 123"}, {"tel", " +44 20 7946 x20015"}, {"notes", "note"},
          {"away", "out"}, {"first", "Ørjan"}},
         full,
         {"H+ |uA|INTNL|RUL000001", "I+ |CPR000001|Brown", "I+ |CPR000002|07700 900 123", "N+ |MOBLE|07700 900 123",
          "N+ |INTNL|2001", "F+ |out|note", "I+ |CPR000007|Ørj", "G+ |DGR000001|Y"},
         {}, true},
        {"the number format off keeps the whole number, cut to the digit size",
         srmNew, "uA2", "", "RUL000003", {{"tel", "x7946"}}, {{"tel", "CONTACT_NUMBERS", "INTNL"}},
         {"H+ |uA2|INTNL|RUL000003", "N+ |INTNL|x794"}, {}},
        {"new contact with no data and no group is no contact",
         srmNew, "uB", "", "RUL000003", {{"sn", "  "}}, {{"sn", "CONTACT_ITEMS", "SURNAME"}}, {}, {}},
        {"default rule: the DEFAULT group in any case, BLF N",
         srmNew, "uC", "", "DEFAULT", {}, {{"sn", "CONTACT_ITEMS", "SURNAME"}},
         {"H+ |uC|INTNL|DEFRULE??", "G+ |DGR000010|N"}, {}},
        {"external rule with room in its group",
         srmNew, "uH", "", "RUL000002", {{"sn", "Lee"}}, {{"sn", "CONTACT_ITEMS", "SURNAME"}},
         {"H+ |uH|EXTNL|RUL000002", "I+ |CPR000001|Lee", "G+ |DGR000003|N"}, {}},
        {"existing contact brought in line",
         srmUpdate, "u1", "", "RUL000001", {{"sn", "smith"}, {"mob", ""}, {"notes", ""}},
         {{"sn", "CONTACT_ITEMS", "SURNAME"}, {"mob", "CONTACT_ITEMS", "MOBLE", "n/a"}, {"notes", "CONTACT_INFO", "NOTES"},
          {"away", "CONTACT_INFO", "ABSENT_MESSAGE"}},
         {"I~ CIT000001|CPR000001|smith", "I+ |CPR000002|n/a", "N- CNN000002|MOBLE|", "F- CIN000002||",
          "I- CIT000002|CPR000003|Sales", "N- CNN000001|INTNL|2001", "G~ DGN000001|DGR000001|Y",
          "G- DGN000002|DGR000009|Y", "F- CIN000001||old"},
         {}, false, 4, true},
        {"blanks around a value make no statement",
         srmUpdate, "u1", "", "", {{"sn", "  Smith "}, {"tel", "2001"}},
         {{"sn", "CONTACT_ITEMS", "SURNAME"}, {"tel", "CONTACT_NUMBERS", "INTNL"}},
         {"F- CIN000001||old"}, {}},
        {"no digit size read: internal numbers are emptied",
         srmUpdate, "u1", "", "", {{"tel", "2001"}}, {{"tel", "CONTACT_NUMBERS", "INTNL"}},
         {"N- CNN000001|INTNL|", "F- CIN000001||old"}, {}, false, -1},
        {"three information rows: the two lowest go",
         srmUpdate, "u2", "", "", {{"sn", "X"}}, {{"sn", "CONTACT_ITEMS", "SURNAME"}},
         {"I+ |CPR000001|X", "F- CIN000011|a1|n1", "F- CIN000012|a2|n2"}, {}},
        {"unmapped notes cleared, absent message kept",
         srmUpdate, "u2", "", "", {{"sn", "X"}, {"away", " a3"}}, {{"sn", "CONTACT_ITEMS", "SURNAME"}, {"away", "CONTACT_INFO", "ABSENT_MESSAGE"}},
         {"I+ |CPR000001|X", "F~ CIN000013|a3|", "F- CIN000011|a1|n1", "F- CIN000012|a2|n2"}, {}, false, 4, true},
        {"a removed contact: its header, then all its rows",
         srmDelete, "", "CON000003", "", {}, {},
         {"H- CON000003|u3 O'Neil||"}, {"I* CON000003", "N* CON000003", "G* CON000003", "F* CON000003"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new owner for each case keeps group members added by one comparison out of the next.
        // It is declared before the source and the record because both use it and must be
        // destroyed first.
        TTestOwner owner;
        owner.DB = &db;
        owner.DeleteObsolete = c.DeleteObsolete;
        TSourceHeader* source = nullptr;
        FillComparisonConfig(owner.Config, source);
        // Has to follow FillComparisonConfig, which sets the size to 4.
        owner.Config.MaxIntDigitSize = c.MaxDigits;
        int n = 0;
        for (const auto& m : c.Mappings) {
            auto row = std::make_unique<TSourceMapping>();
            char key[16];
            // Padding with zeros gives MAP000001, MAP000002 and so on, so the keys sort in the
            // order of the table, which the expected statement order follows.
            std::snprintf(key, sizeof key, "MAP%06d", ++n);
            // Only the mapping's name is put in capitals. The record's fields keep their own case
            // ("SN", "mob"), so the lookup must ignore it.
            row->Source_Property = common::UpperCaseAscii(m.SourceProperty);
            row->Destination_Table = m.Table;
            row->Destination_Property = m.Destination;
            row->Default_Value = m.Default;
            row->Direction_Type = m.Direction;
            source->Mappings.AddOrReplaceObject(key, std::move(row));
        }
        TScriptedSource s(owner, skLDAP, source);
        dynamic_cast<TLDAPConfigDetails&>(*s.ExtConfigDetails).InternalNumberFormat = c.NumberFormat;
        TSourceRule* rule = nullptr;
        // The default rule has no header behind it. An empty rule name leaves the pointer null,
        // and then the contact's groups are not touched.
        if (c.Rule == "DEFAULT") rule = s.DefaultRules.AddRule(nullptr, 0);
        else if (!c.Rule.empty()) rule = s.UserRules.AddRule(source->RuleHeaders.FindObject(c.Rule), 1);

        TSynchRecord r(&s, srtSourceToDest);
        r.SynchMode = c.Mode;
        r.SourceHeader = source;
        r.StaticConfig = &owner.Config;
        if (!c.SUID.empty()) {
            r.SourceRecord = std::make_unique<TSourceRecord>();
            r.SourceRecord->UniqueID = c.SUID;
            r.SourceRecord->Rule = rule;
            r.SourceRecord->Fields = c.Fields;
        }
        // Starts at a value other than 0, so the checks below prove that the lookup itself
        // reported success.
        int32_t error = -1;
        if (c.Mode == srmUpdate) {
            r.Dest = s.FindDestContact(*r.SourceRecord, error);
            ASSERT_EQ(error, 0);
            ASSERT_NE(r.Dest, nullptr);
        } else if (c.Mode == srmDelete) {
            r.Dest = s.FindDestContactByUniqueRef(c.ContactRef, error);
            ASSERT_EQ(error, 0);
            ASSERT_NE(r.Dest, nullptr);
        }
        r.Compare();
        EXPECT_EQ(Describe(r.PendActns), c.Pend);
        EXPECT_EQ(Describe(r.DBOnlyActns), c.DBOnly);
        // Also holds for the mapping to an unknown property: it is passed over without an
        // exception being recorded.
        EXPECT_EQ(r.SynchExceptionsText(), "[]");
        ExpectLinked(r);
    }

    {
        SCOPED_TRACE("reads: an unknown contact, a hostile ID, the database down");
        TTestOwner owner;
        owner.DB = &db;
        TSourceHeader* source = nullptr;
        FillComparisonConfig(owner.Config, source);
        TScriptedSource s(owner, skLDAP, source);
        TSourceRecord record;
        record.UniqueID = "nobody'; drop table CONTACT_HEADER; --";
        int32_t error = -1;
        // An ID is data, quotes included: this one matches no contact and gives null with error 0.
        // Finding "u3 O'Neil" next shows that the table is still there and that a quote inside a
        // real ID matches.
        EXPECT_EQ(s.FindDestContact(record, error), nullptr);
        EXPECT_EQ(error, 0);
        record.UniqueID = "u3 O'Neil";
        auto c = s.FindDestContact(record, error);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->Items.Count(), 1);
        // With the link down, both lookups give null as for an unknown contact, and only error 2
        // tells the two apart. A caller that looked at the pointer alone would take a failed read
        // for a new contact.
        db.DisconnectAll();
        EXPECT_EQ(s.FindDestContact(record, error), nullptr);
        EXPECT_EQ(error, 2);
        EXPECT_EQ(s.FindDestContactByUniqueRef("CON000001", error), nullptr);
        EXPECT_EQ(error, 2);
    }
}

}  // namespace dirsync::testing
