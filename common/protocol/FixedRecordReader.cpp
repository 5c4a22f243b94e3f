#include "common/protocol/FixedRecordReader.h"

#include <string>

#include "common/protocol/ClientRecords.h"

namespace common {

bool ReadFixedRecord(std::string_view in, TFixedRecord& record)
{
    TRecordHeader header;
    if (!DecodeRecordHeader(in, header)) return false;
    const TFixedRecordLayout* layout = FixedRecordLayout(header.RecordType);
    if (!layout || in.size() < layout->Size) return false;
    record.Header = header;
    record.Fields.clear();
    for (const TFixedField& f : layout->Fields) {
        switch (f.Kind) {
        case TFixedFieldKind::Text: record.Fields.push_back(GetFixedText(in, f.Offset, f.Width)); break;
        case TFixedFieldKind::YN: record.Fields.emplace_back(1, in[f.Offset]); break;
        case TFixedFieldKind::Int32:
            record.Fields.push_back(std::to_string(static_cast<int32_t>(GetUInt32(in, f.Offset))));
            break;
        }
    }
    return true;
}

}  // namespace common
