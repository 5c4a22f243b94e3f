// The SQL of one contact update: its values go into the contact table's
// shared statement class, so the directory service writes its rows with the
// same statements (and the same quoting of every value) as the server.
#pragma once

#include <memory>
#include <string>

#include "common/sql/TStatementShape.h"
#include "dirsync/engine/source/SynchUpdates.h"

namespace dirsync {

// The statement object of the item: every field copied with its
// not-supplied marker kept, the action from the update type, DeleteAll as
// the delete of every row of the contact. A row that links to a header
// takes the header's Contact_Unique_Ref (the key the writer gave it).
std::unique_ptr<common::TShapedUpdate> ShapedStatementOf(const TSynchUpdateItem& item);

// The contact a statement belongs to; empty when it names none.
std::string ContactOfStatement(const TSynchUpdateItem& item);
// The statement text for the item's update type; empty for utNone.
std::string SynchStatementSQL(const TSynchUpdateItem& item);

}  // namespace dirsync
