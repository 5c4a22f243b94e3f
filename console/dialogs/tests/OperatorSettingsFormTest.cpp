/*
 * Runs the preferences dialog against a fake main window, fake prompts and a fake server link,
 * while the settings object is the real one and works on a registry file in a folder made for the
 * test. Open builds the form and fills it from the settings; the test then works the controls, and
 * applying writes them back to the settings, the catalogues and the host. Settings are read when
 * the form is filled, so a test changes them before Open. The fakes note calls as short strings in
 * order, so comparing a whole vector also shows that no other noted call was made.
 */
#include "console/dialogs/TLanguageFile.h"
#include "console/dialogs/TOperatorSettingsForm.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"
#include "console/model/testing/FakeConsole.h"
#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <array>
#include <set>
#include <sstream>

using namespace console;

namespace {

// A server link without a network: logout, disconnect and connect append a line to calls and
// return at once. The two state flags are not touched by these requests, so Connected still
// answers true after a "disconnect" if the test had set it so.
class TRecordingLink : public IServerLink {
public:
    std::vector<std::string> calls;
    bool connected = false;
    bool loggedIn = false;
    // Returned by ICDConnect alone; logout and disconnect report 0, which is success. The tests
    // use 1 for a failed connection and 2 for a server that is not found.
    int connectResult = 0;
    bool Connected() const override { return connected; }
    bool LoggedIn() const override { return loggedIn; }
    int ICDAgentLogout(uint32_t& invokeId) override
    {
        calls.push_back("logout");
        // A fixed id, which the log test finds again as "Invoke: 77".
        invokeId = 77;
        return 0;
    }
    int ICDDisconnect() override
    {
        calls.push_back("disconnect");
        return 0;
    }
    int ICDConnect(int how, const std::string& server, int32_t port) override
    {
        calls.push_back(std::string(how == ctAddress ? "address " : "name ") + server + ":" + std::to_string(port));
        return connectResult;
    }
    int ICDAgentReady(uint32_t&) override { return 0; }
    void SetLogSinks(TTextSink, TTextSink debug) override { calls.push_back(debug ? "sinks debug" : "sinks"); }
    ISessionInfo* SessionInfo() override { return nullptr; }
};

// The main window as the dialog sees it. Its connected and loggedIn flags are separate from those
// of the link, so a test that needs a live connection sets both. The settings and catalogues
// pointers are borrowed from the fixture, and SetUp has to fill them before a form is opened,
// since ActivateServer and Catalogues dereference them.
class TFakePreferencesHost : public IPreferencesHost {
public:
    bool connected = false;
    bool loggedIn = true;
    bool permitted = true;
    std::string serverName;
    TRecordingLink link;
    std::vector<std::string> calls;
    TRegistryObject* settings = nullptr;

