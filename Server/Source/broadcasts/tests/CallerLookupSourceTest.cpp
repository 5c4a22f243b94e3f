// The caller look-up follows the configuration's contact source: the outside
// person database when the start-up chose it, else the configuration's own
// contact summary.
#include <gtest/gtest.h>

#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "Server/Source/broadcasts/tests/BroadcastFixture.h"
#include "Server/Source/model/TICDCallDataPacketList.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/TempProgramFolder.h"

namespace server::testing {
namespace {

// An outside caller's line event on the driver's thread, then its call
// named on the routing thread: the contact it was given, "(none)" without.
std::string ContactOfOutsideCall(TBroadcastFixture& f, const std::string& number)
{
    f.DriverLineEvent(number, "2000");
    TICDCallInformation info;
    info.CallCLI = number;
    info.CallType = true;
    info.CallOrigin = false;
    common::FireEvent(f.Routing.Env->OnCallTagsEvent, &info);
    TICDCallDataPacketItem* p = info.DataPackets ? info.DataPackets->FindPacket(0, PacketLabelContactID) : nullptr;
    return p != nullptr ? p->Data : std::string("(none)");
}

TEST(CallerLookup, ThePersonSourceLooksInTheOutsideDatabase)
{
    TBroadcastFixture f;
    common::testsupport::TTempProgramFolder folder;
    TICDDatabases& databases = *f.Main.Thread.Databases;
    common::testing::FillSQLite(*databases.ContactDatabase, (folder.Path() / "person.db").string());
    databases.ContactDatabase->Disabled = false;
    ASSERT_EQ(databases.ConnectContactDatabase(), 0);
    {
        common::TSQLDatabaseConnectionItem& c = *databases.ContactConnection.load();
        std::scoped_lock lock(c);
        int32_t code = 0;
        c.ExecSQL("CREATE TABLE Person (PERSONKEY TEXT, FIRSTNAME TEXT, LASTNAME TEXT, COMPANY TEXT, EXTENSION TEXT, "
                  "MOBILE TEXT, DDI_NUMBER TEXT)",
                  code, 0, "test");
        c.ExecSQL("INSERT INTO Person VALUES ('P7', 'Eve', 'Fox', 'Gulls', '2002', '', '')", code, 0, "test");
        ASSERT_EQ(code, 0);
    }
    auto lookUp = [&f] {
        TICDCallInformation info;
        info.CallCLI = "2002";
        info.CallDDI = "2001";
        info.CallType = true;
        info.CallOrigin = true;
        f.DriverLineEvent(info.CallCLI, info.CallDDI);
        common::FireEvent(f.Routing.Env->OnCallTagsEvent, &info);
        TICDCallDataPacketItem* p = info.DataPackets ? info.DataPackets->FindPacket(0, PacketLabelContactID) : nullptr;
        return p != nullptr ? p->Data : std::string("(none)");
    };
    TICDCfgDetails& cfg = *f.Main.Thread.StaticDetails->CfgDetails;
    cfg.ContactDBType = cdbtPerson;
    EXPECT_EQ(lookUp(), "P7");
    cfg.ContactDBType = cdbtNative;  // the configuration's contacts hold no such number
    EXPECT_EQ(lookUp(), "(none)");
    EXPECT_TRUE(f.Errors.empty());
}

// The routing thread reads the answers the driver's thread filled: the same
// answers as the database gives, and no database look-up of its own.
TEST(CallerLookup, TheRoutingThreadReadsTheAnswersTheDriversThreadFilled)
{
    TBroadcastFixture f;
    TICDDatabases& databases = *f.Main.Thread.Databases;
    common::TSQLDatabaseConnectionItem& config = *databases.StaticConnection.load();
    // Two rows share a mobile number: the database's first row is the answer.
    TServerDatabases::Exec(config, "insert into Contact_Summary_Details (Contact_Unique_Ref, First_Name, Last_Name, "
                                   "Company_Name, Extension, Mobile, Business_1) values "
                                   "('CON000001','Cy','Do','Acme','2002','07700900001','0201111'),"
                                   "('CON000002','Di','Eg','Bolt','2003','07700900001','0202222')");
    struct TCase {
        const char* Name;
        std::string Number;
        bool Internal;
    } cases[] = {
        {"by extension", "2002", true},
        {"by mobile, two rows", "07700 900001", false},
        {"by first business number", "0202222", false},
        {"an extension asked as an outside number", "2003", false},
        {"no such number", "0209999", false},
    };
    auto lookUp = [&f](const std::string& number, bool internal) {
        TICDCallInformation info;
        info.CallCLI = number;
        info.CallType = true;
        info.CallOrigin = internal;
        common::FireEvent(f.Routing.Env->OnCallTagsEvent, &info);
        auto packet = [&](const char* label) {
            TICDCallDataPacketItem* p = info.DataPackets ? info.DataPackets->FindPacket(0, label) : nullptr;
            return p != nullptr ? p->Data : std::string();
        };
        return packet(PacketLabelContactID) + "|" + packet(PacketLabelFirstName) + "|" + packet(PacketLabelLastName) +
               "|" + packet(PacketLabelCompany);
    };
    std::vector<std::string> expected;
    for (const TCase& c : cases) {
        std::string key, first, last, company;
        const bool found = databases.Lookups.ContactSummaryLookup(ExtractDialDigits(c.Number), c.Internal, key, first,
                                                                  last, company) == TLookupOutcome::Found;
        expected.push_back(found ? key + "|" + first + "|" + last + "|" + company : "|||");
        f.DriverLineEvent(c.Number, "2000");
    }
    EXPECT_EQ(expected[1], "CON000001|Cy|Do|Acme");
    // With the table gone a database look-up finds nothing: the answers
    // below come from what the driver's thread filled.
    int32_t code = 0;
    {
        std::scoped_lock lock(config);
        config.ExecSQL("DROP TABLE Contact_Summary_Details", code, 0, "test");
    }
    ASSERT_EQ(code, 0);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lookUp(cases[i].Number, cases[i].Internal), expected[i]) << cases[i].Name;
    // A number no line event brought is not looked up here at all.
    EXPECT_EQ(lookUp("0207777", false), "|||");
    EXPECT_TRUE(f.Errors.empty());
}

// A number is looked up once: a caller in no contact is remembered as such
// and the next calls from it ask no database, until a contact change notice
// has the answers asked again; then a contact added is found, and after
// its deletion and the next notice found no more.
TEST(CallerLookup, AnswersFoundOrNotAreKeptUntilAContactChangeNotice)
{
    TBroadcastFixture f;
    TICDDatabases& databases = *f.Main.Thread.Databases;
    common::TSQLDatabaseConnectionItem& config = *databases.StaticConnection.load();
    auto lookUp = [&f](const std::string& number) { return ContactOfOutsideCall(f, number); };
    EXPECT_EQ(lookUp("0203333"), "(none)");
    TServerDatabases::Exec(config, "insert into Contact_Summary_Details (Contact_Unique_Ref, Mobile) values "
                                   "('CON000009','0203333')");
    EXPECT_EQ(lookUp("0203333"), "(none)");  // the remembered miss; no look-up
    f.Broadcasts.ContactsChanged();
    EXPECT_EQ(lookUp("0203333"), "CON000009");
    TServerDatabases::Exec(config, "delete from Contact_Summary_Details where Contact_Unique_Ref = 'CON000009'");
    EXPECT_EQ(lookUp("0203333"), "CON000009");
    f.Broadcasts.ContactsChanged();
    EXPECT_EQ(lookUp("0203333"), "(none)");
    EXPECT_TRUE(f.Errors.empty());
}

// A look-up that cannot run (the summary table gone) is no answer: the
// answer found before stays and is read, a number never answered is not
// remembered as in no contact, and once the table is back the next event
// asks the database again and finds the contact added meanwhile.
TEST(CallerLookup, AFailedLookUpKeepsTheAnswerBeforeAndIsNeverHeld)
{
    TBroadcastFixture f;
    TICDDatabases& databases = *f.Main.Thread.Databases;
    common::TSQLDatabaseConnectionItem& config = *databases.StaticConnection.load();
    auto lookUp = [&f](const std::string& number) { return ContactOfOutsideCall(f, number); };
    const auto exec = [&config](const std::string& sql) {
        std::scoped_lock lock(config);
        int32_t code = 0;
        config.ExecSQL(sql, code, 0, "test");
        return code;
    };
    TServerDatabases::Exec(config, "insert into Contact_Summary_Details (Contact_Unique_Ref, Mobile) values "
                                   "('CON000011','0204444')");
    EXPECT_EQ(lookUp("0204444"), "CON000011");
    // A contact change notice has both answers asked again; the table is gone.
    f.Broadcasts.ContactsChanged();
    ASSERT_EQ(exec("ALTER TABLE Contact_Summary_Details RENAME TO Contact_Summary_Away"), 0);
    EXPECT_EQ(lookUp("0204444"), "CON000011");
    EXPECT_EQ(lookUp("0205555"), "(none)");
    ASSERT_EQ(exec("ALTER TABLE Contact_Summary_Away RENAME TO Contact_Summary_Details"), 0);
    TServerDatabases::Exec(config, "insert into Contact_Summary_Details (Contact_Unique_Ref, Mobile) values "
                                   "('CON000012','0205555')");
    // No notice between: the failed look-up left nothing that holds it off.
    EXPECT_EQ(lookUp("0205555"), "CON000012");
    EXPECT_EQ(lookUp("0204444"), "CON000011");
}

// A call looked up again after its number changed (the consultation call of a
// transfer takes the caller's number) keeps only the new number's contact:
// none when the new number is in no contact, the found one's when it is. A
// number whose answer the driver's thread has not filled leaves the contact
// as it was.
TEST(CallerLookup, ALookUpOfAChangedNumberReplacesTheContactOfTheNumberBefore)
{
    TBroadcastFixture f;
    TServerDatabases::Exec(*f.Main.Thread.Databases->StaticConnection.load(),
                           "insert into Contact_Summary_Details (Contact_Unique_Ref, First_Name, Last_Name, "
                           "Company_Name, Extension, Mobile, Business_1) values "
                           "('CON000003','Op','Er','Desk','2003','',''),"
                           "('CON000004','Ann','Bee','Corp','','','0204444')");
    TICDCallInformation info;
    info.CallType = true;
    info.CallOrigin = true;
    info.CallCLI = "2003";
    auto lookUp = [&](const std::string& number, bool internal, bool lineEvent) {
        if (lineEvent) f.DriverLineEvent(number, "2004");
        info.CallCLI = number;
        info.CallOrigin = internal;
        common::FireEvent(f.Routing.Env->OnCallTagsEvent, &info);
        std::string packets;
        for (const char* label :
             {PacketLabelContactID, PacketLabelFirstName, PacketLabelLastName, PacketLabelCompany}) {
            TICDCallDataPacketItem* p = info.DataPackets ? info.DataPackets->FindPacket(0, label) : nullptr;
            packets += (packets.empty() ? "" : "|") + (p != nullptr ? p->Data : std::string("-"));
        }
        return packets;
    };
    EXPECT_EQ(lookUp("2003", true, true), "CON000003|Op|Er|Desk");
    EXPECT_EQ(lookUp("0209999", false, false), "CON000003|Op|Er|Desk");  // not known yet
    EXPECT_EQ(lookUp("0209999", false, true), "-|-|-|-");
    EXPECT_EQ(lookUp("0204444", false, true), "CON000004|Ann|Bee|Corp");
    info.DataPackets->SetPacket(0, "Console_CallReason", "Held");
    EXPECT_EQ(lookUp("", false, false), "-|-|-|-");
    ASSERT_NE(info.DataPackets->FindPacket(0, "Console_CallReason"), nullptr);  // other packets stay
    EXPECT_TRUE(f.Errors.empty());
}

}  // namespace
}  // namespace server::testing
