// The configuration verification at start: its driver and the steps that
// create the default records (community with its super-user group, PBX
// directory source, administrator login, service queue with its skill).
//
// Every step looks first in the in-memory configuration, collects what is
// missing as one statement list, commits it to the configuration database,
// then to the logging database, and only when both committed adds the
// records to memory. A step that finds everything writes nothing.
#include <exception>
#include <memory>
#include <string>

#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/TDatabaseVerifier.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/ContactTableStatements.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/SQLText.h"
#include "common/protocol/Security.h"

namespace server {

namespace verify {

// Loads each pointer once into a local, so the null test and the IsConnected call see the same
// object even if another thread swaps the connection. No lock is taken, so the answer is a
// snapshot; WriteBoth tests the configuration connection again under its lock.
bool BothConnected(const TICDDatabases& db)
{
    const common::TSQLDatabaseConnectionItem* s = db.StaticConnection.load();
    const common::TSQLDatabaseConnectionItem* d = db.DynamicConnection.load();
    return s != nullptr && d != nullptr && s->IsConnected() && d->IsConnected();
}

// Runs the list on the configuration database inside an open transaction, hands the same list to
// the logging side, then ends the transaction according to how that went. The early returns hand
// back the result as constructed, so callers go by Both() before touching memory.
TWriteResult WriteBoth(TICDDatabases& db, TICDDatabaseUpdateList& list)
{
    TWriteResult result;
    common::TSQLDatabaseConnectionItem* connection = db.StaticConnection.load();
    common::TSQLDatabaseConnectionItem* logging = db.DynamicConnection.load();
    // An empty list is the normal case when a step found everything in place. It leaves here
    // before a lock is taken or a copy intent is opened.
    if (list.Count() == 0 || connection == nullptr || logging == nullptr) return result;
    // The databases object's lock order: the logging connection before the
    // configuration one, as key allocation takes them.
    std::scoped_lock loggingLock(*logging);
    // Held, like the logging lock, until the function returns, so no other holder of these locks
    // gets in between the logging write and the configuration commit.
    std::scoped_lock lock(*connection);
    // Tested again because the connection may have gone down between the caller's ReadyToWrite and
    // the moment the lock was obtained.
    if (!connection->IsConnected()) return result;
    // The rows are written down first: a kill between the two commits
    // leaves them to be copied again from the configuration database.
    const int64_t intent = db.CopyIntents.Begin(TICDDatabases::RowsOf(list));
    // A negative number means the intent could not be recorded. No transaction is open yet, so
    // returning here leaves both databases as they were.
    if (intent < 0) return result;
    // Filled in by the exception handling and the update call, then passed on to
    // DBConnectionLostDP so that it can judge the error.
    common::TDBErrorGroup group = common::dbegNoError;
    try {
        // Starting the transaction has its own handler because a failure here leaves nothing to
        // end: the intent is closed with Done and the function returns without reaching
        // EndTransaction.
        connection->Database.StartTransaction();
    } catch (const std::exception& e) {
        connection->HandleSQLException(e, "VerifyConfigurationDB", group);
        db.DBConnectionLostDP(icddtStatic, group, false);
        db.CopyIntents.Done(intent);
        return result;
    }
    db.DebugLog(common::QuotedFields({"GOU.StartTrans", "DB:" + connection->DatabaseItem().Name}));
    // Stays false when GenericUpdates throws as well as when it counts a failed statement. In both
    // cases the logging write is skipped and the transaction below is not committed.
    bool statementsRan = false;
    try {
        int32_t errorCode = 0;
        int failures = 0;
        // Reports in two ways: errorCode leads to the lost-connection handling, while the failure
        // count decides whether the list went through. One failed statement out of many is enough
        // to give up the whole list.
        db.GenericUpdates(list, errorCode, *connection, group, &failures);
        if (errorCode != 0) db.DBConnectionLostDP(icddtStatic, group, false);
        statementsRan = failures == 0;
    } catch (const std::exception& e) {
        connection->HandleSQLException(e, "VerifyConfigurationDB", group);
    }
    // The configuration transaction stays open until the logging database
    // has committed the same list, so a failed logging write leaves neither
    // database changed. While the journal still holds changes (files the
    // last run left, replayed after the start), the logging copy goes into
    // the journal behind them: written at once, it could be overwritten by
    // an older change to the same row replayed later. The check is exact
    // here: the logging connection's lock keeps a replay out.
    if (statementsRan)
        result.Dynamic = db.JournalHoldsUnreplayed() ? db.JournalDynamicUpdates(list) : db.OnlineDynamicUpdates(list, false);
    // The logging outcome is the commit flag: true asks for a commit, false for a rollback. An
    // answer of 1 is what counts as committed, so Static can still be false after the logging side
    // has succeeded.
    result.Static = connection->EndTransaction(result.Dynamic) == 1;
    // A logging copy whose configuration commit failed is taken back by the
    // repair (the rows as the configuration database holds them).
    if (result.Dynamic && !result.Static)
        db.CopyIntents.Keep(intent);
    else
        db.CopyIntents.Done(intent);
    db.DebugLog(common::QuotedFields({result.Static ? "GOU.Committed" : "GOU.RolledBack",
                                      "DB:" + connection->DatabaseItem().Name}));
    // This is the one outcome where the two databases differ, so it gets a line of its own besides
    // the rollback line above. The intent kept for the repair belongs to the same case.
    if (result.Dynamic && !result.Static)
        db.DebugLog(common::QuotedFields({"VerifyConfigurationDB", "E:configuration commit failed after the logging "
                                                                   "database committed",
                                          "DC:0"}));
    // Set on the full path alone; a return before this point leaves the default value.
    result.StatementsRan = statementsRan;
    return result;
}

// The step code goes out in the DC field. The routines here raise their step variable as they go,
// so the number in the log tells how far the routine had come when it threw.
void LogException(const TICDDatabases& db, const char* routine, const std::string& message, int step)
{
    db.DebugLog(common::QuotedFields({routine, "E:" + message, "DC:" + std::to_string(step)}));
}

// Rethrows the stored exception to get its type back, which lets a catch (...) handler still
// report the what() text. The pointer must not be null, so call it with std::current_exception()
// inside a handler.
std::string ExceptionMessage(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Pads the queue reference with spaces to nine characters and appends the overflow type. A
// reference "12" with "OFNSA" becomes "12", seven spaces, then "OFNSA". Other code that builds or
// looks up this index must use the same width.
std::string QueueCodeIndex(std::string_view queueRef, std::string_view overflowType)
{
    return PadRight(queueRef, 9, ' ') + std::string(overflowType);
}

}  // namespace verify

using verify::BothConnected;
using verify::LogException;
using verify::WriteBoth;

namespace {

// Passes the whole text as one field, commas included; the callers lay out the parts of the line
// themselves.
void Trace(const TICDDatabases& db, const std::string& text) { db.DebugLog(common::QuotedFields({text})); }

// Both connections are up and the configuration is at hand; else the
// step's "Error (No Database Connection)" line.
bool ReadyToWrite(const TICDDatabases& db, const std::string& tag)
{
    // The configuration pointer is tested here so that the steps can dereference StaticDetails
    // straight after a true answer. The lists inside it are not tested.
    if (BothConnected(db) && db.StaticDetails != nullptr) return true;
    Trace(db, tag + "Error (No Database Connection)");
    return false;
}

// A new key of the kind; false, after the step's failure line, when none
// could be had.
bool NewKey(TICDDatabases& db, uint8_t kind, std::string& key, const std::string& failureLine)
{
    // An empty key is the sign of failure. The kind selects the sort of record: the callers pass 0
    // for an agent, 33 for a directory source, 37 for a community and 39 for a permission group.
    // The service queue code asks for kinds 1 and 2 directly.
    db.NextUniqueReference(kind, key);
    if (!key.empty()) return true;
    Trace(db, failureLine);
    return false;
}

// The in-memory record a committed statement describes.
template <class TRecord, class TUpdate>
std::unique_ptr<TRecord> RecordOf(TUpdate& update)
{
    // The record starts from its defaults and takes what the statement's binding copies. A value
    // derived from a column, such as an agent's DeviceOptionCode, has to be set by the caller
    // afterwards.
    auto record = std::make_unique<TRecord>();
    TUpdate::Binding().ToRecord(update, *record);
    return record;
}

// One record kind of a committed list: the statement class it takes and
// what applying one to memory does; Apply answers false to leave the
// statement alone.
template <class TUpdate, class TApply>
struct TCommittedKind {
    using TStatement = TUpdate;
    // Held by value, but the lambdas passed in capture by reference, so what one of them stores in
    // the enclosing routine is seen when a later statement is applied.
    TApply Apply;
};
// Lets a caller name the statement class and leave the lambda's type, which cannot be written out,
// to be deduced.
template <class TUpdate, class TApply>
TCommittedKind<TUpdate, TApply> Committed(TApply apply)
{
    return {std::move(apply)};
}
// The cast gives null for a statement of another class, and the false that follows lets the next
// kind try. Delete and insert statements of a table share a class, so an Apply that wants inserts
// alone must test UpdateType itself.
template <class TKind>
bool ApplyKind(TICDDatabaseUpdateItem* item, TKind& kind)
{
    auto* statement = dynamic_cast<typename TKind::TStatement*>(item);
    return statement != nullptr && kind.Apply(*statement);
}
// Walks a committed list in order and hands each statement to the first
// kind that takes it.
template <class... TKinds>
void ApplyCommitted(const TICDDatabaseUpdateList& list, TKinds... kinds)
{
    // The fold over || stops at the first kind that answers true. After a false the remaining
    // kinds are still tried, and a statement that none accepts is passed over. List order matters:
    // a parent record has to be applied before the records that attach to it.
    for (const auto& item : list) (ApplyKind(item.get(), kinds) || ...);
}

// The fixed organisation domain of the PBX directory's distinguished names.
constexpr const char* kDirectoryDomain = "brenvo.local";

// One property with its value for each of the two source types: Dvn for type "DVN" and Dvnh for
// "DVNH". The pointers refer to string literals, so nothing here is owned.
struct TSourceDefault {
    const char* Name;
    const char* Dvn;
    const char* Dvnh;
};

// The PBX source's properties in the order they are written. A "*" stands
// for the organisation domain.
constexpr TSourceDefault kSourceDefaults[] = {
    {"AUTO_SYNCH_RECONNECT", "YES", "YES"},
    {"AUTO_SYNCH_STARTUP", "YES", "YES"},
    {"BASE_DN", "ou=Users, o=*", "ou=Users, o=*"},
    {"HOST_NAME", "", ""},
    {"HOST_PORT", "", ""},
    {"INTERNAL_SOURCE_NUMBER_FORMAT", "", ""},
    {"MONITOR_NOTIFICATIONS", "", "NO"},
    {"OBJECT_CLASS", "", "InetOrgPerson"},
    {"PAGE_SIZE", "5000", "100"},
    {"PASSWORD", "", ""},
    {"PLATFORM", "", "DCD"},
    {"PROTOCOL_VERSION", "", "3"},
    {"REFERRAL_CHASING", "", "NO"},
    {"SCHEDULE_DURATION", "", ""},
    {"SCHEDULE_START", "", ""},
    {"SCHEDULE_TYPE", "", ""},
    {"SEARCH_MAX_RETRIES", "25", "25"},
    {"SEARCH_RETRY_DELAY", "5000", "5000"},
    {"SEARCH_SCOPE", "", "2"},
    {"SEARCH_TIMEOUT", "15000", "15000"},
    {"SYNCH_TYPE_CREATE", "YES", "YES"},
    {"SYNCH_TYPE_DELETE", "YES", "YES"},
    {"SYNCH_TYPE_MODIFY", "YES", "YES"},
    {"UNIQUE_PROPERTY", "pkid", "tavikatGUID"},
    {"USER_DN", "", ""},
    {"DEFAULT_IMPORT_PARTITION", "<None>", "<None>"},
    {"PASSTHROUGH_USER_DN", "cn=Directory Manager, o=*", "cn=Directory Manager, o=*"},
    {"PASSTHROUGH_PASSWORD", "", ""},
    {"PASSTHROUGH_HOST_PORT", "8404", "8404"},
    {"PASSTHROUGH_HOST_NAME", "", ""},
    {"LDAP_SYS_CONFIG", "NO", "NO"},
    {"PASSTHROUGH_SSL", "NO", "NO"},
    {"PASSTHROUGH_SEARCH_TIMEOUT", "0", "0"},
};
// Step codes of each property's preparation: for an existing source, for a
// new one.
constexpr int kSourceStepExisting[] = {105700, 105700, 105800, 105900, 106000, 106100, 106200, 106300, 106400,
                                       106500, 106600, 106700, 106800, 106900, 107000, 107100, 107200, 107300,
                                       107400, 107500, 107600, 107700, 107800, 107900, 108000, 108010, 108020,
                                       108030, 108040, 108050, 108060, 108060, 108060};
// Matched to kSourceDefaults by position: index 2, BASE_DN, reports 102100 for a new source and
// 105800 for an existing one. A property inserted in the middle needs its code at the same index
// in both step tables. Codes may repeat, as 104360 does.
constexpr int kSourceStepNew[] = {101900, 102000, 102100, 102200, 102300, 102400, 102500, 102600, 102700,
                                  102800, 102900, 103000, 103100, 103200, 103300, 103400, 103500, 103600,
                                  103700, 103800, 103900, 104000, 104100, 104200, 104300, 104310, 104320,
                                  104330, 104340, 104350, 104360, 104360, 104370};
// Guards the shared index: the loops run over kSourceDefaults and read the step tables at the same
// position, so a shorter table would be read past its end. It checks lengths, not order. A new
// property means changing three tables and the number here.
static_assert(std::size(kSourceDefaults) == 33 && std::size(kSourceStepExisting) == 33 &&
              std::size(kSourceStepNew) == 33);

// Picks the column for the source type and fills in the domain. PAGE_SIZE gives "100" with dvnh
// true and "5000" with it false; neither has a star, so both are returned as they stand.
std::string SourceDefault(const TSourceDefault& d, bool dvnh)
{
    std::string value = dvnh ? d.Dvnh : d.Dvn;
    // Replaces the first star and no further one. In "ou=Users, o=*" the star is the last
    // character, so the domain ends up after "o=".
    if (const auto star = value.find('*'); star != std::string::npos) value.replace(star, 1, kDirectoryDomain);
    return value;
}

// Starts with ",Info," so that it can be appended straight to a marker such as "[MATCH FOUND]".
// Full access is a single character here, as the in-memory record holds it, while the update
// statement carries it as text.
std::string CommunityFields(const std::string& unique, const std::string& name, char fullAccess,
                            const std::string& group)
{
    return ",Info,Community_Unique:" + unique + ",Community_Name:" + name + ",Full_Access:" + fullAccess +
           ",Resource_Group_Unique:" + group;
}

// The leading ",Info" is exactly five characters, and the agent listing cuts it off with substr(5)
// because its own text already ends in "Info". Changing the prefix means changing that number too;
// the queue and skill variants are cut in the same way.
std::string AgentFields(const std::string& unique, const std::string& type, const std::string& name,
                        const std::string& fullName)
{
    return ",Info,Agent_Unique_Ref:" + unique + ",Login_Type:" + type + ",Login_Name:" + name +
           ",Full_Name:" + fullName;
}

// Same leading ",Info" as AgentFields, which FindServiceQueue removes by length in its listing
// line.
std::string QueueFields(const std::string& unique, const std::string& name, const std::string& type,
                        const std::string& location)
{
    return ",Info,Queue_Unique_Ref:" + unique + ",Queue_Name:" + name + ",Queue_Type:" + type +
           ",Queue_Location:" + location;
}

// Same leading ",Info" again, removed by length in FindServiceSkill.
std::string SkillFields(const std::string& unique, const std::string& description, const std::string& system)
{
    return ",Info,Skill_Unique_Ref:" + unique + ",Skill_Description:" + description + ",System_Skill:" + system;
}

// All three must match. A community of the same name under another resource group, or one without
// full access, does not count, and CreateDefCom_PG then adds its own.
bool IsDefaultCommunity(const TCommunityDetail& c, const std::string& group)
{
    return c.Community_Name == "Full Access" && c.Full_Access == 'Y' && c.Resource_Group_Unique == group;
}

// Name and flag must both match. The insert in CreateDefCom_PG writes these same two values; if
// the two places drifted apart, the group it adds would not be recognised on the next run and
// another would be added.
bool IsSuperUserGroup(const TPermissionGroup& g)
{
    return g.Permission_Group_Name == "PG: Super User" && g.Super_User == 'Y';
}

// Type and name are compared exactly, including case. CreateAdminUser writes the same pair, so the
// login it makes is found by this test afterwards.
bool IsAdministrator(const TICDAgentDetails& a) { return a.Login_Type == "SUP" && a.Login_Name == "ADMIN"; }

// Builds either half of a delete and insert pair. The delete needs just the agent's reference; the
// option flags are filled in for the insert alone.
std::unique_ptr<TICDAgentOptionsUpdates> AdminOptions(TDBUpdateType action, const std::string& agent)
{
    auto o = std::make_unique<TICDAgentOptionsUpdates>();
    o->UpdateType = action;
    o->Agent_Unique_Ref = agent;
    if (action == dbInsert) {
        // The loop goes over the addresses of the fields, so the assignment changes the statement
        // itself and not copies. Console_Ind is left out of it because it is the one flag set to
        // "Y".
        for (auto* flag : {&o->ICD_Ind, &o->Hotdesking_Ind, &o->Hotdesking_Active_Ind, &o->WEB_Ind, &o->Campaign_Ind,
                           &o->Mail_Ind, &o->Voice_Ind, &o->Script_Ind, &o->Bespoke_App_Ind})
            *flag = "N";
        o->Console_Ind = "Y";
    }
    return o;
}

// Delete and insert carry the same values; the action alone tells them apart. The type "OFNSA" is
// also what CompleteServiceQueue searches for when it decides whether the entry is missing.
std::unique_ptr<TICDQueueOverflowUpdates> ServiceOverflow(TDBUpdateType action, const std::string& queue)
{
    auto o = std::make_unique<TICDQueueOverflowUpdates>();
    o->UpdateType = action;
    o->Queue_Unique_Ref = queue;
    o->Overflow_Type = "OFNSA";
    // Built from the same reference and type as the two fields above, so the three must be changed
    // together.
    o->Queue_Code_Idx = verify::QueueCodeIndex(queue, "OFNSA");
    o->Overflow_Destination_Type = "RNONE";
    o->Overflow_Destination = "None";
    o->Overflow_Data = 0;
    return o;
}

// The pair of references identifies the link, so the skill's key must be known before this is
// called, either from an existing skill or from a new key.
std::unique_ptr<TICDQueueSkillsUpdates> ServiceLink(TDBUpdateType action, const std::string& queue,
                                                    const std::string& skill)
{
    auto l = std::make_unique<TICDQueueSkillsUpdates>();
    l->UpdateType = action;
    l->Queue_Unique_Ref = queue;
    l->Skill_Unique_Ref = skill;
    l->Skill_Level = 1;
    return l;
}

}  // namespace

// ---------------------------------------------------------------------------
// The driver.

void TDatabaseVerifier::VerifyConfigurationDB()
{
    // The checks in the order they run, each with its step code, and the
    // line that says it finished with the step code of that line (none for
    // the service queue).
    struct TCheck {
        // Stored before the check runs, so it is the code logged if an exception gets out of the
        // check.
        int Step;
        // A pointer to a member function, called on this verifier; the checks therefore take no
        // arguments and return nothing, and report through the log.
        void (TDatabaseVerifier::*Run)();
        int FinishedStep;
        const char* Finished;
    };
    // The order carries a dependency: the community and its super-user group come first because
    // CreateAdminUser looks that group up in memory and gives its key to the administrator. Moved
    // ahead, it could find no group and use an empty key.
    static constexpr TCheck kChecks[] = {
        {10, &TDatabaseVerifier::CreateDefCom_PG, 20, "AP>CreateDefaultCommunityandPermissionGroup.Finished"},
        {30, &TDatabaseVerifier::CreateExternalSourceDefaults, 40, "AP>CreateExternalSourceDefaults.Finished"},
        {50, &TDatabaseVerifier::CreateAdminUser, 60, "AP>CreateAdminUser.Finished"},
        {1000, &TDatabaseVerifier::CreateDefaultServiceQueueandSkills, 3000, nullptr},
        {3000, &TDatabaseVerifier::VerifyNightServiceConfig, 4000, "VNS>VerifyNightServiceConfig.Finished"},
        {5000, &TDatabaseVerifier::VerifyQueueOverflowConfig, 6000, "VQO>VerifyQueueOverflowConfig.Finished"},
        {7000, &TDatabaseVerifier::VerifyPREQDevices, 8000, "VPREQ>VerifyPREQDevices.Finished"},
    };
    // Remains 0 until the first check is entered.
    int step = 0;
    try {
        for (const TCheck& check : kChecks) {
            step = check.Step;
            (this->*check.Run)();
            // From here to the next check an exception is logged with the finished code. For the
            // service queue that code, 3000, is also the start code of the check after it.
            step = check.FinishedStep;
            // Says that the check returned, not that it succeeded: a check that left early for
            // lack of a connection, or that logged its own exception, gets the same line.
            if (check.Finished != nullptr) Trace(Databases, check.Finished);
        }
        step = 10000;
    } catch (...) {
        // An exception that arrives here ends the loop, so the checks after it do not run. The
        // default-record steps in this file catch their own exceptions, and a failure inside one
        // of them lets the next go on.
        LogException(Databases, "VerifyConfigurationDB", verify::ExceptionMessage(std::current_exception()), step);
    }
}

// ---------------------------------------------------------------------------
// The default community and its super-user permission group.

void TDatabaseVerifier::FindSuperUserGroup(std::string& permissionUnique)
{
    // Cleared before anything can fail, so an empty text means that no group was found, whatever
    // the reason, and no earlier content of the caller's string survives.
    permissionUnique.clear();
    try {
        if (Databases.StaticDetails == nullptr || !Databases.StaticDetails->PermissionGroupList) return;
        const auto& groups = *Databases.StaticDetails->PermissionGroupList;
        for (int i = 0; i < groups.Count(); ++i) {
            const TPermissionGroup* g = groups.GetObjectAt(i);
            // Takes the first match in the whole configuration, whichever community it belongs to.
            // CreateDefCom_PG is stricter and searches the default community's own groups.
            if (g != nullptr && IsSuperUserGroup(*g)) {
                permissionUnique = g->Permission_Unique;
                return;
            }
        }
    } catch (const std::exception& e) {
        Databases.DebugLog(common::QuotedFields({"FindSuperUserGroup", std::string("E:") + e.what()}));
    }
}

// Handles three cases: community and group both present (nothing is written), the community
// present without its group (one insert), or neither (two inserts). Running it again after a
// success therefore changes nothing.
void TDatabaseVerifier::CreateDefCom_PG()
{
    const std::string tag = "AP>CreateDefCom_PG.";
    // Declared outside the try block so that the handler can still read it. It is raised before
    // the work it stands for.
    int step = 100000;
    try {
        Trace(Databases, tag + "Start Processing");
        step = 100100;
        if (!ReadyToWrite(Databases, tag)) return;
        TICDStaticDetails& cfg = *Databases.StaticDetails;
        step = 100200;
        TICDDatabaseUpdateList list;
        step = 100300;
        const std::string group = cfg.Resource_Group_Unique.str();
        // Used twice: the search sets it to an existing community, and otherwise the apply step
        // below sets it to the one just made. The group is attached to whatever it points to by
        // then.
        TCommunityDetail* community = nullptr;
        for (int i = 0; i < cfg.CommunityDetailList->Count() && community == nullptr; ++i) {
            TCommunityDetail* c = cfg.CommunityDetailList->GetObjectAt(i);
            if (c != nullptr && IsDefaultCommunity(*c, group)) community = c;
        }
        step = 100400;
        // Appends the insert and nothing more; memory is touched after the commit. The community
        // key is passed in because it may belong to a record that exists only as a statement so
        // far.
        auto addSuperUserGroup = [&](const std::string& key, const std::string& communityKey) {
            auto p = std::make_unique<TPermissionGroupUpdate>();
            p->UpdateType = dbInsert;
            p->Permission_Unique = key;
            p->Permission_Group_Name = "PG: Super User";
            p->Community_Unique = communityKey;
            p->Super_User = "Y";
            Trace(Databases, tag + "Permission,[DB-CREATE],Info,Permission_Unique:" + key +
                                 ",Permission_Group_Name:PG: Super User,Community_Unique:" + communityKey +
                                 ",Super_User:Y");
            // The list takes ownership, so p is empty after this line and the trace has to use the
            // key instead.
            list.AddUpdate(std::move(p));
        };
        if (community != nullptr) {
            Trace(Databases, tag + "Community,[MATCH FOUND]" +
                                 CommunityFields(community->Community_Unique, community->Community_Name,
                                                 community->Full_Access, community->Resource_Group_Unique));
            step = 100800;
            const TPermissionGroup* found = nullptr;
            for (int i = 0; i < community->PermissionGroups.Count() && found == nullptr; ++i) {
                const TPermissionGroup* g = community->PermissionGroups.GetObjectAt(i);
                if (g != nullptr && IsSuperUserGroup(*g)) found = g;
            }
            if (found != nullptr) {
                Trace(Databases, tag + "Permission,[MATCH FOUND],Info,Community_Unique:" + found->Community_Unique +
                                     ",Permission_Unique:" + found->Permission_Unique + ",Permission_Group_Name:" +
                                     found->Permission_Group_Name + ",Super_User:" + found->Super_User);
                step = 100900;
            } else {
                std::string key;
                // Leaving here drops the list with its statements, so a missing key means that
                // nothing is written.
                if (!NewKey(Databases, 39, key, tag + "Failure(stPermissionGroup)")) return;
                step = 101000;
                addSuperUserGroup(key, community->Community_Unique);
            }
        } else {
            Trace(Databases, tag + "Community,[NOT FOUND],Info,Community_Name:Full Access,Full_Access:Y,"
                                   "Resource_Group_Unique:" + group);
            step = 100500;
            std::string communityKey;
            if (!NewKey(Databases, 37, communityKey, tag + "Failure(stCommunityDetail)")) return;
            step = 100600;
            auto c = std::make_unique<TCommunityDetailUpdate>();
            c->UpdateType = dbInsert;
            c->Community_Unique = communityKey;
            c->Community_Name = "Full Access";
            c->Full_Access = "Y";
            c->Resource_Group_Unique = group;
            Trace(Databases, tag + "Community,[DB-CREATE]" + CommunityFields(communityKey, "Full Access", 'Y', group));
            // The community goes into the list before its group. The apply step walks in the same
            // order and needs the community in memory before it can attach the group.
            list.AddUpdate(std::move(c));
            std::string permissionKey;
            // A failure at this point also discards the community insert already in the list, so
            // no community is stored without its super-user group.
            if (!NewKey(Databases, 39, permissionKey, tag + "Failure(stPermissionGroup)")) return;
            step = 100700;
            addSuperUserGroup(permissionKey, communityKey);
        }
        step = 101100;
        // False also when the list is empty, so with everything in place the apply step is
        // skipped.
        if (WriteBoth(Databases, list).Both()) {
            step = 101300;
            ApplyCommitted(
                list, Committed<TCommunityDetailUpdate>([&](TCommunityDetailUpdate& c) {
                    step = 101400;
                    auto record = RecordOf<TCommunityDetail>(c);
                    // The address is taken before ownership moves to the list in the next
                    // statement; the record itself does not move, so the pointer stays good.
                    // Assigning the captured variable is what lets the group handler below find
                    // its community.
                    community = record.get();
                    cfg.CommunityDetailList->AddCommunity(std::move(record));
                    Trace(Databases, tag + "Community,[OBJ-CREATE]" +
                                         CommunityFields(community->Community_Unique, community->Community_Name,
                                                         community->Full_Access, community->Resource_Group_Unique));
                    return true;
                }),
                Committed<TPermissionGroupUpdate>([&](TPermissionGroupUpdate& p) {
                    // Without a community there is nothing to attach the group to, so the
                    // statement is left unapplied.
                    if (community == nullptr) return false;
                    step = 101500;
                    auto record = RecordOf<TPermissionGroup>(p);
                    TPermissionGroup* raw = record.get();
                    // The configuration's list takes ownership, while the community's own list
                    // below gets a plain pointer to the same object. The raw pointer must be
                    // fetched before this move empties the unique_ptr.
                    cfg.PermissionGroupList->AddGroup(std::move(record));
                    community->PermissionGroups.AddGroup(raw);
                    Trace(Databases, tag + "Permission,[OBJ-CREATE],Info,Permission_Unique:" + raw->Permission_Unique +
                                         ",Permission_Group_Name:" + raw->Permission_Group_Name +
                                         ",Community_Unique:" + raw->Community_Unique + ",Super_User:Y");
                    return true;
                }));
        }
        step = 101600;
        // Also reached when there was nothing to write or when WriteBoth failed; the [OBJ-CREATE]
        // lines show whether records were made.
        Trace(Databases, tag + "Finish Processing");
    } catch (...) {
        LogException(Databases, "CreateDefCom_PG", verify::ExceptionMessage(std::current_exception()), step);
    }
}

// ---------------------------------------------------------------------------
// The default PBX directory source.

void TDatabaseVerifier::CreateExternalSourceDefaults()
{
    const std::string tag = "AP>CreateExternalSourceDefaults.";
    // Both paths below raise this from the step tables, so an exception report names the property
    // that was being prepared.
    int step = 100000;
    try {
        Trace(Databases, tag + "Start Processing");
        step = 100100;
        if (!ReadyToWrite(Databases, tag)) return;
        TICDStaticDetails& cfg = *Databases.StaticDetails;
        step = 100200;
        const TEnvironmentProperty* version =
            cfg.EnvironmentPropertyList->FindObject(EnvironmentPropertyKey("TAVIK", "VERSION", ""));
        // A missing property, or a value other than exactly "4", selects the "DVN" type. The
        // choice then decides both which existing source is looked for and which column of
        // defaults is used.
        const bool dvnh = version != nullptr && version->Property_Data == "4";
        const std::string type = dvnh ? "DVNH" : "DVN";
        TICDDatabaseUpdateList list;
        step = 100300;
        TExtSourceHeader* source = nullptr;
        for (int i = 0; i < cfg.ExtSourceHeaderList->Count() && source == nullptr; ++i) {
            TExtSourceHeader* h = cfg.ExtSourceHeaderList->Items(i);
            // Matched by type alone, so a source whose description or settings have been changed
            // still counts and no second one is made. The first of several is taken.
            if (h != nullptr && h->Source_Type == type) source = h;
        }
        step = 100400;
        // With withDelete the row of that name is removed first, so a row that the database has
        // but memory lacks is replaced, not doubled. A new source passes false because one delete
        // for the whole source has gone ahead of its properties.
        auto addProperty = [&](const std::string& key, const TSourceDefault& d, bool withDelete) {
            if (withDelete) {
                auto del = std::make_unique<TExtSourcePropertyUpdates>();
                del->UpdateType = dbDelete;
                del->Source_Unique_Ref = key;
                del->Property_Name = d.Name;
                list.AddUpdate(std::move(del));
            }
            auto ins = std::make_unique<TExtSourcePropertyUpdates>();
            ins->UpdateType = dbInsert;
            ins->Source_Unique_Ref = key;
            ins->Property_Name = d.Name;
            ins->Property_Data = SourceDefault(d, dvnh);
            list.AddUpdate(std::move(ins));
        };
        if (source != nullptr) {
            step = 104400;
            for (std::size_t i = 0; i < std::size(kSourceDefaults); ++i) {
                step = kSourceStepExisting[i];
                // Tests for absence alone: a property that exists keeps its value, even if that is
                // empty or differs from the default. Two missing properties give four statements,
                // a delete and an insert for each.
                if (source->Properties.FindSourcePropertyByName(kSourceDefaults[i].Name) == nullptr)
                    addProperty(source->Source_Unique_Ref.str(), kSourceDefaults[i], true);
            }
        } else {
            step = 100500;
            std::string key;
            if (!NewKey(Databases, 33, key, tag + "FetchQueueUnique.Failure(stExtSourceDetails)")) return;
            step = 100600;
            auto h = std::make_unique<TExtSourceHeaderUpdates>();
            h->UpdateType = dbInsert;
            h->Source_Unique_Ref = key;
            h->Source_Description = dvnh ? "DVNHSource" : "DVNSource";
            h->Source_Data_Access = "R";
            h->Source_Type = type;
            h->Source_Active = "N";
            list.AddUpdate(std::move(h));
            // Clears whatever property rows may exist under the new key. It must stand before the
            // inserts in the list, or it would take them away again.
            auto clear = std::make_unique<TExtSourcePropertyUpdates>();
            clear->UpdateType = dbDelete;
            clear->DeleteByParent = true;
            clear->Source_Unique_Ref = key;
            list.AddUpdate(std::move(clear));
            for (std::size_t i = 0; i < std::size(kSourceDefaults); ++i) {
                step = kSourceStepNew[i];
                // A new source comes to 35 statements: the header, the one delete and 33 property
                // inserts.
                addProperty(key, kSourceDefaults[i], false);
            }
        }
        step = 108100;
        if (WriteBoth(Databases, list).Both()) {
            step = 108300;
            ApplyCommitted(
                list, Committed<TExtSourceHeaderUpdates>([&](TExtSourceHeaderUpdates& h) {
                    step = 108400;
                    auto record = RecordOf<TExtSourceHeader>(h);
                    // Points the shared variable at the new record, so the property statements
                    // that follow attach to it. For an existing source there is no header
                    // statement and the variable keeps the one found.
                    source = record.get();
                    cfg.ExtSourceHeaderList->AddSourceHeader(std::move(record));
                    return true;
                }),
                Committed<TExtSourcePropertyUpdates>([&](TExtSourcePropertyUpdates& p) {
                    // The deletes are of the same class as the inserts and reach this handler too;
                    // they have nothing to add to memory. This covers both the delete by name and
                    // the delete by parent.
                    if (p.UpdateType != dbInsert || source == nullptr) return false;
                    step = 108600;
                    auto record = RecordOf<TExtSourceProperty>(p);
                    TExtSourceProperty* raw = record.get();
                    // Same division as with the permission groups: the configuration's list owns
                    // the property, and the source keeps a pointer for its look-ups by name.
                    cfg.ExtSourcePropertyList->AddSourceProperty(std::move(record));
                    source->Properties.AddSourceProperty(raw);
                    return true;
                }));
        }
        step = 108700;
    } catch (...) {
        LogException(Databases, "CreateExternalSource", verify::ExceptionMessage(std::current_exception()), step);
    }
}

// ---------------------------------------------------------------------------
// The administrator login.

bool TDatabaseVerifier::AdminHasDefaultPassword() const
{
    // Without a configuration, an agent list or an administrator the answer is false, so false
    // does not by itself mean that the password was changed.
    if (Databases.StaticDetails == nullptr || !Databases.StaticDetails->AgentList) return false;
    const std::string scrambled =
        common::EncodeText(AdminDefaultPassword, common::kPasswordScrambleKey).substr(0, 20);
    const TICDAgentList& agents = *Databases.StaticDetails->AgentList;
    for (int i = 0; i < agents.Count(); ++i) {
        const TICDAgentDetails* a = agents.Items(i);
        // The first administrator found decides the answer; later entries are not compared.
        if (a != nullptr && IsAdministrator(*a)) return a->Password == scrambled;
    }
    return false;
}

// Three cases: no administrator (agent and options are added), an administrator without a stored
// options row (the options are added), or both present (nothing is written). The options are
// looked for in the database, unlike the agent, which is looked for in memory.
void TDatabaseVerifier::CreateAdminUser()
{
    const std::string tag = "AP>CreateAdminUser.";
    int step = 0;
    try {
        if (!ReadyToWrite(Databases, tag)) return;
        TICDStaticDetails& cfg = *Databases.StaticDetails;
        TICDDatabaseUpdateList list;
        TICDAgentList& agents = *cfg.AgentList;
        Trace(Databases, tag + "Agents,Count[" + std::to_string(agents.Count()) + "]");
        TICDAgentDetails* admin = nullptr;
        for (int i = 0; i < agents.Count(); ++i) {
            TICDAgentDetails* a = agents.Items(i);
            if (a == nullptr) continue;
            Trace(Databases,
                  tag + "Agents,Info" +
                      AgentFields(a->Agent_Unique_Ref, a->Login_Type, a->Login_Name, a->Full_Name).substr(5));
            if (IsAdministrator(*a)) {
                step = 10007300;
                Trace(Databases, tag + "Agents,[MATCH FOUND]" +
                                     AgentFields(a->Agent_Unique_Ref, a->Login_Type, a->Login_Name, a->Full_Name));
                std::string group;
                // Looked up by role and not remembered from CreateDefCom_PG, which has run before
                // this and put the group into memory. For an existing administrator the key is set
                // on the in-memory record; no statement is added for it.
                FindSuperUserGroup(group);
                a->Permission_Unique = group;
                admin = a;
                // Ends the listing too, so agents after the administrator do not appear in the
                // trace although the count above includes them.
                break;
            }
        }
        if (admin == nullptr) {
            Trace(Databases, tag + "Agents,[NOT FOUND]");
            std::string key;
            if (!NewKey(Databases, 0, key, tag + "FetchAgentUnique.Failure(stAgent)")) return;
            step = 10007400;
            auto d = std::make_unique<TICDAgentDetailsUpdates>();
            d->UpdateType = dbInsert;
            d->Agent_Unique_Ref = key;
            std::string group;
            FindSuperUserGroup(group);
            d->Permission_Unique = group;
            d->Login_Type = "SUP";
            d->Login_Name = "ADMIN";
            // Stored only scrambled; the plain text is never written or logged.
            d->Password = common::EncodeText(AdminDefaultPassword, common::kPasswordScrambleKey);
            d->Full_Name = "ADMINISTRATOR";
            d->DDI = "";
            d->Information_Level = 1;
            d->Security_Level = 3;
            d->Agent_Location = "";
            d->FWD_NA_Delay = 0;
            for (auto* text : {&d->External_Prefix, &d->Remote_Number, &d->Mailbox_Number, &d->Mailbox_PIN,
                               &d->WebDir_Extension})
                *text = "";
            d->WebDir_Default_Branch = "";
            d->WebDir_Default_Dept = "";
            d->WebDir_WindowsLogin = "";
            d->Device_Options = "DCUSR";
            // The agent insert comes before its options in the list, because the apply step needs
            // the new agent in memory before it can fill in the options.
            list.AddUpdate(std::move(d));
            list.AddUpdate(AdminOptions(dbDelete, key));
            list.AddUpdate(AdminOptions(dbInsert, key));
            Trace(Databases, tag + "Agents,[DB-CREATE]" + AgentFields(key, "SUP", "ADMIN", "ADMINISTRATOR"));
        } else if (!Databases.Lookups.RecordExists("Agent_Options", "Agent_Unique_Ref",
                                                    admin->Agent_Unique_Ref.str())) {
            // RecordExists also answers false when its select could not run, so a row may be there
            // after all. The delete ahead of the insert keeps that from ending in two rows for one
            // agent.
            list.AddUpdate(AdminOptions(dbDelete, admin->Agent_Unique_Ref.str()));
            list.AddUpdate(AdminOptions(dbInsert, admin->Agent_Unique_Ref.str()));
            Trace(Databases, tag + "Agents Options,[DB-CREATE],Info,Agent_Unique_Ref:" + admin->Agent_Unique_Ref.str());
        }
        step = 10007600;
        if (list.Count() > 0) {
            step = 10008300;
            if (WriteBoth(Databases, list).Both()) {
                step = 10008400;
                // Starts as the administrator found, or null when there was none. With a new agent
                // the first handler moves it on to the new record, so the options handler works
                // the same way in both cases.
                TICDAgentDetails* current = admin;
                ApplyCommitted(
                    list, Committed<TICDAgentDetailsUpdates>([&](TICDAgentDetailsUpdates& d) {
                        step = 10008500;
                        auto a = RecordOf<TICDAgentDetails>(d);
                        // The code form of the device option is not a column, so it is worked out
                        // from the text just copied, "DCUSR" for a new administrator.
                        a->DeviceOptionCode = CodeToDeviceOption(a->Device_Options);
                        current = a.get();
                        agents.AddAgent(std::move(a));
                        Trace(Databases, tag + "Agents,[OBJ-CREATE]" +
                                             AgentFields(current->Agent_Unique_Ref, current->Login_Type,
                                                         current->Login_Name, current->Full_Name));
                        return true;
                    }),
                    Committed<TICDAgentOptionsUpdates>([&](TICDAgentOptionsUpdates& o) {
                        // Skips the delete half of the pair, and an insert for which no agent is
                        // at hand.
                        if (o.UpdateType != dbInsert || current == nullptr) return false;
                        step = 10008600;
                        // The options are part of the agent record, so the values are copied into
                        // it directly and no separate object is made or added to a list.
                        TICDAgentOptionsUpdates::Binding().ToRecord(o, current->Options);
                        Trace(Databases, tag + "Agents Options,[OBJ-CREATE],Info,Agent_Unique_Ref:" +
                                             current->Agent_Unique_Ref.str());
                        return true;
                    }));
            }
        }
        step = 10008800;
        Trace(Databases, tag + "Finish");
    } catch (...) {
        LogException(Databases, "CreateAdminUser", verify::ExceptionMessage(std::current_exception()), step);
    }
}

// ---------------------------------------------------------------------------
// The service queue, its overflow entry, the service skill and their link.

namespace {

// The service queue defaults on their way: the statements so far, the
// configuration's queue and skill lists, the service queue and skill found
// (or, once applied, made) and the step code the exception report gives.
struct TServiceDefaults {
    // Keeps references to the caller's tag and step and to the configuration's lists, so the
    // object must not outlive the routine that builds it.
    TServiceDefaults(TICDDatabases& db, const std::string& t, int& st, TICDQueueList& q, TICDSkillList& k)
        : Databases(db), tag(t), step(st), queues(q), skills(k)
    {
    }

