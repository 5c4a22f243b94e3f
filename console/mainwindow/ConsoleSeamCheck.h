// The console's start-up check of its hooks. Once the main window has made
// its components, every hook that one component fills for another is bound,
// or is marked optional (with the reason) where it is declared. A console
// with a needed hook unbound would run with a part of it silently dead, so
// the program refuses to start and names the hook.
// Main thread only.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace console {

class TConsoleForm;

// The exit code of a console that refused to start on an unbound hook.
constexpr int kUnboundSeamsExitCode = 3;

// "Owner.Member" of each needed hook that is unbound, and "Owner" of each
// component the running console needs that was not made.
std::vector<std::string> UnboundConsoleSeams(TConsoleForm& form);

// The check as the program runs it, after a successful start and before the
// event loop: 0 when every needed hook is bound (the console log records
// it); otherwise "Start-up stopped: <hook> is not bound" for each, on `err`
// and in the console log, and kUnboundSeamsExitCode.
int CheckConsoleSeams(TConsoleForm& form, std::ostream& err);

}  // namespace console
