/*
 * Keeps the step number in one atomic that any thread may set or read.
 */
#include "Server/Source/model/DiagnosticStep.h"

#include <atomic>

namespace server {

namespace {
std::atomic<int32_t> g_step{0};
}

// Relaxed order makes the number itself consistent but orders no other memory around it.
void SetDiagnosticStep(int32_t step) { g_step.store(step, std::memory_order_relaxed); }
int32_t DiagnosticStep() { return g_step.load(std::memory_order_relaxed); }

}  // namespace server
