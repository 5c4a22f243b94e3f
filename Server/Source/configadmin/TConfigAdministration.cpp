/*
 * Builds the record family handlers over one shared state, passes outside calls on to them, and
 * supplies the frame helpers they run on. A request reaches a family through the rows filled in by
 * Install; the handler then uses the frame to decode fixed-offset fields, test rights, write the
 * configuration and answer. Writes and answers look at batch_ first: inside a batch they are
 * staged or reported to the batch, outside it they go to the databases and the client. A change
 * notice walks the locked connection list and sends one encoded record to each connection that
 * Receives accepts.
 */
#include "Server/Source/configadmin/TConfigAdministration.h"

#include "Server/Source/configadmin/TCommunityAccessRights.h"
#include "Server/Source/configadmin/TConfigAdministrationCommunities.h"
#include "Server/Source/configadmin/TConfigAdministrationExternalSources.h"
#include "Server/Source/configadmin/TConfigAdministrationForwards.h"
#include "Server/Source/configadmin/TConfigAdministrationAgents.h"
#include "Server/Source/configadmin/TConfigAdministrationPassword.h"
#include "Server/Source/configadmin/TConfigAdministrationCompletionAssignment.h"
#include "Server/Source/configadmin/TConfigAdministrationPresence.h"
#include "Server/Source/configadmin/TConfigAdministrationXMLMessages.h"
#include "Server/Source/configadmin/TConfigAdministrationCompletionCodes.h"
#include "Server/Source/configadmin/TConfigAdministrationDefaults.h"
#include "Server/Source/configadmin/TConfigAdministrationNumbers.h"
#include "Server/Source/configadmin/TConfigAdministrationReasonCodes.h"
#include "Server/Source/configadmin/TConfigAdministrationQueueDetails.h"
#include "Server/Source/configadmin/TConfigAdministrationFilters.h"
#include "Server/Source/configadmin/TConfigAdministrationDevices.h"
#include "Server/Source/configadmin/TConfigAdministrationResourceGroups.h"
#include "Server/Source/configadmin/TConfigAdministrationDirectory.h"
#include "Server/Source/configadmin/TConfigAdministrationQueueMessages.h"
#include "Server/Source/configadmin/TConfigAdministrationBusinessHours.h"
#include "Server/Source/configadmin/TConfigAdministrationEnvironment.h"
#include "Server/Source/configadmin/TConfigAdministrationMessageGroups.h"
#include "Server/Source/configadmin/TConfigAdministrationSkillTemplates.h"
#include "Server/Source/configadmin/TConfigAdministrationSpeedDials.h"
#include "Server/Source/configadmin/TConfigAdministrationBroadcasts.h"
#include "Server/Source/configadmin/TConfigAdministrationContacts.h"
#include "Server/Source/configadmin/TConfigAdministrationDirGroups.h"
#include "Server/Source/configadmin/TConfigAdministrationSynchRecords.h"

#include <cstring>
#include <exception>
#include <utility>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDDatabaseUpdateItem.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/SQLText.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/model/ClientTypes.h"

