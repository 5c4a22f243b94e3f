#include "console/model/direct/TDBSearchThread.h"

#include "console/events/DirectDBDetails.h"

#include "console/model/TRegistryObject.h"
#include "console/model/direct/tests/ContactDBFixture.h"
#include "console/model/testing/LoggingModelFixture.h"

#include <chrono>
#include <set>
#include <thread>
#include <tuple>

namespace console {
namespace {

using testing::TContactDB;
using testing::TDBKind;
using testing::TTestContact;

TDBSearchTerm NameTerm(const std::string& text, const std::string& name, const std::string& alternate, char letter,
                       const std::string& secondary)
{
    TDBSearchTerm t;
    t.Text = text;
    t.PropertyName = name;
    t.AlternateName = alternate;
    t.PhoneticLetter = letter;
    t.SummaryColumn = true;
    t.SecondarySortName = secondary;
    return t;
}
TDBSearchTerm Last(const std::string& text) { return NameTerm(text, "LAST_NAME", "ALTERNATE_LAST_NAME", 'L', "FIRST_NAME"); }
TDBSearchTerm First(const std::string& text)
{
    return NameTerm(text, "FIRST_NAME", "ALTERNATE_FIRST_NAME", 'F', "LAST_NAME");
}
TDBSearchTerm Number(const std::string& text)
{
    TDBSearchTerm t;
    t.Text = text;
    t.Number = true;
    return t;
}

class DBSearch : public testing::ContactDBFixture<> {
protected:
    void SetUp() override
    {
        ContactDBFixture::SetUp();
        if (HasFatalFailure()) return;
        ctx_.G_Operator_Registry->ContactSourceType = "DIRECT";
        ctx_.G_Operator_Registry->UsePhoneticSearching = false;
        ctx_.G_Operator_Registry->MaximumDBSearchLimit = 0;
        db_->AddContact({.Ref = "C1", .First = "Ann", .Last = "Smith", .Extension = "2001", .Business1 = "01234111",
                         .Home = "01234999", .Mobile = "07700100", .Groups = {"G1"}});
        db_->AddContact({.Ref = "C2", .First = "John", .Last = "Smyth", .Extension = "2002", .Mobile = "07700200",
                         .Groups = {"G1"}});
        db_->AddContact({.Ref = "C3", .Type = "E", .First = "Joan", .Last = "Smithers", .Business1 = "01234555",
                         .Home = "01234777", .Mobile = "00447700", .Groups = {"G1"}});
        db_->AddContact({.Ref = "C4", .Type = "E", .First = "Bob", .Last = "Jones", .Business1 = "01234888",
                         .Groups = {"G2"}});
        db_->AddContact({.Ref = "C5", .First = "Jo", .Last = "O'Neil", .Extension = "2005", .Groups = {"G'1", "G1"}});
        db_->AddContact({.Ref = "C6", .Type = "E", .First = "Karl", .Last = "Schmidt", .Business1 = "0300",
                         .Groups = {"G1"}});
    }
    void TearDown() override
    {
        search_.reset();
        ContactDBFixture::TearDown();
    }

    TDBSearchThread& Search()
    {
        if (!search_) search_ = std::make_unique<TDBSearchThread>(ctx_, nullptr, db_->Details(), loop_, false);
        return *search_;
    }

    TDBSearchResults Run(int kind, std::vector<TDBSearchTerm> terms, std::vector<std::string> groups = {"G1"})
    {
        TDBSearchCriteria criteria;
        criteria.Kind = kind;
        criteria.Terms = std::move(terms);
        criteria.Groups = std::move(groups);
        auto r = Search().PerformSearch(criteria);
        EXPECT_TRUE(r.has_value());
        return r.value_or(TDBSearchResults{});
    }

    // "contact:number" of each entry, in order.
    static std::vector<std::string> Listed(const TDBSearchResults& results)
    {
        std::vector<std::string> out;
        for (const auto& e : results) out.push_back(e.ContactRef() + ":" + e.Number);
        return out;
    }

