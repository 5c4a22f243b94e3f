#include "console/model/TContactList.h"
#include "console/model/testing/DirectoryFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace console {
namespace {

using testing::TDirectoryFixture;
using Rows = std::vector<std::string>;
constexpr int KindInitialsForTest = 2;

class TDirectoryModelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetCollationLocale("en_US")); }
};

// Records what a directory pane is told to repaint.
class TRecordingView : public IDirectoryView {
public:
    void RowsMoved(int kind, int oldIndex, int newIndex) override
    {
        moves.push_back({kind, oldIndex, newIndex});
    }
    void ContactChanged(const std::string& contactRef) override { contacts.push_back(contactRef); }
    void CountChanged() override { ++countChanges; }

    struct TMove {
        int kind, from, to;
    };
    std::vector<TMove> moves;
    std::vector<std::string> contacts;
    int countChanges = 0;
};

TEST_F(TDirectoryModelTest, SortKeysPadPrimaryAndSecondaryTexts)
{
    // Ann and Anna: with padding a value that begins another sorts first;
    // without it the secondary text (the last name) decides.
    struct TCase {
        bool padPrimary;
        Rows firstNameOrder;
    } cases[] = {{true, {"C1", "C2"}}, {false, {"C2", "C1"}}};
    for (const auto& c : cases) {
        TDirectoryFixture f;
        f.dir->PadPrimarySort = c.padPrimary;
        f.Contact("C1", {{"FIRST_NAME", "Ann"}, {"LAST_NAME", "Zulu"}});
        f.Contact("C2", {{"FIRST_NAME", "Anna"}, {"LAST_NAME", "Abel"}});
        f.Number("C1", "N1", 1, "4001", &f.dir->Internal);
        f.Number("C2", "N2", 1, "4002", &f.dir->Internal);
        EXPECT_EQ(TDirectoryFixture::ContactRows(f.dir->Internal.Index(KindFirstName)), c.firstNameOrder) << c.padPrimary;
        EXPECT_TRUE(f.Consistent());
    }

    TDirectoryFixture f;
    f.dir->PadPrimarySort = false;
    f.dir->PadSecondarySort = false;
    f.Contact("C1", {{"FIRST_NAME", "Ann"}, {"LAST_NAME", "Lee"}, {"COMPANY_NAME", "Acme"}, {"TITLE", "Dr"}});
    TCustomDisplayObject* d = f.Number("C1", "N1", 1, "4001");
    EXPECT_EQ(d->GetSortKey(KindFirstName), "AnnLee");         // secondary: last name, once
    EXPECT_EQ(d->GetSortKey(KindLastName), "LeeAcmeLee");      // secondary: company, then last name
    EXPECT_EQ(d->GetSortKey(KindTitle), "Lee");                // no primary for the title
    EXPECT_EQ(d->GetSortKey(KindNumber), "4001Lee");
}

TEST_F(TDirectoryModelTest, ColumnTextsByHeader)
{
    TDirectoryFixture f;
    f.dir->RegionNames["R1"] = "North";
    f.Contact("C1", {{"FIRST_NAME", "Ann"}, {"LAST_NAME", "Lee"}, {"DEPARTMENT", "Sales"},
                     {"USER_FIELD_2", "u2"}, {"HOME_POSTCODE", "AB1"}, {"REGION_REF", "R1"}});
    TCustomDisplayObject* d = f.Number("C1", "N1", 5, "555-1");
    const auto& t = f.texts;
    const std::pair<std::string, std::string> cases[] = {
        {t.strFIRST_NAME_TEXT, "Ann"},   {t.strLAST_NAME_TEXT, "Lee"},   {t.strDEPARTMENT_TEXT, "Sales"},
        {t.strNUMBER_TEXT, "555-1"},     {t.strUSERFIELD2_TEXT, "u2"},   {t.strHOME_POSTCODE_TEXT, "AB1"},
        {t.strREGION_TEXT, "North"},     {t.strPHONE_TYPE_TEXT, t.strBUSINESS2_TEXT},
        {"Nothing like a header", ""},   {t.strCOMPANY_TEXT, ""},
    };
    // The business 2 type shows as the header of its number column.
    for (const auto& [header, text] : cases) EXPECT_EQ(d->GetColumnText(header), text) << header;
    f.catalogues->AlternateColumns.FindByDefaultText(t.strBUSINESS2_TEXT)->HeaderText = "Office";
    EXPECT_EQ(d->GetNumberTypeText(), "Office");
    f.dir->NumberColumns = nullptr;
    EXPECT_EQ(d->GetNumberTypeText(), t.strPT_BUSINESS);
    EXPECT_EQ(d->GetFullName(), "Ann Lee");
}

TEST_F(TDirectoryModelTest, ItemChangesRefileInEveryIndexAndRepaintOnlyWhenChanged)
{
    TDirectoryFixture f;
    TRecordingView view;
    f.dir->Internal.View = &view;
    f.Contact("C1", {{"FIRST_NAME", "Ann"}, {"LAST_NAME", "Lee"}});
    f.Contact("C2", {{"FIRST_NAME", "Bob"}, {"LAST_NAME", "Moss"}});
    f.Number("C1", "N1", 1, "4001", &f.dir->Internal);
    f.Number("C1", "M1", 3, "0770", &f.dir->Internal);
    f.Number("C2", "N2", 1, "4002", &f.dir->Internal);
    ASSERT_TRUE(f.Consistent());
    EXPECT_EQ(TDirectoryFixture::ContactRows(f.dir->Internal.Index(KindLastName)), (Rows{"C1", "C1", "C2"}));

    view.moves.clear();
    f.Item("C1", "LAST_NAME", "Young");
    EXPECT_TRUE(f.Consistent());
    EXPECT_EQ(TDirectoryFixture::ContactRows(f.dir->Internal.Index(KindLastName)), (Rows{"C2", "C1", "C1"}));
    // The last name's copies moved too.
    EXPECT_EQ(f.dir->Internal.NameIndex(KindLastName).IndexOf("Lee"), -1);
    EXPECT_GE(f.dir->Internal.NameIndex(KindLastName).IndexOf("Young"), 0);
    // Sorted by first name the last name is the secondary text: the keys move too.
    EXPECT_FALSE(view.moves.empty());
    EXPECT_EQ(std::count(view.contacts.begin(), view.contacts.end(), "C1"), 2);  // both numbers
    EXPECT_EQ(f.dir->Contacts->FindContact("C1")->Repository->LastName, "Young");

    view.moves.clear();
    view.contacts.clear();
    f.Item("C1", "LAST_NAME", "Young");
    EXPECT_TRUE(view.moves.empty());
    EXPECT_TRUE(view.contacts.empty());

    // An item cleared leaves the texts and the name indexes.
    f.dir->Contacts->DeleteContactItem("C1-LAST_NAME", "C1");
    EXPECT_EQ(TDirectoryFixture::ContactRows(f.dir->Internal.Index(KindLastName)), (Rows{"C1", "C1", "C2"}));
    EXPECT_EQ(f.dir->Internal.NameIndex(KindLastName).IndexOf("Young"), -1);
    EXPECT_TRUE(f.Consistent());
    f.dir->Internal.View = nullptr;
}

TEST_F(TDirectoryModelTest, KeywordsAreCopiedFiledAndDropped)
{
    TDirectoryFixture f;
    f.Contact("C1", {{"FIRST_NAME", "Robert"}, {"LAST_NAME", "Lee"}});
    f.Item("C1", "ALTERNATE_FIRST_NAME", "Bob", "A1");
    f.Item("C1", "KEYWORD", "plumbing", "K1");
    f.Number("C1", "N1", 1, "4001", &f.dir->Internal);
    f.Number("C1", "H1", 2, "0123", &f.dir->External);
    ASSERT_TRUE(f.Consistent());
    // The first-name search list holds a copy of every first name item.
    EXPECT_EQ(TDirectoryFixture::Rows(f.dir->Internal.NameIndex(KindFirstName)), (Rows{"N1*", "N1*"}));
    EXPECT_EQ(f.dir->Internal.NameIndex(KindFirstName).GetKey(0), "Bob");
    EXPECT_EQ(TDirectoryFixture::Rows(f.dir->Internal.Index(KindFirstName)), (Rows{"N1"}));
    // The keyword list: the keyword item and the searchable extension number.
    EXPECT_EQ(TDirectoryFixture::Rows(f.dir->Internal.NameIndex(KindKeyword)), (Rows{"N1*", "N1*"}));
    EXPECT_EQ(f.dir->Internal.NameIndex(KindKeyword).GetKey(0), "4001");
    EXPECT_EQ(TDirectoryFixture::Rows(f.dir->External.NameIndex(KindKeyword)), (Rows{"H1*", "H1*"}));

    f.Item("C1", "ALTERNATE_FIRST_NAME", "Rob", "A1");
    EXPECT_TRUE(f.Consistent());
    EXPECT_EQ(f.dir->Internal.NameIndex(KindFirstName).IndexOf("Bob"), -1);
    EXPECT_GE(f.dir->Internal.NameIndex(KindFirstName).IndexOf("Rob"), 0);

    f.Item("C1", "KEYWORD", "", "K1");
    EXPECT_TRUE(f.Consistent());
    EXPECT_EQ(f.dir->Contacts->FindContact("C1")->Keywords.Count(), 0);
    EXPECT_EQ(f.dir->Internal.NameIndex(KindKeyword).IndexOf("plumbing"), -1);
    EXPECT_EQ(f.dir->External.NameIndex(KindKeyword).IndexOf("plumbing"), -1);

    // An empty value for an item that has no keyword creates nothing.
    f.Item("C1", "ALTERNATE_LAST_NAME", "", "A9");
    EXPECT_EQ(f.dir->Contacts->FindContact("C1")->LastNames.Count(), 1);  // the last name's own
    EXPECT_TRUE(f.Consistent());
}

