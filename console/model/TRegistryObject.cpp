/*
 * Loads and saves the console's settings in a registry file. Tables of TSettingDef tie value names
 * to fields of TRegistryObject, and TReader::ReadAll and TWriter::WriteAll both walk them, so a
 * plain setting is described once for both directions. Lists of varying length, such as display
 * columns and queue colours, have their own loops in ReadSettings and WriteSettings. The
 * constructor puts the defaults in place, ReadRegistrySettings then overwrites those that have
 * stored values, and FillEmptyDisplayLists completes the column lists. Standard exceptions met
 * while reading or writing are logged instead of reaching the caller.
 */
#include "console/model/TRegistryObject.h"

#include "console/model/base/ConsoleText.h"
#include "console/model/base/TStringConstants.h"

#include "common/platform/ProgramFolder.h"
#include "common/platform/TRegistryData.h"
#include "common/platform/TRegistryFile.h"

#include <charconv>
#include <stdexcept>
#include <variant>

namespace console {

namespace {

using TRef = std::variant<std::string*, int32_t*, bool*>;

// The kind decides both the registry type and the conversion: kInteger uses a DWord, while the
// others, booleans included, are stored as text. It must agree with the pointer type that ref
// returns, since std::get throws when the variant holds another one. Trimming happens on reading;
// writing stores the field as it stands.
enum class TKind { kString, kTrimmed, kInteger, kBoolean, kTrimmedBoolean, kLogLocation, kColour };

// One row of a settings table. ref receives the object at run time, so the static tables hold no
// addresses and serve whichever TRegistryObject is passed in.
struct TSettingDef {
    const char* name;
    TKind kind;
    // False makes WriteAll pass the row over, so the value is read when present but not saved.
    bool writeBack;
    TRef (*ref)(TRegistryObject&);
    int colour = -1;                              // kColour: index of "ColorA" .. "ColorP"
    void (*afterRead)(TRegistryObject&) = nullptr;  // runs after the value's turn, read or not
};

// The lambdas capture nothing and so convert to the plain function pointer in ref. The field has
// to fit the macro: a string for STR and TRIM, an int32_t for INT, a bool for BOOL and TBOOL.
#define STR(name, field) {name, TKind::kString, true, [](TRegistryObject& r) -> TRef { return &r.field; }}
#define TRIM(name, field) {name, TKind::kTrimmed, true, [](TRegistryObject& r) -> TRef { return &r.field; }}
#define INT(name, field) {name, TKind::kInteger, true, [](TRegistryObject& r) -> TRef { return &r.field; }}
#define BOOL(name, field) {name, TKind::kBoolean, true, [](TRegistryObject& r) -> TRef { return &r.field; }}
#define TBOOL(name, field) {name, TKind::kTrimmedBoolean, true, [](TRegistryObject& r) -> TRef { return &r.field; }}
// Copies a finished row and clears its writeBack, so it can wrap the row macros above.
#define NOWRITE(def) [] { TSettingDef d = def; d.writeBack = false; return d; }()
// Takes the address of one CustomColours entry, so that entry must exist before the row is used;
// SetDefaults creates all sixteen.
#define COLOUR(letter, index) \
    {"Color" letter, TKind::kColour, true, [](TRegistryObject& r) -> TRef { return &r.CustomColours[index]; }, index}

// The table is built on first use and shared afterwards. Row order is the order of reading and
// writing, which counts because a value that fails stops the run and leaves the later rows
// untouched.
const std::vector<TSettingDef>& DefaultsKey()
{
    static const std::vector<TSettingDef> defs = {
        TRIM("Server Name", ServerName),
        INT("Server Port No.", ServerPortNo),
        TRIM("Server Name 2", ServerName2),
        INT("Server Port No. 2", ServerPortNo2),
        TRIM("Last Connected Server", LastConnectedServer),
        NOWRITE(TRIM("CT Driver Name", CTDriverName)),
    };
    return defs;
}

// The two delays wrapped in NOWRITE are taken from the key but not written back, so a save does
// not put their current values there.
const std::vector<TSettingDef>& OperatorDefaultsKey()
{
    static const std::vector<TSettingDef> defs = {
        STR("Default Language", DefaultLanguage),
        STR("Search Type", SearchType),
        STR("Remove Search Characters", RemoveSearchCharacters),
        NOWRITE(INT("Ring Delay", RingDelay)),
        NOWRITE(INT("Beep Delay", BeepDelay)),
        TRIM("Wave Location", WaveLocation),
        BOOL("Allow Browse For Wave File", AllowBrowseForWaveFile),
        STR("Queued Wave File", QueuedWaveFile),
        STR("Reverted Wave File", RevertedWaveFile),
        BOOL("ClearRetrieveCallFailures", ClearRetrieveCallFailures),
        BOOL("Transfer Recall Processing", TransferRecallProcessing),
        BOOL("Toggle Call Available", ToggleCallAvailable),
        BOOL("Server Based Call Control", ServerBasedCallControl),
        BOOL("Server Based Blind Transfer", ServerBasedBlindTransfer),
        STR("Contact Number Type", ContactNumberType),
        INT("No Of Records Per Config Request", NoOfRecordsPerConfigRequest),
        INT("IP Retry Fail Count", IPRetryFailCount),
        INT("IP Retry Delay Milliseconds", IPRetryDelayMilliseconds),
        INT("Primary Connection Delay Milliseconds", PrimaryConnectionDelayMilliseconds),
        INT("DB Retry Lost Connection Delay Milliseconds", DBRetryLostConnectionDelayMilliseconds),
        INT("Maximum DB Search Limit", MaximumDBSearchLimit),
        BOOL("Allow Column Name Change", AllowColumnNameChange),
        BOOL("Music On Hold", MusicOnHold),
        BOOL("Pad Primary Sort", PadPrimarySort),
        BOOL("Pad Secondary Sort", PadSecondarySort),
        BOOL("Send BLF calls to Service Queue", SendBLFCallsToServiceQueue),
        BOOL("Show Alternate Server", ShowAlternateServer),
        INT("Server Requests Time Out MS", ServerRequestsTimeOutMS),
        BOOL("BLF Devices Have Call Waiting", BLFDevicesHaveCallWaiting),
        BOOL("Auto Answer Calls", AutoAnswerCalls),
        INT("Auto Answer Delay", AutoAnswerDelay),
        INT("Auto Answer Hold Recall Priority", AutoAnswerHoldRecallPriority),
        INT("Auto Answer CampOn Recall Priority", AutoAnswerCampOnRecallPriority),
        INT("Auto Answer Transfer Recall Priority", AutoAnswerTransferRecallPriority),
        INT("Auto Answer Park Recall Priority", AutoAnswerParkRecallPriority),
        BOOL("Auto Connect Calls on my Device", AutoConnectCallsOnMyDevice),
        BOOL("Auto Answer ACD Type Calls", AutoAnswerACDTypeCalls),
        INT("Answer Next Failure Max Retries", AnswerNextFailureMaxRetries),
        INT("Voicemail Prefix Length", VoicemailPrefixLength),
        BOOL("Allow Call Parking", AllowCallParking),
        BOOL("Only Show Call Related Park Devices", OnlyShowCallRelatedParkDevices),
        BOOL("Switch Auto Answers Held Calls", SwitchAutoAnswersHeldCalls),
        BOOL("Show Filter Search Duplicate Contacts", ShowFilterSearchDuplicateContacts),
        BOOL("Strip Digit Processing", StripDigitProcessing),
        BOOL("Always Use Operator Page Groups", AlwaysUseOperatorPageGroups),
    };
    return defs;
}

// The log location has a kind of its own because reading it must pass through
// SetGeneralLogLocation.
const std::vector<TSettingDef>& LoggingKey()
{
    static const std::vector<TSettingDef> defs = {
        {"General Log Location", TKind::kLogLocation, true,
         [](TRegistryObject& r) -> TRef { return &r.GeneralLogLocation; }},
        TRIM("General Log File", GeneralLogFile),
        INT("Maximum Log Files", MaximumLogFiles),
        INT("Maximum Log Lines", MaximumLogLines),
        TBOOL("Logging On", LoggingOn),
        TBOOL("Full Logging On", FullLoggingOn),
        TBOOL("Database Logging On", DatabaseLoggingOn),
    };
    return defs;
}

// "Enter Key Begins Searching" must stand before "Delay Search": its afterRead sets DelaySearch,
// and a stored "Delay Search" read next overrides that. With the first stored as false and the
// second missing, DelaySearch ends up true.
const std::vector<TSettingDef>& PreferencesKey()
{
    static const std::vector<TSettingDef> defs = {
        BOOL("Auto Dial", AutoDial),
        INT("Dial Delay", DialDelay),
        BOOL("Auto Campon", AutoCampon),
        BOOL("Auto Campon ReEstablish", AutoCamponReEstablish),
        BOOL("Use Phonetic Searching", UsePhoneticSearching),
        BOOL("Use AND Searching", UseANDSearching),
        [] {
            TSettingDef d = BOOL("Enter Key Begins Searching", EnterKeyBeginsSearching);
            // "Delay Search" defaults to the opposite of what was just read.
            d.afterRead = [](TRegistryObject& r) { r.DelaySearch = !r.EnterKeyBeginsSearching; };
            return d;
        }(),
        BOOL("Delay Search", DelaySearch),
        INT("Delay Search Delay Milliseconds", DelaySearchDelayMilliseconds),
        BOOL("Popup On Queued Calls", PopupOnQueuedCalls),
        BOOL("Popup On My Calls", PopupOnMyCalls),
        BOOL("Auto Minimize", AutoMinimize),
        TBOOL("Queued Ring On", QueuedRingOn),
        TBOOL("Reverted Ring On", RevertedRingOn),
        TBOOL("No Tones When Unavailable", NoTonesWhenUnavailable),
        TRIM("User Name", UserName),
        TRIM("User Ext", UserExt),
        TRIM("User Type", UserType),
        TRIM("Device MAC Address", DeviceMACAddress),
        BOOL("Use External Access Digit", UseExternalAccessDigit),
        TRIM("External Access No", ExternalAccessNo),
        BOOL("Use International Access Digit", UseInternationalAccessDigit),
        TRIM("International Access No", InternationalAccessNo),
        TRIM("Area Code", AreaCode),
        TRIM("External Suffix", ExternalSuffix),
        TRIM("Voicemail Prefix", VoicemailPrefix),
        BOOL("One Key Personal Call Park", OneKeyPersonalCallPark),
        BOOL("Autocall After Personal Call Park", AutocallAfterPersonalCallPark),
        BOOL("Show All Park Devices After Call Park", ShowAllParkDevicesAfterCallPark),
        BOOL("Display Call Routing Tag", DisplayCallRoutingTag),
        BOOL("Display Call Reverted Reason", DisplayCallRevertedReason),
        BOOL("Presence Status Prompt", PresenceStatusPrompt),
        BOOL("Display Drag Image", DisplayDragImage),
        BOOL("Perform Blind Transfer on Drag Drop", PerformBlindTransferOnDragDrop),
        BOOL("Display Page Message Replies", DisplayPageMessageReplies),
        INT("Queued Calls Height", QueuedCallsHeight),
        INT("Speed Dial Height", SpeedDialHeight),
        INT("Queues List Width", QueuesListWidth),
        BOOL("Display Queues", DisplayQueues),
        BOOL("Display Speed Dial", DisplaySpeedDial),
        BOOL("Display All Queues", DisplayAllQueues),
        BOOL("Display Queue Statistics", DisplayQueueStatistics),
        BOOL("Display Camped On Calls", DisplayCampedOnCalls),
        BOOL("Display Salutation", DisplaySalutation),
        BOOL("Display Call Control Toolbar", DisplayCallControlToolbar),
        BOOL("Floating Call Control Toolbar", FloatingCallControlToolbar),
        INT("Floating Call Control Toolbar Top", FloatingCallControlToolbarTop),
        INT("Floating Call Control Toolbar Left", FloatingCallControlToolbarLeft),
        INT("Queued Calls Width", QueuedCallsWidth),
        INT("Contacts Height", ContactsHeight),
        INT("Top Splitter Height", TopSplitterHeight),
        BOOL("Start Maximized", StartMaximized),
        INT("Start Height", StartHeight),
        INT("Start Width", StartWidth),
        INT("Page Form Width", PageFormWidth),
        INT("Page Form Height", PageFormHeight),
        INT("Speed Dial Name Column Width", SpeedDialNameColumnWidth),
        INT("Speed Dial Phone Number Column Width", SpeedDialPhoneNumberColumnWidth),
        INT("Speed Dial Company Column Width", SpeedDialCompanyColumnWidth),
        INT("Held Time Column Width", HeldTimeColumnWidth),
        INT("Held For Column Width", HeldForColumnWidth),
        INT("Held Call From Column Width", HeldCallFromColumnWidth),
        INT("Held Status Column Width", HeldStatusColumnWidth),
        INT("Internal Extensions Column Width", InternalExtensionsColumnWidth),
        BOOL("Selected Section Colour Change", SelectedSectionColourChange),
        INT("Selected Section Font Colour", SelectedSectionFontColour),
        COLOUR("A", 0), COLOUR("B", 1), COLOUR("C", 2), COLOUR("D", 3), COLOUR("E", 4), COLOUR("F", 5),
        COLOUR("G", 6), COLOUR("H", 7), COLOUR("I", 8), COLOUR("J", 9), COLOUR("K", 10), COLOUR("L", 11),
        COLOUR("M", 12), COLOUR("N", 13), COLOUR("O", 14), COLOUR("P", 15),
        BOOL("INT Filter Search On", InternalSearchColumns.FilterSearchOn),
        INT("No Of Internal Search Fields", InternalSearchColumns.FieldCount),
        STR("Internal Default Sort", InternalSearchColumns.DefaultName),
        STR("Internal Sort 1", InternalSearchColumns.Names[0]),
        STR("Internal Sort 2", InternalSearchColumns.Names[1]),
        STR("Internal Sort 3", InternalSearchColumns.Names[2]),
        STR("Internal Sort 4", InternalSearchColumns.Names[3]),
        STR("Internal Sort 5", InternalSearchColumns.Names[4]),
        STR("Internal Sort 6", InternalSearchColumns.Names[5]),
        BOOL("EXT Filter Search On", ExternalSearchColumns.FilterSearchOn),
        INT("No Of External Search Fields", ExternalSearchColumns.FieldCount),
        STR("External Default Sort", ExternalSearchColumns.DefaultName),
        STR("External Sort 1", ExternalSearchColumns.Names[0]),
        STR("External Sort 2", ExternalSearchColumns.Names[1]),
        STR("External Sort 3", ExternalSearchColumns.Names[2]),
        STR("External Sort 4", ExternalSearchColumns.Names[3]),
        STR("External Sort 5", ExternalSearchColumns.Names[4]),
        STR("External Sort 6", ExternalSearchColumns.Names[5]),
        BOOL("Display Call Filter Busy Lamp", DisplayCallFilterBusyLamp),
        BOOL("INT Filter On", INTFilterOn),
        BOOL("EXT Filter On", EXTFilterOn),
        STR("Last Active Contact Window", LastActiveContactWindow),
        BOOL("Display Call Related Park Devices", DisplayCallRelatedParkDevices),
    };
    return defs;
}

#undef STR
#undef TRIM
#undef INT
#undef BOOL
#undef TBOOL
#undef NOWRITE
#undef COLOUR

// The position of a letter is its index in CustomColours, so index 2 belongs to "ColorC".
const char* const ColourLetters = "ABCDEFGHIJKLMNOP";

std::string SubKey(const char* key, const std::string& name) { return std::string(key) + "\\" + name; }

// These strings are built in the order written here, so a key that extends another has to come
// after it.
const std::string KeyDisplayNames = SubKey(RegKeyPreferences, "Display Names");
// A subkey of the display names key. WriteSettings recreates the parent first and this key second,
// so clearing the parent cannot discard values just written here.
const std::string KeyDisplayNoNames = KeyDisplayNames + "\\Display No Names";
const std::string KeySecondarySort = SubKey(RegKeyPreferences, "Secondary Sort");
const std::string KeyQueueCallColours = SubKey(RegKeyPreferences, "Queue Call Colours");
const std::string KeyInternalDisplay = SubKey(RegKeyPreferences, "Internal Display");
const std::string KeyExternalDisplay = SubKey(RegKeyPreferences, "External Display");
const std::string KeyAlternateDisplay = SubKey(RegKeyPreferences, "Alternate Numbers Display");
const std::string KeyAlternateOrder = KeyAlternateDisplay + "\\Alternate Numbers Order";

// Ignores case, so "display column3" starts with "Display Column". A name shorter than the prefix
// is refused before any comparison.
bool StartsWithText(const std::string& name, std::string_view prefix)
{
    return name.size() >= prefix.size() && UpperCase(name.substr(0, prefix.size())) == UpperCase(prefix);
}

// Accepts a whole decimal number, with blanks around it allowed, and gives 0 for anything else:
// "120" gives 120 and "-5" gives -5, while an empty text, "+12" or a number too large for int32_t
// gives 0.
int32_t NumberOrZero(const std::string& text)
{
    const std::string trimmed = Trim(text);
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // The check of end refuses a text such as "12px", where from_chars succeeds after reading 12.
    if (ec != std::errc() || end != trimmed.data() + trimmed.size()) return 0;
    return value;
}

}  // namespace

// Reads values of one key at a time from one snapshot of the registry; a
// value of another type than expected throws, which stops the read. Keys
// opened with the right to create them are created together by Flush.
class TRegistryObject::TReader {
public:
    explicit TReader(const std::string& file) : file_(file)
    {
        std::string error;
        // The file is loaded once, here. A failed load throws, so a reader that exists has its
        // snapshot.
        if (!file_.Load(data_, error)) throw std::runtime_error(error);
    }

