#include "common/locale/LocaleCompare.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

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

bool HasWordSortIgnored(std::string_view text)
{
    return std::memchr(text.data(), '-', text.size()) != nullptr ||
           std::memchr(text.data(), '\'', text.size()) != nullptr;
}

std::string WithoutWordSortIgnored(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (!IsWordSortIgnored(c)) out.push_back(c);
    }
    return out;
}

// Appends the collation's key of the text, with its closing zero byte (the
// key holds no other zero byte). Ill-formed UTF-8 reads as U+FFFD, as it
// does when texts are collated.
void AppendCollationKey(std::string_view text, std::string& key)
{
    thread_local std::vector<char16_t> wide;
    thread_local std::vector<uint8_t> bytes;
    if (wide.size() < text.size() + 1) wide.resize(text.size() + 1);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) length = 0;
    const icu::Collator& collator = Collator();
    if (bytes.size() < text.size() * 3 + 16) bytes.resize(text.size() * 3 + 16);
    int32_t needed = collator.getSortKey(wide.data(), length, bytes.data(), static_cast<int32_t>(bytes.size()));
    if (needed > static_cast<int32_t>(bytes.size())) {
        bytes.resize(static_cast<size_t>(needed));
        needed = collator.getSortKey(wide.data(), length, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    if (needed <= 0 || needed > static_cast<int32_t>(bytes.size())) {
        // No key (not for a valid collator): an empty one.
        key.push_back('\0');
        return;
    }
    // Copied at its length: a list keeps many thousand keys.
    key.append(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(needed));
}

// Word sort: the key of the text without hyphens and apostrophes, then,
// for a text that has any, the key of the text itself (a tie-break; a text
// without them is its own tie-break).
void WordSortKey(std::string_view text, std::string& key)
{
    key.clear();
    if (!HasWordSortIgnored(text)) {
        AppendCollationKey(text, key);
        return;
    }
    AppendCollationKey(WithoutWordSortIgnored(text), key);
    AppendCollationKey(text, key);
}

void StringSortKey(std::string_view text, std::string& key)
{
    key.clear();
    AppendCollationKey(text, key);
}

}  // namespace

TSortKeyFunc SortKeyFor(TCompareFunc compare)
{
    if (compare == &AnsiCompareText) return &WordSortKey;
    if (compare == &GP_String_AnsiCompareText) return &StringSortKey;
    return nullptr;
}

int CompareSortKeys(const std::string& a, const std::string& b)
{
    // Each key is one or two zero-terminated parts; a missing second part
    // is the first one again.
    const int first = std::strcmp(a.c_str(), b.c_str());
    if (first != 0) return first < 0 ? -1 : 1;
    const size_t split = std::strlen(a.c_str()) + 1;
    const char* secondA = split < a.size() ? a.c_str() + split : a.c_str();
    const char* secondB = split < b.size() ? b.c_str() + split : b.c_str();
    if (secondA == a.c_str() && secondB == b.c_str()) return 0;
    const int second = std::strcmp(secondA, secondB);
    return second < 0 ? -1 : (second == 0 ? 0 : 1);
}

int AnsiCompareText(std::string_view a, std::string_view b)
{
    if (!HasWordSortIgnored(a) && !HasWordSortIgnored(b)) return Collate(a, b);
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
    auto collator = MakeCollator(locale);
    auto caseCollator = MakeCollator(locale, icu::Collator::TERTIARY);
    if (!collator || !caseCollator) return false;
    g_collation.collator = std::move(collator);
    g_collation.caseCollator = std::move(caseCollator);
    g_collation.locale = locale;
    return true;
}

std::string CollationLocale()
{
    Collator();
    return g_collation.locale;
}

}  // namespace common
