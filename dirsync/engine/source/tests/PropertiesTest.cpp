// The typed settings from property rows, the PBX column list and the rules
// rebuilt from their headers.
#include <gtest/gtest.h>

#include "dirsync/engine/source/tests/SourceTestSupport.h"

namespace dirsync {
namespace {

using testing::TScriptedSource;
using testing::TTestOwner;

// The source reference is fixed, since every table row in these tests concerns a single source.
TSourceProperty Row(const std::string& name, const std::string& data)
{
    TSourceProperty p;
    p.Source_Unique_Ref = "SRC000001";
    p.Property_Name = name;
    p.Property_Data = data;
    return p;
}

// The cast is to a reference, so it throws std::bad_cast when the source has other details. The
// cases use it for skLDAP and for skDVNH, which shares the LDAP settings type.
TLDAPConfigDetails& Ldap(TExternalSource& s) { return dynamic_cast<TLDAPConfigDetails&>(*s.ExtConfigDetails); }

TEST(SourceProperties, RowsToSettings)
{
    // Changed is the value that UpdateRTExtSourceProperty must return for this row. It is checked
    // after each step, while the settings themselves are checked once at the end of the case.
    struct Step {
        std::string Name, Data;
        TUpdateType Type;
        bool Changed;
    };
    struct Case {
        const char* Name;
        uint8_t Kind;
        std::vector<Step> Steps;
        std::function<void(TExternalSource&)> Check;
    };
    // Text that is no number falls back to a default that depends on the kind: abc as a port
    // becomes 389 on LDAP and 443 on PBX, and a page size of 0 becomes 100 or 5000. PLATFORM
    // treats unknown text by update type: an insert of ip sets 1, while an update with XYZ leaves
    // the 2 that IP had set and reports no change.
    const Case cases[] = {
        {"HOST_PORT abc on LDAP", skLDAP, {{"HOST_PORT", "abc", utInsert, true}},
         [](TExternalSource& s) { EXPECT_EQ(s.ExtConfigDetails->HostPort, 389); }},
        {"HOST_PORT abc on PBX", skZelk, {{"HOST_PORT", "abc", utInsert, true}},
         [](TExternalSource& s) { EXPECT_EQ(s.ExtConfigDetails->HostPort, 443); }},
        {"HOST_PORT on kind 4 is the PBX's", skDVNH, {{"HOST_PORT", "abc", utInsert, true}},
         [](TExternalSource& s) {
             // Kind 4 has two connections in one settings object. The plain HOST_PORT goes to the
             // PBX side, and the shared HostPort is filled only by the PASSTHROUGH_ form of the
             // name, so here it stays 0.
             EXPECT_EQ(Ldap(s).PbxPort, 443);
             EXPECT_EQ(s.ExtConfigDetails->HostPort, 0);
         }},
        {"kind 4's PBX settings before any property", skDVNH, {},
         [](TExternalSource& s) {
             // There are no steps in this case, so these values must come from the construction of
             // the source and not from a property row.
             EXPECT_EQ(Ldap(s).PbxPort, 443);
             EXPECT_TRUE(Ldap(s).PbxSSL);
             EXPECT_EQ(Ldap(s).PbxSearchTimeout, 15000);
         }},
        {"PASSTHROUGH_HOST_PORT abc on kind 4", skDVNH, {{"PASSTHROUGH_HOST_PORT", "abc", utInsert, true}},
         [](TExternalSource& s) { EXPECT_EQ(s.ExtConfigDetails->HostPort, 8404); }},
        {"PASSTHROUGH_HOST_NAME on kind 1 is ignored", skLDAP, {{"PASSTHROUGH_HOST_NAME", "h", utInsert, false}},
         [](TExternalSource& s) { EXPECT_EQ(s.ExtConfigDetails->HostName, ""); }},
        {"PAGE_SIZE 0 on LDAP", skLDAP, {{"PAGE_SIZE", "0", utInsert, true}},
         [](TExternalSource& s) { EXPECT_EQ(s.ExtConfigDetails->PageSize, 100); }},
        {"PAGE_SIZE 0 on PBX", skZelk, {{"PAGE_SIZE", "0", utInsert, true}},
         [](TExternalSource& s) { EXPECT_EQ(s.ExtConfigDetails->PageSize, 5000); }},
        {"SCHEDULE_TYPE lower case", skLDAP, {{"SCHEDULE_TYPE", "h", utInsert, true}},
         [](TExternalSource& s) { EXPECT_EQ(s.ExtConfigDetails->ScheduleType, 0); }},
        {"SCHEDULE_TYPE W", skLDAP, {{"SCHEDULE_TYPE", "W", utInsert, true}},
         [](TExternalSource& s) { EXPECT_EQ(s.ExtConfigDetails->ScheduleType, 3); }},
        {"[native] on PBX becomes pkid", skZelk, {{"UNIQUE_PROPERTY", "[native]", utInsert, true}},
         [](TExternalSource& s) { EXPECT_EQ(s.ExtConfigDetails->UniqueProperty, "pkid"); }},
        {"[native] on kind 4", skDVNH, {{"UNIQUE_PROPERTY", "[native]", utInsert, true}},
         [](TExternalSource& s) {
             // The same text has three outcomes: pkid on PBX, this name on kind 4, and the
             // unchanged text on LDAP. The flag below is set for kind 4 and LDAP alike.
             EXPECT_EQ(s.ExtConfigDetails->UniqueProperty, "TavikatGUID");
             EXPECT_TRUE(Ldap(s).NativeUniqueKey);
         }},
        {"[native] on LDAP keeps its text", skLDAP, {{"UNIQUE_PROPERTY", "[native]", utInsert, true}},
         [](TExternalSource& s) {
             EXPECT_EQ(s.ExtConfigDetails->UniqueProperty, "[native]");
             // On LDAP the flag is what tells a native key from a named one, as the property text
             // is kept just as it was written.
             EXPECT_TRUE(Ldap(s).NativeUniqueKey);
         }},
        {"a named unique key on LDAP", skLDAP,
         {{"UNIQUE_PROPERTY", "uid", utInsert, true}, {"UNIQUE_PROPERTY", "uid", utUpdate, false},
          {"UNIQUE_PROPERTY", "cn", utDelete, true}},
         [](TExternalSource& s) {
             // The delete row brings cn and the setting ends as cn, so a delete of this property
             // stores the row's value instead of clearing it. The repeated uid in between counts
             // as no change.
             EXPECT_EQ(s.ExtConfigDetails->UniqueProperty, "cn");
             EXPECT_FALSE(Ldap(s).NativeUniqueKey);
         }},
        {"deleting SCHEDULE_DURATION keeps the row's value", skLDAP,
         {{"SCHEDULE_DURATION", "4", utInsert, true}, {"SCHEDULE_DURATION", "6", utDelete, true}},
         [](TExternalSource& s) { EXPECT_EQ(s.ExtConfigDetails->ScheduleDuration, 6); }},
        {"PLATFORM XYZ: insert 1, update leaves it", skLDAP,
         {{"PLATFORM", "XYZ", utInsert, true}, {"PLATFORM", "IP", utUpdate, true}, {"PLATFORM", "XYZ", utUpdate, false},
          {"PLATFORM", "IP", utUpdate, false}},
         [](TExternalSource& s) { EXPECT_EQ(Ldap(s).Platform, 2); }},
        {"PLATFORM ip in lower case is no IP", skLDAP,
         {{"PLATFORM", "DCD", utInsert, true}, {"PLATFORM", "ip", utUpdate, false}, {"PLATFORM", "ip", utInsert, true}},
         [](TExternalSource& s) { EXPECT_EQ(Ldap(s).Platform, 1); }},
        {"PLATFORM delete", skLDAP, {{"PLATFORM", "DCD", utInsert, true}, {"PLATFORM", "", utDelete, true}},
         [](TExternalSource& s) { EXPECT_EQ(Ldap(s).Platform, 1); }},
        {"HOST_NAME same text: no change", skLDAP,
         {{"HOST_NAME", "h", utInsert, true}, {"HOST_NAME", "h", utUpdate, false}, {"HOST_NAME", "g", utUpdate, true},
          {"HOST_NAME", "g", utDelete, true}},
         [](TExternalSource& s) { EXPECT_EQ(s.ExtConfigDetails->HostName, ""); }},
        {"flags never report a change", skZelk,
         {{"SYNCH_TYPE_MODIFY", "YES", utInsert, false}, {"AUTO_SYNCH_STARTUP", "YES", utUpdate, false},
          {"AUTO_SYNCH_RECONNECT", "yes", utInsert, false}},
         [](TExternalSource& s) {
             // All three rows return false although two of the settings have changed. A caller
             // therefore cannot learn from the return value that a flag was switched.
             EXPECT_TRUE(s.ExtConfigDetails->SynchModify);
             EXPECT_TRUE(s.ExtConfigDetails->AutoSynchStartup);
             EXPECT_FALSE(s.ExtConfigDetails->AutoSynchReconnect);  // exactly "YES"
         }},
        {"number format on LDAP kind 1 only", skLDAP, {{"INTERNAL_SOURCE_NUMBER_FORMAT", "a", utDelete, false}},
         [](TExternalSource& s) { EXPECT_TRUE(Ldap(s).InternalNumberFormat); }},
        {"number format ignored on kind 4", skDVNH, {{"INTERNAL_SOURCE_NUMBER_FORMAT", "A", utInsert, false}},
         [](TExternalSource& s) { EXPECT_FALSE(Ldap(s).InternalNumberFormat); }},
        {"defaults of numbers", skZelk,
         {{"SEARCH_TIMEOUT", "", utInsert, true}, {"SEARCH_MAX_RETRIES", "x", utInsert, true},
          {"SEARCH_RETRY_DELAY", "", utInsert, true}, {"PROTOCOL_VERSION", "7", utInsert, false}},
         [](TExternalSource& s) {
             // Blank or unreadable numbers take the defaults 15000, 25 and 5000 and still count as
             // a change. PROTOCOL_VERSION reports none, even on insert.
             EXPECT_EQ(s.ExtConfigDetails->SearchTimeout, 15000);
             EXPECT_EQ(s.ExtConfigDetails->SearchMaxRetries, 25);
             EXPECT_EQ(s.ExtConfigDetails->SearchRetryDelay, 5000);
         }},
        {"import partition", skLDAP,
         {{"DEFAULT_IMPORT_PARTITION", "", utInsert, true}, {"DEFAULT_IMPORT_PARTITION", "", utUpdate, true}},
         [](TExternalSource& s) { EXPECT_EQ(s.ExtConfigDetails->ImportPartition, ""); }},
        {"schedule start, 12-hour clock", skLDAP, {{"SCHEDULE_START", "4/15/2026 1:30:05 PM", utInsert, true}},
         [](TExternalSource& s) {
             // The text is read month first and with the half of the day, so 1:30:05 PM on 4/15 is
             // 13:30:05 on 15 April.
             EXPECT_EQ(s.ExtConfigDetails->ScheduleStart, common::EncodeDateTime({2026, 4, 15, 13, 30, 5, 0}));
         }},
        {"schedule start unreadable keeps the old", skLDAP,
         {{"SCHEDULE_START", "01/02/2026 08:00:00", utInsert, true}, {"SCHEDULE_START", "soon", utUpdate, false}},
         [](TExternalSource& s) {
             // The first row sets 2 January at 08:00. The second cannot be read, so it returns
             // false and must not touch the stored time.
             EXPECT_EQ(s.ExtConfigDetails->ScheduleStart, common::EncodeDateTime({2026, 1, 2, 8, 0, 0, 0}));
         }},
        {"passwords of kind 4", skDVNH,
         {{"PASSWORD", "p1", utInsert, true}, {"PASSTHROUGH_PASSWORD", "p2", utInsert, true}},
         [](TExternalSource& s) {
             // The passwords are split in the same way as the ports: the plain name belongs to the
             // PBX connection, the PASSTHROUGH_ name to the directory connection.
             EXPECT_EQ(Ldap(s).PbxPassword, "p1");
             EXPECT_EQ(s.ExtConfigDetails->Password, "p2");
         }},
        {"unknown name", skLDAP, {{"SOMETHING", "1", utInsert, false}}, [](TExternalSource&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a new owner and source, so no setting or trace carries over from the case
        // before.
        TTestOwner owner;
        TScriptedSource s(owner, c.Kind, testing::AddSource(owner.Config, "SRC000001", {}));
        for (const Step& step : c.Steps) {
            const TSourceProperty row = Row(step.Name, step.Data);
            EXPECT_EQ(s.UpdateRTExtSourceProperty(&row, step.Type), step.Changed) << step.Name << " " << step.Data;
        }
        c.Check(s);
        // The traces of every case are searched for the two password values. A new case should not
        // use data containing p1 or p2 for another property, or a harmless trace of it would fail
        // here.
        for (const auto& line : s.Traces) {
            EXPECT_EQ(line.find("p1"), std::string::npos) << line;
            EXPECT_EQ(line.find("p2"), std::string::npos) << line;
        }
    }
}

TEST(SourceProperties, RefusalsAndTheMappingString)
{
    TTestOwner owner;
    // A source made without a header as skAdmin has no settings object, which is the second
    // refusal tested below.
    TScriptedSource admin(owner, skAdmin, nullptr);
    const TSourceProperty row = Row("HOST_NAME", "h");
    // The missing row is refused before the missing settings are looked at, as the two different
    // traces show.
    EXPECT_FALSE(admin.UpdateRTExtSourceProperty(nullptr, utInsert));
    EXPECT_TRUE(admin.HasTrace("ExtSourceProperty=nil"));
    EXPECT_FALSE(admin.UpdateRTExtSourceProperty(&row, utInsert));
    EXPECT_TRUE(admin.HasTrace("ExtConfigDetails is Nil"));

    TSourceHeader* h = testing::AddSource(owner.Config, "SRC000002", {});
    TScriptedSource pbx(owner, skZelk, h);
    const TSourceProperty unique = Row("UNIQUE_PROPERTY", "");
    pbx.UpdateRTExtSourceProperty(&unique, utInsert);
    // The mapping string starts with the unique property, so it has content before any mapping
    // exists.
    EXPECT_TRUE(pbx.UpdateRTExtSourceMapping(utInsert));  // "" -> "pkid"
    EXPECT_EQ(dynamic_cast<TZelkConfigDetails&>(*pbx.ExtConfigDetails).MappingString, "pkid");
    // Nothing was added since the call above, and the call reports no change.
    EXPECT_FALSE(pbx.UpdateRTExtSourceMapping(utUpdate));
    // The keys go in backwards on purpose. The expected string has firstname first, so it follows
    // the order of the mapping keys and not the order of arrival.
    for (auto [key, prop] : {std::pair{"MAP000002", "telephonenumber"}, {"MAP000001", "firstname"}}) {
        auto m = std::make_unique<TSourceMapping>();
        m->Source_Property = prop;
        h->Mappings.AddOrReplaceObject(key, std::move(m));
    }
    EXPECT_TRUE(pbx.UpdateRTExtSourceMapping(utInsert));
    EXPECT_EQ(dynamic_cast<TZelkConfigDetails&>(*pbx.ExtConfigDetails).MappingString,
              "pkid , firstname , telephonenumber");

    // The header is the same one with its two mappings, so the refusal depends on the kind of
    // source: the mapping string is part of the PBX settings.
    TScriptedSource ldap(owner, skLDAP, h);
    EXPECT_FALSE(ldap.UpdateRTExtSourceMapping(utInsert));
}

TEST(SourceProperties, RecompileSourceRules)
{
    TTestOwner owner;
    TSourceHeader* h = testing::AddSource(owner.Config, "SRC000001", {});
    // The higher key is added first, so that the order of the rules checked below can come only
    // from the keys.
    testing::AddRuleHeader(*h, "RUL000002", "E", "N", {});
    testing::AddRuleHeader(*h, "RUL000001", "I", "Y", {{"DGR000001", 0}});
    std::unique_ptr<TSourceRuleHeader> uncached;  // outlives the source's rules
    TScriptedSource s(owner, skLDAP, h);
    s.RecompileSourceRules();
    ASSERT_EQ(s.UserRules.Count(), 2);
    EXPECT_EQ(s.UserRules.First()->Text, "(rule RUL000001)");  // key order
    EXPECT_EQ(s.UserRules.Last()->Text, "(rule RUL000002)");
    // The default rule is made beside the user rules in a list of its own and has no header.
    ASSERT_EQ(s.DefaultRules.Count(), 1);
    EXPECT_EQ(s.DefaultRules.First()->Text, "(default)");
    EXPECT_TRUE(s.HasTrace("\"RecompileSourceRules\",\"srtUser\",\"RUR:RUL000001\",\"RuleQuery:(rule RUL000001)\""));

    // Again: no new rules, each query rebuilt; a rule whose header left the cache stays.
    TSourceRule* first = s.UserRules.First();
    // The header is taken out of the cache but not freed, because the rule made from it still
    // exists and may refer to it.
    uncached = h->RuleHeaders.ExtractObject("RUL000002");
    s.RecompileSourceRules();
    // The rule of the extracted header still counts. Recompiling adds and rebuilds but does not
    // remove, so a rule has to be dropped through RemoveRule.
    EXPECT_EQ(s.UserRules.Count(), 2);
    EXPECT_EQ(s.UserRules.First(), first);
    // One application for each of the two compiles.
    EXPECT_EQ(static_cast<testing::TTestRule*>(first)->Applied, 2);
    // AddRule without a header makes a new rule on each call, so the compile itself has to notice
    // that the default rule is already there.
    EXPECT_EQ(s.DefaultRules.Count(), 1);

    TScriptedSource admin(owner, skAdmin, nullptr);
    admin.RecompileSourceRules();
    EXPECT_TRUE(admin.HasTrace("FExtSourceHeader is Nil"));
}

}  // namespace
}  // namespace dirsync
