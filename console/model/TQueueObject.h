// TQueueObject: one line of the queues list box: a queue the operator serves,
// its queued calls (owned, in priority order), its call colour (owned) and
// its statistics. The all-queues object is one too, whose call list refers
// to every queued call without owning them. Guarded by the queues list's
// locks.
#pragma once

#include "console/model/TCallObject.h"
#include "console/model/TQCallColoursList.h"

#include <cstdint>
#include <memory>
#include <string>

namespace console {

class TQueueObject {
public:
    TQueueObject(std::string reference, std::string name, std::string loginStateText, int32_t queueType,
                 int32_t colour, bool ownsCalls);
    ~TQueueObject();
    TQueueObject(const TQueueObject&) = delete;
    TQueueObject& operator=(const TQueueObject&) = delete;

    // Frees the owned calls, last first (a referring list is only emptied).
    void ClearCalls();
    void SetState(int32_t state)
    {
        State = state;
        StateCopy = state;
    }

    std::string Reference;
    std::string Name;
    std::string LoginStateText;  // "Logged In" or "Logged Out"
    TCallPriorityList Calls;
    std::unique_ptr<TQCallColour> Colour;
    int32_t QueueType = -1;
    int32_t State = -1;
    int32_t StateCopy = -1;
    int32_t CallsAbandoned = 0;
    int32_t LoggedInOperators = 0;
    int32_t AvailableOperators = 0;

private:
    bool ownsCalls_;
};

}  // namespace console
