// TICDServer: what the receive walk reads for the handlers of the
// completion code assignment (240) and the external source deletions (616,
// 620, 622), which the request dispatcher runs.
#include "Server/Source/clients/TICDServer.h"

#include "common/protocol/ClientRecords.h"

namespace server {

int TICDServer::NextAssignedCompletionCodes(std::string& text)
{
    try {
        if (DataCursorCount <= 0 || DataCursorPosition == 0) return 1;
        const std::string_view record = DataCursorRecord;
        size_t position = DataCursorPosition;
        // A length or a text running past the record ends the reading:
        // nothing outside the received record is read.
        if (position + 4 > record.size()) {
            ClearDataCursor();
            return 1;
        }
        const auto length = static_cast<int32_t>(common::GetUInt32(record, position));
        position += 4;
        if (length > 0 && static_cast<size_t>(length) > record.size() - position) {
            ClearDataCursor();
            return 1;
        }
        text = length > 0 ? std::string(record.substr(position, static_cast<size_t>(length))) : std::string();
        if (length > 0) position += static_cast<size_t>(length);
        DataCursorPosition = position;
        if (--DataCursorCount == 0) ClearDataCursor();
        return 0;
    } catch (...) {
        return 1;
    }
}

bool TICDServer::ReadExternalSourceReferences(uint16_t type, std::string_view record)
{
    size_t position = common::RecordHeaderSize;
    // One byte-prefixed text; false when it runs past the record.
    const auto next = [&](std::string& out) {
        if (position >= record.size()) return false;
        const size_t length = static_cast<uint8_t>(record[position++]);
        if (length > record.size() - position) return false;
        out.assign(record.substr(position, length));
        position += length;
        return true;
    };
    std::string primary;
    std::string secondary;
    std::string third;
    if (!next(primary) || !next(secondary)) return false;
    if (type == 620 && !next(third)) return false;
    if (type == 622) {
        if (record.size() - position < 4) return false;
        third = std::to_string(static_cast<int32_t>(common::GetUInt32(record, position)));
    }
    CurrentPrimaryReference = primary;
    CurrentSecondaryReference = secondary;
    CurrentThirdReference = third;
    return true;
}

}  // namespace server
