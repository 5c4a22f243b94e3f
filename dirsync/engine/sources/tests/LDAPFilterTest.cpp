// LDAP rule filters, validation filters and the records made of entries.
#include <gtest/gtest.h>

#include "dirsync/engine/sources/TLDAPSource.h"

namespace dirsync {
namespace {

// Checks three steps between an LDAP rule and a usable record. RuleWith turns short item lists
// into rule headers, and BuildLDAPRuleFilter makes a search filter from such a header or from the
// object class alone. A filter of that form is the base to which BuildLDAPValidationFilter adds
// one contact's key, and LDAPEntryToRecord derives that same kind of key from an entry found. The
// tests are tables of cases compared as exact text, so the order of conditions and the escaping
// are part of what they fix.
struct TItem {
    std::string Name, Op, Value;
};

// The caller owns the header and must keep it alive while a builder works on the raw pointer taken
// from it. Items keep the order of the list, which is the order the expected filters show.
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
        // Each item needs its own key, because adding under an existing key replaces the object.
        // Counting from 1001 keeps the keys equally long, so their text order agrees with
        // Rule_Seq: ITEM1001, ITEM1002 and so on.
        h->RuleItems.AddOrReplaceObject("ITEM" + std::to_string(1000 + n), std::move(item));
    }
    return h;
}

// Complete items become conditions joined with the object class in one "and", and the "!" operator
// wraps its condition: l ! Paris gives (!(l=Paris)). An item on objectClass takes the place of the
// configured class instead of adding to it. Kind skDVNH also demands a telephoneNumber.
TEST(LDAPRuleFilter, BuildsTheFilterOfEachRule)
{
    struct Case {
        const char* Name;
        uint8_t Kind;
        std::string OC;
        bool UserRule;
        std::vector<TItem> Items;
        std::string Query;
        // Tells a refused rule from one that merely yields no filter. An empty object class gives
        // an empty Query but no reason, while a bad name or operator gives an empty Query with a
        // reason.
        bool Rejected;  // disabled because of a bad item
    };
    // Values are escaped but keep "*", so wildcards work: x)(|(uid=* becomes x\29\28|\28uid=*.
    // Names and operators are not escaped; a bad one rejects the whole rule. Incomplete items are
    // skipped, and if none is left, skLDAP falls back to the object class while skDVNH yields
    // nothing.
    const std::vector<Case> cases{
        {"default kind 1", skLDAP, "person", false, {}, "(objectclass=person)", false},
        {"default kind 4", skDVNH, "person", false, {}, "(&(objectclass=person)(telephoneNumber=*))", false},
        {"empty object class", skLDAP, "", false, {}, "", false},
        {"empty object class, user rule", skLDAP, "", true, {{"department", "=", "Sales"}}, "", false},
        {"items joined", skLDAP, "person", true, {{"department", "=", "Sales"}, {"l", "!", "Paris"}},
         "(&(objectclass=person)(department=Sales)(!(l=Paris)))", false},
        {"comparisons", skLDAP, "person", true,
         {{"employeeNumber", ">=", "100"}, {"employeeNumber", "<=", "200"}, {"cn", "~=", "Jon"}},
         "(&(objectclass=person)(employeeNumber>=100)(employeeNumber<=200)(cn~=Jon))", false},
        {"objectClass item", skLDAP, "person", true, {{"objectClass", "=", "user"}}, "(&(objectClass=user))", false},
        {"all items incomplete kind 1", skLDAP, "person", true, {{"department", "=", ""}, {"", "=", "x"}},
         "(objectclass=person)", false},
        {"all items incomplete kind 4", skDVNH, "person", true, {{"department", "", "Sales"}}, "", false},
        {"no items kind 4", skDVNH, "person", true, {}, "(&(objectclass=person)(telephoneNumber=*))", false},
        {"items kind 4", skDVNH, "person", true, {{"ou", "=", "Staff"}},
         "(&(objectclass=person)(ou=Staff)(telephoneNumber=*))", false},
        {"wildcard kept", skLDAP, "person", true, {{"cn", "=", "Jo*"}}, "(&(objectclass=person)(cn=Jo*))", false},
        {"hostile value escaped", skLDAP, "person", true, {{"cn", "=", "x)(|(uid=*"}},
         "(&(objectclass=person)(cn=x\\29\\28|\\28uid=*))", false},
        {"backslash escaped", skLDAP, "person", true, {{"cn", "=", "a\\b"}}, "(&(objectclass=person)(cn=a\\5cb))", false},
        {"option and OID names", skLDAP, "person", true, {{"cn;lang-en", "=", "A"}, {"2.5.4.3", "=", "B"}},
         "(&(objectclass=person)(cn;lang-en=A)(2.5.4.3=B))", false},
        {"hostile name", skLDAP, "person", true, {{"cn=x)(uid", "=", "y"}}, "", true},
        {"name with a blank", skLDAP, "person", true, {{"given name", "=", "y"}}, "", true},
        {"bad OID", skLDAP, "person", true, {{"2..5", "=", "y"}}, "", true},
        {"bad operator", skLDAP, "person", true, {{"cn", "=(", "y"}}, "", true},
        {"unknown operator", skLDAP, "person", true, {{"cn", "<>", "y"}}, "", true},
        {"hostile object class", skLDAP, "per)(son", false, {}, "(objectclass=per\\29\\28son)", false},
    };
    for (const auto& c : cases) {
        auto header = RuleWith(c.Items);
        // A null header stands for the default rule. That differs from a user rule with an empty
        // item list, which still passes a header.
        const TLDAPFilter f = BuildLDAPRuleFilter(c.Kind, c.OC, c.UserRule ? header.get() : nullptr);
        EXPECT_EQ(f.Query, c.Query) << c.Name;
        EXPECT_EQ(!f.Reason.empty(), c.Rejected) << c.Name << ": " << f.Reason;
    }
}

