// The LDAP connection test against the slapd of scripts/test-services.sh,
// plain and LDAPS: accepted settings, each kind of refusal with the result
// and LDAP code it puts on the request, the probe filter's object class
// kept one value, and the controller's slot that the client fills.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "admin/execution/TEnvironmentController.h"
#include "admin/execution/ldap/TQuarnLDAPDriverClient.h"
#include "admin/items/RecordRequests.h"
#include "common/ldap/testing/TLdapTestDirectory.h"
#include "common/platform/TRegistry.h"

namespace admin::tests {
namespace {

using com::ComPtr;
using TProps = std::map<std::string, std::string>;

// Must name the same key that the client reads, or the authority set here would have no effect on
// its tests.
constexpr const char* kServerDefaults = "\\SOFTWARE\\Quarn Solutions\\Brenvo\\Server\\Defaults";

// A failed assertion returns from this helper only; the calling test is marked as failed but goes
// on.
void SetLdapCaFile(const std::string& file)
{
    common::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kServerDefaults, true));
    ASSERT_TRUE(registry.WriteString("LDAP CA File", file));
}

// A connection test request whose items are the given properties.
ComPtr<IRequest> TestRequest(const TProps& props, RequestSubTypes subType = RequestSubTypes::ConnectionTestRequest)
{
    // The items are filled by walking the request's enumerator, one Next per property. The map
    // yields them sorted by name, which does no harm because the client looks them up by name.
    auto request = CoExtSourcePropRequest::Create().As<IRequest>();
    request->Set_RequestType(RequestTypes::SyncRequest);
    request->Set_RequestSubType(subType);
    ReturnCodes rc = FAILURE;
    // One item fewer than the properties is added, as the new request already has its first: ten
    // properties add nine items.
    if (props.size() > 1) request.As<IInfoObject>()->AddInfoItems(static_cast<int32_t>(props.size()) - 1, &rc);
    auto items = request.As<IEnumerator>();
    items->Reset(&rc);
    for (const auto& [name, data] : props) {
        items->Next(&rc);
        ComPtr<IDataItem> item;
        request.As<IInfoObject>()->Get_InfoItem(item.Put());
        auto prop = item.As<IExtSourceProp>();
        prop->Set_PropertyName(name);
        prop->Set_PropertyData(data);
    }
    // Puts the enumerator back to the start, so the client does not receive a request that stands
    // on its last item.
    items->Reset(&rc);
    return request;
}

// Result, LastError and Processed start at values a passing test does not have, so a getter that
// writes nothing shows up as a failure.
struct TOutcome {
    ReturnCodes Result = FAILURE;
    ReturnCodes LastError = FAILURE;
    int32_t ErrorCode = 0;
    bool Processed = false;
};

// Goes through acceptance and execution in that order, then reads back what the client left on the
// request. EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a
// value.
TOutcome RunTest(TQuarnLDAPDriverClient& client, IRequest* request)
{
    TOutcome out;
    EXPECT_EQ(client.AcceptRequest(request), SUCCESS);
    out.Result = client.ExecuteRequest(request);
    ComPtr<IRequest>(request).As<IBaseAutoObject>()->Get_LastError(&out.LastError);
    ComPtr<IRequest>(request).As<IAPIError>()->Get_ErrorCode(&out.ErrorCode);
    VARIANT_BOOL processed = 0;
    request->Get_Processed(&processed);
    // A true VARIANT_BOOL is -1 by convention, so it is compared with 0 and not with 1.
    out.Processed = processed != 0;
    return out;
}

