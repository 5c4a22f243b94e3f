/*
 * Writes small translation files to the temporary folder, loads them with TLanguageFile and checks
 * the language chosen, the texts handed out and the error for a malformed file. A language is a
 * zero-based index in the order of the [languages] section, and the same index picks the cell of a
 * text line. TLanguageTranslator binds a loaded file to one index, and UpdateStrings pulls the
 * texts through it.
 */
#include "console/dialogs/TLanguageFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace console;

namespace {

class LanguageFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test runs that overlap from writing to the same file.
        path_ = std::filesystem::temp_directory_path() / ("console_lang_" + std::to_string(::getpid()) + ".sib");
    }
    void TearDown() override { std::filesystem::remove(path_); }
    // The temporary stream closes at the end of the statement, so the file is complete before Load
    // opens it.
    void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

    std::filesystem::path path_;
};

// Cells are parted by tabs: the key, then one text per language. German has an empty cell at
// strSECOND and none at all at strABOUT, which covers both ways to fall back.
const char* kFile =
    "# test translations\n"
    "[languages]\n"
    "English\nFrench\nGerman\n"
    "[texts]\n"
    "strSAYS_TEXT\t%s says:\t%s dit:\t%s sagt:\n"
    "strSECOND\t Second\t Seconde\t\n"
    "strDUE_TO_REASON\tdue to\tà cause de\n"
    "strABOUT\tAbout \tA propos de \n"
    "[form TLoginForm]\n"
    "LoginBtn\t&Login\t&Connexion\t&Anmelden\n";

}  // namespace

TEST_F(LanguageFileTest, LanguageChoice)
{
    Write(kFile);
    TLanguageFile file;
    std::string error;
    ASSERT_TRUE(file.Load(path_.string(), error)) << error;
    // Case and outer blanks are ignored; an unknown or empty name gives 0, which is English.
    struct {
        std::string name;
        int index;
    } cases[] = {{"French", 1}, {"FRENCH", 1}, {" german ", 2}, {"Klingon", 0}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(file.ChooseLanguage(c.name), c.index) << c.name;
}

TEST_F(LanguageFileTest, EmptyCellsShowEnglishAndBlanksAreKept)
{
    Write(kFile);
    TLanguageFile file;
    std::string error;
    ASSERT_TRUE(file.Load(path_.string(), error)) << error;
    TLanguageTranslator german(file, 2);
    TStringConstants texts;
    texts.UpdateStrings(&german);
    EXPECT_EQ(texts.strSAYS_TEXT, "%s sagt:");
    EXPECT_EQ(texts.strSECOND, " Second");  // empty cell: English
    EXPECT_EQ(texts.strABOUT, "About ");    // missing cell: English with its blank
    EXPECT_EQ(file.Text("TLoginForm", "LoginBtn", 2), "&Anmelden");

    TLanguageTranslator french(file, 1);
    texts.UpdateStrings(&french);
    EXPECT_EQ(texts.strSECOND, " Seconde");
    EXPECT_EQ(texts.strABOUT, "A propos de ");
    // Framed once after every fill, not once more per fill.
    texts.UpdateStrings(&french);
    EXPECT_EQ(texts.strDUE_TO_REASON, "\r\rà cause de\r");
}

TEST_F(LanguageFileTest, BadFilesAreRefusedWithTheirLine)
{
    struct {
        std::string text, error;
    } cases[] = {
        {"[languages]\nEnglish\n[colours]\n", ":3: unknown section [colours]"},
        {"strX\tx\n", ":1: text outside a section"},
        {"[texts]\nstrX\tbad\\q\n", ":2: unknown escape in the text of strX"},
        {"[texts\n", ":1: section line without closing ]"},
    };
    for (const auto& c : cases) {
        Write(c.text);
        TLanguageFile file;
        std::string error;
        EXPECT_FALSE(file.Load(path_.string(), error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    TLanguageFile missing;
    std::string error;
    EXPECT_FALSE(missing.Load("/nonexistent/x.sib", error));
}

TEST(LanguageFilePath, NameRules)
{
    // The folder may lack its closing slash. The program loses its own path and an .exe ending in
    // either case, but its name keeps its capitals.
    struct {
        std::string folder, program, path;
    } cases[] = {
        {"/opt/brenvo/", "cremula", "/opt/brenvo/Translations/cremula.sib"},
        {"/opt/brenvo", "/usr/bin/cremula", "/opt/brenvo/Translations/cremula.sib"},
        {"/opt/brenvo/", "Console.EXE", "/opt/brenvo/Translations/Console.sib"},
        {"/opt/brenvo/", "console.exe", "/opt/brenvo/Translations/console.sib"},
    };
    for (const auto& c : cases) EXPECT_EQ(LanguageFilePath(c.folder, c.program), c.path);
    EXPECT_EQ(ConsoleLanguages().size(), 11u);
    EXPECT_EQ(ConsoleLanguages().front(), "English");
}
