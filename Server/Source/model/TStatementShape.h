// The statement shapes live in common/sql, shared with the directory service;
// the server names them here as before.
#pragma once

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TICDDatabaseUpdateItem.h"
#include "common/sql/TStatementShape.h"

namespace server {

using common::TDateTime;
using common::TValueKind;
using common::TMarker;
using common::TColumnRole;
using common::TFieldRef;
using common::FieldRefOf;
using common::FieldWidth;
using common::TStatementColumn;
using common::TStatementShape;
using common::RenderValue;
using common::ParseValueKind;
using common::ParseValueKinds;
using common::MemberColumn;
using common::FixedColumn;
using common::TColumnModifiers;
using common::TShapeBuilder;
using common::TShapedUpdate;
using common::TShapedParentUpdate;

}  // namespace server