// The server and its two entries are shared by the whole suite, while the client is new for each
// test, so no session state passes from one test to another.
class TQuarnLDAPDriverClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new common::testing::TLdapTestServer(common::testing::TLdapTestServer::FromEnvironment());
        // When this fails, subtree_ stays null. SetUp checks the server again, so each test stops
        // there before it can use the missing subtree.
        ASSERT_TRUE(server_->Valid()) << server_->Error;
        // Two entries of class person let the wildcard case match more than one, although the
        // probe asks for at most one.
        subtree_ = new common::testing::TLdifSubtree(*server_,
                                                     "dn: cn=Ann,{root}\nobjectClass: person\ncn: Ann\nsn: Lee\n\n"
                                                     "dn: cn=Bob,{root}\nobjectClass: person\ncn: Bob\nsn: Roe\n");
    }
    static void TearDownTestSuite()
    {
        // The subtree goes first, since it was made from the server object and may still need it.
        delete subtree_;
        delete server_;
        subtree_ = nullptr;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server_ && server_->Valid());
        // Set again for each test, because the certificate test points the same registry value at
        // another file.
        SetLdapCaFile(server_->CAFile);
        client_ = TBaseInterfacedObject::Create<TQuarnLDAPDriverClient>();
        // Create already starts the client's API; no test has to call InitializeAPI first.
        ASSERT_TRUE(client_->APIInitialized);
    }
    void TearDown() override
    {
        ReturnCodes rc = FAILURE;
        // Ends the session thread before the reference is dropped. The client is null if SetUp
        // stopped early.
        if (client_) client_->FinalizeObject(&rc);
    }

    // Settings that pass, on plain LDAP.
    static TProps Good()
    {
        // The base for the other cases, which change one setting each, or two for LDAPS, so that a
        // refusal can be put down to that change.
        return {{"PLATFORM", "IP"},
                {"PASSTHROUGH_HOST_NAME", server_->Host},
                {"PASSTHROUGH_HOST_PORT", std::to_string(server_->Port)},
                {"PROTOCOL_VERSION", "3"},
                {"PASSTHROUGH_SSL", "NO"},
                {"PASSTHROUGH_USER_DN", server_->AdminDN},
                {"PASSTHROUGH_PASSWORD", server_->Password},
                {"BASE_DN", subtree_->Root()},
                {"OBJECT_CLASS", "person"},
                {"SEARCH_SCOPE", "2"}};
    }
    // Takes the map by value, so the original stays as it was and calls can be nested. A null
    // value removes the property, while "" keeps it with empty data; the client sees these as
    // different only for the scope.
    static TProps With(TProps props, const std::string& name, const char* value)
    {
        if (value)
            props[name] = value;
        else
            props.erase(name);
        return props;
    }

    static common::testing::TLdapTestServer* server_;
    static common::testing::TLdifSubtree* subtree_;
    ComPtr<TQuarnLDAPDriverClient> client_;
};

common::testing::TLdapTestServer* TQuarnLDAPDriverClientTest::server_ = nullptr;
common::testing::TLdifSubtree* TQuarnLDAPDriverClientTest::subtree_ = nullptr;

struct TCase {
    const char* Name;
    TProps Props;
    ReturnCodes Result;
    int32_t LdapCode;  // the ErrorCode put on the request; 0: not checked
};

