// The registry client on a registry file of each test's own: loads of key
// trees into key items, saves of items back, and the request's outcome.
#include "admin/framework/Coclasses.h"
#include "admin/framework/RegistryKeys.h"
#include "admin/framework/TRegistryClient.h"
#include "admin/framework/tests/TestProbes.h"
#include "admin/framework/tests/RegistryFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace admin::tests {
namespace {

using com::ComPtr;

// Each registry file written here begins with this text. The digits after "dword:" in such a file
// are hexadecimal, while the expected trees hold decimal text.
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";
// Without a leading backslash, as the key items hold their names. The checks that open the key
// through common::TRegistry put the backslash in front.
const std::string kWebAdmin = "SOFTWARE\\Quarn Solutions\\Brenvo\\Web Admin";

// A key tree as the items hold it: each key's full name, then its values
// as "s:" text or "u:" number.
using TTree = std::map<std::string, std::map<std::string, std::string>>;

// The defaults let a table row give just a name, which then means a key on the local machine that
// a save may not create.
struct TKeySpec {
    std::string Name;
    RegistryRootKeys Root = RegistryRootKeys::HKEYLocalMachine;
    bool CanCreate = false;
};

// Request() turns key specs into a request with items, Execute() runs it on the client, and
// TreeOf() flattens what the items hold afterwards into a TTree that can be compared as a whole.
// The outcome has three parts which the tests read separately: the return code, the request's last
// error and its processed mark.
class RegistryClientTest : public RegisteredOnTempRegistry {
protected:
    // The temporary registry is set up before the client is created. Log and exception records are
    // emptied last, so a test does not see what creating the client left there.
    void SetUp() override
    {
        TempRegistry::SetUp();
        client_ = TBaseInterfacedObject::Create<TProbe<TRegistryClient>>();
        TLogRecorder::Instance().Take();
        ClearExceptionRecords();
    }
    // The client goes before the registry it works on.
    void TearDown() override
    {
        client_.Reset();
        TempRegistry::TearDown();
    }

    // Items are added by count first and come without a name; they are then fetched one by one and
    // filled. An empty key list skips the adding, which gives the request without items that the
    // "no items" case needs.
    static ComPtr<IRegistryKeyRequest> Request(RequestSubTypes subType, const std::vector<TKeySpec>& keys)
    {
        auto request = CoRegistryKeyRequest::Create();
        ReturnCodes rc = FAILURE;
        if (!keys.empty()) request.As<IInfoObject>()->AddInfoItems(static_cast<int32_t>(keys.size()), &rc);
        auto items = request.As<ICollection>();
        for (size_t i = 0; i < keys.size(); ++i) {
            auto key = Item(items.Get(), static_cast<int32_t>(i));
            key->Set_Name(keys[i].Name);
            key->Set_RootKey(keys[i].Root);
            key->Set_CanCreate(com::ToVariantBool(keys[i].CanCreate));
        }
        request.As<IRequest>()->Set_RequestSubType(subType);
        return request;
    }
    // Answers a null pointer when the collection hands out nothing, so a caller can assert on the
    // result before using it.
    static ComPtr<IRegistryKey> Item(ICollection* c, int32_t i)
    {
        ComPtr<IUnknown> unk;
        ReturnCodes rc = FAILURE;
        c->GetItem(i, unk.Put(), &rc);
        return unk ? unk.As<IRegistryKey>() : ComPtr<IRegistryKey>();
    }
    static ComPtr<ICollection> Values(IRegistryKey* key)
    {
        ComPtr<ICollection> c;
        key->Get_Values(c.Put());
        return c;
    }
    static ComPtr<ICollection> SubKeys(IRegistryKey* key)
    {
        ComPtr<ICollection> c;
        key->Get_SubKeys(c.Put());
        return c;
    }
    // Walks depth first and files each key under its own name. This works because sub-key items
    // carry their full path, so nested keys end up side by side in one flat map; two items with
    // the same name would merge into one entry.
    static void Collect(IRegistryKey* key, TTree& tree)
    {
        std::string name;
        key->Get_Name(&name);
        // Indexing makes the entry even if no value follows, so a key that was not found or is
        // empty still shows up in the tree as its name with an empty map.
        auto& values = tree[name];
        auto list = Values(key);
        int32_t n = 0;
        list->Get_Count(&n);
        for (int32_t i = 0; i < n; ++i) {
            ComPtr<IUnknown> unk;
            ReturnCodes rc = FAILURE;
            list->GetItem(i, unk.Put(), &rc);
            auto prop = unk.As<IProperty>();
            std::string valueName;
            prop->Get_PropertyName(&valueName);
            // The value's kind is found by asking for the interface. The "s:" and "u:" marks keep
            // the text "5001" apart from the number 5001 in a comparison.
            if (auto s = unk.As<IStringProperty>()) {
                std::string text;
                s->Get_PropertyValue(&text);
                values[valueName] = "s:" + text;
            } else if (auto u = unk.As<IUnsignedIntProperty>()) {
                uint32_t number = 0;
                u->Get_PropertyValue(&number);
                values[valueName] = "u:" + std::to_string(number);
            }
        }
        auto subs = SubKeys(key);
        // The value count in n is no longer needed and is replaced by the number of sub-keys.
        subs->Get_Count(&n);
        for (int32_t i = 0; i < n; ++i) Collect(Item(subs.Get(), i).Get(), tree);
    }
    static TTree TreeOf(IRegistryKeyRequest* request)
    {
        TTree tree;
        auto items = ComPtr<IRegistryKeyRequest>(request).As<ICollection>();
        int32_t n = 0;
        items->Get_Count(&n);
        for (int32_t i = 0; i < n; ++i) Collect(Item(items.Get(), i).Get(), tree);
        return tree;
    }
    // Read apart from the return code, because a request can answer SUCCESS and still carry an
    // error, as a load of a missing key does.
    static ReturnCodes LastErrorOf(IRegistryKeyRequest* request)
    {
        ReturnCodes e = SUCCESS;
        ComPtr<IRegistryKeyRequest>(request).As<IBaseAutoObject>()->Get_LastError(&e);
        return e;
    }
    static bool ProcessedOf(IRegistryKeyRequest* request)
    {
        VARIANT_BOOL p = 0;
        ComPtr<IRegistryKeyRequest>(request).As<IRequest>()->Get_Processed(&p);
        return p != 0;
    }
    // The HRESULT is expected to be S_OK whatever happens; failures, exceptions included, arrive
    // in the return code. NOT_IMPLEMENTED is the start value because no test here expects it, so a
    // code that was not written stands out.
    ReturnCodes Execute(IRegistryKeyRequest* request)
    {
        ReturnCodes rc = NOT_IMPLEMENTED;
        EXPECT_EQ(client_->ExecuteRequest(ComPtr<IRegistryKeyRequest>(request).As<IRequest>().Get(), &rc), com::S_OK);
        return rc;
    }
    static bool Logged(const std::string& text)
    {
        return !TLogRecorder::Instance().Starting(text).empty();
    }

