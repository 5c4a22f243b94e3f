/*
 * Walks a record set row by row, guided by the field list that RecordSetLayout gives for the
 * record type. Open has to succeed before Next yields a row, and the caller's bytes must stay
 * alive meanwhile, as only a view is kept. Texts are copied into the row.
 */
#include "common/protocol/TRecordSetReader.h"

#include <string>

namespace common {

bool TRecordSetReader::Open(std::string_view record)
{
    *this = TRecordSetReader();
    if (!DecodeRecordHeader(record, header_) || record.size() < RecordSetHeaderSize) return false;
    layout_ = RecordSetLayout(header_.RecordType);
    if (!layout_) return false;
    // The layout decides which of the two header places, offset 8 or 12, holds the row count.
    rows_ = layout_->LengthFirst ? GetUInt32(record, 12) : GetUInt32(record, 8);
    body_ = record;
    at_ = RecordSetHeaderSize;
    return true;
}

bool TRecordSetReader::Next(TSetRow& row)
{
    if (!layout_ || overrun_ || read_ >= rows_) return false;
    using S = TSetFieldKind;
    // Works on a local offset that is stored only after the whole row, so after an overrun
    // Position() still points to the start of the broken row.
    size_t at = at_;
    row.clear();
    const auto fail = [&] {
        overrun_ = true;
        row.clear();
        return false;
    };
    for (const TSetField& f : layout_->Fields) {
        const auto has = [&](size_t n) { return body_.size() - at >= n; };
        switch (f.Kind) {
        case S::ShortText: {
            if (!has(1)) return fail();
            const size_t n = static_cast<uint8_t>(body_[at]);
            ++at;
            if (!has(n)) return fail();
            row.emplace_back(std::string(body_.substr(at, n)));
            at += n;
            break;
        }
        case S::LongText: {
            if (!has(4)) return fail();
            const auto n = static_cast<int32_t>(GetUInt32(body_, at));
            at += 4;
            // A zero or negative length counts as an empty text, which keeps -1 from turning into
            // a huge size.
            const size_t len = n > 0 ? static_cast<size_t>(n) : 0;
            if (!has(len)) return fail();
            row.emplace_back(std::string(body_.substr(at, len)));
            at += len;
            break;
        }
        case S::Code:
            if (!has(1)) return fail();
            row.emplace_back(int64_t(static_cast<uint8_t>(body_[at])));
            at += 1;
            break;
        case S::Int32:
            if (!has(4)) return fail();
            row.emplace_back(int64_t(static_cast<int32_t>(GetUInt32(body_, at))));
            at += 4;
            break;
        case S::Int16:
            if (!has(2)) return fail();
            // Unlike Int32, this stays unsigned: FF FF gives 65535.
            row.emplace_back(int64_t(GetUInt16(body_, at)));
            at += 2;
            break;
        }
    }
    at_ = at;
    ++read_;
    return true;
}

}  // namespace common