TEST_F(TDirectoryModelTest, NumbersChangedAndRemovedWithTheirDevices)
{
    TDirectoryFixture f;
    // Each entry given a busy lamp asks for its device's refresh.
    std::vector<std::string> lamps;
    f.dir->NewBLFDevice = [&](const std::string& number) { lamps.push_back(number); };
    f.Contact("C1", {{"FIRST_NAME", "Ann"}, {"LAST_NAME", "Lee"}});
    TCustomDisplayObject* ext = f.Number("C1", "N1", 1, "4001", &f.dir->Internal, true);
    f.Number("C1", "M1", 3, "0770 1", &f.dir->External);
    ASSERT_NE(ext->Device, nullptr);
    EXPECT_EQ(ext->Device->DisplayName, "Ann Lee");
    EXPECT_EQ(f.devices.Count(), 1u);
    EXPECT_EQ(lamps, std::vector<std::string>{"4001"});
    ASSERT_TRUE(f.Consistent());

    // The extension moves: its lamp moves with it, the old device goes.
    f.Number("C1", "N1", 1, "4009");
    EXPECT_EQ(lamps, (std::vector<std::string>{"4001", "4009"}));
    EXPECT_TRUE(f.Consistent());
    EXPECT_EQ(f.devices.Find("4001"), nullptr);
    ASSERT_NE(f.devices.Find("4009"), nullptr);
    EXPECT_EQ(ext->Device, f.devices.Find("4009"));
    EXPECT_EQ(f.dir->NumberIndex.FindByNumber("4009"), ext);
    EXPECT_EQ(f.dir->Internal.NameIndex(KindKeyword).IndexOf("4001"), -1);
    EXPECT_GE(f.dir->External.NameIndex(KindKeyword).IndexOf("4009"), 0);  // the mobile's copy too

    // A device another entry still uses stays when one entry goes.
    f.Contact("C2", {{"LAST_NAME", "Desk"}});
    f.Number("C2", "D2", 1, "4009", &f.dir->Internal, true);
    ASSERT_EQ(f.devices.Count(), 1u);
    f.dir->Contacts->RemoveNumber("N1");
    EXPECT_TRUE(f.Consistent());
    ASSERT_EQ(f.devices.Count(), 1u);
    EXPECT_EQ(f.devices.Find("4009")->DisplayName, "Desk");
    // The removed extension's keyword left the mobile's copies too.
    EXPECT_EQ(f.dir->External.NameIndex(KindKeyword).IndexOf("4009"), -1);

    f.dir->Contacts->RemoveNumber("D2");
    EXPECT_EQ(f.devices.Count(), 0u);
    f.dir->Contacts->RemoveNumber("unknown");
    EXPECT_TRUE(f.Consistent());
}

TEST_F(TDirectoryModelTest, RemovingAContactShrinksTheShownView)
{
    TDirectoryFixture f;
    TRecordingView view;
    f.dir->Internal.View = &view;
    f.Contact("C1", {{"LAST_NAME", "Lee"}});
    f.Contact("C2", {{"LAST_NAME", "Moss"}});
    f.Number("C1", "N1", 1, "4001", &f.dir->Internal);
    f.Number("C1", "N2", 1, "4002", &f.dir->Internal);
    f.Number("C2", "N3", 1, "4003", &f.dir->Internal);
    f.dir->Internal.FilterInUse[0] = true;
    f.dir->Internal.Filters[0].AddObject("Lee", f.dir->Contacts->FindContact("C1")->Repository->PhoneList.GetObject(0));

    f.dir->Contacts->RemoveContact("C1");
    EXPECT_TRUE(f.Consistent());
    EXPECT_EQ(view.countChanges, 2);
    EXPECT_EQ(f.dir->Internal.Index(KindInitialsForTest).Count(), 1);
    EXPECT_EQ(f.dir->Internal.Main.Count(), 1);
    EXPECT_EQ(f.dir->Internal.Filters[0].Count(), 0);
    EXPECT_EQ(f.dir->NumberIndex.Count(), 1);
    EXPECT_EQ(f.dir->Repositories.Count(), 1);
    EXPECT_EQ(f.dir->Contacts->FindContact("C1"), nullptr);
    f.dir->Internal.View = nullptr;
}

TEST_F(TDirectoryModelTest, FilterQuickSortMatchesAReferenceSort)
{
    TDirectoryFixture f;
    std::mt19937 random(7);
    const char* names[] = {"lee", "Lee", "adams", "Zed", "moss", "ann", "Anna", "bob", "", "ANN"};
    for (int i = 0; i < 60; ++i) {
        const std::string ref = "C" + std::to_string(i);
        f.Contact(ref, {{"LAST_NAME", names[random() % 10]}, {"COMPANY_NAME", names[random() % 10]}});
        f.Number(ref, "N" + std::to_string(i), 1, std::to_string(4000 + i));
    }
    TFilterSearchList& filter = f.dir->Internal.Filters[0];
    for (int i = 0; i < f.dir->NumberIndex.Count(); ++i) {
        auto* d = static_cast<TCustomDisplayObject*>(f.dir->NumberIndex.GetObject(i));
        filter.AddObject(d->GetText(KindLastName), d);
    }
    std::vector<TCustomDisplayObject*> before;
    for (int i = 0; i < filter.Count(); ++i) before.push_back(filter.GetObject(i));

    filter.QuickSort(KindCompany, 0, filter.Count() - 1);

    std::vector<std::string> expected;
    for (auto* d : before) expected.push_back(d->GetText(KindCompany));
    std::stable_sort(expected.begin(), expected.end(),
                     [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
    std::vector<TCustomDisplayObject*> after;
    for (int i = 0; i < filter.Count(); ++i) {
        EXPECT_EQ(AnsiCompareText(filter.GetKey(i), expected[static_cast<size_t>(i)]), 0) << i;
        EXPECT_EQ(filter.GetKey(i), filter.GetObject(i)->GetText(KindCompany));
        after.push_back(filter.GetObject(i));
    }
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
    filter.QuickSort(KindCompany, 3, 3);  // one pair: nothing to do
    filter.Clear();
}

TEST_F(TDirectoryModelTest, LockCountsChangesAndReadersYieldToAWaitingWriter)
{
    TDirectoryLock lock;
    {
        TDirectoryWriteLock outer(lock);
        TDirectoryWriteLock inner(lock);  // the writer may take it again
        EXPECT_TRUE(lock.HeldByThisThread());
    }
    EXPECT_EQ(lock.ChangeCount(), 1u);
    EXPECT_FALSE(lock.HeldByThisThread());

    lock.LockRead();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        TDirectoryWriteLock write(lock);
        written = true;
    });
    while (!lock.WriterWaiting()) std::this_thread::yield();
    EXPECT_FALSE(written.load());
    lock.UnlockRead();
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_EQ(lock.ChangeCount(), 2u);
}

// The writer takes and lets go of the lock again inside its own hold
// without the lock's mutex: another thread is never taken for the writer,
// and a nested release leaves the lock held until the outer one.
TEST_F(TDirectoryModelTest, ANestedReleaseKeepsTheLockUntilTheOuterOne)
{
    TDirectoryLock lock;
    std::atomic<bool> written{false};
    std::thread writer;
    {
        TDirectoryWriteLock outer(lock);
        {
            TDirectoryWriteLock inner(lock);
            TDirectoryWriteLock innermost(lock);
        }
        EXPECT_TRUE(lock.HeldByThisThread());
        EXPECT_EQ(lock.ChangeCount(), 0u);
        writer = std::thread([&] {
            EXPECT_FALSE(lock.HeldByThisThread());
            TDirectoryWriteLock write(lock);
            EXPECT_TRUE(lock.HeldByThisThread());
            written = true;
        });
        while (!lock.WriterWaiting()) std::this_thread::yield();
        EXPECT_FALSE(written.load());
        EXPECT_TRUE(lock.HeldByThisThread());
    }
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_FALSE(lock.HeldByThisThread());
    EXPECT_EQ(lock.ChangeCount(), 2u);
}

}  // namespace
}  // namespace console

