/*
 * Checks a set of display texts that is blank until UpdateStrings fills it, English by default,
 * and overridden text by text when a translator is passed. The texts are read both as fields and
 * by identifier through Find. Filling again has to start afresh, neither building on the previous
 * texts nor keeping an earlier translation.
 */
#include "console/model/base/TStringConstants.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace console {
namespace {

class TFakeTranslator : public ITextTranslator {
public:
    std::map<std::string, std::string, std::less<>> cells;
    std::string Text(std::string_view identifier) const override
    {
        // A missing cell and a cell stored empty give the same answer, so the caller cannot tell
        // them apart.
        auto it = cells.find(identifier);
        return it == cells.end() ? std::string() : it->second;
    }
};

TEST(TStringConstants, EmptyUntilTheFirstFillThenEnglish)
{
    TStringConstants texts;
    EXPECT_TRUE(texts.strALL_QUEUES_TEXT.empty());
    texts.UpdateStrings();
    EXPECT_EQ(texts.strALL_QUEUES_TEXT, "All Queues");
    EXPECT_EQ(texts.strLOST_CONNECTION, "server: %s connection lost. Retry log on?");
    // Blanks at either end belong to the text.
    EXPECT_EQ(texts.strSECOND, " Second");
    EXPECT_EQ(texts.strON_BUSY, "On Busy: ");
    EXPECT_EQ(texts.strENSURE_SERVER_ACTIVE,
              "Please ensure the server is active, and the logging in\r\ninformation is correct.");
    EXPECT_EQ(texts.strPRIMARY_SERVER, "Primary Server: \"%s\"");
}

TEST(TStringConstants, EveryIdentifierIsFilledAndUnique)
{
    TStringConstants texts;
    texts.UpdateStrings();
    const auto& ids = TStringConstants::Identifiers();
    EXPECT_EQ(ids.size(), 511u);
    // The set drops duplicates, so equal sizes mean that no identifier is listed twice.
    std::set<std::string_view> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size());
    for (std::string_view id : ids) {
        // An ASSERT, because the next check dereferences the pointer.
        ASSERT_NE(texts.Find(id), nullptr) << id;
        EXPECT_FALSE(texts.Find(id)->empty()) << id;
        EXPECT_EQ(id.substr(0, 3), "str");
    }
    EXPECT_EQ(texts.Find("strNO_SUCH_TEXT"), nullptr);
}

TEST(TStringConstants, DueToReasonIsFramedAfreshByEveryFill)
{
    TStringConstants texts;
    texts.UpdateStrings();
    // The second fill would frame the text twice if it were built on its own previous value.
    texts.UpdateStrings();
    EXPECT_EQ(texts.strDUE_TO_REASON, "\r\rThe following error was returned:\r");
}

TEST(TStringConstants, TranslatorCellsWinAndEmptyCellsFallBackToEnglish)
{
    TFakeTranslator german;
    german.cells["strSAYS_TEXT"] = "%s sagt:";
    german.cells["strEMAIL_SUBJECT_TEXT"] = "";
    TStringConstants texts;
    texts.UpdateStrings(&german);
    EXPECT_EQ(texts.strSAYS_TEXT, "%s sagt:");
    EXPECT_EQ(texts.strEMAIL_SUBJECT_TEXT, "Call from %s @ %s on %s");
    texts.UpdateStrings();
    EXPECT_EQ(texts.strSAYS_TEXT, "%s says:");
}

}  // namespace
}  // namespace console
