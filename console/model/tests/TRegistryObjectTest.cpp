/*
 * Runs the settings object against a registry kept as a text file in a temporary directory. Most
 * tests store values through TRegistry, read them into a fresh TRegistryObject and check its
 * fields; some change the fields, write them out and read again. The column catalogues are handed
 * to the settings before reading and are needed to fill the display lists, so tests that read
 * repeatedly build new ones in between. Failures are expected in the log and not as exceptions.
 * The last test checks the catalogues and column widths on their own.
 */
#include "console/model/TRegistryObject.h"
#include "console/model/base/TStringConstants.h"
#include "console/model/testing/FakeConsole.h"

#include "common/platform/TRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace console {
namespace {

namespace fs = std::filesystem;
using common::TRegistry;

const std::string Prefs = RegKeyPreferences;

// Fixture with a private directory, registry file and log for each test. The members are public
// because the lambdas in TValueCase reach them through a TRegistryObjectTest reference, which C++
// would refuse for protected members used from a derived test class.
class TRegistryObjectTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The process id and test name keep tests that run in parallel apart. The directory is
        // removed before it is created, in case an earlier process with the same id left one
        // behind.
        dir_ = fs::temp_directory_path() /
               ("console_reg_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = (dir_ / "registry.reg").string();
        // The catalogues are built from these texts, so the strings have to be loaded first.
        texts_.UpdateStrings();
        catalogues_ = std::make_unique<TColumnCatalogues>(texts_);
        catalogues_->SecondarySorts.ResetSecondarySorts();
        TConsoleLogSettings s;
        s.LoggingOn = true;
        s.Location = dir_.string() + "/logs";
        log_.Configure(s);
        // The log is opened before any settings object exists, so that errors during the very
        // first read can be recorded.
        log_.OpenLogs();
    }
    void TearDown() override
    {
        // The log files lie inside the directory, so they are closed before it is deleted.
        log_.CloseLogs();
        fs::remove_all(dir_);
    }

    // Builds settings on the current file and reads them. The object is handed pointers to the
    // window, the log and the catalogues, so it should be gone before catalogues_ is replaced.
    std::unique_ptr<TRegistryObject> Read()
    {
        auto settings = std::make_unique<TRegistryObject>(texts_, &window_, &log_, file_);
        settings->SetCatalogues(catalogues_.get());
        settings->ReadRegistrySettings();
        return settings;
    }