namespace console {
namespace {

// A display object's copies of every kind in one list: grouped by kind in
// rising order, by key within a kind (an equal key after those there), and
// found and freed by their position within the kind, as a sorted list per
// kind would have them.
TEST_F(TDirectoryModelTest, KeywordCopiesStandByKindThenKey)
{
    const int kinds[] = {KindKeyword, KindFirstName, KindDepartment, KindLastName};
    // Keys past a list key's inline room as well as within it.
    const std::vector<std::string> keys = {"A1N1",  "a1n1", "B2N1", "co-opN1", "coopN1", "K10N1", "K9N1", "-", "",
                                           "ITEM-0000000000123NUMBER-0000000000456",
                                           "item-0000000000123number-0000000000456"};
    std::mt19937 random(31);
    TKeywordCopyList copies;
    std::vector<std::vector<std::pair<std::string, TKeywordCopy*>>> reference(ColumnKindCount);
    const auto check = [&] {
        std::vector<TKeywordCopy*> all;
        for (const int kind : {KindFirstName, KindLastName, KindDepartment, KindKeyword}) {
            const auto& mine = reference[static_cast<size_t>(kind)];
            ASSERT_EQ(copies.Count(kind), static_cast<int>(mine.size()));
            for (size_t i = 0; i < mine.size(); ++i) {
                ASSERT_EQ(copies.GetObject(kind, static_cast<int>(i)), mine[i].second);
                all.push_back(mine[i].second);
            }
            for (const std::string& key : keys) {
                const auto first = std::find_if(mine.begin(), mine.end(),
                                                [&](const auto& p) { return AnsiCompareText(key, p.first) == 0; });
                const int expected = first == mine.end() ? -1 : static_cast<int>(first - mine.begin());
                EXPECT_EQ(copies.IndexOf(kind, key), expected) << kind << " " << key;
                EXPECT_EQ(copies.Find(kind, key), first == mine.end() ? nullptr : first->second);
            }
        }
        EXPECT_EQ(copies.All(), all);
        EXPECT_EQ(copies.Count(KindCompany), 0);
    };
    for (int n = 0; n < 60; ++n) {
        auto copy = std::make_unique<TKeywordCopy>();
        copy->IndexKind = kinds[random() % 4];
        copy->Key = keys[random() % keys.size()];
        auto& mine = reference[static_cast<size_t>(copy->IndexKind)];
        const std::string key = copy->Key.str();
        const auto at = std::upper_bound(mine.begin(), mine.end(), key, [](const std::string& k, const auto& p) {
            return AnsiCompareText(k, p.first) < 0;
        });
        const int expected = static_cast<int>(at - mine.begin());
        mine.insert(at, {key, copy.get()});
        EXPECT_EQ(copies.Add(std::move(copy)), expected);
    }
    check();
    for (int n = 0; n < 25; ++n) {
        const int kind = kinds[random() % 4];
        auto& mine = reference[static_cast<size_t>(kind)];
        if (mine.empty()) continue;
        const int index = static_cast<int>(random() % mine.size());
        copies.Free(kind, index);
        mine.erase(mine.begin() + index);
    }
    check();
    EXPECT_THROW(copies.GetObject(KindFirstName, copies.Count(KindFirstName)), std::out_of_range);
    copies.ClearAll();
    EXPECT_TRUE(copies.All().empty());
}

TEST_F(TDirectoryModelTest, CheckerNamesWhatDisagrees)
{
    testing::TDirectoryFixture f;
    f.dir->Internal.Index(KindFirstName);  // a pane sorted by first name keeps that index
    f.Contact("C1", {{"FIRST_NAME", "Ann"}, {"LAST_NAME", "Lee"}});
    TCustomDisplayObject* d = f.Number("C1", "N1", 1, "4001", &f.dir->Internal);
    ASSERT_TRUE(f.Consistent());
    d->SetText(KindFirstName, "Anne");  // not re-filed: the key is stale
    EXPECT_FALSE(f.Consistent());
    {
        TDirectoryWriteLock lock(f.dir->Lock);
        d->RefileOnChange = true;
        d->SetText(KindFirstName, "Ann");
        d->RefileOnChange = false;
    }
    EXPECT_TRUE(f.Consistent());
    f.dir->NumberIndex.Delete(0);  // a number missing from the index
    const auto faults = CheckDirectory(*f.dir);
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults.front().find("number index"), std::string::npos);
    f.dir->NumberIndex.Add(d);
    ASSERT_TRUE(f.Consistent());
    const auto named = [&](const std::string& fault) {
        const auto all = CheckDirectory(*f.dir);
        return std::find(all.begin(), all.end(), fault) != all.end();
    };
    // A number filed twice in a column index, and a keyword copy filed
    // twice in its name index, are each named.
    TDirectoryIndex& byFirstName = f.dir->Internal.Index(KindFirstName);
    byFirstName.AddObject(d->GetSortKey(KindFirstName), d);
    EXPECT_TRUE(named("column index " + std::to_string(KindFirstName) + " (N1)"));
    byFirstName.Delete(byFirstName.IndexOfObject(d));
    ASSERT_TRUE(f.Consistent());
    TKeywordCopy* copy = d->Copies.GetObject(KindFirstName, 0);
    TDirectoryIndex& firstNames = f.dir->Internal.NameIndex(KindFirstName);
    firstNames.AddObject(copy->Value, copy);
    EXPECT_TRUE(named("keyword copy filing (Ann)"));
    firstNames.Delete(firstNames.IndexOfObject(copy));
    EXPECT_TRUE(f.Consistent());
}

// The alternate lines of a contact, as (contact named, sequence).
std::vector<std::pair<std::string, int32_t>> AlternatesOf(const TContactRepository& repository)
{
    std::vector<std::pair<std::string, int32_t>> lines;
    for (int i = 0; i < repository.Alternates.Count(); ++i) {
        lines.emplace_back(repository.Alternates.At(i)->AlternateRepository->ContactRef,
                           repository.Alternates.SequenceAt(i));
    }
    return lines;
}

TEST_F(TDirectoryModelTest, AssistantAndAlternateLinksFollowItemChanges)
{
    using Lines = std::vector<std::pair<std::string, int32_t>>;
    // Declared first: the directory tells them of the lines it frees last.
    std::vector<const TCustomDisplayObject*> offScreen;
    int redisplays = 0;
    TRecordingView view;
    TDirectoryFixture f;
    f.dir->Internal.View = &view;
    f.dir->RemoveAlternateFromScreen = [&](const TCustomDisplayObject* line) { offScreen.push_back(line); };
    f.dir->AddAlternatesToScreen = [&](TContactRepository*) { ++redisplays; };
    TContactRepository& boss = *f.Contact("BOSS", {{"FIRST_NAME", "Ann"}, {"LAST_NAME", "Boss"}})->Repository;
    TContactRepository& pa = *f.Contact("PA", {{"FIRST_NAME", "Pat"}, {"LAST_NAME", "Aide"}})->Repository;
    f.Contact("ALT1", {{"LAST_NAME", "One"}});
    f.Contact("ALT2", {{"LAST_NAME", "Two"}});
    f.Number("PA", "NPA-M", 3, "0777");
    f.Number("PA", "NPA-E", 1, "4100", &f.dir->Internal, true);
    f.Number("BOSS", "NB", 1, "4000", &f.dir->Internal);

    // The assistant: a line answering with the assistant's internal number.
    view.contacts.clear();
    f.Item("BOSS", "ASSISTANT_CONTACT_REF", "PA", "IA", 1);
    ASSERT_NE(boss.Assistant, nullptr);
    EXPECT_EQ(boss.Assistant->AlternateRepository, &pa);
    EXPECT_EQ(boss.Assistant->GetNumber(), "4100");
    EXPECT_EQ(boss.Assistant->GetNumberType(), 1);
    EXPECT_NE(boss.Assistant->GetDevice(), nullptr);
    EXPECT_EQ(boss.Assistant->GetFullName(), "Pat Aide");
    EXPECT_EQ(boss.Assistant->GetColumnText(f.texts.strPHONE_TYPE_TEXT), f.texts.strASSISTANT_TEXT);
    EXPECT_EQ(boss.Assistant->GetColumnText(f.texts.strLAST_NAME_TEXT), "Aide");
    EXPECT_TRUE(f.dir->NumberIndex.FindByNumber("4000")->NumberRef == "NB");
    EXPECT_TRUE(boss.PhoneList.GetObject(0)->HasAlternates());
    EXPECT_EQ(view.contacts, std::vector<std::string>{"BOSS"});  // the alternates picture changed
    EXPECT_EQ(pa.AlternateOf.Count(), 1);
    EXPECT_TRUE(f.Consistent());

    // Alternates in sequence order; a new sequence moves one and redisplays it.
    f.Item("BOSS", "ALTERNATE_CONTACT_REF", "ALT2", "I2", 2);
    f.Item("BOSS", "ALTERNATE_CONTACT_REF", "ALT1", "I1", 1);
    EXPECT_EQ(AlternatesOf(boss), (Lines{{"ALT1", 1}, {"ALT2", 2}}));
    const int before = redisplays;
    offScreen.clear();
    f.Item("BOSS", "ALTERNATE_CONTACT_REF", "ALT1", "I1", 3);
    EXPECT_EQ(AlternatesOf(boss), (Lines{{"ALT2", 2}, {"ALT1", 3}}));
    EXPECT_EQ(offScreen.size(), 1u);
    EXPECT_EQ(redisplays, before + 1);
    EXPECT_EQ(boss.Alternates.At(1)->AlternateItemDetails.ItemRef, "I1");
    EXPECT_TRUE(f.Consistent());

    // An item now naming another contact drops the old line; the same
    // contact named twice keeps its back reference until both lines go.
    f.Item("BOSS", "ALTERNATE_CONTACT_REF", "PA", "I2", 2);
    EXPECT_EQ(AlternatesOf(boss), (Lines{{"PA", 2}, {"ALT1", 3}}));
    EXPECT_EQ(f.dir->Repositories.GetObject(f.dir->Repositories.IndexOf("ALT2"))->AlternateOf.Count(), 0);
    EXPECT_TRUE(f.Consistent());
    f.dir->Contacts->DeleteContactItem("I2", "BOSS");
    EXPECT_EQ(AlternatesOf(boss), (Lines{{"ALT1", 3}}));
    EXPECT_EQ(pa.AlternateOf.Count(), 1);  // still the assistant
    EXPECT_TRUE(f.Consistent());

    // The assistant item deleted: the line goes, the picture changes back
    // only once the alternates are gone too.
    f.dir->Contacts->DeleteContactItem("IA", "BOSS");
    EXPECT_EQ(boss.Assistant, nullptr);
    EXPECT_EQ(pa.AlternateOf.Count(), 0);
    view.contacts.clear();
    f.dir->Contacts->DeleteContactItem("I1", "BOSS");
    EXPECT_FALSE(boss.HasAlternates());
    EXPECT_EQ(view.contacts, std::vector<std::string>{"BOSS"});
    EXPECT_TRUE(f.Consistent());

    // A contact that is not in the directory makes no line.
    f.Item("BOSS", "ALTERNATE_CONTACT_REF", "NOBODY", "I9", 1);
    EXPECT_EQ(boss.Alternates.Count(), 0);
    f.dir->Internal.View = nullptr;
}

TEST_F(TDirectoryModelTest, RemovingAContactFreesTheLinesNamingItAndItsOwn)
{
    std::vector<const TCustomDisplayObject*> offScreen;
    TDirectoryFixture f;
    f.dir->RemoveAlternateFromScreen = [&](const TCustomDisplayObject* line) { offScreen.push_back(line); };
    TContactRepository& a = *f.Contact("A", {{"LAST_NAME", "A"}})->Repository;
    TContactRepository& b = *f.Contact("B", {{"LAST_NAME", "B"}})->Repository;
    f.Contact("C", {{"LAST_NAME", "C"}});
    f.Number("C", "NC", 1, "4300", &f.dir->Internal);
    // A names C as assistant and alternate, B names C, C names A, and C
    // names itself.
    f.Item("A", "ASSISTANT_CONTACT_REF", "C", "A1", 1);
    f.Item("A", "ALTERNATE_CONTACT_REF", "C", "A2", 1);
    f.Item("B", "ALTERNATE_CONTACT_REF", "C", "B1", 1);
    f.Item("C", "ALTERNATE_CONTACT_REF", "A", "C1", 1);
    f.Item("C", "ALTERNATE_CONTACT_REF", "C", "C2", 2);
    ASSERT_TRUE(f.Consistent());
    const TCustomDisplayObject* assistantLine = a.Assistant;

    f.dir->Contacts->RemoveContact("C");
    EXPECT_EQ(a.Assistant, nullptr);
    EXPECT_EQ(a.Alternates.Count(), 0);
    EXPECT_EQ(b.Alternates.Count(), 0);
    EXPECT_EQ(a.AlternateOf.Count(), 0);  // C's own line for A went with C
    EXPECT_NE(std::find(offScreen.begin(), offScreen.end(), assistantLine), offScreen.end());
    EXPECT_TRUE(f.Consistent());

    // An alternate of a contact without numbers answers with nothing.
    f.Contact("D");
    f.Item("A", "ALTERNATE_CONTACT_REF", "D", "A3", 1);
    const TAlternateDisplayObject* empty = a.Alternates.At(0);
    EXPECT_EQ(empty->GetNumberType(), -1);
    EXPECT_EQ(empty->GetNumber(), "");
    EXPECT_EQ(empty->GetDevice(), nullptr);
    EXPECT_EQ(empty->GetColumnText(f.texts.strPHONE_TYPE_TEXT), f.texts.strALTERNATE_TEXT);
    EXPECT_EQ(empty->GetColumnText(f.texts.strLAST_NAME_TEXT), "");
    f.dir->Contacts->ClearAll();
    EXPECT_TRUE(f.Consistent());
}

// A presence status's forwarding number as a line: it stands for the
// number's owner (who then knows it is named), else for the status's own
// contact; it keeps its line for the same number and is freed with the
// number, the status or the owner.
TEST_F(TDirectoryModelTest, APresenceForwardingLineStandsForTheNumbersOwner)
{
    std::vector<const TCustomDisplayObject*> offScreen;
    TDirectoryFixture f;
    f.dir->RemoveAlternateFromScreen = [&](const TCustomDisplayObject* line) { offScreen.push_back(line); };
    TContactRepository& ann = *f.Contact("ANN", {{"FIRST_NAME", "Ann"}, {"LAST_NAME", "Lee"}})->Repository;
    TContactRepository& bob = *f.Contact("BOB", {{"FIRST_NAME", "Bob"}, {"LAST_NAME", "Moss"}})->Repository;
    f.Number("ANN", "NA", 1, "4001", &f.dir->Internal);
    f.Number("BOB", "NB", 1, "4002", &f.dir->Internal);
    ann.SetContactStatus(std::make_unique<TOPRContactStatus>());
    TOPRContactStatus& status = *ann.ContactStatus;

    // Bob's extension: the line reads Bob, with its own number.
    status.AssignAlternate(" 4002 ");
    ASSERT_NE(status.AlternateLine, nullptr);
    const TPresenceAlternateDisplayObject* line = status.AlternateLine.get();
    EXPECT_EQ(line->AlternateRepository, &bob);
    EXPECT_EQ(line->GetNumber(), "4002");
    EXPECT_EQ(line->GetColumnText(f.texts.strNUMBER_TEXT), "4002");
    EXPECT_EQ(line->GetColumnText(f.texts.strLAST_NAME_TEXT), "Moss");
    EXPECT_EQ(line->GetColumnText(f.texts.strPHONE_TYPE_TEXT), f.texts.strFORWARD_TO_TEXT);
    EXPECT_EQ(line->GetFullName(), "Bob Moss");
    EXPECT_EQ(bob.AlternateOf.Count(), 1);
    EXPECT_TRUE(f.Consistent());
    // The same number keeps the line.
    status.AssignAlternate("4002");
    EXPECT_EQ(status.AlternateLine.get(), line);

    // A number nobody in the directory has: a line of Ann's own; Bob is
    // no longer named.
    status.AssignAlternate("07700 900123");
    ASSERT_NE(status.AlternateLine, nullptr);
    EXPECT_EQ(status.AlternateLine->AlternateRepository, &ann);
    EXPECT_EQ(status.AlternateLine->GetNumber(), "07700 900123");
    EXPECT_EQ(bob.AlternateOf.Count(), 0);
    EXPECT_NE(std::find(offScreen.begin(), offScreen.end(), line), offScreen.end());
    EXPECT_TRUE(f.Consistent());
    // An empty number frees the line.
    status.AssignAlternate("  ");
    EXPECT_EQ(status.AlternateLine, nullptr);

    // Bob going frees the line standing for him; Ann's status stays.
    status.AssignAlternate("4002");
    line = status.AlternateLine.get();
    offScreen.clear();
    f.dir->Contacts->RemoveContact("BOB");
    ASSERT_NE(ann.ContactStatus, nullptr);
    EXPECT_EQ(ann.ContactStatus->AlternateLine, nullptr);
    EXPECT_NE(std::find(offScreen.begin(), offScreen.end(), line), offScreen.end());
    EXPECT_TRUE(f.Consistent());

    // The status going takes its line and the back reference with it.
    TContactRepository& cy = *f.Contact("CY", {{"LAST_NAME", "Nash"}})->Repository;
    f.Number("CY", "NC", 1, "4003", &f.dir->Internal);
    ann.ContactStatus->AssignAlternate("4003");
    EXPECT_EQ(cy.AlternateOf.Count(), 1);
    ann.SetContactStatus(nullptr);
    EXPECT_EQ(cy.AlternateOf.Count(), 0);
    EXPECT_TRUE(f.Consistent());

    // Ann herself going with a status naming Cy leaves Cy no stale name.
    ann.SetContactStatus(std::make_unique<TOPRContactStatus>());
    ann.ContactStatus->AssignAlternate("4003");
    f.dir->Contacts->RemoveContact("ANN");
    EXPECT_EQ(cy.AlternateOf.Count(), 0);
    EXPECT_TRUE(f.Consistent());
}

// A column's index is built when a pane first asks for it. Built after the
// contacts came, changed and went, it holds what an index kept in step from
// the start holds: the same keys in the same order, the same entries under
// each key (equal keys, as two numbers of one contact, may be in another
// order), and the directory stays consistent for both.
TEST_F(TDirectoryModelTest, AColumnIndexBuiltWhenAskedForHoldsWhatAKeptOneHolds)
{
    const char* names[] = {"Ann", "Bob", "co-op", "Coop", "", "Zoe", "\xC3\x89mile", "ann"};
    const auto load = [&](TDirectoryFixture& f) {
        std::mt19937 random(6);
        for (int c = 0; c < 60; ++c) {
            const std::string ref = "C" + std::to_string(c);
            f.Contact(ref, {{"FIRST_NAME", names[random() % 8]},
                            {"LAST_NAME", names[random() % 8]},
                            {"COMPANY_NAME", names[random() % 8]},
                            {"DEPARTMENT", names[random() % 8]}});
            for (int n = 0; n < 1 + c % 3; ++n)
                f.Number(ref, ref + "N" + std::to_string(n), n == 0 ? 1 : 3, std::to_string(4000 + c * 3 + n),
                         &f.dir->Internal);
        }
        // Filed entries change their texts, and numbers go.
        for (int c = 0; c < 60; c += 7) f.Item("C" + std::to_string(c), "LAST_NAME", names[random() % 8]);
        for (int c = 0; c < 60; c += 11) f.dir->Contacts->RemoveNumber("C" + std::to_string(c) + "N0");
    };
    TDirectoryFixture kept;
    for (int kind = 0; kind < ColumnKindCount; ++kind) kept.dir->Internal.Index(kind);
    load(kept);
    TDirectoryFixture late;
    load(late);
    EXPECT_FALSE(late.dir->Internal.IndexKept(KindCompany));
    ASSERT_NE(late.dir->Internal.SearchIndex(KindCompany), nullptr);  // a search by company builds it
    EXPECT_TRUE(late.dir->Internal.IndexKept(KindCompany));
    // The entries in runs of equal keys, each run's entries in one order,
    // with each entry's key (an entry's own key, so case and all).
    const auto runs = [](const TDirectoryIndex& index) {
        std::vector<std::vector<std::pair<std::string, std::string>>> out;
        for (int i = 0; i < index.Count(); ++i) {
            if (out.empty() || index.Compare()(out.back().front().second, index.GetKey(i)) != 0) out.emplace_back();
            out.back().push_back({index.GetObject(i)->HitDisplay()->NumberRef, std::string(index.GetKey(i))});
        }
        for (auto& run : out) std::sort(run.begin(), run.end());
        return out;
    };
    for (int kind = 0; kind < ColumnKindCount; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(runs(late.dir->Internal.Index(kind)), runs(kept.dir->Internal.Index(kind)));
    }
    EXPECT_GT(late.dir->Internal.Index(KindLastName).Count(), 60);
    EXPECT_TRUE(kept.Consistent());
    EXPECT_TRUE(late.Consistent());
    // Built, the index follows later changes as a kept one does.
    late.Item("C1", "LAST_NAME", "Aaron");
    kept.Item("C1", "LAST_NAME", "Aaron");
    EXPECT_EQ(runs(late.dir->Internal.Index(KindLastName)), runs(kept.dir->Internal.Index(KindLastName)));
    EXPECT_TRUE(late.Consistent());
}

}  // namespace
// Emptying the directory (a logoff's clear down) takes every contact's
// entries out of the panes' and the call filters' lists, each line off the
// screen and off its lamp (a device left unused freed), and tells a pane
// showing a list; the directory then fills again as new.
TEST_F(TDirectoryModelTest, EmptyingTheDirectoryLeavesNoEntryBehind)
{
    std::vector<const TCustomDisplayObject*> offScreen;
    TRecordingView view;
    TDirectoryFixture f;
    f.dir->RemoveAlternateFromScreen = [&](const TCustomDisplayObject* line) { offScreen.push_back(line); };
    f.dir->Internal.View = &view;
    f.dir->Internal.Index(KindCompany);
    TCallFilter* filter = f.dir->GetOrCreateCallFilter("F00000001");
    // Past the lists' one-vector room: their blocks too.
    const int contacts = 150;
    for (int c = 0; c < contacts; ++c) {
        const std::string ref = "C" + std::to_string(c);
        f.Contact(ref, {{"FIRST_NAME", "Ann" + std::to_string(c % 7)},
                        {"LAST_NAME", "Lee" + std::to_string(c)},
                        {"COMPANY_NAME", "Co"}});
        f.Number(ref, ref + "N0", 1, std::to_string(4000 + c), &f.dir->Internal, true);
        TCustomDisplayObject* external =
            f.Number(ref, ref + "N1", 2, "0161 555 " + std::to_string(1000 + c), &f.dir->External);
        TDirectoryWriteLock lock(f.dir->Lock);
        filter->External.AddDisplayObject(external);
    }
    ASSERT_TRUE(f.Consistent());
    ASSERT_EQ(f.devices.Count(), static_cast<size_t>(contacts));
    ASSERT_EQ(filter->External.Main.Count(), contacts);
    ASSERT_GT(f.dir->Internal.NameIndex(KindFirstName).Count(), 0);

    f.dir->Contacts->ClearAll();
    EXPECT_EQ(f.dir->Contacts->Count(), 0);
    for (TContactSortList* list : {&f.dir->Internal, &f.dir->External, &filter->Internal, &filter->External}) {
        EXPECT_EQ(list->Main.Count(), 0);
        EXPECT_EQ(list->Numbers().Count(), 0);
        EXPECT_EQ(list->Index(KindCompany).Count(), 0);
        for (int kind : {KindFirstName, KindLastName, KindKeyword}) EXPECT_EQ(list->NameIndex(kind).Count(), 0);
    }
    EXPECT_EQ(f.dir->Repositories.Count(), 0);
    EXPECT_EQ(f.dir->NumberIndex.Count(), 0);
    EXPECT_EQ(f.devices.Count(), 0u);
    EXPECT_EQ(offScreen.size(), static_cast<size_t>(2 * contacts));
    EXPECT_GT(view.countChanges, 0);
    EXPECT_TRUE(f.Consistent());

    f.Contact("D", {{"LAST_NAME", "Dee"}});
    f.Number("D", "DN0", 1, "4001", &f.dir->Internal, true);
    EXPECT_EQ(TDirectoryFixture::ContactRows(f.dir->Internal.Index(KindCompany)), (Rows{"D"}));
    EXPECT_EQ(f.devices.Count(), 1u);
    EXPECT_TRUE(f.Consistent());
}