    bool Connected() const override { return connected; }
    bool LoggedIn() const override { return loggedIn; }
    std::string ConnectedServerName() const override { return serverName; }
    bool PreferencesPermitted() const override { return permitted; }
    IServerLink* Link() override { return &link; }
    void ActivateServer(bool primary, const std::string& server) override
    {
        // Besides noting the call, this stores the server as the primary or the alternate name
        // and, in both cases, as the last connected one. The form's status labels are checked
        // against that afterwards.
        calls.push_back(std::string("activate ") + (primary ? "primary " : "alternate ") + server);
        (primary ? settings->ServerName : settings->ServerName2) = server;
        settings->LastConnectedServer = server;
    }
    void SetServerCommsLogging(bool on) override { calls.push_back(on ? "comms on" : "comms off"); }
    void DirectorySettingsApplied(bool internalOrder, bool internalColumns, bool externalOrder, bool externalColumns,
                                  bool searchFields) override
    {
        calls.push_back("directories");
        // The flags keep the order of the parameters, so {false, true, false, false, false} means
        // that the internal columns changed and nothing else did. The text in calls does not
        // include them.
        directoryChanges = {internalOrder, internalColumns, externalOrder, externalColumns, searchFields};
    }
    // Starts with all five false and holds the flags of the latest call, not a sum over several.
    std::array<bool, 5> directoryChanges{};
    void RefreshRoutingTagInfo() override { calls.push_back("routing tag"); }
    void SetFilterButtonStates() override { calls.push_back("filter buttons"); }
    void ProcessCallParkDisplay(bool forCall) override { calls.push_back(forCall ? "park call" : "park none"); }
    void SetupCallParkType(bool oneKey) override { calls.push_back(oneKey ? "park one key" : "park default"); }
    void SetParkViewAll(bool all) override { calls.push_back(all ? "park view all" : "park view mine"); }
    void ShowHelp(int context) override { calls.push_back("help " + std::to_string(context)); }
    std::string ProgramFolder() const override { return "/opt/console"; }
    TColumnCatalogues& Catalogues() override { return *catalogues; }
    TColumnCatalogues* catalogues = nullptr;
};

// Gives each test its own folder, context, fakes and column catalogues. The context, the host and
// the settings hold pointers to these members, so a form from Open must be gone before the fixture
// is; a local variable in the test body sees to that.
class OperatorSettingsFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name together keep overlapping runs and the tests of one run
        // apart, and TearDown can remove the whole folder.
        dir_ = std::filesystem::temp_directory_path() /
               ("console_preferences_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        ctx_.Window = &window_;
        ctx_.Prompts = &prompts_;
        ctx_.MainLoop = &loop_;
        // The order matters from here on: the catalogues are built from the texts, and Read passes
        // the catalogues to the settings.
        ctx_.Texts.UpdateStrings();
        catalogues_ = std::make_unique<TColumnCatalogues>(ctx_.Texts);
        // Brings the secondary sorts to their defaults, the state in which the form leaves its
        // "Restore Defaults" button disabled.
        catalogues_->SecondarySorts.ResetSecondarySorts();
        ctx_.G_Operator_Registry = Read();
        // The search columns as the main window resolves them after logon.
        Settings().InternalSearchColumns.Resolve(catalogues_->Columns, ctx_.Texts);
        // Columns are looked up in the catalogue by Resolve, so this cannot move above the
        // creation of the catalogues.
        Settings().ExternalSearchColumns.Resolve(catalogues_->Columns, ctx_.Texts);
        // "Use External Access Number" is on by default: it needs its number.
        Settings().ExternalAccessNo = "9";
        // Borrowed from the context, which keeps the object. Replacing G_Operator_Registry in a
        // test would leave this pointer behind.
        host_.settings = ctx_.G_Operator_Registry.get();
        host_.catalogues = catalogues_.get();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Builds a second, independent settings object from the file instead of returning the current
    // one, so a test can tell what reached the disk. In SetUp the folder has just been made and
    // holds no file, and the object keeps its defaults.
    std::unique_ptr<TRegistryObject> Read()
    {
        auto s = std::make_unique<TRegistryObject>(ctx_.Texts, &window_, &ctx_.Log, (dir_ / "registry.reg").string());
        s->SetCatalogues(catalogues_.get());
        s->ReadRegistrySettings();
        return s;
    }

    TRegistryObject& Settings() { return *ctx_.G_Operator_Registry; }

    // Filling happens in SetEnvironment, not in the constructor, so both are needed before the
    // controls mean anything. Assigning the result to an existing pointer creates the new form
    // first and destroys the old one after it.
    std::unique_ptr<TOperatorSettingsForm> Open()
    {
        auto form = std::make_unique<TOperatorSettingsForm>(ctx_, host_);
        form->SetEnvironment();
        return form;
    }

    // Hidden pages still count in the tab widget, so each one is asked whether its tab is visible.
    // Object names are used because the captions can be translated.
    static std::set<std::string> VisibleTabs(const TOperatorSettingsForm& form)
    {
        std::set<std::string> tabs;
        for (int i = 0; i < form.PageControl1->count(); ++i)
            if (form.PageControl1->isTabVisible(i)) tabs.insert(form.PageControl1->widget(i)->objectName().toStdString());
        return tabs;
    }

    // Goes through key events so that the field's filter and length limit act as they do for a
    // user; setText would get past the filter. Delete empties the field first, and the new text
    // replaces the old one.
    static void Type(QLineEdit* edit, const char* text)
    {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // The form's check looks at the extension and at whether the file exists, so four bytes of
    // content are enough. The stream closes at the end of its statement.
    std::string MakeFile(const std::string& name)
    {
        const std::filesystem::path path = dir_ / name;
        std::ofstream(path) << "RIFF";
        return path.string();
    }

    std::filesystem::path dir_;
    TQtMessageLoop loop_;
    TConsoleContext ctx_;
    console::testing::TFakeConsoleWindow window_;
    console::testing::TFakePrompts prompts_;
    std::unique_ptr<TColumnCatalogues> catalogues_;
    TFakePreferencesHost host_;
};

}  // namespace

// Follows each value along the whole chain: control, Apply, settings object,
// WriteRegistrySettings, file and a new settings object read from it. The final comparison is made
// on that new object, so a setting that Apply stored but the writer left out would fail too.
TEST_F(OperatorSettingsFormTest, EverySettingGoesThroughItsControlToTheRegistryFile)
{
    // These must be set before Open, because they decide which controls can be used: the wave file
    // fields, the logging page and the search groups depend on them, and the prefix length limits
    // what can be typed into its field.
    Settings().AllowBrowseForWaveFile = true;
    Settings().AllowCallParking = true;
    Settings().LoggingOn = true;
    Settings().ContactSourceType = "DIRECT";
    Settings().VoicemailPrefixLength = 2;
    const std::string queued = MakeFile("queued.wav");
    const std::string reverted = MakeFile("reverted.WAV");
    auto form = Open();
    form->show();
    QApplication::processEvents();
    // Filling the controls raises change signals as well, and these must not count as a change by
    // the user.
    EXPECT_FALSE(form->ApplyBtn->isEnabled());
    EXPECT_EQ(form->PageControl1->currentWidget(), form->GeneralTabSheet);

    // Every box of the pages flips from its default.
    for (QCheckBox* b :
         {form->PopupOnQueuedCallsCheckBox, form->PopupOnMyCallsCheckBox, form->AutoMinimizeCheckBox,
          form->AutoDialCheckBox, form->InternationalExternalAccessCheckBox, form->AutoCamponCheckBox,
          form->AutoCamponReEstCheckBox, form->OneKeyPersonalParkCheckBox, form->AutoCallPersonalParkCheckBox,
          form->ShowAllParkDevicesCheckBox, form->NoTonesCheckBox, form->ChangeFontColourCheckBox,
          form->ShowRoutingTagCheckBox, form->ShowRevertedReasonsCheckBox, form->CallFilterBusyLampCheckBox,
          form->DisplayRelatingParkDevicesCheckBox, form->PresenceStatusPromptCheckBox, form->DisplayDragImageCheckBox,
          form->PhoneticSearchCheckBox, form->DBLoggingCheckBox, form->ServerCommsLoggingCheckBox}) {
        // A disabled box ignores click(), and the failure would surface much later as a wrong
        // value from the file. Checked here, it comes with the name of the box.
        ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        b->click();
    }
    EXPECT_TRUE(form->ApplyBtn->isEnabled());
    // The bar runs backwards: the delay in milliseconds is 10000 minus the position, so position
    // 6500 is stored as 3500.
    form->DialDelayBar->setValue(10000 - 3500);
    Type(form->ExtAccessFilterAlignEdit, "9x1");  // the field takes digits only
    Type(form->InternationalExtAccessFilterAlignEdit, "00");
    // Longer than the field takes: of 01234 the first three characters stay, and of #*# in the
    // next field the first two, as VoicemailPrefixLength is 2.
    Type(form->LocalAreaCodeFilterAlignEdit, "01234");
    Type(form->VoicemailPrefixFilterAlignEdit, "#*#");
    form->PerformBlindXFerRadioButton->click();
    form->DelaySearchRadioButton->click();
    form->AutoSearchTimeTrackBar->setValue(3500);
    // Takes the place of the colour dialog, which would wait for a user. Colours carry red in the
    // lowest byte, so 0x0000FF is red.
    form->PickColour = [](int32_t) { return 0x0000FF; };
    form->ColourButton->click();
    // The slots are stored as text with a letter for the place, so index 2 comes back from the
    // file as "ColorC=00FF00".
    form->CustomColours[2] = 0x00FF00;
    Type(form->WaveFileEdit, queued.c_str());
    Type(form->RevertedWaveFileEdit, reverted.c_str());

    form->ApplyBtn->click();
    // The message is evaluated only if the expectation fails, and then there is at least one call,
    // so front() is not reached on an empty vector.
    EXPECT_TRUE(prompts_.calls.empty()) << prompts_.calls.front();
    EXPECT_FALSE(form->ApplyBtn->isEnabled());
    // The order is the order of the steps in Apply. The last three follow the boxes flipped above:
    // one-key parking was switched on and the view of all park devices off.
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"comms on", "directories", "routing tag", "filter buttons",
                                                      "park call", "park one key", "park view mine"}));

    // Apply, then a change and Cancel: what Apply did stays.
    form->AutoDialCheckBox->click();
    form->CancelBtn->click();
    EXPECT_EQ(form->result(), QDialog::Rejected);
    // The form is gone before the settings are written, so whatever closing and destroying it did
    // to them would show in the file as well.
    form.reset();
    Settings().WriteRegistrySettings();

    auto s = Read();
    EXPECT_FALSE(s->PopupOnQueuedCalls);
    EXPECT_FALSE(s->PopupOnMyCalls);
    EXPECT_TRUE(s->AutoMinimize);
    // The box was clicked a second time after Apply, which turned it off in the form. Cancel
    // dropped that click, so the applied value is the one in the file.
    EXPECT_TRUE(s->AutoDial);
    EXPECT_EQ(s->DialDelay, 3500);
    EXPECT_EQ(s->ExternalAccessNo, "91");
    EXPECT_TRUE(s->UseExternalAccessDigit);
    EXPECT_TRUE(s->UseInternationalAccessDigit);
    EXPECT_EQ(s->InternationalAccessNo, "00");
    EXPECT_EQ(s->AreaCode, "012");
    EXPECT_EQ(s->VoicemailPrefix, "#*");
    EXPECT_TRUE(s->PerformBlindTransferOnDragDrop);
    EXPECT_TRUE(s->AutoCampon);
    EXPECT_TRUE(s->AutoCamponReEstablish);
    EXPECT_TRUE(s->OneKeyPersonalCallPark);
    EXPECT_TRUE(s->AutocallAfterPersonalCallPark);
    EXPECT_FALSE(s->ShowAllParkDevicesAfterCallPark);
    EXPECT_TRUE(s->NoTonesWhenUnavailable);
    // Its box was not clicked, so this is the default carried through Apply and the file
    // unchanged.
    EXPECT_TRUE(s->QueuedRingOn);
    EXPECT_EQ(s->QueuedWaveFile, queued);
    EXPECT_EQ(s->RevertedWaveFile, reverted);
    EXPECT_TRUE(s->SelectedSectionColourChange);
    EXPECT_EQ(s->SelectedSectionFontColour, 0x0000FF);
    EXPECT_EQ(s->CustomColours[2], "ColorC=00FF00");
    EXPECT_TRUE(s->DisplayCallRoutingTag);
    EXPECT_FALSE(s->DisplayCallRevertedReason);
    EXPECT_TRUE(s->DisplayCallFilterBusyLamp);
    EXPECT_TRUE(s->DisplayCallRelatedParkDevices);
    EXPECT_FALSE(s->PresenceStatusPrompt);
    EXPECT_FALSE(s->DisplayDragImage);
    EXPECT_FALSE(s->UsePhoneticSearching);
    // Three search modes are kept in two flags. A delay sets DelaySearch and clears this one; with
    // both false the form searches on each key press.
    EXPECT_FALSE(s->EnterKeyBeginsSearching);
    EXPECT_TRUE(s->DelaySearch);
    EXPECT_EQ(s->DelaySearchDelayMilliseconds, 3500);
    EXPECT_TRUE(s->DatabaseLoggingOn);
    EXPECT_TRUE(s->FullLoggingOn);
}

