// The clear-down of the console's lists after a logout or a lost
// connection: a fixed order of steps, each guarded on its own, so that an
// exception ends only the step it came from (logged) and the next step
// still runs; a clear-down asked for while one runs (from a box's or an
// event's nested loop) returns at once.
// Main thread only.
#pragma once

#include "console/model/TConsoleContext.h"

#include <functional>
#include <string>
#include <vector>

namespace console {

struct TClearDownStep {
    std::string Name;
    std::function<void()> Run;
};

class TClearDown {
public:
    // Runs the steps in order; false (nothing run) when a clear-down is
    // already under way.
    bool Run(TConsoleContext& ctx, const std::vector<TClearDownStep>& steps);
    bool Running() const { return running_; }

private:
    bool running_ = false;
};

}  // namespace console
