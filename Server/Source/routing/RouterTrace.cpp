#include "Server/Source/routing/RouterTrace.h"

#include <cstdint>
#include <cstdio>

namespace server {

std::string TraceFields(std::initializer_list<std::string> fields)
{
    std::string line;
    for (const std::string& f : fields) {
        if (!line.empty()) line += ',';
        line += '"';
        line += f;
        line += '"';
    }
    return line;
}

std::string CTTraceFields(std::initializer_list<std::string> fields) { return "CT>" + TraceFields(fields); }

std::string Unsigned32(int32_t value) { return std::to_string(static_cast<uint32_t>(value)); }

std::string HexSuffix(int32_t value)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, " [0x%08X]", static_cast<uint32_t>(value));
    return buf;
}

}  // namespace server