    // Uses its own short-lived TRegistry, so no handle stays open when the settings object reads
    // the file. A failing ASSERT here leaves only this helper; the calling test carries on.
    void PutString(const std::string& key, const std::string& name, const std::string& value)
    {
        TRegistry reg(file_);
        ASSERT_TRUE(reg.OpenKey(key, true));
        ASSERT_TRUE(reg.WriteString(name, value));
    }
    void PutInteger(const std::string& key, const std::string& name, int32_t value)
    {
        TRegistry reg(file_);
        ASSERT_TRUE(reg.OpenKey(key, true));
        ASSERT_TRUE(reg.WriteInteger(name, value));
    }
    // Opens the key without creating it, so a missing key gives an empty list and the look itself
    // adds nothing to the registry.
    std::vector<std::string> ValueNames(const std::string& key)
    {
        TRegistry reg(file_);
        std::vector<std::string> names;
        if (reg.OpenKey(key, false)) reg.GetValueNames(names);
        return names;
    }
    // Joins all files in the log directory while the log is still open. The order of the files is
    // unspecified, so callers may only search the text for single entries.
    std::string LogText()
    {
        std::string all;
        for (const auto& entry : fs::directory_iterator(dir_ / "logs")) {
            std::ifstream in(entry.path());
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        return all;
    }
    static std::vector<std::string> Headers(const TDisplayColumnList& list)
    {
        std::vector<std::string> out;
        // Takes HeaderText and not DefaultHeaderText, so a renamed column shows under its new
        // name.
        for (int i = 0; i < list.Count(); ++i) out.push_back(list.Items(i)->HeaderText);
        return out;
    }

    fs::path dir_;
    std::string file_;
    TStringConstants texts_;
    // Declared after texts_, from which it is built, so it is destroyed before it. It is a pointer
    // so that a test can swap in unused catalogues.
    std::unique_ptr<TColumnCatalogues> catalogues_;
    testing::TFakeConsoleWindow window_;
    TConsoleLog log_;
};

TEST_F(TRegistryObjectTest, EmptyRegistryGivesDefaultsCreatesKeysAndFillsDisplayLists)
{
    auto s = Read();
    EXPECT_EQ(s->ServerPortNo, 1859);
    EXPECT_EQ(s->DefaultLanguage, "English");
    EXPECT_EQ(s->SearchType, "Default Search");
    EXPECT_EQ(s->RemoveSearchCharacters, "'-");
    EXPECT_EQ(s->ServerRequestsTimeOutMS, 15000);
    EXPECT_TRUE(s->ServerBasedCallControl);
    EXPECT_EQ(s->UserType, "Handset");
    EXPECT_EQ(s->LastActiveContactWindow, "Internal Directory");
    EXPECT_EQ(s->GeneralLogFile, "OPRlog.txt");
    EXPECT_EQ(s->GeneralLogLocation.back(), '/');
    EXPECT_FALSE(s->DelaySearch);  // "Enter Key Begins Searching" defaults to Yes
    EXPECT_EQ(s->CustomColours.front(), "ColorA=0");
    // Sixteen entries, ColorA at index 0 up to ColorP at index 15, each held as "Name=Value" text.
    EXPECT_EQ(s->CustomColours.size(), 16u);
    EXPECT_EQ(s->InternalSearchColumns.FieldCount, 6);
    EXPECT_EQ(s->ExternalSearchColumns.FieldCount, 3);
    // H = (1024 - 10 - 24 - 30) / 2 = 480
    EXPECT_EQ(s->ContactsHeight, 480);
    EXPECT_EQ(s->QueuedCallsHeight, 510);
    EXPECT_EQ(s->SpeedDialHeight, 160);
    EXPECT_EQ(s->TopSplitterHeight, 640);
    EXPECT_EQ(s->StartWidth, 1000);

    EXPECT_EQ(Headers(s->InternalDisplayColumns),
              (std::vector<std::string>{"Number", "Last Name", "First Name", "Department", "Job Title"}));
    // Columns without a stored size share the room evenly: five internal ones at 120 and three
    // external ones at 200 both fill 600.
    EXPECT_EQ(s->InternalDisplayColumns.Items(0)->InternalWidth, 120);
    EXPECT_EQ(Headers(s->ExternalDisplayColumns), (std::vector<std::string>{"Last Name", "First Name", "Number"}));
    EXPECT_EQ(s->ExternalDisplayColumns.Items(0)->ExternalWidth, 200);
    EXPECT_EQ(Headers(s->AlternateNoColumns),
              (std::vector<std::string>{"Type", "Last Name", "First Name", "Department", "Number"}));
    EXPECT_EQ(s->AlternateNoColumns.Items(0)->AlternateWidth, 112);
    EXPECT_EQ(Headers(s->AlternateNoOrder), (std::vector<std::string>{"Business 1", "Business 2", "Home", "Mobile",
                                                                       "Fax", "Pager", "Assistant", "Alternate"}));
    // Nothing was stored beforehand and WriteRegistrySettings was not called, so the keys found
    // here were created by the read alone.
    TRegistry reg(file_);
    for (const std::string& key : {std::string(RegKeyDefaults), std::string(RegKeyOperatorDefaults),
                                  std::string(RegKeyOperatorLogging), Prefs, Prefs + "\\Display Names",
                                  Prefs + "\\Display Names\\Display No Names", Prefs + "\\Secondary Sort",
                                  Prefs + "\\Queue Call Colours", Prefs + "\\Internal Display",
                                  Prefs + "\\Alternate Numbers Display\\Alternate Numbers Order"}) {
        EXPECT_TRUE(reg.KeyExists(key)) << key;
    }
}

// One stored value and what it reads as.
struct TValueCase {
    const char* name;
    // Runs before the read and gets the fixture, so that it can use the Put helpers or open file_
    // itself.
    std::function<void(TRegistryObjectTest&)> store;
    std::function<void(const TRegistryObject&)> check;
};

TEST_F(TRegistryObjectTest, StoredValuesReadAsTheTableSays)
{
    const std::string logging = RegKeyOperatorLogging;
    const std::string defaults = RegKeyDefaults;
    const std::string opDefaults = RegKeyOperatorDefaults;
    const TValueCase cases[] = {
        {"LastConnectedFallsBackToSecondServer",
         [&](auto& t) { t.PutString(defaults, "Server Name 2", " alt.example "); },
         [](const TRegistryObject& s) { EXPECT_EQ(s.LastConnectedServer, "alt.example"); }},
        {"LastConnectedFallsBackToFirstServer",
         [&](auto& t) {
             // With both servers stored and no last connected one, the first wins. The case before
             // stores only the second, which is then used with its outer blanks removed.
             t.PutString(defaults, "Server Name", "main");
             t.PutString(defaults, "Server Name 2", "alt");
         },
         [](const TRegistryObject& s) { EXPECT_EQ(s.LastConnectedServer, "main"); }},
        {"DelaySearchFollowsEnterKey", [&](auto& t) { t.PutString(Prefs, "Enter Key Begins Searching", "No"); },
         [](const TRegistryObject& s) {
             // With no "Delay Search" value stored, the setting is the opposite of "Enter Key
             // Begins Searching": No gives true here, and the default Yes gives false.
             EXPECT_FALSE(s.EnterKeyBeginsSearching);
             EXPECT_TRUE(s.DelaySearch);
         }},
        {"DelaySearchStoredWins",
         [&](auto& t) {
             t.PutString(Prefs, "Enter Key Begins Searching", "No");
             // The derived value would be true, as in the case before; the stored No has to
             // override it.
             t.PutString(Prefs, "Delay Search", "No");
         },
         [](const TRegistryObject& s) { EXPECT_FALSE(s.DelaySearch); }},
        {"BooleansYesInAnyCase",
         [&](auto& t) {
             // Only the word "yes", in any letter case, counts as true. "Y", "1" and "True" all
             // read as false. Music On Hold is stored under two keys, and neither text may switch
             // it on.
             t.PutString(Prefs, "Auto Dial", "yes");
             t.PutString(Prefs, "Auto Campon", "YES");
             t.PutString(Prefs, "Music On Hold", "Y");
             t.PutString(opDefaults, "Music On Hold", "1");
             t.PutString(opDefaults, "Allow Call Parking", "True");
         },
         [](const TRegistryObject& s) {
             EXPECT_TRUE(s.AutoDial);
             EXPECT_TRUE(s.AutoCampon);
             EXPECT_FALSE(s.MusicOnHold);
             EXPECT_FALSE(s.AllowCallParking);
         }},
        {"LeadingBlankOnlyForTrimmedBooleans",
         [&](auto& t) {
             // Trimming is decided per value: " Yes" turns Logging On on, but the same text leaves
             // Auto Minimize off because its blank is compared too.
             t.PutString(logging, "Logging On", " Yes");
             t.PutString(Prefs, "Queued Ring On", " No ");
             t.PutString(Prefs, "Auto Minimize", " Yes");
         },
         [](const TRegistryObject& s) {
             EXPECT_TRUE(s.LoggingOn);
             EXPECT_FALSE(s.QueuedRingOn);
             EXPECT_FALSE(s.AutoMinimize);
         }},
        {"LogLocationGetsTrailingBackslash",
         [&](auto& t) { t.PutString(logging, "General Log Location", " C:\\Logs "); },
         [](const TRegistryObject& s) { EXPECT_EQ(s.GeneralLogLocation, "C:\\Logs\\"); }},
        {"EmptyLogLocationBecomesBackslash", [&](auto& t) { t.PutString(logging, "General Log Location", ""); },
         [](const TRegistryObject& s) { EXPECT_EQ(s.GeneralLogLocation, "\\"); }},
        {"ColumnSizeNotANumberIsZero",
         [&](auto& t) {
             // The stored name is trimmed before the column is looked up, and a size that is no
             // number becomes 0 instead of failing the read. The third name matches no column and
             // is dropped, so two columns are left and the five defaults are not used.
             t.PutString(Prefs + "\\Internal Display", "Display Column1", " Company ");
             t.PutString(Prefs + "\\Internal Display", "Column Size1", "wide");
             t.PutString(Prefs + "\\Internal Display", "Display Column2", "Email");
             t.PutString(Prefs + "\\Internal Display", "Column Size2", "75");
             t.PutString(Prefs + "\\Internal Display", "Display Column3", "No Such Column");
         },
         [](const TRegistryObject& s) {
             ASSERT_EQ(s.InternalDisplayColumns.Count(), 2);
             EXPECT_EQ(s.InternalDisplayColumns.Items(0)->HeaderText, "Company");
             EXPECT_EQ(s.InternalDisplayColumns.Items(0)->InternalWidth, 0);
             EXPECT_EQ(s.InternalDisplayColumns.Items(1)->InternalWidth, 75);
         }},
        {"AlternateOrderOfSevenIsReplaced",
         [&](auto& t) {
             // The order list is accepted only with exactly eight entries. Seven valid names are
             // discarded as a whole and the default order takes their place, starting with
             // "Business 1".
             for (int i = 1; i <= 7; ++i) {
                 t.PutString(Prefs + "\\Alternate Numbers Display\\Alternate Numbers Order",
                             "Display Order" + std::to_string(i), "Home");
             }
         },
         [](const TRegistryObject& s) {
             ASSERT_EQ(s.AlternateNoOrder.Count(), 8);
             EXPECT_EQ(s.AlternateNoOrder.Items(0)->HeaderText, "Business 1");
         }},
        {"AlternateOrderOfNineIsReplaced",
         [&](auto& t) {
             // One entry too many is treated the same way. Had the first eight been kept, the item
             // at index 7 would be "Fax" and not "Alternate".
             for (int i = 1; i <= 9; ++i) {
                 t.PutString(Prefs + "\\Alternate Numbers Display\\Alternate Numbers Order",
                             "Display Order" + std::to_string(i), "Fax");
             }
         },
         [](const TRegistryObject& s) { EXPECT_EQ(s.AlternateNoOrder.Items(7)->HeaderText, "Alternate"); }},
        {"DisplayNamesRenameAndWiden",
         [&](auto& t) {
             // The text is split at "->": the left part picks a column by its default header and
             // the right part becomes the shown header. DefaultHeaderText keeps the old name, so
             // look-ups by default text still work.
             t.PutString(Prefs + "\\Display Names", "Display Name5", "Last Name->Surname");
             t.PutString(Prefs + "\\Display Names", "Anything", "Nothing->Else");
         },
         [](const TRegistryObject& s) {
             EXPECT_EQ(s.ExternalDisplayColumns.Items(0)->DefaultHeaderText, "Last Name");
             EXPECT_EQ(s.ExternalDisplayColumns.Items(0)->HeaderText, "Surname");
         }},
        {"QueueCallColours",
         [&](auto& t) {
             // CurrentColour starts out as the stored indicator colour.
             t.PutInteger(Prefs + "\\Queue Call Colours\\QUE000001", "Indicator Colour", 0x00FF00);
             TRegistry reg(t.file_);
             // Creates the key with no value in it. The queue must still get an entry, with the
             // default 0xFFFFFF.
             reg.OpenKey(Prefs + "\\Queue Call Colours\\QUE000002", true);
         },
         [](const TRegistryObject& s) {
             ASSERT_EQ(s.QueueCallColours.Count(), 2);
             EXPECT_EQ(s.QueueCallColours.Find("QUE000001")->CurrentColour, 0x00FF00);
             EXPECT_EQ(s.QueueCallColours.Find("QUE000002")->IndicatorColour, 0xFFFFFF);
         }},
        {"ColoursAndSearchColumns",
         [&](auto& t) {
             t.PutString(Prefs, "ColorC", "255");
             t.PutString(Prefs, "EXT Filter Search On", "No");
             t.PutInteger(Prefs, "No Of External Search Fields", 2);
             // Numbers in value names start at 1 while the array starts at 0, so "Internal Sort 2"
             // ends up in Names[1]. In the same way ColorC, the third letter, is CustomColours[2].
             t.PutString(Prefs, "Internal Sort 2", "Company");
         },
         [](const TRegistryObject& s) {
             EXPECT_EQ(s.CustomColours[2], "ColorC=255");
             EXPECT_FALSE(s.ExternalSearchColumns.FilterSearchOn);
             EXPECT_EQ(s.ExternalSearchColumns.GetColumnCount(), 2);
             EXPECT_EQ(s.InternalSearchColumns.Names[1], "Company");
         }},
    };
    for (const TValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no file and unused catalogues, so nothing from the case before can
        // leak in. The file has to go before store runs, or the values just stored would be lost.
        fs::remove(file_);
        catalogues_ = std::make_unique<TColumnCatalogues>(texts_);
        c.store(*this);
        auto s = Read();
        c.check(*s);
    }
}

TEST_F(TRegistryObjectTest, WrittenSettingsReadBackAndStrayValuesAreDropped)
{
    // Stray values under keys that the settings rewrite as a whole; after the write they must be
    // gone.
    PutString(Prefs + "\\Internal Display", "Hand Added", "x");
    PutString(Prefs + "\\Secondary Sort", "Bogus", "x");
    PutString(RegKeyDefaults, "CT Driver Name", "driver");
    // Stored as a number that differs from anything set below, to show that a value which is only
    // read survives the write.
    PutInteger(RegKeyOperatorDefaults, "Ring Delay", 7);
    {
        auto s = Read();
        s->ServerName = "primary";
        s->ServerPortNo2 = 2000;
        s->AutoAnswerCalls = true;
        s->UserExt = "4001";
        s->CustomColours[15] = "ColorP=99";
        s->InternalSearchColumns.Names[5] = "Email";
        // An empty location is turned into a single backslash, which is what the raw registry
        // check below finds.
        s->SetGeneralLogLocation("");
        s->QueueCallColours.AddColour(new TQCallColour("QUE000009", 0x123456));
        // Removes "First Name" from the default Last Name, First Name, Number. The width is set
        // after that, on the column still at index 0.
        s->ExternalDisplayColumns.Delete(1);
        s->ExternalDisplayColumns.Items(0)->ExternalWidth = 333;
        s->WriteRegistrySettings();
    }
    // Five columns with a name and a size each make 10 values; an eleventh would mean that "Hand
    // Added" had survived.
    EXPECT_EQ(ValueNames(Prefs + "\\Internal Display").size(), 10u);
    std::vector<std::string> sorts = ValueNames(Prefs + "\\Secondary Sort");
    EXPECT_EQ(std::count(sorts.begin(), sorts.end(), "Bogus"), 0);
    // Adding 0u makes the signed count unsigned, which avoids a comparison of mixed signedness
    // inside EXPECT_EQ.
    EXPECT_EQ(sorts.size(), catalogues_->SecondarySorts.Count() + 0u);
    {
        TRegistry reg(file_);
        ASSERT_TRUE(reg.OpenKey(RegKeyOperatorLogging, false));
        std::string location;
        ASSERT_TRUE(reg.ReadString("General Log Location", location));
        EXPECT_EQ(location, "\\");
        ASSERT_TRUE(reg.OpenKey(Prefs, false));
        std::string yes;
        ASSERT_TRUE(reg.ReadString("Display Queues", yes));
        // The flag was not touched above, so this shows that defaults are written out as well, and
        // that true is stored as the text "Yes".
        EXPECT_EQ(yes, "Yes");
        // Never written back, but left as they were.
        ASSERT_TRUE(reg.OpenKey(RegKeyDefaults, false));
        std::string driver;
        EXPECT_TRUE(reg.ReadString("CT Driver Name", driver));
    }

    // The first settings object has already gone out of scope, so its catalogues can be replaced.
    // With new ones the second read can take its columns only from the file and the defaults.
    catalogues_ = std::make_unique<TColumnCatalogues>(texts_);
    auto s = Read();
    EXPECT_EQ(s->ServerName, "primary");
    EXPECT_EQ(s->ServerPortNo2, 2000);
    EXPECT_TRUE(s->AutoAnswerCalls);
    EXPECT_EQ(s->UserExt, "4001");
    EXPECT_EQ(s->CustomColours[15], "ColorP=99");
    EXPECT_EQ(s->InternalSearchColumns.Names[5], "Email");
    EXPECT_EQ(s->RingDelay, 7);
    EXPECT_EQ(s->QueueCallColours.Find("QUE000009")->IndicatorColour, 0x123456);
    EXPECT_EQ(Headers(s->ExternalDisplayColumns), (std::vector<std::string>{"Last Name", "Number"}));
    EXPECT_EQ(s->ExternalDisplayColumns.Items(0)->ExternalWidth, 333);
}

TEST_F(TRegistryObjectTest, WrongValueTypeStopsReadingLogsAndStillFillsDisplayLists)
{
    PutString(RegKeyDefaults, "Server Name", "main");
    // The port is stored as text although it is read as an integer, which raises the type error in
    // the middle of the read.
    PutString(RegKeyDefaults, "Server Port No.", "1860");
    PutString(RegKeyDefaults, "Server Name 2", "alt");
    PutString(Prefs, "Auto Dial", "Yes");
    auto s = Read();
    EXPECT_EQ(s->ServerName, "main");
    // Values read before the error are kept, such as the server name. The port stays at its
    // default 1859 and not the stored 1860, and the values that come later, "alt" and "Yes", are
    // not picked up.
    EXPECT_EQ(s->ServerPortNo, 1859);
    EXPECT_EQ(s->ServerName2, "");
    EXPECT_FALSE(s->AutoDial);
    EXPECT_EQ(s->InternalDisplayColumns.Count(), 5);
    EXPECT_NE(LogText().find("\"EXCEPTION\",\"TRegistryObject.ReadRegistrySettings\",\"Invalid data type for "
                             "'Server Port No.'\""),
              std::string::npos);
}

TEST_F(TRegistryObjectTest, FailedWriteIsLogged)
{
    auto s = Read();
    // The length 8 is needed: without it the string would end at the zero byte and become the
    // harmless "bad". The embedded zero makes the value impossible to write.
    s->UserName = std::string("bad\0name", 8);
    s->WriteRegistrySettings();
    EXPECT_NE(LogText().find("\"TRegistryObject.WriteRegistrySettings\",\"Cannot write 'User Name'"),
              std::string::npos);
}

TEST_F(TRegistryObjectTest, MalformedRegistryFileKeepsDefaultsAndIsNeverOverwritten)
{
    {
        // The inner block closes the stream, so the whole text is on disk before the settings read
        // it. The last line has an opening quote and no closing one, which makes the file
        // malformed.
        std::ofstream out(file_);
        out << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n\"broken\n";
    }
    auto s = Read();
    EXPECT_EQ(s->ServerPortNo, 1859);
    EXPECT_EQ(s->InternalDisplayColumns.Count(), 5);
    // Writing after a failed parse would replace the user's file with defaults, so it must leave
    // the file alone and log an entry instead.
    s->WriteRegistrySettings();
    std::ifstream in(file_);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"broken"), std::string::npos);
    EXPECT_EQ(text.str().find("Server Port No."), std::string::npos);
    const std::string log = LogText();
    EXPECT_NE(log.find("\"TRegistryObject.ReadRegistrySettings\""), std::string::npos);
    EXPECT_NE(log.find("\"TRegistryObject.WriteRegistrySettings\""), std::string::npos);
}

