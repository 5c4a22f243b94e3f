// Static configuration sections of the directory regions, branches and
// departments (each list walked under its own lock) and of the external
// directory sources (the header list under the routing lock, the lists
// inside a source under their own locks).
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/ReportText.h"

#include <algorithm>
#include <cctype>

namespace server {
namespace {

// A source property whose name holds "PASSWORD" (any case) keeps a secret.
bool IsSecretPropertyName(std::string_view name)
{
    // The name is copied because the match ignores case and the caller's text must stay as it is.
    // "Db_Password" becomes "DB_PASSWORD" and matches at position 3, while "Passwd" does not
    // match.
    std::string upper(name);
    // The lambda takes an unsigned char because toupper is undefined for negative values, which
    // bytes above 127 would give where char is signed.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // A match anywhere in the name counts, so "PasswordHint" is masked too; an empty name never
    // matches.
    return upper.find("PASSWORD") != std::string::npos;
}

// Frames one list for the report: heading with the count, then one pair of braces per entry, with
// body writing the lines between them. The title must end in an open bracket, since only the count
// and the closing bracket are added: two regions give "Directory Regions Static Information: [2]".
// Because body runs while the list is locked, it should only read the entry and add lines.
template <class TList, class TBody>
void WalkDirectoryList(const TList& list, const std::string& title, TReportLines& lines, TBody body)
{
    // Taken before the count is read and held until the return, so the number in the heading, the
    // loop's bound and the entries handed to body all belong to the same state of the list.
    TListLockHolder hold(list);
    const int count = list.Count();
    lines.insert(lines.end(), {" ", title + std::to_string(count) + "]", " {"});
    for (int index = 0; index < count; ++index) {
        lines.push_back("   {");
        body(Entry(list.GetObjectAt(index)));
        lines.push_back("   }");
    }
    lines.insert(lines.end(), {" }", " "});
}

// Writes one source with everything below it: its own fields, the mappings, the properties, then
// each rule with its items and groups. The caller holds the routing lock. The list locks are taken
// inside that, and at most two are held at once: the rule headers' and that of one rule's items or
// groups.
void AddSource(const TExtSourceHeader& h, TReportLines& lines)
{
    lines.push_back(" ExtSourceHeader : " + h.Source_Unique_Ref.str());
    lines.insert(lines.end(), {" { ", "  ", " ( "});
    lines.push_back(" SourceDescription: " + h.Source_Description.str());
    lines.push_back(" SourceDataAccess: " + h.Source_Data_Access.str());
    lines.push_back(" SourceActive: " + h.Source_Active.str());
    lines.push_back(" SourceType: " + h.Source_Type.str());
    lines.insert(lines.end(), {" ) ", "  "});
    for (int k = 0; k < h.Mappings.Count(); ++k) {
        const TExtSourceMapping& m = Entry(h.Mappings.Items(k));
        lines.insert(lines.end(), {" ( ", " ExtSourceMapping "});
        lines.push_back(" SourceMappingUniqueRef : " + m.Source_Mapping_Unique_Ref.str());
        lines.push_back(" SourceMappingDescription: " + m.Source_Mapping_Description.str());
        lines.push_back(" SourceTable: " + m.Source_Table.str());
        lines.push_back(" SourceProperty: " + m.Source_Property.str());
        lines.push_back(" DestinationTable: " + m.Destination_Table.str());
        lines.push_back(" DestinationProperty: " + m.Destination_Property.str());
        lines.push_back(" DefaultValue: " + m.Default_Value.str());
        lines.push_back(" DirectionType: " + m.Direction_Type.str());
        lines.push_back(" ) ");
    }
    lines.push_back("  ");
    {
        // The enclosing block ends this lock before the rule headers are locked, so the two lists
        // are never held together.
        TListLockHolder hold(h.Properties);
        for (const auto& entry : h.Properties) {
            const TExtSourceProperty& p = Entry(entry.Object());
            // Only the value is masked; the property's name is still printed, so a reader can see
            // that the setting exists. Any further line that shows the value has to use this
            // string and not Property_Data.
            const std::string data = IsSecretPropertyName(p.Property_Name) ? Masked(p.Property_Data)
                                                                            : p.Property_Data.str();
            lines.insert(lines.end(), {" ( ", " ExtSourceProperty "});
            lines.push_back(" SourceUniqueRef: " + p.Source_Unique_Ref.str());
            lines.push_back(" SourcePropertyName: " + p.Property_Name.str());
            lines.push_back(" SourceData: " + data);
            lines.push_back(" ) ");
        }
    }
    lines.push_back("  ");
    // Held to the end of the function, so each rule stays in place while its items and groups are
    // read. Their locks nest inside this one, and code that takes both must keep that order or
    // risk a deadlock.
    TListLockHolder holdRules(h.RuleHeaders);
    for (const auto& entry : h.RuleHeaders) {
        const TExtSourceRuleHeader& r = Entry(entry.Object());
        lines.insert(lines.end(), {" ( ", " ExtSourceRuleHeader "});
        lines.push_back(" SourceRuleUniqueRef: " + r.Source_Rule_Unique_Ref.str());
        lines.push_back(" SourceUniqueRef: " + r.Source_Unique_Ref.str());
        lines.push_back(" ContactType: " + r.Contact_Type.str());
        lines.push_back(" RuleName: " + r.Rule_Name.str());
        lines.push_back(" BLFInd: " + r.BLF_Ind.str());
        lines.insert(lines.end(), {" ) ", "  "});
        {
            // Released at the end of its block, before the same rule's groups are locked.
            TListLockHolder hold(r.RuleItems);
            for (const auto& itemEntry : r.RuleItems) {
                const TExtSourceRuleItem& i = Entry(itemEntry.Object());
                lines.insert(lines.end(), {" ( ", " ExtSourceRuleItem "});
                // Both references in an item's block come from the enclosing rule and source, not
                // from the item itself.
                lines.push_back(" SourceRuleUniqueRef " + r.Source_Rule_Unique_Ref.str());
                lines.push_back(" SourceUniqueRef " + h.Source_Unique_Ref.str());
                lines.push_back(" PropertyName " + i.Property_Name.str());
                lines.push_back(" PropertyValue " + i.Property_Value.str());
                lines.push_back(" RuleOperator " + i.Rule_Operator.str());
                // Items appear in the order the list yields them; nothing here sorts by this
                // number.
                lines.push_back(" RuleSeq " + std::to_string(i.Rule_Seq));
                lines.push_back(" ) ");
            }
        }
        lines.push_back("  ");
        {
            TListLockHolder hold(r.RuleGroups);
            for (const auto& groupEntry : r.RuleGroups) {
                const TExtSourceRuleGroup& g = Entry(groupEntry.Object());
                lines.insert(lines.end(), {" ( ", " ExtSourceRuleGroup "});
                // Unlike an item, a group prints the references it stores itself, so a group that
                // disagrees with the rule it sits under shows up in the report.
                lines.push_back(" SourceRuleUniqueRef " + g.Source_Rule_Unique_Ref.str());
                lines.push_back(" SourceUniqueRef " + g.Source_Unique_Ref.str());
                lines.push_back(" DirectorGroupUniqueRef " + g.Directory_Group_Unique_Ref.str());
                lines.push_back(" Max_Records " + std::to_string(g.Max_Records));
                lines.push_back(" ) ");
            }
        }
        lines.push_back("  ");
    }
    // Closes the brace opened under the ExtSourceHeader line. A source with no mappings,
    // properties or rules still gets its own fields, the blank separators and this brace.
    lines.push_back(" } ");
}

}  // namespace

// StaticSection supplies the static details and the line buffer. The inner lambda can capture the
// buffer by reference because WalkDirectoryList calls it only before returning.
void TMainServiceObject::ReportDirectoryRegions(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread&, TICDStaticDetails& s, TReportLines& lines) {
        WalkDirectoryList(*s.DirectoryRegionList, " Directory Regions Static Information: [", lines,
                          [&lines](const TDirectoryRegion& r) {
                              lines.push_back("   Dir_Region_Ref: " + Quoted(r.Dir_Region_Ref));
                              lines.push_back("   Region_Name: " + Quoted(r.Region_Name));
                              lines.push_back("   Voicemail_Dest: " + Quoted(r.Voicemail_Dest));
                          });
    });
}

