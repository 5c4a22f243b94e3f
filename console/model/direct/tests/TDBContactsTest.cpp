#include "console/model/direct/TDBContacts.h"

#include "console/events/DirectoryLoading.h"
#include "console/link/TICDAgent.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/direct/TDBResultList.h"
#include "console/model/TInternalDevice.h"
#include "console/model/direct/tests/ContactDBFixture.h"
#include "console/model/testing/LoggingModelFixture.h"

#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/ConfigFetchRecords.h"

#include <functional>
#include <map>
#include <set>
#include <tuple>

namespace console {
namespace {

using testing::TContactDB;
using testing::TDBKind;

// A contact status record as the download hands it over.
std::unique_ptr<TDownloadRecord> StatusRecord(const std::map<std::string, common::TSetValue>& values)
{
    TConfigItemRow row;
    row.Layout = common::ItemRecordLayout(common::sirContactStatus);
    row.Record.Header.RecordType = common::sirContactStatus;
    for (const auto& field : row.Layout->Fields) {
        const auto at = values.find(field.Name);
        if (at != values.end())
            row.Record.Fields.push_back(at->second);
        else if (field.Kind == common::TItemFieldKind::ShortText)
            row.Record.Fields.emplace_back(std::string());
        else
            row.Record.Fields.emplace_back(int64_t{0});
    }
    return std::make_unique<TDownloadCopy<TConfigItemRow>>(std::move(row));
}

class DBContacts : public testing::ContactDBFixture<testing::LoggingModelFixture> {
protected:
    void SetUp() override
    {
        ContactDBFixture::SetUp();
        if (HasFatalFailure()) return;
        ctx_.G_Operator_Registry->ContactSourceType = "DIRECT";
        db_->AddContact({.Ref = "C1", .First = "Ann", .Last = "Smith", .Extension = "2001", .Business1 = "01234111",
                         .Mobile = "07700100", .Groups = {"G1"}});
        db_->AddContact({.Ref = "C2", .First = "John", .Last = "Smyth", .Extension = "2002", .Groups = {"G1"}});
        db_->AddContact({.Ref = "C5", .First = "Jo", .Last = "O'Neil", .Extension = "2005", .Groups = {"G1"}});
        db_->AddContact({.Ref = "C6", .Type = "E", .Company = "Acme", .Business1 = "0300", .Groups = {"G1"}});
        // Ann's assistant is John; her alternates Jo, a contact gone from
        // the database, and John, out of sequence order.
        AddLinksOfC1();
        dir_model_ = std::make_unique<TDirectory>(ctx_.Texts, "");
        dir_model_->Log = &ctx_.Log;
        search_ = std::make_unique<TDBSearchThread>(ctx_, nullptr, db_->Details(), loop_, false);
        contacts_ = std::make_unique<TDBContacts>(*dir_model_, search_.get());
    }
    void TearDown() override
    {
        contacts_.reset();
        search_.reset();
        dir_model_.reset();
        ContactDBFixture::TearDown();
    }

    // The summary row of a contact, as a search lists its extension.
    TDBSearchEntry Row(const std::string& ref)
    {
        auto row = search_->ContactSummary(ref);
        EXPECT_TRUE(row.has_value()) << ref;
        return row.value_or(TDBSearchEntry{});
    }

    static std::multiset<std::string> Numbers(const TContactRepository& r)
    {
        std::multiset<std::string> out;
        for (int i = 0; i < r.PhoneList.Count(); ++i)
            out.insert(std::to_string(r.PhoneList.GetObject(i)->NumberType) + ":" + r.PhoneList.GetObject(i)->Number);
        return out;
    }

    void CreateItemTables()
    {
        for (const char* name : {"Contact_Items", "Contact_Numbers"}) {
            const common::TSQLTableDef* table = server::FindSchemaTable(name);
            ASSERT_NE(table, nullptr) << name;
            db_->CreateTable(*table);
        }
    }