// Entries filed in slices under the write lock (as a download files them)
// stand in every index exactly as entries filed one at a time: the name
// indexes, and the kept column indexes with a view showing the list (told
// each row's place as it comes) and without. An index read within the slice
// already holds the slice's entries so far, and a search reader never sees
// a slice half filed.
// Contacts named from texts that sort awkwardly (case, hyphen, apostrophe,
// empty, equal keys), one number for even contacts and two for odd ones:
// their display objects, filed in no pane yet.
std::vector<TCustomDisplayObject*> AwkwardContacts(TDirectoryFixture& f, int contacts, std::mt19937& random,
                                                   bool alternateLastNames,
                                                   const std::function<std::string(int contact, int n)>& digits)
{
    const char* names[] = {"Ann", "ann", "co-op", "Coop", "", "Zoe", "O'Neil", "Smith-Jones", "smith"};
    std::vector<TCustomDisplayObject*> displays;
    for (int c = 0; c < contacts; ++c) {
        const std::string ref = "C" + std::to_string(c);
        const std::string tail = random() % 3 == 0 ? std::string() : std::to_string(random() % 40);
        std::vector<std::pair<std::string, std::string>> items = {{"FIRST_NAME", names[random() % 9] + tail},
                                                                  {"LAST_NAME", names[random() % 9] + tail},
                                                                  {"COMPANY_NAME", names[random() % 9]}};
        if (alternateLastNames) items.push_back({"ALTERNATE_LAST_NAME", names[random() % 9]});
        f.Contact(ref);
        for (const auto& [name, value] : items) f.Item(ref, name, value);
        for (int n = 0; n < 1 + c % 2; ++n) displays.push_back(f.Number(ref, ref + "N" + std::to_string(n), 1, digits(c, n)));
    }
    return displays;
}

