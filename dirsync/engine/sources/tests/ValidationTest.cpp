// The validation phase on SQLite databases that the demo setup made, and
// the directory-group quota on contacts and records built here.
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/sources/tests/ValidationCases.h"

#include "BrenvoTestPaths.h"

namespace dirsync::testing {
namespace {

// Runs the shared paging cases on SQLite and checks the decision of CheckDirectoryGroupQuota on
// objects built in memory. The quota test builds a source with one rule and its groups for each
// case, then asks either about a contact, as validation does, or about a directory record, as the
// import does. Both routes share the rule's group run lists and the source's list of synchronised
// IDs, and both give a pass flag and a verdict.
TEST(ValidationPaging, PagesOfContactsOnSQLite)
{
    RunOnDemoSQLite(OBRANTIS_DEMO_SETUP, RunValidationPagingCases);
}

// A contact or record passes if one of its rule's groups has room, so a full group does not decide
// alone: {2, 2} refuses, but {2, 2} followed by {3, 2} passes. A limit of 0 or below means no
// limit, and a rule without groups refuses.
TEST(DirectoryGroupQuota, ContactsAndRecordsByRuleAndGroups)
{
    struct Case {
        const char* Name;
        TExtSynchProcess Phase;
        bool Modify = true;
        std::string RuleRef = "RUL000001";  // the contact's
        std::string RuleType = "I";
        bool Internal = true;
        std::vector<std::pair<int, int>> Groups;  // Max_Records, entries already in the run list
        bool AlreadySynced = false;               // in QuarnSynchContactList
        bool InGroupList = false;                 // the ID in the first group's run list
        bool Passed;
        // What a refusal asks for. In validation a missing, unsuitable or full rule gives
        // srmDelete; in the import a full or missing rule gives srmNew. srmNone comes with a pass,
        // and also with refusals that leave the contact as it is, such as one already
        // synchronised.
        TSynchRecordMode Verdict;
    } cases[] = {
        {"no modify permission", espQuarnDirectoryValidation, false, "RUL000001", "I", true, {{0, 0}}, false, false, false, srmNone},
        {"blank rule", espQuarnDirectoryValidation, true, "", "I", true, {{0, 0}}, false, false, false, srmDelete},
        {"rule gone (validation)", espQuarnDirectoryValidation, true, "RUL000009", "I", true, {{0, 0}}, false, false, false, srmDelete},
        {"external contact, internal rule", espQuarnDirectoryValidation, true, "RUL000001", "I", false, {{0, 0}}, false, false, false, srmDelete},
        {"internal contact, external rule", espQuarnDirectoryValidation, true, "RUL000001", "E", true, {{0, 0}}, false, false, false, srmDelete},
        {"other rule type takes both", espQuarnDirectoryValidation, true, "RUL000001", "B", false, {{0, 0}}, false, false, true, srmNone},
        {"already synchronised", espQuarnDirectoryValidation, true, "RUL000001", "I", true, {{0, 0}}, true, false, false, srmNone},
        {"already in the group", espQuarnDirectoryValidation, true, "RUL000001", "I", true, {{5, 1}}, false, true, false, srmNone},
        {"no limit (0)", espQuarnDirectoryValidation, true, "RUL000001", "I", true, {{0, 7}}, false, false, true, srmNone},
        {"no limit (negative)", espQuarnDirectoryValidation, true, "RUL000001", "I", true, {{-1, 7}}, false, false, true, srmNone},
        {"full group", espQuarnDirectoryValidation, true, "RUL000001", "I", true, {{2, 2}}, false, false, false, srmDelete},
        {"full group, later group with room", espQuarnDirectoryValidation, true, "RUL000001", "I", true, {{2, 2}, {3, 2}}, false, false, true, srmNone},
        {"no groups", espQuarnDirectoryValidation, true, "RUL000001", "I", true, {}, false, false, false, srmDelete},
        {"import: full group", espImportExternalDirectory, true, "RUL000001", "I", true, {{1, 1}}, false, false, false, srmNew},
        {"import: room left", espImportExternalDirectory, true, "RUL000001", "I", true, {{2, 1}}, false, false, true, srmNone},
        {"import: already exists", espImportExternalDirectory, true, "RUL000001", "I", true, {{0, 0}}, true, false, false, srmNone},
        {"import: no modify permission is not checked", espImportExternalDirectory, false, "RUL000001", "I", true, {{0, 0}}, false, false, true, srmNone},
        {"import: rule gone", espImportExternalDirectory, true, "RUL000009", "I", true, {{0, 0}}, false, false, false, srmNew},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestOwner owner;
        TSourceHeader* h = AddSource(owner.Config, "SRC000001", {});
        std::vector<std::pair<std::string, int>> groups;
        int n = 0;
        for (const auto& g : c.Groups) groups.push_back({"DGR00000" + std::to_string(++n), g.first});
        TSourceRuleHeader* rule = AddRuleHeader(*h, "RUL000001", c.RuleType, "N", groups);
        n = 0;
        for (const auto& g : c.Groups) {
            // The index is raised in the same expression, so n is 1 while the first group is
            // handled. The check on n below therefore puts u1 into the first group only.
            TSourceRuleGroup* group = rule->RuleGroups.GetObjectAt(n++);
            // The filler IDs differ from u1. In the case "already in the group" the list holds
            // other0 and u1, two of five, so the refusal comes from membership and not from a full
            // group.
            for (int i = 0; i < g.second; ++i) group->RunList.insert("other" + std::to_string(i));
            if (c.InGroupList && n == 1) group->RunList.insert("u1");
        }
        TScriptedSource s(owner, skLDAP, h);
        s.ExtConfigDetails->SynchModify = c.Modify;
        s.ESP = c.Phase;
        // Only RUL000001 is registered, so a contact with RUL000009 or a blank reference finds no
        // rule.
        s.UserRules.AddRule(rule, 1);
        // The key is the source's unique ID, the same u1 that the contact and the record below
        // carry.
        if (c.AlreadySynced) s.QuarnSynchContactList.AddOrReplaceObject("u1", std::make_unique<TContactHeaderUpdates>());
        // No case expects srmUpdate, so a check that returns without setting the verdict fails the
        // comparison.
        TSynchRecordMode verdict = srmUpdate;
        bool passed = false;
        if (c.Phase == espQuarnDirectoryValidation) {
            TICDContactHeader contact;
            contact.Contact_Unique_Ref = "CON000001";
            contact.Internal = c.Internal;
            contact.Source_Unique_ID = "u1";
            contact.Rule_Unique_Ref = c.RuleRef;
            passed = TDirectoryValidation(s).CheckDirectoryGroupQuota(&contact, nullptr, verdict);
        } else {
            // The import takes its rule from CurrentRule, not from a reference in the record, so a
            // null pointer plays the part of the missing rule.
            s.CurrentRule = c.RuleRef == "RUL000001" ? s.UserRules.First() : nullptr;
            TSourceRecord record;
            record.UniqueID = "u1";
            passed = TDirectoryValidation(s).CheckDirectoryGroupQuota(nullptr, &record, verdict);
        }
        EXPECT_EQ(passed, c.Passed);
        EXPECT_EQ(verdict, c.Verdict);
        const bool warned = !s.Warnings.empty();
        // The permission counts in validation only: the import case without it passes and gives no
        // warning. The other refusals are silent too.
        EXPECT_EQ(warned, !c.Modify && c.Phase == espQuarnDirectoryValidation);
        if (warned) {
            EXPECT_EQ(s.Warnings[0].rfind("MEDIUM \"No Modify Contact Privilages\",\"CUR:CON000001\"", 0), 0u);
        }
    }
}

}  // namespace
}  // namespace dirsync::testing
