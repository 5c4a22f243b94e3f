// TRuntimeIndexes: the history counters (record numbers of the history tables,
// call identifier, client session number) across restarts: kept in the
// registry at a clean stop, taken from the logging database after a crash.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Server/Source/database/TRuntimeIndexes.h"

#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/UpdateJournalFormat.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/SQLText.h"
#include "common/platform/RegistryValues.h"
#include "common/platform/TRegistry.h"

namespace server {

using common::QuotedFields;
using common::TDBErrorGroup;
using common::TSQLDatabaseConnectionItem;

namespace {

constexpr const char* AgentDetails001Index = "Agent Details 001 Index";
constexpr const char* CallDetailsIndex[] = {"Call Details 001 Index", "Call Details 002 Index",
                                            "Call Details 003 Index", "Call Details 004 Index"};
constexpr const char* CallIdentifierLastNo = "Quarn Call Identifier Last No";
constexpr const char* ClientSessionLastNo = "Quarn Client Session Last No";
constexpr const char* RecoveryControlFlag = "Recovery Control Flag";
constexpr const char* AgentDetails001Reserved = "Agent Details 001 Reserved";
constexpr const char* CallDetailsReserved[] = {"Call Details 001 Reserved", "Call Details 002 Reserved",
                                               "Call Details 003 Reserved", "Call Details 004 Reserved"};
constexpr const char* UpdateFileReserved = "Update File Reserved";
constexpr const char* CallIdentifierReserved = "Quarn Call Identifier Reserved";
constexpr const char* ClientSessionReserved = "Quarn Client Session Reserved";

// Call_Details_00n (n = 1 to 4) of the counters.
void SetCallDetailsIndex(TDBUpdateTransactionIndexes& indexes, int n, int32_t value)
{
    switch (n) {
    case 1: indexes.SetCallDetails001Index(value); break;
    case 2: indexes.SetCallDetails002Index(value); break;
    case 3: indexes.SetCallDetails003Index(value); break;
    default: indexes.SetCallDetails004Index(value); break;
    }
}

int32_t NextCallDetailsIndex(TDBUpdateTransactionIndexes& indexes, int n)
{
    switch (n) {
    case 1: return indexes.NextCallDetails001Index();
    case 2: return indexes.NextCallDetails002Index();
    case 3: return indexes.NextCallDetails003Index();
    default: return indexes.NextCallDetails004Index();
    }
}

constexpr const char* CallDetailsTable[] = {"Call_Details_001", "Call_Details_002", "Call_Details_003",
                                            "Call_Details_004"};

}  // namespace

TRuntimeIndexes::TRuntimeIndexes(TICDDatabases& databases)
    : Databases(databases), keepTarget_(std::make_shared<TKeepTarget>())
{
    keepTarget_->Owner = this;
}

TRuntimeIndexes::~TRuntimeIndexes()
{
    std::scoped_lock lock(keepTarget_->Lock);
    keepTarget_->Owner = nullptr;
}

int32_t TRuntimeIndexes::GetUniqueRecordNo(const std::string& table, TSQLDatabaseConnectionItem& connection,
                                         TDBErrorGroup* group)
{
    try {
        int32_t code = 0;
        const TDBErrorGroup g = connection.FetchSQL("SELECT Max(RecordNo) AS Ref FROM " + table, code, 3, table);
        if (group) *group = g;
        if (code != 0) return -1;
        int32_t result = -1;
        if (!connection.Query.Eof()) result = connection.Query.FieldByName("Ref").AsInteger();
        connection.Query.Close();
        return result;
    } catch (const std::exception&) {
        connection.Query.Close();
        Databases.DoLog(QuotedFields({"GetUniqueRecordNo", "Update Failed"}));
        return -1;
    }
}

void TRuntimeIndexes::GetLastRecordTextData(const std::string& table, const std::string& column, std::string& text,
                                          TSQLDatabaseConnectionItem& connection, TDBErrorGroup* group)
{
    text.clear();
    try {
        int32_t code = 0;
        const TDBErrorGroup g =
            connection.FetchSQL("SELECT Max(" + column + ") AS Ref FROM " + table, code, 3, table);
        if (group) *group = g;
        if (code != 0) return;
        if (!connection.Query.Eof()) text = connection.Query.FieldByName("Ref").AsString();
        connection.Query.Close();
    } catch (const std::exception&) {
        connection.Query.Close();
        text.clear();
        Databases.DoLog(QuotedFields({"GetLastRecordTextData", "Update Failed"}));
    }
}

common::TRegistry TRuntimeIndexes::Registry() const
{
    return RegistryFile.empty() ? common::TRegistry() : common::TRegistry(RegistryFile);
}

bool TRuntimeIndexes::JournalReplayed() const
{
    // Nothing is left but the writer's current file, which nobody has
    // written to yet.
    if (Databases.UpdateWriter.TransactionCount() > 0) return false;
    const std::string current = Databases.UpdateWriter.FileName();
    bool replayed = true;
    if (DIR* dir = ::opendir(Databases.UpdatesFolder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name(entry->d_name);
            if (IsUpdateFileName(name) && name != current) replayed = false;
        }
        ::closedir(dir);
    }
    return replayed;
}

bool TRuntimeIndexes::ReadTables(TCounters& counters)
{
    TSQLDatabaseConnectionItem* connection = Databases.DynamicConnection.load();
    if (!connection || !connection->IsConnected()) return false;
    std::scoped_lock lock(*connection);
    // Read everything first: a query lost with the connection must leave
    // the counters to the next attempt.
    TDBErrorGroup group = common::dbegNoError;
    auto lost = [&] { return group == common::dbegConnlost || !connection->IsConnected(); };
    TCounters read;
    read.Agent = GetUniqueRecordNo("Agent_Details_001", *connection, &group);
    if (lost()) return false;
    for (int i = 0; i < 4; ++i) {
        read.Calls[i] = GetUniqueRecordNo(CallDetailsTable[i], *connection, &group);
        if (lost()) return false;
    }
    GetLastRecordTextData("Call_Details_001", "Call", read.CallIdentifier, *connection, &group);
    if (lost()) return false;
    GetLastRecordTextData("Agent_Details_001", "Session_ID", read.ClientSessionNo, *connection, &group);
    if (lost()) return false;
    counters = std::move(read);
    return true;
}

bool TRuntimeIndexes::ReadStored(TCounters& counters)
{
    try {
        common::TRegistry registry = Registry();
        if (!registry.OpenKey(RuntimeIndexesKey, false)) return false;
        int32_t n = 0;
        if (registry.ReadInteger(AgentDetails001Index, n)) counters.Agent = n;
        for (int i = 0; i < 4; ++i)
            if (registry.ReadInteger(CallDetailsIndex[i], n)) counters.Calls[i] = n;
        std::string text;
        if (registry.ReadString(CallIdentifierLastNo, text)) counters.CallIdentifier = text;
        if (registry.ReadString(ClientSessionLastNo, text)) counters.ClientSessionNo = text;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TRuntimeIndexes::ReadReserved(TCounters& counters)
{
    try {
        common::TRegistry registry = Registry();
        if (!registry.OpenKey(RuntimeIndexesKey, false)) return false;
        bool ok = registry.ReadInteger(AgentDetails001Reserved, counters.Agent);
        for (int i = 0; i < 4; ++i) ok = registry.ReadInteger(CallDetailsReserved[i], counters.Calls[i]) && ok;
        // Texts not kept yet (nothing handed out) stay empty.
        if (!registry.ReadString(CallIdentifierReserved, counters.CallIdentifier)) counters.CallIdentifier.clear();
        if (!registry.ReadString(ClientSessionReserved, counters.ClientSessionNo)) counters.ClientSessionNo.clear();
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

common::TRegValue NumberValue(const char* name, int32_t number)
{
    common::TRegValue v;
    v.Name = name;
    v.Kind = common::TRegValueKind::DWord;
    v.Number = static_cast<uint32_t>(number);
    return v;
}

common::TRegValue TextValue(const char* name, const std::string& text)
{
    common::TRegValue v;
    v.Name = name;
    v.Kind = common::TRegValueKind::String;
    v.Text = text;
    return v;
}

}  // namespace

bool TRuntimeIndexes::KeepInteger(const char* name, int32_t value)
{
    try {
        common::TRegistry registry = Registry();
        return registry.OpenKey(RuntimeIndexesKey, true) && registry.WriteInteger(name, value);
    } catch (const std::exception&) {
        return false;
    }
}

bool TRuntimeIndexes::KeepValues(std::vector<common::TRegValue> values)
{
    // A text with a NUL cannot be stored (the registry refuses it too).
    for (const common::TRegValue& v : values)
        if (v.Kind == common::TRegValueKind::String && v.Text.find('\0') != std::string::npos) return false;
    try {
        common::TRegistryFile file(Registry().FileName());
        const std::string key = std::string("HKEY_LOCAL_MACHINE") + RuntimeIndexesKey;
        std::string error;
        return file.Update(
            [&](common::TRegistryData& data, std::string&) {
                common::TRegKey& stored = data.CreateKey(key);
                for (common::TRegValue& v : values) stored.SetValue(std::move(v));
                return common::TRegistryFile::TChange::Write;
            },
            error);
    } catch (const std::exception&) {
        return false;
    }
}

void TRuntimeIndexes::ReserveRecordNumbers() { ReserveRecordNumbers({}); }

void TRuntimeIndexes::ReserveRecordNumbers(std::vector<common::TRegValue> withFirst)
{
    if (!Databases.StaticDetails || !Databases.StaticDetails->TransactionIndexes) return;
    // The first limits are written on the caller's thread, the later ones
    // on the counters' keeper thread.
    Databases.StaticDetails->TransactionIndexes->ReserveAhead(
        ReserveStep, [target = keepTarget_, withFirst = std::move(withFirst)](
                         const TDBUpdateTransactionIndexes::TLimits& limits) mutable {
            std::scoped_lock lock(target->Lock);
            if (target->Owner) target->Owner->KeepLimits(limits, withFirst);
        });
}

void TRuntimeIndexes::KeepLimits(const TDBUpdateTransactionIndexes::TLimits& limits,
                                 std::vector<common::TRegValue>& withFirst)
{
    // A limit that cannot be kept is logged; the numbers still go out
    // (history is not held back), only a start without the database after a
    // crash would then be unsafe, and it reads the limits only when every
    // one of them was kept.
    // All limits in one change of the registry file: one write and flush
    // instead of one per limit, and never some kept without the others.
    // The first change also carries what the start keeps with it.
    std::vector<common::TRegValue> values = std::move(withFirst);
    withFirst.clear();
    const bool flagToo = !values.empty();
    values.push_back(NumberValue(AgentDetails001Reserved, limits.Records[0]));
    for (int i = 0; i < 4; ++i) values.push_back(NumberValue(CallDetailsReserved[i], limits.Records[i + 1]));
    values.push_back(TextValue(CallIdentifierReserved, limits.CallIdentifier));
    values.push_back(TextValue(ClientSessionReserved, limits.ClientSessionNo));
    if (!KeepValues(std::move(values))) {
        if (flagToo) Databases.DoLog(QuotedFields({"SetRegistryBoolean", "Update Failed"}));
        Databases.DoLog(QuotedFields({"ReserveRecordNumbers", "Update Failed"}));
    }
}

void TRuntimeIndexes::ReserveFileNumbers(int64_t fileNo)
{
    {
        std::scoped_lock lock(fileLock_);
        keepingFiles_ = true;
        fileLimit_ = fileNo - 1;
    }
    FileNumberUsed(fileNo);  // kept before the file is written
}

void TRuntimeIndexes::FileNumberUsed(int64_t fileNo)
{
    std::scoped_lock lock(fileLock_);
    if (!keepingFiles_ || fileNo <= fileLimit_) return;
    fileLimit_ = fileNo + ReserveStep;
    if (!KeepInteger(UpdateFileReserved, static_cast<int32_t>(fileLimit_)))
        Databases.DoLog(QuotedFields({"ReserveFileNumbers", "Update Failed"}));
}

int64_t TRuntimeIndexes::ReservedFileNumber()
{
    try {
        common::TRegistry registry = Registry();
        int32_t n = -1;
        if (!registry.OpenKey(RuntimeIndexesKey, false) || !registry.ReadInteger(UpdateFileReserved, n)) return -1;
        return n;
    } catch (const std::exception&) {
        return -1;
    }
}

bool TRuntimeIndexes::NothingKept()
{
    try {
        common::TRegistry registry = Registry();
        if (!registry.OpenKey(RuntimeIndexesKey, false)) return true;
        int32_t n = 0;
        std::string text;
        if (registry.ReadInteger(AgentDetails001Index, n) || registry.ReadInteger(AgentDetails001Reserved, n) ||
            registry.ReadInteger(UpdateFileReserved, n) || registry.ReadString(CallIdentifierLastNo, text) ||
            registry.ReadString(ClientSessionLastNo, text) || registry.ReadString(CallIdentifierReserved, text) ||
            registry.ReadString(ClientSessionReserved, text))
            return false;
        for (int i = 0; i < 4; ++i)
            if (registry.ReadInteger(CallDetailsIndex[i], n) || registry.ReadInteger(CallDetailsReserved[i], n))
                return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TRuntimeIndexes::NoteFirstStart(bool noJournalFiles)
{
    firstStart_ = noJournalFiles && NothingKept();
    return firstStart_.load();
}

bool TRuntimeIndexes::LiftAboveTables()
{
    if (!startedFromNothing_.load()) return true;
    if (!Databases.StaticDetails || !Databases.StaticDetails->TransactionIndexes) return false;
    TCounters tables;
    if (!ReadTables(tables)) return false;
    TDBUpdateTransactionIndexes& indexes = *Databases.StaticDetails->TransactionIndexes;
    indexes.RaiseAgentDetails001Index(tables.Agent);
    for (int i = 0; i < 4; ++i) indexes.RaiseCallDetailsIndex(i + 1, tables.Calls[i]);
    startedFromNothing_ = false;
    return true;
}

void TRuntimeIndexes::Apply(const TCounters& stored, const TCounters& tables)
{
    TDBUpdateTransactionIndexes& indexes = *Databases.StaticDetails->TransactionIndexes;
    // Whichever is higher: numbers below either were handed out already
    // (a negative one was not read and leaves its counter alone).
    indexes.SetAgentDetails001Index(std::max(stored.Agent, tables.Agent));
    for (int i = 0; i < 4; ++i) SetCallDetailsIndex(indexes, i + 1, std::max(stored.Calls[i], tables.Calls[i]));
    // The texts sort as they were handed out; the lower one first, so that
    // the higher one wins wherever it is valid.
    auto restore = [](const std::string& a, const std::string& b, auto&& set) {
        set(std::min(a, b));
        set(std::max(a, b));
    };
    restore(stored.CallIdentifier, tables.CallIdentifier,
            [&](const std::string& t) { indexes.RestoreCallIdentifier(t); });
    restore(stored.ClientSessionNo, tables.ClientSessionNo,
            [&](const std::string& t) { indexes.RestoreClientSessionNo(t); });
}

int32_t TRuntimeIndexes::FetchRunTimeProperties(const std::function<bool()>& stopRequested)
{
    if (EstablishCounters(stopRequested)) KeepRecoveryFlag();
    return 0;
}

int32_t TRuntimeIndexes::FetchRunTimePropertiesAndReserve(const std::function<bool()>& stopRequested)
{
    if (!EstablishCounters(stopRequested)) return 0;
    if (!established_) {
        KeepRecoveryFlag();
        return 0;
    }
    // The flag and the first limits in one change of the registry file: a
    // start killed before it has handed out no number yet, so the flag and
    // the limits of the last run still hold for the next start; after it
    // both are kept.
    ReserveRecordNumbers({TextValue(RecoveryControlFlag, "YES")});
    return 0;
}

void TRuntimeIndexes::KeepRecoveryFlag()
{
    common::TRegistry registry = Registry();
    if (!registry.OpenKey(RuntimeIndexesKey, true) || !registry.WriteString(RecoveryControlFlag, "YES"))
        Databases.DoLog(QuotedFields({"SetRegistryBoolean", "Update Failed"}));
}

bool TRuntimeIndexes::EstablishCounters(const std::function<bool()>& stopRequested)
{
    if (!Databases.StaticDetails || !Databases.StaticDetails->TransactionIndexes) {
        Databases.DoLog(QuotedFields({"FetchRunTimeProperties", "Update Failed"}));
        return false;
    }
    const bool afterCrash = !Databases.StaticDetails->CfgDetails || Databases.StaticDetails->CfgDetails->RecoveryControlFlag;
    TCounters stored;
    const bool storedRead = ReadStored(stored);
    if (!afterCrash && !storedRead) Databases.DoLog(QuotedFields({"FetchRunTimeProperties", "Update Failed"}));
    if (!afterCrash && storedRead) {
        // After a clean stop the registry holds the last numbers handed out;
        // the tables are asked too, so that numbers stored too low (or rows
        // written by a run whose stop was not recorded) never make a new
        // row reuse a key.
        TCounters tables;
        ReadTables(tables);
        Apply(stored, tables);
        established_ = true;
    } else {
        // Every number drawn in the run that crashed is in the logging
        // database or still in the journal: replay the journal whole, then
        // take the counters from the tables. While the database is away the
        // counters cannot be known, so the start waits for it. Without
        // numbers stored at a clean stop the same holds.
        for (;;) {
            Databases.UpdateThread = std::make_unique<TUpdateThread>(Databases, true);
            while (Databases.UpdateThread->Running()) {
                Databases.ProcessPendingMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            Databases.UpdateThread->WaitFor();
            Databases.UpdateThread->CloseControlFile();
            Databases.UpdateThread.reset();
            TCounters tables;
            if (JournalReplayed() && ReadTables(tables)) {
                Apply(stored, tables);
                established_ = true;
                break;
            }
            // The logging database is away: the limits kept while the last
            // run handed numbers out lie above every number it used, so the
            // start goes on without the database (the journal keeps the
            // history until it is back).
            TCounters reserved;
            if (!Databases.LogDBConnected.load() && ReadReserved(reserved)) {
                Apply(stored, reserved);
                established_ = true;
                Databases.DoLog(QuotedFields({"FetchRunTimeProperties", "Logging Database Unavailable",
                                              "Counters Above The Reserved Limits"}));
                break;
            }
            // The very first start of an installation: nothing was ever
            // handed out, and the logging database, created when it comes,
            // holds no history yet. The counters start from nothing; should
            // the database hold rows after all, they are raised above them
            // when it is back (LiftAboveTables).
            if (!Databases.LogDBConnected.load() && FirstStart() && JournalReplayed()) {
                Apply(stored, TCounters());
                startedFromNothing_ = true;
                established_ = true;
                Databases.DoLog(QuotedFields({"FetchRunTimeProperties", "Logging Database Unavailable",
                                              "First Start", "Counters From Nothing"}));
                break;
            }
            Databases.DoLog(
                QuotedFields({"FetchRunTimeProperties", "Waiting for the journal to reach the logging database"}));
            bool stop = false;
            for (int i = 0; i < 10 && !stop; ++i) {
                stop = stopRequested && stopRequested();
                if (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (stop) break;
            TSQLDatabaseConnectionItem* connection = Databases.DynamicConnection.load();
            if (!connection || !connection->IsConnected()) Databases.ConnectDynamicDatabase();
        }
    }
    return true;
}

bool TRuntimeIndexes::ReadRuntimeIndexes()
{
    if (!Databases.StaticDetails || !Databases.StaticDetails->TransactionIndexes) return false;
    TCounters stored;
    if (!ReadStored(stored)) return false;
    Apply(stored, TCounters());
    return true;
}

bool TRuntimeIndexes::WriteRuntimeIndexes()
{
    if (!Databases.StaticDetails || !Databases.StaticDetails->TransactionIndexes) return false;
    if (!established_) {
        Databases.DoLog(QuotedFields({"WriteRuntimeIndexes", "Counters not established"}));
        return false;
    }
    TDBUpdateTransactionIndexes& indexes = *Databases.StaticDetails->TransactionIndexes;
    // A limit asked for is written first; the draws below keep theirs
    // themselves.
    indexes.StopKeepingAhead();
    try {
        // One change of the registry file for all the counters.
        std::vector<common::TRegValue> values{NumberValue(AgentDetails001Index, indexes.NextAgentDetails001Index() - 1)};
        for (int i = 0; i < 4; ++i)
            values.push_back(NumberValue(CallDetailsIndex[i], NextCallDetailsIndex(indexes, i + 1) - 1));
        values.push_back(TextValue(CallIdentifierLastNo, indexes.NextCallIdentifier(common::Now())));
        values.push_back(TextValue(ClientSessionLastNo, indexes.NextClientSessionNo()));
        return KeepValues(std::move(values));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace server
