/*
 * Tests the registry kept as a text file, from the parser and writer up to the key and value calls
 * of TRegistry. The first tests work on text in memory: what is parsed and formatted again must
 * come out the same. The later ones use a temporary file and compare what TRegistry reports with
 * the bytes on disk. They also fix what must hold around the file: a broken one is reported and
 * left alone, outside changes are seen, its mode is kept, and two processes can write at once.
 */
#include "common/platform/RegistryText.h"
#include "common/platform/TRegistry.h"
#include "common/platform/TRegistryFile.h"
#include "TempRegistry.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

using namespace common;

namespace {

// Every kind of value the format holds, in the form the writer produces.
const char kCanonical[] =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo]\n"
    "@=\"default text\"\n"
    "\"Path\"=\"C:\\\\Program Files\\\\Brenvo\\\\\"\n"
    "\"Quoted\"=\"say \\\"hi\\\" caf\xC3\xA9\"\n"
    "\"Empty\"=\"\"\n"
    "\"Port\"=dword:00001389\n"
    "\"Max\"=dword:ffffffff\n"
    "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
    "  16,17,18,19,1a,1b,1c,1d,1e,1f\n"
    "\"NoBytes\"=hex:\n"
    "\"Expand\"=hex(2):25,00,41,00,00,00\n"
    "\"Lines\"=hex(1):61,00,0d,00,0a,00,62,00,00,00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server]\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\Other]\n"
    "\"x\"=\"y\"\n"
    "\n";

// A parse error fails the test with its line and message but does not stop it; the caller gets
// whatever data was filled.
TRegistryData Parse(const std::string& text)
{
    TRegistryData data;
    TRegistryParseError error;
    EXPECT_TRUE(ParseRegistryText(text, data, error)) << error.Line << ": " << error.Message;
    return data;
}

