/*
 * Tests the helper functions that read and write single registry values, with the registry kept in
 * a temporary file. The table test stores a raw value through TRegistry, calls one getter with a
 * preset and compares the result as text. The other tests go the opposite way, from the setters to
 * TRegistry and the file's text, and then cover a missing key and a key that cannot be opened.
 * Throughout, the return value tells whether the key could be opened, not whether the value was
 * found.
 */
#include "common/platform/RegistryValues.h"
#include "common/platform/TRegistry.h"
#include "TempRegistry.h"

#include <gtest/gtest.h>

using namespace common;

namespace {

// The path names no root; in the file it appears below HKEY_LOCAL_MACHINE.
const char kKey[] = "\\Software\\Quarn Solutions\\Brenvo\\Defaults";

enum class TGetter { Boolean, String, Integer };

struct TGetCase {
    const char* Label;
    const char* Stored;  // "" none, "s:<text>", "d:<number>", "b:" binary
    TGetter Getter;
    const char* Preset;    // the caller's default
    const char* Expected;  // the value after the call
};

// Lets googletest print a failing case by its label.
std::ostream& operator<<(std::ostream& os, const TGetCase& c) { return os << c.Label; }

class GetRegistryTable : public TempRegistry, public ::testing::WithParamInterface<TGetCase> {
protected:
    void Store(const std::string& stored)
    {
        // For a missing value nothing is written, not even the key, so the getter meets an empty
        // registry.
        if (stored.empty()) return;
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true)) << reg.LastError();
        // Drops the type letter and the colon: "s:abc def" leaves "abc def", and "b:" leaves an
        // empty body. Any non-empty entry therefore needs at least these two characters.
        const std::string body = stored.substr(2);
        switch (stored[0]) {
        case 's':
            ASSERT_TRUE(reg.WriteString("Value", body));
            break;
        case 'd':
            ASSERT_TRUE(reg.WriteInteger("Value", std::stoi(body)));
            break;
        case 'b':
            // The bytes are fixed, as the binary case only matters for its type.
            ASSERT_TRUE(reg.WriteBinary("Value", {1, 2, 3}));
            break;
        }
    }
};

}  // namespace

TEST_P(GetRegistryTable, ReadsAsTheTableSays)
{
    const TGetCase& c = GetParam();
    Store(c.Stored);
    std::string got;
    switch (c.Getter) {
    case TGetter::Boolean: {
        bool v = std::string(c.Preset) == "true";
        // True is expected in every row, also where the value is missing or has another type. Only
        // a key that cannot be opened gives false.
        ASSERT_TRUE(GetRegistryBoolean(kKey, "Value", v));
        got = v ? "true" : "false";
        break;
    }
    case TGetter::String: {
        std::string v = c.Preset;
        ASSERT_TRUE(GetRegistryString(kKey, "Value", v));
        got = v;
        break;
    }
    case TGetter::Integer: {
        int32_t v = std::stoi(c.Preset);
        ASSERT_TRUE(GetRegistryInteger(kKey, "Value", v));
        got = std::to_string(v);
        break;
    }
    }
    EXPECT_EQ(got, c.Expected);
}

// The rows fix three rules. Only the exact text YES is true, and any other text is false. A value
// of another type leaves the preset alone. A missing value turns a boolean false and a string
// empty, but an integer keeps its preset, such as 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetRegistryTable,
    ::testing::Values(
        TGetCase{"BooleanYES", "s:YES", TGetter::Boolean, "false", "true"},
        TGetCase{"BooleanLowerCaseYes", "s:yes", TGetter::Boolean, "true", "false"},
        TGetCase{"BooleanMixedCaseYes", "s:Yes", TGetter::Boolean, "true", "false"},
        TGetCase{"BooleanNO", "s:NO", TGetter::Boolean, "true", "false"},
        TGetCase{"BooleanOtherText", "s:1", TGetter::Boolean, "true", "false"},
        TGetCase{"BooleanMissingIsFalse", "", TGetter::Boolean, "true", "false"},
        TGetCase{"BooleanStoredAsNumberKeepsPresetTrue", "d:1", TGetter::Boolean, "true", "true"},
        TGetCase{"BooleanStoredAsNumberKeepsPresetFalse", "d:1", TGetter::Boolean, "false", "false"},
        TGetCase{"StringText", "s:abc def", TGetter::String, "preset", "abc def"},
        TGetCase{"StringMissingIsEmpty", "", TGetter::String, "preset", ""},
        TGetCase{"StringStoredAsNumberKeepsPreset", "d:5", TGetter::String, "preset", "preset"},
        TGetCase{"StringStoredAsBinaryKeepsPreset", "b:", TGetter::String, "preset", "preset"},
        TGetCase{"IntegerNumber", "d:10", TGetter::Integer, "7", "10"},
        TGetCase{"IntegerNegativeNumber", "d:-2", TGetter::Integer, "7", "-2"},
        TGetCase{"IntegerMissingKeepsPreset", "", TGetter::Integer, "7", "7"},
        TGetCase{"IntegerStoredAsTextKeepsPreset", "s:12", TGetter::Integer, "7", "7"}),
    [](const ::testing::TestParamInfo<TGetCase>& info) { return std::string(info.param.Label); });

