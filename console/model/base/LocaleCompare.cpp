#include "console/model/base/LocaleCompare.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace console {

namespace {

// ---- plain texts ------------------------------------------------------------
//
// Under most locales a text of ASCII characters has a collation key that is
// each character's primary weight in turn, then the level separator and one
// byte counting the characters (all of common secondary weight): no
// contraction joins two of them, no lead byte is compressed, and the
// completely ignorable controls add nothing. Such a text's prefix is then
// made from a table of the characters' weights instead of by the collation.
// The table is read from the collation itself, character by character, and
// is used only where the collation makes the same key as the table for
// every pair of characters and tailors no string of them: anything else
// (Danish "aa", Slovak "ch", a locale whose keys are laid out otherwise)
// takes the collation's own keys.

constexpr uint8_t LevelSeparator = 0x01;
constexpr uint8_t CommonSecondary = 0x05;
// The longest run of common secondary weights one byte counts.
constexpr int CommonRunBytes = 0x21;
// The room a table-made prefix may have (the keys checked are this long).
constexpr int PlainRoom = 32;
// A character whose key is not one primary weight of up to four bytes and
// a common secondary weight, nor nothing (completely ignorable).
constexpr uint8_t NotPlain = 0xFF;

struct TPlainWeights {
    // Whether the table may make prefixes under its locale at all.
    bool Usable = false;
    // Per ASCII character: the bytes of its primary weight (0: ignorable),
    // or NotPlain.
    std::array<uint8_t, 128> Length{};
    std::array<std::array<uint8_t, 4>, 128> Primary{};
    // No ASCII character is NotPlain.
    bool AllPlain = false;
};

// Whether every byte of the text is ASCII (eight at a time).
bool IsAscii(std::string_view text)
{
    const char* at = text.data();
    size_t left = text.size();
    uint64_t high = 0;
    for (; left >= 8; at += 8, left -= 8) {
        uint64_t word;
        std::memcpy(&word, at, sizeof word);
        high |= word;
    }
    for (; left > 0; ++at, --left) high |= static_cast<unsigned char>(*at);
    return (high & 0x8080808080808080ULL) == 0;
}

// The prefix of an ASCII text from the table, as common::CollationKeyPrefix
// gives it; -1 where the text is not plain (a byte outside ASCII, or a
// character the table does not weigh). `setAside`: the word sort's '-' and
// '\'' are left out first.
int PlainKeyPrefix(const TPlainWeights& weights, std::string_view text, bool setAside, uint8_t* out, int size)
{
    if (!IsAscii(text)) return -1;
    // Each weight is copied whole (four bytes) and the next one written
    // after its own length.
    uint8_t key[PlainRoom + 8];
    int written = 0;
    int weighted = 0;
    size_t at = 0;
    for (; at < text.size() && written < size; ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (setAside && (c == '-' || c == '\'')) continue;
        const uint8_t length = weights.Length[c];
        if (length == NotPlain) return -1;
        if (length == 0) continue;
        ++weighted;
        std::memcpy(key + written, weights.Primary[c].data(), 4);
        written += length;
    }
    // The rest of a long text (a padded sort key) changes nothing in the
    // prefix once it is full, but for a character the table does not weigh.
    if (!weights.AllPlain) {
        for (; at < text.size(); ++at) {
            const auto c = static_cast<unsigned char>(text[at]);
            if (setAside && (c == '-' || c == '\'')) continue;
            if (weights.Length[c] == NotPlain) return -1;
        }
    }
    if (written < size) {
        key[written++] = LevelSeparator;
        if (weighted > 0) {
            // A run too long for one byte is counted over several, which
            // the table does not make; the prefix never reaches it (each
            // character has a primary byte at least), but such a text would
            // go to the collation rather than be guessed.
            if (weighted > CommonRunBytes) return -1;
            if (written < size) key[written] = static_cast<uint8_t>(CommonSecondary + weighted - 1);
            ++written;
        }
    }
    if (written >= size) {
        std::memcpy(out, key, static_cast<size_t>(size));
        return size + 1;
    }
    std::memcpy(out, key, static_cast<size_t>(written));
    std::memset(out + written, 0, static_cast<size_t>(size - written));
    return written + 1;
}

struct TKey {
    std::array<uint8_t, PlainRoom> Bytes{};
    int Length = 0;
    bool operator==(const TKey&) const = default;
};

TKey CollationKey(std::string_view text)
{
    TKey key;
    key.Length = common::CollationKeyPrefix(common::TCollationKeyKind::String, text, false, key.Bytes.data(), PlainRoom);
    return key;
}

TKey TableKey(const TPlainWeights& weights, std::string_view text)
{
    TKey key;
    key.Length = PlainKeyPrefix(weights, text, false, key.Bytes.data(), PlainRoom);
    return key;
}

// Whether the locale's tailoring names a string of two or more ASCII
// characters (a contraction, or a character after a context): the table
// cannot know what it weighs. The pairs are checked apart; this finds the
// longer ones.
bool TailorsPlainStrings(const std::string& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale::createCanonical(locale.c_str()), status));
    if (U_FAILURE(status) || !collator) return true;
    USet* tailored = ucol_getTailoredSet(collator->toUCollator(), &status);
    if (U_FAILURE(status) || !tailored) return true;
    bool plain = false;
    const int32_t items = uset_getItemCount(tailored);
    for (int32_t i = 0; i < items && !plain; ++i) {
        UChar32 first = 0;
        UChar32 last = 0;
        std::array<UChar, 64> text{};
        UErrorCode itemStatus = U_ZERO_ERROR;
        const int32_t length =
            uset_getItem(tailored, i, &first, &last, text.data(), static_cast<int32_t>(text.size()), &itemStatus);
        // A range of characters (length 0) is weighed by the table's own
        // reading; a string too long for the buffer is taken as plain.
        if (length == 0) continue;
        if (U_FAILURE(itemStatus) || length > static_cast<int32_t>(text.size())) {
            plain = true;
            break;
        }
        plain = true;
        for (int32_t at = 0; at < length; ++at) plain = plain && text[static_cast<size_t>(at)] < 0x80;
    }
    uset_close(tailored);
    return plain;
}

