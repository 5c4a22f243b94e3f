// Registry files come from people's editors: whatever the bytes, the parser
// answers with data or an error, and what the writer makes of parsed data
// reads back to the same file.
#include "common/platform/RegistryText.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    common::TRegistryData parsed;
    common::TRegistryParseError error;
    if (!common::ParseRegistryText(std::string(reinterpret_cast<const char*>(data), size), parsed, error)) {
        if (error.Line < 1 || error.Message.empty()) std::abort();
        return 0;
    }
    const std::string written = common::FormatRegistryText(parsed);
    common::TRegistryData again;
    if (!common::ParseRegistryText(written, again, error)) std::abort();
    if (common::FormatRegistryText(again) != written) std::abort();
    return 0;
}