// The key condition goes inside the rule's filter. A single condition is first wrapped in an
// "and"; a filter that already is an "and" gets the key before its last parenthesis, so (&(A)(B))
// becomes (&(A)(B)(uid=jdoe)).
TEST(LDAPValidationFilter, AddsTheContactsKeyToTheRuleFilter)
{
    struct Case {
        const char* Name;
        std::string Basic;
        std::string Unique;
        bool Native;
        int32_t Platform;
        std::string SUID;
        std::string Filter;
        bool BadKey;
    };
    // Unlike rule values, an ID has its "*" escaped too, as \2a, so it can match one literal value
    // only. On platform 1 the native key is read as pairs of hex digits: 0A1BFF becomes \0A\1B\FF.
    // An empty, odd-length or non-hex ID is a bad key. A disabled rule, an unknown platform or an
    // unusable property name gives an empty filter without that flag.
    const std::vector<Case> cases{
        {"default rule", "(objectclass=person)", "uid", false, 2, "jdoe", "(&(objectclass=person)(uid=jdoe))", false},
        {"user rule", "(&(objectclass=person)(department=Sales))", "uid", false, 2, "jdoe",
         "(&(objectclass=person)(department=Sales)(uid=jdoe))", false},
        {"ID escaped fully", "(objectclass=person)", "uid", false, 2, "j*)(cn=\\",
         "(&(objectclass=person)(uid=j\\2a\\29\\28cn=\\5c))", false},
        {"AD GUID", "(objectclass=user)", "", true, 1, "0A1BFF",
         "(&(objectclass=user)(objectGUID=\\0A\\1B\\FF))", false},
        {"AD ID not hex", "(objectclass=user)", "", true, 1, "0A1G", "", true},
        {"AD ID odd length", "(objectclass=user)", "", true, 1, "0A1", "", true},
        {"AD ID empty", "(objectclass=user)", "", true, 1, "", "", true},
        {"DCD native", "(objectclass=user)", "", true, 3, "cn=a,o=b",
         "(&(objectclass=user)(distinguishedName=cn=a,o=b))", false},
        {"IP native", "(objectclass=person)", "", true, 2, "uid=a(1),o=b",
         "(&(objectclass=person)(entrydn=uid=a\\281\\29,o=b))", false},
        {"unknown platform", "(objectclass=person)", "", true, 0, "x", "", false},
        {"disabled rule", "", "uid", false, 2, "jdoe", "", false},
        {"unique property not an attribute", "(objectclass=person)", "uid)(cn", false, 2, "jdoe", "", false},
    };
    for (const auto& c : cases) {
        TLDAPConfigDetails d;
        d.UniqueProperty = c.Unique;
        d.NativeUniqueKey = c.Native;
        d.Platform = c.Platform;
        // Set anew for each case, so that a key refused in one row cannot show up in the next.
        bool bad = false;
        EXPECT_EQ(BuildLDAPValidationFilter(c.Basic, d, c.SUID, bad), c.Filter) << c.Name;
        EXPECT_EQ(bad, c.BadKey) << c.Name;
    }
}

TEST(LDAPEntryRecord, TakesFieldsAndIdentityFromTheEntry)
{
    common::TQDLRecord entry;
    entry.FDN = "uid=jdoe,ou=people,dc=example";
    entry.FGUID = "0A1B2C";
    // The values carry outer blanks to show trimming, "mail" has two values to show joining with a
    // comma, and "ou" has none, which must still give a field, with an empty value.
    entry.FFields = {{"cn", {" John Doe "}}, {"UID", {"jdoe"}}, {"mail", {" a@x ", "b@x"}}, {"ou", {}}};
    struct Case {
        const char* Name;
        std::string Unique;
        bool Native;
        int32_t Platform;
        std::string SUID;
    };
    // The property name is matched without regard to case. "entrydn" is answered from the entry's
    // FDN, since the entry has no such attribute. A native key takes FGUID on platform 1 and FDN
    // on platform 2. A property the entry lacks leaves the ID empty and does not fail.
    const std::vector<Case> cases{
        {"unique property any case", "uid", false, 2, "jdoe"},
        {"multi-valued unique property", "MAIL", false, 2, "a@x,b@x"},
        {"entrydn without the attribute", "entrydn", false, 2, "uid=jdoe,ou=people,dc=example"},
        {"native key on AD", "", true, 1, "0A1B2C"},
        {"native key elsewhere", "", true, 2, "uid=jdoe,ou=people,dc=example"},
        {"property the entry lacks", "employeeNumber", false, 2, ""},
    };
    for (const auto& c : cases) {
        TLDAPConfigDetails d;
        d.UniqueProperty = c.Unique;
        d.NativeUniqueKey = c.Native;
        d.Platform = c.Platform;
        auto r = LDAPEntryToRecord(entry, d);
        EXPECT_EQ(r->UniqueID, c.SUID) << c.Name;
        // Four fields whichever key is chosen: the identity is not added as a field of its own.
        // The check must stop the test, because the lines below index into the list.
        ASSERT_EQ(r->Fields.size(), 4u) << c.Name;
        EXPECT_EQ(r->Fields[0].Value, "John Doe");
        EXPECT_EQ(r->Fields[2].Value, "a@x,b@x");
        EXPECT_EQ(r->Fields[3].Value, "");
    }
}

}  // namespace
}  // namespace dirsync