    // Makes key the current one for the reads that follow. The root name is joined without a
    // separator, so key must bring its own. A missing key still gives true when canCreate is set:
    // it is queued for Flush, and reads from it find no values. path_ changes even when the result
    // is false, so the caller must then skip its reads.
    bool Open(const std::string& key, bool canCreate)
    {
        path_ = "HKEY_LOCAL_MACHINE" + key;
        if (!common::TRegistryData::ValidPath(path_)) return false;
        if (data_.FindKey(path_) || data_.KeyExists(path_)) return true;
        if (!canCreate) return false;
        create_.push_back(path_);
        return true;
    }
    bool Exists(const std::string& name) { return Find(name) != nullptr; }
    // Throws for a missing value as well as for one of another kind, so optional values need
    // Exists first.
    std::string String(const std::string& name)
    {
        const common::TRegValue* value = Find(name);
        if (!value || value->Kind != common::TRegValueKind::String) {
            throw std::runtime_error("Invalid data type for '" + name + "'");
        }
        return value->Text;
    }
    // The number is taken as signed: TWriter::Integer stores -1 as 4294967295, and this gives -1
    // back.
    int32_t Integer(const std::string& name)
    {
        const common::TRegValue* value = Find(name);
        if (!value || value->Kind != common::TRegValueKind::DWord) {
            throw std::runtime_error("Invalid data type for '" + name + "'");
        }
        return static_cast<int32_t>(value->Number);
    }
    // Returns copies of the names, so the caller may open other keys while going through them.
    std::vector<std::string> ValueNames()
    {
        std::vector<std::string> names;
        if (const common::TRegKey* key = data_.FindKey(path_)) {
            for (const common::TRegValue& value : key->Values) names.push_back(value.Name);
        }
        return names;
    }
    std::vector<std::string> KeyNames() { return data_.SubKeyNames(path_); }