// An index's keys with the rows they name, in order.
std::vector<std::pair<std::string, std::string>> KeyedRows(const TDirectoryIndex& index)
{
    const Rows rows = TDirectoryFixture::Rows(index);
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < index.Count(); ++i) out.push_back({std::string(index.GetKey(i)), rows[static_cast<size_t>(i)]});
    return out;
}

TEST_F(TDirectoryModelTest, EntriesFiledInSlicesStandAsFiledOneAtATime)
{
    const int contacts = 300;
    const auto load = [&](TDirectoryFixture& f, TRecordingView& view, bool slices) {
        TContactSortList& list = f.dir->Internal;
        for (int kind : {KindLastName, KindCompany, KindNumber}) list.Index(kind);
        list.View = &view;
        std::mt19937 random(9);
        // Numbers falling, and each again some contacts later.
        const std::vector<TCustomDisplayObject*> displays = AwkwardContacts(
            f, contacts, random, true, [](int c, int n) { return std::to_string(7000 - (c % 97) * 2 - n); });
        // The same objects in the same order: in slices of 1 to 60 under one
        // lock each, or one at a time with no lock held.
        int lastNames = 0;
        int firstNames = 0;
        // As a reader holds them (the view's shown index, a search's base).
        const TDirectoryIndex* company = &list.Index(KindCompany);
        const TDirectoryIndex* first = &list.NameIndex(KindFirstName);
        for (size_t at = 0; at < displays.size();) {
            // The first half with a view showing the list, the rest without.
            if (at >= displays.size() / 2) list.View = nullptr;
            const size_t size = std::min(displays.size() - at, static_cast<size_t>(1 + random() % 60));
            if (!slices) {
                for (size_t n = 0; n < size; ++n) list.AddDisplayObject(displays[at + n]);
                for (size_t n = 0; n < size; ++n) {
                    lastNames += displays[at + n]->Copies.Count(KindLastName);
                    firstNames += displays[at + n]->Copies.Count(KindFirstName);
                }
            } else {
                TDirectoryWriteLock lock(f.dir->Lock);
                for (size_t n = 0; n < size; ++n) {
                    list.AddDisplayObject(displays[at + n]);
                    lastNames += displays[at + n]->Copies.Count(KindLastName);
                    firstNames += displays[at + n]->Copies.Count(KindFirstName);
                    // An index read within the slice holds what was filed.
                    if (n == size / 2) EXPECT_EQ(list.NameIndex(KindLastName).Count(), lastNames);
                }
            }
            at += size;
            // The readers' view between slices: every entry in every index,
            // the pane's without the lock, the search's under it (a name
            // index's merge may still be running beside the writer).
            EXPECT_EQ(company->Count(), list.Main.Count());
            TDirectoryReadLock read(f.dir->Lock);
            EXPECT_EQ(first->Count(), firstNames);
        }
        list.View = nullptr;
    };
    TDirectoryFixture sliced;
    TRecordingView slicedView;
    load(sliced, slicedView, true);
    TDirectoryFixture single;
    TRecordingView singleView;
    load(single, singleView, false);
    for (int kind : {KindFirstName, KindLastName, KindDepartment, KindKeyword}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(KeyedRows(sliced.dir->Internal.NameIndex(kind)), KeyedRows(single.dir->Internal.NameIndex(kind)));
    }
    for (int kind : {KindLastName, KindCompany, KindNumber}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(KeyedRows(sliced.dir->Internal.Index(kind)), KeyedRows(single.dir->Internal.Index(kind)));
    }
    // And the pane's list by number, equal numbers in their filing order.
    const auto byNumber = [](const TContactSortList& list) {
        std::vector<std::string> out;
        for (int i = 0; i < list.Numbers().Count(); ++i) {
            out.push_back(std::string(list.Numbers().GetKey(i)) + "@" + list.Numbers().GetObject(i)->NumberRef);
        }
        return out;
    };
    EXPECT_EQ(byNumber(sliced.dir->Internal), byNumber(single.dir->Internal));
    EXPECT_EQ(static_cast<int>(byNumber(sliced.dir->Internal).size()), sliced.dir->Internal.Main.Count());
    EXPECT_GT(sliced.dir->Internal.NameIndex(KindLastName).Count(), 2 * contacts);
    // The view heard of every row of every kept kind at the same places.
    ASSERT_GE(singleView.moves.size(), 3 * static_cast<size_t>(single.dir->Internal.Main.Count() / 2));
    ASSERT_LT(singleView.moves.size(), 3 * static_cast<size_t>(single.dir->Internal.Main.Count()));
    ASSERT_EQ(slicedView.moves.size(), singleView.moves.size());
    for (size_t i = 0; i < slicedView.moves.size(); ++i) {
        EXPECT_EQ(slicedView.moves[i].kind, singleView.moves[i].kind) << i;
        EXPECT_EQ(slicedView.moves[i].to, singleView.moves[i].to) << i;
    }
    EXPECT_TRUE(sliced.Consistent());
    // Later changes keep both alike.
    for (auto* f : {&sliced, &single}) {
        f->Item("C3", "LAST_NAME", "ann");
        f->dir->Contacts->RemoveNumber("C5N1");
    }
    EXPECT_EQ(KeyedRows(sliced.dir->Internal.NameIndex(KindLastName)),
              KeyedRows(single.dir->Internal.NameIndex(KindLastName)));
    EXPECT_TRUE(sliced.Consistent());
}

