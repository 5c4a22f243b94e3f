// The texts and small computations that the router notification handlers
// share: names of the router's enumerations as the traces print them, the
// history's reason and link codes, and whole-second time arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/platform/TDateTime.h"

namespace server::notifications {

// A name from the table, or "? [n]" when n lies outside it.
std::string EnumName(int32_t value, std::initializer_list<const char*> names);

std::string QueueTypeText(int32_t type);
std::string AgentCallEventText(int32_t event);
std::string RouteReasonText(int32_t reason);
std::string CallStateText(int32_t state);
std::string CompletionTypeText(int32_t type);
std::string ClientTypeText(int32_t type);
std::string CauseCodeText(int32_t cause);

// The reason code and reason reference of a routing row; false for a reason
// without one (16 and values outside the table).
bool RouteReasonCodes(int32_t reason, std::string& code, std::string& reference);
// The reason code and reference of an expired offer by expiry kind.
bool ExpiryReasonCodes(int32_t kind, std::string& code, std::string& reference);
// The link code of a queue of this link type; empty for other types.
std::string QueueLinkCode(int32_t linkType);

// A date-time as whole seconds (rounded); the difference of two such.
int64_t WholeSeconds(common::TDateTime t);
int32_t WholeSecondsBetween(common::TDateTime later, common::TDateTime earlier);
inline bool IsSet(common::TDateTime t) { return t.Value != 0.0; }
// A header text column that holds no value yet (empty or a lone TAB).
bool Unset(std::string_view column);

}  // namespace server::notifications