    // Creates the keys that were opened with the right to create them.
    void Flush()
    {
        if (create_.empty()) return;
        std::string error;
        // The queue is emptied before the update, so a Flush that fails is not repeated by a later
        // one.
        const std::vector<std::string> keys = std::move(create_);
        create_.clear();
        // The keys go into the content that Update supplies, not into data_, so this reader goes
        // on seeing its first snapshot.
        const bool ok = file_.Update(
            [&](common::TRegistryData& d, std::string&) {
                for (const std::string& key : keys) d.CreateKey(key);
                return common::TRegistryFile::TChange::Write;
            },
            error);
        if (!ok) throw std::runtime_error(error);
    }

    // A missing value leaves its field as it was, which is how defaults survive a read. A value of
    // the wrong kind throws out of the loop, so the rows after it are not read and their afterRead
    // does not run.
    void ReadAll(TRegistryObject& r, const std::vector<TSettingDef>& defs)
    {
        for (const TSettingDef& d : defs) {
            if (Exists(d.name)) Read(r, d);
            if (d.afterRead) d.afterRead(r);
        }
    }

private:
    const common::TRegValue* Find(const std::string& name) const
    {
        const common::TRegKey* key = data_.FindKey(path_);
        return key ? key->FindValue(name) : nullptr;
    }

