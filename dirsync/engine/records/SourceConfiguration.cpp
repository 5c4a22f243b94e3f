/*
 * Marks and searches the records of the cached source configuration, and manages its directory
 * groups. A mark runs down the tree from the configuration through the source headers to their
 * rules, with a list's lock held while its entries are visited. The look-ups by name share a
 * locked linear search or walk the groups directly, and differ in which side they upper-case. They
 * return plain pointers into the owning lists, usable only while the entry stays there. The group
 * list has no lock, so its callers must keep threads apart.
 */
#include "dirsync/engine/records/SourceConfiguration.h"

namespace dirsync {

namespace {

// Gives null for an empty list or when nothing matches. `match` runs under the list's lock, so it
// must not take a lock of a lower rank.
template <class T, class Match>
T* FirstMatch(const TOwningObjectList<T>& list, Match match)
{
    THeldList walk(list);
    for (const auto& entry : list)
        if (match(*entry.Object())) return entry.Object();
    return nullptr;
}

}  // namespace

void TSourceRuleHeader::MarkAll(bool value)
{
    Marked = value;
    if (!value) return;
    THeldList items(RuleItems);
    for (const auto& entry : RuleItems) entry.Object()->SetMarked(true);
    // The items' lock is still held here; both lists share one rank, and the lock order lets one
    // configuration list be walked inside another.
    THeldList groups(RuleGroups);
    for (const auto& entry : RuleGroups) entry.Object()->SetMarked(true);
}

void TSourceHeader::MarkAll(bool value)
{
    Marked = value;
    if (!value) return;
    {
        // The block lets this lock go before the mappings are locked; only the rules further down
        // are walked with other lists locked inside.
        THeldList walk(Properties);
        for (const auto& entry : Properties) entry.Object()->SetMarked(true);
    }
    {
        THeldList walk(Mappings);
        for (const auto& entry : Mappings) entry.Object()->SetMarked(true);
    }
    THeldList walk(RuleHeaders);
    for (const auto& entry : RuleHeaders) entry.Object()->MarkAll(true);
}

void TSourceHeader::KeepAll()
{
    Marked = false;
    {
        THeldList walk(Properties);
        for (const auto& entry : Properties) entry.Object()->SetMarked(false);
    }
    {
        THeldList walk(Mappings);
        for (const auto& entry : Mappings) entry.Object()->SetMarked(false);
    }
    THeldList walk(RuleHeaders);
    for (const auto& entry : RuleHeaders) {
        TSourceRuleHeader* rule = entry.Object();
        // Cleared field by field, because the rule's MarkAll(false) returns before it reaches the
        // items and groups.
        rule->Marked = false;
        THeldList items(rule->RuleItems);
        for (const auto& item : rule->RuleItems) item.Object()->SetMarked(false);
        THeldList groups(rule->RuleGroups);
        for (const auto& group : rule->RuleGroups) group.Object()->SetMarked(false);
    }
}

TSourceProperty* TExtSourcePropertyList::FindSourcePropertyByName(std::string_view name) const
{
    const std::string wanted = common::UpperCaseAscii(name);
    return FirstMatch(*this, [&](const TSourceProperty& p) { return common::UpperCaseAscii(p.Property_Name.str()) == wanted; });
}

TSourceMapping* TExtSourceMappingList::FindMappingByDestination(std::string_view name) const
{
    // Only the argument is upper-cased, so a destination stored in lower case would not be found.
    const std::string wanted = common::UpperCaseAscii(name);
    return FirstMatch(*this, [&](const TSourceMapping& m) { return m.Destination_Property == wanted; });
}

TContactProperty* TContactPropertyList::FindContactPropertyByName(std::string_view name) const
{
    return FirstMatch(*this, [&](const TContactProperty& p) { return p.Property_Name == name; });
}

void TICDDirectoryGroupList::AddGroup(std::unique_ptr<TDirectoryGroupDetails> group)
{
    if (!group) return;
    // Copied out first, since the group is moved away in the next call.
    const std::string key = group->Directory_Group_Unique_Ref.str();
    groups_.AddObject(key, std::move(group));
}

TDirectoryGroupDetails* TICDDirectoryGroupList::FindGroup(std::string_view ref) const
{
    return groups_.Items(groups_.IndexOf(ref));
}

TDirectoryGroupDetails* TICDDirectoryGroupList::FindGroupByName(std::string_view name) const
{
    for (const auto& entry : groups_)
        if (common::UpperCaseAscii(entry.Object()->Directory_Group_Name.str()) == name) return entry.Object();
    return nullptr;
}

std::unique_ptr<TDirectoryGroupDetails> TICDDirectoryGroupList::RemoveGroup(const TDirectoryGroupDetails& group)
{
    // The entry that holds this very group, so that a duplicate key cannot
    // hand back another one.
    int index = 0;
    for (const auto& entry : groups_) {
        // Returning at once matters: the extraction changes the list being walked.
        if (entry.Object() == &group) return groups_.Extract(index);
        ++index;
    }
    return nullptr;
}

void TSourceConfiguration::MarkAllSources(bool value)
{
    THeldList walk(SourceHeaders);
    for (const auto& entry : SourceHeaders) entry.Object()->MarkAll(value);
}

void ContactTypeCode(std::string_view code, std::string& text)
{
    if (code == "I") text = "INTNL";
    else if (code == "E") text = "EXTNL";
}

bool IsInternalNumberType(std::string_view deviceType)
{
    return deviceType == "INTNL" || deviceType == "INTN2" || deviceType == "INTN3" || deviceType == "INTN4" ||
           deviceType == "INTNA";
}

}  // namespace dirsync