    std::unique_ptr<TDirectory> dir_model_;
    std::unique_ptr<TDBSearchThread> search_;
    std::unique_ptr<TDBContacts> contacts_;
};

TEST_P(DBContacts, AStatusReadsItsContactWithEveryNumberAndResultsShareIt)
{
    TContactRepository* ann = contacts_->ContactForStatus("C1");
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->GetDisplayName(), "Ann Smith");
    EXPECT_EQ(ann->ContactType, 1);
    EXPECT_EQ(Numbers(*ann), (std::multiset<std::string>{"1:2001", "4:01234111", "3:07700100"}));
    // Asked again: the same contact, not read twice.
    EXPECT_EQ(contacts_->ContactForStatus("C1"), ann);
    EXPECT_EQ(contacts_->Users("C1"), 1);
    // No such contact: none.
    EXPECT_EQ(contacts_->ContactForStatus("C404"), nullptr);
    EXPECT_EQ(contacts_->Find("C404"), nullptr);

    {
        // A search listing Ann shows that same contact (and so its status),
        // her extension not made twice.
        TDBResultList result(*dir_model_, {Row("C1"), Row("C2")}, contacts_.get());
        ASSERT_EQ(result.List().Count(), 2);
        EXPECT_EQ(result.List().GetObject(0)->Repository, ann);
        EXPECT_EQ(ann->PhoneList.Count(), 3);
        EXPECT_EQ(contacts_->Users("C1"), 2);
        EXPECT_NE(contacts_->Find("C2"), nullptr);
    }
    // The result gone: John (listed only) goes, Ann stays for her status.
    EXPECT_EQ(contacts_->Find("C2"), nullptr);
    EXPECT_EQ(contacts_->Find("C1"), ann);
    EXPECT_EQ(contacts_->Users("C1"), 1);
}

TEST_P(DBContacts, TheAlternateNumbersOwnerIsTheContactOfThatExtension)
{
    EXPECT_EQ(contacts_->AlternateOwnerName("2002"), "John Smyth");
    EXPECT_EQ(contacts_->AlternateOwnerName(" 2005 "), "Jo O'Neil");
    // Only extensions count; nobody's number and an empty one name nobody.
    EXPECT_EQ(contacts_->AlternateOwnerName("01234111"), "");
    EXPECT_EQ(contacts_->AlternateOwnerName("9999"), "");
    EXPECT_EQ(contacts_->AlternateOwnerName(""), "");
}

TEST_P(DBContacts, TheLinkDownReadsNothing)
{
    contacts_.reset();
    search_.reset();
    ctx_.G_Operator_Registry->DBRetryLostConnectionDelayMilliseconds = 0;
    TDirectDBDetails wrong = db_->Details();
    wrong.DatabaseName = GetParam() == TDBKind::SQLite ? "/nonexistent/folder/contacts.db" : "no_such_database";
    search_ = std::make_unique<TDBSearchThread>(ctx_, nullptr, wrong, loop_, false);
    ASSERT_FALSE(search_->IsDBConnected());
    contacts_ = std::make_unique<TDBContacts>(*dir_model_, search_.get());
    EXPECT_EQ(contacts_->ContactForStatus("C1"), nullptr);
    EXPECT_EQ(contacts_->AlternateOwnerName("2002"), "");
    EXPECT_EQ(contacts_->Count(), 0);
}

TEST_P(DBContacts, AssistantAndAlternateLinesNameTheContactsTheDatabaseStillHas)
{
    TDBResultList result(*dir_model_, {Row("C1")}, contacts_.get());
    TContactRepository* ann = result.List().GetObject(0)->Repository;
    // Her row names her assistant: she has alternates before their lines
    // are read.
    EXPECT_TRUE(ann->HasAlternates());
    EXPECT_EQ(ann->Assistant, nullptr);
    std::vector<const TContactRepository*> shown;
    dir_model_->AddAlternatesToScreen = [&](TContactRepository* r) { shown.push_back(r); };

    ASSERT_TRUE(contacts_->LoadAlternates(ann));
    EXPECT_EQ(shown, std::vector<const TContactRepository*>{ann});
    ASSERT_NE(ann->Assistant, nullptr);
    EXPECT_EQ(ann->Assistant->GetNumber(), "2002");
    EXPECT_EQ(ann->Assistant->GetFullName(), "John Smyth");
    // C99 is gone: no line; the others in sequence order with their items.
    ASSERT_EQ(ann->Alternates.Count(), 2);
    EXPECT_EQ(ann->Alternates.At(0)->GetNumber(), "2005");
    EXPECT_EQ(ann->Alternates.At(0)->AlternateItemDetails.ItemRef, "A1");
    EXPECT_EQ(ann->Alternates.At(0)->AlternateItemDetails.Sequence, 2);
    EXPECT_EQ(ann->Alternates.At(1)->GetNumber(), "2002");
    EXPECT_TRUE(ann->HasAlternates());
    // The named contacts are held by the lines and know who names them.
    const TContactRepository* john = contacts_->Find("C2");
    ASSERT_NE(john, nullptr);
    EXPECT_EQ(contacts_->Users("C2"), 2);  // assistant and alternate
    EXPECT_EQ(contacts_->Users("C5"), 1);
    EXPECT_GE(john->AlternateOf.IndexOf("C1"), 0);

    // Within five minutes nothing is read or rebuilt; a change rebuilds.
    const TAssistantDisplayObject* assistant = ann->Assistant;
    ASSERT_TRUE(contacts_->LoadAlternates(ann));
    EXPECT_EQ(ann->Assistant, assistant);
    EXPECT_EQ(search_->AlternateLoads(), 1u);
    db_->Exec("delete from Contact_Summary_Alternate where Contact_Item_Ref = 'A1'");
    search_->ItemDeleted("C1", "A1", "ALTERNATE_CONTACT_REF");
    ASSERT_TRUE(contacts_->LoadAlternates(ann));
    ASSERT_EQ(ann->Alternates.Count(), 1);
    EXPECT_EQ(ann->Alternates.At(0)->GetNumber(), "2002");
    // Jo is named no more and goes.
    EXPECT_EQ(contacts_->Find("C5"), nullptr);
    EXPECT_EQ(contacts_->Users("C2"), 2);
}

TEST_P(DBContacts, ListedContactsShowTheirAlternatesBeforeTheirLinesAreRead)
{
    // Jo's only alternate is a contact gone from the database.
    db_->Exec("insert into Contact_Summary_Alternate (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, "
              "Property_Data, Property_Seq) values ('B1', 'C5', 'CPN000052', 'C99', 1), "
              "('B2', 'C2', 'CPN000052', '  ', 1)");
    TDBSearchCriteria criteria;
    criteria.Kind = 0;
    criteria.Groups = {"G1"};
    TDBSearchTerm number;
    number.Text = "200";
    number.Number = true;
    criteria.Terms = {number};
    const std::optional<TDBSearchResults> found = search_->PerformSearch(criteria);
    ASSERT_TRUE(found.has_value());
    TDBResultList result(*dir_model_, *found, contacts_.get());
    std::map<std::string, const TCustomDisplayObject*> rows;
    for (int i = 0; i < result.List().Count(); ++i)
        rows[result.List().GetObject(i)->Repository->ContactRef] = result.List().GetObject(i);
    ASSERT_EQ(rows.size(), 3u);
    const uint64_t reads = search_->AlternateLoads();

    // Ann (an assistant and alternates) and Jo (an item) have them; John's
    // only item is blank. No line is read for that.
    EXPECT_EQ(rows["C1"]->GetAlternatesBitmap(), TCustomDisplayObject::apAlternates);
    EXPECT_EQ(rows["C5"]->GetAlternatesBitmap(), TCustomDisplayObject::apAlternates);
    EXPECT_EQ(rows["C2"]->GetAlternatesBitmap(), TCustomDisplayObject::apNone);
    TContactRepository* ann = contacts_->Find("C1");
    EXPECT_EQ(ann->Assistant, nullptr);
    EXPECT_EQ(ann->Alternates.Count(), 0);

    // The search's read counts: the lines come without reading the items.
    ASSERT_TRUE(contacts_->LoadAlternates(ann));
    EXPECT_EQ(search_->AlternateLoads(), reads);
    EXPECT_EQ(ann->Alternates.Count(), 2);
    TContactRepository* jo = contacts_->Find("C5");
    ASSERT_TRUE(contacts_->LoadAlternates(jo));
    EXPECT_EQ(jo->Alternates.Count(), 0);
    EXPECT_TRUE(jo->HasAlternates());
    // Her item gone at the next read, she has none.
    db_->Exec("delete from Contact_Summary_Alternate where Contact_Item_Ref = 'B1'");
    clock_.AdvanceMs(5 * 60 * 1000);
    ASSERT_TRUE(contacts_->LoadAlternates(jo));
    EXPECT_FALSE(jo->HasAlternates());
}

TEST_P(DBContacts, TheHolderGoingReleasesTheContactsItsLinesName)
{
    {
        TDBResultList result(*dir_model_, {Row("C1")}, contacts_.get());
        ASSERT_TRUE(contacts_->LoadAlternates(result.List().GetObject(0)->Repository));
        EXPECT_EQ(contacts_->Count(), 3);  // Ann, John, Jo
    }
    // LeakSanitizer checks that the lines and their contacts were freed.
    EXPECT_EQ(contacts_->Count(), 0);

    // A contact both listed and named: the listing outlives the holder.
    auto john = std::make_unique<TDBResultList>(*dir_model_, TDBSearchResults{Row("C2")}, contacts_.get());
    {
        TDBResultList ann(*dir_model_, {Row("C1")}, contacts_.get());
        ASSERT_TRUE(contacts_->LoadAlternates(ann.List().GetObject(0)->Repository));
        EXPECT_EQ(john->List().GetObject(0)->Repository, ann.List().GetObject(0)->Repository->Assistant->Repository);
    }
    ASSERT_NE(contacts_->Find("C2"), nullptr);
    EXPECT_EQ(contacts_->Users("C2"), 1);
    EXPECT_EQ(contacts_->Find("C2")->AlternateOf.Count(), 0);
    john.reset();
    EXPECT_EQ(contacts_->Count(), 0);
}

// The download's contact statuses through the directory loader, bound as
// the directory panes bind it.
TEST_P(DBContacts, AContactStatusOfTheDatabaseLandsOnItsContact)
{
    TDirectoryLoader loader(ctx_, *dir_model_);
    loader.DatabaseContact = [this](const std::string& ref) { return contacts_->ContactForStatus(ref); };
    loader.DatabaseNumberOwner = [this](const std::string& number) { return contacts_->AlternateOwnerName(number); };
    auto presence = std::make_unique<TOPRPresenceStatus>();
    presence->Ref = "PS1";
    presence->DisplayName = "Meeting";
    dir_model_->AddPresenceStatus(std::move(presence));
    std::vector<std::string> changed;
    loader.ContactStatusChanged = [&](const std::string& ref, const TOPRContactStatus* status) {
        changed.push_back(ref + " " + (status ? status->GetStatusText() : "-"));
    };
    TRuntimeEventItem job;
    auto list = std::make_unique<TDownloadList>();
    list->Records.push_back(StatusRecord({{"Contact_Status_Ref", "CS1"}, {"Contact_Unique_Ref", "C1"},
                                          {"Presence_Status_Ref", "PS1"}, {"Default_Contact_No", "2005"}}));
    list->Records.push_back(StatusRecord({{"Contact_Status_Ref", "CS4"}, {"Contact_Unique_Ref", "C404"},
                                          {"Presence_Status_Ref", "PS1"}}));
    job.EventObject = std::move(list);
    while (loader.ProcessContactStatus(job)) {
    }
    // The unknown contact's status has nowhere to go.
    EXPECT_EQ(changed, std::vector<std::string>{"CS1 Meeting"});
    TContactRepository* ann = contacts_->Find("C1");
    ASSERT_NE(ann, nullptr);
    ASSERT_NE(ann->ContactStatus, nullptr);
    EXPECT_EQ(ann->ContactStatus->GetAlternateText(), "Jo O'Neil (2005)");
    // Every number of hers finds her for presence.
    for (const char* number : {"2001", "01234111", "07700100"})
        EXPECT_EQ(dir_model_->StatusNumbers.FindContact(number), ann) << number;
    // A search listing her shows the status.
    TDBResultList result(*dir_model_, {Row("C1")}, contacts_.get());
    EXPECT_EQ(result.List().GetObject(0)->Repository->ContactStatus.get(), ann->ContactStatus.get());
}

// Statuses that come before the contact database can be read are kept and
// land once it can; an unknown contact's status is then dropped.
TEST_P(DBContacts, StatusesWaitForTheDatabaseToBeReadable)
{
    TDirectoryLoader loader(ctx_, *dir_model_);
    bool ready = false;
    loader.DatabaseReady = [&ready] { return ready; };
    loader.DatabaseContact = [this](const std::string& ref) { return contacts_->ContactForStatus(ref); };
    std::vector<std::string> changed;
    loader.ContactStatusChanged = [&](const std::string& ref, const TOPRContactStatus*) { changed.push_back(ref); };
    TRuntimeEventItem job;
    auto list = std::make_unique<TDownloadList>();
    list->Records.push_back(StatusRecord({{"Contact_Status_Ref", "CS4"}, {"Contact_Unique_Ref", "C404"}}));
    list->Records.push_back(StatusRecord({{"Contact_Status_Ref", "CS1"}, {"Contact_Unique_Ref", "C1"}}));
    job.EventObject = std::move(list);
    while (loader.ProcessContactStatus(job)) {
    }
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(loader.PendingDatabaseStatuses(), 2u);
    EXPECT_EQ(contacts_->Count(), 0);
    loader.RetryDatabaseStatuses();  // still not readable: kept
    EXPECT_EQ(loader.PendingDatabaseStatuses(), 2u);

    ready = true;
    loader.RetryDatabaseStatuses();
    EXPECT_EQ(changed, std::vector<std::string>{"CS1"});
    EXPECT_EQ(loader.PendingDatabaseStatuses(), 0u);
    ASSERT_NE(contacts_->Find("C1"), nullptr);
    EXPECT_NE(contacts_->Find("C1")->ContactStatus, nullptr);
    loader.RetryDatabaseStatuses();
    EXPECT_EQ(changed.size(), 1u);
}

TEST_P(DBContacts, TheEditorsCopyHoldsTheItemsNumbersAndLinksOfTheContact)
{
    int n = 0;
    for (const char* name : {"FIRST_NAME", "LAST_NAME", "KEYWORD", "ALTERNATE_LAST_NAME", "ASSISTANT_CONTACT_REF",
                             "EMAIL"}) {
        auto property = std::make_unique<TContactProperty>();
        property->Ref = "P" + std::to_string(++n);
        property->Name = name;
        dir_model_->Properties.Add(std::move(property));
    }
    auto alternate = std::make_unique<TContactProperty>();
    alternate->Ref = "CPN000052";
    alternate->Name = "ALTERNATE_CONTACT_REF";
    dir_model_->Properties.Add(std::move(alternate));
    CreateItemTables();
    for (const auto& [item, property, value, seq] :
         {std::tuple<const char*, const char*, const char*, int>{"IF", "P1", "Ann", 1}, {"IL", "P2", "Smith", 1},
          {"IK", "P3", "vip", 1}, {"IAL", "P4", "Smyth", 2}, {"IAS", "P5", "C2", 1}, {"A1", "CPN000052", "C5", 2},
          {"A3", "CPN000052", "C2", 3}})
        db_->Exec("insert into Contact_Items (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, "
                  "Property_Data, Property_Seq) values (?, 'C1', ?, ?, " +
                      std::to_string(seq) + ")",
                  {item, property, value});
    for (const auto& [ref, type, number] : {std::tuple<const char*, const char*, const char*>{"N1", "INTNL", "2001"},
                                            {"N2", "busn1", "01234111"}, {"N3", "MOBLE", "07700100"}})
        db_->Exec("insert into Contact_Numbers (Number_Unique_Ref, Contact_Unique_Ref, Device_Type, Device_Number, "
                  "DataSourceType) values (?, 'C1', ?, ?, 'N')",
                  {ref, type, number});
    db_->Exec("update Directory_Group_Numbers set BLF = 'y' where Contact_Unique_Ref = 'C1'");
    // A second directory group without the lamp: each number still comes
    // once, the extension with the lamp.
    db_->Exec("insert into Directory_Group_Numbers (Directory_Group_Number_Ref, Directory_Group_Unique_Ref, "
              "Contact_Unique_Ref, BLF) values ('DGX', 'G2', 'C1', 'N')");

    // Acme is listed by its business number (it has no extension).
    TDBSearchEntry acme = Row("C6");
    acme.Number = "0300";
    acme.NumberType = 4;
    acme.NumberRef.clear();
    TDBResultList result(*dir_model_, {Row("C1"), acme}, contacts_.get());
    TContactRepository* ann = result.List().GetObject(0)->Repository;
    std::unique_ptr<TContactDetails> details = contacts_->CreateContactObject(ann);
    ASSERT_NE(details, nullptr);
    const TContactRepository& copy = *details->Repository;
    EXPECT_NE(&copy, ann);
    EXPECT_EQ(copy.GetDisplayName(), "Ann Smith");
    ASSERT_NE(details->ItemByName("LAST_NAME"), nullptr);
    EXPECT_EQ(details->ItemByName("LAST_NAME")->Value, "Smith");
    EXPECT_EQ(details->ItemByName("LAST_NAME")->ItemRef, "IL");
    ASSERT_EQ(details->Keywords.Count(), 1);
    EXPECT_EQ(details->Keywords.GetObject(0)->Value, "vip");
    bool alternateName = false;
    for (int i = 0; i < details->LastNames.Count(); ++i) alternateName |= details->LastNames.GetObject(i)->Value == "Smyth";
    EXPECT_TRUE(alternateName);
    // Every number once, by its device type, the extension with the lamp.
    EXPECT_EQ(Numbers(copy), (std::multiset<std::string>{"1:2001", "4:01234111", "3:07700100"}));
    ASSERT_NE(copy.GetNumberOfType(1), nullptr);
    EXPECT_TRUE(copy.GetNumberOfType(1)->BLF);
    EXPECT_EQ(copy.GetNumberOfType(1)->NumberRef, "N1");
    EXPECT_FALSE(copy.GetNumberOfType(4)->BLF);
    // The assistant and alternates with their items, in sequence order.
    ASSERT_NE(copy.Assistant, nullptr);
    EXPECT_EQ(copy.Assistant->AlternateRepository, contacts_->Find("C2"));
    EXPECT_EQ(copy.Assistant->AlternateItemDetails.ItemRef, "IAS");
    ASSERT_EQ(copy.Alternates.Count(), 2);
    EXPECT_EQ(copy.Alternates.At(0)->AlternateItemDetails.ItemRef, "A1");
    EXPECT_EQ(copy.Alternates.At(1)->AlternateRepository, contacts_->Find("C2"));

    // A contact without items, and one the store does not hold: none.
    EXPECT_EQ(contacts_->CreateContactObject(result.List().GetObject(1)->Repository), nullptr);
    TContactRepository stranger(*dir_model_, "C1");
    EXPECT_EQ(contacts_->CreateContactObject(&stranger), nullptr);
    EXPECT_EQ(contacts_->CreateContactObject(nullptr), nullptr);

    // The copy going leaves the contacts its lines name.
    const TContactRepository* john = contacts_->Find("C2");
    details.reset();
    EXPECT_EQ(john->AlternateOf.Count(), 1);  // Ann's own lines only
}

// Failures the contact tables can cause reach the console's log under the
// operation that met them; what could be read is kept.
TEST_P(DBContacts, TableFailuresAreLoggedUnderTheirOperations)
{
    auto lastName = std::make_unique<TContactProperty>();
    lastName->Ref = "P2";
    lastName->Name = "LAST_NAME";
    dir_model_->Properties.Add(std::move(lastName));
    ASSERT_NO_FATAL_FAILURE(CreateItemTables());
    db_->Exec("insert into Contact_Items (Contact_Item_Ref, Contact_Unique_Ref, Contact_Property_Ref, Property_Data, "
              "Property_Seq) values ('IL', 'C1', 'P2', 'Smith', 1), ('IX', 'C1', 'CPN999999', 'x', 1)");
    db_->Exec("insert into Contact_Numbers (Number_Unique_Ref, Contact_Unique_Ref, Device_Type, Device_Number, "
              "DataSourceType) values ('N1', 'C1', 'INTNL', '2001', 'N')");
    TDBResultList result(*dir_model_, {Row("C1")}, contacts_.get());
    TContactRepository* ann = result.List().GetObject(0)->Repository;

    // An item of a property the console does not know: the other items and
    // the numbers are still read.
    std::unique_ptr<TContactDetails> details = contacts_->CreateContactObject(ann);
    ASSERT_NE(details, nullptr);
    ASSERT_NE(details->ItemByName("LAST_NAME"), nullptr);
    EXPECT_EQ(details->ItemByName("LAST_NAME")->Value, "Smith");
    EXPECT_EQ(Numbers(*details->Repository), std::multiset<std::string>{"1:2001"});
    details.reset();

    // A table without a column that an operation reads: that operation
    // reads nothing.
    const std::vector<std::tuple<const char*, const char*, std::function<bool()>>> cases = {
        {"alter table Contact_Numbers drop column DataSourceType", "TDBSearchThread.CreateContactObject",
         [&] { return contacts_->CreateContactObject(ann) != nullptr; }},
        {"alter table Contact_Summary_Alternate drop column Property_Seq", "TDBSearchThread.LoadAlternateNoDetails",
         [&] {
             clock_.AdvanceMs(5 * 60 * 1000);  // due again
             return contacts_->LoadAlternates(ann);
         }},
        {"alter table Contact_Summary_Details drop column Full_Job_Title", "TDBContactRepository.SetContactStatus",
         [&] { return contacts_->ContactForStatus("C2") != nullptr; }},
    };
    for (const auto& [alter, tag, read] : cases) {
        SCOPED_TRACE(tag);
        db_->Exec(alter);
        EXPECT_FALSE(read());
    }

    const std::string log = LogText();
    EXPECT_NE(log.find("\"EXCEPTION\",\"TDBSearchThread.UpdateContactItemDetails\",\"No contact property CPN999999\""),
              std::string::npos)
        << log;
    for (const auto& c : cases) {
        const std::string line = "\"EXCEPTION\",\"" + std::string(std::get<1>(c)) + "\",";
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

TEST_P(DBContacts, DirectoryGroupNumbersAreReadWhenAskedAtMostEveryFiveMinutes)
{
    TDBResultList result(*dir_model_, {Row("C1")}, contacts_.get());
    TContactRepository* ann = result.List().GetObject(0)->Repository;
    EXPECT_TRUE(ann->DirGroupNumbers.empty());
    contacts_->GetDirGroupNumbers(ann);
    ASSERT_EQ(ann->DirGroupNumbers.size(), 1u);
    EXPECT_EQ(ann->DirGroupNumbers[0]->GroupRef, "G1");
    EXPECT_EQ(ann->DirGroupNumbers[0]->ContactRef, "C1");
    EXPECT_FALSE(ann->DirGroupNumbers[0]->BLF);
    db_->Exec("update Directory_Group_Numbers set BLF = 'y' where Contact_Unique_Ref = 'C1'");
    contacts_->GetDirGroupNumbers(ann);
    EXPECT_FALSE(ann->DirGroupNumbers[0]->BLF);
    clock_.AdvanceMs(5 * 60 * 1000);
    contacts_->GetDirGroupNumbers(ann);
    ASSERT_EQ(ann->DirGroupNumbers.size(), 1u);
    EXPECT_TRUE(ann->DirGroupNumbers[0]->BLF);
}

TEST_P(DBContacts, AListedContactTakesItsMailboxsProfileAndItsExtensionsDevice)
{
    db_->Exec("update Contact_Summary_Details set Email = 'Ann@Example.org' where Contact_Unique_Ref = 'C1'");
    auto profile = std::make_unique<TProfile>();
    profile->Ref = "PR1";
    profile->Mailbox = "ann@example.org";
    TProfile* annsProfile = dir_model_->Calendar.AddProfile(std::move(profile));
    TInternalDeviceList devices;
    dir_model_->Devices = &devices;
    TInternalDevice* device = devices.Add(std::make_unique<TInternalDevice>("2001"));
    {
        TDBResultList result(*dir_model_, {Row("C1"), Row("C2")}, contacts_.get());
        ASSERT_EQ(result.List().Count(), 2);
        const TCustomDisplayObject* ann = result.List().GetObject(0);
        EXPECT_EQ(ann->GetProfile(), annsProfile);
        EXPECT_EQ(ann->GetDevice(), device);
        EXPECT_EQ(device->DisplayObjects.size(), 1u);
        // John has neither, and no device is made for his extension.
        EXPECT_EQ(result.List().GetObject(1)->GetProfile(), nullptr);
        EXPECT_EQ(result.List().GetObject(1)->GetDevice(), nullptr);
        EXPECT_EQ(devices.Count(), 1u);
    }
    // Ann gone: the device and the profile no longer list her.
    EXPECT_TRUE(device->DisplayObjects.empty());
    EXPECT_TRUE(annsProfile->Contacts.empty());
    dir_model_->Devices = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Dialects, DBContacts, ::testing::Values(TDBKind::SQLite, TDBKind::PostgreSQL),
                         testing::DBKindName);

}  // namespace
}  // namespace console
