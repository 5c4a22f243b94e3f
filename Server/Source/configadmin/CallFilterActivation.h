// Switching one queue filter item on and off in the router's filter groups,
// shared by the filter item requests (a change while the server runs) and
// the start-up (every filter of the loaded configuration), so that both file
// an item the same way.
//
// Callers hold the routing lock (it is recursive: an agent filter looks its
// owner's queue up under it again); the filter groups take their own locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

class TBaseQueue;
class TICDEnvironment;
class TICDQueueFilterItem;
class TICDStaticDetails;

enum TCallFilterActivation : uint8_t {
    cfaActivated = 0,
    cfaRefused = 1,           // a kind with a value refused by the call filter groups, or an exception
    cfaAlreadyActive = 2,     // nothing changed
    cfaNoOwnerQueue = 3,      // owner unknown, not live, or live with a class the kind does not take
    cfaUnknownType = 4,
    cfaRefusedSingle = 5,     // a single kind whose slot is taken, or a data kind refused
    cfaWrongProcessType = 6,  // the owner queue's medium does not fit the kind
};

// Whether the filter type (Filter_Type) is one the router takes.
bool IsCallFilterType(std::string_view code);
// Whether the filter type fills one slot of the router (a
// second item of it is refused), rather than a list.
bool IsSingleCallFilterType(std::string_view code);

// Files the item; links the router's filter item and the configuration
// item both ways on success. Never throws: an exception gives cfaRefused
// with its text in `failure` (when given).
uint8_t ActivateCallFilterItem(TICDEnvironment& router, TICDStaticDetails& configuration, TICDQueueFilterItem& item,
                               std::string* failure = nullptr);
// Takes the item's router filter item out and clears the link: 0 removed,
// 1 not active, 2 an exception (its text in `failure`).
uint8_t DeactivateCallFilterItem(TICDEnvironment& router, TICDQueueFilterItem& item, std::string* failure = nullptr);

}  // namespace server