// The one directory section with a nested list: each branch also shows the keys of its queues,
// which are read under a second lock.
void TMainServiceObject::ReportDirectoryBranches(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread&, TICDStaticDetails& s, TReportLines& lines) {
        WalkDirectoryList(*s.DirectoryBranchList, " Directory Branches Static Information: [", lines,
                          [&lines](const TDirectoryBranch& b) {
                              lines.push_back("   Dir_Branch_Ref: " + Quoted(b.Dir_Branch_Ref));
                              lines.push_back("   Dir_Region_Ref: " + Quoted(b.Dir_Region_Ref));
                              lines.push_back("   Branch_Name: " + Quoted(b.Branch_Name));
                              lines.push_back("   Branch_Code: " + Quoted(b.Branch_Code));
                              // Taken while WalkDirectoryList still holds the branch list's lock,
                              // so the order is branch list first, then the branch's queues. The
                              // count is read under it, which keeps every index passed to KeyAt in
                              // range.
                              TListLockHolder hold(b.Queues);
                              const int queues = b.Queues.Count();
                              lines.push_back("   Queues [" + std::to_string(queues) + "] :-");
                              lines.push_back("   {");
                              // The keys are the queues' Queue_Unique_Ref.
                              for (int k = 0; k < queues; ++k) lines.push_back("     " + Quoted(b.Queues.KeyAt(k)));
                              // Ends the queue block only. WalkDirectoryList adds the brace that
                              // ends the branch, so two equal closing lines follow each other.
                              lines.push_back("   }");
                          });
    });
}

