// GP_DisplaySalutation: an inbound queue call that starts ringing at the
// console has its call filter's salutation shown, when the operator wants
// salutations and the filter has one. The window is asked after the event
// (WM_SHOWSALUTATIONFORM with the filter); the window shows the filter's
// text only while the filter is still one of the directory's.
// Main thread only.
#pragma once

#include "console/link/TICDAgent.h"
#include "console/model/TConsoleContext.h"

#include <cstdint>

namespace console {

class TDirectory;
struct TCallFilter;

// True when the message was posted.
bool GP_DisplaySalutation(TConsoleContext& ctx, const TICDAgentProperties& event, const TDirectory* directory);

// The call filter a posted WM_SHOWSALUTATIONFORM names, when the directory
// still holds it; none otherwise (the pointer is only compared).
const TCallFilter* SalutationFilter(const TDirectory& directory, intptr_t wParam);

}  // namespace console
