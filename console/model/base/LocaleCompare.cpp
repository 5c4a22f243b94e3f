#include "console/model/base/LocaleCompare.h"

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace console {

namespace {

struct TMadePrefix {
    std::string Text;
    uint64_t Generation = 0;
    common::TCollationKeyKind Kind = common::TCollationKeyKind::None;
    bool Marked = false;
    int Size = 0;
    int Length = 0;
    std::array<uint8_t, 32> Bytes{};
};

// One place per hash of the text: a later text of the same place takes it.
// Enough places that a download slice's texts (a few hundred in each of
// the two panes' lists) mostly stay until they are met again.
constexpr size_t MadePlaces = 4096;

}  // namespace

int RecentCollationKeyPrefix(common::TCollationKeyKind kind, std::string_view text, bool marked, uint8_t* out,
                             int size)
{
    if (size <= 0 || static_cast<size_t>(size) > TMadePrefix{}.Bytes.size()) {
        return common::CollationKeyPrefix(kind, text, marked, out, size);
    }
    thread_local std::unique_ptr<std::array<TMadePrefix, MadePlaces>> made;
    if (!made) made = std::make_unique<std::array<TMadePrefix, MadePlaces>>();
    const uint64_t generation = common::CollationGeneration();
    TMadePrefix& place = (*made)[std::hash<std::string_view>{}(text) % MadePlaces];
    if (place.Length != 0 && place.Generation == generation && place.Kind == kind && place.Marked == marked &&
        place.Size == size && place.Text == text) {
        std::memcpy(out, place.Bytes.data(), static_cast<size_t>(size));
        return place.Length;
    }
    const int length = common::CollationKeyPrefix(kind, text, marked, out, size);
    // A failure (no prefix) is not kept: the next try makes it again.
    if (length == 0) return 0;
    place.Text.assign(text);
    place.Generation = generation;
    place.Kind = kind;
    place.Marked = marked;
    place.Size = size;
    place.Length = length;
    std::memcpy(place.Bytes.data(), out, static_cast<size_t>(size));
    return length;
}

}  // namespace console
