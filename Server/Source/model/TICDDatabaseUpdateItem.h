// The statement objects' base lives in common/sql, shared with the directory
// service; the server names it here as before.
#pragma once

#include "Server/Source/model/TFixedText.h"
#include "common/sql/TICDDatabaseUpdateItem.h"

namespace server {

using common::TDBUpdateType;
using common::dbInsert;
using common::dbUpdate;
using common::dbDelete;
using common::dbNone;
using common::TICDDatabaseUpdateItem;
using common::QuoteText;
using common::IntToSQL;
using common::DateTimeToSQL;
using common::StatusTimeToSQL;
using common::FlagToYN;

}  // namespace server