using RegistryValues = TempRegistry;

TEST_F(RegistryValues, SettersStoreTheirTypeAndReplaceAnotherType)
{
    ASSERT_TRUE(SetRegistryInteger(kKey, "Flag", 3));
    // Writes over the integer 3 just stored under the same name; the value must end up as the text
    // YES, not stay a number.
    ASSERT_TRUE(SetRegistryBoolean(kKey, "Flag", true));
    ASSERT_TRUE(SetRegistryBoolean(kKey, "Off", false));
    ASSERT_TRUE(SetRegistryString(kKey, "Port", "x"));
    ASSERT_TRUE(SetRegistryInteger(kKey, "Port", 5001));
    ASSERT_TRUE(SetRegistryString(kKey, "Name", "Main \"site\" C:\\x"));

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    std::string text;
    int32_t number = 0;
    EXPECT_TRUE(reg.ReadString("Flag", text));
    EXPECT_EQ(text, "YES");
    EXPECT_TRUE(reg.ReadString("Off", text));
    EXPECT_EQ(text, "NO");
    EXPECT_TRUE(reg.ReadInteger("Port", number));
    EXPECT_EQ(number, 5001);
    EXPECT_EQ(reg.GetDataType("Port"), TRegDataType::rdInteger);
    EXPECT_TRUE(reg.ReadString("Name", text));
    EXPECT_EQ(text, "Main \"site\" C:\\x");

    const std::string file = ReadFile();
    EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]"), std::string::npos);
    EXPECT_NE(file.find("\"Flag\"=\"YES\""), std::string::npos);
    // 5001 is 0x1389, written as eight hex digits.
    EXPECT_NE(file.find("\"Port\"=dword:00001389"), std::string::npos);
    // In the file each quote and each backslash gets a backslash before it, so C:\x is stored as
    // C:\\x.
    EXPECT_NE(file.find("\"Name\"=\"Main \\\"site\\\" C:\\\\x\""), std::string::npos);
}

TEST_F(RegistryValues, ReadingFromAMissingKeyCreatesTheEmptyKey)
{
    EXPECT_FALSE(FileExists());
    std::string text = "preset";
    // Even this read opens the key with the right to create it, so a getter can change the file.
    ASSERT_TRUE(GetRegistryString("\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime", "Nothing", text));
    EXPECT_EQ(text, "");
    ASSERT_TRUE(FileExists());  // folder and file made on this first write
    EXPECT_NE(ReadFile().find("[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime]"),
              std::string::npos);
    TRegistry reg;
    EXPECT_TRUE(reg.KeyExists("\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime"));
}

TEST_F(RegistryValues, AKeyThatCannotBeOpenedGivesFalseAndChangesNothing)
{
    // The registry's folder is a plain file: nothing can be created there.
    const std::string blocker = dir_ + "/blocker";
    // A file stands where a folder would be needed, so the registry file below it can be neither
    // read nor created.
    std::ofstream(blocker) << "x";
    setenv("BRENVO_REGISTRY", (blocker + "/registry.reg").c_str(), 1);
    bool flag = true;
    std::string text = "preset";
    int32_t number = 7;
    EXPECT_FALSE(GetRegistryBoolean(kKey, "A", flag));
    EXPECT_FALSE(GetRegistryString(kKey, "A", text));
    EXPECT_FALSE(GetRegistryInteger(kKey, "A", number));
    // The presets survive here. With a key that opens, the missing value would have turned the
    // boolean false and the text empty.
    EXPECT_TRUE(flag);
    EXPECT_EQ(text, "preset");
    EXPECT_EQ(number, 7);
    EXPECT_FALSE(SetRegistryString(kKey, "A", "x"));
    EXPECT_FALSE(SetRegistryBoolean(kKey, "A", true));
    EXPECT_FALSE(SetRegistryInteger(kKey, "A", 1));
}