TEST_F(OperatorSettingsFormTest, PagesFollowLoginPermissionAndSettings)
{
    // These pages show in every row below; the other three are added as a row calls for them.
    const std::set<std::string> always = {"GeneralTabSheet",           "CallTransfersTabSheet",
                                          "CallParkTabSheet",          "TonesTabSheet",
                                          "QueuedCallsTabSheet",       "DisplayTabSheet",
                                          "InternalDirectoryTabSheet", "ExternalDirectoryTabSheet",
                                          "AlternateNumbersTabSheet",  "SecondarySortTabSheet",
                                          "FilterSearchTabSheet",      "PrimaryServerTabSheet"};
    // The first five flags and the source go in; the last four are expected. Editing needs both
    // login and permission. The logging page needs login, LoggingOn and the DIRECT source: rows
    // three, five and four each lack one of them. The search groups need login and DIRECT, while
    // the alternate server page follows its own setting alone.
    struct {
        bool loggedIn, permitted, showAlternate, loggingOn, columnNames;
        std::string source;
        bool alternateTab, loggingTab, editable, searchGroups;
    } cases[] = {
        {true, true, true, true, false, "DIRECT", true, true, true, true},
        {true, false, true, true, true, "DIRECT", true, true, false, true},
        {false, true, true, true, true, "DIRECT", true, false, false, false},
        {true, true, false, true, false, "NATIVE", false, false, true, false},
        {true, true, true, false, false, "DIRECT", true, false, true, true},
    };
    // The form is opened anew for each row, after the flags are set, because its pages and their
    // state are worked out while it is filled.
    for (const auto& c : cases) {
        host_.loggedIn = c.loggedIn;
        host_.permitted = c.permitted;
        Settings().ShowAlternateServer = c.showAlternate;
        Settings().LoggingOn = c.loggingOn;
        Settings().AllowColumnNameChange = c.columnNames;
        Settings().ContactSourceType = c.source;
        auto form = Open();
        std::set<std::string> expected = always;
        if (c.alternateTab) expected.insert("AlternateServerTabSheet");
        if (c.loggingTab) expected.insert("LoggingTabSheet");
        if (c.columnNames) expected.insert("FieldHeadersTabSheet");
        EXPECT_EQ(VisibleTabs(*form), expected) << c.loggedIn << c.permitted << c.source;
        EXPECT_EQ(form->EditPermission(), c.editable);
        // A braced list in a range-for needs one element type, so the casts bring the different
        // control classes to QWidget*.
        for (QWidget* w : {static_cast<QWidget*>(form->PopupOnQueuedCallsCheckBox),
                           static_cast<QWidget*>(form->PerformBlindXFerRadioButton),
                           static_cast<QWidget*>(form->NoTonesCheckBox),
                           static_cast<QWidget*>(form->FilterSearchEnterRadioButton),
                           static_cast<QWidget*>(form->Internal.Count), static_cast<QWidget*>(form->ColHdrsStringGrid)})
            EXPECT_EQ(w->isEnabled(), c.editable) << w->objectName().toStdString();
        // The server pages and the secondary sort follow only the login; the
        // logging page is always editable.
        EXPECT_EQ(form->Primary.NameRadioButton->isEnabled(), !c.loggedIn);
        // The other way round from the editable pages: the secondary sort can be changed while
        // nobody is logged in.
        EXPECT_EQ(form->SecondarySortGrid->isEnabled(), !c.loggedIn);
        EXPECT_TRUE(form->Primary.StatusPanel->isEnabled());
        if (c.loggingTab) {
            EXPECT_TRUE(form->DBLoggingCheckBox->isEnabled());
            // The log path is shown enabled, in the button face.
            EXPECT_TRUE(form->LogFilePathEdit->isEnabled());
            EXPECT_EQ(form->LogFilePathEdit->palette().color(QPalette::Base),
                      QApplication::palette().color(QPalette::Button));
        }
        // The form is not shown in this test, so isVisible would be false throughout. isVisibleTo
        // tells whether the group would appear if its page did.
        EXPECT_EQ(form->PhoneticSearchGroupBox->isVisibleTo(form->FilterSearchTabSheet), c.searchGroups);
        EXPECT_EQ(form->PageControl1->currentWidget(), form->GeneralTabSheet);
        EXPECT_EQ(TOperatorSettingsForm::HelpContext(form->PageControl1), 83);
        EXPECT_FALSE(form->ApplyBtn->isEnabled());
    }
}

// Nobody is logged in, so the pages cannot be edited. OK still closes with Accepted, but the empty
// call list shows that the steps of a logged-in Apply, such as "directories", did not run.
TEST_F(OperatorSettingsFormTest, LoggedOutOkClosesWithoutApplying)
{
    host_.loggedIn = false;
    auto form = Open();
    EXPECT_FALSE(form->AutoDialCheckBox->isEnabled());
    form->OkBtn->click();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_TRUE(host_.calls.empty());
}

// Apply goes through its steps in order and stops at the first check that fails, without undoing
// the steps before it. Two boxes mark how far it came: database logging is stored before any of
// these checks, and the no-tones setting after the general page's checks but before the wave files
// are looked at. Hence tonesApplied is false for the general page and true for the wave file rows.
TEST_F(OperatorSettingsFormTest, AFailedCheckShowsItsPageAndFocusAndKeepsEarlierSteps)
{
    Settings().LoggingOn = true;
    Settings().ContactSourceType = "DIRECT";
    Settings().AllowBrowseForWaveFile = true;
    // One file that passes and one that exists under a wrong ending. The third name used below,
    // gone.wav, is not created, so each wave file message has its own cause.
    const std::string wave = MakeFile("ok.wav");
    const std::string other = MakeFile("ring.wave");
    struct {
        const char* name;
        std::function<void(TOperatorSettingsForm&)> change;
        std::string message;
        const char* page;
        const char* focus;
        bool tonesApplied;
    } cases[] = {
        {"zero delay",
         [](TOperatorSettingsForm& f) {
             f.AutoDialCheckBox->click();
             // The right end of the backward bar: 10000 - 10000 is a delay of 0.
             f.DialDelayBar->setValue(10000);
         },
         "You cannot have an auto dial delay of 0 seconds.", "GeneralTabSheet", "DialDelayBar", false},
        {"no external access number", [](TOperatorSettingsForm& f) { f.ExtAccessFilterAlignEdit->clear(); },
         "You must specify an external access number.", "GeneralTabSheet", "ExtAccessFilterAlignEdit", false},
        {"no international number", [](TOperatorSettingsForm& f) { f.InternationalExternalAccessCheckBox->click(); },
         "You must specify an external access number.", "GeneralTabSheet", "InternationalExtAccessFilterAlignEdit",
         false},
        {"empty wave file", [](TOperatorSettingsForm& f) { f.WaveFileEdit->setText("  "); },
         "You must specify a wave file.", "TonesTabSheet", "WaveFileEdit", true},
        {"not a wave file", [&](TOperatorSettingsForm& f) { f.WaveFileEdit->setText(QString::fromStdString(other)); },
         "You have not specified a wave file.", "TonesTabSheet", "WaveFileEdit", true},
        {"missing wave file",
         [&](TOperatorSettingsForm& f) {
             // The first field gets a good file, so the refusal can only come from the reverted
             // one.
             f.WaveFileEdit->setText(QString::fromStdString(wave));
             f.RevertedWaveFileEdit->setText(QString::fromStdString((dir_ / "gone.wav").string()));
         },
         "The wave file you have specified does not exist.", "TonesTabSheet", "RevertedWaveFileEdit", true},
    };
    for (const auto& c : cases) {
        // The steps before a failed check stay in the settings, so a row would start with what the
        // row before it left. Both marker settings and the access number are put back for that
        // reason.
        Settings().ExternalAccessNo = "9";
        Settings().DatabaseLoggingOn = false;
        Settings().NoTonesWhenUnavailable = false;
        prompts_.calls.clear();
        auto form = Open();
        form->show();
        QApplication::setActiveWindow(form.get());
        // Starts on a page that no row expects, so ending up on the right page proves that the
        // failed check switched to it.
        form->PageControl1->setCurrentWidget(form->DisplayTabSheet);
        form->DBLoggingCheckBox->click();
        form->NoTonesCheckBox->click();
        c.change(*form);
        EXPECT_FALSE(form->ApplyChanges()) << c.name;
        // Exactly one box: the first failure ends Apply, and later checks add no message of their
        // own.
        EXPECT_EQ(prompts_.calls, std::vector<std::string>{"Info " + c.message + " /1"}) << c.name;
        EXPECT_EQ(form->PageControl1->currentWidget()->objectName().toStdString(), c.page) << c.name;
        // ASSERT leaves the test here if no widget has the focus, since the next line dereferences
        // it.
        ASSERT_TRUE(form->focusWidget()) << c.name;
        EXPECT_EQ(form->focusWidget()->objectName().toStdString(), c.focus) << c.name;
        EXPECT_TRUE(Settings().DatabaseLoggingOn) << c.name;
        EXPECT_EQ(Settings().NoTonesWhenUnavailable, c.tonesApplied) << c.name;
        // The button stays usable after a failure, so the user can correct the field and apply
        // again.
        EXPECT_TRUE(form->ApplyBtn->isEnabled()) << c.name;
    }
}

TEST_F(OperatorSettingsFormTest, WaveFilesPassByExtensionInAnyCase)
{
    Settings().AllowBrowseForWaveFile = true;
    auto form = Open();
    for (const char* name : {"a.wav", "b.WAV", "c.Wav"}) {
        // The blanks around the path are part of the test: the check ignores them when it looks at
        // the extension and for the file.
        form->WaveFileEdit->setText(QString::fromStdString(" " + MakeFile(name) + " "));
        EXPECT_TRUE(form->ValidateWaveFile(form->WaveFileEdit)) << name;
    }
    EXPECT_TRUE(prompts_.calls.empty());
    // Without browsing the fields are hidden and the settings left alone.
    Settings().AllowBrowseForWaveFile = false;
    Settings().QueuedWaveFile = "kept.wav";
    // A new form is needed, as the fields are hidden or shown while the form is filled.
    form = Open();
    EXPECT_FALSE(form->WaveFileEdit->isVisibleTo(form->TonesTabSheet));
    EXPECT_EQ(form->RingCheckBox->text().toStdString(), "Play a Ring Tone");
    // The name kept.wav belongs to no file made here, and Apply succeeds all the same: hidden
    // fields are neither checked nor stored.
    EXPECT_TRUE(form->ApplyChanges());
    EXPECT_EQ(Settings().QueuedWaveFile, "kept.wav");
}