// A pane's view told of rows as they are added or move: it keeps its own
// copy of the shown index's entries, each put in at the row it is told.
class TMirrorView : public IDirectoryView {
public:
    explicit TMirrorView(const TContactSortList& list, int kind) : list_(list), kind_(kind) {}
    void RowsMoved(int kind, int oldIndex, int newIndex) override
    {
        if (kind != kind_) return;
        if (oldIndex >= 0) rows.erase(rows.begin() + oldIndex);
        ASSERT_LE(newIndex, static_cast<int>(rows.size()));
        rows.insert(rows.begin() + newIndex, list_.Index(kind_).GetObject(newIndex));
        ++told;
    }
    void ContactChanged(const std::string&) override {}
    void CountChanged() override { FAIL() << "no row goes"; }

    std::vector<const TDirectoryEntry*> rows;
    int told = 0;

private:
    const TContactSortList& list_;
    int kind_;
};

std::vector<const TDirectoryEntry*> EntriesOf(const TDirectoryIndex& index)
{
    std::vector<const TDirectoryEntry*> out;
    for (int i = 0; i < index.Count(); ++i) out.push_back(index.GetObject(i));
    return out;
}

// While a download holds the shown filings, the indexes a view shows take
// each slice's entries later, a share at a time: the view hears of every
// row at a place that keeps its copy in step with the index at every point,
// a change of an entry meanwhile finds the entry filed, and once the hold
// ends every index stands exactly as filing the entries one by one left it.
TEST_F(TDirectoryModelTest, ShownFilingsHeldForADownloadStandAsFiledOneAtATime)
{
    const int contacts = 400;
    const auto load = [&](TDirectoryFixture& f, TMirrorView& view, bool held) {
        TContactSortList& list = f.dir->Internal;
        for (int kind : {KindLastName, KindCompany}) list.Index(kind);
        list.View = &view;
        std::mt19937 random(11);
        const std::vector<TCustomDisplayObject*> displays =
            AwkwardContacts(f, contacts, random, false, [](int c, int n) { return std::to_string(7000 + c * 2 + n); });
        // As the pane reads it, without the lock.
        const TDirectoryIndex* shown = &list.Index(KindLastName);
        int waited = 0;
        for (size_t at = 0; at < displays.size();) {
            const size_t size = std::min(displays.size() - at, static_cast<size_t>(1 + random() % 60));
            {
                TDirectoryWriteLock lock(f.dir->Lock);
                f.dir->HoldShownFilings(held);
                for (size_t n = 0; n < size; ++n) list.AddDisplayObject(displays[at + n]);
            }
            at += size;
            // The view's copy is the index as the pane reads it.
            ASSERT_EQ(view.rows, EntriesOf(*shown)) << at;
            if (shown->Count() < list.Main.Count()) ++waited;
            // Midway an entry just filed (held back) changes its name and
            // is refiled, between slices.
            if (at > displays.size() / 2 && at - size <= displays.size() / 2) {
                {
                    TDirectoryWriteLock lock(f.dir->Lock);
                    list.AddDisplayObject(displays[at]);
                }
                f.Item(displays[at]->ContactRef, "LAST_NAME", "Aaron");
                ++at;
                ASSERT_EQ(view.rows, EntriesOf(*shown));
                ASSERT_EQ(shown->Count(), list.Main.Count());
            }
        }
        // Held, the rows wait after every slice; else never.
        EXPECT_EQ(waited > 0, held);
        f.dir->HoldShownFilings(false);
        EXPECT_EQ(view.rows, EntriesOf(*shown));
        list.View = nullptr;
    };
    TDirectoryFixture heldDir;
    TMirrorView heldView(heldDir.dir->Internal, KindLastName);
    load(heldDir, heldView, true);
    TDirectoryFixture single;
    TMirrorView singleView(single.dir->Internal, KindLastName);
    load(single, singleView, false);
    for (int kind : {KindLastName, KindCompany}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(KeyedRows(heldDir.dir->Internal.Index(kind)), KeyedRows(single.dir->Internal.Index(kind)));
    }
    EXPECT_EQ(heldDir.dir->Internal.Index(KindLastName).Count(), heldDir.dir->Internal.Main.Count());
    EXPECT_EQ(heldView.rows, EntriesOf(heldDir.dir->Internal.Index(KindLastName)));
    EXPECT_EQ(heldView.told, singleView.told);
    EXPECT_TRUE(heldDir.Consistent());
}

