/*
 * Takes directory searches from a pane's typed text to the rows it is shown. StartSubsetSearch
 * hands over a request, RunPass carries out a search, and the result reaches the pane's
 * ResultMethod only when ProcessPending runs the main loop's tasks. Tests that pass false as the
 * last constructor argument call RunPass themselves, so they can cancel a search or change the
 * directory between the steps. The one that passes true leaves the searches to run on their own.
 * Two tests skip this path: one calls the static search methods directly, the other resolves
 * search columns.
 */
#include "console/model/TSearchColumns.h"
#include "console/model/TSearchThread.h"
#include "console/model/testing/DirectoryFixture.h"
#include "console/model/testing/LoggingModelFixture.h"

#include "common/platform/TMessageLoop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

namespace console {
namespace {

using testing::TDirectoryFixture;
using Names = std::vector<std::string>;

class TSearchThreadTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no search is judged when the
    // en_US collation cannot be set.
    void SetUp() override { ASSERT_TRUE(SetCollationLocale("en_US")); }
};

// A directory pane's search context over the fixture's internal list, with
// the results it was shown.
struct TPane {
    // The context keeps pointers into the fixture, so the fixture must outlive the pane.
    explicit TPane(TDirectoryFixture& f)
    {
        context.SortList = &f.dir->Internal;
        context.DefaultColumn = f.catalogues->Columns.FindByDefaultText(f.texts.strLAST_NAME_TEXT);
        // The lambda captures this, so a pane must stay where it was built; a copy's ResultMethod
        // would still fill the first pane. Each result adds one entry to all three vectors, so the
        // same index in shown, texts and filtered belongs to one result. Rows are kept as
        // reference strings and stay readable after a contact is removed.
        context.ResultMethod = [this](const TSearchResult& result) {
            Names rows;
            for (int i = 0; i < result.Count(); ++i) rows.push_back(result.Row(i)->NumberRef);
            shown.push_back(rows);
            texts.push_back(result.SearchText);
            filtered.push_back(result.Filter != nullptr);
        };
    }
    // Replaces whatever was typed before. Empty text leaves no edit at all, which asks for the
    // base list, and the column is then unused and may be null.
    void Type(const TDisplayColumn* column, std::string text)
    {
        context.Edits.clear();
        if (!text.empty()) context.Edits.push_back({std::move(text), column});
    }