TEST_F(OperatorSettingsFormTest, DelayLabelsAndSearchModes)
{
    auto form = Open();
    // Labels follow from 10000 minus the position: 4750 leaves 5250 ms, shown as "5.25 Seconds",
    // and 9000 leaves 1000 ms, shown in the singular. Zeros at the end of the fraction are
    // dropped.
    struct {
        int position;
        const char* label;
    } dial[] = {{10000, "0 Seconds"}, {0, "10 Seconds"}, {4750, "5.25 Seconds"}, {9000, "1 Second"},
                {7500, "2.5 Seconds"}};
    for (const auto& c : dial) {
        form->DialDelayBar->setValue(c.position);
        EXPECT_EQ(form->DialDelayLabel->text().toStdString(), c.label);
        EXPECT_EQ(form->PendingDialDelay(), 10000 - c.position);
    }
    // This bar runs forwards, so its position is the delay itself. Its labels have two blanks
    // before the unit, unlike those of the dial delay.
    struct {
        int position;
        const char* label;
    } search[] = {{1000, "1  Second"}, {2500, "2.5  Seconds"}, {5000, "5  Seconds"}};
    for (const auto& c : search) {
        form->AutoSearchTimeTrackBar->setValue(c.position);
        EXPECT_EQ(form->AutoSearchSecondsLabel->text().toStdString(), c.label);
    }

    // Both search settings off: key-press searching; AND searching moves it to a delay and back.
    Settings().EnterKeyBeginsSearching = false;
    Settings().DelaySearch = false;
    Settings().ContactSourceType = "DIRECT";
    form = Open();
    EXPECT_TRUE(form->KeypressSearchRadioButton->isChecked());
    EXPECT_FALSE(form->SearchDelayGroupBox->isEnabled());
    // AND searching cannot go with searching on each key press, so switching it on moves the
    // choice to the delay and disables the key-press button. The second click below brings the
    // earlier choice back.
    form->AndSearchingCheckBox->click();
    EXPECT_TRUE(form->DelaySearchRadioButton->isChecked());
    EXPECT_FALSE(form->KeypressSearchRadioButton->isEnabled());
    EXPECT_TRUE(form->SearchDelayGroupBox->isEnabled());
    form->AndSearchingCheckBox->click();
    EXPECT_TRUE(form->KeypressSearchRadioButton->isChecked());
    EXPECT_TRUE(form->KeypressSearchRadioButton->isEnabled());

    // The square shows the window-text colour while the box is off, and that is what is stored.
    Settings().SelectedSectionColourChange = true;
    Settings().SelectedSectionFontColour = 0x0000FF;
    form = Open();
    EXPECT_EQ(form->FontColour(), 0x0000FF);
    EXPECT_TRUE(form->ColourButton->isEnabled());
    form->ChangeFontColourCheckBox->click();
    EXPECT_FALSE(form->ColourButton->isEnabled());
    ASSERT_TRUE(form->ApplyChanges());
    EXPECT_FALSE(Settings().SelectedSectionColourChange);
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    // Packs the palette's colour as the settings store it, red lowest: red 1, green 2 and blue 3
    // would give 0x030201. The red chosen before is overwritten although the box is merely
    // switched off.
    EXPECT_EQ(Settings().SelectedSectionFontColour, text.red() | (text.green() << 8) | (text.blue() << 16));
}

TEST_F(OperatorSettingsFormTest, BrowseStartsInTheFieldsFolderElseTheProgramsFolder)
{
    Settings().AllowBrowseForWaveFile = true;
    auto form = Open();
    std::vector<std::string> asked;
    // Takes the place of the file dialog and notes what it was asked for. The filter has a bar of
    // its own, so a noted line reads title, two filter parts, folder and file name.
    form->PickWaveFile = [&](const std::string& title, const std::string& filter, const std::string& folder,
                             const std::string& file) {
        asked.push_back(title + "|" + filter + "|" + folder + "|" + file);
        return std::string("/chosen/ring.wav");
    };
    form->WaveFileEdit->setText(QString::fromStdString((dir_ / "old.wav").string()));
    form->BrowseButton->click();
    // The folder of this path does not exist, so browsing starts in the host's program folder,
    // /opt/console, but x.wav is still offered as the file name.
    form->RevertedWaveFileEdit->setText("/no/such/folder/x.wav");
    form->RevertedBrowseButton->click();
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "Select a wave file|Wave files (*.wav)|*.wav|" + dir_.string() + "|old.wav",
                         "Select a wave file|Wave files (*.wav)|*.wav|/opt/console|x.wav"}));
    EXPECT_EQ(form->WaveFileEdit->text().toStdString(), "/chosen/ring.wav");
}

TEST_F(OperatorSettingsFormTest, ServerPagesConnectByNameOrAddress)
{
    host_.loggedIn = false;
    Settings().ServerPortNo = 1859;
    // In each row, calls is what the link has noted, boxes what the user was told, stored the
    // server name in the settings afterwards and connectAfter whether Connect is enabled. Blanks
    // alone count as empty and never reach the link. The name " beta " is sent without its blanks
    // but stored with them. A failed connection stores nothing and leaves the button enabled for
    // another try.
    struct {
        const char* name;
        bool byAddress;
        std::string text;
        bool connected;
        int result;
        std::vector<std::string> calls;
        std::vector<std::string> boxes;
        std::string stored;
        bool connectAfter;
    } cases[] = {
        {"empty", false, "  ", false, 0, {}, {"Info You must specify the server you wish to connect to. /1"}, "", false},
        {"already connected", false, "alpha", true, 0, {},
         {"Info You are already connected to this server. /1"}, "", false},
        {"by name", false, " beta ", false, 0, {"name beta:1859"}, {}, " beta ", false},
        {"by address, connected elsewhere", true, "10.0.0.7", true, 0, {"disconnect", "address 10.0.0.7:1859"}, {},
         "10.0.0.7", false},
        {"cannot connect", false, "gamma", false, 1, {"name gamma:1859"}, {"Info Unable to connect to server. /1"}, "",
         true},
        {"not located", true, "10.9.9.9", false, 2, {"address 10.9.9.9:1859"},
         {"Info The server you have specified has not been located. /1"}, "", true},
    };
    for (const auto& c : cases) {
        Settings().ServerName.clear();
        host_.serverName = "alpha";
        // The form can ask the host or the link about the connection, so both must give the same
        // answer.
        host_.link.connected = host_.connected = c.connected;
        host_.link.connectResult = c.result;
        host_.link.calls.clear();
        prompts_.calls.clear();
        auto form = Open();
        (c.byAddress ? form->Primary.AddressRadioButton : form->Primary.NameRadioButton)->click();
        QLineEdit* edit = c.byAddress ? form->Primary.AddressEdit : form->Primary.NameEdit;
        edit->setText(QString::fromStdString(c.text));
        // The handler is called directly because a disabled button ignores clicks, and Connect is
        // disabled for the server already connected. This way its own check and message are
        // reached.
        form->ConnectButtonClick(form->Primary.ConnectButton);
        EXPECT_EQ(host_.link.calls, c.calls) << c.name;
        EXPECT_EQ(prompts_.calls, c.boxes) << c.name;
        EXPECT_EQ(Settings().ServerName, c.stored) << c.name;
        // Looked at just in the rows where a request went out; in the others the handler returned
        // before the button's state could change.
        if (!c.calls.empty()) EXPECT_EQ(form->Primary.ConnectButton->isEnabled(), c.connectAfter) << c.name;
    }
}

TEST_F(OperatorSettingsFormTest, ServerPagesConnectLogsEachRequestWithItsResultName)
{
    TConsoleLogSettings logs;
    logs.LoggingOn = true;
    logs.Location = (dir_ / "logs").string();
    // The log must be configured, switched on and opened before the handler runs, or there would
    // be no file to search.
    ctx_.Log.Configure(logs);
    ctx_.Log.SetLoggingOn(true);
    ctx_.Log.OpenLogs();
    // Logged in and connected: the logout and the disconnect come first.
    host_.link.loggedIn = true;
    host_.link.connected = host_.connected = true;
    // A result other than 0, so the last line carries a different name from the two successes
    // before it.
    host_.link.connectResult = 2;
    host_.serverName = "alpha";
    Settings().ServerPortNo = 1859;
    auto form = Open();
    form->Primary.NameEdit->setText("beta");
    form->ConnectButtonClick(form->Primary.ConnectButton);
    // Closed before reading, so nothing is left in a buffer when the files are searched.
    ctx_.Log.CloseLogs();
    std::stringstream all;
    // Gathers every file below the folder into one text, so the test does not depend on how the
    // log names or arranges its files.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "logs"))
        if (entry.is_regular_file()) all << std::ifstream(entry.path()).rdbuf();
    const std::string log = all.str();
    const std::string tag = "\"TOperatorSettingsForm.ConnectButtonClick\",";
    // Each request leaves one line before the call and one with the name of its result: 0 is
    // ICDRC_SUCCESS and 2 is ICDRC_NOSERVER. The lines are searched for one by one, so their order
    // in the log is not checked here.
    for (const std::string line :
         {"\"ICDAgentLogout\"", "\"ICDAgentLogout - ICDRC_SUCCESS\",\"Invoke: 77\"", "\"ICDDisconnect\"",
          "\"ICDDisconnect - ICDRC_SUCCESS\"", "\"ICDConnect(1,beta,1859)\"", "\"ICDConnect - ICDRC_NOSERVER\""})
        EXPECT_NE(log.find(tag + line), std::string::npos) << line << "\n" << log;
}

