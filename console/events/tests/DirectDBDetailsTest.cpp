/*
 * Hands hand-built download items to EVT_ProcessDBDetails and ProcessEnvProperties and checks what
 * they store and what they log. The database details land in a TLocalEnvironment and are read back
 * through DirectDBDetailsOf, while the property changes the contact source type in the registry
 * object. The log text comes from the fixture, which lets the first test prove that a password is
 * stored but not written there.
 */
#include "console/events/DirectDBDetails.h"

#include "console/model/testing/LoggingModelFixture.h"

#include "common/protocol/ServerItemRecords.h"

#include <fstream>
#include <sstream>

namespace console {
namespace {

class DirectDBDetailsTest : public testing::LoggingModelFixture {
protected:
    // The fields are positional: type, status, server, driver, database name, login name, password
    // and DSN, in the order of the 212 layout. A change of order would put values under the wrong
    // names.
    static TDownloadItem Item(const std::string& password)
    {
        TConfigItemRow row;
        row.Layout = common::ItemRecordLayout(212);
        row.Record.Fields = {std::string("STATICDB"), std::string("ACTIVE"), std::string("db.example:5432"),
                             std::string("PostgreSQL ANSI"), std::string("contacts"), std::string("reader"),
                             password, std::string("ContactsDSN")};
        TDownloadItem item;
        item.Kind = 62;
        item.Copy = std::make_unique<TDownloadCopy<TConfigItemRow>>(row);
        return item;
    }
};

TEST_F(DirectDBDetailsTest, DetailsAreStoredAndTheirPasswordIsNeverLogged)
{
    TLocalEnvironment environment(ctx_);
    EVT_ProcessDBDetails(ctx_, environment, Item("Pa55-word"));
    const TDirectDBDetails d = DirectDBDetailsOf(environment.DatabaseDetails);
    EXPECT_EQ(d.DSN, "ContactsDSN");
    EXPECT_EQ(d.DatabaseName, "contacts");
    EXPECT_EQ(d.ServerName, "db.example:5432");
    EXPECT_EQ(d.DriverName, "PostgreSQL ANSI");
    EXPECT_EQ(d.LoginName, "reader");
    EXPECT_EQ(d.Password, "Pa55-word");
    const std::string log = LogText();
    // Searched as one unbroken piece: the login name is followed directly by the DSN, so the
    // password has no entry there, not even a masked one.
    EXPECT_NE(log.find("\"EVT_ProcessDBDetails\",\"Database_Type:STATICDB\",\"Database_Name:contacts\","
                       "\"Database_Status:ACTIVE\",\"Database_Server:db.example:5432\",\"Database_Driver:PostgreSQL "
                       "ANSI\",\"Database_Login_Name:reader\",\"Database_ODBCDSN:ContactsDSN\""),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Pa55-word"), std::string::npos);

    // The next logon's details replace them, an empty password included.
    EVT_ProcessDBDetails(ctx_, environment, Item(""));
    EXPECT_EQ(DirectDBDetailsOf(environment.DatabaseDetails).Password, "");
}

TEST_F(DirectDBDetailsTest, TheContactSourceComesFromItsEnvironmentProperty)
{
    const auto property = [](const std::string& group, const std::string& name, const std::string& data) {
        TConfigItemRow row;
        row.Layout = common::ItemRecordLayout(154);
        row.Record.Fields = {group, name, data, int64_t{0}, std::string(""), std::string("")};
        TDownloadItem item;
        item.Kind = 29;
        item.Copy = std::make_unique<TDownloadCopy<TConfigItemRow>>(row);
        return item;
    };
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    // Fixes the starting value, so that the change to DIRECT below can only come from the
    // property.
    ASSERT_EQ(s.GetContactSourceType(), "NATIVE");
    ProcessEnvProperties(ctx_, property("ContactDB", "Contact_DB_Source_Type", " direct "));
    EXPECT_EQ(s.GetContactSourceType(), "DIRECT");
    // Other groups and names change nothing.
    ProcessEnvProperties(ctx_, property("OTHER", "CONTACT_DB_SOURCE_TYPE", "NATIVE"));
    // The right group with another name changes nothing, so both have to match. The first call
    // shows that the match ignores case and that the data is trimmed and put in capitals, while
    // the log keeps it as it came.
    ProcessEnvProperties(ctx_, property("CONTACTDB", "SOMETHING_ELSE", "NATIVE"));
    EXPECT_EQ(s.GetContactSourceType(), "DIRECT");
    ProcessEnvProperties(ctx_, property("CONTACTDB", "CONTACT_DB_SOURCE_TYPE", "NATIVE"));
    EXPECT_EQ(s.GetContactSourceType(), "NATIVE");
    EXPECT_NE(LogText().find("\"ProcessEnvProperties\",\"Property_Name:Contact_DB_Source_Type\",\"Property_Unique:ContactDB\","
                             "\"Property_Data: direct \""),
              std::string::npos);
}

}  // namespace
}  // namespace console
