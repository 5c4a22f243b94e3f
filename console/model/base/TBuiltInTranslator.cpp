/*
 * Serves interface texts from tables compiled into the program through include files. Rows picks
 * the table of a language, IndexOf turns the tables into hash maps at the first lookup, and Text
 * searches the map of its own language. Tables and maps are function-local statics, built once
 * under C++'s thread-safe initialisation and not changed afterwards, so references to them stay
 * valid.
 */
#include "console/model/base/TBuiltInTranslator.h"

#include <array>
#include <unordered_map>

namespace console {

namespace {

using TRows = std::vector<TBuiltInTranslator::TRow>;

// One function per language, each holding that language's rows.
#define BRENVO_WORDING(id, text) {#id, text},
// The macro makes a pair of each entry: the identifier, spelled as a string by #id, and its
// wording. The table is built at the first call, and later calls return the same one.
const TRows& French()
{
    static const TRows rows = {
#include "console/model/base/InterfaceTextsFrench.inc"
    };
    return rows;
}

const TRows& German()
{
    static const TRows rows = {
#include "console/model/base/InterfaceTextsGerman.inc"
    };
    return rows;
}

const TRows& Spanish()
{
    static const TRows rows = {
#include "console/model/base/InterfaceTextsSpanish.inc"
    };
    return rows;
}

const TRows& Italian()
{
    static const TRows rows = {
#include "console/model/base/InterfaceTextsItalian.inc"
    };
    return rows;
}

const TRows& Danish()
{
    static const TRows rows = {
#include "console/model/base/InterfaceTextsDanish.inc"
    };
    return rows;
}

const TRows& Finnish()
{
    static const TRows rows = {
#include "console/model/base/InterfaceTextsFinnish.inc"
    };
    return rows;
}

const TRows& Dutch()
{
    static const TRows rows = {
#include "console/model/base/InterfaceTextsDutch.inc"
    };
    return rows;
}

const TRows& Norwegian()
{
    static const TRows rows = {
#include "console/model/base/InterfaceTextsNorwegian.inc"
    };
    return rows;
}

const TRows& Swedish()
{
    static const TRows rows = {
#include "console/model/base/InterfaceTextsSwedish.inc"
    };
    return rows;
}

const TRows& Portuguese()
{
    static const TRows rows = {
#include "console/model/base/InterfaceTextsPortuguese.inc"
    };
    return rows;
}
#undef BRENVO_WORDING

const TRows& Empty()
{
    // Rows returns a reference, so even "no table" needs an object that outlives the call.
    static const TRows rows;
    return rows;
}

using TIndex = std::unordered_map<std::string_view, std::string_view>;

const TIndex& IndexOf(int language)
{
    // The first call builds the maps of all languages together, whichever one is asked for.
    // emplace keeps the first row if an identifier is listed twice.
    static const std::array<TIndex, TBuiltInTranslator::LanguageCount> indexes = [] {
        std::array<TIndex, TBuiltInTranslator::LanguageCount> all;
        for (int i = 0; i < TBuiltInTranslator::LanguageCount; ++i)
            for (const auto& [id, text] : TBuiltInTranslator::Rows(i)) all[size_t(i)].emplace(id, text);
        return all;
    }();
    static const TIndex none;
    // The range is tested before the cast: -1 as size_t would be a huge index.
    return language >= 0 && language < TBuiltInTranslator::LanguageCount ? indexes[size_t(language)] : none;
}

}  // namespace

const std::vector<TBuiltInTranslator::TRow>& TBuiltInTranslator::Rows(int language)
{
    switch (language) {
    case 1: return French();
    case 2: return German();
    case 3: return Spanish();
    case 4: return Italian();
    case 5: return Danish();
    case 6: return Finnish();
    case 7: return Dutch();
    case 8: return Norwegian();
    case 9: return Swedish();
    case 10: return Portuguese();
    default: return Empty();
    }
}

std::string TBuiltInTranslator::Text(std::string_view identifier) const
{
    const TIndex& index = IndexOf(language_);
    const auto it = index.find(identifier);
    return it == index.end() ? std::string() : std::string(it->second);
}

}  // namespace console
