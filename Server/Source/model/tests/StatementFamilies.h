// Test support: every statement class built on a table shape, as a table of
// families that tests walk (statement texts, round trips through the
// databases).
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Server/Source/model/ContactTableStatements.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/HistoryStatements.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/RoutingTableStatements.h"

namespace server::testing {

// One statement class as the tests see it: its table, a way to make a statement, and what sets its
// update apart. Tests work through the common base TShapedUpdate and need not know the class.
struct TStatementFamily {
    std::string Name;  // the table
    // Makes a new statement on each call, owned by the caller, so values set in one test do not
    // carry over to another.
    std::function<std::unique_ptr<TShapedUpdate>()> Make;
    bool UpdateNamesNoColumn = false;  // its update has no column to write
};

// GoogleTest finds this by argument type and prints the table's name for a family, where it would
// otherwise dump the bytes of the struct.
inline void PrintTo(const TStatementFamily& f, std::ostream* os) { *os << f.Name; }

// Describes class T. It needs a static TableShape() with a Table name, a default constructor and
// TShapedUpdate as a base. The name is read at once, but no statement is made until Make is
// called.
template <class T>
TStatementFamily Family(bool updateNamesNoColumn = false)
{
    return {T::TableShape().Table, [] { return std::make_unique<T>(); }, updateNamesNoColumn};
}

// The table is built on the first call and kept to the end of the program, so references into it
// stay valid. As the function is inline, all test sources that include it share one table, and it
// can be used while tests are still being registered.
inline const std::vector<TStatementFamily>& StatementFamilies()
{
    // Tests that walk the table see only what is listed here, and nothing fails to compile when a
    // class is left out, so a new statement class has to be added by hand. Pass true when its
    // update has no column to write, as for the completion group codes and the resource group
    // allocations.
    static const std::vector<TStatementFamily> families = {
        Family<TICDCLINumbersUpdates>(),
        Family<TICDDDINumbersUpdates>(),
        Family<TICDSkillDetailsUpdates>(),
        Family<TICDAgentDetailsUpdates>(),
        Family<TICDAgentSkillsUpdates>(),
        Family<TICDAgentForwardingUpdates>(),
        Family<TICDAgentOptionsUpdates>(),
        Family<TICDQueueDetailsUpdates>(),
        Family<TICDQueueOverflowUpdates>(),
        Family<TICDQueueSkillsUpdates>(),
        Family<TICDReasonCodesUpdates>(),
        Family<TICDReasonCodeTypeUpdates>(),
        Family<TICDSiteDetailsUpdates>(),
        Family<TICDDefaultDetailsUpdates>(),
        Family<TICDMainDevicesUpdates>(),
        Family<TICDBHHeaderUpdates>(),
        Family<TICDBHItemUpdates>(),
        Family<TICDPageGroupUpdates>(),
        Family<TICDQueueFiltersUpdates>(),
        Family<TICDQueueFilterItemsUpdates>(),
        Family<TICDQueueMessagesUpdates>(),
        Family<TExtSourceHeaderUpdates>(),
        Family<TExtSourcePropertyUpdates>(),
        Family<TExtSourceMappingUpdates>(),
        Family<TExtSourceRuleHeaderUpdates>(),
        Family<TExtSourceRuleGroupUpdates>(),
        Family<TExtSourceRuleItemUpdates>(),
        Family<TICDContactHeaderUpdates>(),
        Family<TICDContactNumbersUpdates>(),
        Family<TICDContactInfoUpdates>(),
        Family<TICDCallLinkDetailsUpdates>(),
        Family<TICDDirectoryGroupUpdates>(),
        Family<TICDDirectoryGroupNumberUpdates>(),
        Family<TICDDirectoryGroupAllocationUpdates>(),
        Family<TICDCompletionGroupUpdates>(),
        Family<TICDCompletionGroupCodeUpdates>(true),
        Family<TICDCallCompletionDetailsUpdates>(),
        Family<TContactPropertyUpdates>(),
        Family<TContactItemUpdates>(),
        Family<TMessageGroupUpdates>(),
        Family<TMessageGroupItemUpdates>(),
        Family<TPresenceStatusUpdates>(),
        Family<TContactStatusUpdates>(),
        Family<TDirectoryRegionUpdates>(),
        Family<TDirectoryBranchUpdates>(),
        Family<TDirectoryDepartmentUpdates>(),
        Family<TDirectoryBrachQueueUpdates>(),
        Family<TResourceGroupUpdates>(),
        Family<TResourceAccessGroupUpdates>(),
        Family<TResourceAccessInternalUpdates>(),
        Family<TResourceGroupAllocationUpdates>(true),
        Family<TEnvironmentPropertyUpdates>(),
        Family<TICDNotesKeywordUpdates>(),
        Family<TICDSpeedDialsUpdates>(),
        Family<TICDSkillTemplateUpdates>(),
        Family<TICDSkillTemplateItemUpdates>(),
        Family<TCommunityDetailUpdate>(),
        Family<TCommunityElementUpdate>(),
        Family<TCommunityItemUpdate>(),
        Family<TPermissionPropertyUpdate>(),
        Family<TPermissionGroupUpdate>(),
        Family<TPermissionGroupItemUpdate>(),
        Family<TPermissionGroupInstanceUpdate>(),
    };
    return families;
}

}  // namespace server::testing