    std::unique_ptr<TDBSearchThread> search_;
};

TEST_P(DBSearch, NamesWithWildcardsJoinedByAnd)
{
    // sm*th and jo on the internal directory: John Smyth only (Ann fails
    // the first name; Joan is external); letters compare without case.
    EXPECT_EQ(Listed(Run(0, {Last("sm*th"), First("jo")})), (std::vector<std::string>{"C2:2002"}));
    // The external directory lists every number of every contact, internal
    // ones included, but never an extension.
    EXPECT_EQ(Listed(Run(1, {Last("smith")})),
              (std::vector<std::string>{"C1:01234111", "C1:01234999", "C1:07700100", "C3:01234555", "C3:01234777",
                                        "C3:00447700"}));
    // Apostrophes in the text and in a directory group's reference.
    EXPECT_EQ(Listed(Run(0, {Last("o'n*")}, {"G'1"})), (std::vector<std::string>{"C5:2005"}));
    // No directory group: nothing.
    EXPECT_TRUE(Run(0, {Last("s")}, {}).empty());
}

TEST_P(DBSearch, NumbersListOnlyTheIndexedColumnsThatMatch)
{
    // Business_1 and Mobile are indexed: Home numbers beginning 01234 are
    // not listed, and C4 is outside the group. Each entry is traced as it is
    // made or left out.
    ctx_.G_Operator_Registry->DatabaseLoggingOn = true;
    testing::OpenTestLog(ctx_.Log, dir_ / "logs");
    EXPECT_EQ(Listed(Run(1, {Number("01234")})), (std::vector<std::string>{"C1:01234111", "C3:01234555"}));
    const std::string log = testing::ReadTestLog(ctx_.Log, dir_ / "logs");
    ctx_.Log.CloseLogs();
    for (const char* line : {"\"DBObjects.CreateDBDisplayObject\",\"Enter\"",
                             "\"DBObjects.CreateDBDisplayObject\",\"Number not needed\",\"Exit\"",
                             "\"DBObjects.CreateDBDisplayObject\",\"Exit\""})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // A wildcard matches as LIKE does.
    // Sorted by Business_1, then Mobile.
    EXPECT_EQ(Listed(Run(1, {Number("0*00")})),
              (std::vector<std::string>{"C2:07700200", "C1:07700100", "C3:00447700", "C6:0300"}));
    // Internal directory: one entry per contact row, its extension.
    EXPECT_EQ(Listed(Run(0, {Number("200")})), (std::vector<std::string>{"C1:2001", "C2:2002", "C5:2005"}));
}

TEST_P(DBSearch, PhoneticSearchOrdersByScoreAndFindsMisspeltNames)
{
    ctx_.G_Operator_Registry->UsePhoneticSearching = true;
    // "Smyth" sounds as Smith (both keys: score 0), Schmidt shares only
    // the alternate key (score 2), Smithers does not sound alike.
    const auto results = Run(1, {Last("Smyth")});
    std::vector<std::string> contacts;
    for (const auto& e : results)
        if (contacts.empty() || contacts.back() != e.ContactRef()) contacts.push_back(e.ContactRef());
    EXPECT_EQ(contacts, (std::vector<std::string>{"C1", "C2", "C6"}));
    // Without phonetic searching the misspelling finds only itself.
    ctx_.G_Operator_Registry->UsePhoneticSearching = false;
    EXPECT_EQ(Listed(Run(0, {Last("Smyth")})), (std::vector<std::string>{"C2:2002"}));
}

TEST_P(DBSearch, TheLimitCutsTheRows)
{
    ctx_.G_Operator_Registry->MaximumDBSearchLimit = 1;
    EXPECT_EQ(Listed(Run(0, {Number("200")})), (std::vector<std::string>{"C1:2001"}));
}

TEST_P(DBSearch, CallerLookupAndDirectoryGroupNumbers)
{
    const TSummaryContactDetails found = Search().ContactLookup("01234111");
    EXPECT_TRUE(found.Found);
    EXPECT_EQ(found.ContactRef, "C1");
    EXPECT_EQ(found.LastName, "Smith");
    EXPECT_FALSE(Search().ContactLookup("99999").Found);
    std::vector<TDBDirGroupNumber> numbers;
    ASSERT_TRUE(Search().LoadDirGroupNumbers("C5", numbers));
    std::set<std::string> groups;
    for (const auto& n : numbers) groups.insert(n.GroupRef);
    EXPECT_EQ(groups, (std::set<std::string>{"G'1", "G1"}));
}

TEST_P(DBSearch, OnlyTheNewestSearchIsShownWhileLookupsRunBeside)
{
    search_ = std::make_unique<TDBSearchThread>(ctx_, nullptr, db_->Details(), loop_, true);
    std::vector<std::string> shownA;
    std::vector<std::vector<std::string>> shownB;
    TDBSearchRequest a;
    a.Criteria.Kind = 1;
    a.Criteria.Groups = {"G1"};
    a.Criteria.Terms = {Last("s")};
    a.ResultMethod = [&](const TDBSearchResults& r) {
        for (const auto& e : r) shownA.push_back(e.Number);
    };
    TDBSearchRequest b;
    b.Criteria.Kind = 0;
    b.Criteria.Groups = {"G1"};
    b.Criteria.Terms = {Number("2002")};
    bool bDone = false;
    b.ResultMethod = [&](const TDBSearchResults& r) {
        shownB.push_back(Listed(r));
        if (!r.empty()) bDone = true;
    };
    search_->StartSubsetSearch(a);
    // Main-thread lookups share the link with the running search.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(search_->ContactLookup("2001").Found);
    search_->StartSubsetSearch(b);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(search_->ContactLookup("2002").Found);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!bDone && std::chrono::steady_clock::now() < deadline) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(bDone);
    EXPECT_TRUE(shownA.empty());
    EXPECT_EQ(shownB.back(), (std::vector<std::string>{"C2:2002"}));
}

INSTANTIATE_TEST_SUITE_P(Dialects, DBSearch, ::testing::Values(TDBKind::SQLite, TDBKind::PostgreSQL),
                         testing::DBKindName);

}  // namespace
}  // namespace console