    void Read(TRegistryObject& r, const TSettingDef& d)
    {
        const TRef ref = d.ref(r);
        switch (d.kind) {
        case TKind::kString: *std::get<std::string*>(ref) = String(d.name); break;
        case TKind::kTrimmed: *std::get<std::string*>(ref) = Trim(String(d.name)); break;
        case TKind::kInteger: *std::get<int32_t*>(ref) = Integer(d.name); break;
        case TKind::kBoolean: *std::get<bool*>(ref) = GP_GetBoolFromStr(String(d.name)); break;
        case TKind::kTrimmedBoolean: *std::get<bool*>(ref) = GP_GetBoolFromStr(Trim(String(d.name))); break;
        // The setter is used instead of the field's address because it adds the trailing separator
        // where one is missing.
        case TKind::kLogLocation: r.SetGeneralLogLocation(Trim(String(d.name))); break;
        // The entry keeps name and value in one line: the stored text "12" under "ColorA" becomes
        // "ColorA=12".
        case TKind::kColour:
            *std::get<std::string*>(ref) = std::string(d.name) + "=" + String(d.name);
            break;
        }
    }

    common::TRegistryFile file_;
    common::TRegistryData data_;
    std::string path_;
    std::vector<std::string> create_;
};

// Writes values of one key at a time into the registry's content, which
// WriteSettings stores in one transaction; a value that cannot be stored
// throws, which stops the writing.
class TRegistryObject::TWriter {
public:
    explicit TWriter(common::TRegistryData& data) : data_(data) {}

    // Creates the key and makes it current. A later Open or Recreate moves the target, so a key
    // has to be opened again before more values are written to it.
    void Open(const std::string& key)
    {
        path_ = "HKEY_LOCAL_MACHINE" + key;
        if (!common::TRegistryData::ValidPath(path_)) throw std::runtime_error("Cannot open key '" + key + "'");
        data_.CreateKey(path_);
    }
    // Deleting first drops old numbered values. When a list shrinks from 7 columns to 5, "Display
    // Column6" and "Display Column7" would otherwise stay and be read back.
    void Recreate(const std::string& key)
    {
        data_.DeleteKey("HKEY_LOCAL_MACHINE" + key);
        Open(key);
    }
    void String(const std::string& name, const std::string& text)
    {
        // The explicit length 3 makes the NUL part of the search set; without it the string would
        // end after the line feed. A name may hold none of the three characters, while the text is
        // refused only for a NUL.
        if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
            text.find('\0') != std::string::npos) {
            throw std::runtime_error("Cannot write '" + name + "': the text cannot be stored");
        }
        common::TRegValue value;
        value.Name = name;
        value.Kind = common::TRegValueKind::String;
        value.Text = text;
        data_.CreateKey(path_).SetValue(std::move(value));
    }
    void Integer(const std::string& name, int32_t number)
    {
        common::TRegValue value;
        value.Name = name;
        value.Kind = common::TRegValueKind::DWord;
        value.Number = static_cast<uint32_t>(number);
        data_.CreateKey(path_).SetValue(std::move(value));
    }

    // The counterpart of ReadAll over the same table. Fields are written even when they still hold
    // their defaults, so a complete save stores each row whose writeBack is set.
    void WriteAll(TRegistryObject& r, const std::vector<TSettingDef>& defs)
    {
        for (const TSettingDef& d : defs) {
            if (!d.writeBack) continue;
            const TRef ref = d.ref(r);
            switch (d.kind) {
            case TKind::kString:
            case TKind::kTrimmed:
            case TKind::kLogLocation: String(d.name, *std::get<std::string*>(ref)); break;
            case TKind::kInteger: Integer(d.name, *std::get<int32_t*>(ref)); break;
            case TKind::kBoolean:
            case TKind::kTrimmedBoolean: String(d.name, GP_GetStrFromBool(*std::get<bool*>(ref))); break;
            // Stores only what follows the first '=', undoing the form built on reading:
            // "ColorB=34" writes "34" under "ColorB". An entry without '=' writes an empty text.
            case TKind::kColour: {
                const std::string& line = *std::get<std::string*>(ref);
                const auto eq = line.find('=');
                String(d.name, eq == std::string::npos ? std::string() : line.substr(eq + 1));
                break;
            }
            }
        }
    }

private:
    common::TRegistryData& data_;
    std::string path_;
};

