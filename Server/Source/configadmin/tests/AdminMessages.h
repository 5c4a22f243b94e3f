// Short forms of what the configuration administration tests receive and
// send, shared by their fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Server/Source/configadmin/RecordChange.h"
#include "common/protocol/ClientRecords.h"

namespace server::testing {

// One received message in short: "2:<code>", "33:<reference>",
// "233:<type>/<state>/<primary>/<secondary>", else its type.
inline std::string Brief(const std::string& m)
{
    if (m.size() < 8) return "<short>";
    const uint16_t type = common::GetUInt16(m, 0);
    if (type == 2) return "2:" + std::to_string(common::GetUInt16(m, 8));
    if (type == 33) return "33:" + common::GetFixedText(m, 8, 10);
    if (type == 233) {
        const auto change = DecodeRecordChange(m);
        if (!change) return "233:<malformed>";
        return "233:" + std::to_string(change->EventType) + "/" + std::to_string(change->EventDataState) + "/" +
               change->EventUniqueRef + "/" + change->EventSecondaryUniqueRef;
    }
    return std::to_string(type);
}

// A request record of `size` bytes: its header, then zeros.
inline std::string Header(uint16_t type, int32_t invokeId, size_t size)
{
    std::string out;
    common::AppendRecordHeader(out, {type, 0, static_cast<uint32_t>(invokeId)});
    out.resize(size, '\0');
    return out;
}

inline void PutText(std::string& record, size_t offset, const std::string& text)
{
    std::copy(text.begin(), text.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace server::testing