// Each character becomes its own byte followed by a zero byte, after the byte order mark FF FE.
// This is right for ASCII input only.
std::string ToUtf16LeWithBom(const std::string& ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

TEST(RegistryText, EveryValueKindRoundTrips)
{
    const TRegistryData data = Parse(kCanonical);
    // The writer has to give back every byte, including the order of keys and values and the point
    // where the long hex line is broken.
    EXPECT_EQ(FormatRegistryText(data), kCanonical);

    const TRegKey* key = data.FindKey("HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->Values.size(), 10u);
    // The default value, written as @ in the file, is found under the empty name.
    EXPECT_EQ(key->FindValue("")->Text, "default text");
    EXPECT_EQ(key->FindValue("Path")->Text, "C:\\Program Files\\Brenvo\\");
    EXPECT_EQ(key->FindValue("Quoted")->Text, "say \"hi\" caf\xC3\xA9");
    EXPECT_EQ(key->FindValue("Max")->Number, 0xffffffffu);
    EXPECT_EQ(key->FindValue("Blob")->Bytes.size(), 32u);
    // The 32 bytes run from 00 to 1f over two lines, so the last one shows that the continued line
    // was read to its end.
    EXPECT_EQ(key->FindValue("Blob")->Bytes[31], 0x1f);
    EXPECT_TRUE(key->FindValue("NoBytes")->Bytes.empty());
    // A hex type other than plain text is kept as raw bytes together with its number.
    EXPECT_EQ(key->FindValue("Expand")->HexType, 2u);
    // hex(1) is text in UTF-16 with a closing zero: 61 00, 0d 00, 0a 00, 62 00, 00 00 reads as a,
    // CR, LF, b.
    EXPECT_EQ(key->FindValue("Lines")->Kind, TRegValueKind::String);
    EXPECT_EQ(key->FindValue("Lines")->Text, "a\r\nb");
}

TEST(RegistryText, CrlfCommentsAndUtf16ReadLikeTheCanonicalForm)
{
    std::string crlf;
    for (char c : std::string(kCanonical)) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const TRegistryData fromCrlf = Parse(crlf);
    EXPECT_TRUE(fromCrlf.Crlf);
    // The two compare equal although they are written with different line endings, so the line
    // ending does not count in the comparison.
    EXPECT_EQ(fromCrlf, Parse(kCanonical));
    EXPECT_EQ(FormatRegistryText(fromCrlf), crlf);  // the line ending is kept

    const std::string commented =
        "; exported by hand\n"
        "Windows Registry Editor Version 5.00\n"
        "; a comment\n"
        "  [HKEY_LOCAL_MACHINE\\A]  \n"
        "  \"n\" = dword:a\n"
        "\"b\"=hex:01,\\\n"
        "    02\n";
    TRegistryData data;
    TRegistryParseError error;
    // The header must come first, comments or not.
    EXPECT_FALSE(ParseRegistryText(commented, data, error));
    // Cuts off the first comment so that the header leads. The comment after it, the indents and
    // the blanks around the equals sign are accepted.
    data = Parse(commented.substr(commented.find('\n') + 1));
    // A dword may have fewer than eight digits: a is 10.
    EXPECT_EQ(data.FindKey("HKEY_LOCAL_MACHINE\\A")->FindValue("n")->Number, 10u);
    EXPECT_EQ(data.FindKey("HKEY_LOCAL_MACHINE\\A")->FindValue("b")->Bytes, (std::vector<uint8_t>{1, 2}));

    const std::string utf16 = ToUtf16LeWithBom("Windows Registry Editor Version 5.00\r\n\r\n"
                                               "[HKEY_LOCAL_MACHINE\\A]\r\n\"n\"=\"v\"\r\n");
    EXPECT_EQ(Parse(utf16).FindKey("HKEY_LOCAL_MACHINE\\A")->FindValue("n")->Text, "v");
    // Empty text is an empty registry and needs no header.
    EXPECT_TRUE(Parse("").Keys().empty());
}

TEST(RegistryText, TextWithLineBreaksIsStoredSoThatItSurvives)
{
    TRegistryData data;
    TRegValue v;
    v.Name = "Note";
    // A quoted value has to fit on one line, so text with line breaks is written as hex(1). The
    // euro sign checks the way from UTF-8 to UTF-16 and back.
    v.Text = "first line\nsecond \xE2\x82\xAC line\r\n";
    data.CreateKey("HKEY_LOCAL_MACHINE\\A").SetValue(v);
    const std::string text = FormatRegistryText(data);
    EXPECT_NE(text.find("\"Note\"=hex(1):"), std::string::npos);
    EXPECT_EQ(Parse(text), data);
}

struct TMalformedCase {
    const char* Label;
    const char* Text;
    // Counted from 1, with the header as the first line.
    int Line;
    const char* Reason;  // part of the message
};

std::ostream& operator<<(std::ostream& os, const TMalformedCase& c) { return os << c.Label; }

class MalformedRegistryFile : public TempRegistry, public ::testing::WithParamInterface<TMalformedCase> {};

TEST_P(MalformedRegistryFile, IsReportedWithFileAndLineAndNeverOverwritten)
{
    const TMalformedCase& c = GetParam();
    WriteFile(c.Text);

    TRegistryData data;
    std::string error;
    EXPECT_FALSE(TRegistryFile(path_).Load(data, error));
    // A search from the end that may only match at position 0 tests that the message starts with
    // file and line, as in "path:3: ".
    EXPECT_EQ(error.rfind(path_ + ":" + std::to_string(c.Line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.Reason), std::string::npos) << error;

    TRegistry reg;
    // Opening with the right to create must fail too. Going on with an empty registry would
    // replace the user's file by one that holds only the new key.
    EXPECT_FALSE(reg.OpenKey("\\Software\\New", true));
    EXPECT_NE(reg.LastError().find(path_ + ":"), std::string::npos);
    EXPECT_FALSE(reg.OpenKey("\\Software\\A", false));
    EXPECT_EQ(ReadFile(), c.Text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRegistryFile,
    ::testing::Values(
        TMalformedCase{"NoHeader", "[HKEY_LOCAL_MACHINE\\A]\n", 1, "expected the header"},
        TMalformedCase{"UnclosedKey", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A\n", 3, "closing ]"},
        TMalformedCase{"BadKeyPath", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\\\A]\n", 2, "invalid key path"},
        TMalformedCase{"KeyDeletion", "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\A]\n", 2, "deletion"},
        TMalformedCase{"ValueOutsideKey", "REGEDIT4\n\"a\"=\"b\"\n", 2, "outside"},
        TMalformedCase{"MissingQuote", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\n", 3, "closing quote"},
        TMalformedCase{"BadEscape", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"C:\\x\"\n", 3, "escape"},
        TMalformedCase{"DwordTooLong", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:123456789\n", 3, "dword"},
        TMalformedCase{"BadHexByte", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,\\\n  0g\n", 3, "bad byte"},
        TMalformedCase{"HexPastEnd", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,\\", 3, "past the end"},
        TMalformedCase{"ValueDeletion", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=-\n", 3, "deletion"},
        TMalformedCase{"Garbage", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\n\nname=value\n", 5, "unexpected text"}),
    [](const ::testing::TestParamInfo<TMalformedCase>& info) { return std::string(info.param.Label); });

using RegistryKeys = TempRegistry;

TEST_F(RegistryKeys, PathsAndNamesIgnoreCaseAndKeepTheCaseFirstWritten)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\Defaults", true)) << reg.LastError();
    ASSERT_TRUE(reg.WriteInteger("Port", 1));
    // Opened without the right to create, so it succeeds only if the differently written path
    // finds the existing key.
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\quarn solutions\\BRENVO\\defaults", false));
    // Changes the value Port and adds no second one; the file keeps the name as it was first
    // written.
    ASSERT_TRUE(reg.WriteInteger("PORT", 2));
    int32_t port = 0;
    ASSERT_TRUE(reg.ReadInteger("port", port));
    EXPECT_EQ(port, 2);
    // A new key under an existing branch takes the branch's case.
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\QUARN SOLUTIONS\\Brenvo\\Server", true));

    const std::string file = ReadFile();
    EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n\"Port\"=dword:00000002"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server]"), std::string::npos);
    // This search does respect case, so it shows that the later spellings never reached the file.
    EXPECT_EQ(file.find("PORT"), std::string::npos);
    EXPECT_EQ(file.find("defaults"), std::string::npos);
}

// A read hands on the parse of content it has seen before; every change to
// the file is still seen, even one made in place that keeps the size and the
// time stamp, and a file broken after a good read is reported, not hidden
// behind the earlier content.
TEST_F(RegistryKeys, EveryChangeOfTheFileIsSeenByTheNextRead)
{
    // One digit and one letter are filled in, so every text made here has the same length and the
    // file size never gives a change away.
    const auto text = [](char digit, const char* key) {
        return std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\") + key + "]\n\"Port\"=dword:0000000" +
               digit + "\n";
    };
    // Opens the registry anew for each read and resets the number first, so a failed read cannot
    // pass off the earlier one.
    const auto port = [](int32_t& value) {
        TRegistry reg;
        value = -1;
        return reg.OpenKey("\\Software\\A", false) && reg.ReadInteger("Port", value);
    };
    int32_t value = -1;
    WriteFile(text('1', "A"));
    ASSERT_TRUE(port(value));
    EXPECT_EQ(value, 1);
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    WriteFile(text('2', "A"));
    // Puts the old time stamps back after the rewrite. Size and modification time now match the
    // first version, and a reader that trusted those two would still answer 1.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    ASSERT_TRUE(port(value));
    EXPECT_EQ(value, 2);
    // The same size, another key: the old key is gone.
    WriteFile(text('2', "B"));
    // Key A is no longer in the file, so a read that still finds it would be using old content.
    EXPECT_FALSE(port(value));
    WriteFile("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\A\n");
    TRegistry broken;
    EXPECT_FALSE(broken.OpenKey("\\Software\\A", false));
    EXPECT_EQ(broken.LastError().rfind(path_ + ":2: ", 0), 0u) << broken.LastError();
    WriteFile(text('3', "A"));
    ASSERT_TRUE(port(value));
    EXPECT_EQ(value, 3);
    // A copy handed out is the caller's own: changing it changes no later read.
    TRegistryData copy;
    std::string error;
    ASSERT_TRUE(TRegistryFile(path_).Load(copy, error)) << error;
    // Changes only the caller's data. If Load handed out its remembered parse itself, the next
    // read would miss key A.
    ASSERT_TRUE(copy.DeleteKey("HKEY_LOCAL_MACHINE\\Software\\A"));
    ASSERT_TRUE(port(value));
    EXPECT_EQ(value, 3);
}

TEST_F(RegistryKeys, ANewFileIsReadableByItsOwnerOnlyAndAnExistingOneKeepsItsMode)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Brenvo", true)) << reg.LastError();
    ASSERT_TRUE(reg.WriteString("Password", "x"));
    // Mode 0600, since the file may hold passwords.
    EXPECT_EQ(std::filesystem::status(path_).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                            std::filesystem::perms::group_read);
    // The file now has mode 0640, and a write must leave it so, even if it works by putting a new
    // file in place of the old one.
    ASSERT_TRUE(reg.WriteString("Password", "y"));
    EXPECT_EQ(std::filesystem::status(path_).permissions(), std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_write |
                                                                std::filesystem::perms::group_read);
}

TEST_F(RegistryKeys, EnumerateAndDelete)
{
    WriteFile(kCanonical);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software", false));  // an ancestor that only exists implicitly
    std::vector<std::string> names;
    ASSERT_TRUE(reg.GetKeyNames(names));
    // Only the direct children are listed, not the whole path below them.
    EXPECT_EQ(names, (std::vector<std::string>{"Quarn Solutions"}));
    ASSERT_TRUE(reg.OpenKey("Quarn Solutions\\Brenvo", false));  // relative to the open key
    EXPECT_EQ(reg.CurrentPath(), "HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo");
    ASSERT_TRUE(reg.GetKeyNames(names));
    EXPECT_EQ(names, (std::vector<std::string>{"Server"}));
    ASSERT_TRUE(reg.GetValueNames(names));
    EXPECT_EQ(names.size(), 10u);
    // The names come in the order of the file: the default value first, then Path, Quoted and
    // Empty.
    EXPECT_EQ(names[0], "");
    EXPECT_EQ(names[3], "Empty");

    std::vector<uint8_t> blob;
    ASSERT_TRUE(reg.ReadBinary("Blob", blob));
    EXPECT_EQ(blob.size(), 32u);
    ASSERT_TRUE(reg.WriteBinary("Blob", {0xde, 0xad}));
    ASSERT_TRUE(reg.ReadBinary("blob", blob));
    EXPECT_EQ(blob, (std::vector<uint8_t>{0xde, 0xad}));
    // hex(2) is none of the types the interface can name, so it is reported as unknown.
    EXPECT_EQ(reg.GetDataType("Expand"), TRegDataType::rdUnknown);
    std::string text;
    // A number is not converted to text; the read fails and the error says why.
    EXPECT_FALSE(reg.ReadString("Port", text));
    EXPECT_NE(reg.LastError().find("not text"), std::string::npos);

    EXPECT_TRUE(reg.DeleteValue("port"));
    EXPECT_FALSE(reg.ValueExists("Port"));
    // Deleting what is no longer there gives false, which the repeated DeleteKey at the end shows
    // for keys.
    EXPECT_FALSE(reg.DeleteValue("Port"));

    EXPECT_TRUE(reg.DeleteKey("\\Software\\Quarn Solutions"));  // with everything below it
    // The open key lay inside the deleted branch, so the object has no current key afterwards.
    EXPECT_FALSE(reg.HasCurrentKey());
    EXPECT_FALSE(reg.KeyExists("\\Software\\Quarn Solutions\\Brenvo\\Server"));
    // This key had no section of its own and existed only as part of the deleted paths, so it goes
    // with them.
    EXPECT_FALSE(reg.KeyExists("\\Software"));
    TRegistry user(path_, "HKEY_CURRENT_USER");
    EXPECT_TRUE(user.KeyExists("\\Software\\Other"));  // other roots are left alone
    EXPECT_FALSE(reg.DeleteKey("\\Software\\Quarn Solutions"));
}

TEST_F(RegistryKeys, RefusesWhatTheFileCannotHold)
{
    TRegistry reg;
    EXPECT_FALSE(reg.WriteString("a", "b"));  // no key open
    // The doubled backslash makes an empty key name, which is refused.
    EXPECT_FALSE(reg.OpenKey("\\Software\\\\Double", true));
    EXPECT_FALSE(reg.OpenKey("\\Software\\Line\nBreak", true));
    ASSERT_TRUE(reg.OpenKey("\\Software\\A", true));
    EXPECT_FALSE(reg.WriteString("two\nlines", "x"));
    // The length 10 is given because a plain literal would end at the NUL and the test would write
    // just "nul".
    EXPECT_FALSE(reg.WriteString("a", std::string("nul\0inside", 10)));
    EXPECT_NE(reg.LastError().find("NUL"), std::string::npos);
    EXPECT_FALSE(reg.OpenKey("\\Software\\Missing", false));
}

// Two processes that change the registry at the same moment must not lose
// each other's values: each change re-reads the file under the lock.
TEST_F(RegistryKeys, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int kValuesEach = 40;
    // The pipe holds both children back until the parent closes it, so that their writes overlap
    // as much as possible.
    int startPipe[2];
    ASSERT_EQ(pipe(startPipe), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            // The read below ends only when every copy of the write end is closed. A child that
            // kept its own would wait for ever.
            close(startPipe[1]);
            char go;
            // Both start when the parent closes the pipe.
            if (read(startPipe[0], &go, 1) < 0) _exit(3);
            TRegistry reg;
            // Both children may try to create the same key, and each must succeed whichever comes
            // first.
            if (!reg.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\Race", true)) _exit(1);
            for (int i = 0; i < kValuesEach; ++i)
                if (!reg.WriteInteger("P" + std::to_string(c) + "_" + std::to_string(i), i)) _exit(2);
            // Leaves the child at once, without running the cleanup of the test program that it
            // inherited by the fork.
            _exit(0);
        }
    }
    close(startPipe[0]);
    // Closing the parent's write end is the start signal.
    close(startPipe[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child that was killed by a signal has no exit code and fails here.
        ASSERT_TRUE(WIFEXITED(status));
        // The code tells which step failed: 1 opening the key, 2 writing a value, 3 waiting on the
        // pipe.
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\Race", false));
    std::vector<std::string> names;
    ASSERT_TRUE(reg.GetValueNames(names));
    // The names P0_0 to P0_39 and P1_0 to P1_39 are all different, so 80 values must be there. A
    // write based on old content would have wiped out some of the other process's.
    EXPECT_EQ(names.size(), size_t(2 * kValuesEach));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kValuesEach; ++i) {
            int32_t v = -1;
            EXPECT_TRUE(reg.ReadInteger("P" + std::to_string(c) + "_" + std::to_string(i), v));
            EXPECT_EQ(v, i);
        }
}
