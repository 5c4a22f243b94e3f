/*
 * Checks how database search rows turn into a list of display objects, and how a display column
 * with typed text turns into a search term. The first test builds its list in an inner scope while
 * the directory outlives it, so both the contents and what is left afterwards can be checked. The
 * second finds columns by their default texts and resolves them against a small property list.
 */
#include "console/model/direct/TDBResultList.h"

#include "console/model/TDisplayColumnList.h"
#include "console/model/base/TStringConstants.h"

#include <gtest/gtest.h>

namespace console {
namespace {

// Makes one row per number, so a contact with two numbers is two entries sharing a reference.
// Company and contact type are fixed because the tests need only one value of each.
TDBSearchEntry Entry(const std::string& ref, const std::string& first, const std::string& last,
                     const std::string& number, int32_t type, const std::string& numberRef = {})
{
    TDBSearchEntry e;
    e.Summary[scContactUniqueRef] = ref;
    e.Summary[scFirstName] = first;
    e.Summary[scLastName] = last;
    e.Summary[scCompanyName] = "Acme";
    e.Summary[scContactType] = "E";
    e.Number = number;
    e.NumberType = type;
    e.NumberRef = numberRef;
    return e;
}

TEST(DBResultList, RowsInDatabaseOrderOwningTheirObjects)
{
    TStringConstants texts;
    texts.UpdateStrings();
    TDirectory dir(texts, "");
    {
        // Freed with its display objects and repositories (LeakSanitizer
        // checks), while the directory lives on.
        const TDBSearchResults entries = {Entry("C9", "Zed", "Young", "0123", 4), Entry("C9", "Zed", "Young", "0770", 3),
                                          Entry("C1", "Ann", "Able", "2001", 1, "NUM1")};
        TDBResultList result(dir, entries);
        const TFilterSearchList& list = result.List();
        ASSERT_EQ(list.Count(), 3);
        // Young stays ahead of Able and C9 ahead of C1, so the rows are sorted neither by name nor
        // by reference.
        EXPECT_EQ(list.GetObject(0)->GetText(KindNumber), "0123");
        EXPECT_EQ(list.GetObject(1)->GetText(KindNumber), "0770");
        EXPECT_EQ(list.GetObject(2)->GetFullName(), "Ann Able");
        EXPECT_EQ(list.GetObject(2)->NumberRef, "NUM1");
        EXPECT_EQ(list.GetObject(0)->GetText(KindCompany), "Acme");
        // One repository per contact, holding both its numbers.
        EXPECT_EQ(list.GetObject(0)->Repository, list.GetObject(1)->Repository);
        EXPECT_EQ(list.GetObject(0)->Repository->PhoneList.Count(), 2);
        // The summary carries the letter "E"; the repository holds it as the number 2.
        EXPECT_EQ(list.GetObject(0)->Repository->ContactType, 2);
    }
    EXPECT_EQ(dir.Repositories.Count(), 0);
}

TEST(DBResultList, SearchTermsOfTheDisplayColumns)
{
    TStringConstants texts;
    texts.UpdateStrings();
    TColumnCatalogues catalogues(texts);
    TContactPropertiesList properties;
    // The term's reference has to come from this list by property name: LAST_NAME gives CPN000005
    // here.
    properties.Add(std::make_unique<TContactProperty>(TContactProperty{"CPN000005", "LAST_NAME", 50, "N", "Y"}));
    properties.Add(std::make_unique<TContactProperty>(TContactProperty{"CPN000007", "KEYWORD", 50, "N", "Y"}));
    properties.Add(std::make_unique<TContactProperty>(TContactProperty{"CPN000003", "COMPANY_NAME", 50, "N", "Y"}));

    const TDisplayColumn* last = catalogues.Columns.FindByDefaultText(texts.strLAST_NAME_TEXT);
    ASSERT_NE(last, nullptr);
    TDBSearchTerm t = TermForColumn(*last, properties, texts.strNUMBER_TEXT, "sm*th");
    // The star is kept as typed; wildcards are mapped only when the SQL parameters are made.
    EXPECT_EQ(t.Text, "sm*th");
    EXPECT_FALSE(t.Number);
    EXPECT_EQ(t.PropertyName, "LAST_NAME");
    EXPECT_EQ(t.PropertyRef, "CPN000005");
    EXPECT_FALSE(t.KeywordSearch);
    EXPECT_EQ(t.AlternateName, "ALTERNATE_LAST_NAME");
    EXPECT_EQ(t.PhoneticLetter, 'L');
    EXPECT_TRUE(t.SummaryColumn);

    const TDisplayColumn* keyword = catalogues.Columns.FindByDefaultText(texts.strKEYWORD_TEXT);
    ASSERT_NE(keyword, nullptr);
    t = TermForColumn(*keyword, properties, texts.strNUMBER_TEXT, "x");
    EXPECT_TRUE(t.KeywordSearch);
    EXPECT_EQ(t.PropertyRef, "CPN000007");
    // A zero letter marks a column without phonetic data, unlike the 'L' of the last name.
    EXPECT_EQ(t.PhoneticLetter, '\0');

    const TDisplayColumn* number = catalogues.Columns.FindByDefaultText(texts.strNUMBER_TEXT);
    ASSERT_NE(number, nullptr);
    EXPECT_TRUE(TermForColumn(*number, properties, texts.strNUMBER_TEXT, "0123").Number);
}

}  // namespace
}  // namespace console
