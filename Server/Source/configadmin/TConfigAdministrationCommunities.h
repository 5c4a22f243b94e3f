// TCommunityAdministration: records 260 to 271, the communities (their
// elements and items: who may create, delete, read and write which records)
// and the permission groups (their feature items and the items' instances).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TCommunityAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 260 to 265 (263 has no handler) and 266 to 271.
    void AmendCommunityDetail(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteCommunityDetail(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendCommunityElement(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendCommunityItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteCommunityItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendPermissionGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeletePermissionGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendPermissionGroupItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeletePermissionGroupItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendPermissionGroupInstance(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // 271: the item reference and element come from the receive step.
    void DeletePermissionGroupInstance(TICDClientConn* connection, int32_t invokeId, const std::string& item,
                                       const std::string& element);

private:
    // The steps the community and permission handlers pass, in order (a
    // delete numbers its statement list from csList and its removal from
    // csRemoval up to csRemovalDone).
    enum TCommunityStep : int32_t {
        csEntry = 10000,
        csTrace = 10100,
        csCopy = 10200,
        csChecks = 10300,
        csList = 10400,
        csStatement = 10800,
        csKey = 11000,
        csRemoval = 11000,
        csFilled = 11300,
        csUpdate = 11400,
        csRemovalDone = 11700,
        csOutcome = 11800,
        csMemory = 12000,
        csConfirm = 12700,
        csAnnounce = 12900,
        csDone = 13000,
    };
    // Their guarded run: `step` starts at csEntry and follows the body; an
    // exception's line ends with "DC:" and the step, and its error-file
    // record takes the handler's name as code and the step as sub-code.
    void RunCommunityRequest(const TChangeCall& call, int32_t& step, const std::function<void()>& body);
    // The requester's permission group; empty when it has none.
    std::string RequesterGroup(TICDClientConn* connection);
    // The requester's group names a loaded community without full access.
    bool LimitedRequester(TICDClientConn* connection, std::string* community = nullptr);
    // A delete's statements on the configuration database, then the journal.
    bool WriteDeletion(const char* tag, TICDDatabaseUpdateList& list);
    // A stage's trace: tag + stage ("[DataBase-Success]" ...), "IPA:",
    // "IPP:", then `fields`.
    void TraceStage(const char* tag, const char* stage, TICDClientConn* connection,
                    std::initializer_list<std::string_view> fields);
    // Announces with instigator 1 (system).
    void Announce(uint16_t eventType, uint16_t dataState, const std::string& primary,
                  const std::string& secondary = std::string(), const std::string& ternary = std::string());
};

}  // namespace server
