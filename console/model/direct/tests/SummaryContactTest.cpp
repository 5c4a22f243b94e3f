// The number lookup with the contact source "DIRECT": the contact database
// answers, on each database kind, and the console's own record of a contact
// (the one its store of database contacts holds) is handed back when it has
// one.
#include "console/events/SummaryContact.h"

#include "console/events/IPCallEvents.h"
#include "console/events/tests/ServerCallRecords.h"

#include "console/model/TRegistryObject.h"
#include "console/model/direct/TDBContacts.h"
#include "console/model/direct/tests/ContactDBFixture.h"
#include "console/model/testing/DirectoryFixture.h"

#include <memory>

namespace console {
namespace {

using testing::TDBKind;

class DBSummaryContact : public testing::ContactDBFixture<> {
protected:
    void SetUp() override
    {
        ContactDBFixture::SetUp();
        if (HasFatalFailure()) return;
        ctx_.G_Operator_Registry->ContactSourceType = "DIRECT";
        db_->AddContact({.Ref = "C1", .First = "Ann", .Last = "Smith", .Extension = "2001", .Business1 = "01234111"});
        db_->AddContact({.Ref = "C3", .Type = "E", .Company = "Acme Ltd", .Business1 = "01234555"});
        db_->Exec("update Contact_Summary_Details set Email = 'ann.smith@example.com' where Contact_Unique_Ref = 'C1'");
        search_ = std::make_unique<TDBSearchThread>(ctx_, nullptr, db_->Details(), loop_, false);
    }
    void TearDown() override
    {
        search_.reset();
        ContactDBFixture::TearDown();
    }

    std::unique_ptr<TDBSearchThread> search_;
};

TEST_P(DBSummaryContact, TheDatabaseNamesANumber)
{
    // The console holds contact C1 only, as a search result would; the
    // directory's own list of contacts is not where database contacts are.
    testing::TDirectoryFixture f;
    TDBContacts held(*f.dir, search_.get());
    const std::optional<TDBSearchEntry> row = search_->ContactSummary("C1");
    ASSERT_TRUE(row.has_value());
    TContactRepository* known = held.Acquire(*row);
    ASSERT_NE(known, nullptr);
    f.Contact("C3");
    const struct {
        const char* Number;
        std::string ContactRef, FullName, DisplayName, EMail;
        TContactRepository* Repository;
    } cases[] = {
        {"2001", "C1", "Ann Smith", "Ann Smith", "ann.smith@example.com", known},
        {" 01234111 ", "C1", "Ann Smith", "Ann Smith", "ann.smith@example.com", known},
        {"01234555", "C3", "", "Acme Ltd", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Number);
        TSummaryContactDetails summary;
        ASSERT_TRUE(GP_PopulateSummaryContactDetails(ctx_, f.dir.get(), search_.get(), &held, summary, c.Number));
        EXPECT_EQ(summary.ContactRef, c.ContactRef);
        EXPECT_EQ(summary.FullName, c.FullName);
        EXPECT_EQ(summary.DisplayName, c.DisplayName);
        EXPECT_EQ(summary.EMail, c.EMail);
        EXPECT_EQ(summary.Repository, c.Repository);
    }

    // No contact with the number, no digits, or no link: an empty summary.
    for (const char* number : {"99999", "abc", ""}) {
        SCOPED_TRACE(number);
        TSummaryContactDetails summary;
        summary.ContactRef = "stale";
        summary.DisplayName = "stale";
        EXPECT_FALSE(GP_PopulateSummaryContactDetails(ctx_, f.dir.get(), search_.get(), &held, summary, number));
        EXPECT_TRUE(summary.ContactRef.empty());
        EXPECT_TRUE(summary.DisplayName.empty());
    }
    TSummaryContactDetails summary;
    EXPECT_FALSE(GP_PopulateSummaryContactDetails(ctx_, f.dir.get(), nullptr, &held, summary, "2001"));
    // The directory loaded from the server is not asked for this source.
    f.Number("C1", "N1", 1, "2001");
    db_->Exec("delete from Contact_Summary_Details where Contact_Unique_Ref = 'C1'");
    EXPECT_FALSE(GP_PopulateSummaryContactDetails(ctx_, f.dir.get(), search_.get(), &held, summary, "2001"));
}

// A call on its way to a number without a name takes the database contact's
// name and e-mail address from the call event that brings the number.
TEST_P(DBSummaryContact, ACallOnItsWayToADatabaseContactTakesItsNameAndAddress)
{
    TICDAgent agent;
    TIPCallEvents events(ctx_, agent);
    agent.OnICDAgentEvent = [&](const void*, int32_t type) {
        if (type == aeCall) events.GP_ProcessIPCallEvent();
    };
    testing::LogOnOwnAgent(agent);
    events.PopulateSummaryContactDetails = [&](TSummaryContactDetails& summary, const std::string& number) {
        return GP_PopulateSummaryContactDetails(ctx_, nullptr, search_.get(), nullptr, summary, number);
    };
    testing::TServerCall e;
    e.Category = 3;
    e.QueuedTime = 5;
    e.Id = 5;
    e.Packets = {{0, "Console_TransferToDisplayExt", "2001"}};
    agent.ClientReceiveEvent(testing::CallRecord(e));
    e.Id = 6;
    e.Packets = {{0, "Console_TransferToDisplayExt", "2999"}};
    agent.ClientReceiveEvent(testing::CallRecord(e));
    const TCallObject* named = ctx_.CallMatchingList.FindCall(5, true);
    const TCallObject* unknown = ctx_.CallMatchingList.FindCall(6, true);
    ASSERT_NE(named, nullptr);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(named->CallForName, "Ann Smith");
    EXPECT_EQ(named->CallForEMail, "ann.smith@example.com");
    EXPECT_EQ(unknown->CallForName, "");
    EXPECT_EQ(unknown->CallForEMail, "");
    ctx_.CallMatchingList.ClearAll();
}

INSTANTIATE_TEST_SUITE_P(Dialects, DBSummaryContact, ::testing::Values(TDBKind::SQLite, TDBKind::PostgreSQL),
                         testing::DBKindName);

}  // namespace
}  // namespace console