// An empty registryFile selects the default path. The language is read on its own here and stays,
// because SetDefaults does not touch DefaultLanguage; the other settings hold their defaults until
// ReadRegistrySettings runs.
TRegistryObject::TRegistryObject(const TStringConstants& texts, IConsoleWindow* window, TConsoleLog* log,
                                 std::string registryFile)
    : texts_(texts),
      window_(window),
      log_(log),
      registryFile_(registryFile.empty() ? common::TRegistryFile::DefaultPath() : std::move(registryFile))
{
    ContactSourceType = "NATIVE";
    try {
        TReader reader(registryFile_);
        if (reader.Open(RegKeyOperatorDefaults, true) && reader.Exists("Default Language")) {
            DefaultLanguage = reader.String("Default Language");
        }
        reader.Flush();
    } catch (const std::exception& e) {
        LogFailure("TRegistryObject.Create", e.what());
    }
    // Stands outside the try block, so the defaults are set even when the registry cannot be read.
    SetDefaults();
}

// Sizes come from the window's metrics, or from a default TWindowMetrics when there is no window.
// The display column lists and queue colours are not reset here.
void TRegistryObject::SetDefaults()
{
    const TWindowMetrics m = window_ ? window_->Metrics() : TWindowMetrics{};
    // Half of the height left after the fixed panels. With a screen of 1000 and panels of 20, 30
    // and 50 for the labels, h is 450, which gives 500 for QueuedCallsHeight, 150 for
    // SpeedDialHeight and 600 for TopSplitterHeight.
    const int32_t h = (m.ScreenHeight - m.BottomSpacerPanelHeight - m.MainMenuBarHeight - m.LabelsPanelHeight) / 2;
    const std::string programFolder = common::ProgramFolder();

    ServerName.clear();
    ServerPortNo = 1859;
    ServerName2.clear();
    ServerPortNo2 = 1859;
    LastConnectedServer.clear();
    CTDriverName.clear();

    SearchType = "Default Search";
    RemoveSearchCharacters = "'-";
    RingDelay = 0;
    BeepDelay = 0;
    WaveLocation = programFolder;
    AllowBrowseForWaveFile = false;
    QueuedWaveFile.clear();
    RevertedWaveFile.clear();
    ClearRetrieveCallFailures = false;
    TransferRecallProcessing = true;
    ToggleCallAvailable = false;
    ServerBasedCallControl = true;
    ServerBasedBlindTransfer = false;
    ContactNumberType = "Numeric";
    NoOfRecordsPerConfigRequest = 1000;
    IPRetryFailCount = 3;
    IPRetryDelayMilliseconds = 0;
    PrimaryConnectionDelayMilliseconds = 0;
    DBRetryLostConnectionDelayMilliseconds = 30000;
    MaximumDBSearchLimit = 1000;
    AllowColumnNameChange = false;
    MusicOnHold = false;
    PadPrimarySort = true;
    PadSecondarySort = true;
    SendBLFCallsToServiceQueue = false;
    ShowAlternateServer = true;
    ServerRequestsTimeOutMS = 15000;
    BLFDevicesHaveCallWaiting = false;
    AutoAnswerCalls = false;
    AutoAnswerDelay = 1000;
    AutoAnswerHoldRecallPriority = 0;
    AutoAnswerCampOnRecallPriority = 0;
    AutoAnswerTransferRecallPriority = 0;
    AutoAnswerParkRecallPriority = 0;
    AutoConnectCallsOnMyDevice = true;
    AutoAnswerACDTypeCalls = false;
    AnswerNextFailureMaxRetries = 0;
    VoicemailPrefixLength = 1;
    AllowCallParking = false;
    OnlyShowCallRelatedParkDevices = false;
    SwitchAutoAnswersHeldCalls = false;
    ShowFilterSearchDuplicateContacts = false;
    StripDigitProcessing = false;
    AlwaysUseOperatorPageGroups = false;

    GeneralLogLocation.clear();
    // Passing through the setter gives the default folder its trailing separator too.
    SetGeneralLogLocation(programFolder);
    GeneralLogFile = "OPRlog.txt";
    MaximumLogFiles = 10;
    MaximumLogLines = 30000;
    LoggingOn = false;
    FullLoggingOn = false;
    DatabaseLoggingOn = false;

    AutoDial = false;
    DialDelay = 2000;
    AutoCampon = false;
    AutoCamponReEstablish = false;
    UsePhoneticSearching = true;
    UseANDSearching = false;
    EnterKeyBeginsSearching = true;
    DelaySearch = false;
    DelaySearchDelayMilliseconds = 2000;
    PopupOnQueuedCalls = true;
    PopupOnMyCalls = true;
    AutoMinimize = false;
    QueuedRingOn = true;
    RevertedRingOn = true;
    NoTonesWhenUnavailable = false;
    UserName.clear();
    UserExt.clear();
    UserType = texts_.strHANDSET_TEXT;
    DeviceMACAddress.clear();
    UseExternalAccessDigit = true;
    ExternalAccessNo.clear();
    UseInternationalAccessDigit = false;
    InternationalAccessNo.clear();
    AreaCode.clear();
    ExternalSuffix.clear();
    VoicemailPrefix.clear();
    OneKeyPersonalCallPark = false;
    AutocallAfterPersonalCallPark = false;
    ShowAllParkDevicesAfterCallPark = true;
    DisplayCallRoutingTag = false;
    DisplayCallRevertedReason = true;
    PresenceStatusPrompt = true;
    DisplayDragImage = true;
    PerformBlindTransferOnDragDrop = false;
    DisplayPageMessageReplies = true;
    QueuedCallsHeight = m.LabelsPanelHeight + h;
    SpeedDialHeight = h / 3;
    QueuesListWidth = m.QueueListPanelWidth;
    DisplayQueues = true;
    DisplaySpeedDial = true;
    DisplayAllQueues = true;
    DisplayQueueStatistics = false;
    DisplayCampedOnCalls = false;
    DisplaySalutation = true;
    DisplayCallControlToolbar = true;
    FloatingCallControlToolbar = false;
    FloatingCallControlToolbarTop = 0;
    FloatingCallControlToolbarLeft = 0;
    QueuedCallsWidth = m.LeftBasePanelWidth;
    ContactsHeight = h;
    TopSplitterHeight = h + h / 3;
    StartMaximized = true;
    StartHeight = m.MainWindowHeight;
    StartWidth = m.MainWindowWidth;
    PageFormWidth = 0;
    PageFormHeight = 0;
    SpeedDialNameColumnWidth = 65;
    SpeedDialPhoneNumberColumnWidth = 125;
    SpeedDialCompanyColumnWidth = 100;
    HeldTimeColumnWidth = 91;
    HeldForColumnWidth = 98;
    HeldCallFromColumnWidth = 98;
    HeldStatusColumnWidth = 75;
    InternalExtensionsColumnWidth = -1;
    SelectedSectionColourChange = false;
    SelectedSectionFontColour = 0;
    DisplayCallFilterBusyLamp = false;
    INTFilterOn = false;
    EXTFilterOn = false;
    LastActiveContactWindow = texts_.strINTERNAL_DIRECTORY;
    DisplayCallRelatedParkDevices = false;

    CustomColours.clear();
    // Builds sixteen entries, "ColorA=0" to "ColorP=0". The COLOUR rows address entries 0 to 15
    // without a bounds check, so the preferences cannot be read or written with a shorter list.
    for (int i = 0; i < 16; ++i) CustomColours.push_back(std::string("Color") + ColourLetters[i] + "=0");
    InternalSearchColumns.Reset(6);
    ExternalSearchColumns.Reset(3);
}

