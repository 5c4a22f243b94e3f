// The process-wide diagnostic step number of the configuration's and the
// realtime state's construction and destruction: each keeps it current as it
// goes, so that a failure during either can be located ("DCEx=" in the run
// error file).
#pragma once

#include <cstdint>

namespace server {

void SetDiagnosticStep(int32_t step);
int32_t DiagnosticStep();

}  // namespace server
