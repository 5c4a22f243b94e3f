// The connection test of database settings, on the demo databases of both
// kinds: its validation, its two connects and the data source it registers.
#include "admin/configpath/offline/tests/ClientFixture.h"

#include <unistd.h>

#include <cstdlib>
#include <random>

namespace admin::tests {
namespace {

// The key paths that name the two databases in a request; ValidationAndConnects also sends the
// first one in lower case.
constexpr const char* kConfigurationKey = "SOFTWARE\\Quarn Solutions\\Brenvo\\Configuration Database";
constexpr const char* kLoggingKey = "SOFTWARE\\Quarn Solutions\\Brenvo\\Logging Database";

// One item of a connection test request: a registry key with its text values and the names of its
// number values.
struct TKey {
    std::string Name;
    RegistryRootKeys Root = RegistryRootKeys::HKEYLocalMachine;
    std::vector<std::pair<std::string, std::string>> Values;
    // Values of the unsigned integer type, as the registry client loads a
    // 32-bit value.
    std::vector<std::string> NumberValues;
};

// The password goes in as plain text here, unlike in TOfflineDatabases::Apply, which scrambles it
// for the settings manager.
std::vector<std::pair<std::string, std::string>> ValuesOf(const TDatabaseSettings& s)
{
    return {{"Status", "Open"},     {"Driver", s.Driver}, {"Server", s.Server},
            {"Database", s.Database}, {"Login", s.Login},  {"Password", s.Password},
            {"ODBC Data Source Name", s.DataSource}};
}

// Builds the request in two steps, as its interfaces ask: items and values are first added by
// count, then fetched by index and filled in. An empty key list gives a request without items.
ComPtr<IRequest> TestRequest(const std::vector<TKey>& keys)
{
    auto request = CoRegistryKeyRequest::Create();
    request.As<IRequest>()->Set_RequestType(RequestTypes::DBServerConfigRequest);
    request.As<IRequest>()->Set_RequestSubType(RequestSubTypes::ConnectionTestRequest);
    ReturnCodes rc = FAILURE;
    if (!keys.empty()) request.As<IInfoObject>()->AddInfoItems(static_cast<int32_t>(keys.size()), &rc);
    auto items = request.As<ICollection>();
    for (size_t i = 0; i < keys.size(); ++i) {
        ComPtr<IUnknown> unknown;
        items->GetItem(static_cast<int32_t>(i), unknown.Put(), &rc);
        auto key = unknown.As<IRegistryKey>();
        key->Set_Name(keys[i].Name);
        key->Set_RootKey(keys[i].Root);
        ComPtr<ICollection> values;
        key->Get_Values(values.Put());
        // The text values are added before the number values, and the loops below fill them in
        // that same order. With the seven values of ValuesOf and one number value, the texts take
        // the indexes 0 to 6 and the number takes 7.
        key->AddValues(static_cast<int32_t>(keys[i].Values.size()), DataTypes::StringDataType, &rc);
        key->AddValues(static_cast<int32_t>(keys[i].NumberValues.size()), DataTypes::UnsignedIntDataType, &rc);
        int32_t at = 0;
        // Hands out the next value of the key. The index is shared by both loops, so neither has
        // to know how many values the other one filled.
        auto next = [&] {
            ComPtr<IUnknown> value;
            values->GetItem(at++, value.Put(), &rc);
            return value;
        };
        for (const auto& [name, text] : keys[i].Values) {
            auto value = next();
            value.As<IProperty>()->Set_PropertyName(name);
            value.As<IStringProperty>()->Set_PropertyValue(text);
        }
        // A number value gets its name only; the tests need its data type, not its content.
        for (const auto& name : keys[i].NumberValues) next().As<IProperty>()->Set_PropertyName(name);
    }
    return request.As<IRequest>();
}

using TConnectionTest = TOfflineClientTest;

// Sends a table of requests through one client, so each case also shows that the cases before it
// left the client able to run a test. Two items are required. The names "a" and "b" pass under the
// local machine, while under the current user the key path passes in another letter case and the
// name "x" is refused.
TEST_P(TConnectionTest, ValidationAndConnects)
{
    TClient& client = StartClient();
    const TDatabaseSettings good = databases_->Configuration;
    const TDatabaseSettings logging = databases_->Logging;
    TDatabaseSettings wrongDriver = good;
    wrongDriver.Driver = "No Such Driver";
    // A driver the system does not know is taken for the embedded one: its
    // file goes in the test's folder.
    wrongDriver.Database = (folder_.Path() / "no-driver.db").string();
    const TKey configuration{kConfigurationKey, RegistryRootKeys::HKEYLocalMachine, ValuesOf(good), {}};
    const TKey loggingKey{kLoggingKey, RegistryRootKeys::HKEYLocalMachine, ValuesOf(logging), {}};

    // LastError is the result expected of the request. ConnectFails marks the cases where
    // ErrorCode holds a connect's own result, which differs between drivers and is therefore not
    // compared.
    struct TCase {
        const char* Name;
        std::vector<TKey> Keys;
        int32_t LastError;
        bool ConnectFails;
    } cases[] = {
        {"both databases", {configuration, loggingKey}, 0, false},
        {"one item", {configuration}, INVALID_REQUEST, false},
        {"three items", {configuration, loggingKey, loggingKey}, INVALID_REQUEST, false},
        {"other names under the local machine", {{"a", RegistryRootKeys::HKEYLocalMachine, ValuesOf(good), {}},
                                                 {"b", RegistryRootKeys::HKEYLocalMachine, ValuesOf(logging), {}}},
         0, false},
        {"the key path in other letter case", {{"software\\quarn solutions\\brenvo\\configuration database",
                                                RegistryRootKeys::HKEYCurrentUser, ValuesOf(good), {}},
                                               loggingKey},
         0, false},
        {"another name under another root", {{"x", RegistryRootKeys::HKEYCurrentUser, ValuesOf(good), {}}, loggingKey},
         INVALID_REQUEST, false},
        {"configuration settings fail", {{kConfigurationKey, RegistryRootKeys::HKEYLocalMachine, ValuesOf(wrongDriver), {}},
                                         loggingKey},
         STATIC_DB_CONN_ERROR, true},
        {"logging settings fail", {configuration, {kLoggingKey, RegistryRootKeys::HKEYLocalMachine,
                                                   ValuesOf(wrongDriver), {}}},
         LOG_DB_CONN_ERROR, true},
        {"an item without values", {configuration, {kLoggingKey, RegistryRootKeys::HKEYLocalMachine, {}, {}}},
         LOG_DB_CONN_ERROR, true},
        {"a number value is skipped", {{kConfigurationKey, RegistryRootKeys::HKEYLocalMachine, ValuesOf(good),
                                        {"Timeout"}},
                                       loggingKey},
         0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Empties the recorder, so that the connects counted below are those of this case alone.
        TLogRecorder::Instance().Take();
        auto request = TestRequest(c.Keys);
        client.ExecuteRequest(request.Get());
        const TOutcome o = Outcome(request.Get());
        EXPECT_EQ(o.LastError, c.LastError);
        // A failed connect puts its own result there (-1 for a driver that
        // is not installed).
        if (!c.ConnectFails) {
            // A passed test and a refused request both leave -1 here, so LastError is what tells
            // them apart.
            EXPECT_EQ(o.ErrorCode, -1);
        }
        EXPECT_TRUE(o.Processed);
        // Nothing is connected for an invalid request; a failing configuration
        // database ends the test before the logging one.
        const size_t connects = Lines("DB Connection: ").size();
        // When the logging settings fail, the configuration database has been tried before them,
        // which makes two connects. An item without values also counts, since its connect is
        // attempted and logged.
        const size_t expected = c.LastError == INVALID_REQUEST        ? 0u
                                : c.LastError == STATIC_DB_CONN_ERROR ? 1u
                                                                      : 2u;
        EXPECT_EQ(connects, expected);
    }
    // The client's own databases are untouched by the tests.
    EXPECT_EQ(client.AcceptRequest(nullptr), SUCCESS);
}

// The table above shows that a number value does not fail the request; this test shows that it
// leaves a trace in the log.
TEST_P(TConnectionTest, ANumberValueIsLoggedAndSkipped)
{
    TClient& client = StartClient();
    TLogRecorder::Instance().Take();
    auto request = TestRequest({{kConfigurationKey, RegistryRootKeys::HKEYLocalMachine,
                                 ValuesOf(databases_->Configuration), {"Timeout"}},
                                {kLoggingKey, RegistryRootKeys::HKEYLocalMachine, ValuesOf(databases_->Logging), {}}});
    client.ExecuteRequest(request.Get());
    EXPECT_EQ(Outcome(request.Get()).LastError, 0);
    // One line is expected in all: the text values of the two items must not be reported.
    EXPECT_EQ(Lines("UNEXPECTED PROPERTY DATA TYPE: 4, PropertyName: Timeout").size(), 1u);
}

// Gives the configuration settings a data source name and looks for the registered entry in an
// odbc.ini of the test's own.
TEST_P(TConnectionTest, ADataSourceNameRegistersTheDataSource)
{
    TClient& client = StartClient();
    const std::string ini = (folder_.Path() / "odbc.ini").string();
    const char* old = std::getenv("ODBCINI");
    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    // Afterwards `old` serves only to tell whether the variable was set.
    const std::string saved = old ? old : "";
    // ODBCINI names the user's data source file; pointing it into the test's folder keeps the real
    // one of the account unchanged.
    setenv("ODBCINI", ini.c_str(), 1);

    // A name of each kind's own: the ODBC installer keeps what it read of a
    // data source for the rest of the process.
    TDatabaseSettings named = databases_->Configuration;
    named.DataSource = GetParam() == TDatabaseKind::SQLite ? "BrenvoOfflineSQLite" : "BrenvoOfflinePostgreSQL";
    auto request = TestRequest({{kConfigurationKey, RegistryRootKeys::HKEYLocalMachine, ValuesOf(named), {}},
                                {kLoggingKey, RegistryRootKeys::HKEYLocalMachine, ValuesOf(databases_->Logging), {}}});
    client.ExecuteRequest(request.Get());
    EXPECT_EQ(Outcome(request.Get()).LastError, 0);
    const std::string text = common::testsupport::ReadFile(ini);
    // The section header proves the registration, and the database name proves that the entry
    // carries the request's settings.
    EXPECT_NE(text.find("[" + named.DataSource + "]"), std::string::npos) << text;
    EXPECT_NE(text.find(named.Database), std::string::npos) << text;

    // A variable that was not set is removed again, since an empty value is not the same as none.
    // The checks above are EXPECTs, which do not leave the test, so a failed one still gets here.
    if (old)
        setenv("ODBCINI", saved.c_str(), 1);
    else
        unsetenv("ODBCINI");
}

// A login that needs a password: the test server asks members of the group
// "brenvo_password_users" for theirs (scripts/test-services.sh) and trusts
// every other login. A wrong password fails the configuration database's
// test, the right one passes, and neither reaches the log.
TEST_P(TConnectionTest, AWrongPasswordFailsAndNoPasswordIsLogged)
{
    if (GetParam() == TDatabaseKind::SQLite) GTEST_SKIP() << "the embedded database has no logins";
    TClient& client = StartClient();
    // Roles belong to the whole PostgreSQL server, not to one database, so the process number
    // keeps test programs running side by side apart.
    const std::string role = "brenvo_pw_" + std::to_string(::getpid());
    const std::string right = "Right-" + std::to_string(std::random_device{}());
    // The wrong password contains the right one, so the log search below, which looks for `right`
    // only, finds either of them.
    const std::string wrong = right + "-but-wrong";
    // CREATE ROLE has no "if not exists" form, so the block ignores the error of an existing
    // group. The unique violation covers two sessions that create it at the same moment.
    ASSERT_TRUE(databases_->Exec("DO $$ BEGIN CREATE ROLE brenvo_password_users NOLOGIN; "
                                 "EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$"));
    // Removes a role left by an earlier run that had the same process number.
    ASSERT_TRUE(databases_->Exec("DROP ROLE IF EXISTS " + role));
    ASSERT_TRUE(databases_->Exec("CREATE ROLE " + role + " LOGIN PASSWORD " + common::SQLQuoted(right) +
                                 " IN ROLE brenvo_password_users"));
    // Drops the role when the test ends, also when it ends early. It is declared after the role is
    // created, so it has something to drop.
    struct TDrop {
        TOfflineDatabases* Databases;
        std::string Role;
        ~TDrop() { Databases->Exec("DROP ROLE IF EXISTS " + Role); }
    } drop{databases_, role};

    // Both passes differ in the password alone, so the changed result can only come from it. The
    // cast gives both pairs the same type, which the list in the loop needs.
    for (const auto& [password, lastError] : {std::pair{wrong, int32_t(STATIC_DB_CONN_ERROR)}, std::pair{right, 0}}) {
        SCOPED_TRACE(password == right ? "right password" : "wrong password");
        TDatabaseSettings login = databases_->Configuration;
        login.Login = role;
        login.Password = password;
        TLogRecorder::Instance().Take();
        auto request = TestRequest({{kConfigurationKey, RegistryRootKeys::HKEYLocalMachine, ValuesOf(login), {}},
                                    {kLoggingKey, RegistryRootKeys::HKEYLocalMachine, ValuesOf(databases_->Logging),
                                     {}}});
        client.ExecuteRequest(request.Get());
        const TOutcome o = Outcome(request.Get());
        EXPECT_EQ(o.LastError, lastError);
        EXPECT_TRUE(o.Processed);
        for (const TLogLine& line : Lines("")) {
            EXPECT_EQ(line.Text.find(right), std::string::npos) << line.Text;
            EXPECT_EQ(line.Function.find(right), std::string::npos) << line.Function;
        }
    }
}

// Runs every test above once per kind. KindName makes the kind part of the test's name, as in
// Databases/TConnectionTest.ValidationAndConnects/SQLite.
INSTANTIATE_TEST_SUITE_P(Databases, TConnectionTest,
                         ::testing::Values(TDatabaseKind::SQLite, TDatabaseKind::PostgreSQL), KindName);

}  // namespace
}  // namespace admin::tests