namespace server {

namespace {

}  // namespace

// Initialisation follows the declaration order in the header, not the order written here. State
// sits in the first base so that it exists before the frame and the handlers take it.
// serviceRegistration_ must precede the two references bound to its members, resourceGroups_ must
// precede systemDevices_, and externalSources_ must precede the directory group and contact
// handlers; contactSynch_ needs all three of those. Moving a member in the header can therefore
// dereference a pointer that is not yet built.
TConfigAdministration::TConfigAdministration(TICDServer& server, TICDStaticDetails& configuration,
                                             TDatabasesSource databases, TICDClientConnList& connections)
    : TConfigAdministrationStateHolder{TConfigAdministrationState(server, configuration, std::move(databases),
                                                                  connections)},
      TConfigAdministrationFrame(State),
      serviceRegistration_(std::make_unique<TServiceRegistrationAdministration>(State)),
      ServiceClientAccount(serviceRegistration_->ServiceClientAccount),
      RegistrationClock(serviceRegistration_->RegistrationClock),
      speedDials_(std::make_unique<TSpeedDialAdministration>(State)),
      skillTemplates_(std::make_unique<TSkillTemplateAdministration>(State)),
      messageGroups_(std::make_unique<TMessageGroupAdministration>(State)),
      environmentProperties_(std::make_unique<TEnvironmentPropertyAdministration>(State)),
      businessHours_(std::make_unique<TBusinessHoursAdministration>(State)),
      queueMessages_(std::make_unique<TQueueMessageAdministration>(State)),
      directory_(std::make_unique<TDirectoryAdministration>(State)),
      resourceGroups_(std::make_unique<TResourceGroupAdministration>(State)),
      systemDevices_(std::make_unique<TSystemDeviceAdministration>(State, *resourceGroups_)),
      filterItems_(std::make_unique<TFilterItemAdministration>(State)),
      queues_(std::make_unique<TQueueAdministration>(State)),
      reasonCodes_(std::make_unique<TReasonCodeAdministration>(State)),
      numberLists_(std::make_unique<TNumberListAdministration>(State)),
      defaultDetails_(std::make_unique<TDefaultDetailsAdministration>(State)),
      completionCodes_(std::make_unique<TCompletionCodeAdministration>(State)),
      xmlMessages_(std::make_unique<TXMLMessageAdministration>(State)),
      presence_(std::make_unique<TPresenceAdministration>(State)),
      completionAssignment_(std::make_unique<TCompletionAssignmentAdministration>(State)),
      password_(std::make_unique<TPasswordAdministration>(State)),
      agents_(std::make_unique<TAgentAdministration>(State)),
      agentForwards_(std::make_unique<TAgentForwardAdministration>(State)),
      externalSources_(std::make_unique<TExternalSourceAdministration>(State)),
      communities_(std::make_unique<TCommunityAdministration>(State)),
      dirGroups_(std::make_unique<TDirGroupAdministration>(State, *externalSources_)),
      contacts_(std::make_unique<TContactAdministration>(State, *externalSources_)),
      contactSynch_(std::make_unique<TContactSynchAdministration>(State, *externalSources_, *contacts_, *dirGroups_)),
      broadcasts_(std::make_unique<TAdministrationBroadcasts>(State))
{
    // The contact notices' filter until the start-up binds its own (with the
    // router and tracing): the communities' own rules.
    auto rights = std::make_shared<TCommunityAccessRights>(server, configuration);
    // The lambda holds the rights object by shared_ptr because std::function needs a copyable
    // target. The object lives as long as a copy of this function does, and goes when a later
    // binding replaces the last one. It keeps references to the server and the configuration, so
    // both must outlive it.
    IsCommunityContactAccessRights = [rights](const std::string& group, const std::vector<std::string>* communities,
                                              bool grouped) {
        return rights->IsCommunityContactAccessRights(group, communities, grouped);
    };
}

// Defined here because the header only forward-declares most handler classes, and unique_ptr needs
// the complete type to delete one. Members go in reverse declaration order, so the contact
// handlers disappear before the external sources they refer to.
TConfigAdministration::~TConfigAdministration() = default;

bool TConfigAdministration::IsExtSourceFieldWritable(std::string_view contactHeader, std::string_view field) const
{
    return externalSources_->IsExtSourceFieldWritable(contactHeader, field);
}

// A new family needs a line here besides its member and its constructor entry, otherwise its
// handler exists but its requests get no row. broadcasts_ has no line since it serves no request.
void TConfigAdministration::Install(TRequestDispatcher& dispatcher)
{
    speedDials_->Install(dispatcher);
    skillTemplates_->Install(dispatcher);
    messageGroups_->Install(dispatcher);
    environmentProperties_->Install(dispatcher);
    businessHours_->Install(dispatcher);
    queueMessages_->Install(dispatcher);
    directory_->Install(dispatcher);
    resourceGroups_->Install(dispatcher);
    systemDevices_->Install(dispatcher);
    filterItems_->Install(dispatcher);
    queues_->Install(dispatcher);
    reasonCodes_->Install(dispatcher);
    numberLists_->Install(dispatcher);
    defaultDetails_->Install(dispatcher);
    completionCodes_->Install(dispatcher);
    xmlMessages_->Install(dispatcher);
    presence_->Install(dispatcher);
    completionAssignment_->Install(dispatcher);
    password_->Install(dispatcher);
    agents_->Install(dispatcher);
    agentForwards_->Install(dispatcher);
    externalSources_->Install(dispatcher);
    communities_->Install(dispatcher);
    dirGroups_->Install(dispatcher);
    contacts_->Install(dispatcher);
    contactSynch_->Install(dispatcher);
    serviceRegistration_->Install(dispatcher);
}

void TConfigAdministration::ReleaseServiceCompanion(TICDClientConn* connection)
{
    serviceRegistration_->ReleaseServiceCompanion(connection);
}

void TConfigAdministration::BroadcastOperatorWallboard() { broadcasts_->BroadcastOperatorWallboard(); }

void TConfigAdministration::BroadcastServiceStatus(TICDClientConn* connection, const std::string& service, bool status,
                                                   int32_t reason, const std::string& instance)
{
    broadcasts_->BroadcastServiceStatus(connection, service, status, reason, instance);
}

// --- the frame ----------------------------------------------------------------

void TConfigAdministrationFrame::RunHandler(const char* tag, const char* code, TICDClientConn* connection,
                                       int32_t invokeId, const std::function<void()>& body)
{
    // Handlers started this way all report sub code "0"; the tag and the code are what tell them
    // apart in the error record.
    RunGuarded(tag, code, "0", connection, invokeId, body);
}

// Gives back exactly `size` bytes, so later reads at fixed offsets stay inside the copy whatever
// length the client sent. A shorter record is padded with zeros and a longer one is cut: with size
// 16, 10 received bytes are followed by 6 zeros, and 20 received bytes lose the last 4.
std::string TConfigAdministrationFrame::FixedRecord(std::string_view record, size_t size)
{
    std::string local(size, '\0');
    std::memcpy(local.data(), record.data(), std::min(size, record.size()));
    return local;
}

// Reads a text field that ends at its first zero byte or, if it has none, at its full width. A
// field of width 8 holding A, B, zero, C yields "AB"; one with 8 non-zero characters yields all 8.
// A width reaching past the record's end is shortened to what is there.
std::string TConfigAdministrationFrame::Text(const std::string& record, size_t offset, size_t width)
{
    // substr throws when the offset lies beyond the end, so a field outside the record is answered
    // as empty text instead.
    if (offset >= record.size()) return std::string();
    const std::string_view field = std::string_view(record).substr(offset, width);
    return std::string(field.substr(0, field.find('\0')));
}

// Decodes four bytes, lowest first, independent of the host's byte order. Bytes 2C 01 00 00 give
// 0x12C, which is 300, and four FF bytes give -1. The value is gathered unsigned so that shifting
// into the top bit is well defined. Unlike Text, a record too short for the field throws
// std::out_of_range, which the caller's guard has to catch.
int32_t TConfigAdministrationFrame::Int32(const std::string& record, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(record.at(offset + i));
    return static_cast<int32_t>(value);
}

// Yields "host,address,port" for the information column of an error record, or empty text without
// a connection. It reads the connection's fields, so the caller must make sure the connection
// stays alive during the call.
std::string TConfigAdministrationFrame::Information(TICDClientConn* connection)
{
    if (connection == nullptr) return std::string();
    return connection->HostName.str() + "," + connection->IPAddress.str() + "," + std::to_string(connection->Port);
}

// Tracing is tested first so that the quoting costs nothing while it is off. The caller still
// builds its field values before the call.
void TConfigAdministrationFrame::Trace(std::initializer_list<std::string_view> fields)
{
    if (Tracing()) common::FireEvent(OnTrace, common::QuotedFields(fields));
}

void TConfigAdministrationFrame::TraceRequest(const char* tag, TICDClientConn* connection,
                                         std::initializer_list<std::string_view> fields)
{
    if (!Tracing()) return;
    // The strings joined here are temporaries seen only through string_view, valid until this
    // statement ends; the quoting has to happen in the same statement. A null connection is traced
    // as an empty address and port 0.
    std::string line = common::QuotedFields({tag, "Request", "IPA:" + (connection ? connection->IPAddress.str() : ""),
                                     "IPP:" + std::to_string(connection ? connection->Port : 0)});
    // The extra fields are quoted one at a time because two initializer lists cannot be joined;
    // the added comma keeps them in the same comma-separated line.
    for (std::string_view field : fields) line += "," + common::QuotedFields({field});
    common::FireEvent(OnTrace, line);
}

void TConfigAdministrationFrame::RunError(const std::string& code, const std::string& subCode,
                                     const std::string& description, const std::string& information)
{
    // With no handler bound, the record goes straight to the run error log, so an error raised
    // before the start-up binds OnRunError is still written.
    if (OnRunError)
        common::FireEvent(OnRunError, code, subCode, description, information);
    else
        WriteRunErrorLog(code, subCode, description, information);
}

// Asks for the right on one instance, named by element type and reference, for the permission
// group of the requesting client. Both flags start false, so a lookup that leaves them untouched
// means refusal. CanWrite makes the same lookup and returns the other flag.
bool TConfigAdministrationFrame::CanRead(TICDClientConn* connection, const char* element, const std::string& reference)
{
    bool read = false, write = false;
    server_.GetCommunityInstancePermissions(server_.GetClientPermissionGroup(connection), element, reference, read,
                                            write);
    return read;
}

bool TConfigAdministrationFrame::CanWrite(TICDClientConn* connection, const char* element, const std::string& reference)
{
    bool read = false, write = false;
    server_.GetCommunityInstancePermissions(server_.GetClientPermissionGroup(connection), element, reference, read,
                                            write);
    return write;
}

// Only operator connections are held to the presence feature's write right. Other client types,
// and a call with no connection, pass without a lookup.
bool TConfigAdministrationFrame::MayChangeContactStatus(TICDClientConn* connection)
{
    if (connection == nullptr || connection->ClientType != common::ctOperator) return true;
    bool create = false, remove = false, read = false, write = false;
    server_.GetFeaturePermissions(server_.GetClientPermissionGroup(connection), "CNSLA.Quarn.Option.Presence", create,
                                  remove, read, write);
    return write;
}

// Create and delete rights are held per element type, so no reference is passed, unlike CanRead
// and CanWrite. A handler that must also respect the rights on one particular record has to ask
// for those separately.
bool TConfigAdministrationFrame::CanCreate(TICDClientConn* connection, const char* element)
{
    bool create = false, remove = false;
    server_.GetCommunityElementPermissions(server_.GetClientPermissionGroup(connection), element, create, remove);
    return create;
}

bool TConfigAdministrationFrame::CanDelete(TICDClientConn* connection, const char* element)
{
    bool create = false, remove = false;
    server_.GetCommunityElementPermissions(server_.GetClientPermissionGroup(connection), element, create, remove);
    return remove;
}

bool TConfigAdministrationFrame::WriteConfiguration(const char* tag, std::unique_ptr<TICDDatabaseUpdateItem> statement,
                                               bool journal)
{
    // Inside a batch the statement is only handed over for staging, so true here does not mean
    // that the database has accepted it. This test comes before the null checks below, so
    // StageStatement is also what receives a null statement.
    if (batch_ != nullptr) return StageStatement(std::move(statement), journal);
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    // No database source, no databases or no statement counts as a failed write, and the caller
    // must then leave memory and routing unchanged.
    if (databases == nullptr || !statement) return false;
    // Without the journal only the online update runs: no copy is queued, and its result is
    // returned directly.
    if (!journal) return databases->OnlineStaticUpdate(*statement);
    const auto write = databases->WriteConfigurationChange(statement, TICDDatabases::TCopyWay::Journal);
    return Journalled(*databases, tag, "QueueDynamicUpdate", write.Written, write.Copied);
}

// The list form of the write above, with the same three ways out. Outside a batch an empty list
// returns false, so a handler with nothing to store must not call this and take the result as
// success.
bool TConfigAdministrationFrame::WriteConfiguration(const char* tag, TICDDatabaseUpdateList& list, bool journal)
{
    if (batch_ != nullptr) return StageStatements(list, journal);
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    if (databases == nullptr || list.Count() == 0) return false;
    if (!journal) return databases->OnlineStaticUpdates(list);
    const auto write = databases->WriteConfigurationChange(list, TICDDatabases::TCopyWay::Journal);
    return Journalled(*databases, tag, "QueueDynamicUpdates", write.Written, write.Copied);
}

// Reduces the two results of a journalled write to the one the handler acts on. Written but not
// copied logs "Refused" and returns true; not written returns false with no log line here,
// whatever the copy did.
bool TConfigAdministrationFrame::Journalled(TICDDatabases& databases, const char* tag, const char* operation, bool written,
                                       bool copied)
{
    // The configuration database decides the outcome. A copy the journal
    // could not take (tried twice) is logged and repaired into the logging
    // database later; failing here would leave a stored change that memory
    // and the client never got.
    if (written && !copied) databases.DoLog(common::QuotedFields({tag, operation, "Refused"}));
    return written;
}

// answered_ is set before anything is sent, so if the send itself throws, the guarded run does not
// answer the request a second time. In a batch the client gets nothing from here; the code goes to
// the batch instead. Online and Confirm follow the same pattern.
void TConfigAdministrationFrame::Fail(TICDClientConn* connection, int32_t invokeId, uint16_t code)
{
    answered_ = true;
    if (batch_ != nullptr) return BatchRefused(code);
    server_.FailRequest(connection, invokeId, code);
}

// The success answer that carries a record's reference. In a batch the reference is passed to
// BatchAnswered rather than sent.
void TConfigAdministrationFrame::Online(TICDClientConn* connection, int32_t invokeId, const std::string& reference)
{
    answered_ = true;
    if (batch_ != nullptr) return BatchAnswered(reference);
    server_.SendOnlineConfirmation(connection, invokeId, reference);
}

void TConfigAdministrationFrame::Confirm(TICDClientConn* connection, int32_t invokeId)
{
    answered_ = true;
    // A plain confirmation has no reference to report, so the batch is given an empty one.
    if (batch_ != nullptr) return BatchAnswered(std::string());
    server_.ConfirmRequest(connection, invokeId);
}

// Returns a use object rather than a bare pointer. A null agent gives an empty one, so callers
// must test the result before reading through it.
TClientConnUse TConfigAdministrationFrame::ConnectionOf(TICDAgentDetails* agent)
{
    return agent == nullptr ? TClientConnUse() : connections_.FindByAgent(agent);
}

// --- change notice ------------------------------------------------------------

bool TConfigAdministrationFrame::StandInAccessRights(const std::string& group) const
{
    // Used by Receives while no IsCommunityAccessRights is bound. It follows the group to its
    // community and accepts only full access; a missing list, group or community means no. Until
    // the real rule is bound, users with narrower rights therefore get no notices.
    if (!configuration_.PermissionGroupList || !configuration_.CommunityDetailList) return false;
    const TPermissionGroup* permission = configuration_.PermissionGroupList->FindGroup(group);
    if (permission == nullptr) return false;
    const TCommunityDetail* community = configuration_.CommunityDetailList->FindCommunity(permission->Community_Unique);
    return community != nullptr && community->Full_Access == 'Y';
}

// Decides in order: the connection must take events, then the user whose rights count is found,
// then that user's permission group is put to the rule. A missing partner or agent ends in false,
// so a connection with nobody logged on receives nothing.
bool TConfigAdministrationFrame::Receives(TICDClientConn* connection, uint16_t eventType, const std::string& primary,
                                     const std::string& secondary, const std::string& ternary)
{
    // Read under the connection's lock, after the list's: the socket side and
    // the logon change these under it.
    if (connection == nullptr || !connection->TakesEvents()) return false;
    const TICDClientConn* user = connection;
    // The partner held while it is read (also inside a walk of the list).
    TClientConnUse partnerUse;
    // A connection of type ctOther is judged by its partner's rights, not its own. partnerUse is
    // declared outside this block because `user` points into the partner until the agent has been
    // read below.
    if (connection->ClientType == common::ctOther) {
        partnerUse = connection->PartnerUse();
        const TICDClientConn* partner = partnerUse.get();
        if (partner == nullptr) return false;
        // A service partner receives every notice and skips the agent and community rules. This
        // covers only services reached as a partner; a connection that is itself ctService goes on
        // to the agent check.
        if (partner->ClientType == common::ctService) return true;
        user = partner;
    }
    const TICDAgentDetails* agent = user->AgentUnderLock();
    if (agent == nullptr) return false;
    const std::string group = agent->Permission_Unique.str();
    if (IsCommunityAccessRights) return IsCommunityAccessRights(group, eventType, primary, secondary, ternary);
    return StandInAccessRights(group);
}

// Calls `visit` for each connection under the list's lock. An exception ends the whole walk:
// connections after the failing one are not visited, and the error is reported rather than passed
// on to the caller. A visitor that wants the others served must catch its own errors.
void TConfigAdministrationFrame::WalkConnections(const char* tag, const char* code, const char* subCode,
                                            const std::function<void(TICDClientConn*)>& visit)
{
    // Kept outside the try so that the error path can name the connection being visited. It stays
    // null if the failure comes before the first item, and the information text is then empty.
    TICDClientConn* current = nullptr;
    std::string message;
    connections_.Lock();
    try {
        for (int i = 0; i < connections_.Count(); ++i) {
            current = connections_.Items(i);
            visit(current);
        }
        connections_.Unlock();
        return;
    } catch (const std::exception& e) {
        // The text is copied because the exception object is gone once the handler ends, while the
        // reporting happens later.
        message = e.what();
    } catch (...) {
        message = "unknown exception";
    }
    const std::string information = Information(current);  // read while the list holds it
    // The lock is released before tracing and error reporting, so the bound callbacks do not run
    // while the connection list is held.
    connections_.Unlock();
    Trace({tag, "Exception", message});
    RunError(code, subCode, message, information);
}

void TConfigAdministrationFrame::ICDEnumerateRecordChangeDetails(const std::string& primary, const std::string& secondary,
                                                            const std::string& ternary, uint16_t eventType,
                                                            uint16_t instigator, uint16_t dataState)
{
    TRecordChange change = RecordChangeOf(primary, secondary, ternary, eventType, instigator, dataState);
    std::string record;
    // Built once, under the list's lock, with one invoke identifier.
    WalkConnections("ICDEnumerateRecordChangeDetails", "1086", "1", [&](TICDClientConn* connection) {
        // The record is encoded at the first connection visited, even if that one does not receive
        // it, and the same bytes serve the rest. With an empty list no invoke identifier is used
        // up. Building it inside the walk also puts an encoding failure under the walk's error
        // report.
        if (record.empty()) {
            change.InvokeIdentifier = server_.NextInvokeId();
            record = EncodeRecordChange(change);
        }
        if (Receives(connection, eventType, primary, secondary, ternary))
            server_.SendToClient(connection, record.data(), static_cast<uint32_t>(record.size()));
    });
}

// For records identified by two keys; the ternary key is sent, and given to the access rule, as
// empty text.
void TConfigAdministrationFrame::BroadcastRecordChange(const std::string& primary, const std::string& secondary,
                                                  uint16_t eventType, uint16_t instigator, uint16_t dataState)
{
    ICDEnumerateRecordChangeDetails(primary, secondary, std::string(), eventType, instigator, dataState);
}

}  // namespace server