namespace console {
namespace {

class DBContactLinks : public DBSearch {
protected:
    void SetUp() override
    {
        DBSearch::SetUp();
        if (HasFatalFailure()) return;
        AddLinksOfC1();
    }
};

TEST_P(DBContactLinks, LoadedOnceInFiveMinutesAndAgainAfterAChange)
{
    TDBContactLinks& links = Search().Links("C1");
    ASSERT_TRUE(Search().LoadAlternates(links));
    EXPECT_EQ(Search().AlternateLoads(), 1u);
    ASSERT_TRUE(links.Assistant.has_value());
    EXPECT_EQ(links.Assistant->Number, "2002");
    // C99 is no longer in the database: no line for it; the others in
    // sequence order.
    std::vector<std::string> alternates;
    for (const auto& a : links.Alternates) alternates.push_back(a.ContactRef());
    EXPECT_EQ(alternates, (std::vector<std::string>{"C5", "C2"}));
    EXPECT_EQ(links.AlternateItems.size(), 3u);

    // Asked again within five minutes: not read again; after them, read.
    ASSERT_TRUE(Search().LoadAlternates(links));
    EXPECT_EQ(Search().AlternateLoads(), 1u);
    clock_.AdvanceMs(5 * 60 * 1000);
    ASSERT_TRUE(Search().LoadAlternates(links));
    EXPECT_EQ(Search().AlternateLoads(), 2u);

    // A change of an alternate item reads them again at once; other
    // properties and contacts not loaded change nothing.
    Search().ItemChanged("C1", "A1", "ALTERNATE_CONTACT_REF");
    EXPECT_EQ(Search().AlternateLoads(), 3u);
    Search().ItemChanged("C1", "X1", "FIRST_NAME");
    Search().ItemChanged("C7", "A1", "ALTERNATE_CONTACT_REF");
    EXPECT_EQ(Search().AlternateLoads(), 3u);
    EXPECT_EQ(Search().FindLinks("C7"), nullptr);

    // A deleted alternate item drops its line.
    Search().ItemDeleted("C1", "A1", "ALTERNATE_CONTACT_REF");
    alternates.clear();
    for (const auto& a : links.Alternates) alternates.push_back(a.ContactRef());
    EXPECT_EQ(alternates, (std::vector<std::string>{"C2"}));
    Search().ItemDeleted("C1", "", "ASSISTANT_CONTACT_REF");
    EXPECT_FALSE(links.Assistant.has_value());
}

TEST_P(DBContactLinks, ASearchReadsTheListedContactsAlternateItemsAndThatCountsAsARead)
{
    const TDBSearchResults results = Run(0, {Number("200")});
    ASSERT_EQ(Listed(results), (std::vector<std::string>{"C1:2001", "C2:2002", "C5:2005"}));
    EXPECT_EQ(Search().AlternateLoads(), 3u);
    // Ann's items in sequence order, C99 too (its contact is looked up
    // later); the others have none, but were read.
    ASSERT_TRUE(results[0].AlternateItems.has_value());
    std::vector<std::string> items;
    for (const auto& i : *results[0].AlternateItems) items.push_back(i.ItemRef + ":" + i.ContactRef);
    EXPECT_EQ(items, (std::vector<std::string>{"A2:C99", "A1:C5", "A3:C2"}));
    ASSERT_TRUE(results[1].AlternateItems.has_value());
    EXPECT_TRUE(results[1].AlternateItems->empty());

    // Taken with the row's assistant: asking within five minutes looks the
    // lines up without reading the items again; after them, they are read.
    TDBContactLinks& links = Search().Links("C1");
    Search().TakeAlternateItems(links, results[0].Summary[scAssistantContactRef], *results[0].AlternateItems);
    ASSERT_TRUE(Search().LoadAlternates(links));
    EXPECT_EQ(Search().AlternateLoads(), 3u);
    ASSERT_TRUE(links.Assistant.has_value());
    EXPECT_EQ(links.Assistant->Number, "2002");
    EXPECT_EQ(links.Alternates.size(), 2u);
    const uint64_t version = links.Version;
    ASSERT_TRUE(Search().LoadAlternates(links));
    EXPECT_EQ(links.Version, version);
    // The same references again change nothing; other ones are looked up
    // at the next asking.
    Search().TakeAlternateItems(links, "C2", *results[0].AlternateItems);
    ASSERT_TRUE(Search().LoadAlternates(links));
    EXPECT_EQ(links.Version, version);
    Search().TakeAlternateItems(links, "", {});
    ASSERT_TRUE(Search().LoadAlternates(links));
    EXPECT_FALSE(links.Assistant.has_value());
    EXPECT_TRUE(links.Alternates.empty());
    EXPECT_EQ(Search().AlternateLoads(), 3u);
    clock_.AdvanceMs(5 * 60 * 1000);
    ASSERT_TRUE(Search().LoadAlternates(links));
    EXPECT_EQ(Search().AlternateLoads(), 4u);
    EXPECT_EQ(links.Alternates.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Dialects, DBContactLinks, ::testing::Values(TDBKind::SQLite, TDBKind::PostgreSQL),
                         testing::DBKindName);

}  // namespace
}  // namespace console

namespace console {
namespace {

TEST_P(DBContactLinks, RecordChangesReachOnlyTheLoadedContacts)
{
    TContactPropertiesList properties;
    properties.Add(std::make_unique<TContactProperty>(TContactProperty{"CPN000052", "ALTERNATE_CONTACT_REF", 9, "N", "Y"}));
    properties.Add(std::make_unique<TContactProperty>(TContactProperty{"CPN000001", "FIRST_NAME", 50, "N", "Y"}));
    // No database search, or a contact never loaded: nothing happens.
    EVT_UpdateDirectDBContactItem(ctx_, nullptr, properties, "A1", "C1", "CPN000052", 2);
    EVT_UpdateDirectDBContactItem(ctx_, &Search(), properties, "A1", "C1", "CPN000052", 2);
    EXPECT_EQ(Search().AlternateLoads(), 0u);
    EXPECT_EQ(Search().FindLinks("C1"), nullptr);

    TDBContactLinks& links = Search().Links("C1");
    ASSERT_TRUE(Search().LoadAlternates(links));
    EVT_UpdateDirectDBContactItem(ctx_, &Search(), properties, "A1", "C1", "CPN000052", 1);
    EXPECT_EQ(Search().AlternateLoads(), 2u);
    // Another property, an unknown one or another data state: nothing.
    EVT_UpdateDirectDBContactItem(ctx_, &Search(), properties, "X1", "C1", "CPN000001", 2);
    EVT_UpdateDirectDBContactItem(ctx_, &Search(), properties, "X1", "C1", "CPN999999", 2);
    EVT_UpdateDirectDBContactItem(ctx_, &Search(), properties, "A1", "C1", "CPN000052", 4);
    EXPECT_EQ(Search().AlternateLoads(), 2u);
    EXPECT_EQ(links.Alternates.size(), 2u);
    // A deletion drops the alternate its item names.
    EVT_UpdateDirectDBContactItem(ctx_, &Search(), properties, "A1", "C1", "CPN000052", 3);
    ASSERT_EQ(links.Alternates.size(), 1u);
    EXPECT_EQ(links.Alternates.front().ContactRef(), "C2");
}

}  // namespace
}  // namespace console
