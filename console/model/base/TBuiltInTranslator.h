// TBuiltInTranslator: the console's built-in wording of the interface texts
// in one of its languages other than English, numbered as the console's
// language list: 1 French, 2 German, 3 Spanish, 4 Italian, 5 Danish,
// 6 Finnish, 7 Dutch, 8 Norwegian, 9 Swedish, 10 Portuguese (0 English has
// no wording of its own here: the table's English column). An identifier a
// language has no wording for gives an empty text, which the fill shows in
// English. Used when no language file stands beside the program.
//
// Immutable tables; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/model/base/TStringConstants.h"

namespace console {

class TBuiltInTranslator final : public ITextTranslator {
public:
    static constexpr int LanguageCount = 11;

    explicit TBuiltInTranslator(int language) : language_(language) {}
    std::string Text(std::string_view identifier) const override;

    // The rows of one language: identifier and wording, in table order;
    // empty for English and for a number outside the list.
    using TRow = std::pair<std::string_view, std::string_view>;
    static const std::vector<TRow>& Rows(int language);

private:
    int language_;
};

}  // namespace console