// Registers the function keys, then binds one action to each from F3 on. The order of the table
// decides the key, not the type number: speed dial has type 9 but stands fourth and so gets F6.
void TRegistryObject::SetupFunctionKeys()
{
    // Adding 111 gives the Windows virtual key codes: F2 is 113 and F12 is 123.
    for (int32_t i = 2; i <= 12; ++i) Keys.Add("F" + std::to_string(i), 111 + i);
    struct TActionDef {
        const std::string& text;
        int32_t type;
        TKeyCaptionControl control;
        std::string directoryText;
    };
    const TActionDef actions[] = {
        {texts_.strINT_DIR_TEXT, 0, TKeyCaptionControl::kcInternalDirectoryLabel, texts_.strINTERNAL_DIRECTORY},
        {texts_.strEXT_DIR_TEXT, 1, TKeyCaptionControl::kcExternalDirectoryLabel, texts_.strEXTERNAL_DIRECTORY},
        {texts_.strCALLS_IN_PROGRESS_QUEUE_TEXT, 2, TKeyCaptionControl::kcHeldCallsHeader, {}},
        {texts_.strSPEED_DIAL_TEXT, 9, TKeyCaptionControl::kcSpeedDialHeader, {}},
        {texts_.strCURRENT_CALL_LIST_TEXT, 3, TKeyCaptionControl::kcActiveCallsHeader, {}},
        {texts_.strCALL_LIST_TEXT, 4, TKeyCaptionControl::kcCallListHeader, {}},
        {texts_.strQUEUE_LIST_TEXT, 5, TKeyCaptionControl::kcQueueListHeader, {}},
        {texts_.strUNAVAILABLE_TEXT, 6, TKeyCaptionControl::kcNone, {}},
        {texts_.strTOGGLE_DIRECTORY_GROUP_TEXT, 7, TKeyCaptionControl::kcNone, {}},
        {texts_.strUPDATE_CONTACT_PROPS_TEXT, 8, TKeyCaptionControl::kcNone, {}},
    };
    // The ten actions take codes 114 to 123, F3 to F12, and F2 gets none. An eleventh row would
    // ask for 124, which the loop above does not register.
    int32_t keyCode = 114;  // F3
    for (const TActionDef& def : actions) {
        TFKeyAction* action =
            KeyActions.Add(std::make_unique<TFKeyAction>(def.text, def.type, def.control, def.directoryText));
        action->SetKey(Keys.Items(Keys.IndexOfKeyCode(keyCode)), window_);
        // Code 116 is F5, the key of the calls in progress row; the camped-on calls get the same
        // key with Ctrl.
        if (keyCode == 116 && window_) window_->SetCampedOnCallsShortcut("Ctrl+F5");
        ++keyCode;
    }
}

// Stores the folder so that a file name can be appended directly: "C:\Logs" becomes "C:\Logs\",
// while "/var/log/" stays as it is.
void TRegistryObject::SetGeneralLogLocation(const std::string& folder)
{
    if (folder == GeneralLogLocation) return;
    GeneralLogLocation = folder;
    // "/" separates folders here as well as "\"; the stored text keeps "\".
    if (GeneralLogLocation.empty() ||
        (GeneralLogLocation.back() != '\\' && GeneralLogLocation.back() != '/')) {
        GeneralLogLocation += "\\";
    }
}

// Returns copies, so a TConsoleLogSettings already handed out does not follow later changes to the
// settings.
TConsoleLogSettings TRegistryObject::LogSettings() const
{
    TConsoleLogSettings s;
    s.LoggingOn = LoggingOn;
    s.ServerBasedCallControl = ServerBasedCallControl;
    s.Location = GeneralLogLocation;
    s.FileName = GeneralLogFile;
    s.MaxFiles = MaximumLogFiles;
    s.MaxLines = MaximumLogLines;
    return s;
}

// An empty number counts as length 1, so the result is not 0: both an empty text and "9" give 1,
// and "00" gives 2.
int32_t TRegistryObject::GetExternalAccessNoLength() const
{
    return ExternalAccessNo.empty() ? 1 : static_cast<int32_t>(ExternalAccessNo.size());
}

// Follows the rule of GetExternalAccessNoLength: no suffix counts as 1.
int32_t TRegistryObject::GetExternalSuffixLength() const
{
    return ExternalSuffix.empty() ? 1 : static_cast<int32_t>(ExternalSuffix.size());
}

// Does nothing without a log, so the handlers can call it unconditionally.
void TRegistryObject::LogFailure(const char* routine, const std::string& message)
{
    if (log_) log_->LogException(Quoted(routine) + "," + Quoted(message));
}

// The two steps have separate try blocks, so a read that stops halfway is logged and the display
// lists it left empty are still filled.
void TRegistryObject::ReadRegistrySettings()
{
    try {
        ReadSettings();
    } catch (const std::exception& e) {
        LogFailure("TRegistryObject.ReadRegistrySettings", e.what());
    }
    try {
        FillEmptyDisplayLists();
    } catch (const std::exception& e) {
        LogFailure("TRegistryObject.ReadRegistrySettings", e.what());
    }
}