    TICDDatabases& Databases;
    const std::string& tag;
    // Refers to the step variable of CreateDefaultServiceQueueandSkills. That variable is declared
    // outside its try block, so the last code set by a helper is still there for the handler after
    // this object has been destroyed.
    int& step;
    TICDQueueList& queues;
    TICDSkillList& skills;
    // Filled by the helpers and written once at the end. Until then a helper can give up by
    // returning false, and the statements vanish with this object.
    TICDDatabaseUpdateList list;
    // Not owned: the queue belongs to the configuration's queue list, before and after it is
    // replaced by a new one.
    TICDQueueDetails* queue = nullptr;
    // Not owned either. It must be set when a link statement is applied, which is why an existing
    // skill is recorded here as well as a new one.
    TICDSkillDetails* skill = nullptr;
};

// The first service queue ("SRVQ"), traced as the list is walked.
TICDQueueDetails* FindServiceQueue(TServiceDefaults& s)
{
    // Returns the match and leaves it to the caller to store it in the shared state. The loop ends
    // at the first match, so later queues are not traced.
    Trace(s.Databases, s.tag + "Queues,Count[" + std::to_string(s.queues.Count()) + "]");
    TICDQueueDetails* queue = nullptr;
    for (int i = 0; i < s.queues.Count() && queue == nullptr; ++i) {
        TICDQueueDetails* q = s.queues.Items(i);
        if (q == nullptr) continue;
        s.step = 100310;
        Trace(s.Databases,
              s.tag + "Queues,Info" +
                  QueueFields(q->Queue_Unique_Ref, q->Queue_Name, q->Queue_Type, q->Queue_Location).substr(5));
        // Goes by type and not by name, so a renamed service queue is still recognised.
        // NewServiceQueue writes the same type.
        if (q->Queue_Type == "SRVQ") {
            s.step = 100320;
            Trace(s.Databases, s.tag + "Queues,[MATCH FOUND]" +
                                   QueueFields(q->Queue_Unique_Ref, q->Queue_Name, q->Queue_Type, q->Queue_Location));
            queue = q;
            s.step = 100330;
        }
    }
    return queue;
}

// The first skill described "Service Skill", traced as the list is walked.
TICDSkillDetails* FindServiceSkill(TServiceDefaults& s)
{
    Trace(s.Databases, s.tag + "Skills,Count[" + std::to_string(s.skills.Count()) + "]");
    for (int i = 0; i < s.skills.Count(); ++i) {
        TICDSkillDetails* k = s.skills.Items(i);
        if (k == nullptr) continue;
        Trace(s.Databases, s.tag + "Skills,Info" +
                               SkillFields(k->Skill_Unique_Ref, k->Skill_Description, k->System_Skill).substr(5));
        // Goes by description: the skill's name, "Service", plays no part. A skill whose
        // description has been edited is not found, and a new one is then added.
        if (k->Skill_Description == "Service Skill") {
            Trace(s.Databases, s.tag + "Skills,[MATCH FOUND]" +
                                   SkillFields(k->Skill_Unique_Ref, k->Skill_Description, k->System_Skill));
            return k;
        }
    }
    return nullptr;
}

// A new service skill's insert, appended at the given step code; false when
// no key could be had.
bool AddServiceSkill(TServiceDefaults& s, std::string& key, int appendStep)
{
    Trace(s.Databases, s.tag + "Skills,[NOT FOUND],Info,Skill_Description:Service Skill");
    // The key is handed back to the caller, which needs it for the link before the skill exists in
    // memory.
    s.Databases.NextUniqueReference(2, key);
    if (key.empty()) {
        Trace(s.Databases, s.tag + "FetchQueueUnique.Failure(stSkill)");
        return false;
    }
    // The step code comes from the caller so that the log can tell the two paths apart: 102200
    // when the queue existed, 104300 when the queue is new as well.
    s.step = appendStep;
    auto k = std::make_unique<TICDSkillDetailsUpdates>();
    k->UpdateType = dbInsert;
    k->Skill_Unique_Ref = key;
    k->Skill_Name = "Service";
    // Must stay equal to the text that FindServiceSkill compares, or the skill would be added
    // again on the next run.
    k->Skill_Description = "Service Skill";
    k->Skill_Priority = 1;
    k->System_Skill = "Y";
    k->Skill_Process_Type = "";
    s.list.AddUpdate(std::move(k));
    Trace(s.Databases, s.tag + "Skills,[DB-CREATE]" + SkillFields(key, "Service Skill", "Y"));
    return true;
}

// The link of the service queue to the service skill (delete, then insert,
// the insert at the given step code when there is one).
void AddServiceLink(TServiceDefaults& s, const std::string& queueKey, const std::string& skillKey, int insertStep = 0)
{
    // The delete removes a link row that the database may hold although memory does not, so the
    // insert leaves one row for the pair.
    s.list.AddUpdate(ServiceLink(dbDelete, queueKey, skillKey));
    // Zero means that the caller's own step code stays in force, as in CompleteServiceQueue;
    // CreateServiceQueue passes 104400.
    if (insertStep != 0) s.step = insertStep;
    s.list.AddUpdate(ServiceLink(dbInsert, queueKey, skillKey));
    Trace(s.Databases, s.tag + "Queues-Skills,[DB-CREATE],Info,Queue_Unique_Ref:" + queueKey +
                           ",Skill_Unique_Ref:" + skillKey);
}

// The service queue exists: its overflow entry, the service skill and the
// link, each added when missing. False when no skill key could be had
// (nothing is written then).
bool CompleteServiceQueue(TServiceDefaults& s)
{
    // The caller must have found a queue: s.queue is dereferenced here without a test.
    TICDQueueDetails* queue = s.queue;
    const std::string queueKey = queue->Queue_Unique_Ref.str();
    s.step = 100500;
    bool hasOverflow = false;
    for (const auto& o : queue->Overflows)
        if (o->Overflow_Type == "OFNSA") hasOverflow = true;
    s.step = 100600;
    if (hasOverflow) {
        Trace(s.Databases,
              s.tag + "Queues.Overflow,[MATCH FOUND],Info,Queue_Unique_Ref:" + queueKey + ",Overflow_Type:OFNSA");
    } else {
        s.step = 100700;
        Trace(s.Databases,
              s.tag + "Queues.Overflow,[NOT FOUND],Info,Queue_Unique_Ref:" + queueKey + ",Overflow_Type:OFNSA");
        // Added when memory shows no such entry; the delete covers a row that only the database
        // has.
        s.list.AddUpdate(ServiceOverflow(dbDelete, queueKey));
        s.step = 100800;
        s.list.AddUpdate(ServiceOverflow(dbInsert, queueKey));
        s.step = 100900;
        Trace(s.Databases,
              s.tag + "Queues.Overflow,[DB-CREATE],Info,Queue_Unique_Ref:" + queueKey + ",Overflow_Type:OFNSA");
    }
    s.step = 102000;
    // Stored in the shared state and not just used here, because the link handler in
    // ApplyServiceDefaults takes the skill from there when no skill insert precedes the link.
    s.skill = FindServiceSkill(s);
    s.step = 102100;
    if (s.skill != nullptr) {
        s.step = 102400;
        bool linked = false;
        // Compares the description of the linked skill and not its key, in line with the way
        // FindServiceSkill chooses.
        for (const auto& link : queue->Skills)
            if (link->Skill != nullptr && link->Skill->Skill_Description == "Service Skill") linked = true;
        if (!linked) {
            s.step = 102500;
            Trace(s.Databases, s.tag + "Queues,Queue Skills,[Match Not Found],Info," + queueKey + "," +
                                   s.skill->Skill_Unique_Ref.str());
            AddServiceLink(s, queueKey, s.skill->Skill_Unique_Ref.str());
        }
        // True also when nothing was missing. The list is then empty and ApplyServiceDefaults
        // returns at once.
        return true;
    }
    std::string skillKey;
    // Giving up here also drops an overflow entry already in the list, so a queue is completed as
    // a whole or left as it was.
    if (!AddServiceSkill(s, skillKey, 102200)) return false;
    s.step = 102300;
    AddServiceLink(s, queueKey, skillKey);
    s.step = 102600;
    return true;
}

// The insert of a new service queue with its default settings.
std::unique_ptr<TICDQueueDetailsUpdates> NewServiceQueue(const std::string& queueKey)
{
    // Fills in the insert and nothing more; the caller supplies a key that must not be empty and
    // appends the statement to the list.
    auto q = std::make_unique<TICDQueueDetailsUpdates>();
    q->UpdateType = dbInsert;
    q->Queue_Unique_Ref = queueKey;
    q->Queue_Name = "Service Queue";
    // This value makes FindServiceQueue recognise the queue on the next run, and it is also the
    // source of QueueTypeCode when the record is made in memory.
    q->Queue_Type = "SRVQ";
    q->Queue_Priority = 0;
    q->Queue_Location = "";
    q->Queue_Process_Type = "TEL";
    q->In_Service = "Y";
    q->Distribution_Type = "L";
    q->Priority_Routing = "N";
    q->Idle_Time = 0;
    q->Wrapup_Ind = "N";
    q->Wrapup_Time = 0;
    q->Auto_Unavailable_Ind = "N";
    q->Voice_Call_Type = "";
    q->Hold_Recall_Timer = 30000;
    q->Campon_Recall_Timer = 30000;
    q->Transfer_Recall_Timer = 30000;
    q->Park_Recall_Timer = 90000;
    q->Answer_Delay = 10000;
    q->Queue_Unique_Link = "";
    q->Completion_Ind = "N";
    q->Completion_Timeout = 0;
    q->Completion_Level = 0;
    q->Completion_Required_1 = "N";
    q->Completion_Required_2 = "N";
    q->Completion_Required_3 = "N";
    q->Completion_Group_1 = "";
    q->Completion_Group_2 = "";
    q->Completion_Group_3 = "";
    q->SLA_AGR_ANS_Time = 0;
    q->GOS1_AGR_ANS_Time = 0;
    q->GOS2_AGR_ANS_Time = 0;
    q->GOS1_AGR_Percent_Calls = 100;
    q->GOS2_AGR_Percent_Calls = 99;
    return q;
}

// No service queue: a new one with its overflow entry, the service skill
// (found or new) and their link. False when no queue or skill key could be
// had (nothing is written then).
bool CreateServiceQueue(TServiceDefaults& s)
{
    Trace(s.Databases, s.tag + "Queues,[NOT FOUND],Info,Queue_Name:Service Queue");
    s.step = 103400;
    std::string queueKey;
    s.Databases.NextUniqueReference(1, queueKey);
    if (queueKey.empty()) {
        Trace(s.Databases, s.tag + "FetchQueueUnique.Failure(stQueue)");
        return false;
    }
    s.step = 103500;
    // First in the list, since the overflow entry and the link that follow refer to this queue and
    // are attached to it in memory.
    s.list.AddUpdate(NewServiceQueue(queueKey));
    Trace(s.Databases, s.tag + "Queues,[DB-CREATE]" + QueueFields(queueKey, "Service Queue", "SRVQ", ""));
    s.list.AddUpdate(ServiceOverflow(dbDelete, queueKey));
    s.step = 103600;
    s.list.AddUpdate(ServiceOverflow(dbInsert, queueKey));
    Trace(s.Databases,
          s.tag + "Queues.Overflow,[DB-CREATE],Info,Queue_Unique_Ref:" + queueKey + ",Overflow_Type:OFNSA");
    // The skill may have outlived an earlier queue. If so it is reused: its key goes into the
    // link, s.skill points to it, and no skill insert is added.
    s.skill = FindServiceSkill(s);
    std::string skillKey;
    if (s.skill != nullptr) {
        skillKey = s.skill->Skill_Unique_Ref.str();
    } else {
        s.step = 104200;
        // The queue and overflow statements are already in the list at this point, and false keeps
        // all of them from being written.
        if (!AddServiceSkill(s, skillKey, 104300)) return false;
    }
    AddServiceLink(s, queueKey, skillKey, 104400);
    return true;
}

// The statements on both databases; only when both committed, the inserts
// in memory, in order: a new queue and skill become the current ones that
// the overflow and link records that follow attach to.
void ApplyServiceDefaults(TServiceDefaults& s)
{
    if (s.list.Count() == 0) return;
    s.step = 104900;
    if (!WriteBoth(s.Databases, s.list).Both()) return;
    s.step = 105000;
    // References to the shared pointers, not copies: assigning them while one statement is applied
    // changes what the next statements attach to.
    TICDQueueDetails*& queue = s.queue;
    TICDSkillDetails*& skill = s.skill;
    for (const auto& item : s.list) {
        // No test of UpdateType is needed for queues, nor for skills further down, because the
        // helpers put only inserts of these two classes into the list. Overflow entries and links
        // come in pairs and are tested.
        if (auto* q = dynamic_cast<TICDQueueDetailsUpdates*>(item.get())) {
            s.step = 105100;
            auto record = std::make_unique<TICDQueueDetails>();
            TICDQueueDetailsUpdates::Binding().ToRecord(*q, *record);
            // Worked out from the type text after the copy, because the statement carries the text
            // alone.
            record->QueueTypeCode = CodeToQueueType(record->Queue_Type);
            queue = record.get();
            s.queues.AddQueue(std::move(record));
            Trace(s.Databases, s.tag + "Queues,[OBJ-CREATE]" +
                                   QueueFields(queue->Queue_Unique_Ref, queue->Queue_Name, queue->Queue_Type,
                                               queue->Queue_Location));
        } else if (auto* o = dynamic_cast<TICDQueueOverflowUpdates*>(item.get()); o && o->UpdateType == dbInsert && queue) {
            s.step = 105200;
            auto record = std::make_unique<TICDQueueOverflow>();
            TICDQueueOverflowUpdates::Binding().ToRecord(*o, *record);
            // Overflow entries belong to their queue; there is no list in the configuration that
            // receives them as well.
            queue->Overflows.push_back(std::move(record));
            Trace(s.Databases, s.tag + "Queues.Overflow,[OBJ-CREATE],Info,Queue_Unique_Ref:" +
                                   queue->Queue_Unique_Ref.str() + ",Overflow_Type:OFNSA");
        } else if (auto* k = dynamic_cast<TICDSkillDetailsUpdates*>(item.get())) {
            s.step = 105300;
            auto record = std::make_unique<TICDSkillDetails>();
            TICDSkillDetailsUpdates::Binding().ToRecord(*k, *record);
            // Replaces the null left by the search, so that the link statement behind it passes
            // its test for a skill.
            skill = record.get();
            s.skills.AddSkill(std::move(record));
            Trace(s.Databases, s.tag + "Skills,[OBJ-CREATE]" +
                                   SkillFields(skill->Skill_Unique_Ref, skill->Skill_Description, skill->System_Skill));
        } else if (auto* l = dynamic_cast<TICDQueueSkillsUpdates*>(item.get());
                   l && l->UpdateType == dbInsert && queue && skill) {
            s.step = 105400;
            auto link = std::make_unique<TICDQueueSkill>();
            // The binding copies column values and knows nothing of these two pointers, so the
            // link is tied to its queue and skill by hand.
            link->Queue = queue;
            link->Skill = skill;
            TICDQueueSkillsUpdates::Binding().ToRecord(*l, *link);
            // The skill gets a plain pointer and the queue takes ownership in the next line. The
            // order matters: after the move link.get() would be null.
            skill->QueueSkills.push_back(link.get());
            queue->Skills.push_back(std::move(link));
            Trace(s.Databases, s.tag + "Queues-Skills,[OBJ-CREATE],Info,Queue_Unique_Ref:" + queue->Queue_Unique_Ref.str() +
                                   ",Skill_Unique_Ref:" + skill->Skill_Unique_Ref.str());
        }
    }
}

}  // namespace

// Finds the service queue in memory, completes it or makes a new one as a list of statements, then
// writes and applies that list in one go. All helpers work on one TServiceDefaults that lives for
// the length of this call.
void TDatabaseVerifier::CreateDefaultServiceQueueandSkills()
{
    const std::string tag = "AP>CreateDefaultServiceQueueandSkills.";
    int step = 100000;
    try {
        Trace(Databases, tag + "Start Processing");
        step = 100100;
        if (!ReadyToWrite(Databases, tag)) return;
        TICDStaticDetails& cfg = *Databases.StaticDetails;
        step = 100200;
        step = 100300;
        // Hands the local step to the helpers by reference, so from here on both they and this
        // routine set it.
        TServiceDefaults s(Databases, tag, step, *cfg.QueueList, *cfg.SkillList);
        s.queue = FindServiceQueue(s);
        step = 100400;
        // False means that a key could not be had. The routine then leaves without writing and
        // without its finish line; the reason has already been traced by the helper.
        if (!(s.queue != nullptr ? CompleteServiceQueue(s) : CreateServiceQueue(s))) return;
        step = 104800;
        ApplyServiceDefaults(s);
        step = 105700;
        Trace(Databases, tag + "Finish Processing");
    } catch (...) {
        LogException(Databases, "CreateDefaultServiceQueueandSkills",
                     verify::ExceptionMessage(std::current_exception()), step);
    }
}

}  // namespace server
