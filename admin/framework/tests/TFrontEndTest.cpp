// Through the front-end stand-in: the library is loaded as the front end
// loads it, registered on a registry file of the test's own, and its
// objects are created by class or programmatic identifier and called by
// name.
#include "admin/framework/Coclasses.h"
#include "admin/framework/testing/TFrontEnd.h"
#include "admin/framework/tests/TestProbes.h"
#include "common/platform/TRegistry.h"
#include "common/platform/tests/TempRegistry.h"
#include "common/tests/TiedChild.h"

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace admin::tests {
namespace {

using com::ComPtr;
using com::Variant;
using testing::TFrontEnd;

class TFrontEndTest : public TempRegistry {
protected:
    void SetUp() override
    {
        TempRegistry::SetUp();
        ASSERT_TRUE(front_.Loaded()) << front_.LoadError();
    }
    static TFrontEnd front_;
};
TFrontEnd TFrontEndTest::front_(IZZARDE_LIBRARY);

// Every interface of the type library, for "anything not listed".
std::vector<com::IID> AllInterfaces()
{
    std::vector<com::IID> r;
    for (const auto& itf : TypeLibInterfaces()) r.push_back(itf.Iid);
    return r;
}

TEST_F(TFrontEndTest, RegisteredClassesAreCreatedByIdentifierAndAnswerTheirInterfaces)
{
    // A key of another part of the file, which registration leaves alone.
    common::TRegistry hklm;
    ASSERT_TRUE(hklm.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\Defaults", true));
    ASSERT_TRUE(hklm.WriteString("Server Name", "pbx1"));

    ASSERT_EQ(front_.RegisterServer(), com::S_OK);
    int creatable = 0;
    for (const TCoclassInfo& row : CoclassTable()) {
        SCOPED_TRACE(row.Name);
        ComPtr<IDispatch> byProgId;
        const com::HRESULT hr = front_.CreateByProgID(std::string("Izzarde.") + row.Name, byProgId);
        if (!row.New) {
            EXPECT_EQ(hr, com::CO_E_CLASSSTRING);  // no programmatic identifier
            IUnknown* obj = nullptr;
            EXPECT_EQ(front_.CreateInstance(row.Clsid, IUnknown::IID_, reinterpret_cast<void**>(&obj)),
                      com::REGDB_E_CLASSNOTREG);
            continue;
        }
        ++creatable;
        ASSERT_EQ(hr, com::S_OK);
        ComPtr<IUnknown> byClsid;
        ASSERT_EQ(front_.CreateInstance(row.Clsid, IUnknown::IID_, reinterpret_cast<void**>(byClsid.Put())),
                  com::S_OK);
        const auto lists = [&](const com::IID& iid) {
            return std::find(row.Interfaces.begin(), row.Interfaces.end(), iid) != row.Interfaces.end();
        };
        for (IUnknown* obj : {static_cast<IUnknown*>(byProgId.Get()), byClsid.Get()}) {
            for (const com::IID& iid : AllInterfaces()) {
                const bool listed = lists(iid);
                bool base = iid == IAPIError::IID_ || iid == IClientEventLogger::IID_ ||
                            iid == IEnvironmentSettingsMgr::IID_;  // what every automation object answers
                // What every data item answers besides IDataItem (its comparer
                // and key manager), and every request besides IInfoObject
                // (the info object's keys and indexes), declared or not.
                if (lists(IDataItem::IID_))
                    base = base || iid == IKeyManager::IID_ || iid == IPropertyComparer::IID_ ||
                           iid == IObjectComparer::IID_;
                if (lists(IInfoObject::IID_))
                    base = base || iid == IMultiKeyInfoObject::IID_ || iid == IKeyManagerProvider::IID_ ||
                           iid == IMultiIndexInfoObject::IID_;
                void* p = nullptr;
                const com::HRESULT qi = obj->QueryInterface(iid, &p);
                EXPECT_EQ(qi, listed || base ? com::S_OK : com::E_NOINTERFACE) << com::GuidToString(iid);
                if (p) static_cast<IUnknown*>(p)->Release();
            }
        }
    }
    EXPECT_GT(creatable, 0);

    // A request also answers the library's own wait interface, under its
    // published identifier; a data item does not.
    const com::IID waitable = com::MakeGuid("{6075DB3D-9D15-444C-991D-FEAFAD0BC5F9}");
    for (const auto& [progId, answers] : {std::pair{"Izzarde.RegistryKeyRequest", true},
                                          std::pair{"Izzarde.RegistryKey", false}}) {
        SCOPED_TRACE(progId);
        ComPtr<IDispatch> obj;
        ASSERT_EQ(front_.CreateByProgID(progId, obj), com::S_OK);
        void* p = nullptr;
        EXPECT_EQ(obj->QueryInterface(waitable, &p), answers ? com::S_OK : com::E_NOINTERFACE);
        if (p) static_cast<IUnknown*>(p)->Release();
    }

    // Registration wrote the class, its identifiers and the threading model.
    common::TRegistry hkcr(common::TRegistryFile::DefaultPath(), "HKEY_CLASSES_ROOT");
    const std::string clsid = com::GuidToString(CLSID_InterfaceQueueItem);
    std::string text;
    ASSERT_TRUE(hkcr.OpenKey("\\CLSID\\" + clsid + "\\InprocServer32", false));
    EXPECT_TRUE(hkcr.ReadString("ThreadingModel", text));
    EXPECT_EQ(text, "Both");
    ASSERT_TRUE(hkcr.OpenKey("\\CLSID\\" + clsid + "\\ProgID", false));
    EXPECT_TRUE(hkcr.ReadString("", text));
    EXPECT_EQ(text, "Izzarde.InterfaceQueueItem");
    // The two classes with a help string carry it as their description.
    for (const auto& [name, id] : {std::pair{"SystemInitializer", CLSID_SystemInitializer},
                                   std::pair{"RequestExecutor", com::MakeGuid("{8974C8B5-9ADF-4633-99CC-6F1A275B9E1E}")}}) {
        SCOPED_TRACE(name);
        const std::string description = std::string(name) + " Object";
        ASSERT_TRUE(hkcr.OpenKey("\\CLSID\\" + com::GuidToString(id), false));
        EXPECT_TRUE(hkcr.ReadString("", text));
        EXPECT_EQ(text, description);
        ASSERT_TRUE(hkcr.OpenKey(std::string("\\Izzarde.") + name, false));
        EXPECT_TRUE(hkcr.ReadString("", text));
        EXPECT_EQ(text, description);
    }
    ASSERT_TRUE(hkcr.OpenKey("\\TypeLib\\{A75EA605-18F4-40B0-8CF2-7EA799DC4E13}\\1.0", false));
    EXPECT_TRUE(hkcr.ReadString("", text));
    EXPECT_EQ(text, "Izzarde Library");
    hkcr.CloseKey();

    // Unregistered: no creation by either identifier; the other keys stay.
    ASSERT_EQ(front_.UnregisterServer(), com::S_OK);
    IUnknown* obj = nullptr;
    EXPECT_EQ(front_.CreateInstance(CLSID_InterfaceQueueItem, IUnknown::IID_, reinterpret_cast<void**>(&obj)),
              com::REGDB_E_CLASSNOTREG);
    ComPtr<IDispatch> none;
    EXPECT_EQ(front_.CreateByProgID("Izzarde.InterfaceQueueItem", none), com::CO_E_CLASSSTRING);
    EXPECT_FALSE(hkcr.KeyExists("\\CLSID\\" + clsid));
    EXPECT_FALSE(hkcr.KeyExists("\\TypeLib"));
    ASSERT_TRUE(hklm.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\Defaults", false));
    EXPECT_TRUE(hklm.ReadString("Server Name", text));
    EXPECT_EQ(text, "pbx1");
}

// Started as a front end starts it, the library logs the life of the
// registry key requests and their key items (the settings manager's own
// among them) under the modules of their kinds: "R" for a request, "D" for
// a data item.
TEST_F(TFrontEndTest, RegistryKeyRequestsAndKeysLogUnderTheModulesOfTheirKinds)
{
    ASSERT_EQ(front_.RegisterServer(), com::S_OK);
    std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-izzlog-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string folder = tmpl;
    setenv("BRENVO_HOME", folder.c_str(), 1);  // the run file goes there
    {
        common::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Quarn Solutions\\Brenvo\\Web Admin\\Runtime Logging", true));
        ASSERT_TRUE(reg.WriteString("Logging File Name", folder + "/events/izz.log"));
        ASSERT_TRUE(reg.WriteInteger("Request Response Level", 3 + 256));  // with the objects' lives
        ASSERT_TRUE(reg.WriteInteger("Data Objects Level", 2 + 256));
    }
    ComPtr<IDispatch> si;
    ASSERT_EQ(front_.CreateByProgID("Izzarde.SystemInitializer", si), com::S_OK);
    ReturnCodes rc = FAILURE;
    si.As<IBaseAutoObject>()->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS);
    {
        ComPtr<IDispatch> request;
        ASSERT_EQ(front_.CreateByProgID("Izzarde.RegistryKeyRequest", request), com::S_OK);
        request.As<IInfoObject>()->AddInfoItems(2, &rc);
        EXPECT_EQ(rc, SUCCESS);
    }
    si.As<IBaseAutoObject>()->FinalizeObject(&rc);
    si.Reset();
    unsetenv("BRENVO_HOME");

    std::string log;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/events", ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(folder, ec);
    // A line: date time|module|"level""step""class""routine""text".
    std::map<std::string, std::set<std::string>> modules;  // class -> modules of its lines
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('|');
        const size_t close = open == std::string::npos ? open : line.find('|', open + 1);
        if (close == std::string::npos) continue;
        for (const char* cls : {"TRegistryKeyRequest", "TRegistryKey"})
            if (line.find(std::string("\"\"") + cls + "\"\"") != std::string::npos)
                modules[cls].insert(line.substr(open + 1, close - open - 1));
    }
    EXPECT_EQ(modules["TRegistryKeyRequest"], std::set<std::string>{"R"}) << log;
    EXPECT_EQ(modules["TRegistryKey"], std::set<std::string>{"D"}) << log;
}

bool SameVariant(const Variant& a, const Variant& b)
{
    if (a.Type() != b.Type()) return false;
    switch (a.Type()) {
    case com::VT_I4:
        return a.I4() == b.I4();
    case com::VT_UI4:
        return a.UI4() == b.UI4();
    case com::VT_BSTR:
        return a.Bstr() == b.Bstr();
    default:
        return false;
    }
}

// The typed properties and the interface queue, created by programmatic
// identifier and called by name over their default interfaces.
TEST_F(TFrontEndTest, PropertiesAndTheQueueAreCalledByName)
{
    ASSERT_EQ(front_.RegisterServer(), com::S_OK);
    struct Case {
        const char* progId;
        Variant initial;
        Variant written;
    } cases[] = {
        {"Izzarde.StringProperty", Variant(""), Variant("Main Site")},
        {"Izzarde.IntegerProperty", Variant(int32_t(-1)), Variant(int32_t(42))},
        {"Izzarde.ICDClientTypeProperty", Variant(int32_t(10)), Variant(int32_t(4))},
        {"Izzarde.UnsignedIntProperty", Variant(uint32_t(0)), Variant(uint32_t(4000000000u))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progId);
        ComPtr<IDispatch> p;
        ASSERT_EQ(front_.CreateByProgID(c.progId, p), com::S_OK);
        auto got = TFrontEnd::Get(p.Get(), "PropertyValue");
        ASSERT_EQ(got.hr, com::S_OK);
        EXPECT_TRUE(SameVariant(got.Value, c.initial));
        EXPECT_EQ(TFrontEnd::Put(p.Get(), "PropertyValue", c.written).hr, com::S_OK);
        got = TFrontEnd::Get(p.Get(), "propertyvalue");
        ASSERT_EQ(got.hr, com::S_OK);
        EXPECT_TRUE(SameVariant(got.Value, c.written));
    }

    ComPtr<IDispatch> queue, carried;
    ASSERT_EQ(front_.CreateByProgID("Izzarde.InterfaceQueue", queue), com::S_OK);
    ASSERT_EQ(front_.CreateByProgID("Izzarde.StringProperty", carried), com::S_OK);
    std::vector<Variant> push{Variant(static_cast<IUnknown*>(carried.Get()))};
    auto pushed = TFrontEnd::Method(queue.Get(), "Push", push);
    ASSERT_EQ(pushed.hr, com::S_OK);
    EXPECT_EQ(pushed.Value.I4(), SUCCESS);
    std::vector<Variant> pop{Variant()};
    auto popped = TFrontEnd::Method(queue.Get(), "Pop", pop);
    ASSERT_EQ(popped.hr, com::S_OK);
    EXPECT_EQ(popped.Value.I4(), SUCCESS);
    ComPtr<IDispatch> back = ComPtr<IUnknown>(pop[0].Unknown()).As<IDispatch>();
    EXPECT_EQ(back.As<IBaseAutoObject>().Get(), carried.As<IBaseAutoObject>().Get());
    std::vector<Variant> again{Variant()};
    EXPECT_EQ(TFrontEnd::Method(queue.Get(), "Pop", again).Value.I4(), EXCEPTION_ERROR);  // empty now
}

// The collections, their items and the event logger, each called once by
// name over its default interface.
TEST_F(TFrontEndTest, CollectionsAndTheLoggerAreCalledByName)
{
    ASSERT_EQ(front_.RegisterServer(), com::S_OK);
    struct Case {
        const char* progId;
        const char* member;
        bool method;
        std::vector<Variant> args;
        std::function<void(const Variant&)> check;
    } cases[] = {
        {"Izzarde.KeyCollection", "Sorted", false, {}, [](const Variant& v) { EXPECT_EQ(v.BoolVal(), com::VARIANT_TRUE); }},
        {"Izzarde.KeyCollectionItem", "KeyValue", false, {}, [](const Variant& v) { EXPECT_EQ(v.Bstr(), ""); }},
        {"Izzarde.ArrayCollection", "Remove", true, {Variant(int32_t(0))},
         [](const Variant& v) { EXPECT_EQ(v.I4(), EXCEPTION_ERROR); }},  // nothing at position 0
        {"Izzarde.ArrayCollectionItem", "Index", false, {}, [](const Variant& v) { EXPECT_EQ(v.I4(), -1); }},
        {"Izzarde.UpgradeMgrsCollection", "AddUpgradeMgr", true, {Variant(static_cast<IUnknown*>(nullptr))},
         [](const Variant& v) { EXPECT_EQ(v.I4(), OBJECT_NOT_ASSIGNED); }},
        {"Izzarde.ClientEventLogger", "LoggerInitialized", false, {}, [](const Variant& v) { EXPECT_EQ(v.Type(), com::VT_BOOL); }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.progId);
        ComPtr<IDispatch> obj;
        ASSERT_EQ(front_.CreateByProgID(c.progId, obj), com::S_OK);
        auto r = c.method ? TFrontEnd::Method(obj.Get(), c.member, c.args) : TFrontEnd::Get(obj.Get(), c.member);
        ASSERT_EQ(r.hr, com::S_OK);
        c.check(r.Value);
    }
}

TEST_F(TFrontEndTest, ObjectsAreCalledByName)
{
    ASSERT_EQ(front_.RegisterServer(), com::S_OK);
    ComPtr<IDispatch> item, wrapped;
    ASSERT_EQ(front_.CreateByProgID("Izzarde.InterfaceQueueItem", item), com::S_OK);
    ASSERT_EQ(front_.CreateByProgID("izzarde.interfacequeueitem", wrapped), com::S_OK);
    EXPECT_EQ(front_.CanUnloadNow(), com::S_FALSE);

    // Its default interface ICollectionItem: Owned is off for a queue item.
    auto owned = TFrontEnd::Get(item.Get(), "owned");
    ASSERT_EQ(owned.hr, com::S_OK);
    EXPECT_EQ(owned.Value.Type(), com::VT_BOOL);
    EXPECT_EQ(owned.Value.BoolVal(), com::VARIANT_FALSE);
    EXPECT_EQ(TFrontEnd::Put(item.Get(), "Owned", Variant::Bool(true)).hr, com::S_OK);
    EXPECT_EQ(TFrontEnd::Get(item.Get(), "OWNED").Value.BoolVal(), com::VARIANT_TRUE);
    EXPECT_EQ(TFrontEnd::Put(item.Get(), "Owned", Variant(int32_t(1))).hr, com::DISP_E_TYPEMISMATCH);
    EXPECT_EQ(TFrontEnd::Get(item.Get(), "NoSuchMember").hr, com::DISP_E_UNKNOWNNAME);
    // IBaseAutoObject's members are not late-bound on this class (not its default interface).
    EXPECT_EQ(TFrontEnd::Get(item.Get(), "Initialized").hr, com::DISP_E_UNKNOWNNAME);

    EXPECT_EQ(TFrontEnd::Put(item.Get(), "Item", Variant(static_cast<IUnknown*>(wrapped.Get()))).hr, com::S_OK);
    auto got = TFrontEnd::Get(item.Get(), "Item");
    ASSERT_EQ(got.hr, com::S_OK);
    EXPECT_EQ(got.Value.Unknown(), static_cast<IUnknown*>(wrapped.Get()));

    // Through its IBaseAutoObject: initialised by its factory; finalising an
    // owning item finalises what it carries.
    ComPtr<IBaseAutoObject> base = item.As<IBaseAutoObject>();
    ComPtr<IBaseAutoObject> wrappedBase = wrapped.As<IBaseAutoObject>();
    ASSERT_TRUE(base && wrappedBase);
    VARIANT_BOOL flag = 0;
    base->Get_Initialized(&flag);
    EXPECT_EQ(flag, com::VARIANT_TRUE);
    uint32_t handle = 0;
    base->Get_NativeObject(&handle);
    EXPECT_NE(handle, 0u);
    ReturnCodes rc = FAILURE;
    base->FinalizeObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    wrappedBase->Get_Finalized(&flag);
    EXPECT_EQ(flag, com::VARIANT_TRUE);
    BSTR text;
    base->ToStr(&text);
    EXPECT_EQ(text.rfind("ClassName: TInterfaceQueueItem, NativeObject: " + std::to_string(handle) + ", ", 0), 0u);

    got = {};
    item.Reset();
    wrapped.Reset();
    base.Reset();
    wrappedBase.Reset();
    EXPECT_EQ(front_.CanUnloadNow(), com::S_OK);
}

// The front end's system initializers: a second does not replace the
// first, and finalising either withdraws whichever is published, so the
// objects then find no settings. Released, an initializer logs the counts
// of its services while it still logs; its own finalisation and destruction
// reach no log, and the event logger's closing line comes last.
TEST_F(TFrontEndTest, SystemInitializersPublishWithdrawAndCloseTheLog)
{
    ASSERT_EQ(front_.RegisterServer(), com::S_OK);
    std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-izzfront-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string home = tmpl;
    {
        common::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Quarn Solutions\\Brenvo\\Web Admin\\Runtime Logging", true));
        ASSERT_TRUE(reg.WriteString("Logging File Name", home + "/events/izz.log"));
    }
    auto initialised = [&] {
        ComPtr<IDispatch> si;
        EXPECT_EQ(front_.CreateByProgID("Izzarde.SystemInitializer", si), com::S_OK);
        ReturnCodes rc = FAILURE;
        if (si) si.As<IBaseAutoObject>()->InitializeObject(&rc);
        EXPECT_EQ(rc, SUCCESS);
        return si;
    };
    ComPtr<IDispatch> item;
    ASSERT_EQ(front_.CreateByProgID("Izzarde.InterfaceQueueItem", item), com::S_OK);
    auto settings = item.As<IEnvironmentSettingsMgr>();
    ASSERT_TRUE(settings);
    auto systemProcess = [&] {
        std::string value;
        ReturnCodes rc = static_cast<ReturnCodes>(4711);
        settings->GetStringEnvSetting("CC_WEB_ADM_RT_LOG_System Process", &value, &rc);
        return rc;
    };

    auto first = initialised();
    auto second = initialised();
    EXPECT_EQ(systemProcess(), SUCCESS);
    ReturnCodes rc = FAILURE;
    second.As<IBaseAutoObject>()->FinalizeObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(systemProcess(), 4711);  // nobody to ask
    first.As<IBaseAutoObject>()->FinalizeObject(&rc);
    second.Reset();
    first.Reset();
    std::filesystem::remove_all(home + "/events");

    auto si = initialised();
    EXPECT_EQ(systemProcess(), SUCCESS);
    si.Reset();  // the front end's last reference
    EXPECT_EQ(systemProcess(), 4711);
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(home + "/events")) {
        std::ifstream in(entry.path(), std::ios::binary);
        log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto counts = log.find("\"m_EnvironmentSettingsMgr RefCount: 1, m_ClientEventLogger RefCount: 1\"");
    const auto closing = log.find("\"Logger finalizing: m_LoggerInitialized: 0, Izzarde: Version: ");
    ASSERT_NE(counts, std::string::npos) << log;
    ASSERT_NE(closing, std::string::npos) << log;
    EXPECT_LT(counts, closing);
    EXPECT_EQ(log.find("\"Finalized. ClassName: TSystemInitializer"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"Destroyed. ClassName: TSystemInitializer"), std::string::npos) << log;
    settings.Reset();
    item.Reset();
    std::filesystem::remove_all(home);
    ASSERT_EQ(front_.UnregisterServer(), com::S_OK);
}

// Runs the stand-in program with `args`; its exit status and output.
struct TRun {
    int status = -1;
    std::string out;
    std::string err;
};
TRun RunFrontEnd(std::vector<std::string> args)
{
    args.insert(args.begin(), {IZZARDE_FRONTEND, IZZARDE_LIBRARY});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    TRun r;
    if (pipe(pipeFds) != 0) return r;
    common::testsupport::TChildFiles files;
    files.Dup(pipeFds[1], STDOUT_FILENO).Close(pipeFds[0]);
    const std::string errFile =
        (std::filesystem::temp_directory_path() / ("izzarde-frontend-" + std::to_string(getpid()) + ".err")).string();
    files.Open(STDERR_FILENO, errFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = common::testsupport::SpawnTiedChild(pid, IZZARDE_FRONTEND, argv.data(), environ, files);
    close(pipeFds[1]);
    if (rc == 0) {
        char buf[256];
        ssize_t n;
        while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    }
    close(pipeFds[0]);
    std::ifstream err(errFile);
    r.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    std::filesystem::remove(errFile);
    return r;
}

// Another process registers the library and calls it by name; this one
// then creates by programmatic identifier from that registration, until
// the other process unregisters it.
TEST_F(TFrontEndTest, AnotherProcessRegistersAndCalls)
{
    // Each command says what it did, and a failure what to do.
    TRun registered = RunFrontEnd({"register"});
    ASSERT_EQ(registered.status, 0) << registered.err;
    EXPECT_NE(registered.out.find("are registered under HKEY_CLASSES_ROOT in the registry file "), std::string::npos)
        << registered.out;
    ComPtr<IDispatch> item;
    ASSERT_EQ(front_.CreateByProgID("Izzarde.InterfaceQueueItem", item), com::S_OK);
    EXPECT_EQ(TFrontEnd::Get(item.Get(), "Owned").Value.BoolVal(), com::VARIANT_FALSE);

    TRun got = RunFrontEnd({"call", "Izzarde.InterfaceQueueItem", "Owned"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "false\n");
    got = RunFrontEnd({"call", "Izzarde.InterfaceQueueItem", "Owned", "true"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "true\n");
    EXPECT_EQ(RunFrontEnd({"call", "Izzarde.InterfaceQueueItem", "NoSuchMember"}).status, 1);

    const TRun unregistered = RunFrontEnd({"unregister"});
    ASSERT_EQ(unregistered.status, 0);
    EXPECT_NE(unregistered.out.find("are no longer registered"), std::string::npos) << unregistered.out;
    ComPtr<IDispatch> none;
    EXPECT_EQ(front_.CreateByProgID("Izzarde.InterfaceQueueItem", none), com::CO_E_CLASSSTRING);
    const TRun refused = RunFrontEnd({"call", "Izzarde.InterfaceQueueItem", "Owned"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("register the library first (izzarde-frontend LIBRARY register"), std::string::npos)
        << refused.err;
}

// Inside the library, the creators go through the registration too: once
// the classes are unregistered they raise the runtime's error, which an
// operation records and answers as EXCEPTION_ERROR.
TEST_F(TFrontEndTest, InternalCreatorsFollowTheRegistration)
{
    ASSERT_EQ(RegisterServer(), com::S_OK);
    auto item = CoInterfaceQueueItem::Create();
    ASSERT_TRUE(item);
    VARIANT_BOOL owned = com::VARIANT_TRUE;
    item->Get_Owned(&owned);
    EXPECT_EQ(owned, com::VARIANT_FALSE);

    ASSERT_EQ(UnregisterServer(), com::S_OK);
    try {
        CoInterfaceQueueItem::Create();
        ADD_FAILURE() << "created while unregistered";
    } catch (const com::EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), com::REGDB_E_CLASSNOTREG);
        EXPECT_STREQ(e.what(), "Class not registered");
    }
    // An operation that creates an object, written as every operation is.
    struct TCreatingProbe : TAutoProbe {
        ReturnCodes MakeItem()
        {
            int32_t step = 101;
            try {
                step = 110;
                Made = CoInterfaceQueueItem::Create();
                return SUCCESS;
            } catch (...) {
                RecordException(10200, step, "TCreatingProbe.MakeItem");
                return EXCEPTION_ERROR;
            }
        }
        ComPtr<ICollectionItem> Made;
    };
    ClearExceptionRecords();
    auto probe = NewAuto<TCreatingProbe>();
    EXPECT_EQ(probe->MakeItem(), EXCEPTION_ERROR);
    EXPECT_FALSE(probe->Made);
    auto records = RecentExceptionRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ExceptionClass, "EOleException");
    EXPECT_EQ(records[0].Message, "Class not registered");
    EXPECT_EQ(records[0].Step, 110);
    // A class that is described only cannot be created even when registered.
    ASSERT_EQ(RegisterServer(), com::S_OK);
    IUnknown* obj = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_DataItem, nullptr, CLSCTX_INPROC_SERVER, IUnknown::IID_,
                               reinterpret_cast<void**>(&obj)),
              com::REGDB_E_CLASSNOTREG);
    ASSERT_EQ(UnregisterServer(), com::S_OK);
}

}  // namespace
}  // namespace admin::tests