TEST_F(TRegistryObjectTest, ContactSourceGatesPhoneticAndAndSearching)
{
    auto s = Read();
    // The flag alone is not enough: with the default contact source both getters answer false, and
    // changing the source to "DIRECT" lets them through.
    s->UseANDSearching = true;
    EXPECT_FALSE(s->GetUsePhoneticSearching());
    EXPECT_FALSE(s->GetUseANDSearching());
    s->ContactSourceType = "DIRECT";
    EXPECT_TRUE(s->GetUsePhoneticSearching());
    EXPECT_TRUE(s->GetUseANDSearching());
    // The default access number has one character; "901" gives 3.
    EXPECT_EQ(s->GetExternalAccessNoLength(), 1);
    s->ExternalAccessNo = "901";
    EXPECT_EQ(s->GetExternalAccessNoLength(), 3);
}

TEST_F(TRegistryObjectTest, FunctionKeysBindActionsAndCaptions)
{
    // Built directly, without catalogues and without a read, since the key set-up does not depend
    // on either.
    TRegistryObject s(texts_, &window_, &log_, file_);
    s.SetupFunctionKeys();
    EXPECT_EQ(s.Keys.Count(), 11);
    // One action fewer than keys: F2, key code 113, exists as a key but has no action, so looking
    // it up among the actions gives -1.
    EXPECT_EQ(s.KeyActions.Count(), 10);
    EXPECT_EQ(s.Keys.Items(s.Keys.IndexOfKeyCode(113))->Name, "F2");
    EXPECT_EQ(s.KeyActions.IndexOfKeyCode(113), -1);
    const TFKeyAction* f9 = s.KeyActions.Items(s.KeyActions.IndexOfKeyCode(120));
    EXPECT_EQ(f9->Action, "Select Queues");
    EXPECT_EQ(f9->ActionType, 5);
    EXPECT_EQ(s.KeyActions.IndexOfAction("Select Speed Dial"), 3);
    // Action names are matched with their letter case, unlike column names, so the lower-case form
    // is not found.
    EXPECT_EQ(s.KeyActions.IndexOfAction("select speed dial"), -1);
    EXPECT_EQ(window_.keyCaptions[TKeyCaptionControl::kcInternalDirectoryLabel], "[F3] - Internal Directory");
    EXPECT_EQ(window_.keyCaptions[TKeyCaptionControl::kcExternalDirectoryLabel], "[F4] - External Directory");
    EXPECT_EQ(window_.keyCaptions[TKeyCaptionControl::kcHeldCallsHeader], "[F5]");
    EXPECT_EQ(window_.keyCaptions[TKeyCaptionControl::kcQueueListHeader], "[F9]");
    EXPECT_EQ(window_.Count("Shortcut Ctrl+F5"), 1);
    // A bound action keeps its key.
    TFKeyAction* f3 = s.KeyActions.Items(0);
    f3->SetKey(s.Keys.Items(10), &window_);
    EXPECT_EQ(f3->Key->Name, "F3");
}

