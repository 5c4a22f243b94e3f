// TRecordSetReader: reads the rows of one record set (76, 77, 78, 170, 324,
// 325, 327) one at a time, for a receiver that hands each row on as it comes.
// It is given exactly the set's bytes; a row that runs past them ends the
// reading there (the rows before it stand), and a claimed row count never
// makes it allocate anything.
//
// A value type of the codec; no I/O, no locks, never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/protocol/ConfigFetchRecords.h"

namespace common {

class TRecordSetReader {
public:
    // Opens the set at the front of `record` (its bytes only). False for an
    // unknown type or fewer bytes than the 16-byte head.
    bool Open(std::string_view record);
    const TRecordHeader& Header() const { return header_; }
    // The count the head claims.
    uint32_t Rows() const { return rows_; }
    // Reads the next row: false when every claimed row was read or the row
    // runs past the set (Overrun() tells which).
    bool Next(TSetRow& row);
    bool Overrun() const { return overrun_; }
    // Offset of the first byte after the rows read so far.
    size_t Position() const { return at_; }

private:
    std::string_view body_;
    const TRecordSetLayout* layout_ = nullptr;
    TRecordHeader header_;
    uint32_t rows_ = 0;
    uint32_t read_ = 0;
    size_t at_ = 0;
    bool overrun_ = false;
};

}  // namespace common
