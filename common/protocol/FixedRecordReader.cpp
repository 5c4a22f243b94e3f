/*
 * Picks a record's layout by the type in its own header, then lets that layout drive the reading.
 */
#include "common/protocol/FixedRecordReader.h"

#include "common/protocol/ServerFixedRecords.h"

namespace common {

bool ReadFixedRecord(std::string_view in, TFixedRecord& record)
{
    TRecordHeader header;
    if (!DecodeRecordHeader(in, header)) return false;
    const TFixedRecordLayout* layout = FixedRecordLayout(header.RecordType);
    // The null test must come first, as the layout is dereferenced.
    return layout && ReadFixedRecordIn(in, *layout, record);
}

}  // namespace common