// Expects the defaults to be in place. One snapshot serves the whole read, and the first exception
// abandons everything after it: settings read up to then count, and the later ones keep the values
// they had.
void TRegistryObject::ReadSettings()
{
    TReader reader(registryFile_);
    // Creates the queued keys on leaving the function, also when an exception ends the read. It is
    // declared after reader and so destroyed before it, which keeps its reference valid.
    // Exceptions from Flush are swallowed because one leaving a destructor would end the program.
    struct TFlushAtEnd {
        TReader& reader;
        ~TFlushAtEnd()
        {
            try {
                reader.Flush();
            } catch (...) {
            }
        }
    } flushAtEnd{reader};
    if (reader.Open(RegKeyDefaults, true)) reader.ReadAll(*this, DefaultsKey());
    // Falls back to the first configured server, then to the second; with both empty it stays
    // empty.
    if (LastConnectedServer.empty()) LastConnectedServer = ServerName.empty() ? ServerName2 : ServerName;
    if (reader.Open(RegKeyOperatorDefaults, true)) reader.ReadAll(*this, OperatorDefaultsKey());
    if (reader.Open(RegKeyOperatorLogging, true)) reader.ReadAll(*this, LoggingKey());

    const int32_t panelWidth = window_ ? window_->Metrics().ContactPanelWidth : 0;
    // Each value holds a pair such as "Last Name->Surname", which is handed over whole; the
    // value's own name is not used. The text is read even without a list, so a value of the wrong
    // type stops the read either way.
    auto readDisplayNames = [&](const std::string& key, TDisplayColumnList* list) {
        if (!reader.Open(key, true)) return;
        for (const std::string& name : reader.ValueNames()) {
            const std::string value = reader.String(name);
            if (list) list->SetDisplayName(value, panelWidth);
        }
    };
    // The display names come before the column lists further down, because those are saved and
    // looked up by HeaderText, the text that a display name sets.
    readDisplayNames(KeyDisplayNames, catalogues_ ? &catalogues_->Columns : nullptr);
    readDisplayNames(KeyDisplayNoNames, catalogues_ ? &catalogues_->AlternateColumns : nullptr);
    if (reader.Open(KeySecondarySort, true)) {
        for (const std::string& name : reader.ValueNames()) {
            const std::string secondary = Trim(reader.String(name));
            if (catalogues_) catalogues_->SecondarySorts.SetSecondarySort(Trim(name), secondary);
        }
    }
    if (reader.Open(KeyQueueCallColours, true)) {
        const int32_t colour = window_ ? window_->QueuedCallListColour() : 0;
        // KeyNames is evaluated once, before the loop, so the Open calls inside may change the
        // current key without disturbing the iteration.
        for (const std::string& queueRef : reader.KeyNames()) {
            if (!reader.Open(KeyQueueCallColours + "\\" + queueRef, false)) continue;
            auto* entry = new TQCallColour(queueRef, colour);
            // The entry joins the list before its colour is read, so it already has an owner if
            // Integer throws.
            QueueCallColours.AddColour(entry);
            if (reader.Exists("Indicator Colour")) {
                entry->IndicatorColour = reader.Integer("Indicator Colour");
                entry->CurrentColour = entry->IndicatorColour;
            }
        }
    }
    if (reader.Open(RegKeyPreferences, true)) reader.ReadAll(*this, PreferencesKey());

    enum class TWidth { wInternal, wExternal, wAlternate };
    // Loads one column list with its widths. "Display Column3" names a column and "Column Size3"
    // its width, paired by the shared suffix. The columns belong to the catalogue and can be in
    // several lists, so each list has its own width field in TDisplayColumn.
    auto readDisplay = [&](const std::string& key, TDisplayColumnList& target, TDisplayColumnList* catalogue,
                           TWidth which) {
        if (!reader.Open(key, true)) return;
        for (const std::string& name : reader.ValueNames()) {
            if (!StartsWithText(name, "Display Column")) continue;
            // 14 is the length of "Display Column", so "Display Column3" leaves "3".
            const std::string suffix = name.substr(14);
            const std::string header = Trim(reader.String("Display Column" + suffix));
            const std::string sizeName = "Column Size" + suffix;
            // Widths are stored as text; a missing or unreadable one becomes 0.
            const int32_t width = reader.Exists(sizeName) ? NumberOrZero(reader.String(sizeName)) : 0;
            if (header.empty() || !catalogue) continue;
            TDisplayColumn* column = catalogue->FindByHeaderText(header);
            // A header unknown to the catalogue is skipped, so target may end up shorter than the
            // stored list.
            if (!column) continue;
            if (which == TWidth::wInternal) column->InternalWidth = width;
            if (which == TWidth::wExternal) column->ExternalWidth = width;
            if (which == TWidth::wAlternate) column->AlternateWidth = width;
            target.Add(column);
        }
    };
    TDisplayColumnList* columns = catalogues_ ? &catalogues_->Columns : nullptr;
    readDisplay(KeyInternalDisplay, InternalDisplayColumns, columns, TWidth::wInternal);
    readDisplay(KeyExternalDisplay, ExternalDisplayColumns, columns, TWidth::wExternal);
    readDisplay(KeyAlternateDisplay, AlternateNoColumns, columns, TWidth::wAlternate);

    if (reader.Open(KeyAlternateOrder, true)) {
        for (const std::string& name : reader.ValueNames()) {
            if (!StartsWithText(name, "Display Order")) continue;
            // 13 is the length of "Display Order".
            const std::string header = reader.String("Display Order" + name.substr(13));
            TDisplayColumn* column = catalogues_ ? catalogues_->AlternateColumns.FindByHeaderText(header) : nullptr;
            // Skipped headers leave the order with fewer than 8 entries, which makes
            // FillEmptyDisplayLists rebuild it.
            if (column) AlternateNoOrder.Add(column);
        }
    }
}

