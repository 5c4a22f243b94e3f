#include "console/model/TQueueObject.h"

namespace console {

TQueueObject::TQueueObject(std::string reference, std::string name, std::string loginStateText, int32_t queueType,
                           int32_t colour, bool ownsCalls)
    : Reference(std::move(reference)),
      Name(std::move(name)),
      LoginStateText(std::move(loginStateText)),
      Colour(std::make_unique<TQCallColour>(Reference, colour)),
      QueueType(queueType),
      ownsCalls_(ownsCalls)
{
}

// The call list itself goes; its calls are freed by whoever owns them.
TQueueObject::~TQueueObject() = default;

void TQueueObject::ClearCalls()
{
    if (ownsCalls_) {
        for (auto it = Calls.rbegin(); it != Calls.rend(); ++it) delete *it;
    }
    Calls.clear();
}

}  // namespace console