TEST_F(OperatorSettingsFormTest, ServerPagesFillLightAndFollowTheLogin)
{
    // A page has a single stored string for both of its fields. A dotted number selects the
    // address button and fills the address field, while "backup" goes to the name field of the
    // other page.
    Settings().ServerName = "10.1.2.3";
    Settings().ServerName2 = "backup";
    Settings().LastConnectedServer = "10.1.2.3";
    host_.connected = true;
    host_.serverName = "10.1.2.3";
    host_.loggedIn = true;
    auto form = Open();
    form->show();
    EXPECT_TRUE(form->Primary.AddressRadioButton->isChecked());
    EXPECT_EQ(form->Primary.AddressEdit->text().toStdString(), "10.1.2.3");
    EXPECT_TRUE(form->Primary.NameEdit->text().isEmpty());
    EXPECT_TRUE(form->Secondary.NameRadioButton->isChecked());
    EXPECT_EQ(form->Secondary.NameEdit->text().toStdString(), "backup");
    EXPECT_EQ(form->Primary.StatusLabel->text().toStdString(), "Active");
    EXPECT_TRUE(form->Primary.GreenLightImage->isVisibleTo(form->PrimaryServerTabSheet));
    EXPECT_EQ(form->Secondary.StatusLabel->text().toStdString(), "Not Active");
    // Logged in: nothing on the server pages but the status can be used.
    for (QWidget* w : {static_cast<QWidget*>(form->Primary.NameRadioButton),
                       static_cast<QWidget*>(form->Primary.AddressEdit),
                       static_cast<QWidget*>(form->Secondary.ActivateButton)})
        EXPECT_FALSE(w->isEnabled());

    // A logout while the dialog is open makes them usable.
    host_.loggedIn = false;
    // The form does not notice a change of login by itself; this call makes it ask the host again.
    // The name field stays disabled afterwards, because the address is the chosen kind.
    form->RefreshServerPages();
    EXPECT_TRUE(form->Primary.AddressEdit->isEnabled());
    EXPECT_FALSE(form->Primary.NameEdit->isEnabled());
    EXPECT_EQ(form->Primary.AddressEdit->text().toStdString(), "10.1.2.3");

    // The connected server's name in another case: no Connect, Activate instead.
    form->Secondary.NameEdit->setText("OTHER");
    EXPECT_TRUE(form->Secondary.ConnectButton->isEnabled());
    // While a connection can be made, Connect is the default button and Enter connects. Once it is
    // disabled, the default goes back to OK.
    EXPECT_TRUE(form->Secondary.ConnectButton->isDefault());
    form->Secondary.NameEdit->setText("10.1.2.3");
    // The text equals the name of the connected server, so there is nothing to connect to, but
    // this page can still be made the active one.
    EXPECT_FALSE(form->Secondary.ConnectButton->isEnabled());
    EXPECT_TRUE(form->Secondary.ActivateButton->isEnabled());
    EXPECT_TRUE(form->OkBtn->isDefault());

    // Server IP Address empties and disables the name field; back leaves it empty.
    form->Secondary.AddressRadioButton->click();
    EXPECT_TRUE(form->Secondary.NameEdit->text().isEmpty());
    EXPECT_FALSE(form->Secondary.NameEdit->isEnabled());
    form->Secondary.NameRadioButton->click();
    EXPECT_TRUE(form->Secondary.NameEdit->text().isEmpty());
    EXPECT_TRUE(form->Secondary.NameEdit->isEnabled());

    // Activate with only an address activates the address.
    form->Secondary.AddressRadioButton->click();
    form->Secondary.AddressEdit->setText("10.4.4.4");
    form->ActivateButtonClick(form->Secondary.ActivateButton);
    EXPECT_EQ(host_.calls, std::vector<std::string>{"activate alternate 10.4.4.4"});
    EXPECT_EQ(Settings().LastConnectedServer, "10.4.4.4");
    EXPECT_EQ(form->Primary.StatusLabel->text().toStdString(), "Not Active");
}

TEST_F(OperatorSettingsFormTest, HelpFollowsThePage)
{
    auto form = Open();
    // Pairs some pages with the help number expected for them. The numbers follow no order, so a
    // new page needs its own entry.
    struct {
        QWidget* page;
        int context;
    } pages[] = {{form->GeneralTabSheet, 83},       {form->CallTransfersTabSheet, 348}, {form->CallParkTabSheet, 336},
                 {form->TonesTabSheet, 160},        {form->DisplayTabSheet, 69},        {form->FilterSearchTabSheet, 357},
                 {form->PrimaryServerTabSheet, 97}, {form->AlternateServerTabSheet, 64}};
    for (const auto& p : pages) {
        form->PageControl1->setCurrentWidget(p.page);
        form->helpbtn->click();
        // The calls of all pages add up in one vector, so the last entry is the one that belongs
        // to this click.
        EXPECT_EQ(host_.calls.back(), "help " + std::to_string(p.context));
    }
    // The form as a whole has a number different from those of the pages above.
    EXPECT_EQ(TOperatorSettingsForm::HelpContext(form.get()), 94);
}

// Opens the dialog with every page showing, saves a picture of each and checks that its texts are
// drawn in full.
TEST_F(OperatorSettingsFormTest, ScreenshotsOfThePages)
{
    // Logging with the DIRECT source brings in the logging page, and AllowColumnNameChange the
    // field headers page. Without them the list of fifteen tabs below would not match.
    Settings().LoggingOn = true;
    Settings().ContactSourceType = "DIRECT";
    Settings().AllowBrowseForWaveFile = true;
    Settings().AllowCallParking = true;
    Settings().ServerName = "obrantis-host";
    Settings().LastConnectedServer = "obrantis-host";
    Settings().GeneralLogLocation = "/var/log/console/";
    Settings().GeneralLogFile = "OPRlog.txt";
    Settings().AllowColumnNameChange = true;
    ctx_.Queues = std::make_unique<TQueuesList>(ctx_);
    ctx_.Queues->AddQueue("QUE1", "Sales", "Logged In", 0);
    // Gives one queue a colour unlike the other's, orange with red in the lowest byte, so the
    // queue page has a coloured cell to draw.
    ctx_.Queues->AddQueue("QUE2", "Support", "Logged In", 0)->Colour->IndicatorColour = 0x00A0FF;
    host_.connected = true;
    host_.serverName = "obrantis-host";
    auto form = Open();
    form->show();
    using namespace console::testing;
    EXPECT_EQ(Tabs(*form->PageControl1->tabBar()),
              (std::vector<std::string>{"General", "Call Transfers", "Call Park", "Tones", "Queued Calls", "Display",
                                        "Internal Directory", "External Directory", "Alternate Numbers", "Field Headers",
                                        "Secondary Sort", "Filter Search", "Primary Server", "Alternate Server",
                                        "Logging"}));
    // Each page: every text of its controls drawn where the control stands,
    // none cut; OK the default, Apply waiting for a change.
    for (int i = 0; i < form->PageControl1->count(); ++i) {
        // The page must be the current one before the picture is taken, since a tab widget shows
        // one page at a time.
        form->PageControl1->setCurrentIndex(i);
        QWidget* page = form->PageControl1->widget(i);
        const QImage shot = Shot(*form, "preferences-" + page->objectName() + ".png");
        SCOPED_TRACE(page->objectName().toStdString());
        std::vector<std::string> texts;
        for (const TShownText& t : ShownTexts(*page)) texts.push_back(t.Text);
        // Without this, a page that yielded no texts would pass the next check with nothing
        // compared.
        EXPECT_FALSE(texts.empty());
        // NotDrawn returns the texts it could not find in the picture, so an empty result is the
        // good one and a failure lists the culprits.
        EXPECT_EQ(NotDrawn(*form, shot, texts), std::vector<std::string>{});
        EXPECT_EQ(ClippedTexts(*page), std::vector<std::string>{});
        EXPECT_TRUE(form->OkBtn->isDefault());
        // Turning the pages must not count as a change of the settings.
        EXPECT_FALSE(form->ApplyBtn->isEnabled());
        EXPECT_TRUE(form->CancelBtn->isEnabled());
    }
}