    // Searches are started and cancelled by this object's address, so two panes count as two
    // separate requesters.
    TSearchInfo context;
    std::vector<Names> shown;
    std::vector<std::string> texts;
    std::vector<bool> filtered;
};

// The names overlap on purpose: "Le" matches C1, C2 and C3, "lee" only C1 and C2, and "moss" only
// C4. C1 also has Robert as alternate first name, so "rob" reaches it twice, and it has the one
// number with a hyphen.
void AddPeople(TDirectoryFixture& f)
{
    f.Contact("C1", {{"FIRST_NAME", "Rob"}, {"LAST_NAME", "Lee"}});
    f.Item("C1", "ALTERNATE_FIRST_NAME", "Robert", "A1");
    f.Contact("C2", {{"FIRST_NAME", "Ann"}, {"LAST_NAME", "Leeds"}});
    f.Contact("C3", {{"FIRST_NAME", "Eve"}, {"LAST_NAME", "Lewis"}});
    f.Contact("C4", {{"FIRST_NAME", "Bo"}, {"LAST_NAME", "Moss"}});
    f.Number("C1", "N1", 1, "12-345", &f.dir->Internal);
    f.Number("C2", "N2", 1, "4002", &f.dir->Internal);
    f.Number("C3", "N3", 1, "4003", &f.dir->Internal);
    f.Number("C4", "N4", 1, "4004", &f.dir->Internal);
}

TEST_F(TSearchThreadTest, PrefixSearchesShowTheirHits)
{
    TDirectoryFixture f;
    AddPeople(f);
    common::TMessageLoop loop;
    const auto& t = f.texts;
    const auto& columns = f.catalogues->Columns;
    struct TCase {
        std::string column;
        std::string text;
        bool showDuplicates;
        Names rows;
    } cases[] = {
        {t.strLAST_NAME_TEXT, "lee", false, {"N1", "N2"}},
        {t.strLAST_NAME_TEXT, "Leeds", false, {"N2"}},
        {t.strLAST_NAME_TEXT, "Leedsx", false, {}},  // longer than every matching key
        {t.strLAST_NAME_TEXT, "zz", false, {}},      // the nearest is the last pair
        {t.strFIRST_NAME_TEXT, "rob", false, {"N1"}},
        {t.strFIRST_NAME_TEXT, "rob", true, {"N1", "N1"}},  // first and alternate first name
        {t.strNUMBER_TEXT, "400", false, {"N2", "N3", "N4"}},
        {t.strNUMBER_TEXT, "12-3", false, {"N1"}},
        {t.strNUMBER_TEXT, "1234", false, {}},
        {t.strKEYWORD_TEXT, "4003", false, {"N3"}},  // the extension is a keyword
        {t.strLAST_NAME_TEXT, "l*", false, {}},      // no wildcards
    };
    for (const auto& c : cases) {
        // A new search and pane for each case make shown[0] this case's own result. The fixture is
        // shared, so its filter state carries over from case to case.
        TSearchThread search(*f.dir, loop, "", "", false);
        TPane pane(f);
        const TDisplayColumn* column = columns.FindByDefaultText(c.column);
        pane.Type(column, c.text);
        search.StartSubsetSearch(&pane.context, f.dir->Internal.SearchIndex(column->GetColumnType()),
                                 &f.dir->Internal.Index(column->GetColumnType()), c.showDuplicates);
        ASSERT_TRUE(search.RunPass());
        loop.ProcessPending(0);
        ASSERT_EQ(pane.shown.size(), 1u) << c.text;
        // Multisets ignore the order of the rows but count repeats, so N1 twice is not equal to N1
        // once. That is what tells the two "rob" cases apart.
        std::multiset<std::string> got(pane.shown[0].begin(), pane.shown[0].end());
        EXPECT_EQ(got, std::multiset<std::string>(c.rows.begin(), c.rows.end())) << c.column << " " << c.text;
        // Holds for the cases without hits too: a search that finds nothing shows an empty
        // filtered list, not the base list.
        EXPECT_TRUE(pane.filtered[0]);
        EXPECT_TRUE(f.dir->Internal.FilterInUse[0]);
    }

    // With the search fields empty the pane shows its base list again; the
    // actions follow once the pane shows it.
    TSearchThread search(*f.dir, loop, "", "", false);
    TPane pane(f);
    std::vector<size_t> actionsAfter;
    // Records how many results the pane had when the callback ran. The 1 expected below proves
    // that ResultMethod came first; the other order would record 0.
    search.OnResultShown = [&] { actionsAfter.push_back(pane.shown.size()); };
    pane.Type(nullptr, "");
    // Without text there is nothing to look up, so the search index is null and only the base
    // index is given.
    search.StartSubsetSearch(&pane.context, nullptr, &f.dir->Internal.Index(KindLastName), false);
    ASSERT_TRUE(search.RunPass());
    loop.ProcessPending(0);
    ASSERT_EQ(pane.shown.size(), 1u);
    EXPECT_EQ(actionsAfter, std::vector<size_t>{1});
    // Compared as a plain vector, so here the order of the rows counts as well.
    EXPECT_EQ(pane.shown[0], (Names{"N1", "N2", "N3", "N4"}));
    EXPECT_FALSE(pane.filtered[0]);
    // The last case above left this flag set, so the empty search must have cleared it.
    EXPECT_FALSE(f.dir->Internal.FilterInUse[0]);
    EXPECT_EQ(f.dir->Internal.Filters[0].Count(), 0);
}

// The hyphen is dropped from both sides: the key 12-345 becomes 12345, and the three texts become
// 1234, 1234 and 123, each a prefix of it.
TEST_F(TSearchThreadTest, RemoveCharactersStripsTextAndKeys)
{
    TDirectoryFixture f;
    f.Contact("C1", {{"LAST_NAME", "Lee"}});
    f.Number("C1", "N1", 1, "12-345", &f.dir->Internal);
    common::TMessageLoop loop;
    const TDisplayColumn* number = f.catalogues->Columns.FindByDefaultText(f.texts.strNUMBER_TEXT);
    for (const char* text : {"12-34", "1234", "1-2-3"}) {
        TSearchThread search(*f.dir, loop, "Remove Characters", "-", false);
        TPane pane(f);
        pane.Type(number, text);
        search.StartSubsetSearch(&pane.context, f.dir->Internal.SearchIndex(KindNumber), nullptr, false);
        search.RunPass();
        loop.ProcessPending(0);
        ASSERT_EQ(pane.shown.size(), 1u);
        EXPECT_EQ(pane.shown[0], (Names{"N1"})) << text;
    }
}

// A failure inside a search method is written under the method's own name
// and ends the search with the hits found so far.
TEST_F(TSearchThreadTest, AFailingSearchIsLoggedUnderItsOwnNameAndKeepsItsHits)
{
    TDirectoryFixture f;
    AddPeople(f);
    // The process id keeps test processes running at the same time out of each other's folder; the
    // removal below clears what an earlier run may have left.
    const auto folder = std::filesystem::temp_directory_path() / ("search_log_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    TConsoleLog log;
    testing::OpenTestLog(log, folder);
    const TDirectoryIndex& lastNames = *f.dir->Internal.SearchIndex(KindLastName);
    for (const bool removeChars : {false, true}) {
        int calls = 0;
        // The second look at the list fails, after the first hit.
        const std::function<bool()> failing = [&calls]() -> bool {
            // Returning false lets the search go on. The counter is declared inside the loop, so
            // each of the two methods fails at its own second call.
            if (++calls == 2) throw std::runtime_error("out of room");
            return false;
        };
        TSearchHits hits;
        const bool done = removeChars ? TSearchThread::IgnoreInvalidCharSearch(lastNames, KindLastName, false, "Le",
                                                                               "-", failing, hits, &log)
                                      : TSearchThread::DefaultSearch(lastNames, KindLastName, false, "Le", failing,
                                                                     hits, &log);
        // A search cut short by an exception still reports true, so its caller treats the hits
        // gathered so far as a result.
        EXPECT_TRUE(done);
        // Three contacts match "Le", so a single hit shows that the search stopped at the
        // exception.
        EXPECT_EQ(hits.size(), 1u) << removeChars;
    }
    const std::string written = testing::ReadTestLog(log, folder);
    // The text is already in memory, so the log can be closed and its folder removed before the
    // checks.
    log.CloseLogs();
    std::filesystem::remove_all(folder);
    EXPECT_NE(written.find("\"EXCEPTION\",\"TSearchThread.DefaultSearch\",\"out of room\""), std::string::npos)
        << written;
    EXPECT_NE(written.find("\"TSearchThread.IgnoreInvalidCharSearch\",\"out of room\""), std::string::npos);
}

TEST_F(TSearchThreadTest, NewestRequestWinsAndAChangedDirectorySearchesAgain)
{
    TDirectoryFixture f;
    AddPeople(f);
    common::TMessageLoop loop;
    const TDisplayColumn* last = f.catalogues->Columns.FindByDefaultText(f.texts.strLAST_NAME_TEXT);
    TSearchThread search(*f.dir, loop, "", "", false);
    TPane pane(f);
    // Three requests from one context with no pass between them: each replaces the one before, so
    // the first RunPass searches for "Lew" and the second finds nothing to do.
    for (const char* text : {"L", "Le", "Lew"}) {
        pane.Type(last, text);
        search.StartSubsetSearch(&pane.context, f.dir->Internal.SearchIndex(KindLastName), nullptr, false);
    }
    ASSERT_TRUE(search.RunPass());
    EXPECT_FALSE(search.RunPass());
    loop.ProcessPending(0);
    ASSERT_EQ(pane.shown.size(), 1u);
    EXPECT_EQ(pane.texts[0], "Lew");
    EXPECT_EQ(pane.shown[0], (Names{"N3"}));

    // The contact found is removed before the result reaches the screen:
    // the stale result is dropped and the search runs again.
    pane.Type(last, "Lewis");
    search.StartSubsetSearch(&pane.context, f.dir->Internal.SearchIndex(KindLastName), nullptr, false);
    ASSERT_TRUE(search.RunPass());
    f.dir->Contacts->RemoveContact("C3");
    loop.ProcessPending(0);
    EXPECT_EQ(pane.shown.size(), 1u);
    EXPECT_EQ(search.Reruns(), 1u);
    // Dropping the stale result only queues the search again; it takes another pass and another
    // turn of the loop to show it.
    ASSERT_TRUE(search.RunPass());
    loop.ProcessPending(0);
    ASSERT_EQ(pane.shown.size(), 2u);
    // Lewis was the only match, so the repeated search shows an empty list as a second result.
    EXPECT_TRUE(pane.shown[1].empty());
}

TEST_F(TSearchThreadTest, ACancelledContextSeesNoLateResult)
{
    TDirectoryFixture f;
    AddPeople(f);
    common::TMessageLoop loop;
    const TDisplayColumn* last = f.catalogues->Columns.FindByDefaultText(f.texts.strLAST_NAME_TEXT);
    TSearchThread search(*f.dir, loop, "", "", false);
    TPane pane(f), picker(f);
    pane.Type(last, "lee");
    picker.Type(last, "moss");

    // Queued, or already run with its result on its way: neither is shown.
    search.StartSubsetSearch(&pane.context, f.dir->Internal.SearchIndex(KindLastName), nullptr, false);
    search.Cancel(&pane.context);
    // The cancelled request was still waiting, so there is nothing left to run. In the next round
    // the pass has already run, and the cancel must stop the result instead.
    EXPECT_FALSE(search.RunPass());
    search.StartSubsetSearch(&pane.context, f.dir->Internal.SearchIndex(KindLastName), nullptr, false);
    ASSERT_TRUE(search.RunPass());
    search.Cancel(&pane.context);
    loop.ProcessPending(0);
    EXPECT_TRUE(pane.shown.empty());
    // The cancelled search must not leave its filter on the list either, since the list belongs to
    // the directory and not to the pane.
    EXPECT_FALSE(f.dir->Internal.FilterInUse[0]);

    // Another context's newest search is not touched.
    search.StartSubsetSearch(&picker.context, f.dir->Internal.SearchIndex(KindLastName), nullptr, false);
    // Cancel goes by context: the waiting request is the picker's, so cancelling the pane leaves
    // it in place.
    search.Cancel(&pane.context);
    ASSERT_TRUE(search.RunPass());
    loop.ProcessPending(0);
    ASSERT_EQ(picker.shown.size(), 1u);
    EXPECT_EQ(picker.shown[0], (Names{"N4"}));
}

TEST_F(TSearchThreadTest, SearchesRunWhileTheMainLoopChangesTheDirectory)
{
    TDirectoryFixture f;
    AddPeople(f);
    common::TMessageLoop loop;
    const TDisplayColumn* last = f.catalogues->Columns.FindByDefaultText(f.texts.strLAST_NAME_TEXT);
    // Declared outside the block so that it outlives the search, which holds its context and calls
    // its ResultMethod.
    TPane pane(f);
    {
        TSearchThread search(*f.dir, loop, "", "", true);
        for (int round = 0; round < 200; ++round) {
            const std::string ref = "X" + std::to_string(round);
            f.Contact(ref, {{"LAST_NAME", "Le" + std::to_string(round)}});
            f.Number(ref, "NX" + std::to_string(round), 1, std::to_string(5000 + round), &f.dir->Internal);
            pane.Type(last, round % 2 ? "Le" : "Lee");
            search.StartSubsetSearch(&pane.context, f.dir->Internal.SearchIndex(KindLastName), nullptr, false);
            // Removes a contact that already exists: round 0 takes X0, round 3 X1, round 6 X3. No
            // contact is picked twice, so 67 of the 200 go and 133 stay.
            if (round % 3 == 0) f.dir->Contacts->RemoveContact("X" + std::to_string(round / 2));
            loop.ProcessPending(0);
        }
        // The last search is shown once the directory holds still. Results
        // shown before it was started may carry the same text, so only one
        // shown after it counts; earlier ones are dropped as superseded.
        pane.Type(last, "Le");
        const size_t shownBefore = pane.shown.size();
        search.StartSubsetSearch(&pane.context, f.dir->Internal.SearchIndex(KindLastName), nullptr, false);
        // Bounds the wait, so a result that never comes fails the check below instead of hanging
        // the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pane.shown.size() == shownBefore && std::chrono::steady_clock::now() < deadline) {
            loop.ProcessPending(50);
        }
        // Must be fatal, because back() below needs at least one result.
        ASSERT_GT(pane.shown.size(), shownBefore);
        EXPECT_EQ(pane.texts.back(), "Le");
        // Every contact but Moss.
        EXPECT_EQ(static_cast<int>(pane.shown.back().size()), f.dir->Internal.Main.Count() - 1);
    }
    // Checked after the block has destroyed the search, so no search is reading the directory any
    // more.
    EXPECT_TRUE(f.Consistent());
}

TEST_F(TSearchThreadTest, ResolveKeepsStoredColumnsAndFillsTheRestFromCandidates)
{
    TDirectoryFixture f;
    const auto& t = f.texts;
    const auto& columns = f.catalogues->Columns;
    TInternalSearchColumns internal;
    // No names were stored, so all six columns come from the candidates in their own order.
    internal.Resolve(columns, t);
    ASSERT_NE(internal.GetDefaultColumn(), nullptr);
    EXPECT_EQ(internal.GetDefaultColumn()->DefaultHeaderText, t.strLAST_NAME_TEXT);
    const std::string expected[] = {t.strLAST_NAME_TEXT, t.strFIRST_NAME_TEXT, t.strDEPARTMENT_TEXT,
                                    t.strJOB_TITLE_TEXT, t.strKEYWORD_TEXT,    t.strNUMBER_TEXT};
    // Columns are numbered from 1 and the array from 0, hence n - 1.
    for (int n = 1; n <= 6; ++n) {
        ASSERT_NE(internal.GetColumn(n), nullptr);
        EXPECT_EQ(internal.GetColumn(n)->DefaultHeaderText, expected[n - 1]) << n;
    }

    TExternalSearchColumns external;
    external.DefaultName = t.strCOMPANY_TEXT;
    // Slots 1 and 3 name real columns and keep them. An unknown name counts like a missing one, so
    // slots 2, 4, 5 and 6 take the next candidates in turn: last name, first name, number and
    // department.
    const std::string stored[] = {t.strEMAIL_TEXT, "", t.strROOM_NAME_TEXT, "No such column", "", ""};
    for (size_t i = 0; i < 6; ++i) external.Names[i] = stored[i];
    external.Resolve(columns, t);
    EXPECT_EQ(external.GetDefaultColumn()->DefaultHeaderText, t.strCOMPANY_TEXT);
    const std::string resolved[] = {t.strEMAIL_TEXT, t.strLAST_NAME_TEXT, t.strROOM_NAME_TEXT,
                                    t.strFIRST_NAME_TEXT, t.strNUMBER_TEXT, t.strDEPARTMENT_TEXT};
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(external.GetColumn(n)->DefaultHeaderText, resolved[n - 1]) << n;
    // Resolve also writes the name of the column it chose back into the slot that had none.
    EXPECT_EQ(external.Names[1], t.strLAST_NAME_TEXT);
}

}  // namespace
}  // namespace console