std::unique_ptr<TPlainWeights> ReadPlainWeights(const std::string& locale)
{
    auto weights = std::make_unique<TPlainWeights>();
    for (int c = 0; c < 128; ++c) {
        const char text = static_cast<char>(c);
        const TKey key = CollationKey(std::string_view(&text, 1));
        const auto at = static_cast<size_t>(c);
        weights->Length[at] = NotPlain;
        // The separator alone: nothing weighed.
        if (key.Length == 2 && key.Bytes[0] == LevelSeparator) {
            weights->Length[at] = 0;
            continue;
        }
        // Primary bytes, the separator, one common secondary weight, and
        // the key's end.
        const int primary = key.Length - 3;
        if (primary < 1 || primary > 4) continue;
        const auto p = static_cast<size_t>(primary);
        bool plain = key.Bytes[p] == LevelSeparator && key.Bytes[p + 1] == CommonSecondary;
        for (size_t i = 0; i < p; ++i) plain = plain && key.Bytes[i] > LevelSeparator;
        if (!plain) continue;
        weights->Length[at] = static_cast<uint8_t>(primary);
        std::memcpy(weights->Primary[at].data(), key.Bytes.data(), p);
    }
    weights->AllPlain = std::find(weights->Length.begin(), weights->Length.end(), NotPlain) == weights->Length.end();
    if (TailorsPlainStrings(locale)) return weights;
    // Every pair, and runs of one character up to past the room, as the
    // collation makes them.
    for (int a = 0; a < 128; ++a) {
        if (weights->Length[static_cast<size_t>(a)] == NotPlain) continue;
        for (int b = 0; b < 128; ++b) {
            if (weights->Length[static_cast<size_t>(b)] == NotPlain) continue;
            const char pair[2] = {static_cast<char>(a), static_cast<char>(b)};
            if (!(TableKey(*weights, std::string_view(pair, 2)) == CollationKey(std::string_view(pair, 2)))) {
                return weights;
            }
        }
        for (size_t n = 3; n <= PlainRoom + 2; ++n) {
            const std::string run(n, static_cast<char>(a));
            if (!(TableKey(*weights, run) == CollationKey(run))) return weights;
        }
    }
    weights->Usable = true;
    return weights;
}

// The table of the collation's locale under that generation, read once per
// locale (a locale chosen again finds its table).
const TPlainWeights& PlainWeights(uint64_t generation)
{
    struct TCurrent {
        uint64_t Generation;
        const TPlainWeights* Weights;
    };
    thread_local TCurrent current{~uint64_t{0}, nullptr};
    if (current.Weights && current.Generation == generation) return *current.Weights;
    // Guards the tables read so far; never held while another lock of the
    // console is taken (reading a table takes only the collation library's).
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<TPlainWeights>> read;
    const std::string locale = common::CollationLocale();
    std::lock_guard<std::mutex> lock(mutex);
    auto& weights = read[locale];
    if (!weights) weights = ReadPlainWeights(locale);
    current = {generation, weights.get()};
    return *weights;
}

// ---- texts met again --------------------------------------------------------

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

bool PlainTextsKeyedByTable() { return PlainWeights(common::CollationGeneration()).Usable; }

int RecentCollationKeyPrefix(common::TCollationKeyKind kind, std::string_view text, bool marked, uint8_t* out,
                             int size)
{
    if (size <= 0 || static_cast<size_t>(size) > TMadePrefix{}.Bytes.size()) {
        return common::CollationKeyPrefix(kind, text, marked, out, size);
    }
    const uint64_t generation = common::CollationGeneration();
    if (kind != common::TCollationKeyKind::None && size <= PlainRoom) {
        const TPlainWeights& weights = PlainWeights(generation);
        if (weights.Usable) {
            const int length =
                PlainKeyPrefix(weights, text, kind == common::TCollationKeyKind::Word && marked, out, size);
            if (length >= 0) return length;
        }
    }
    thread_local std::unique_ptr<std::array<TMadePrefix, MadePlaces>> made;
    if (!made) made = std::make_unique<std::array<TMadePrefix, MadePlaces>>();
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
