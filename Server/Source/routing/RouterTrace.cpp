/*
 * Builds the text of trace lines and writes none itself; callers join the field helpers' results
 * through TraceFields.
 */
#include "Server/Source/routing/RouterTrace.h"

#include <cstdint>
#include <cstdio>

#include "Server/Source/routing/TICDCallItem.h"

namespace server {

std::string TraceFields(std::initializer_list<std::string> fields)
{
    std::string line;
    for (const std::string& f : fields) {
        // An empty field still adds its two quotes, so an empty line can only mean the first
        // field: {"A", ""} gives "A","".
        if (!line.empty()) line += ',';
        line += '"';
        line += f;
        line += '"';
    }
    return line;
}

std::string CallField(const TICDCallItem* call) { return call ? "C:" + std::to_string(call->CallID) : "C:Nil"; }

std::string CallIndexField(const TICDCallItem* call)
{
    return call ? "CI:" + std::to_string(call->CallIndex()) : "CI:Nil";
}

std::string CTTraceFields(std::initializer_list<std::string> fields) { return "CT>" + TraceFields(fields); }

// The cast wraps negatives: -1 becomes 4294967295.
std::string Unsigned32(int32_t value) { return std::to_string(static_cast<uint32_t>(value)); }

std::string HexSuffix(int32_t value)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, " [0x%08X]", static_cast<uint32_t>(value));
    return buf;
}

std::string RtcField(int32_t result)
{
    // The suffix takes 14 characters and a terminator; -1 gives Rtc=-1, [0xFFFFFFFF].
    char buf[24];
    std::snprintf(buf, sizeof buf, ", [0x%08X]", static_cast<uint32_t>(result));
    return "Rtc=" + std::to_string(result) + buf;
}

}  // namespace server