// Gives each empty list a standard set of columns, found by default text so that renamed headers
// do not matter. A list with even one column is kept, except the alternate numbers order, which
// has to be complete. Without catalogues nothing is filled.
void TRegistryObject::FillEmptyDisplayLists()
{
    if (!catalogues_) return;
    const int32_t panelWidth = window_ ? window_->Metrics().ContactPanelWidth : 0;
    // field points to a member, so the same lambda sets the internal, external or alternate width.
    // A text without a catalogue column is skipped.
    auto fill = [](TDisplayColumnList& list, const TDisplayColumnList& catalogue,
                   std::initializer_list<const std::string*> texts, int32_t width, int32_t TDisplayColumn::*field) {
        for (const std::string* text : texts) {
            TDisplayColumn* column = catalogue.FindByDefaultText(*text);
            if (!column) continue;
            column->*field = width;
            list.Add(column);
        }
    };
    const TStringConstants& t = texts_;
    if (InternalDisplayColumns.Count() == 0) {
        // Five equal widths after 20 is held back: a panel of 520 gives 100 each.
        fill(InternalDisplayColumns, catalogues_->Columns,
             {&t.strNUMBER_TEXT, &t.strLAST_NAME_TEXT, &t.strFIRST_NAME_TEXT, &t.strDEPARTMENT_TEXT,
              &t.strJOB_TITLE_TEXT},
             (panelWidth - 20) / 5, &TDisplayColumn::InternalWidth);
    }
    if (ExternalDisplayColumns.Count() == 0) {
        // Three columns share the width here, so a panel of 620 gives 200 each.
        fill(ExternalDisplayColumns, catalogues_->Columns, {&t.strLAST_NAME_TEXT, &t.strFIRST_NAME_TEXT, &t.strNUMBER_TEXT},
             (panelWidth - 20) / 3, &TDisplayColumn::ExternalWidth);
    }
    if (AlternateNoColumns.Count() == 0) {
        // Here 60 is held back before five columns share the rest: 560 gives 100 each.
        fill(AlternateNoColumns, catalogues_->Columns,
             {&t.strPHONE_TYPE_TEXT, &t.strLAST_NAME_TEXT, &t.strFIRST_NAME_TEXT, &t.strDEPARTMENT_TEXT,
              &t.strNUMBER_TEXT},
             (panelWidth - 60) / 5, &TDisplayColumn::AlternateWidth);
    }
    // Any count other than 8 discards the stored order and starts again from the default sequence.
    if (AlternateNoOrder.Count() != 8) {
        AlternateNoOrder.Clear();
        for (const std::string* text : {&t.strBUSINESS1_TEXT, &t.strBUSINESS2_TEXT, &t.strHOME_TEXT, &t.strMOBILE_TEXT,
                                        &t.strFAX_TEXT, &t.strPAGER_TEXT, &t.strASSISTANT_TEXT, &t.strALTERNATE_TEXT}) {
            TDisplayColumn* column = catalogues_->AlternateColumns.FindByDefaultText(*text);
            if (column) AlternateNoOrder.Add(column);
        }
    }
}

// All values go to the file in one transaction; a value that cannot be
// stored stops the writing there, and what was written before it is kept.
void TRegistryObject::WriteRegistrySettings()
{
    std::string failure;
    std::string error;
    common::TRegistryFile file(registryFile_);
    const bool stored = file.Update(
        [&](common::TRegistryData& data, std::string&) {
            // Caught inside the callback, so Update still gets its Write result and stores what
            // was written up to then.
            try {
                TWriter writer(data);
                WriteSettings(writer);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            return common::TRegistryFile::TChange::Write;
        },
        error);
    // The two messages have different sources, a value that could not be written and the file
    // update itself, and one save can log both.
    if (!failure.empty()) LogFailure("TRegistryObject.WriteRegistrySettings", failure);
    if (!stored) LogFailure("TRegistryObject.WriteRegistrySettings", error);
}

// Key and value names here must match those in ReadSettings. Keys served by a table are only
// opened, so values that no row names can stay, whereas the list keys are recreated and hold just
// what is written now.
void TRegistryObject::WriteSettings(TWriter& writer)
{
    writer.Open(RegKeyDefaults);
    writer.WriteAll(*this, DefaultsKey());
    writer.Open(RegKeyOperatorDefaults);
    writer.WriteAll(*this, OperatorDefaultsKey());
    writer.Open(RegKeyOperatorLogging);
    writer.WriteAll(*this, LoggingKey());

    // Numbers the values from 1 and stores default and current header as a pair. The key is
    // recreated before the catalogue is checked, so without one it ends up empty.
    auto writeDisplayNames = [&](const std::string& key, const TDisplayColumnList* catalogue) {
        writer.Recreate(key);
        if (!catalogue) return;
        for (int i = 0; i < catalogue->Count(); ++i) {
            const TDisplayColumn* column = catalogue->Items(i);
            writer.String("Display Name" + std::to_string(i + 1), column->DefaultHeaderText + "->" + column->HeaderText);
        }
    };
    writeDisplayNames(KeyDisplayNames, catalogues_ ? &catalogues_->Columns : nullptr);
    writeDisplayNames(KeyDisplayNoNames, catalogues_ ? &catalogues_->AlternateColumns : nullptr);
    writer.Recreate(KeySecondarySort);
    if (catalogues_) {
        const TSecondarySortList& sorts = catalogues_->SecondarySorts;
        for (int i = 0; i < sorts.Count(); ++i) {
            const TDisplayColumn* column = sorts.Items(i);
            // Columns without a secondary sort store nothing. Both texts are default headers,
            // which stay the same when a column is renamed.
            if (column->SecondarySortColumn) {
                writer.String(column->DefaultHeaderText, column->SecondarySortColumn->DefaultHeaderText);
            }
        }
    }
    writer.Recreate(KeyQueueCallColours);
    for (int i = 0; i < QueueCallColours.Count(); ++i) {
        const TQCallColour* colour = QueueCallColours.GetObject(i);
        // Each queue gets a subkey named by its reference, which ReadSettings finds again through
        // KeyNames.
        writer.Open(KeyQueueCallColours + "\\" + colour->QueueRef);
        writer.Integer("Indicator Colour", colour->IndicatorColour);
    }

    // Opened only now because the steps above move the writer to other keys; the table rows must
    // land in the preferences key itself.
    writer.Open(RegKeyPreferences);
    writer.WriteAll(*this, PreferencesKey());

    // width selects the member to store, so the three lists share this code. Header and width
    // carry the same number, on which readDisplay relies to pair them.
    auto writeDisplay = [&](const std::string& key, const TDisplayColumnList& list, int32_t TDisplayColumn::*width) {
        writer.Recreate(key);
        for (int i = 0; i < list.Count(); ++i) {
            const std::string n = std::to_string(i + 1);
            writer.String("Display Column" + n, list.Items(i)->HeaderText);
            writer.String("Column Size" + n, std::to_string(list.Items(i)->*width));
        }
    };
    writeDisplay(KeyInternalDisplay, InternalDisplayColumns, &TDisplayColumn::InternalWidth);
    writeDisplay(KeyExternalDisplay, ExternalDisplayColumns, &TDisplayColumn::ExternalWidth);
    writeDisplay(KeyAlternateDisplay, AlternateNoColumns, &TDisplayColumn::AlternateWidth);
    // Comes after writeDisplay has recreated its parent key, so the order written here is not
    // cleared again.
    writer.Recreate(KeyAlternateOrder);
    for (int i = 0; i < AlternateNoOrder.Count(); ++i) {
        writer.String("Display Order" + std::to_string(i + 1), AlternateNoOrder.Items(i)->HeaderText);
    }
}

}  // namespace console