namespace {

// Gives the entries from top to bottom, so comparing the result checks the order as well as the
// content.
std::vector<std::string> Texts(const QListWidget* list)
{
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
    return texts;
}

// findText gives the index of the entry, or -1 if there is none; its default match is exact and
// heeds the case.
bool Offers(const QComboBox* box, const std::string& text) { return box->findText(QString::fromStdString(text)) >= 0; }

bool Lists(const QListWidget* list, const std::string& text)
{
    const std::vector<std::string> texts = Texts(list);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Replaces the whole selection with the named entries. An ASSERT in a helper leaves just the
// helper, so a missing entry is reported and the test goes on with those selected so far.
void Select(QListWidget* list, std::initializer_list<const char*> texts)
{
    list->clearSelection();
    for (const char* text : texts) {
        const auto found = list->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text;
        found.front()->setSelected(true);
        // The Select flag makes the entry current without dropping the others. The last name given
        // ends up as the current entry.
        list->setCurrentItem(found.front(), QItemSelectionModel::Select);
    }
}

}  // namespace

TEST_F(OperatorSettingsFormTest, DirectoryPagesOfferTheirColumnsByTheRules)
{
    auto form = Open();
    const auto& in = form->Internal;
    const auto& ex = form->External;
    // Where a column may be offered: the three column lists, the search fields and the default
    // order. These are separate permissions; Keyword can be searched by but not displayed, and
    // Title the other way round.
    struct {
        const char* column;
        bool intList, extList, altList, search, order;
    } rules[] = {
        {"Keyword", false, false, false, true, false},
        {"Type", false, true, true, false, false},
        {"Title", true, true, true, false, false},
        {"Email", true, true, true, true, true},
    };
    for (const auto& r : rules) {
        // A column on offer stands in either of the two lists, depending on the stored choice, so
        // being in one of them is enough.
        const auto anywhere = [&](const TOperatorSettingsForm::TColumnsGroup& g) {
            return Lists(g.Available, r.column) || Lists(g.Display, r.column);
        };
        EXPECT_EQ(anywhere(in.Columns), r.intList) << r.column;
        EXPECT_EQ(anywhere(ex.Columns), r.extList) << r.column;
        EXPECT_EQ(anywhere(form->Alternate), r.altList) << r.column;
        for (const auto* page : {&in, &ex}) {
            for (QComboBox* box : page->Search) EXPECT_EQ(Offers(box, r.column), r.search) << r.column;
            EXPECT_EQ(Offers(page->DefaultOrder, r.column), r.order) << r.column;
        }
    }
    // The stored lists in their order, taken out of "Available", which is sorted.
    EXPECT_EQ(Texts(in.Columns.Display),
              (std::vector<std::string>{"Number", "Last Name", "First Name", "Department", "Job Title"}));
    EXPECT_FALSE(Lists(in.Columns.Available, "Number"));
    std::vector<std::string> available = Texts(in.Columns.Available);
    EXPECT_TRUE(std::is_sorted(available.begin(), available.end()));
    EXPECT_EQ(Texts(form->AlternateOrderListBox),
              (std::vector<std::string>{"Business 1", "Business 2", "Home", "Mobile", "Fax", "Pager", "Assistant",
                                        "Alternate"}));
    EXPECT_EQ(in.Count->currentText().toStdString(), "6");
    EXPECT_EQ(ex.Count->currentText().toStdString(), "3");
    // The external page uses three search fields, so index 3, the fourth, is the first one
    // disabled.
    EXPECT_FALSE(ex.Search[3]->isEnabled());
    EXPECT_EQ(in.DefaultOrder->currentText().toStdString(), "Last Name");
    EXPECT_TRUE(in.DefaultOrder->isEnabled());  // the console's own contacts

    Settings().ContactSourceType = "DIRECT";
    form = Open();
    // With the DIRECT source the order can be seen but not changed.
    EXPECT_FALSE(form->Internal.DefaultOrder->isEnabled());
}

TEST_F(OperatorSettingsFormTest, ColumnsMoveByButtonsAndDrags)
{
    auto form = Open();
    auto& g = form->Internal.Columns;
    Select(g.Available, {"Email", "Company"});
    // Selecting in code is not a click, so the handler is called by hand to bring the move buttons
    // up to date.
    form->ListBoxClick(g.Available);
    ASSERT_TRUE(g.AddSelected->isEnabled());
    g.AddSelected->click();
    // The moved columns are appended in the order of the "Available" list, not in that of the
    // selection: Company comes before Email although Email was selected first.
    EXPECT_EQ(Texts(g.Display), (std::vector<std::string>{"Number", "Last Name", "First Name", "Department",
                                                           "Job Title", "Company", "Email"}));
    EXPECT_TRUE(g.Available->selectedItems().isEmpty());
    // Back to "Available": to its alphabetical place.
    Select(g.Display, {"Email"});
    form->ListBoxClick(g.Display);
    g.RemoveSelected->click();
    std::vector<std::string> available = Texts(g.Available);
    EXPECT_TRUE(std::is_sorted(available.begin(), available.end()));
    EXPECT_TRUE(Lists(g.Available, "Email"));

    // Within "Displayed": the moved column goes where it is dropped.
    Select(g.Display, {"Company"});
    EXPECT_TRUE(form->ListBoxDragOver(g.Display, g.Display));
    // The last argument is the row dropped on; 0 puts the column in front of all others.
    form->ListBoxDragDrop(g.Display, g.Display, 0);
    EXPECT_EQ(Texts(g.Display).front(), "Company");
    // Move buttons: up disabled on the first, down moves it one place.
    form->ListBoxClick(g.Display);
    EXPECT_FALSE(g.MoveUp->isEnabled());
    ASSERT_TRUE(g.MoveDown->isEnabled());
    g.MoveDown->click();
    EXPECT_EQ(Texts(g.Display)[1], "Company");
    // From "Available" to "Displayed" by a drag; the order list takes no drags from other lists.
    Select(g.Available, {"Email"});
    EXPECT_TRUE(form->ListBoxDragOver(g.Display, g.Available));
    EXPECT_FALSE(form->ListBoxDragOver(form->AlternateOrderListBox, form->Alternate.Display));
    // The row counts just for moves within one list. A column from "Available" goes to the end
    // even though row 3 is given.
    form->ListBoxDragDrop(g.Display, g.Available, 3);
    EXPECT_EQ(Texts(g.Display).back(), "Email");
    // The alternate order list within itself.
    form->AlternateOrderListBox->setCurrentRow(7);
    EXPECT_TRUE(form->ListBoxDragOver(form->AlternateOrderListBox, form->AlternateOrderListBox));
    // Row 7 is the last of the eight entries and moves to the top. It stays the current one, which
    // is why moving up is disabled and moving down is not.
    form->ListBoxDragDrop(form->AlternateOrderListBox, form->AlternateOrderListBox, 0);
    EXPECT_EQ(Texts(form->AlternateOrderListBox).front(), "Alternate");
    EXPECT_FALSE(form->AltOrderMoveUpSpeedButton->isEnabled());
    EXPECT_TRUE(form->AltOrderMoveDownSpeedButton->isEnabled());

    ASSERT_TRUE(form->ApplyChanges());
    // The alternate number order changed as well, but it has no flag among the five; its result is
    // checked in the settings below.
    EXPECT_EQ(host_.directoryChanges, (std::array<bool, 5>{false, true, false, false, false}));
    const TDisplayColumnList& shown = Settings().InternalDisplayColumns;
    // The five stored columns with Company and Email added. Company is at 1 because it was moved
    // to the front and then down by one.
    ASSERT_EQ(shown.Count(), 7);
    EXPECT_EQ(shown.Items(1)->HeaderText, "Company");
    EXPECT_EQ(shown.Items(6)->HeaderText, "Email");
    EXPECT_EQ(Settings().AlternateNoOrder.Items(0)->HeaderText, "Alternate");
    EXPECT_EQ(Settings().AlternateNoOrder.Count(), 8);
}

TEST_F(OperatorSettingsFormTest, WithADirectDatabaseOnlyItsColumnsMove)
{
    Settings().ContactSourceType = "DIRECT";
    auto form = Open();
    auto& g = form->External.Columns;
    // "Add all" follows the same limit as single moves: a column the direct database cannot show
    // stays where it is.
    g.AddAll->click();
    // Only what the direct database can show moved; the rest stays, drawn grey.
    EXPECT_TRUE(Lists(g.Display, "Email"));
    EXPECT_TRUE(Lists(g.Display, "Type"));
    EXPECT_TRUE(Lists(g.Available, "Initials"));
    EXPECT_TRUE(Lists(g.Available, "Middle Name"));
    const QListWidgetItem* initials = g.Available->findItems("Initials", Qt::MatchExactly).front();
    // An entry has a foreground value just when a colour of its own was set, so a valid one marks
    // the greyed columns.
    EXPECT_TRUE(initials->data(Qt::ForegroundRole).isValid());
    Select(g.Available, {"Initials"});
    form->ListBoxClick(g.Available);
    // The column can be selected, but neither the button nor a drag will take it.
    EXPECT_FALSE(g.AddSelected->isEnabled());
    EXPECT_FALSE(form->ListBoxDragOver(g.Display, g.Available));
}

TEST_F(OperatorSettingsFormTest, DirectoryChecksShowTheirPageAndField)
{
    // Everything removed from "Displayed".
    {
        // This form lives in its own block and is gone before the next part opens another one.
        auto form = Open();
        form->show();
        QApplication::setActiveWindow(form.get());
        form->External.Columns.RemoveAll->click();
        EXPECT_FALSE(form->ApplyChanges());
        EXPECT_EQ(prompts_.calls,
                  std::vector<std::string>{"Info You must display at least one item of\r\nexternal contact information. /1"});
        EXPECT_EQ(form->PageControl1->currentWidget(), form->ExternalDirectoryTabSheet);
        EXPECT_EQ(form->focusWidget(), form->External.Columns.Available);
        // The list gets a current row too, so the user can pick a column from the keyboard
        // straight away.
        EXPECT_EQ(form->External.Columns.Available->currentRow(), 0);
    }
    // Search fields 1 and 3 on one column: refused at field 3; with two fields, field 3 is not compared.
    struct {
        int count;
        bool accepted;
    } cases[] = {{6, false}, {2, true}};
    for (const auto& c : cases) {
        prompts_.calls.clear();
        auto form = Open();
        form->show();
        QApplication::setActiveWindow(form.get());
        auto& page = form->Internal;
        // The entries of the box start at 1, so a count of 6 is at index 5.
        page.Count->setCurrentIndex(c.count - 1);
        // Called by hand so that the form takes over the new count whether or not setting the
        // index in code has told it.
        form->NoOfSearchFieldsComboBoxChange(page.Count);
        // Fields 1 and 3 get the same column and field 2 another one. With six fields, field 3
        // repeats field 1 and is refused; with two, field 3 is out of use.
        for (int field : {0, 2}) page.Search[static_cast<size_t>(field)]->setCurrentText("Last Name");
        page.Search[1]->setCurrentText("Email");
        EXPECT_EQ(form->ApplyChanges(), c.accepted) << c.count;
        if (c.accepted) {
            EXPECT_TRUE(prompts_.calls.empty());
            EXPECT_TRUE(host_.directoryChanges[4]);
            EXPECT_EQ(Settings().InternalSearchColumns.FieldCount, 2);
            EXPECT_EQ(Settings().InternalSearchColumns.Names[1], "Email");
            // A field beyond the count keeps its choice.
            EXPECT_EQ(Settings().InternalSearchColumns.Names[2], "Last Name");
        } else {
            EXPECT_EQ(prompts_.calls,
                      std::vector<std::string>{"Info You have already used the \"Last Name\" search field. /1"});
            EXPECT_EQ(form->PageControl1->currentWidget(), form->InternalDirectoryTabSheet);
            EXPECT_EQ(form->focusWidget(), page.Search[2]);
        }
    }
    // A new default order counts as a change of the order.
    auto form = Open();
    form->Internal.DefaultOrder->setCurrentText("Department");
    ASSERT_TRUE(form->ApplyChanges());
    // The last row above already stored its search fields, so this form starts with them and finds
    // no change there; only the order flag is set.
    EXPECT_EQ(host_.directoryChanges, (std::array<bool, 5>{true, false, false, false, false}));
    EXPECT_EQ(Settings().InternalSearchColumns.GetDefaultColumn()->HeaderText, "Department");
}

// Queue colours: a colour chosen and cancelled leaves the applied one; one
// chosen and applied reaches the queue line and the settings; restoring
// gives every queue the queued-calls list's colour.
TEST_F(OperatorSettingsFormTest, QueueColoursApplyOrDropWithTheDialog)
{
    // The colour a queue shows as long as none was chosen for it. The form compares with it when
    // it decides whether there is anything to restore.
    window_.queuedListColour = 0xFFFFFF;
    ctx_.Queues = std::make_unique<TQueuesList>(ctx_);
    TQueueObject* sales = ctx_.Queues->AddQueue("QUE1", "Sales", "Logged In", 0);
    TQueueObject* support = ctx_.Queues->AddQueue("QUE2", "Support", "Logged In", 0);
    ASSERT_TRUE(sales && support);
    auto pick = [](int32_t) { return 0x0000FF; };

    auto form = Open();
    form->PickColour = pick;
    // Column first, then row, both counted from 1 in the grid, so row 2 is the second queue. The
    // drawing function takes them in the same order.
    EXPECT_EQ(form->QueueCallColoursGridCellLoaded(1, 2), "Support");
    form->QueueCallColoursGridButtonClick(1);
    EXPECT_EQ(form->QueueCallColoursGridGetDrawInfo(2, 1), 0x0000FF);
    EXPECT_TRUE(form->RestoreDefColoursButton->isEnabled());
    form->CancelBtn->click();
    // Until Apply the chosen colour lives in the form, so Cancel leaves the queue itself as it
    // was.
    EXPECT_EQ(sales->Colour->CurrentColour, 0xFFFFFF);
    form = Open();
    EXPECT_EQ(form->QueueCallColoursGridGetDrawInfo(2, 1), 0xFFFFFF);
    EXPECT_FALSE(form->RestoreDefColoursButton->isEnabled());

    form->PickColour = pick;
    form->QueueCallColoursGridButtonClick(2);
    ASSERT_TRUE(form->ApplyChanges());
    // Apply came first, so Cancel has nothing left to take back.
    form->CancelBtn->click();
    EXPECT_EQ(support->Colour->CurrentColour, 0x0000FF);
    // ASSERT protects the next line, which dereferences the entry.
    ASSERT_NE(Settings().QueueCallColours.Find("QUE2"), nullptr);
    EXPECT_EQ(Settings().QueueCallColours.Find("QUE2")->IndicatorColour, 0x0000FF);

    form = Open();
    EXPECT_EQ(form->QueueCallColoursGridGetDrawInfo(2, 2), 0x0000FF);
    ASSERT_TRUE(form->RestoreDefColoursButton->isEnabled());
    form->RestoreDefColoursButton->click();
    EXPECT_FALSE(form->RestoreDefColoursButton->isEnabled());
    ASSERT_TRUE(form->ApplyChanges());
    EXPECT_EQ(support->Colour->CurrentColour, 0xFFFFFF);
    // Restoring keeps the queue's entry in the settings and gives it the default colour; the entry
    // is not removed.
    EXPECT_EQ(Settings().QueueCallColours.Find("QUE2")->IndicatorColour, 0xFFFFFF);
}

TEST_F(OperatorSettingsFormTest, HeaderNamesAreCheckedAndReachTheOtherPages)
{
    Settings().AllowColumnNameChange = true;
    // Finds a column's row by its default name in grid column 0; column 1 holds the display text.
    // A name that was not changed stands in both, so matches outside column 0 are passed over.
    // Gives -1 if there is none.
    const auto row = [](TOperatorSettingsForm& f, const char* column) {
        const auto found = f.ColHdrsStringGrid->findItems(column, Qt::MatchExactly);
        for (QTableWidgetItem* item : found)
            if (item->column() == 0) return item->row();
        return -1;
    };
    // The renames are entered in order and then checked together. Names are compared without
    // regard to case: "MOBILE" counts as Mobile's default and "cell" as the "Cell" entered before
    // it, and the later of the two is the one shown. A null shownColumn skips the checks of page
    // and cell.
    struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> renames;
        std::string message;
        const char* shownColumn;
    } cases[] = {
        {"another column's default", {{"Home", "Mobile"}},
         "Info You cannot use default field header text.\rPlease enter another field header display text. /1", "Home"},
        {"in capitals", {{"Home", "MOBILE"}},
         "Info You cannot use default field header text.\rPlease enter another field header display text. /1", "Home"},
        {"twice", {{"Mobile", "Cell"}, {"Pager", "cell"}},
         "Info Field header display text must be unique.\rPlease enter display text that is not in use. /1", "Pager"},
        {"empty", {{"Email", " "}}, "Info You must specify a field header display name. /1", nullptr},
    };
    for (const auto& c : cases) {
        prompts_.calls.clear();
        auto form = Open();
        form->show();
        QApplication::setActiveWindow(form.get());
        for (const auto& [column, text] : c.renames) form->ColHdrsStringGrid->item(row(*form, column), 1)->setText(text);
        // Text set in the grid is an edit waiting to be checked; it has not reached the catalogue
        // yet.
        EXPECT_TRUE(form->HeaderEditsPending());
        EXPECT_FALSE(form->ApplyChanges()) << c.name;
        EXPECT_EQ(prompts_.calls, std::vector<std::string>{c.message}) << c.name;
        if (c.shownColumn) {
            EXPECT_EQ(form->PageControl1->currentWidget(), form->FieldHeadersTabSheet) << c.name;
            EXPECT_EQ(form->ColHdrsStringGrid->currentRow(), row(*form, c.shownColumn)) << c.name;
            EXPECT_EQ(form->ColHdrsStringGrid->currentColumn(), 1) << c.name;
        }
    }
    // The refused names, this one included, left the catalogue untouched.
    EXPECT_EQ(catalogues_->AlternateColumns.FindByDefaultText("Home")->HeaderText, "Home");