// A download's name filings merged as each slice's writer lets go of the
// lock: a reader under the read lock (the search) on another thread and the
// writer itself between its filings each see whole slices only, never one
// half merged, and every contact's name once the load is through.
TEST_F(TDirectoryModelTest, NameFilingsReachEveryReaderInWholeSlices)
{
    TDirectoryFixture f;
    TContactSortList& list = f.dir->Internal;
    const int contacts = 1200;
    const int slice = 100;
    std::vector<TCustomDisplayObject*> displays;
    for (int c = 0; c < contacts; ++c) {
        const std::string ref = "C" + std::to_string(c);
        f.Contact(ref, {{"FIRST_NAME", "F" + std::to_string(c % 97)}, {"LAST_NAME", "L" + std::to_string(c % 89)}});
        displays.push_back(f.Number(ref, ref + "N", 1, std::to_string(10000 + c)));
    }
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    // As a search holds them: taken once, read under the read lock.
    const TDirectoryIndex* lastNames = list.SearchIndex(KindLastName);
    const TDirectoryIndex* firstNames = list.SearchIndex(KindFirstName);
    std::thread reader([&] {
        while (!done.load()) {
            TDirectoryReadLock read(f.dir->Lock);
            // Each display brings one first and one last name.
            const int filed = list.Main.Count();
            if (filed % slice != 0 || lastNames->Count() != filed || firstNames->Count() != filed) {
                torn.fetch_add(1);
            }
            reads.fetch_add(1);
        }
    });
    for (int at = 0; at < contacts; at += slice) {
        TDirectoryWriteLock write(f.dir->Lock);
        for (int n = at; n < at + slice; ++n) {
            list.AddDisplayObject(displays[static_cast<size_t>(n)]);
            // The writer's own read waits for the slice before and files
            // its own so far.
            if (n == at + slice / 2) EXPECT_EQ(list.NameIndex(KindFirstName).Count(), n + 1);
        }
    }
    while (reads.load() == 0) std::this_thread::yield();
    done.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    {
        TDirectoryReadLock read(f.dir->Lock);
        EXPECT_EQ(list.NameIndex(KindLastName).Count(), contacts);
    }
    EXPECT_EQ(list.NameIndex(KindFirstName).Count(), contacts);
    EXPECT_TRUE(f.Consistent());
}

// A download's numbers held past each slice's write: a reader under the read
// lock on another thread finds the number index and its digits in whole
// slices (it settles what the writers held before it reads), and the job's
// end files the rest.
TEST_F(TDirectoryModelTest, HeldNumbersReachEveryReaderInWholeSlices)
{
    TDirectoryFixture f;
    const int contacts = 1200;
    const int slice = 100;
    for (int c = 0; c < contacts; ++c) f.Contact("C" + std::to_string(c), {{"LAST_NAME", "L" + std::to_string(c)}});
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            TDirectoryReadLock read(f.dir->Lock);
            const int filed = f.dir->NumberIndex.Count();
            if (f.dir->NumberIndex.Holding() || filed % slice != 0 || f.dir->NumberIndex.DigitsIndex().Count() != filed) {
                torn.fetch_add(1);
            }
            reads.fetch_add(1);
        }
    });
    for (int at = 0; at < contacts; at += slice) {
        TDirectoryWriteLock write(f.dir->Lock);
        for (int c = at; c < at + slice; ++c) {
            const std::string ref = "C" + std::to_string(c);
            ASSERT_NE(f.Number(ref, ref + "N", 1, std::to_string(10000 + c)), nullptr);
        }
    }
    while (reads.load() == 0) std::this_thread::yield();
    done.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    f.dir->Lock.SettleDeferred();
    EXPECT_FALSE(f.dir->NumberIndex.Holding());
    EXPECT_EQ(f.dir->NumberIndex.Count(), contacts);
    EXPECT_EQ(f.dir->NumberIndex.FindByNumber("10042")->NumberRef, "C42N");
    EXPECT_TRUE(f.Consistent());
}

// A download's numbers filed in slices, each under the writer's lock, as
// the loader does: the number index, its digits, each contact's numbers and
// keyword copies stand as when each number is added on its own; a contact
// that goes within a slice is not found for its later numbers, and a number
// record naming its contact in another case finds the contact the list gives.
// The writer finds a contact by its reference as the list's own search
// finds it: the first whose reference compares equal, whichever way the
// reference is written (case, accents, the word sort's hyphens) and in
// whatever order the references are asked for, through additions, removals,
// references equal to one already there and a change of the collation.
TEST_F(TDirectoryModelTest, ContactsFoundByReferenceAsTheListsSearchFindsThem)
{
    TDirectoryFixture f;
    TContactList& contacts = *f.dir->Contacts;
    std::vector<std::string> refs;
    for (int n = 0; n < 40; ++n) {
        const std::string digits = std::to_string(100 + n);
        for (const std::string& ref : {"C" + digits, "c" + digits, "C-" + digits, "C\u00e9" + digits}) refs.push_back(ref);
    }
    refs.push_back("NOBODY");
    const auto expect = [&](std::string_view ref, int step) {
        const int at = contacts.IndexOfContact(ref);
        TContactDetails* const expected = at < 0 ? nullptr : contacts.GetObject(at);
        ASSERT_EQ(contacts.FindContact(ref), expected) << ref << " at step " << step;
        ASSERT_EQ(contacts.FindContactWriting(ref), expected) << ref << " at step " << step;
    };
    const auto check = [&](int step) {
        // Asked in the pool's order, and in the list's order forwards and
        // backwards (as a download names them), twice each.
        for (const std::string& ref : refs) ASSERT_NO_FATAL_FAILURE(expect(ref, step));
        for (int i = 0; i < 2 * contacts.Count(); ++i) {
            const int at = i < contacts.Count() ? i : 2 * contacts.Count() - 1 - i;
            const std::string ref(contacts.GetKey(at));
            ASSERT_NO_FATAL_FAILURE(expect(ref, step));
            ASSERT_NO_FATAL_FAILURE(expect(ref, step));
        }
    };
    std::mt19937 random(41);
    for (int step = 0; step < 700; ++step) {
        const std::string& ref = refs[random() % (refs.size() - 1)];
        const unsigned what = random() % 9;
        if (step % 100 == 50) {
            ASSERT_TRUE(SetCollationLocale(step % 200 == 50 ? "en_GB" : "en_US"));
        } else if (what < 5) {
            contacts.AddContact(std::make_unique<TContactDetails>(*f.dir, ref));
        } else if (what < 6) {
            // Filed by the list itself: after any equal reference.
            contacts.AddObject(ref, new TContactDetails(*f.dir, ref));
        } else {
            contacts.RemoveContact(ref);
        }
        if (step % 7 == 0) ASSERT_NO_FATAL_FAILURE(check(step));
    }
    ASSERT_GT(contacts.Count(), 64);  // long enough to keep collation keys
    ASSERT_NO_FATAL_FAILURE(check(700));
    while (contacts.Count() > 0) {
        contacts.RemoveContact(contacts.GetKey(static_cast<int>(random() % static_cast<unsigned>(contacts.Count()))));
        if (contacts.Count() % 9 == 0) ASSERT_NO_FATAL_FAILURE(check(-contacts.Count()));
    }
    ASSERT_NO_FATAL_FAILURE(check(-1));
}

