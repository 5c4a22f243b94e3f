#include "common/locale/LocaleCompare.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace common {

namespace {

// Case is ignored, accents are not: secondary strength. Punctuation is not
// ignorable, so in string sort a hyphen is a symbol before the letters.
struct TCollation {
    std::string locale;
    std::unique_ptr<icu::Collator> collator;       // case ignored
    std::unique_ptr<icu::Collator> caseCollator;  // case regarded
};

std::string EnvironmentLocale()
{
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            std::string text(value);
            const auto dot = text.find_first_of(".@");
            if (dot != std::string::npos) text.erase(dot);
            if (text != "C" && text != "POSIX") return text;
            break;
        }
    }
    return "en_US";
}

std::unique_ptr<icu::Collator> MakeCollator(const std::string& locale,
                                            icu::Collator::ECollationStrength strength = icu::Collator::SECONDARY)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale::createCanonical(locale.c_str()), status));
    if (U_FAILURE(status) || !collator) return nullptr;
    collator->setStrength(strength);
    collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
    collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    if (U_FAILURE(status)) return nullptr;
    return collator;
}

std::once_flag g_once;
TCollation g_collation;
std::atomic<uint64_t> g_generation{0};

const icu::Collator& Collator(bool regardCase = false)
{
    std::call_once(g_once, [] {
        if (!g_collation.collator) {
            g_collation.locale = EnvironmentLocale();
            g_collation.collator = MakeCollator(g_collation.locale);
            g_collation.caseCollator = MakeCollator(g_collation.locale, icu::Collator::TERTIARY);
            if (!g_collation.collator || !g_collation.caseCollator) {
                g_collation.locale = "en_US";
                g_collation.collator = MakeCollator(g_collation.locale);
                g_collation.caseCollator = MakeCollator(g_collation.locale, icu::Collator::TERTIARY);
            }
        }
    });
    return regardCase ? *g_collation.caseCollator : *g_collation.collator;
}

int Collate(std::string_view a, std::string_view b, bool regardCase = false)
{
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = Collator(regardCase).compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    return result == UCOL_LESS ? -1 : (result == UCOL_EQUAL ? 0 : 1);
}

bool IsWordSortIgnored(char c) { return c == '-' || c == '\''; }

std::string WithoutWordSortIgnored(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (!IsWordSortIgnored(c)) out.push_back(c);
    }
    return out;
}

// The first bytes of the text's collation key, made from the UTF-8 text
// only as far as they need (a long padded text costs its first characters,
// not all of them); as CollationKeyPrefix. The bytes are those of the whole
// key, which ends with a zero byte the part leaves out.
int KeyPrefix(const icu::Collator& collator, std::string_view text, uint8_t* out, int size)
{
    if (text.size() > static_cast<size_t>(INT32_MAX)) return 0;
    UCharIterator iterator;
    uiter_setUTF8(&iterator, text.data(), static_cast<int32_t>(text.size()));
    uint32_t state[2] = {0, 0};
    UErrorCode status = U_ZERO_ERROR;
    std::memset(out, 0, static_cast<size_t>(size));
    // The C interface reads the collator without changing it.
    const int32_t made = ucol_nextSortKeyPart(const_cast<icu::Collator&>(collator).toUCollator(), &iterator, state,
                                              out, size, &status);
    if (U_FAILURE(status) || made < 0) return 0;
    if (made < size) {
        out[made] = 0;
        return made + 1;
    }
    return size + 1;
}

}  // namespace

TCollationKeyKind CollationKeyKindOf(TCompareFunc compare)
{
    if (compare == &AnsiCompareText) return TCollationKeyKind::Word;
    if (compare == &GP_String_AnsiCompareText) return TCollationKeyKind::String;
    return TCollationKeyKind::None;
}

int CollationKeyPrefix(TCollationKeyKind kind, std::string_view text, bool marked, uint8_t* out, int size)
{
    if (size <= 0) return 0;
    switch (kind) {
    case TCollationKeyKind::None: return 0;
    case TCollationKeyKind::String: return KeyPrefix(Collator(), text, out, size);
    case TCollationKeyKind::Word:
        // As AnsiCompareTextMarked: the texts without the set-aside
        // characters first; the whole texts break ties.
        if (!marked) return KeyPrefix(Collator(), text, out, size);
        return KeyPrefix(Collator(), WithoutWordSortIgnored(text), out, size);
    }
    return 0;
}

uint64_t CollationGeneration() { return g_generation.load(std::memory_order_acquire); }

bool HasWordSortIgnored(std::string_view text)
{
    if (text.empty()) return false;
    return std::memchr(text.data(), '-', text.size()) != nullptr ||
           std::memchr(text.data(), '\'', text.size()) != nullptr;
}

int AnsiCompareText(std::string_view a, std::string_view b)
{
    return AnsiCompareTextMarked(a, HasWordSortIgnored(a), b, HasWordSortIgnored(b));
}

int AnsiCompareTextMarked(std::string_view a, bool aMarked, std::string_view b, bool bMarked)
{
    if (!aMarked && !bMarked) return Collate(a, b);
    const int primary = Collate(WithoutWordSortIgnored(a), WithoutWordSortIgnored(b));
    if (primary != 0) return primary;
    return Collate(a, b);
}

int GP_String_AnsiCompareText(std::string_view a, std::string_view b) { return Collate(a, b); }

int AnsiCompareStr(std::string_view a, std::string_view b)
{
    const int r = Collate(a, b, true);
    if (r != 0) return r;
    // Texts the collation holds equal but that differ (for example in
    // ignorable characters) still differ with regard to case: byte order.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool SetCollationLocale(const std::string& locale)
{
    Collator();  // the first use's initialisation must not overwrite the choice
    // The same locale again keeps its collators, and the keys made with them.
    if (locale == g_collation.locale) return true;
    auto collator = MakeCollator(locale);
    auto caseCollator = MakeCollator(locale, icu::Collator::TERTIARY);
    if (!collator || !caseCollator) return false;
    g_collation.collator = std::move(collator);
    g_collation.caseCollator = std::move(caseCollator);
    g_collation.locale = locale;
    g_generation.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

std::string CollationLocale()
{
    Collator();
    return g_collation.locale;
}

}  // namespace common
