/*
 * Loads the service's settings from the registry into one lock-guarded set of values and applies
 * single property changes to it at run time. ReadRegistryConfiguration gathers everything in a
 * local copy and publishes it with Replace; the packed trace levels in that copy reach the
 * per-area level objects only once ApplyLogLevels runs. A run-time change goes through
 * ApplyPropertyChange, which normalises the key, parses the value and then edits the shared values
 * under the lock; CheckPropertyChange runs the same path on a scratch copy. ReadPropertyValue and
 * WritePropertyValue work on the registry alone, so storing a value and making it effective are
 * separate calls. Faults leave the change routines tagged with the sub-code of the innermost step
 * that failed.
 */
#include "dirsync/service/TConfigurationDetails.h"

#include "common/TRuntimeTraceLogging.h"
#include "common/platform/ProgramFolder.h"
#include "common/platform/TRegistry.h"
#include "common/protocol/Security.h"
#include "dirsync/service/GenProc.h"

#include <algorithm>
#include <initializer_list>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace dirsync {

namespace {

const std::string kRoot = kProductKey;
const std::string kService = kServiceKey;

bool Bit(uint32_t packed, int bit) { return ((packed >> bit) & 1u) != 0; }

// Cuts every byte up to and including the space, so tabs, line ends and NULs go too. The unsigned
// cast keeps bytes from 0x80 up from counting as negative and being cut. Text of blanks alone
// gives "".
std::string Trim(const std::string& text)
{
    size_t b = 0;
    size_t e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return text.substr(b, e - b);
}

std::string Upper(std::string text)
{
    // toupper is undefined for negative arguments, hence the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// One key of the registry, read value by value.
class TKeyReader {
public:
    // With `create` the key is made when missing; `opened` says whether the
    // key could be opened at all.
    TKeyReader(const std::string& key, bool create) { opened_ = reg_.OpenKey(key, create); }
    bool Opened() const { return opened_; }

    // A missing key, a missing value and an unreadable value all give the fallback, so a caller
    // cannot tell them from a stored value that equals it.
    int32_t Integer(const std::string& name, int32_t fallback)
    {
        int32_t v = 0;
        if (opened_ && reg_.ValueExists(name) && reg_.ReadInteger(name, v)) return v;
        return fallback;
    }
    // Own keys: an absent or unreadable value gives "".
    std::string Text(const std::string& name)
    {
        std::string v;
        if (opened_ && reg_.ValueExists(name) && reg_.ReadString(name, v)) return v;
        return {};
    }
    // Without an existence test: false only on a read failure of a present value.
    bool TryText(const std::string& name, std::string& out)
    {
        // Cleared first, because an absent value returns true below and must leave "" rather than
        // the caller's old text.
        out.clear();
        if (!opened_) return false;
        if (!reg_.ValueExists(name)) return true;
        if (reg_.ReadString(name, out)) return true;
        out.clear();
        return false;
    }

private:
    common::TRegistry reg_;
    bool opened_ = false;
};

// Fills one database entry without creating its key. If the key cannot be opened the entry keeps
// its creation values; once it is open, an absent or unreadable text becomes "".
void ReadDatabase(const std::string& keyName, TDatabaseInstance& db)
{
    TKeyReader r(kRoot + "\\" + keyName, false);
    if (!r.Opened()) return;
    std::string status;
    // Only the exact text "Open" opens the entry: "open", "Open " or an absent status leaves it
    // closed.
    db.Open = r.TryText("Status", status) && status == "Open";
    r.TryText("Server", db.Server);
    r.TryText("Driver", db.Driver);
    r.TryText("Database", db.Database);
    r.TryText("Login", db.Login);
    r.TryText("ODBC Data Source Name", db.ODBCDataSourceName);
    std::string scrambled;
    r.TryText("Password", scrambled);
    // The registry holds the password scrambled; from here on the entry carries it descrambled.
    db.Password = common::DecodeText(scrambled, common::kPasswordScrambleKey);
}

// Case and surrounding blanks do not matter, so " both " gives smBoth. Unknown or empty text falls
// back to smOnline.
TSynchronizationMode ModeOfText(const std::string& text)
{
    const std::string mode = Upper(Trim(text));
    if (mode == "OFFLINE") return smOffline;
    if (mode == "BOTH") return smBoth;
    return smOnline;
}

// Derives the five level objects from their packed values. Run it in the same locked step that
// changes a packed value, or a reader could see the two disagree.
void SpreadAll(TConfigurationValues& v)
{
    SpreadLevel(v.PackedLevels[plManagement], v.ManagementLevel);
    SpreadLevel(v.PackedLevels[plMSIServer], v.MSIServerLevel);
    SpreadLevel(v.PackedLevels[plNetwork], v.NetworkLevel);
    SpreadLevel(v.PackedLevels[plQuarnSource], v.QuarnSourceLevel);
    SpreadLevel(v.PackedLevels[plExternalSource], v.ExtSourceLevel);
}

// Maps a registry value name to its place in PackedLevels. The match is exact, case included; -1
// means the name is no trace level, so callers must test the sign before indexing.
int PackedIndexOf(const std::string& name)
{
    if (name == "Management Level") return plManagement;
    if (name == "MSI Server Level") return plMSIServer;
    if (name == "Network Level") return plNetwork;
    if (name == "Quarn Source Level") return plQuarnSource;
    if (name == "External Source Level") return plExternalSource;
    return -1;
}

// The level in the low 16 bits, then one flag a bit from bit 16 on, in the
// order given.
template <class Level>
void SpreadFlags(uint32_t p, Level& l, std::initializer_list<bool Level::*> flags)
{
    // For example, 0x00050003 spread into the management level gives Level 3; the upper half is 5,
    // binary 101, so bits 16 and 18 set RequestInd and MSIResponseInd while ProcessInd and
    // DBResponseInd are cleared.
    l.Level = static_cast<uint16_t>(p & 0xFFFFu);
    int bit = 16;
    // Flags whose bit is 0 are written as false, so nothing survives from an earlier level. With
    // 32 bits there is room for at most 16 flags.
    for (bool Level::*flag : flags) l.*flag = Bit(p, bit++);
}

}  // namespace

void SpreadLevel(uint32_t p, TLogManagementLevel& l)
{
    using L = TLogManagementLevel;
    // The order of the names in this list, as in the overloads below, is the bit layout of the
    // stored value. Moving or inserting a name changes the meaning of values already in the
    // registry; a new flag belongs at the end.
    SpreadFlags(p, l, {&L::RequestInd, &L::ProcessInd, &L::MSIResponseInd, &L::DBResponseInd});
}

void SpreadLevel(uint32_t p, TLogNetworkLevel& l)
{
    using L = TLogNetworkLevel;
    SpreadFlags(p, l, {&L::CommsDebugInd, &L::CommsErrorInd, &L::TCPIPRequestInd, &L::TCPIPEventInd});
}

void SpreadLevel(uint32_t p, TLogMSIServerLevel& l)
{
    using L = TLogMSIServerLevel;
    // Seven flags fill bits 16 to 22, so SynchResponseInd alone is 0x400000.
    SpreadFlags(p, l, {&L::MSIDebugInd, &L::MSIErrorInd, &L::TriggersInd, &L::KeepAliveRetriesInd,
                       &L::ConnectionRetriesInd, &L::MSIServerActivityInd, &L::SynchResponseInd});
}

void SpreadLevel(uint32_t p, TLogQuarnSourceLevel& l)
{
    using L = TLogQuarnSourceLevel;
    SpreadFlags(p, l, {&L::DBErrorsInd, &L::DBDebugInd, &L::DBTriggersInd, &L::DBConnRetriesInd, &L::DBActivityInd,
                       &L::DBDriverInd});
}

// Bits 16 and 17 the other way round from the database area.
void SpreadLevel(uint32_t p, TLogExtSourceLevel& l)
{
    using L = TLogExtSourceLevel;
    // Bits 19 and 20 are exchanged as well: activity comes before connection retries here, but
    // after them in the database area.
    SpreadFlags(p, l, {&L::DebugInd, &L::ErrorsInd, &L::TriggersInd, &L::ActivityInd, &L::ConnRetriesInd,
                       &L::ServerActivityInd});
}

// --- TConfigurationDetails ----------------------------------------------------

TConfigurationValues TConfigurationDetails::Snapshot() const
{
    // Copies the whole set under one lock, so its fields belong together. Several single getters
    // in a row may straddle an Update.
    std::scoped_lock lock(mutex_);
    return values_;
}

void TConfigurationDetails::Update(const std::function<void(TConfigurationValues&)>& change)
{
    std::scoped_lock lock(mutex_);
    // The callback runs with the lock held, so it should be short and work only on the values it
    // is handed. If it threw, the edits made so far would stay, which is why the callers parse
    // their input before they get here.
    change(values_);
}

void TConfigurationDetails::Replace(const TConfigurationValues& values)
{
    std::scoped_lock lock(mutex_);
    values_ = values;
}

void TConfigurationDetails::ApplyLogLevels()
{
    std::scoped_lock lock(mutex_);
    SpreadAll(values_);
}

// Each getter returns a copy taken under the lock, so no reference to the shared values gets out.
#define DIRSYNC_GETTER(Type, Name)              \
    Type TConfigurationDetails::Name() const    \
    {                                           \
        std::scoped_lock lock(mutex_);          \
        return values_.Name;                    \
    }
DIRSYNC_GETTER(TSynchronizationMode, SynchronizationMode)
DIRSYNC_GETTER(TLogManagementLevel, ManagementLevel)
DIRSYNC_GETTER(TLogNetworkLevel, NetworkLevel)
DIRSYNC_GETTER(TLogMSIServerLevel, MSIServerLevel)
DIRSYNC_GETTER(TLogQuarnSourceLevel, QuarnSourceLevel)
DIRSYNC_GETTER(TLogExtSourceLevel, ExtSourceLevel)
DIRSYNC_GETTER(uint16_t, ServerPort)
DIRSYNC_GETTER(int32_t, ResponseTimeoutDelay)
DIRSYNC_GETTER(bool, DeleteObsoleteContactProperties)
#undef DIRSYNC_GETTER

// --- Reading ------------------------------------------------------------------

void ReadRegistryConfiguration(TConfigurationDetails& details, const TErrorSink& onError)
{
    // Filled without the lock and published in one go at the end, so readers never see a half-read
    // configuration.
    TConfigurationValues v;
    try {
        {
            // A registry that cannot be reached (a file that does not parse,
            // cannot be read or written) gives nothing: every field keeps
            // its creation value.
            common::TRegistry reg;
            // Opening with create also makes the service key on a first start. The reader's scope
            // ends before the sub keys are opened.
            if (!reg.OpenKey(kService, true)) {
                if (onError) onError("4000", "50", "The registry cannot be read: " + reg.LastError(), "0");
                // Publishes the creation values even so, which also replaces whatever the details
                // held before.
                details.Replace(v);
                return;
            }
        }
        {
            // The keys below the service key are created when missing. The product's shared keys
            // further down are opened without create and may stay absent.
            TKeyReader r(kService + "\\Defaults", true);
            v.ServerName = r.Text("Server Name");
            v.ServerPort = static_cast<uint16_t>(r.Integer("Server Port No.", 1862));
            // Only the exact text "YES" switches this on; an absent value leaves it off.
            v.DeleteObsoleteContactProperties = r.Text("Delete Obsolete Contact Properties") == "YES";
            v.SynchronizationMode = ModeOfText(r.Text("Synchronization Mode"));
            v.ServerPortAddress = r.Text("Server Port Address");
            // A blank address becomes the loopback address, which only this host can reach. The
            // test trims, but an address that is not blank is kept as it was written.
            if (Trim(v.ServerPortAddress).empty()) v.ServerPortAddress = "127.0.0.1";
            // Trimmed when read, unlike the allowed hosts, which are stored untouched.
            v.ServerPortAdminGroup = Trim(r.Text("Server Port Admin Group"));
            v.ServerPortAllowedHosts = r.Text("Server Port Allowed Hosts");
            v.ServerPortLogonTimeoutDelay = r.Integer("Server Port Logon Timeout Delay", 30000);
        }
        {
            TKeyReader r(kService + "\\Runtime Logging", true);
            v.PackedLevels[plManagement] = static_cast<uint32_t>(r.Integer("Management Level", 0));
            v.PackedLevels[plMSIServer] = static_cast<uint32_t>(r.Integer("MSI Server Level", 0));
            v.PackedLevels[plNetwork] = static_cast<uint32_t>(r.Integer("Network Level", 0));
            v.PackedLevels[plQuarnSource] = static_cast<uint32_t>(r.Integer("Quarn Source Level", 0));
            v.PackedLevels[plExternalSource] = static_cast<uint32_t>(r.Integer("External Source Level", 0));
            v.LoggingFileName = r.Text("Logging File Name");
            // Whoever wrote it, the trace file stays in the program folder
            // and destroys no file there.
            if (const std::string refusal = LoggingFileNameRefusal(v.LoggingFileName); !refusal.empty()) {
                // Reported before the name is cleared, because the message quotes it. Reading goes
                // on afterwards with an empty file name.
                if (onError)
                    onError("4000", "50",
                            "\"Logging File Name\" \"" + v.LoggingFileName + "\" " + refusal + " and is not used", "0");
                v.LoggingFileName.clear();
            }
            v.NoOfLoggingFiles = static_cast<uint16_t>(r.Integer("No. of Logging Files", 10));
            v.LinesPerFile = static_cast<uint32_t>(r.Integer("Lines Per File", 10000));
        }
        { TKeyReader r(kService + "\\Communications", true); }
        {
            TKeyReader r(kService + "\\CT Connection", true);
            v.ResponseTimeoutDelay = r.Integer("Response Timeout Delay", 15000);
        }
        {
            TKeyReader r(kService + "\\CT Connection\\Primary", true);
            auto& ct = v.CTConnection;
            ct.AutomaticServerStartDelay = r.Integer("Automatic Server Start Delay", 60000);
            ct.ConnectionInterval = r.Integer("Connection Interval", 10000);
            ct.ConnectionRetries = r.Integer("Connection Retries", 3);
            ct.KeepAliveInterval = r.Integer("Keep Alive Interval", 30000);
            ct.KeepAliveRetries = r.Integer("Keep Alive Retries", 3);
            ct.ServerName = r.Text("Server Name");
            ct.ServerPort = static_cast<uint16_t>(r.Integer("Server Port No.", 1859));
        }
        ReadDatabase("Configuration Database", v.Databases.Configuration);
        ReadDatabase("Logging Database", v.Databases.Logging);
        {
            TKeyReader r(kRoot + "\\Defaults", false);
            std::string platform;
            // "WINDOWS" stands in when the key cannot be opened or a present value cannot be read.
            // With the key there but the value absent, TryText succeeds with "" and the platform
            // stays empty.
            v.Platform = r.Opened() && r.TryText("DVNPlatform", platform) ? Upper(platform) : "WINDOWS";
        }
        {
            // Shared with the server on one host.
            TKeyReader r(kRoot + "\\Server\\Defaults", false);
            // No test of Opened is needed: Text gives "" for a key that could not be opened, and
            // the defaults below then apply.
            v.ServiceClientName = r.Text("Service Client Name");
            if (v.ServiceClientName.empty()) v.ServiceClientName = "System";
            const std::string scrambled = r.Text("Service Client Password");
            v.ServiceClientPassword =
                scrambled.empty() ? "System" : common::DecodeText(scrambled, common::kPasswordScrambleKey);
            v.PbxSoapCAFile = r.Text("PBX SOAP CA File");
            v.LdapCAFile = r.Text("LDAP CA File");
        }
    } catch (const std::exception& e) {
        // An exception ends the reading but not the start: what was read up to then is published
        // below and the remaining fields keep their creation values.
        if (onError) onError("4000", "50", e.what(), "0");
    } catch (...) {
        if (onError) onError("4000", "50", "unknown exception", "0");
    }
    // The packed levels go out as read, with the level objects still at their creation values;
    // ApplyLogLevels has to follow before those objects show the configured levels.
    details.Replace(v);
}

// --- Run-time access ------------------------------------------------------------

std::string PropertyKeyPath(const std::string& propertyType, const std::string& propertySubType)
{
    std::string key;
    BuildRegistryKey(propertyType, propertySubType, key);
    return key;
}

namespace {

// The parts of a type and sub type: split at "\", trimmed, none empty.
std::vector<std::string> KeyParts(const std::string& propertyType, const std::string& propertySubType)
{
    std::vector<std::string> parts;
    for (const std::string* text : {&propertyType, &propertySubType}) {
        size_t at = 0;
        // The <= lets the last round start at the end of the text. Empty text or a trailing "\"
        // then yields one empty part, which is dropped, and the npos test ends the loop.
        while (at <= text->size()) {
            const size_t end = text->find('\\', at);
            const std::string part = Trim(text->substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (!part.empty()) parts.push_back(part);
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    return parts;
}

struct TKeySpelling {
    TPropertyKey Key;
    const char* Type;
    const char* SubType;
};
// The keys whose values can change at run time. A key not listed here normalises to pkNone, which
// ApplyPropertyValue refuses, so a new key needs an entry here and a branch there.
constexpr TKeySpelling kWritableKeys[] = {{pkDefaults, "Defaults", ""},
                                          {pkRuntimeLogging, "Runtime Logging", ""},
                                          {pkCTConnection, "CT Connection", ""},
                                          {pkCTConnectionPrimary, "CT Connection", "Primary"}};

}  // namespace

// Recognises a key however it is split or cased: "ct connection\primary" with an empty sub type
// gives pkCTConnectionPrimary. Property names are treated more strictly: they are trimmed, but
// their case must match.
TPropertyKey NormalisePropertyKey(const std::string& propertyType, const std::string& propertySubType)
{
    std::vector<std::string> parts = KeyParts(propertyType, propertySubType);
    for (std::string& part : parts) part = Upper(part);
    // The table entries pass through the same splitting, so their empty sub type disappears and
    // the part lists compare directly.
    for (const TKeySpelling& k : kWritableKeys)
        if (parts == KeyParts(Upper(k.Type), Upper(k.SubType))) return k.Key;
    return pkNone;
}

// Gives the table's spelling of a key, the reverse of NormalisePropertyKey. For pkNone, which is
// not in the table, both texts come back empty.
void PropertyKeyNames(TPropertyKey key, std::string& propertyType, std::string& propertySubType)
{
    propertyType.clear();
    propertySubType.clear();
    for (const TKeySpelling& k : kWritableKeys) {
        if (k.Key != key) continue;
        propertyType = k.Type;
        propertySubType = k.SubType;
    }
}

// Decides by the text alone whether a trace file name stays inside the program folder. A blank
// name passes, as it names no file.
bool IsConfinedLoggingFileName(const std::string& name)
{
    std::string text = Trim(name);
    if (text.empty()) return true;
    // Done before the tests below, so that "..\x" and "../x" are judged alike.
    std::replace(text.begin(), text.end(), '\\', '/');
    // A colon would allow a drive such as "C:", which is neither a relative path nor one below the
    // program folder.
    if (text.find(':') != std::string::npos) return false;
    if (text.front() == '/') {
        // A full path counts only inside the program folder.
        const std::string folder = common::ProgramFolder();
        // A case-sensitive prefix test. It needs ProgramFolder to end in "/", as the join in
        // TraceFileOf does; otherwise a neighbouring folder whose name merely starts the same
        // would match.
        if (text.compare(0, folder.size(), folder) != 0) return false;
        text.erase(0, folder.size());
    }
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('/', start);
        // Only a whole part equal to ".." is refused: "logs/../x" fails, while "a..b" is an
        // ordinary name. A ".." is refused even if the path would end up inside the folder again.
        if (text.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..") return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// Turns a configured name into the folder and file that are opened: "logs\trace.txt" gives the
// folder "logs/" below the program folder and the name "trace.txt". A bare file name lands in the
// program folder itself.
void TraceFileOf(const std::string& loggingFileName, std::string& folder, std::string& name)
{
    SplitLoggingFileName(loggingFileName, folder, name);
    // A relative folder lies below the program folder, never below whatever
    // the working folder is.
    if (folder.empty() || folder.front() != '/') folder = common::ProgramFolder() + folder;
}

// Returns "" for a usable name, otherwise a clause for the middle of a sentence: the callers put
// the quoted name before it and "and is not used" or "and is not taken" after it.
std::string LoggingFileNameRefusal(const std::string& name)
{
    if (Trim(name).empty()) return {};
    // Confinement is tested first, so the trace logger's own check only sees folders inside the
    // program folder.
    if (!IsConfinedLoggingFileName(name)) return "lies outside the program folder " + common::ProgramFolder();
    std::string folder;
    std::string file;
    TraceFileOf(name, folder, file);
    const std::string refusal = common::TRuntimeTraceLogging::Refusal(folder, file);
    // The closing comma belongs to the sentence the callers finish: "is refused: ..., and is not
    // used".
    return refusal.empty() ? std::string() : "is refused: " + refusal + ",";
}

int32_t ParseIntegerProperty(const std::string& value)
{
    const std::string text = Trim(value);
    if (text.empty()) throw std::invalid_argument("'" + value + "' is not a valid integer value");
    // strtoll sets errno only on failure, so a value left by an earlier call would look like an
    // overflow here.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The first test refuses trailing text such as "12x", the second a number beyond 64 bits.
    // strtoll also stops at a NUL inside the string, and the last-character test refuses "12",
    // NUL, "x", where the first test sees a proper end.
    if (*end != '\0' || errno != 0 || !std::isdigit(static_cast<unsigned char>(text.back())))
        throw std::invalid_argument("'" + value + "' is not a valid integer value");
    // Keeps the low 32 bits instead of refusing large numbers, so a packed level may be given
    // unsigned: "4294967295" becomes -1, which casts back to the same bits. "4294967296" becomes
    // 0.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu));
}

// Reads the stored registry value, which may differ from the one in use. It creates no key, and a
// name of unknown kind gives false.
bool ReadPropertyValue(const std::string& propertyType, const std::string& propertySubType,
                       const std::string& propertyName, std::string& value)
{
    const std::string key = PropertyKeyPath(propertyType, propertySubType);
    const std::string name = Trim(propertyName);
    switch (RegistryValueKind(name)) {
    case rvkText: {
        common::TRegistry reg;
        return reg.OpenKey(key, false) && reg.ReadString(name, value);
    }
    case rvkInteger: {
        int32_t number = 0;
        if (!ReadRegistryInteger(key, name, number)) return false;
        value = std::to_string(number);
        return true;
    }
    default: return false;
    }
}

// Answers from a snapshot instead of the registry, for the same names that ApplyPropertyChange
// takes; a name added to one belongs in the other too. On false the output is left untouched.
bool ConfiguredPropertyValue(const TConfigurationValues& v, TPropertyKey key, const std::string& propertyName,
                             std::string& value)
{
    const std::string name = Trim(propertyName);
    const auto number = [&](int64_t n) {
        // The cast gives the signed form that ReadPropertyValue shows for a registry integer: a
        // packed level of 0x80000000 reads "-2147483648".
        value = std::to_string(static_cast<int32_t>(n));
        return true;
    };
    switch (key) {
    case pkDefaults:
        if (name == "Server Name") return value = v.ServerName, true;
        if (name == "Server Port No.") return number(v.ServerPort);
        if (name == "Delete Obsolete Contact Properties") return value = v.DeleteObsoleteContactProperties ? "YES" : "NO", true;
        return false;
    case pkRuntimeLogging:
        if (const int packed = PackedIndexOf(name); packed >= 0) return number(v.PackedLevels[packed]);
        if (name == "Logging File Name") return value = v.LoggingFileName, true;
        if (name == "No. of Logging Files") return number(v.NoOfLoggingFiles);
        if (name == "Lines Per File") return number(v.LinesPerFile);
        return false;
    case pkCTConnection:
        if (name == "Response Timeout Delay") return number(v.ResponseTimeoutDelay);
        return false;
    case pkCTConnectionPrimary: {
        const TCTConnectionInfo& ct = v.CTConnection;
        if (name == "Server Name") return value = ct.ServerName, true;
        if (name == "Server Port No.") return number(ct.ServerPort);
        if (name == "Automatic Server Start Delay") return number(ct.AutomaticServerStartDelay);
        if (name == "Connection Interval") return number(ct.ConnectionInterval);
        if (name == "Connection Retries") return number(ct.ConnectionRetries);
        if (name == "Keep Alive Interval") return number(ct.KeepAliveInterval);
        if (name == "Keep Alive Retries") return number(ct.KeepAliveRetries);
        return false;
    }
    case pkNone: return false;
    }
    return false;
}

// Stores the value in the registry only; the configuration in use changes through
// ApplyPropertyChange. A bad integer throws std::invalid_argument before anything is written.
bool WritePropertyValue(const std::string& propertyType, const std::string& propertySubType,
                        const std::string& propertyName, const std::string& value)
{
    const std::string key = PropertyKeyPath(propertyType, propertySubType);
    const std::string name = Trim(propertyName);
    switch (RegistryValueKind(name)) {
    case rvkText: return WriteRegistryString(key, name, value);
    case rvkInteger: return WriteRegistryInteger(key, name, ParseIntegerProperty(value));
    default: return false;
    }
}

namespace {

// The steps of a property change; each public routine below runs its own
// under its error sub-code.
TPropertyChangeResult ApplyCTConnectionValue(TConfigurationDetails& details, const std::string& propertyName,
                                             const std::string& value)
{
    const std::string name = Trim(propertyName);
    if (name == "Server Name") {
        details.Update([&](TConfigurationValues& v) { v.CTConnection.ServerName = value; });
        // The value is stored, but the link must still take it over, so the caller is told to pass
        // the change on.
        return pcrForLink;
    }
    // Selects the integer field by member pointer. The port has another type and leaves this null,
    // so null together with the port's name means the port.
    int32_t TCTConnectionInfo::*field = nullptr;
    if (name == "Automatic Server Start Delay") field = &TCTConnectionInfo::AutomaticServerStartDelay;
    if (name == "Connection Interval") field = &TCTConnectionInfo::ConnectionInterval;
    if (name == "Connection Retries") field = &TCTConnectionInfo::ConnectionRetries;
    if (name == "Keep Alive Interval") field = &TCTConnectionInfo::KeepAliveInterval;
    if (name == "Keep Alive Retries") field = &TCTConnectionInfo::KeepAliveRetries;
    // Unknown names are refused before parsing, so they give pcrRefused and not an exception about
    // their value.
    if (field == nullptr && name != "Server Port No.") return pcrRefused;
    // Parsed outside Update: a bad value throws before anything has changed.
    const int32_t number = ParseIntegerProperty(value);
    details.Update([&](TConfigurationValues& v) {
        if (field != nullptr) {
            v.CTConnection.*field = number;
        } else {
            // The port keeps the low 16 bits of the number: 70000 would be stored as 4464.
            v.CTConnection.ServerPort = static_cast<uint16_t>(number);
        }
    });
    return pcrForLink;
}

TPropertyChangeResult ApplyRuntimeLoggingValue(TConfigurationDetails& details, const std::string& propertyName,
                                               const std::string& value,
                                               const std::function<bool()>& reapplyTraceLogging, std::string* refusal)
{
    const std::string name = Trim(propertyName);
    const int packed = PackedIndexOf(name);
    if (packed >= 0) {
        const int32_t number = ParseIntegerProperty(value);
        // The packed value and its level object change in one step.
        details.Update([&](TConfigurationValues& v) {
            v.PackedLevels[packed] = static_cast<uint32_t>(number);
            SpreadAll(v);
        });
    } else if (name == "Logging File Name") {
        if (std::string why = LoggingFileNameRefusal(value); !why.empty()) {
            if (refusal) *refusal = "\"Logging File Name\" \"" + value + "\" " + why + " and is not taken";
            return pcrRefused;
        }
        details.Update([&](TConfigurationValues& v) { v.LoggingFileName = value; });
    } else if (name == "No. of Logging Files") {
        const int32_t number = ParseIntegerProperty(value);
        details.Update([&](TConfigurationValues& v) { v.NoOfLoggingFiles = static_cast<uint16_t>(number); });
    } else if (name == "Lines Per File") {
        const int32_t number = ParseIntegerProperty(value);
        details.Update([&](TConfigurationValues& v) { v.LinesPerFile = static_cast<uint32_t>(number); });
    } else {
        return pcrRefused;
    }
    // Runs for the file settings too, so the level objects match the packed values before the
    // trace is set up again.
    details.ApplyLogLevels();
    // Without a callback the change counts as applied. With pcrFailed the new value stays in the
    // configuration; only setting up the trace again did not succeed.
    return reapplyTraceLogging && !reapplyTraceLogging() ? pcrFailed : pcrApplied;
}

TPropertyChangeResult ApplyPropertyValue(TConfigurationDetails& details, const std::string& propertyType,
                                         const std::string& propertySubType, const std::string& propertyName,
                                         const std::string& value, const std::function<bool()>& reapplyTraceLogging,
                                         std::string* refusal)
{
    const TPropertyKey key = NormalisePropertyKey(propertyType, propertySubType);
    const std::string name = Trim(propertyName);
    if (key == pkCTConnection) {
        if (name != "Response Timeout Delay") return pcrRefused;
        const int32_t number = ParseIntegerProperty(value);
        details.Update([&](TConfigurationValues& v) { v.ResponseTimeoutDelay = number; });
        // Nothing has to be queued to the link, because it reads the time-out from the
        // configuration each time it needs it.
        return pcrApplied;
    }
    // Goes through the public routine, so a fault inside carries sub-code 320 rather than the 290
    // of the enclosing step; the logging branch below gets 330 the same way.
    if (key == pkCTConnectionPrimary) return ApplyCTConnectionProperty(details, name, value);
    if (key == pkDefaults) {
        if (name == "Server Port No.") {
            // Stored; the administration server keeps its port until the next start.
            const int32_t number = ParseIntegerProperty(value);
            details.Update([&](TConfigurationValues& v) { v.ServerPort = static_cast<uint16_t>(number); });
        } else if (name == "Server Name") {
            details.Update([&](TConfigurationValues& v) { v.ServerName = value; });
        } else if (name == "Delete Obsolete Contact Properties") {
            // Any text other than the exact "YES" switches it off, "yes" included.
            details.Update([&](TConfigurationValues& v) { v.DeleteObsoleteContactProperties = value == "YES"; });
        } else {
            return pcrRefused;
        }
        return pcrApplied;
    }
    if (key == pkRuntimeLogging) return ApplyRuntimeLoggingProperty(details, name, value, reapplyTraceLogging, refusal);
    return pcrRefused;
}

}  // namespace

// Runs one step and turns unexpected exceptions into a TPropertyChangeFault with the step's
// sub-code. Steps nest, and the order of the handlers decides what passes through.
TPropertyChangeResult PropertyChangeStep(const char* subCode, const std::function<TPropertyChangeResult()>& step)
{
    try {
        return step();
    } catch (const TPropertyChangeFault&) {
        // An inner step has already tagged this fault, so its more precise sub-code is kept.
        throw;
    } catch (const std::invalid_argument&) {
        // A value that is no number is the sender's error and reaches the caller unchanged. This
        // handler must stand before the one for std::exception, from which invalid_argument
        // derives.
        throw;
    } catch (const std::exception& e) {
        throw TPropertyChangeFault(subCode, e.what());
    } catch (...) {
        throw TPropertyChangeFault(subCode, "unknown exception");
    }
}

TPropertyChangeResult ApplyCTConnectionProperty(TConfigurationDetails& details, const std::string& propertyName,
                                                const std::string& value)
{
    return PropertyChangeStep("320", [&] { return ApplyCTConnectionValue(details, propertyName, value); });
}

TPropertyChangeResult ApplyRuntimeLoggingProperty(TConfigurationDetails& details, const std::string& propertyName,
                                                  const std::string& value,
                                                  const std::function<bool()>& reapplyTraceLogging,
                                                  std::string* refusal)
{
    return PropertyChangeStep(
        "330", [&] { return ApplyRuntimeLoggingValue(details, propertyName, value, reapplyTraceLogging, refusal); });
}

TPropertyChangeResult ApplyPropertyChange(TConfigurationDetails& details, const std::string& propertyType,
                                          const std::string& propertySubType, const std::string& propertyName,
                                          const std::string& value,
                                          const std::function<bool()>& reapplyTraceLogging, std::string* refusal)
{
    return PropertyChangeStep("290", [&] {
        return ApplyPropertyValue(details, propertyType, propertySubType, propertyName, value, reapplyTraceLogging,
                                  refusal);
    });
}

// Tells whether a change would be taken without making it. A value that is no number still throws
// std::invalid_argument, just as the real change would.
TPropertyChangeResult CheckPropertyChange(const TConfigurationDetails& details, const std::string& propertyType,
                                          const std::string& propertySubType, const std::string& propertyName,
                                          const std::string& value, std::string* refusal)
{
    // The same rules, tried on a copy that nobody reads.
    TConfigurationDetails scratch;
    scratch.Replace(details.Snapshot());
    // The null callback keeps the trial away from the running trace, so the logging branch cannot
    // end in pcrFailed.
    const TPropertyChangeResult result =
        ApplyPropertyChange(scratch, propertyType, propertySubType, propertyName, value, nullptr, refusal);
    // pcrForLink also counts as acceptable, so callers get just two outcomes.
    return result == pcrRefused ? pcrRefused : pcrApplied;
}

// Splits at the last separator of either kind: "logs\trace.txt" gives "logs/" and "trace.txt". A
// name without a separator gives an empty folder, and one that ends in a separator gives an empty
// file name.
void SplitLoggingFileName(const std::string& loggingFileName, std::string& folder, std::string& name)
{
    const std::string text = Trim(loggingFileName);
    const size_t cut = text.find_last_of("\\/");
    if (cut == std::string::npos) {
        folder.clear();
        name = text;
        return;
    }
    // The separator stays with the folder, so folder and name can be joined without adding one.
    folder = text.substr(0, cut + 1);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    name = text.substr(cut + 1);
}

}  // namespace dirsync
