/*
 * Looks up a record type in a constant table and works out how many bytes to step over it.
 * FindServerRecord turns the type into a table entry, and MeasureServerRecord applies that entry's
 * rule to the bytes left in the message. A caller walks a message by finding, measuring and
 * advancing by the step, so an unknown type or a result other than Ok ends the walk. There is no
 * mutable state, and the entries live as long as the program.
 */
#include "common/protocol/ServerRecordCatalogue.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <string>

#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/TICDServerInformation.h"
#include "common/protocol/TICDUsrTxtMsg.h"

namespace common {

namespace {

using R = TServerLengthRule;

// Ascending by type.
constexpr TServerRecordInfo Catalogue[] = {
    {1, 12, R::Fixed},
    {2, 12, R::Fixed},
    {3, 728, R::Fixed},
    {4, 728, R::Fixed},
    {7, 60, R::Fixed},
    {8, 140, R::Fixed},
    {9, 112, R::Fixed},
    {10, 116, R::Fixed},
    {11, 32, R::Fixed},
    {14, 24, R::Fixed},
    {17, 44, R::Length, 28, 8},
    {18, 72, R::Fixed},
    {19, 44, R::Fixed},
    {20, 8, R::Component},
    {24, 152, R::Fixed},
    {26, 20, R::Component},
    {33, 20, R::Fixed},
    {61, 8, R::Fixed},
    {62, 8, R::Fixed},
    {63, 496, R::Fixed},
    {64, 32, R::Fixed},
    {65, 396, R::Fixed},
    {66, 32, R::Fixed},
    {67, 108, R::Fixed},
    {68, 704, R::Fixed},
    {69, 92, R::Fixed},
    {70, 28, R::Fixed},
    {71, 152, R::Fixed},
    {72, 144, R::Fixed},
    {73, 92, R::Fixed},
    {74, 160, R::Fixed},
    {75, 568, R::Fixed},
    {76, 16, R::Length, 8, 8},
    {77, 16, R::Length, 8, 8},
    {78, 16, R::Length, 8, 8},
    {79, 8, R::Fixed},
    {80, 8, R::Fixed},
    {81, 8, R::Fixed},
    {82, 28, R::Fixed},
    {83, 68, R::Fixed},
    {84, 348, R::Fixed},
    {85, 172, R::Fixed},
    {86, 188, R::Fixed},
    {87, 64, R::Fixed},
    {88, 24, R::Fixed},
    {90, 40, R::Fixed},
    {91, 36, R::Fixed},
    {92, 20, R::Length, 8, 0},
    {93, 188, R::Fixed},
    {96, 44, R::Length, 28, 8},
    {101, 64, R::Fixed},
    {107, 56, R::Fixed},
    {108, 44, R::Fixed},
    {116, 116, R::Fixed},
    {117, 40, R::Fixed},
    {122, 16, R::TextReply},
    {127, 8, R::Fixed},
    {128, 8, R::Fixed},
    {129, 8, R::Fixed},
    {130, 92, R::Fixed},
    {136, 20, R::Fixed},
    {142, 44, R::Fixed},
    {143, 112, R::Fixed},
    {150, 80, R::Fixed},
    {151, 28, R::Fixed},
    {152, 72, R::Fixed},
    {153, 32, R::Fixed},
    {154, 16, R::Length, 12, 16},
    {170, 16, R::Length, 12, 0},
    {171, 16, R::Length, 12, 0},
    {175, 100, R::Fixed},
    {176, 76, R::Fixed},
    {177, 340, R::Fixed},
    {184, 28, R::Fixed},
    {189, 328, R::Fixed},
    {192, 184, R::Fixed},
    {193, 16, R::Length, 12, 16},
    {196, 16, R::Length, 12, 16},
    {199, 16, R::Length, 12, 0},
    {200, 16, R::Length, 12, 0},
    {201, 16, R::Length, 12, 0},
    {202, 16, R::Length, 12, 0},
    {212, 16, R::Length, 12, 16},
    {213, 16, R::Length, 8, 0},
    {214, 16, R::Length, 8, 0},
    {215, 16, R::Length, 8, 0},
    {216, 16, R::Length, 8, 0},
    {217, 16, R::Length, 8, 0},
    {218, 16, R::Length, 8, 0},
    {219, 16, R::Length, 8, 0},
    {224, 12, R::Length, 8, 12},
    {230, 92, R::Fixed},
    {231, 104, R::Fixed},
    {232, 28, R::Fixed},
    {233, 8, R::Rest},
    {241, 12, R::Length, 8, 12},
    {250, 40, R::Fixed},
    {256, 8, R::Fixed},
    {310, 16, R::Length, 12, 16},
    {311, 16, R::Length, 12, 16},
    {316, 16, R::Length, 12, 16},
    {320, 16, R::Length, 12, 16},
    {323, 16, R::Length, 12, 16},
    {324, 16, R::Length, 12, 0},
    {325, 16, R::Length, 12, 0},
    {326, 40, R::Fixed},
    {327, 16, R::Length, 12, 0},
    {605, 128, R::Fixed},
    {606, 16, R::Length, 8, 16},
    {607, 16, R::Length, 8, 16},
    {610, 88, R::Fixed},
    {623, 16, R::Length, 8, 16},
    {624, 16, R::Length, 8, 16},
    {625, 16, R::Length, 8, 16},
    {626, 16, R::Length, 8, 16},
    {628, 384, R::Fixed},
};

}  // namespace

std::span<const TServerRecordInfo> ServerRecordCatalogue()
{
    return {std::begin(Catalogue), std::size(Catalogue)};
}

// Binary search, so the table must stay sorted by type without duplicates; an entry added out of
// order could make it or its neighbours impossible to find. Type 155 lands on the entry for 170,
// differs from it and gives nullptr; a type above 628 lands on the end.
const TServerRecordInfo* FindServerRecord(uint16_t type)
{
    const auto* end = std::end(Catalogue);
    const auto* it = std::lower_bound(std::begin(Catalogue), end, type,
                                      [](const TServerRecordInfo& info, uint16_t t) { return info.Type < t; });
    return it != end && it->Type == type ? it : nullptr;
}

// Writes the step only when the result is Ok; after Short or BadLength it keeps the caller's old
// value. For entries of the table an Ok step covers at least the head, so a loop over a message
// moves forward each time.
TRecordDecode MeasureServerRecord(std::string_view rest, const TServerRecordInfo& info, size_t& step)
{
    // The head must be present before a rule reads from it: in the table, each length field ends
    // within Size, for example offset 12 plus 4 bytes in a 16-byte head.
    if (rest.size() < info.Size || rest.size() < RecordHeaderSize) return TRecordDecode::Short;
    switch (info.Rule) {
    case R::Fixed: step = info.Size; return TRecordDecode::Ok;
    case R::Rest: step = rest.size(); return TRecordDecode::Ok;
    case R::Length: {
        // The field is taken as signed and added in 64 bits, so a value near the 32-bit limit
        // cannot wrap into a small length. Plus covers what the field leaves out: for type 154 a
        // field of 20 gives 20 + 16 = 36 bytes, while for type 92 Plus is 0 and the field is the
        // whole length.
        const int64_t length = int64_t{static_cast<int32_t>(GetUInt32(rest, info.LengthOffset))} + info.Plus;
        // The lower bound comes first, so the cast to unsigned sees no negative number.
        if (length < int64_t{info.Size} || static_cast<uint64_t>(length) > rest.size()) return TRecordDecode::BadLength;
        step = static_cast<size_t>(length);
        return TRecordDecode::Ok;
    }
    case R::TextReply: {
        const size_t text = GetUInt16(rest, 12);
        // With a 16-byte head and a text length of 10, the step is 26 when 26 bytes are left, but
        // 16 when only 20 are.
        step = info.Size + text <= rest.size() ? info.Size + text : info.Size;
        return TRecordDecode::Ok;
    }
    case R::Component: {
        // Set before the image is tried, so a different sub-code or an unreadable image consumes
        // the rest of the message and still returns Ok.
        step = rest.size();
        if (GetUInt16(rest, 2) != rscData) return TRecordDecode::Ok;
        TICDServerInformation information;
        TICDUsrTxtMsg message;
        // The image is decoded only to learn its length; both objects are discarded on return.
        TStreamComponent& image = info.Type == 20 ? static_cast<TStreamComponent&>(information) : message;
        size_t consumed = 0;
        std::string error;
        const auto* bytes = reinterpret_cast<const uint8_t*>(rest.data()) + info.Size;
        if (ReadComponentImage(image, std::span<const uint8_t>(bytes, rest.size() - info.Size), consumed, error))
            step = info.Size + consumed;
        return TRecordDecode::Ok;
    }
    }
    return TRecordDecode::BadLength;
}

}  // namespace common
