// The library's own registration on a file shared with other programs' keys:
// what the runtime reads back equals what a key-by-key reading of the file
// says, a hand edit is seen after a refresh, and unregistering gives back
// the file as it was, byte for byte.
#include "admin/framework/Coclasses.h"
#include "admin/framework/ComServer.h"
#include "admin/framework/TypeLib.h"
#include "common/platform/TRegistry.h"
#include "common/platform/tests/TempRegistry.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

// Other programs' keys, written with line ends of another system and a
// differently written "CLSID", with a name that only starts like one of ours.
const char kForeign[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_CLASSES_ROOT\\Clsid\\{11111111-2222-3333-4444-555555555555}\\InprocServer32]\r\n"
    "@=\"/opt/other/libother.so\"\r\n"
    "\r\n"
    "[HKEY_CLASSES_ROOT\\Izzarde.RequestExecutorOfSomeoneElse\\CLSID]\r\n"
    "@=\"{11111111-2222-3333-4444-555555555555}\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\r\n"
    "\"Server Name\"=\"pbx1\"\r\n"
    "\r\n";

// Whether the runtime counts the class as registered, without making one:
// an outer object is refused only after the registration check.
bool Registered(const com::CLSID& clsid)
{
    int notAnObject = 0;
    void* object = nullptr;
    const com::HRESULT hr = CoCreateInstance(clsid, reinterpret_cast<com::IUnknown*>(&notAnObject),
                                             CLSCTX_INPROC_SERVER, com::IUnknown::IID_, &object);
    EXPECT_TRUE(hr == com::REGDB_E_CLASSNOTREG || hr == com::CLASS_E_NOAGGREGATION) << std::hex << hr;
    return hr != com::REGDB_E_CLASSNOTREG;
}

class ClassRegistrationTest : public TempRegistry {
protected:
    void TearDown() override
    {
        TempRegistry::TearDown();
        RefreshClassRegistrations();  // leave no registration of this file behind
    }

    // The file read key by key, as a program reading the registry would.
    static void ExpectRuntimeMatchesTheFile()
    {
        common::TRegistry reg(common::TRegistryFile::DefaultPath(), kClassesRoot);
        for (const TCoclassInfo& row : CoclassTable()) {
            SCOPED_TRACE(row.Name);
            const std::string progId = std::string(kTypeLibName) + "." + row.Name;
            EXPECT_EQ(Registered(row.Clsid),
                      reg.KeyExists("\\CLSID\\" + com::GuidToString(row.Clsid) + "\\InprocServer32"));
            std::string text;
            com::CLSID inFile, inRuntime;
            const bool fileHasOne = reg.OpenKey("\\" + progId + "\\CLSID", false) && reg.ReadString("", text) &&
                                    com::StringToGuid(text, inFile);
            reg.CloseKey();
            const bool runtimeHasOne = CLSIDFromProgID(progId, inRuntime) == com::S_OK;
            EXPECT_EQ(runtimeHasOne, fileHasOne);
            if (fileHasOne && runtimeHasOne) {
                EXPECT_EQ(inRuntime, inFile);
            }
        }
    }
};

TEST_F(ClassRegistrationTest, RuntimeReadsWhatTheFileSaysAndUnregisteringRestoresIt)
{
    WriteFile(kForeign);
    ASSERT_EQ(RegisterServer(), com::S_OK);
    ExpectRuntimeMatchesTheFile();

    std::vector<const TCoclassInfo*> creatable;
    for (const TCoclassInfo& row : CoclassTable())
        if (row.New) creatable.push_back(&row);
    ASSERT_GE(creatable.size(), 2u);
    const TCoclassInfo& a = *creatable[0];
    const TCoclassInfo& b = *creatable[1];
    EXPECT_TRUE(Registered(a.Clsid));
    EXPECT_FALSE(Registered(com::CLSID{}));

    // Hand edits: one class loses its server key, another's name points
    // elsewhere, and a key of our own gains a subkey.
    common::TRegistry reg(common::TRegistryFile::DefaultPath(), kClassesRoot);
    const std::string aKey = "\\CLSID\\" + com::GuidToString(a.Clsid);
    ASSERT_TRUE(reg.DeleteKey(aKey + "\\InprocServer32"));
    ASSERT_TRUE(reg.OpenKey(aKey + "\\Extra\\Deeper", true));
    ASSERT_TRUE(reg.OpenKey("\\" + std::string(kTypeLibName) + "." + b.Name + "\\CLSID", false));
    ASSERT_TRUE(reg.WriteString("", com::GuidToString(a.Clsid)));
    RefreshClassRegistrations();
    EXPECT_FALSE(Registered(a.Clsid));
    com::CLSID id;
    ASSERT_EQ(CLSIDFromProgID(std::string(kTypeLibName) + "." + b.Name, id), com::S_OK);
    EXPECT_EQ(id, a.Clsid);
    ExpectRuntimeMatchesTheFile();

    ASSERT_EQ(UnregisterServer(), com::S_OK);
    EXPECT_EQ(ReadFile(), kForeign);
    ExpectRuntimeMatchesTheFile();
    EXPECT_FALSE(Registered(b.Clsid));

    // Registering again on the restored file gives the same file as the
    // first time.
    ASSERT_EQ(RegisterServer(), com::S_OK);
    const std::string once = ReadFile();
    ASSERT_EQ(RegisterServer(), com::S_OK);
    EXPECT_EQ(ReadFile(), once);
    ASSERT_EQ(UnregisterServer(), com::S_OK);
    EXPECT_EQ(ReadFile(), kForeign);
}

}  // namespace
}  // namespace admin::tests