    // One client serves all requests of a test, so its root, access mask and open key carry over
    // from one call to the next.
    ComPtr<TProbe<TRegistryClient>> client_;
};

// FinalizeObject takes the client back to not initialised. The exception tests further down use
// the same call to leave a client without its registry object.
TEST_F(RegistryClientTest, StartsOnTheLocalMachineForReading)
{
    EXPECT_TRUE(client_->APIInitialized);
    EXPECT_EQ(client_->RootKey(), kHKeyLocalMachine);
    EXPECT_EQ(client_->Access(), kKeyRead);
    ReturnCodes rc = FAILURE;
    client_->FinalizeObject(&rc);
    EXPECT_FALSE(client_->APIInitialized);
}

TEST_F(RegistryClientTest, LoadCases)
{
    // rc and lastError differ on purpose. A request that cannot run as a whole (no items, unknown
    // sub-type) answers FAILURE, while a key that cannot be opened leaves rc at SUCCESS and shows
    // only in lastError. The lines in logged must appear, but others may appear beside them.
    struct Case {
        const char* name;
        std::string file;
        std::vector<TKeySpec> keys;
        RequestSubTypes subType;
        ReturnCodes rc;
        ReturnCodes lastError;
        TTree tree;
        std::vector<std::string> logged;
    };
    const std::string brenvo = "SOFTWARE\\Quarn Solutions\\Brenvo";
    // In "value kinds", dword 00001389 is 4096 + 768 + 128 + 9 = 5001, and ffffffff must come out
    // as 4294967295 and not as -1. Expand, Blob and Multi have no item kind: they are missing from
    // the tree, each leaves a log line, and the load still counts as a success. In "sub-keys by
    // full name", 00000103 is 256 + 3 = 259.
    const Case cases[] = {
        {"no items", kHeader, {}, RequestSubTypes::LoadRegistryKeysRequest, FAILURE, NO_REQUEST_ITEMS, {},
         {"Failed. Count: 0, LastError: 15, Result: -1"}},
        {"missing key", kHeader, {{brenvo + "\\Missing"}}, RequestSubTypes::LoadRegistryKeysRequest, SUCCESS,
         REG_KEY_OPEN_FAILURE, {{brenvo + "\\Missing", {}}}, {"Failed. LastError: 16, RetCode: 0, Result: -1"}},
        {"value kinds",
         kHeader + "[HKEY_LOCAL_MACHINE\\" + brenvo + "\\Defaults]\n"
                   "\"Server Name\"=\"pbx1\"\n"
                   "\"Empty\"=\"\"\n"
                   "\"Port\"=dword:00001389\n"
                   "\"Max\"=dword:ffffffff\n"
                   "\"Expand\"=hex(2):25,00,41,00,00,00\n"
                   "\"Blob\"=hex:00,01\n"
                   "\"Multi\"=hex(7):61,00,00,00,00,00\n",
         {{brenvo + "\\Defaults"}},
         RequestSubTypes::LoadRegistryKeysRequest,
         SUCCESS,
         SUCCESS,
         {{brenvo + "\\Defaults",
           {{"Server Name", "s:pbx1"}, {"Empty", "s:"}, {"Port", "u:5001"}, {"Max", "u:4294967295"}}}},
         {"UNSUPPORTED KEY VALUE TYPE: 2", "UNSUPPORTED KEY VALUE TYPE: 4", "UNSUPPORTED KEY VALUE TYPE: 0"}},
        {"sub-keys by full name",
         kHeader + "[HKEY_LOCAL_MACHINE\\" + kWebAdmin + "]\n\"A\"=\"1\"\n\n"
                   "[HKEY_LOCAL_MACHINE\\" + kWebAdmin + "\\Runtime Logging]\n\"System Level\"=dword:00000103\n\n"
                   "[HKEY_LOCAL_MACHINE\\" + kWebAdmin + "\\Runtime Logging\\Deep]\n\"B\"=\"2\"\n",
         {{kWebAdmin}},
         RequestSubTypes::LoadRegistryKeysRequest,
         SUCCESS,
         SUCCESS,
         {{kWebAdmin, {{"A", "s:1"}}},
          {kWebAdmin + "\\Runtime Logging", {{"System Level", "u:259"}}},
          {kWebAdmin + "\\Runtime Logging\\Deep", {{"B", "s:2"}}}},
         {}},
        {"another root",
         kHeader + "[HKEY_CURRENT_USER\\Software\\Console]\n\"X\"=\"user\"\n\n"
                   "[HKEY_LOCAL_MACHINE\\Software\\Console]\n\"X\"=\"machine\"\n",
         {{"Software\\Console", RegistryRootKeys::HKEYCurrentUser}},
         RequestSubTypes::LoadRegistryKeysRequest,
         SUCCESS,
         SUCCESS,
         {{"Software\\Console", {{"X", "s:user"}}}},
         {}},
        {"no root", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Console]\n\"X\"=\"machine\"\n",
         {{"Software\\Console", RegistryRootKeys::UnknownRootKey}}, RequestSubTypes::LoadRegistryKeysRequest,
         SUCCESS, REG_KEY_OPEN_FAILURE, {{"Software\\Console", {}}}, {}},
        {"a missing key does not stop the others",
         kHeader + "[HKEY_LOCAL_MACHINE\\" + brenvo + "\\Defaults]\n\"Server Name\"=\"pbx1\"\n",
         {{brenvo + "\\Missing"}, {brenvo + "\\Defaults"}},
         RequestSubTypes::LoadRegistryKeysRequest,
         SUCCESS,
         REG_KEY_OPEN_FAILURE,
         {{brenvo + "\\Missing", {}}, {brenvo + "\\Defaults", {{"Server Name", "s:pbx1"}}}},
         {}},
        {"wrong sub-type", kHeader, {{brenvo}}, RequestSubTypes::UnknownRequestSubType, FAILURE,
         REQUEST_SUBTYPE_NOT_SUPPORTED, {{brenvo, {}}},
         {"Request subtype not supported. RequestType: 0, RequestSubType: 0, RequestObj.LastError: 14"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is replaced under the same client for each case, so the client must not answer
        // from what it read for the case before.
        WriteFile(c.file);
        TLogRecorder::Instance().Take();
        auto request = Request(c.subType, c.keys);
        EXPECT_EQ(Execute(request.Get()), c.rc);
        EXPECT_EQ(LastErrorOf(request.Get()), c.lastError);
        // The mark follows the sub-type and not the success: the request without items fails and
        // is still processed, while the one with an unknown sub-type is left unprocessed.
        EXPECT_EQ(ProcessedOf(request.Get()), c.subType == RequestSubTypes::LoadRegistryKeysRequest);
        // Also checked for failed requests: their items must still be there, with their names and
        // without values.
        EXPECT_EQ(TreeOf(request.Get()), c.tree);
        for (const std::string& line : c.logged) EXPECT_TRUE(Logged(line)) << line;
        // A load changes nothing in the file.
        EXPECT_EQ(ReadFile(), c.file);
    }
}

TEST_F(RegistryClientTest, SubKeysCarryTheirParentsRoot)
{
    // Console has no values of its own, only the sub-key, and it lies under the current user. A
    // sub-item that fell back to the local machine would therefore be noticed.
    WriteFile(kHeader + "[HKEY_CURRENT_USER\\Software\\Console]\n\n[HKEY_CURRENT_USER\\Software\\Console\\Layout]\n"
                        "\"Width\"=dword:00000400\n");
    auto request = Request(RequestSubTypes::LoadRegistryKeysRequest,
                           {{"Software\\Console", RegistryRootKeys::HKEYCurrentUser}});
    ASSERT_EQ(Execute(request.Get()), SUCCESS);
    auto top = Item(ComPtr<IRegistryKeyRequest>(request).As<ICollection>().Get(), 0);
    auto sub = Item(SubKeys(top.Get()).Get(), 0);
    ASSERT_TRUE(sub);
    RegistryRootKeys root = RegistryRootKeys::UnknownRootKey;
    sub->Get_RootKey(&root);
    EXPECT_EQ(root, RegistryRootKeys::HKEYCurrentUser);
    // Starts as true, so the 0 below must have been written by the getter. Sub-keys found by a
    // load are not marked as ones a save may create.
    VARIANT_BOOL canCreate = -1;
    sub->Get_CanCreate(&canCreate);
    EXPECT_EQ(canCreate, 0);
}

TEST_F(RegistryClientTest, ASaveWritesWhatTheItemsHoldAndNeverDeletes)
{
    const std::string other = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"Keep\"=\"me\"\n";
    WriteFile(kHeader + "[HKEY_LOCAL_MACHINE\\" + kWebAdmin + "]\n\"Old\"=\"1\"\n\"Gone\"=\"stays\"\n\n" +
              "[HKEY_LOCAL_MACHINE\\" + kWebAdmin + "\\Runtime Logging]\n\"System Level\"=dword:00000103\n\n" +
              other);
    // The load fills the items that the first save then writes back, so this request is used twice
    // with different sub-types.
    auto load = Request(RequestSubTypes::LoadRegistryKeysRequest, {{kWebAdmin}});
    ASSERT_EQ(Execute(load.Get()), SUCCESS);
    const TTree loaded = TreeOf(load.Get());

    // Saved unchanged, then loaded again: the same tree.
    load.As<IRequest>()->Set_RequestSubType(RequestSubTypes::SaveRegistryKeysRequest);
    ASSERT_EQ(Execute(load.Get()), SUCCESS);
    // A save leaves the client's mask at write access. The load that follows on the same client
    // must therefore set its own access again.
    EXPECT_EQ(client_->Access(), kKeyWrite);
    auto again = Request(RequestSubTypes::LoadRegistryKeysRequest, {{kWebAdmin}});
    ASSERT_EQ(Execute(again.Get()), SUCCESS);
    EXPECT_EQ(TreeOf(again.Get()), loaded);

    // Items without "Gone", with a changed and a new value: the file keeps
    // "Gone", takes the others, and the other key stays as it was.
    auto top = Item(again.As<ICollection>().Get(), 0);
    // This is the item's own collection: removing from it and adding to the item further down both
    // change what the save will write.
    auto values = Values(top.Get());
    int32_t n = 0;
    values->Get_Count(&n);
    // Relies on "Old" standing before "Gone", as in the file: the loop ends at "Gone", so a value
    // after it would not be looked at.
    for (int32_t i = 0; i < n; ++i) {
        ComPtr<IUnknown> unk;
        ReturnCodes rc = FAILURE;
        values->GetItem(i, unk.Put(), &rc);
        std::string name;
        unk.As<IProperty>()->Get_PropertyName(&name);
        if (name == "Gone") {
            ComPtr<IArrayCollection>(values.As<IArrayCollection>())->Remove(i, &rc);
            // Removing an entry makes n too large and moves the later entries down by one, so the
            // loop must not go on.
            break;
        }
        if (name == "Old") unk.As<IStringProperty>()->Set_PropertyValue("2");
    }
    ReturnCodes rc = FAILURE;
    top->AddValues(1, DataTypes::UnsignedIntDataType, &rc);
    // Counted again because of the removal and the addition. With "Old" left and one value added n
    // is 2, so the new value, which comes last, is at index 1.
    values->Get_Count(&n);
    ComPtr<IUnknown> added;
    values->GetItem(n - 1, added.Put(), &rc);
    added.As<IProperty>()->Set_PropertyName("New");
    // The largest 32-bit value shows that the number survives the signed form in which the
    // registry class reads it: ReadInteger below gives -1, which cast back is 4294967295.
    added.As<IUnsignedIntProperty>()->Set_PropertyValue(0xFFFFFFFFu);
    again.As<IRequest>()->Set_RequestSubType(RequestSubTypes::SaveRegistryKeysRequest);
    ASSERT_EQ(Execute(again.Get()), SUCCESS);

    // Reads the result with a registry object of its own and not through the client, so a mistake
    // shared by the client's load and save could not hide.
    common::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\" + kWebAdmin, false));
    std::string text;
    int32_t number = 0;
    EXPECT_TRUE(reg.ReadString("Old", text));
    EXPECT_EQ(text, "2");
    EXPECT_TRUE(reg.ReadString("Gone", text));
    EXPECT_EQ(text, "stays");
    EXPECT_TRUE(reg.ReadInteger("New", number));
    EXPECT_EQ(static_cast<uint32_t>(number), 0xFFFFFFFFu);
    // Web Admin is still open here. The leading backslash makes the path count from the root;
    // without it the key would be looked for below Web Admin.
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Other", false));
    std::vector<std::string> names;
    ASSERT_TRUE(reg.GetValueNames(names));
    // The whole list is compared, so a value written into the wrong key would show as well.
    EXPECT_EQ(names, std::vector<std::string>{"Keep"});
    EXPECT_TRUE(reg.ReadString("Keep", text));
    EXPECT_EQ(text, "me");
}

TEST_F(RegistryClientTest, ASaveCreatesAMissingKeyOnlyWhenTheItemAllowsIt)
{
    for (bool canCreate : {false, true}) {
        SCOPED_TRACE(canCreate);
        // Back to a file without keys for each round, so the second round cannot find anything the
        // first one left.
        WriteFile(kHeader);
        auto request = Request(RequestSubTypes::SaveRegistryKeysRequest, {{kWebAdmin + "\\Defaults", RegistryRootKeys::HKEYLocalMachine, canCreate}});
        auto item = Item(request.As<ICollection>().Get(), 0);
        ReturnCodes rc = FAILURE;
        item->AddValues(1, DataTypes::StringDataType, &rc);
        ComPtr<IUnknown> unk;
        Values(item.Get())->GetItem(0, unk.Put(), &rc);
        unk.As<IProperty>()->Set_PropertyName("CTI Ports Only");
        unk.As<IStringProperty>()->Set_PropertyValue("NO");
        // The new sub-item is blank, so it needs its full path, its root and its own permission to
        // create. Nothing here relies on it taking them from its parent.
        item->AddSubKeys(1, &rc);
        auto sub = Item(SubKeys(item.Get()).Get(), 0);
        sub->Set_Name(kWebAdmin + "\\Defaults\\Sub");
        sub->Set_RootKey(RegistryRootKeys::HKEYLocalMachine);
        sub->Set_CanCreate(com::ToVariantBool(canCreate));

        // SUCCESS in both rounds: when the key may not be created, only the last error tells that
        // nothing was written.
        EXPECT_EQ(Execute(request.Get()), SUCCESS);
        EXPECT_EQ(LastErrorOf(request.Get()), canCreate ? SUCCESS : REG_KEY_OPEN_FAILURE);
        common::TRegistry reg;
        // KeyExists must agree with canCreate both ways, so a refused save must not leave an empty
        // key behind either.
        EXPECT_EQ(reg.KeyExists("\\" + kWebAdmin + "\\Defaults"), canCreate);
        EXPECT_EQ(reg.KeyExists("\\" + kWebAdmin + "\\Defaults\\Sub"), canCreate);
        std::string text;
        if (canCreate) {
            ASSERT_TRUE(reg.OpenKey("\\" + kWebAdmin + "\\Defaults", false));
            EXPECT_TRUE(reg.ReadString("CTI Ports Only", text));
            EXPECT_EQ(text, "NO");
        }
    }
}

TEST_F(RegistryClientTest, TheRequestIsProcessedAlsoAfterAnException)
{
    WriteFile(kHeader);
    ReturnCodes rc = FAILURE;
    // After this the client object is still alive, but each request on it raises inside and is
    // caught there.
    client_->FinalizeObject(&rc);  // no registry object any more
    for (RequestSubTypes subType : {RequestSubTypes::LoadRegistryKeysRequest, RequestSubTypes::SaveRegistryKeysRequest}) {
        SCOPED_TRACE(static_cast<int32_t>(subType));
        ClearExceptionRecords();
        auto request = Request(subType, {{kWebAdmin}});
        EXPECT_EQ(Execute(request.Get()), EXCEPTION_ERROR);
        EXPECT_TRUE(ProcessedOf(request.Get()));
        // Looks for the number among all records and does not count them, so further records from
        // the same request do no harm. A load records 10330 and a save 10340.
        bool recorded = false;
        for (const auto& r : RecentExceptionRecords())
            recorded |= r.ErrorNumber == (subType == RequestSubTypes::LoadRegistryKeysRequest ? 10330 : 10340);
        EXPECT_TRUE(recorded);
    }
}

// The client's own interface: every member runs the operation of the same
// name; a table of calls on one small key, each with what it answers and
// what it leaves behind.
TEST_F(RegistryClientTest, ItsOwnInterfaceRunsEachOperation)
{
    const std::string key = "SOFTWARE\\Quarn Solutions\\Brenvo\\Iface";
    // The order of the entries counts: the name lists further down are compared in file order,
    // with the created keys after "Sub".
    WriteFile(kHeader + "[HKEY_LOCAL_MACHINE\\" + key + "]\n\"Text\"=\"abc\"\n\"Max\"=dword:ffffffff\n"
                        "\"Blob\"=hex:00,01\n\n[HKEY_LOCAL_MACHINE\\" + key + "\\Sub]\n");
    auto itf = ComPtr<TProbe<TRegistryClient>>(client_).As<IRegistryClient>();
    ASSERT_TRUE(itf);
    // The interface's IUnknown is the client's.
    EXPECT_EQ(itf.As<IUnknown>().Get(), ComPtr<TProbe<TRegistryClient>>(client_).As<IUnknown>().Get());

    uint32_t u = 0;
    VARIANT_BOOL b = 0;
    // An arbitrary mask, and below an arbitrary root number, must be read back exactly as put;
    // neither is checked against known values.
    ASSERT_EQ(itf->Set_Access(0x1234u), com::S_OK);
    itf->Get_Access(&u);
    EXPECT_EQ(u, 0x1234u);
    ASSERT_EQ(itf->Set_RootKey(kHKeyClassesRoot + 1), com::S_OK);
    itf->Get_RootKey(&u);
    EXPECT_EQ(u, kHKeyClassesRoot + 1);
    // Puts a usable root back, since the cases below open keys under the local machine.
    ASSERT_EQ(itf->Set_RootKey(kHKeyLocalMachine), com::S_OK);
    ASSERT_EQ(itf->Set_LazyWrite(com::VARIANT_FALSE), com::S_OK);
    itf->Get_LazyWrite(&b);
    EXPECT_EQ(b, com::VARIANT_FALSE);

    struct Case {
        const char* name;
        std::function<HRESULT(IRegistryClient*, ReturnCodes*)> call;
        ReturnCodes rc;
        uint32_t access;  // the access mask afterwards, 0 for "as before"
        bool open;        // a key is open afterwards
    };
    const std::string missing = key + "\\Missing";
    // The type of the second argument picks the overload: an unsigned number is an access mask, a
    // VARIANT_BOOL says whether to create. Forms without a mask leave the client's mask alone, the
    // others replace it even if the opening fails, as 0xF003F on the missing key shows. "close"
    // runs with no key open, because the loop has closed it already, and still answers SUCCESS.
    const Case cases[] = {
        {"open", [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKey(key, r); }, SUCCESS, 0, true},
        {"open missing", [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKey(missing, r); }, FAILURE, 0,
         false},
        {"open missing, no create",
         [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKey(missing, com::VARIANT_FALSE, r); }, FAILURE, 0,
         false},
        {"open with access",
         [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKey(key, 0x20006u, r); }, SUCCESS, 0x20006u, true},
        {"open missing with access keeps the mask",
         [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKey(missing, 0xF003Fu, r); }, FAILURE, 0xF003Fu,
         false},
        {"read", [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKeyRead(key, r); }, SUCCESS, kKeyRead, true},
        {"read, no create",
         [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKeyRead(key, com::VARIANT_FALSE, r); }, SUCCESS,
         kKeyRead, true},
        {"write", [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKeyWrite(key, r); }, SUCCESS, kKeyWrite,
         true},
        {"write, no create",
         [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKeyWrite(missing, com::VARIANT_FALSE, r); }, FAILURE,
         kKeyWrite, false},
        {"read-write", [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKeyReadWrite(key, r); }, SUCCESS,
         kKeyReadWrite, true},
        {"read-write, no create",
         [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKeyReadWrite(key, com::VARIANT_FALSE, r); },
         SUCCESS, kKeyReadWrite, true},
        {"all access", [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKeyAllAccess(key, r); }, SUCCESS,
         kKeyAllAccess, true},
        {"all access, no create",
         [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKeyAllAccess(key, com::VARIANT_FALSE, r); }, SUCCESS,
         kKeyAllAccess, true},
        {"close", [&](IRegistryClient* c, ReturnCodes* r) { return c->CloseKey(r); }, SUCCESS, 0, false},
        // Last, as it changes the file: the create forms.
        {"create with access",
         [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKey(key + "\\New1", com::VARIANT_TRUE, kKeyWrite, r); },
         SUCCESS, kKeyWrite, true},
        {"create",
         [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKey(key + "\\New2", com::VARIANT_TRUE, r); },
         SUCCESS, 0, true},
        {"create all access",
         [&](IRegistryClient* c, ReturnCodes* r) { return c->OpenKeyAllAccess(key + "\\New3", com::VARIANT_TRUE, r); },
         SUCCESS, kKeyAllAccess, true},
    };
    // Holds the handle of the last successful opening. A new handle is compared with that one
    // only, not with all earlier ones.
    uint32_t lastHandle = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReturnCodes rc = NOT_IMPLEMENTED;
        // Paths count from the open key, so the key left open by the case before must be closed or
        // the next path would be looked for below it.
        itf->CloseKey(&rc);
        // No case asks for the mask 7, so reading 7 afterwards proves that the call did not touch
        // it.
        ASSERT_EQ(itf->Set_Access(0x7u), com::S_OK);
        TLogRecorder::Instance().Take();
        // Set again because CloseKey has just written its own result into rc.
        rc = NOT_IMPLEMENTED;
        ASSERT_EQ(c.call(itf.Get(), &rc), com::S_OK);
        EXPECT_EQ(rc, c.rc);
        itf->Get_Access(&u);
        EXPECT_EQ(u, c.access ? c.access : 0x7u);
        uint32_t handle = 0;
        itf->Get_CurrentKey(&handle);
        std::string path;
        itf->Get_CurrentPath(&path);
        if (c.open) {
            EXPECT_NE(handle, 0u);
            EXPECT_NE(handle, lastHandle);  // a fresh handle for each opening
            EXPECT_FALSE(path.empty());
            lastHandle = handle;
        } else {
            EXPECT_EQ(handle, 0u);
            EXPECT_EQ(path, "");
        }
        // Works in both directions: a failed opening must log this line, and a successful call
        // must not.
        EXPECT_EQ(Logged("Failed. LastError: 16, RetCode: 0, Result: -1"), rc == FAILURE);
    }
    // The closing bracket ends the key's header line, so the key itself is matched and not one
    // below it. New2 is covered by the list of key names further down.
    EXPECT_NE(ReadFile().find(key + "\\New1]"), std::string::npos);
    EXPECT_NE(ReadFile().find(key + "\\New3]"), std::string::npos);

    // The value operations on the open key (a path counts from the open
    // key, so close the last one first).
    ReturnCodes rc = NOT_IMPLEMENTED;
    itf->CloseKey(&rc);
    // Opened with all access because both reads and writes follow on this one handle.
    ASSERT_EQ(itf->OpenKey(key, com::VARIANT_FALSE, kKeyAllAccess, &rc), com::S_OK);
    ASSERT_EQ(rc, SUCCESS);
    std::string path;
    itf->Get_CurrentPath(&path);
    EXPECT_EQ(path, key);
    std::vector<std::string> names;
    itf->GetValueNames(&names, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"Text", "Max", "Blob"}));
    itf->GetKeyNames(&names, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"Sub", "New1", "New2", "New3"}));
    using TNamesCall = HRESULT (IRegistryClient::*)(std::vector<std::string>*, ReturnCodes*);
    // A null place for the names is an ordinary failure with a log line. A null place for the
    // return code is different: there is then nowhere to answer, and the HRESULT must tell, as the
    // last test shows.
    for (TNamesCall get : {TNamesCall(&IRegistryClient::GetKeyNames), TNamesCall(&IRegistryClient::GetValueNames)}) {
        TLogRecorder::Instance().Take();
        rc = NOT_IMPLEMENTED;
        (itf.Get()->*get)(nullptr, &rc);
        EXPECT_EQ(rc, FAILURE);
        EXPECT_TRUE(Logged("Failed. LastError: 18, Result: -1"));
    }
    // "Absent" is not in the file. Asking for its type is no error: the call answers SUCCESS and
    // reports the unknown kind.
    const std::pair<const char*, int32_t> kinds[] = {{"Text", kRegString}, {"Max", kRegInteger},
                                                     {"Blob", kRegBinary}, {"Absent", kRegUnknown}};
    for (const auto& [name, kind] : kinds) {
        int32_t got = -5;
        itf->GetValueType(name, &got, &rc);
        EXPECT_EQ(got, kind) << name;
        EXPECT_EQ(rc, SUCCESS);
    }
    std::string text;
    itf->ReadString("Text", &text, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(text, "abc");
    TLogRecorder::Instance().Take();
    // The stored ffffffff is -1 as a signed number and 4294967295 as an unsigned one. The log
    // shows both, and the caller gets the unsigned one.
    itf->ReadUnsignedInt("Max", &u, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(u, 4294967295u);
    EXPECT_TRUE(Logged("Value as Integer: -1, Value as Cardinal: 4294967295"));
    itf->WriteString("Text", "xyz", &rc);
    EXPECT_EQ(rc, SUCCESS);
    TLogRecorder::Instance().Take();
    // The top bit is set on purpose: 0x80000001 is 2147483649, and less 4294967296 it is
    // -2147483647. The file must show the same bits as dword:80000001.
    itf->WriteUnsignedInt("Count", 0x80000001u, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_TRUE(Logged("Value as Integer: -2147483647, Value as Cardinal: 2147483649"));
    itf->ReadString("Text", &text, &rc);
    EXPECT_EQ(text, "xyz");
    itf->ReadUnsignedInt("Count", &u, &rc);
    EXPECT_EQ(u, 0x80000001u);
    itf->CloseKey(&rc);
    EXPECT_NE(ReadFile().find("\"Count\"=dword:80000001"), std::string::npos);
}

// Without a registry object every operation of the interface catches what
// it raises, records it under its own number and answers 10000; the puts
// answer E_UNEXPECTED.
TEST_F(RegistryClientTest, ItsOwnInterfaceAnswersExceptionsWithTheirNumbers)
{
    WriteFile(kHeader);
    // The interface is fetched while the client is still whole and is used after FinalizeObject,
    // so the calls reach a living client that has lost its registry object.
    auto itf = ComPtr<TProbe<TRegistryClient>>(client_).As<IRegistryClient>();
    ASSERT_TRUE(itf);
    ReturnCodes finalized = FAILURE;
    client_->FinalizeObject(&finalized);

    std::vector<std::string> names;
    std::string text;
    uint32_t u = 0;
    int32_t kind = 0;
    struct Case {
        const char* name;
        std::function<HRESULT(IRegistryClient*, ReturnCodes*)> call;
        int32_t errorNumber;
    };
    // The number belongs to the operation that does the work and not to the method called. OpenKey
    // without a mask records 10230, with or without the create flag. The forms with a mask and the
    // Read, Write, ReadWrite and AllAccess variants all record 10240, the same as OpenKey with a
    // mask.
    const Case cases[] = {
        {"OpenKey", [](IRegistryClient* c, ReturnCodes* r) { return c->OpenKey("K", r); }, 10230},
        {"OpenKey create", [](IRegistryClient* c, ReturnCodes* r) { return c->OpenKey("K", com::VARIANT_TRUE, r); },
         10230},
        {"OpenKey access", [](IRegistryClient* c, ReturnCodes* r) { return c->OpenKey("K", kKeyRead, r); }, 10240},
        {"OpenKey create access",
         [](IRegistryClient* c, ReturnCodes* r) { return c->OpenKey("K", com::VARIANT_TRUE, kKeyRead, r); }, 10240},
        {"OpenKeyRead", [](IRegistryClient* c, ReturnCodes* r) { return c->OpenKeyRead("K", r); }, 10240},
        {"OpenKeyWrite", [](IRegistryClient* c, ReturnCodes* r) { return c->OpenKeyWrite("K", r); }, 10240},
        {"OpenKeyReadWrite", [](IRegistryClient* c, ReturnCodes* r) { return c->OpenKeyReadWrite("K", r); }, 10240},
        {"OpenKeyAllAccess",
         [](IRegistryClient* c, ReturnCodes* r) { return c->OpenKeyAllAccess("K", com::VARIANT_FALSE, r); }, 10240},
        {"CloseKey", [](IRegistryClient* c, ReturnCodes* r) { return c->CloseKey(r); }, 10250},
        {"GetKeyNames", [&](IRegistryClient* c, ReturnCodes* r) { return c->GetKeyNames(&names, r); }, 10260},
        {"GetValueNames", [&](IRegistryClient* c, ReturnCodes* r) { return c->GetValueNames(&names, r); }, 10270},
        {"GetValueType", [&](IRegistryClient* c, ReturnCodes* r) { return c->GetValueType("V", &kind, r); }, 10280},
        {"ReadUnsignedInt", [&](IRegistryClient* c, ReturnCodes* r) { return c->ReadUnsignedInt("V", &u, r); },
         10290},
        {"ReadString", [&](IRegistryClient* c, ReturnCodes* r) { return c->ReadString("V", &text, r); }, 10300},
        {"WriteUnsignedInt", [](IRegistryClient* c, ReturnCodes* r) { return c->WriteUnsignedInt("V", 1, r); },
         10310},
        {"WriteString", [](IRegistryClient* c, ReturnCodes* r) { return c->WriteString("V", "x", r); }, 10320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so the single record expected below is from this call.
        ClearExceptionRecords();
        ReturnCodes rc = NOT_IMPLEMENTED;
        ASSERT_EQ(c.call(itf.Get(), &rc), com::S_OK);
        EXPECT_EQ(rc, EXCEPTION_ERROR);
        const auto records = RecentExceptionRecords();
        // Exactly one: an exception that passes through several layers must not be recorded by
        // each of them.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].ErrorNumber, c.errorNumber);
    }
    // The puts have no return code argument, so here the HRESULT itself has to carry the failure.
    EXPECT_EQ(itf->Set_Access(kKeyRead), com::E_UNEXPECTED);
    EXPECT_EQ(itf->Set_RootKey(kHKeyLocalMachine), com::E_UNEXPECTED);
    EXPECT_EQ(itf->Set_LazyWrite(com::VARIANT_TRUE), com::E_UNEXPECTED);
    itf->Get_CurrentKey(&u);
    EXPECT_EQ(u, 0u);
    // Without a place for the answer nothing runs.
    ClearExceptionRecords();
    // The client still has no registry object, so an attempt to open would leave a record with
    // 10230. The empty list shows that the null pointer was turned away before that.
    EXPECT_EQ(itf->OpenKey("K", nullptr), com::E_POINTER);
    EXPECT_TRUE(RecentExceptionRecords().empty());
}

}  // namespace
}  // namespace admin::tests