// The property look-ups a download repeats answer as the list's own
// searches do however the list changed since the last answer: properties
// added before or after (some under a reference equal to another but for
// case), removed, renamed, and the collation changed.
TEST_F(TDirectoryModelTest, PropertiesFoundByReferenceAndNameAsTheListsSearchesFindThem)
{
    TContactPropertiesList properties;
    std::vector<std::string> refs;
    // Few references, so that equal ones meet often.
    for (int n = 0; n < 3; ++n) {
        const std::string digits = std::to_string(10 + n);
        for (const std::string& ref : {"P" + digits, "p" + digits, "P-" + digits}) refs.push_back(ref);
    }
    refs.push_back("NONE");
    const std::vector<std::string> names = {"FIRST_NAME", "first_name ", "LAST_NAME", " INTNL", "MOBLE", "EMAIL", "NONE"};
    const auto check = [&](int step) {
        for (int pass = 0; pass < 2; ++pass) {
            for (const std::string& ref : refs) {
                const int at = properties.IndexOf(ref);
                ASSERT_EQ(properties.PropertyByRef(ref), at < 0 ? nullptr : properties.GetObject(at))
                    << ref << " at step " << step;
            }
            for (const std::string& name : names) {
                const int at = properties.IndexOfName(name);
                ASSERT_EQ(properties.PropertyByName(name), at < 0 ? nullptr : properties.GetObject(at))
                    << name << " at step " << step;
            }
        }
    };
    std::mt19937 random(43);
    for (int step = 0; step < 2000; ++step) {
        const std::string& ref = refs[random() % (refs.size() - 1)];
        const unsigned what = random() % 10;
        if (step % 300 == 150) {
            ASSERT_TRUE(SetCollationLocale(step % 600 == 150 ? "en_GB" : "en_US"));
        } else if (what < 4) {
            auto property = std::make_unique<TContactProperty>();
            property->Ref = ref;
            property->Name = names[random() % (names.size() - 1)];
            properties.Add(std::move(property));
        } else if (what < 5) {
            // Filed by the list itself: after any equal reference.
            auto* property = new TContactProperty;
            property->Ref = ref;
            property->Name = names[random() % (names.size() - 1)];
            properties.AddObject(ref, property);
        } else if (what < 7 && properties.Count() > 0) {
            properties.GetObject(static_cast<int>(random() % static_cast<unsigned>(properties.Count())))->Name =
                names[random() % names.size()];
        } else if (properties.Count() > 0) {
            const int at = static_cast<int>(random() % static_cast<unsigned>(properties.Count()));
            delete properties.GetObject(at);
            properties.Delete(at);
        }
        ASSERT_NO_FATAL_FAILURE(check(step));
    }
}

TEST_F(TDirectoryModelTest, NumbersAddedInSlicesStandAsAddedOneAtATime)
{
    const int contacts = 150;
    // The records: most contacts' numbers together, some apart; now and
    // then a record again (a changed number), one of another case, one of
    // an unknown contact, and a removal of the contact just named.
    struct TStep {
        TContactNumberRecord record;
        bool removeContact = false;
    };
    std::vector<TStep> steps;
    std::mt19937 random(23);
    for (int c = 0; c < contacts; ++c) {
        const std::string ref = "C" + std::to_string(1000 + c);
        const int numbers = 1 + c % 3;
        for (int n = 0; n < numbers; ++n) {
            const int type = n == 0 ? 1 : n == 1 ? 3 : 4;
            const std::string number = type == 1 ? std::to_string(4000 + c) : "07" + std::to_string(700000 + c * 3 + n);
            steps.push_back({{ref + "N" + std::to_string(n), ref, type, number, "LOCAL"}});
        }
        const unsigned odd = random() % 12;
        if (odd == 0 && c > 0) {
            // An earlier contact's number again, changed.
            const int other = static_cast<int>(random() % static_cast<unsigned>(c));
            const std::string otherRef = "C" + std::to_string(1000 + other);
            steps.push_back({{otherRef + "N0", otherRef, 1, std::to_string(5000 + c), "LOCAL"}});
        } else if (odd == 1) {
            steps.push_back({{ref + "X", "c" + std::to_string(1000 + c), 3, "0800" + std::to_string(c), "LOCAL"}});
        } else if (odd == 2) {
            steps.push_back({{ref + "U", "NOBODY", 1, "4999", "LOCAL"}});
        } else if (odd == 3) {
            TStep remove;
            remove.record.ContactRef = ref;
            remove.removeContact = true;
            steps.push_back(remove);
            steps.push_back({{ref + "N9", ref, 3, "0799" + std::to_string(c), "LOCAL"}});
        }
        // The same digits as another number.
        if (c % 25 == 24) {
            const std::string earlier = std::to_string(4000 + c - 1);
            steps.push_back({{ref + "D", ref, 3, "(" + earlier.substr(0, 2) + ") " + earlier.substr(2), "LOCAL"}});
        }
    }
    const auto load = [&](TDirectoryFixture& f, bool slices) {
        for (int c = 0; c < contacts; ++c) {
            const std::string ref = "C" + std::to_string(1000 + c);
            f.Contact(ref, {{"FIRST_NAME", "Ann" + std::to_string(c % 7)}, {"LAST_NAME", "Lee" + std::to_string(c)}});
        }
        std::mt19937 sizes(4);
        std::vector<std::string> found;
        for (size_t at = 0; at < steps.size();) {
            const size_t size = std::min(steps.size() - at, static_cast<size_t>(1 + sizes() % 40));
            std::unique_ptr<TDirectoryWriteLock> lock;
            if (slices) lock = std::make_unique<TDirectoryWriteLock>(f.dir->Lock);
            for (size_t n = at; n < at + size; ++n) {
                const TStep& step = steps[n];
                if (step.removeContact) {
                    f.dir->Contacts->RemoveContact(step.record.ContactRef);
                    continue;
                }
                bool added = false;
                const TCustomDisplayObject* display = f.dir->Contacts->AddContactNumber(step.record, &added);
                found.push_back(display ? display->NumberRef + (added ? "+" : "") + "@" + display->ContactRef : "-");
            }
            at += size;
        }
        // The job's end files the numbers still held.
        f.dir->Lock.SettleDeferred();
        EXPECT_FALSE(f.dir->NumberIndex.Holding());
        return found;
    };
    TDirectoryFixture sliced;
    TDirectoryFixture single;
    const std::vector<std::string> slicedFound = load(sliced, true);
    EXPECT_EQ(slicedFound, load(single, false));
    EXPECT_NE(std::find(slicedFound.begin(), slicedFound.end(), "-"), slicedFound.end());
    const auto entries = [](const TDirectory& dir) {
        std::vector<std::string> out;
        for (int i = 0; i < dir.NumberIndex.Count(); ++i) {
            const auto* display = static_cast<const TCustomDisplayObject*>(dir.NumberIndex.GetObject(i));
            out.push_back(std::string(dir.NumberIndex.GetKey(i)) + "@" + display->ContactRef + "#" + display->Number + "/" +
                          std::to_string(display->Copies.All().size()));
        }
        const auto& digits = dir.NumberIndex.DigitsIndex();
        for (int i = 0; i < digits.Count(); ++i) out.push_back(std::string(digits.GetKey(i)) + ":" + digits.GetObject(i)->NumberRef);
        return out;
    };
    EXPECT_EQ(entries(*sliced.dir), entries(*single.dir));
    EXPECT_GT(sliced.dir->NumberIndex.Count(), contacts);
    EXPECT_TRUE(sliced.Consistent());
    EXPECT_TRUE(single.Consistent());
}

}  // namespace console
