/*
 * Reads the PBX's users with SQL queries sent through an HTTP client and feeds them as source
 * records to a synchronisation run. Timer events drive it: Initialize leads to Login, which
 * schedules runs, and within a run ProcessSynchMode carries out one step and queues the next.
 * Contacts already known are checked first, one query each; the import then walks the rules page
 * by page and row by row. CurrentRule, lastKey_, rowIndex_ and recordCount_ hold the position
 * between events, so a step relies on what the step before it left there.
 */
#include "dirsync/engine/sources/TZelkSource.h"

#include <cctype>

#include "common/SQLText.h"
#include "common/model/FormatHelpers.h"
#include "common/protocol/Security.h"
#include "dirsync/engine/sources/DirectoryValidation.h"
#include "dirsync/engine/sources/SourceCommon.h"
#include "dirsync/engine/sources/TLDAPSource.h"

namespace dirsync {

namespace {

// Used for a failed initialisation, for the logout that follows a failed login, and for the
// restart after a logout.
constexpr int32_t kRetryDelayMs = 10000;
// Reported like other errors, but it does not end the run: the step carries on and treats the
// result as having no row.
constexpr int32_t kNoRecord = 9500;
// The one code for which Failed repeats the step; other failures end the run at once.
constexpr int32_t kReadTimeout = 9600;

std::string Trimmed(const std::string& text) { return std::string(common::TrimBlanks(text)); }

std::string UpperAscii(std::string text)
{
    // The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The operator as it goes into the text; empty when it is not allowed.
std::string SqlOperator(const std::string& op)
{
    std::string u = UpperAscii(Trimmed(op));
    // "NOT  LIKE" and the like: one blank between the words.
    std::string squeezed;
    // A blank is kept only after a non-blank, so "not   like", upper-cased above, becomes "NOT
    // LIKE" and matches the list below.
    for (char c : u)
        if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += c;
    // The operator goes into the query unquoted, so it has to equal one of these words exactly;
    // anything else gives an empty string, which disables the rule.
    for (const char* allowed : {"=", "<>", "!=", "<", ">", "<=", ">=", "LIKE", "NOT LIKE"})
        if (squeezed == allowed) return squeezed;
    return std::string();
}

}  // namespace

// ---- queries

bool IsPlainColumnName(const std::string& name)
{
    // Column names are put into queries without quoting, so only letters, digits and underscores
    // pass. A qualified name such as "enduser.pkid" is refused because of its dot.
    if (name.empty() || name.size() > 128) return false;
    if (std::isdigit(static_cast<unsigned char>(name[0])) != 0) return false;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') return false;
    return true;
}

// Builds the rule's query in three parts: the row limit, the mapped columns and the conditions. An
// empty Query means the rule is disabled; Reason is filled only when a bad name or operator caused
// that, so a caller can tell the two cases apart.
TZelkQuery BuildZelkRuleQuery(const std::string& osType, int32_t pageSize, const std::string& uniqueProperty,
                              const std::string& mappingString, uint8_t ruleClass, const TSourceRuleHeader* header)
{
    TZelkQuery out;
    if (!IsPlainColumnName(uniqueProperty)) {
        out.Reason = "Invalid Unique Property:" + uniqueProperty;
        return out;
    }
    // Every column of the mapping string is checked on its own.
    if (!mappingString.empty()) {
        size_t start = 0;
        // The test is <= so that a trailing comma is noticed: for "a," the second pass starts at
        // 2, equal to the size, yields an empty column and refuses the string.
        while (start <= mappingString.size()) {
            const size_t comma = mappingString.find(',', start);
            const std::string column =
                Trimmed(mappingString.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!IsPlainColumnName(column)) {
                out.Reason = "Invalid Mapped Column:" + column;
                return out;
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    // The limit word depends on the PBX's build. With a page size of 5000 and the mapping
    // "pkid,mail" the text begins "SELECT  FIRST 5000 pkid,mail from enduser"; the double blank is
    // harmless in SQL.
    const std::string limit = osType == "dvn.exe" ? " TOP " : " FIRST ";
    std::string query = "SELECT " + limit + std::to_string(pageSize);
    if (!mappingString.empty()) query += " " + mappingString;
    query += " from enduser";
    // This condition is present in every query built here, which lets rule terms, the page key and
    // the validation key all be appended with " and ".
    query += " where not (telephonenumber = '' )";
    // The default rule has no items and takes every user with a telephone number.
    if (ruleClass == 0 && header == nullptr) {
        out.Query = query;
        return out;
    }
    std::string terms;
    if (ruleClass == 1 && header != nullptr) {
        for (const auto& entry : header->RuleItems) {
            const TSourceRuleItem* item = entry.Object();
            const std::string name = item->Property_Name.str();
            const std::string op = item->Rule_Operator.str();
            const std::string value = item->Property_Value.str();
            // An incomplete item is passed over and does not disable the rule by itself.
            if (name.empty() || op.empty() || value.empty()) continue;
            if (!IsPlainColumnName(name)) {
                out.Reason = "Invalid Property_Name:" + name;
                return out;
            }
            const std::string sqlOp = SqlOperator(op);
            if (sqlOp.empty()) {
                out.Reason = "Invalid Rule_Operator:" + op;
                return out;
            }
            // Both sides go through UPPER, so comparisons ignore case. The item department, like,
            // Sales% adds " and UPPER(department) LIKE UPPER(...)" with the quoted value inside.
            terms += " and UPPER(" + name + ") " + sqlOp + " UPPER(" + common::SQLQuoted(value) + ")";
        }
    }
    // A rule whose items were all incomplete has no terms but a non-zero item count, so Query
    // stays empty and the rule is disabled instead of matching every user. A rule with no items at
    // all does match every user.
    if (!terms.empty()) {
        out.Query = query + terms;
    } else if (header != nullptr && ruleClass == 1 && header->RuleItems.Count() == 0) {
        out.Query = query;
    }
    return out;
}

// Pages by key and not by offset: the import sorts on the unique property and each further page
// asks for keys above the last one seen. The sort and the comparison must use the same column, or
// rows would be skipped or repeated. Outside the import the query is returned unchanged, since a
// check looks for one user.
std::string ZelkPageQuery(const std::string& query, bool importPhase, const std::string& lastKey,
                          const std::string& uniqueProperty)
{
    if (!importPhase) return query;
    const std::string order = " ORDER BY enduser." + uniqueProperty;
    if (lastKey.empty()) return query + order;
    const std::string after = "enduser." + uniqueProperty + " > " + common::SQLQuoted(lastKey);
    // The search is case-sensitive and relies on the lower-case "where" written by
    // BuildZelkRuleQuery.
    if (query.find("where") != std::string::npos) return query + " and " + after + order;
    return query + " where " + after + order;
}

// Keeps the rule's own conditions and adds the contact's key, so a user who still exists but no
// longer meets the rule is not found either. An empty basic query stays empty, which the caller
// reads as a disabled rule.
std::string ZelkValidationQuery(const std::string& basicQuery, const std::string& uniqueProperty,
                                const std::string& sourceUniqueID)
{
    if (basicQuery.empty()) return std::string();
    return basicQuery + " and enduser." + uniqueProperty + " = " + common::SQLQuoted(sourceUniqueID);
}

// Names and values are trimmed before use, and the column whose name equals the unique property,
// case included, supplies the record's identity.
std::unique_ptr<TSourceRecord> ZelkRowToRecord(const TZelkRecord& row, const std::string& uniqueProperty)
{
    auto record = std::make_unique<TSourceRecord>();
    for (size_t i = 0; i < row.Fields.Count(); ++i) {
        const std::string name = Trimmed(row.Fields[i].Name);
        const std::string value = Trimmed(row.Fields[i].Value);
        if (name == uniqueProperty) record->UniqueID = value;
        record->AddField(name, value);
    }
    // The client's row key stands in when the unique property was not among the columns or came
    // back blank. The result can still be empty; ProcessSynchMode rejects such a record.
    if (record->UniqueID.empty()) record->UniqueID = row.Key;
    return record;
}

// ---- rules

TZelkRule::TZelkRule(TSourceRuleList& list, uint8_t ruleClass, TSourceRuleHeader* header)
    : TSourceRule(list, ruleClass, header)
{
}

// Rebuilds the rule's query from the current settings. The text is cleared first, so each early
// exit or refusal leaves the rule disabled and not running an outdated query.
void TZelkRule::ApplyRule()
{
    Text.clear();
    auto& source = static_cast<TZelkSource&>(List.Source);
    if (!source.ExtConfigDetails) return;
    const TZelkConfigDetails& d = source.ZelkDetails();
    // Without mappings in the header the mapping string is passed as empty, even if the details
    // hold one.
    const bool mapped = source.FExtSourceHeader != nullptr && source.FExtSourceHeader->Mappings.Count() > 0;
    const TZelkQuery q = BuildZelkRuleQuery(d.DVNExecutable, d.PageSize, d.UniqueProperty,
                                            mapped ? d.MappingString : std::string(), RuleClass, RuleHeader);
    Text = q.Query;
    // Rejection is reported only for a bad name or operator; a rule that merely has no usable
    // items is disabled without it.
    if (!q.Reason.empty()) RejectRule(source, RuleHeader, q.Reason);
}

// ---- construction

TZelkSource::TZelkSource(ISourceOwner& owner, TSourceHeader& header)
    : TExternalSource(&owner, skZelk, &header,
                      [](TSourceRuleList& list, uint8_t ruleClass, TSourceRuleHeader* h) {
                          // ApplyRule casts the list's source to TZelkSource without a check, so
                          // these rules must belong to a list of this class.
                          return std::make_unique<TZelkRule>(list, ruleClass, h);
                      }),
      client_(std::make_unique<TQuarnZelk>(owner.PbxCAFile())),
      validation_(std::make_unique<TDirectoryValidation>(*this))
{
    // Must come before ZelkDetails is used, because the defaults below are written into the object
    // it creates.
    CreateConfigDetails();
    TZelkConfigDetails& d = ZelkDetails();
    d.HostPort = 443;
    d.UniqueProperty = "pkid";
    d.SynchCreate = d.SynchModify = d.SynchDelete = true;
    d.AutoSynchReconnect = d.AutoSynchStartup = true;
    d.PageSize = 5000;
    d.SearchTimeout = 15000;
    // The user is read through a function at the time of use, so a UserDN set after construction
    // is the one that counts.
    devices_ = std::make_unique<TDeviceAssociation>(*this, *client_, [this] { return ZelkDetails().UserDN; });
}

TZelkSource::~TZelkSource() = default;

std::string TZelkSource::SourceRef() const { return SourceUniqueRef(*this); }

std::string TZelkSource::ReturnSourceLog() { return DirectorySourceLog(*this); }

// Queues the next step of the run, due at once. The pointer, usually a rule, is carried untyped
// and without ownership, so it has to stay valid until the event is processed.
void TZelkSource::Queue(TTimerEventSubType subType, void* data1)
{
    auto e = NewEvent(mteSynchMode);
    e->REventSubType = subType;
    e->EventData1 = data1;
    AddTimerEvent(mteSynchMode, std::move(e), Now());
}

// ---- session

void TZelkSource::InitializeSource()
{
    try {
        // DC records the last stage reached; the handler below puts it into the report, so DC:50
        // points at the rule compilation.
        DC = 10;
        // The description follows the step's name in its field.
        if (SessionTraced()) TraceLineJoined({"InitializeSource"});
        if (FExtSourceHeader != nullptr) {
            THeldList g(FExtSourceHeader->Properties);
            for (const auto& entry : FExtSourceHeader->Properties) UpdateRTExtSourceProperty(entry.Object(), utInsert);
        }
        DC = 40;
        UpdateRTExtSourceMapping(utInsert);
        DC = 50;
        // Comes after the properties and mappings because the query texts are built from the page
        // size, unique property and mapping string.
        RecompileSourceRules();
        DC = 60;
        // An inactive source is set up but gets no initialise event from here, so no session is
        // started.
        if (HeaderFlags().Active == "Y")
            AddTimerEvent(mteInitialize, nullptr, Now());
    } catch (const std::exception& e) {
        ReportException("InitializeSource", "DC:" + std::to_string(DC), e);
    }
}

// True means the step ran, not that the client came up: a non-zero code is handled in
// ProcessZelkResult, which queues another attempt.
bool TZelkSource::Initialize(TTimerEventItem& event)
{
    try {
        if (!TExternalSource::Initialize(event)) return false;
        BindZelkTraces(*this, *client_);
        TZelkConfigDetails& d = ZelkDetails();
        int32_t code = 0;
        std::string text;
        // Copied before the call because Init is handed DVNExecutable and may change it; the
        // comparison afterwards decides whether the queries are rebuilt.
        const std::string osType = d.DVNExecutable;
        {
            // The password is unscrambled only for the call.
            TSourceLock g(*this);
            client_->Init(d.HostName, d.HostPort, Owner != nullptr ? Owner->PbxPlatform() : std::string("WINDOWS"),
                          code, text, d.DVNExecutable, d.SearchTimeout,
                          common::DecodeText(d.Password, common::kPasswordScrambleKey), d.UserDN, d.ContentType);
        }
        // The PBX's build chooses the limit word of every query, the
        // validation queries included, which are not rebuilt before use.
        if (code == 0 && d.DVNExecutable != osType) RecompileSourceRules();
        // Queues the login, so it has to follow the rebuild of the rules above.
        ProcessZelkResult(event.REventType, &event, text, code);
        return true;
    } catch (const std::exception& e) {
        ReportException("Initialize", "", e);
        return false;
    }
}

// A ping with the configured user serves as the login. The lock covers just the client call, and a
// run is scheduled only after ProcessZelkResult has recorded the new session state.
bool TZelkSource::Login(TTimerEventItem& event)
{
    const TZelkConfigDetails& d = ZelkDetails();
    try {
        if (!TExternalSource::Login(event)) return false;
        int32_t code = 0;
        std::string text;
        {
            TSourceLock g(*this);
            client_->PingDVNHTTPServer(d.HostName, d.UserDN, code, text);
        }
        ProcessZelkResult(event.REventType, &event, text, code);
        if (code == 0) ScheduleSynch();
        return code == 0;
    } catch (const std::exception& e) {
        ReportException("Login", "Host:" + d.HostName + ",UserDN:" + d.UserDN + ",Password:****\"", e);
        return false;
    }
}

bool TZelkSource::Logout(TTimerEventItem& event)
{
    const TZelkConfigDetails& d = ZelkDetails();
    try {
        if (!TExternalSource::Logout(event)) return false;
        // No call goes to the PBX here; the result is a fixed success, and ProcessZelkResult
        // arranges the restart.
        ProcessZelkResult(mteLogout, &event, "SUCCESS", 0);
        return true;
    } catch (const std::exception& e) {
        ReportException("Logout", "Host:" + d.HostName + ",UserDN:" + d.UserDN + ",Password:****", e);
        return false;
    }
}

// Common end of the session steps and of each client call in a run: it records the state, writes
// the trace, then queues what follows a session step. For mteSynchMode it queues nothing, as
// ProcessSynchMode chooses the next step itself.
void TZelkSource::ProcessZelkResult(TTimerEventType type, TTimerEventItem* event, const std::string& text,
                                    int32_t code)
{
    try {
        const TZelkConfigDetails& d = ZelkDetails();
        std::vector<std::string> f;
        // Done first, so that the trace and the session status raised below reflect the new state.
        SetSessionState(*this, type, code);
        switch (type) {
            case mteInitialize: f = {"InitializeRes"}; break;
            case mteLogin:
                f = {"LoginRes", "UserDN:" + d.UserDN, "Password:****\""};
                break;
            case mteLogout:
                f = {"LogoutRes", "UserDN:" + d.UserDN, "Password:****\""};
                break;
            case mteSynchMode:
                f = {"ZelkDriverResponse",
                     "RequestType:" + (event != nullptr ? Name(event->REventSubType) : std::string())};
                break;
            default: break;
        }
        if (!f.empty()) {
            if (ConnectionOption()) f.push_back("ConnRetCnt:" + std::to_string(ConnRetCnt));
            if (SessionTraced()) {
                f.push_back("ZelkErrorCode:" + std::to_string(code));
                f.push_back("ZelkErrorDesc:" + text);
                TraceLine(f);
            }
        }
        switch (type) {
            case mteInitialize:
                // Success queues the login with no delay; a failure queues the same initialisation
                // again after 10000 ms.
                AddTimerEvent(code != 0 ? mteInitialize : mteLogin, nullptr,
                              common::IncMilliSeconds(Now(), code != 0 ? kRetryDelayMs : 0));
                break;
            case mteLogin:
                // A failed login writes no error line: it is traced and retried.
                if (code != 0) {
                    // A failed login is not repeated directly: it goes through a logout after 10
                    // seconds, and the logout's result leads to the restart.
                    AddTimerEvent(mteLogout, nullptr, common::IncMilliSeconds(Now(), kRetryDelayMs));
                } else {
                    // Handed to RestartAfterLogout, which can thereby tell the end of a real
                    // session from the logout after a failed login.
                    loggedIn_ = true;
                    RaiseSessionStatus();
                }
                break;
            case mteLogout: RestartAfterLogout(*this, loggedIn_, kRetryDelayMs); break;
            default: break;
        }
    } catch (const std::exception& e) {
        ReportException("ProcessZelkResult", "ZelkErrorCode:" + std::to_string(code) + "-ZelkErrorDesc:" + text, e);
    }
}

// ---- runs

bool TZelkSource::StartSynchProcess()
{
    try {
        if (!TExternalSource::StartSynchProcess()) return false;
        // A run that was cut short may have left a rule and a key behind; clearing them makes the
        // new run begin at the first page.
        CurrentRule = nullptr;
        lastKey_.clear();
        recordCount_ = 0;
        // The phase steers the later steps: during validation a missing row deletes a contact,
        // during the import it means the page or rule is finished.
        ESP = espQuarnDirectoryValidation;
        Queue(tesValidatePartition);
        return true;
    } catch (const std::exception& e) {
        ReportException("StartSynchProcess", "", e);
        return false;
    }
}

// Both counters return to 0, so a following tesFindRecord reads no row. lastKey_ is left alone, as
// it belongs to the rule and not to the page.
void TZelkSource::ClearRows()
{
    client_->Clear();
    currentRow_.reset();
    rowIndex_ = 0;
    recordCount_ = 0;
}

bool TZelkSource::EndSynchProcess(TTimerEventItem& event)
{
    try {
        if (!TExternalSource::EndSynchProcess(event)) return false;
        ClearRows();
        devices_->Clear();
        return true;
    } catch (const std::exception& e) {
        ReportException("EndSynchProcess", "", e);
        return false;
    }
}

void TZelkSource::ProcessSynchResponse(std::unique_ptr<TSynchRecordResponse> response)
{
    try {
        TExternalSource::ProcessSynchResponse(std::move(response));
    } catch (const std::exception& e) {
        ReportException("ProcessSynchResponse", "", e);
    }
}

void TZelkSource::ValidPrimaryExtensionDP(TSynchRecord& record) { TDeviceAssociation::ValidPrimaryExtensionDP(record); }

std::string TZelkSource::RuleRef(const TTimerEventItem& event) const
{
    // EventData1 must be a rule or null in each event passed here. Null, and a default rule
    // without a header, give an empty reference.
    const auto* rule = static_cast<const TSourceRule*>(event.EventData1);
    if (rule == nullptr || rule->RuleHeader == nullptr) return std::string();
    return rule->RuleHeader->Source_Rule_Unique_Ref.str().substr(0, 9);
}

// Runs one query and leaves the number of rows in recordCount_. For a disabled rule it clears the
// rows and leaves the code unchanged at 0, so the caller sees an empty result and not an error.
void TZelkSource::ApplyZelkRule(TTimerEventItem& event, const std::string& query, std::string& text, int32_t& code)
{
    std::string sql;
    try {
        if (query.empty()) {
            Trace(1, {"ApplyZelkRule", "Rule Disabled!", "RUR:" + RuleRef(event)});
            ClearRows();
            return;
        }
        const TZelkConfigDetails& d = ZelkDetails();
        sql = ZelkPageQuery(query, ESP == espImportExternalDirectory, lastKey_, d.UniqueProperty);
        Trace(1, {"ApplyZelkRule", "RUR:" + RuleRef(event), "LastRecordID : " + lastKey_, "RuleQuery:" + sql});
        // The old row and position go before the new search, because the row count is about to
        // describe a different set.
        currentRow_.reset();
        rowIndex_ = 0;
        {
            TSourceLock g(*this);
            client_->FindRecords(sql, recordCount_, code, text);
        }
        ProcessZelkResult(event.REventType, &event, text, code);
    } catch (const std::exception& e) {
        ReportException("ApplyZelkRule", "RuleQuery:" + sql, e);
    }
}

// Fetches the next row of the current result into currentRow_. The client call is made under the
// source lock, the trace and result handling outside it.
bool TZelkSource::FindZelkRecord(TTimerEventItem& event, std::string& text, int32_t& code)
{
    try {
        bool result;
        {
            TSourceLock g(*this);
            result = client_->GetRecord(currentRow_, code, text);
        }
        // Counts only rows really received, so rowIndex_ equals recordCount_ exactly when the page
        // was read to its end; ProcessSynchMode depends on that.
        if (currentRow_) ++rowIndex_;
        if (Traced(1)) {
            std::vector<std::string> f{"FindZelkRecord", "Result:" + YesNo(result)};
            f.push_back(currentRow_ ? "RUNo:" + currentRow_->Key : std::string("ZelkRecord:nil"));
            f.push_back("ErrorCode:" + std::to_string(code));
            TraceLine(f);
        }
        ProcessZelkResult(event.REventType, &event, text, code);
        return result;
    } catch (const std::exception& e) {
        ReportException("FindZelkRecord", "", e);
        return false;
    }
}

// Null stands both for a missing row and for a conversion that failed.
std::unique_ptr<TSourceRecord> TZelkSource::ProcessZelkRecord(const std::optional<TZelkRecord>& row)
{
    try {
        if (!row) return nullptr;
        return ZelkRowToRecord(*row, ZelkDetails().UniqueProperty);
    } catch (const std::exception& e) {
        ReportException("ProcessZelkRecord", "", e);
        return nullptr;
    }
}

std::string TZelkSource::PrepareRule(const std::string& basicQuery, const TICDContactHeader& contact)
{
    try {
        if (basicQuery.empty()) return std::string();
        TracePrepareRule(*this, "BasicQuery:" + basicQuery, contact, true);
        const std::string result =
            ZelkValidationQuery(basicQuery, ZelkDetails().UniqueProperty, contact.Source_Unique_ID.str());
        TracePrepareRule(*this, "FinalQuery:" + result, contact, true);
        return result;
    } catch (const std::exception& e) {
        ReportException("PrepareRule", "", e);
        return std::string();
    }
}

void TZelkSource::NextRule()
{
    // Keys belong to one rule's walk. Kept for the next rule, the old key would hide every user
    // that sorts below it.
    lastKey_.clear();
    CurrentRule = CurrentRule != nullptr ? CurrentRule->NextRule() : nullptr;
    if (CurrentRule != nullptr)
        Queue(tesApplyRule, CurrentRule);
    else
        Queue(tesDVNUserProfileTidyup);
}

// In validation a user who is not found leads to a delete for the contact; in the import the row
// is simply passed over and the next one read.
void TZelkSource::NotFound(TTimerEventItem& event)
{
    if (ESP == espQuarnDirectoryValidation) {
        SynchCurrentContact(*this, srmDelete, nullptr, event);
    } else if (ESP == espImportExternalDirectory) {
        Queue(tesFindRecord, CurrentRule);
    }
}

void TZelkSource::Failed(TTimerEventItem& event, int32_t code)
{
    auto follow = [&](TTimerEventType type, TTimerEventSubType sub, int32_t delay, int32_t scs) {
        QueueFailureFollowUp(*this, event, code, type, sub, delay, scs);
    };
    const std::string context = "ErrorCode:" + std::to_string(code);
    auto report = [&](const std::string& message) {
        if (OnSourceException) OnSourceException(this, "ProcessSynchMode.Error", context, message, ReturnSourceLog());
    };
    if (code == kReadTimeout) {
        const TZelkConfigDetails& d = ZelkDetails();
        // Tag counts the retries made. With a limit of 3, an event at Tag 2 is tried once more and
        // one at Tag 3 ends the run as a source failure.
        if (event.Tag < d.SearchMaxRetries) {
            report("Search Retry:" + std::to_string(event.Tag));
            // Raised before the follow-up is queued, since that is built from this event.
            ++event.Tag;
            follow(mteSynchMode, event.REventSubType, d.SearchRetryDelay, event.SynchCompletionStatus);
            return;
        }
        event.SynchCompletionStatus = scsSourceFailure;
        follow(mteEndSynch, tesServerDown, 0, scsSourceFailure);
        report("The Limit of Search Max Retries is exceded, QuarnUlmetra is going to rebuild the session with "
               "Directory Server.");
        return;
    }
    follow(mteEndSynch, tesServerDown, 0, scsSourceFailure);
}

// Works in two halves: the first switch performs the step and sets the code, the second looks at
// the rows and queues what comes next. Steps that belong to the validation object, and unknown
// ones, return from the first half.
void TZelkSource::ProcessSynchMode(TTimerEventItem& event)
{
    try {
        if (!SynchStepAllowed(*this)) return;
        std::string text = "SUCCESS";
        int32_t code = 0;
        switch (event.REventSubType) {
            case tesApplyRule: {
                auto* rule = static_cast<TSourceRule*>(event.EventData1);
                if (rule != nullptr) {
                    CurrentRule = rule;
                    // Rebuilds the query for every page, so changed settings take effect at the
                    // next page.
                    rule->ApplyRule();
                }
                ApplyZelkRule(event, rule != nullptr ? rule->Text : std::string(), text, code);
                break;
            }
            case tesFindRecord:
                // Once the page is used up no call for a row is made; the empty currentRow_ tells
                // the second half so.
                if (rowIndex_ < recordCount_) {
                    FindZelkRecord(event, text, code);
                } else {
                    currentRow_.reset();
                    TSourceLock g(*this);
                    client_->Clear();
                }
                break;
            case tesFetchQuarnContacts: validation_->FetchQuarnContacts(); return;
            case tesFetchContactDetails: validation_->FetchContactDetails(event); return;
            case tesImportNewContacts: validation_->StartExternalDirectoryImport(); return;
            case tesApplyValidationRule: {
                auto* rule = static_cast<TSourceRule*>(event.EventData1);
                // An event without a rule means the contact is checked against the first default
                // rule.
                if (rule == nullptr) rule = DefaultRules.First();
                validation_->RunRule(rule);
                auto* contact = static_cast<TICDContactHeader*>(event.EventData2);
                std::string query;
                if (rule != nullptr && contact != nullptr) query = PrepareRule(rule->Text, *contact);
                if (query.empty() && contact != nullptr) {
                    // A disabled rule cannot tell whether the user is still
                    // there: the contact is kept and the next one checked.
                    Trace(1, {"ProcessSynchMode", "tesApplyValidationRule", "Rule Disabled!",
                              "CUR:" + contact->Contact_Unique_Ref.str()});
                    // Takes the contact off the list without creating a delete record, unlike
                    // NotFound. It comes after the trace, which still reads the contact.
                    SynchContacts.DeleteObject(contact->Contact_Unique_Ref.str());
                    Queue(tesFetchContactDetails);
                    return;
                }
                ApplyZelkRule(event, query, text, code);
                break;
            }
            default: return;
        }
        if (code != 0) {
            if (OnSourceException)
                OnSourceException(this, "ProcessSynchMode.Error", "ErrorCode:" + std::to_string(code),
                                  "ErrorDesc:" + text, ReturnSourceLog());
            // The missing-record code falls through to the second half; any other code drops the
            // rows and lets Failed choose between retry and end.
            if (code != kNoRecord) {
                ClearRows();
                Failed(event, code);
                return;
            }
        }
        switch (event.REventSubType) {
            case tesApplyRule:
                // An empty page is also how a rule normally ends. With 12000 users and a page size
                // of 5000, the pages hold 5000, 5000 and 2000 rows, and a fourth query finds none
                // and moves on to the next rule.
                if (recordCount_ > 0) {
                    Queue(tesFindRecord, CurrentRule);
                } else {
                    Trace(1, {"ProcessSynchMode", "No Record Found", "Trying next rule"});
                    NextRule();
                }
                return;
            case tesFindRecord: {
                if (!currentRow_) {
                    Trace(1, {"ProcessSynchMode", "Zelk Record is nil", "CurrentRecordNo:" + std::to_string(rowIndex_),
                              "FNoOfRecords:" + std::to_string(recordCount_)});
                    if (ESP == espQuarnDirectoryValidation) {
                        NotFound(event);
                    } else if (ESP == espImportExternalDirectory) {
                        // A page read to its end is followed by the same rule again, which now
                        // continues after lastKey_. If the rows stopped early, say at 3 of 10, the
                        // rule is given up and the next one tried.
                        if (rowIndex_ == recordCount_ && recordCount_ > 0)
                            Queue(tesApplyRule, CurrentRule);
                        else
                            NextRule();
                    }
                    return;
                }
                const std::string rowKey = currentRow_->Key;
                std::unique_ptr<TSourceRecord> record = ProcessZelkRecord(currentRow_);
                if (!record) {
                    Trace(1, {"ProcessSynchMode", "Source Record is nil", "RUN:" + rowKey});
                    NotFound(event);
                    return;
                }
                if (record->UniqueID.empty()) {
                    Trace(1, {"ProcessSynchMode", "Source Unique Ref is blank", "SRUR:", "RUN:" + rowKey});
                    RaiseSourceWarning("MEDIUM", {"ProcessSynchMode.Reject", "Blank Source Record Identification",
                                                  "SRUR:" + record->UniqueID, "SUR:" + SourceRef()});
                    NotFound(event);
                    return;
                }
                // Set before the record is moved away and before the quota check, so a refused
                // user still advances the next page's starting point.
                if (ESP == espImportExternalDirectory) lastKey_ = record->UniqueID;
                record->Rule = validation_->RecordRule(CurrentRule);
                if (ESP == espQuarnDirectoryValidation) {
                    SynchCurrentContact(*this, srmUpdate, std::move(record), event);
                } else if (ESP == espImportExternalDirectory) {
                    TSynchRecordMode verdict = srmNone;
                    // When the quota refuses the user, the verdict says how far that reaches:
                    // srmNew ends this rule, srmDelete ends the import and goes to the tidy-up,
                    // and anything else skips just this user.
                    if (validation_->CheckDirectoryGroupQuota(nullptr, record.get(), verdict)) {
                        std::unique_ptr<TICDContactHeader> none;
                        SynchExtRecord(srmNew, std::move(record), event, none);
                    } else if (verdict == srmNew) {
                        NextRule();
                    } else if (verdict == srmDelete) {
                        Queue(tesDVNUserProfileTidyup);
                    } else {
                        Queue(tesFindRecord, CurrentRule);
                    }
                }
                return;
            }
            case tesApplyValidationRule:
                if (!currentRow_)
                    Trace(1, {"ProcessSynchMode", "tesApplyValidationRule", "No Record Found"});
                // Queued even when the query found nothing: the find step then meets an empty row
                // and treats the contact as not found, so that decision is made in one place.
                Queue(tesFindRecord, event.EventData1);
                return;
            default: return;
        }
    } catch (const std::exception& e) {
        ReportException("ProcessSynchMode", "", e);
    }
}

// ---- factory

TSourceKindFactory MakeDirectorySourceKinds()
{
    // Kinds 1 and 4 share one class, which gets its kind from the header. An unknown kind gives
    // null, so the caller has to check the result, which it owns.
    return [](ISourceOwner& owner, uint8_t kind, TSourceHeader& header) -> std::unique_ptr<TExternalSource> {
        if (kind == skLDAP || kind == skDVNH) return std::make_unique<TLDAPSource>(owner, header);
        if (kind == skZelk) return std::make_unique<TZelkSource>(owner, header);
        return nullptr;
    };
}

}  // namespace dirsync