// All cases run on the same client, so each one also shows that the session still works after the
// refusals before it.
TEST_F(TQuarnLDAPDriverClientTest, ConnectionTestsAcceptAndRefuse)
{
    const TProps good = Good();
    // LDAPS needs both changes, the flag and the port, since the server listens for TLS on a port
    // of its own.
    TProps tls = With(With(good, "PASSTHROUGH_SSL", "YES"), "PASSTHROUGH_HOST_PORT",
                      std::to_string(server_->TlsPort).c_str());
    // 49 is LDAP's code for invalid credentials and 32 the one for a missing entry. -1 marks
    // settings refused before any LDAP call. With nobody listening, port 1 is still a valid
    // number, so the failure comes at the login, and its code is not checked.
    const TCase cases[] = {
        {"plain LDAP", good, SUCCESS, 0},
        {"LDAPS with the server's authority", tls, SUCCESS, 0},
        {"several entries match", With(good, "OBJECT_CLASS", "*"), SUCCESS, 0},
        {"scope base, nothing matches", With(good, "SEARCH_SCOPE", "0"), SUCCESS, 0},
        {"an invalid scope is the subtree", With(good, "SEARCH_SCOPE", "7"), SUCCESS, 0},
        {"no scope is the subtree", With(good, "SEARCH_SCOPE", nullptr), SUCCESS, 0},
        // Escaped, the class stays one value that matches nothing; written
        // as it stands it would end the filter early and be refused.
        {"object class holding ) and *", With(good, "OBJECT_CLASS", "person)(cn=*"), SUCCESS, 0},
        {"wrong password", With(good, "PASSTHROUGH_PASSWORD", "not-the-password"), ONLINE_LOGIN_FAILURE, 49},
        {"no such base", With(good, "BASE_DN", ("ou=none," + subtree_->Root()).c_str()), CONFIGURATION_ERROR, 32},
        {"nobody listens", With(good, "PASSTHROUGH_HOST_PORT", "1"), ONLINE_LOGIN_FAILURE, 0},
        {"platform Unknown", With(good, "PLATFORM", "Unknown"), INVALID_CONNECTION_DATA, -1},
        {"platform in lower case", With(good, "PLATFORM", "ip"), INVALID_CONNECTION_DATA, -1},
        {"port not a number", With(good, "PASSTHROUGH_HOST_PORT", "389x"), INVALID_CONNECTION_DATA, -1},
        {"protocol version 4", With(good, "PROTOCOL_VERSION", "4"), INVALID_CONNECTION_DATA, -1},
        {"SSL in lower case", With(good, "PASSTHROUGH_SSL", "yes"), INVALID_CONNECTION_DATA, -1},
        {"no password", With(good, "PASSTHROUGH_PASSWORD", nullptr), INVALID_CONNECTION_DATA, -1},
        {"no object class", With(good, "OBJECT_CLASS", ""), INVALID_CONNECTION_DATA, -1},
        {"no host", With(good, "PASSTHROUGH_HOST_NAME", nullptr), INVALID_CONNECTION_DATA, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The request is new for each case, so no index or error state carries over.
        auto request = TestRequest(c.Props);
        const TOutcome out = RunTest(*client_.Get(), request.Get());
        EXPECT_EQ(out.Result, c.Result);
        EXPECT_TRUE(out.Processed);
        if (c.Result != SUCCESS) {
            EXPECT_EQ(out.LastError, c.Result);
            // A case with code 0 is checked by its result alone.
            if (c.LdapCode != 0) EXPECT_EQ(out.ErrorCode, c.LdapCode);
        } else {
            EXPECT_EQ(out.LastError, SUCCESS);
        }
    }
}

TEST_F(TQuarnLDAPDriverClientTest, ACertificateTheAuthorityDoesNotSignIsRefused)
{
    // Changed after the client was made in SetUp; it still takes effect because the client reads
    // the value at each probe.
    SetLdapCaFile("/etc/ssl/certs/ca-certificates.crt");
    auto request = TestRequest(With(With(Good(), "PASSTHROUGH_SSL", "YES"), "PASSTHROUGH_HOST_PORT",
                                    std::to_string(server_->TlsPort).c_str()));
    const TOutcome out = RunTest(*client_.Get(), request.Get());
    EXPECT_NE(out.Result, SUCCESS);
    // The refusal may come while the session is set up or only at the login, so either result is
    // accepted.
    EXPECT_TRUE(out.Result == ONLINE_LOGIN_FAILURE || out.Result == INITIALIZATION_ERROR) << out.Result;
    EXPECT_TRUE(out.Processed);
}

// The second run meets a request that already has its index, its processed mark and perhaps an
// error, and must not be affected by them.
TEST_F(TQuarnLDAPDriverClientTest, TheSameRequestTwiceGivesTheSameResult)
{
    for (const char* password : {static_cast<const char*>("not-the-password"), static_cast<const char*>(nullptr)}) {
        // Here a null password means the good settings unchanged, so the loop covers one refused
        // and one accepted request. Passing the null on to With would remove the password instead.
        auto request = TestRequest(password ? With(Good(), "PASSTHROUGH_PASSWORD", password) : Good());
        const TOutcome first = RunTest(*client_.Get(), request.Get());
        const TOutcome second = RunTest(*client_.Get(), request.Get());
        EXPECT_EQ(first.Result, second.Result);
        EXPECT_EQ(first.LastError, second.LastError);
        EXPECT_EQ(first.ErrorCode, second.ErrorCode);
    }
}

// The client keeps one session from its start-up: every test runs on it and
// leaves it logged out; a new API start makes a new one.
TEST_F(TQuarnLDAPDriverClientTest, TheSessionIsKeptAcrossTests)
{
    // The client inherits IUnknown along more than one path, so the cast goes through
    // IBaseAutoObject to name one of them; a direct conversion would be ambiguous.
    auto driver = ComPtr<IUnknown>(static_cast<IBaseAutoObject*>(client_.Get())).As<IQuarnLDAPDriverClient>();
    ASSERT_TRUE(driver);
    common::TQuarnLDAP* session = driver->GetLDAPSession();
    ASSERT_NE(session, nullptr);
    auto request = TestRequest(Good());
    EXPECT_EQ(RunTest(*client_.Get(), request.Get()).Result, SUCCESS);
    EXPECT_EQ(RunTest(*client_.Get(), request.Get()).Result, SUCCESS);
    EXPECT_EQ(driver->GetLDAPSession(), session);
    EXPECT_EQ(client_->FinalizeAPI(), SUCCESS);
    EXPECT_EQ(driver->GetLDAPSession(), session);  // the API's end keeps it
    EXPECT_EQ(client_->InitializeAPI(), SUCCESS);
    // Only checked for null and not for a different address: the old session is freed before the
    // new one is made, so the new one may get the same memory.
    ASSERT_NE(driver->GetLDAPSession(), nullptr);
    EXPECT_EQ(RunTest(*client_.Get(), request.Get()).Result, SUCCESS);
}

TEST_F(TQuarnLDAPDriverClientTest, OtherRequestsAndObjectsAreRefused)
{
    // Another sub-type is taken, then answered as not supported.
    auto report = TestRequest(Good(), RequestSubTypes::GetSyncReportRequest);
    // RunTest expects the acceptance to succeed, so the refusal seen here comes from the
    // execution. The request stays unprocessed because the connection test, which sets that mark,
    // never ran.
    const TOutcome out = RunTest(*client_.Get(), report.Get());
    EXPECT_EQ(out.Result, FAILURE);
    EXPECT_EQ(out.LastError, REQUEST_SUBTYPE_NOT_SUPPORTED);
    EXPECT_FALSE(out.Processed);

    // A connection test in another request class is refused at acceptance.
    auto other = CoEnvironmentPropertyRequest::Create().As<IRequest>();
    other->Set_RequestSubType(RequestSubTypes::ConnectionTestRequest);
    // Only the class of the request is wrong here; the sub-type is the one the client handles.
    EXPECT_EQ(client_->AcceptRequest(other.Get()), INVALID_OBJECT_TYPE);

    // With its API finalised the client takes nothing but an API start.
    EXPECT_EQ(client_->FinalizeAPI(), SUCCESS);
    auto test = TestRequest(Good());
    EXPECT_EQ(client_->AcceptRequest(test.Get()), API_NOT_INITIALIZED);
    EXPECT_EQ(client_->InitializeAPI(), SUCCESS);
    // The request refused a moment ago is now accepted as it is, so the refusal depended on the
    // client's state and not on the request.
    EXPECT_EQ(client_->AcceptRequest(test.Get()), SUCCESS);
}

// Needs neither a server nor a client, as the filter is built by a static function.
TEST(TQuarnLDAPDriverClientFilter, TheObjectClassIsOneAssertionValue)
{
    EXPECT_EQ(TQuarnLDAPDriverClient::ObjectClassFilter("person"), "(ObjectClass=person)");
    // Each special character becomes a backslash and its two hex digits: ")" is 29, "(" is 28 and
    // "*" is 2a. The doubled backslashes are only C++ spelling.
    EXPECT_EQ(TQuarnLDAPDriverClient::ObjectClassFilter("a)(cn=*"), "(ObjectClass=a\\29\\28cn=\\2a)");
    // The backslash itself has to be escaped as well, to 5c, or it would start an escape sequence
    // with the closing bracket.
    EXPECT_EQ(TQuarnLDAPDriverClient::ObjectClassFilter("x\\"), "(ObjectClass=x\\5c)");
}

// The controller made for an executor has the client in its slot and hands
// it the requests given to the slot.
TEST_F(TQuarnLDAPDriverClientTest, TheControllerSlotHoldsTheClient)
{
    // Held for the whole test, because part is a plain pointer to something the controller owns.
    auto controllerObject = TEnvironmentController::Make();
    TEnvironmentController& controller = *controllerObject.Get();
    // The cast gives null both for an empty slot and for a part of another type, so the assertion
    // below covers the two.
    auto* part = dynamic_cast<TQuarnLDAPDriverPart*>(controller.Part(TControllerSlot::QuarnLDAPDriverClient));
    ASSERT_NE(part, nullptr);
    ASSERT_NE(part->Client(), nullptr);
    EXPECT_TRUE(part->Client()->APIInitialized);
    auto request = TestRequest(Good());
    // Goes straight to the part's ExecuteRequest without AcceptRequest, and the result of the
    // client's test comes back unchanged, for the refused request below as well.
    EXPECT_EQ(part->ExecuteRequest(request.Get()), SUCCESS);
    auto refused = TestRequest(With(Good(), "PASSTHROUGH_PASSWORD", "wrong"));
    EXPECT_EQ(part->ExecuteRequest(refused.Get()), ONLINE_LOGIN_FAILURE);
}

}  // namespace
}  // namespace admin::tests