TEST_F(TRegistryObjectTest, DefaultLanguageIsReadAtCreation)
{
    PutString(RegKeyOperatorDefaults, "Default Language", "german");
    // Only the constructor runs here. The language has to be available without a call to
    // ReadRegistrySettings.
    TRegistryObject s(texts_, &window_, &log_, file_);
    EXPECT_EQ(s.DefaultLanguage, "german");
}

TEST(TDisplayColumnList, SecondarySortsAndWidths)
{
    TStringConstants texts;
    texts.UpdateStrings();
    TColumnCatalogues c(texts);
    EXPECT_EQ(c.Columns.Count(), 25);
    EXPECT_EQ(c.AlternateColumns.Count(), 9);
    // The 25 columns less Keyword and Type, which the checks below show cannot take a secondary
    // sort.
    EXPECT_EQ(c.SecondarySorts.Count(), 23);
    c.SecondarySorts.ResetSecondarySorts();
    EXPECT_EQ(c.SecondarySorts.GetSecondarySortType(1), 3);   // last name by company
    EXPECT_EQ(c.SecondarySorts.GetSecondarySortType(12), 3);  // room name by company
    EXPECT_EQ(c.SecondarySorts.GetSecondarySortType(0), 1);
    EXPECT_EQ(c.SecondarySorts.GetSecondarySortType(7), 1);
    // An unknown secondary name still succeeds and falls back to Last Name. For Last Name itself
    // that would mean sorting by the same column twice, so its fallback is Company.
    EXPECT_TRUE(c.SecondarySorts.SetSecondarySort("Company", "Unknown"));
    EXPECT_EQ(c.Columns.FindByDefaultText("Company")->SecondarySortColumn->DefaultHeaderText, "Last Name");
    EXPECT_TRUE(c.SecondarySorts.SetSecondarySort("Last Name", "Unknown"));
    EXPECT_EQ(c.Columns.FindByDefaultText("Last Name")->SecondarySortColumn->DefaultHeaderText, "Company");
    // The primary name is trimmed and compared without letter case. The type returned stands for
    // the secondary column: 4 for Department here, 3 for Company elsewhere in this test.
    EXPECT_TRUE(c.SecondarySorts.SetSecondarySort(" email ", "Department"));
    EXPECT_EQ(c.SecondarySorts.GetSecondarySortType(9), 4);
    // False is kept for a primary column that is empty or unknown; a bad secondary name is not an
    // error.
    EXPECT_FALSE(c.SecondarySorts.SetSecondarySort("", "Company"));
    EXPECT_FALSE(c.SecondarySorts.SetSecondarySort("Nothing", "Company"));
    // The number sorts under a secondary column; the keyword and the type
    // are no secondary-sort columns.
    EXPECT_TRUE(c.SecondarySorts.SetSecondarySort("Number", "Company"));
    EXPECT_EQ(c.SecondarySorts.GetSecondarySortType(5), 3);
    EXPECT_FALSE(c.SecondarySorts.SetSecondarySort("Keyword", "Company"));
    EXPECT_FALSE(c.SecondarySorts.SetSecondarySort("Type", "Company"));

    TDisplayColumnList five;
    for (int i = 0; i < 5; ++i) five.Add(c.Columns.Items(i));
    EXPECT_EQ(five.GetColumnWidth(620), 120);
    // An empty list has no columns to share the width among and must answer 0 instead of dividing
    // by its count.
    EXPECT_EQ(TDisplayColumnList().GetColumnWidth(620), 0);
    EXPECT_TRUE(five.SetDisplayName("Initials", 620));
    EXPECT_FALSE(five.SetDisplayName("Company->Firm", 620));
    // Field names are trimmed before the look-up. The result is the position in the catalogue,
    // which differs from the number used for the secondary sorts, where last name is 1.
    EXPECT_EQ(c.Columns.IndexOfFieldName(" last_name "), 4);
    EXPECT_EQ(c.Columns.FindByDefaultText("First Name")->PhoneticLetter, 'F');
    EXPECT_TRUE(c.Columns.FindByDefaultText("Keyword")->SearchIndexed);
    EXPECT_TRUE(c.Columns.FindByDefaultText("Email")->TextField);
}

}  // namespace
}  // namespace console