// Departments hold no nested list here, so the department list's own lock covers all that is read.
void TMainServiceObject::ReportDirectoryDepartments(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread&, TICDStaticDetails& s, TReportLines& lines) {
        WalkDirectoryList(*s.DirectoryDepartmentList, " Directory Departments Static Information: [", lines,
                          [&lines](const TDirectoryDepartment& d) {
                              lines.push_back("   Dir_Dept_Ref: " + Quoted(d.Dir_Dept_Ref));
                              lines.push_back("   Dir_Branch_Ref: " + Quoted(d.Dir_Branch_Ref));
                              lines.push_back("   Dept_Name: " + Quoted(d.Dept_Name));
                              lines.push_back("   Dept_URL_Ref: " + Quoted(d.Dept_URL_Ref));
                              lines.push_back("   Dept_Notes: " + Quoted(d.Dept_Notes));
                              // The priority is a number and is turned into text first, so that it
                              // is shown quoted like the other fields.
                              lines.push_back("   Dept_Priority: " + Quoted(std::to_string(d.Dept_Priority)));
                          });
    });
}

// Uses the server argument that the other sections ignore, because the header list is guarded by
// the routing lock and not by a lock of its own. That is why it has its own loop instead of
// calling WalkDirectoryList.
void TMainServiceObject::ReportExternalSources(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread& server, TICDStaticDetails& s, TReportLines& lines) {
        // Must come before the count and last through the loop: AddSource relies on it for the
        // header and takes the inner list locks inside it.
        TRoutingLockHolder routing(server);
        const TExtSourceHeaderList& sources = *s.ExtSourceHeaderList;
        const int count = sources.Count();
        lines.insert(lines.end(), {" ", "External Source Header Static Information [" + std::to_string(count) +
                                            "] ..................",
                                   " "});
        for (int index = 0; index < count; ++index) AddSource(Entry(sources.Items(index)), lines);
    });
}

}  // namespace server
