// The community and permission reports (event types 33 to 39): one pattern
// over seven configuration lists, each walked under its own lock.
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/ReportText.h"

#include <string_view>
#include <utility>

namespace server {
namespace {

using TField = std::pair<const char*, std::string>;

// The title with the count, then one braced block of labelled, quoted
// fields per entry.
template <class TList, class TFields>
void AddListLines(const TList& list, std::string_view title, TReportLines& lines, TFields fields)
{
    // Held for the whole walk, so the count in the title matches the blocks and no entry
    // disappears while its fields are read. The list type needs Count, GetObjectAt and whatever
    // the lock holder requires; the caller supplies the record's layout through fields.
    TListLockHolder hold(list);
    const int count = list.Count();
    lines.push_back(" ");
    // The title must end with an opening bracket, since the count and the closing bracket are
    // added here: two entries end the line with [2]. An empty list gives [0] and an empty pair of
    // braces.
    lines.push_back(std::string(title) + std::to_string(count) + "]");
    lines.push_back(" {");
    for (int index = 0; index < count; ++index) {
        const auto& record = Entry(list.GetObjectAt(index));
        lines.push_back("   {");
        // fields returns a fresh vector for the record, which lives until this loop ends. Its
        // order is the order of the lines, so a field is added or moved in the caller's lambda and
        // not here.
        for (const TField& field : fields(record)) lines.push_back(field.first + Quoted(field.second));
        lines.push_back("   }");
    }
    lines.push_back(" }");
    lines.push_back(" ");
}

// Turns a one-character column into a string so that it fits TField. The round brackets matter:
// with braces the 1 would be taken as a character of its own and the result would have two.
std::string Flag(char value) { return std::string(1, value); }

}  // namespace

// Shows the pattern that the other six reports repeat: RuntimeListReport supplies the server and
// the line buffer, AddListLines does the locking and layout, and the inner lambda names the fields
// of one record.
void TMainServiceObject::CommunityDetailsReport(TServiceEventItem& Event)
{
    RuntimeListReport(Event, [](IMainServiceThread& server, TReportLines& lines) {
        // Without a loaded configuration nothing is added, not even the title. That differs from
        // an empty list, which still gives a title with [0].
        if (TICDStaticDetails* s = server.StaticDetails())
            AddListLines(*s->CommunityDetailList, " Community Details Runtime Information: [", lines,
                         [](const TCommunityDetail& r) {
                             // TField owns its text, so the values are copies. The labels are
                             // padded to one width to line up the colons; a longer label means
                             // padding the others as well.
                             return std::vector<TField>{{"   Community_Unique      : ", r.Community_Unique},
                                                        {"   Community_Name        : ", r.Community_Name},
                                                        {"   Full_Access           : ", Flag(r.Full_Access)},
                                                        {"   Resource_Group_Unique : ", r.Resource_Group_Unique}};
                         });
    });
}

// Lists the element entries from their own list. The community is shown by its reference as stored
// and is not looked up, so only this list's lock is needed.
void TMainServiceObject::CommunityElementsReport(TServiceEventItem& Event)
{
    RuntimeListReport(Event, [](IMainServiceThread& server, TReportLines& lines) {
        if (TICDStaticDetails* s = server.StaticDetails())
            AddListLines(*s->CommunityElementList, " Community Elements Runtime Information: [", lines,
                         [](const TCommunityElement& r) {
                             // The two permissions are single characters and pass through Flag,
                             // while the other two fields are strings already.
                             return std::vector<TField>{{"   Community_Unique         : ", r.Community_Unique},
                                                        {"   Element_Type             : ", r.Element_Type},
                                                        {"   Permission_Create        : ", Flag(r.Permission_Create)},
                                                        {"   Permission_Delete        : ", Flag(r.Permission_Delete)}};
                         });
    });
}

// Works like the elements report but on single items, and shows read and write permissions where
// that one shows create and delete.
void TMainServiceObject::CommunityItemsReport(TServiceEventItem& Event)
{
    RuntimeListReport(Event, [](IMainServiceThread& server, TReportLines& lines) {
        if (TICDStaticDetails* s = server.StaticDetails())
            AddListLines(*s->CommunityItemList, " Community Items Runtime Information: [", lines,
                         [](const TCommunityItem& r) {
                             return std::vector<TField>{{"   Community_Item_Unique   : ", r.Community_Item_Unique},
                                                        {"   Community_Unique        : ", r.Community_Unique},
                                                        {"   Element_Type            : ", r.Element_Type},
                                                        {"   Permission_Read         : ", Flag(r.Permission_Read)},
                                                        {"   Permission_Write        : ", Flag(r.Permission_Write)},
                                                        {"   Instance_Unique         : ", r.Instance_Unique}};
                         });
    });
}

// Lists the permission properties. The three one-character fields are written as stored and not
// translated to words, so the reader sees the configuration's own values.
void TMainServiceObject::PermissionPropertiesReport(TServiceEventItem& Event)
{
    RuntimeListReport(Event, [](IMainServiceThread& server, TReportLines& lines) {
        if (TICDStaticDetails* s = server.StaticDetails())
            AddListLines(*s->PermissionPropertyList, " Permission Properties Runtime Information: [", lines,
                         [](const TPermissionProperty& r) {
                             return std::vector<TField>{{"   Feature_Type        : ", r.Feature_Type},
                                                        {"   Login_Type          : ", r.Login_Type},
                                                        {"   Feature_Description : ", r.Feature_Description},
                                                        {"   Permanent           : ", Flag(r.Permanent)},
                                                        {"   Instance_Support    : ", Flag(r.Instance_Support)},
                                                        {"   Boolean_Feature     : ", Flag(r.Boolean_Feature)}};
                         });
    });
}

// Lists the groups alone; the entries that belong to them are in separate lists with their own
// reports and locks.
void TMainServiceObject::PermissionGroupsReport(TServiceEventItem& Event)
{
    RuntimeListReport(Event, [](IMainServiceThread& server, TReportLines& lines) {
        if (TICDStaticDetails* s = server.StaticDetails())
            AddListLines(*s->PermissionGroupList, " Permission Groups Runtime Information: [", lines,
                         [](const TPermissionGroup& r) {
                             return std::vector<TField>{{"   Permission_Unique       : ", r.Permission_Unique},
                                                        {"   Permission_Group_Name   : ", r.Permission_Group_Name},
                                                        {"   Community_Unique        : ", r.Community_Unique},
                                                        {"   Super_User              : ", Flag(r.Super_User)}};
                         });
    });
}

// Lists the entries of all groups in one run, in list order and not sorted by group; the
// Permission_Unique line in each block tells the group.
void TMainServiceObject::PermissionGroupItemsReport(TServiceEventItem& Event)
{
    RuntimeListReport(Event, [](IMainServiceThread& server, TReportLines& lines) {
        if (TICDStaticDetails* s = server.StaticDetails())
            AddListLines(*s->PermissionGroupItemList, " Permission Group Items Runtime Information: [", lines,
                         [](const TPermissionGroupItem& r) {
                             // This is the only one of the reports here that shows all four
                             // permissions: create, delete, read and write.
                             return std::vector<TField>{{"   Permission_Item_Unique  : ", r.Permission_Item_Unique},
                                                        {"   Permission_Unique       : ", r.Permission_Unique},
                                                        {"   Feature_Type            : ", r.Feature_Type},
                                                        {"   Permission_Create       : ", Flag(r.Permission_Create)},
                                                        {"   Permission_Delete       : ", Flag(r.Permission_Delete)},
                                                        {"   Permission_Read         : ", Flag(r.Permission_Read)},
                                                        {"   Permission_Write        : ", Flag(r.Permission_Write)}};
                         });
    });
}

// Lists the instance entries, with two fields per block instead of the seven in the group items
// report.
void TMainServiceObject::PermissionGroupInstancesReport(TServiceEventItem& Event)
{
    // The same title as the group items report: the labels tell them apart.
    RuntimeListReport(Event, [](IMainServiceThread& server, TReportLines& lines) {
        if (TICDStaticDetails* s = server.StaticDetails())
            AddListLines(*s->PermissionGroupInstanceList, " Permission Group Items Runtime Information: [", lines,
                         [](const TPermissionGroupInstance& r) {
                             // Both reports begin a block with Permission_Item_Unique, so the
                             // Element label is what marks a block as coming from here. Renaming
                             // it would remove that distinction.
                             return std::vector<TField>{{"   Permission_Item_Unique  : ", r.Permission_Item_Unique},
                                                        {"   Element                 : ", r.Element}};
                         });
    });
}

}  // namespace server