    // A new name shows on the directory pages once the page is left, and is applied.
    auto form = Open();
    form->PageControl1->setCurrentWidget(form->FieldHeadersTabSheet);
    form->ColHdrsStringGrid->item(row(*form, "Last Name"), 1)->setText("Surname");
    EXPECT_TRUE(form->RestoreDefaultHdrsButton->isEnabled());
    // Leaving the page is what takes the edits over into the form's other pages, so none are
    // pending afterwards. The catalogue gets the name later, at Apply.
    form->PageControl1->setCurrentWidget(form->InternalDirectoryTabSheet);
    EXPECT_FALSE(form->HeaderEditsPending());
    EXPECT_TRUE(Lists(form->Internal.Columns.Display, "Surname"));
    EXPECT_EQ(form->Internal.DefaultOrder->currentText().toStdString(), "Surname");
    EXPECT_EQ(form->SecondarySortGridCellLoaded(2, 1), "Surname");
    ASSERT_TRUE(form->ApplyChanges());
    // Looked up by the default text, which a rename does not change, so the column is found under
    // its old name.
    EXPECT_EQ(catalogues_->Columns.FindByDefaultText("Last Name")->HeaderText, "Surname");
    // In the grid, Enter is OK and Escape is Cancel.
    QTest::keyClick(form->ColHdrsStringGrid, Qt::Key_Return);
    EXPECT_EQ(form->result(), QDialog::Accepted);
    form = Open();
    form->show();
    // Rejected is 0, the result a new dialog starts with. Set to Accepted first, it can only
    // become Rejected through the Escape.
    form->setResult(QDialog::Accepted);
    QTest::keyClick(form->ColHdrsStringGrid, Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    // Enter typed into the cell being edited is OK too, with the typed name.
    form = Open();
    form->show();
    QApplication::setActiveWindow(form.get());
    form->PageControl1->setCurrentWidget(form->FieldHeadersTabSheet);
    QTableWidgetItem* cell = form->ColHdrsStringGrid->item(row(*form, "First Name"), 1);
    form->ColHdrsStringGrid->setCurrentItem(cell);
    form->ColHdrsStringGrid->editItem(cell);
    // Lets the cell editor open and take the focus, so that it can be fetched as the focus widget.
    QApplication::processEvents();
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    // If the grid still had the focus, the keys would go to it and the test would repeat the case
    // above instead of typing into the cell.
    ASSERT_NE(editor, form->ColHdrsStringGrid);
    // Selects the old name, so the typed one replaces it.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "Given Name");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(catalogues_->Columns.FindByDefaultText("First Name")->HeaderText, "Given Name");
    // Escape typed there is Cancel: the typed name goes.
    form = Open();
    form->show();
    QApplication::setActiveWindow(form.get());
    form->PageControl1->setCurrentWidget(form->FieldHeadersTabSheet);
    cell = form->ColHdrsStringGrid->item(row(*form, "First Name"), 1);
    form->ColHdrsStringGrid->setCurrentItem(cell);
    form->ColHdrsStringGrid->editItem(cell);
    QApplication::processEvents();
    editor = QApplication::focusWidget();
    ASSERT_NE(editor, form->ColHdrsStringGrid);
    QTest::keyClicks(editor, "Forename");
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    // The name from the round before is still there: "Forename" was typed but went with the
    // editor.
    EXPECT_EQ(catalogues_->Columns.FindByDefaultText("First Name")->HeaderText, "Given Name");
}

TEST_F(OperatorSettingsFormTest, SecondarySortWorksOnCopiesUntilApplied)
{
    // The grid can be used just while nobody is logged in, so the test needs this before Open.
    host_.loggedIn = false;
    // The name hides the namespace of the same name in this function. It refers to the list the
    // console uses, while copies below is the form's own.
    TSecondarySortList& console = catalogues_->SecondarySorts;
    auto form = Open();
    TSecondarySortList& copies = form->SecondarySortWorkingList();
    ASSERT_EQ(copies.Count(), console.Count());
    EXPECT_FALSE(form->RestoreDefSortButton->isEnabled());
    // The drop-down never offers the row's own column.
    for (int r = 1; r <= copies.Count(); ++r) {
        const std::vector<std::string> entries = form->SecondarySortGridComboEntries(r);
        // One entry per column, less the row's own: a column as its own second sort key would
        // decide nothing.
        EXPECT_EQ(static_cast<int>(entries.size()), copies.Count() - 1);
        EXPECT_EQ(std::count(entries.begin(), entries.end(), form->SecondarySortGridCellLoaded(1, r)), 0) << r;
    }
    // Through the grid's model, as the drop-down sets it (typed in another case).
    const int email = copies.IndexOfDefaultText("Email");
    ASSERT_GE(email, 0);
    QAbstractItemModel* model = form->SecondarySortGrid->model();
    // The model counts from 0 and the grid functions from 1, so model cell (email, 1) is grid
    // column 2, row email + 1. A known name in another case is accepted and shown in the
    // catalogue's spelling; an unknown one is refused with false.
    EXPECT_TRUE(model->setData(model->index(email, 1), "department", Qt::EditRole));
    EXPECT_EQ(form->SecondarySortGridCellLoaded(2, email + 1), "Department");
    EXPECT_FALSE(model->setData(model->index(email, 1), "Nothing Like It", Qt::EditRole));
    EXPECT_TRUE(form->RestoreDefSortButton->isEnabled());
    // The console's list still has Email's default, since so far just the copy was changed.
    EXPECT_EQ(console.Items(email)->SecondarySortColumn->DefaultHeaderText, "Last Name");
    ASSERT_TRUE(form->ApplyChanges());
    EXPECT_EQ(console.Items(email)->SecondarySortColumn->DefaultHeaderText, "Department");

    form = Open();
    EXPECT_TRUE(form->RestoreDefSortButton->isEnabled());
    form->RestoreDefSortButton->click();
    EXPECT_EQ(form->SecondarySortGridCellLoaded(2, email + 1), "Last Name");
    // Last Name is the default second key of Email but cannot be its own, so its default is
    // Company.
    const int last = form->SecondarySortWorkingList().IndexOfDefaultText("Last Name");
    EXPECT_EQ(form->SecondarySortWorkingList().Items(last)->SecondarySortColumn->DefaultHeaderText, "Company");
    ASSERT_TRUE(form->ApplyChanges());
    EXPECT_EQ(console.Items(email)->SecondarySortColumn->DefaultHeaderText, "Last Name");

    // Logged in: the grid is disabled and "Restore Defaults" stays so.
    console.SetSecondarySort("Email", "Department");
    host_.loggedIn = true;
    form = Open();
    EXPECT_FALSE(form->SecondarySortGrid->isEnabled());
    EXPECT_FALSE(form->RestoreDefSortButton->isEnabled());
}

// The form's captions from the language file, except those the form keeps.
TEST_F(OperatorSettingsFormTest, TranslatorLeavesTheFixedCaptions)
{
    const std::filesystem::path path = dir_ / "console.sib";
    // Each line has the control's name, the English and the French text, parted by tabs. Several
    // controls the form keeps for itself have a French text too, so the checks below can tell that
    // it was passed over.
    std::ofstream(path) << "[languages]\nEnglish\nFrench\n"
                           "[form TOperatorSettingsForm]\n"
                           "TOperatorSettingsForm\tPreferences\tPréférences\n"
                           "OkBtn\t&OK\t&Valider\n"
                           "GeneralTabSheet\tGeneral\tGénéral\n"
                           "AutoDialCheckBox\tAuto Dial\tNumérotation auto\n"
                           "PhoneticSearchGroupBox\t When Searching Names \t Recherche des noms \n"
                           "IntAddSelectedButton\t>\t»\n"
                           "BrowseButton\t...\t…\n"
                           "DialDelayLabel\tx\ty\n"
                           "ScaleLabel1\t1\tun\n"
                           "AutoDialGroupBox\t \tz\n";
    TLanguageFile file;
    std::string error;
    ASSERT_TRUE(file.Load(path.string(), error)) << error;
    // Built without Open, because the translation has to come before SetEnvironment, which writes
    // texts that depend on the settings.
    auto form = std::make_unique<TOperatorSettingsForm>(ctx_, host_);
    // Index 1 is the second entry of [languages], French.
    form->Translate(&file, 1);
    form->SetEnvironment();
    EXPECT_EQ(form->windowTitle().toStdString(), "Préférences");
    EXPECT_EQ(form->OkBtn->text().toStdString(), "&Valider");
    EXPECT_EQ(form->PageControl1->tabText(0).toStdString(), "Général");
    EXPECT_EQ(form->AutoDialCheckBox->text().toStdString(), "Numérotation auto");
    EXPECT_EQ(form->PhoneticSearchGroupBox->title().toStdString(), " Recherche des noms ");
    EXPECT_EQ(form->Internal.Columns.AddSelected->text().toStdString(), ">");
    EXPECT_EQ(form->BrowseButton->text().toStdString(), "...");
    // The label shows the dial delay, worked out from the setting, so neither text of the file
    // appears.
    EXPECT_EQ(form->DialDelayLabel->text().toStdString(), "2 Seconds");
    // Fetched by its object name, the same name the language file uses as its key.
    EXPECT_EQ(form->findChild<QLabel*>("ScaleLabel1")->text().toStdString(), "1");
    EXPECT_EQ(form->AutoDialGroupBox->title().toStdString(), " ");
    // Without a file the built-in wording stays.
    auto english = Open();
    english->Translate(nullptr, 1);
    EXPECT_EQ(english->OkBtn->text().toStdString(), "&OK");
}
