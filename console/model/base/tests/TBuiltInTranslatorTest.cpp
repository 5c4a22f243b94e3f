/*
 * Checks the built-in wordings against the English table. ShapeOf reduces a text to the features a
 * translation has to share with its English original, and the first test compares these row by
 * row. The others look up a sample text in each language and fill a TStringConstants to see the
 * fallback to English.
 */
#include "console/model/base/TBuiltInTranslator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace console {
namespace {

// What a translation must keep of the English wording: the placeholders in
// their order, the blanks at either end, the line breaks and the "&"
// mnemonics.
struct TShape {
    std::string Placeholders;
    size_t Leading = 0, Trailing = 0, Breaks = 0, Mnemonics = 0;
    bool operator==(const TShape&) const = default;
};

// Lets a failed comparison print the two shapes in readable form.
std::ostream& operator<<(std::ostream& os, const TShape& s)
{
    return os << "{" << s.Placeholders << " lead " << s.Leading << " trail " << s.Trailing << " breaks " << s.Breaks
              << " & " << s.Mnemonics << "}";
}

// For "%s dit:" this gives the placeholders "s" and zero for the counts. Only %s and %d are
// collected, so another format letter would go unnoticed.
TShape ShapeOf(std::string_view text)
{
    TShape s;
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty text.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%' && (text[i + 1] == 's' || text[i + 1] == 'd')) s.Placeholders += text[i + 1];
    s.Leading = text.find_first_not_of(' ');
    // A text of blanks only counts them all as leading and, below, as trailing too.
    if (s.Leading == std::string_view::npos) s.Leading = text.size();
    const size_t last = text.find_last_not_of(' ');
    // For "ab" and two blanks, the size is 4 and last is 1, so 4 - 1 - 1 = 2.
    s.Trailing = last == std::string_view::npos ? text.size() : text.size() - 1 - last;
    for (size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2)) ++s.Breaks;
    for (char c : text) s.Mnemonics += c == '&';
    return s;
}

TEST(TBuiltInTranslator, EveryWordingKeepsTheShapeOfItsEnglishText)
{
    // Starts at 1 because English, number 0, has no rows.
    for (int language = 1; language < TBuiltInTranslator::LanguageCount; ++language) {
        SCOPED_TRACE(language);
        std::set<std::string_view> seen;
        for (const auto& [id, text] : TBuiltInTranslator::Rows(language)) {
            SCOPED_TRACE(std::string(id));
            const std::string_view english = TStringConstants::EnglishText(id);
            ASSERT_FALSE(english.empty()) << "not an identifier of the table";
            EXPECT_TRUE(seen.insert(id).second) << "listed twice";
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(ShapeOf(text), ShapeOf(english)) << text;
        }
    }
}

TEST(TBuiltInTranslator, EveryLanguageHasTheWholeTableAndTheWordingOfTheExampleRow)
{
    // Indexed by language number; the empty first entry stands for English and is not compared.
    const char* const says[] = {"", "%s dit:", "%s sagt:", "%s dice:", "%s dice:", "%s siger:",
                                "%s sanoo:", "%s zegt:", "%s sier:", "%s s\u00e4ger:", "%s diz:"};
    for (int language = 1; language < TBuiltInTranslator::LanguageCount; ++language) {
        SCOPED_TRACE(language);
        EXPECT_EQ(TBuiltInTranslator(language).Text("strSAYS_TEXT"), says[language]);
        // Only texts that read the same in the language may be left out.
        EXPECT_GE(TBuiltInTranslator::Rows(language).size(), TStringConstants::Identifiers().size() - 12);
    }
}

TEST(TBuiltInTranslator, FillsInTheLanguageAndShowsEnglishWhereItHasNoWording)
{
    TStringConstants texts;
    const TBuiltInTranslator french(1);
    texts.UpdateStrings(&french);
    EXPECT_EQ(texts.strOS_LOGGEDOUT, "D\u00e9connect\u00e9.");
    EXPECT_EQ(texts.strSAYS_TEXT, "%s dit:");
    EXPECT_EQ(texts.strDDI_TEXT, "DDI");  // no wording of its own
    EXPECT_EQ(texts.strDUE_TO_REASON, "\r\rL'erreur suivante a \u00e9t\u00e9 renvoy\u00e9e :\r");

    // English and numbers outside the list have no wording: English.
    for (int language : {0, -1, TBuiltInTranslator::LanguageCount}) {
        // LanguageCount is the first number past the end, -1 the first before the start.
        EXPECT_TRUE(TBuiltInTranslator::Rows(language).empty());
        const TBuiltInTranslator none(language);
        // The texts still hold the French wording in the first round, so finding English shows
        // that the fill replaced it.
        texts.UpdateStrings(&none);
        EXPECT_EQ(texts.strOS_LOGGEDOUT, "Logged Out.");
    }
}

}  // namespace
}  // namespace console
