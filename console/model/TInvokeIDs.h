// TInvokeIDs: the invoke identifier of every outstanding request of
// interest, one slot per kind of request (0 = none), so that the server's
// confirmation or failure can be tied to what was asked. Three slots hold an
// IP call identifier instead (-1 = none). Kinds that can be outstanding
// several at a time keep lists. Reset at every successful logon. Main thread
// only; the answer time-out reaches it through the main loop.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace console {

class TCallObject;

class TInvokeIDs {
public:
    // Every slot starts as after Reset.
    TInvokeIDs() = default;
    void Reset();

    uint32_t Logon = 0;
    uint32_t Logout = 0;
    uint32_t Ready = 0;
    uint32_t NotReady = 0;
    uint32_t CallCompletion = 0;
    int32_t CallCompletionID = -1;
    uint32_t AnswerQCall = 0;
    uint32_t AnswerNextQCall = 0;
    int32_t AnswerNextCallID = -1;
    uint32_t RetrieveSQCall = 0;
    uint32_t MoveCall = 0;
    TCallObject* PendingMoveCall = nullptr;
    std::string PendingMoveReason;
    uint32_t ParkCall = 0;
    uint32_t BlindTransfer = 0;
    // The purpose of the blind transfer (the move's, or "BLF Transfer").
    std::string BlindTransferReason;
    uint32_t ConsultationTransfer = 0;
    uint32_t DirectTransfer = 0;
    uint32_t ConferenceTransfer = 0;
    uint32_t Conference = 0;
    uint32_t Alternate = 0;
    uint32_t Record = 0;
    // The call the record request named (-1 none).
    int32_t RecordCallID = -1;
    uint32_t GenerateDigit = 0;
    uint32_t Retrieve = 0;
    uint32_t Answer = 0;
    uint32_t Clear = 0;
    uint32_t MakeCall = 0;
    int32_t ClearedCallID = -1;
    uint32_t Deallocate = 0;
    uint32_t DeleteQueuedData = 0;
    uint32_t AssignCallState = 0;
    uint32_t RouteCall = 0;
    uint32_t AttachData = 0;
    uint32_t DeleteData = 0;
    uint32_t GroupPickup = 0;
    uint32_t DialFAC = 0;
    uint32_t DialCMC = 0;
    uint32_t Page = 0;
    uint32_t RecallPage = 0;
    std::string LastPageRef;
    uint32_t RecallLastTransfer = 0;
    uint32_t Contacts = 0;
    uint32_t SpeedDials = 0;  // the speed dial dialog's or a drop's amendment
    uint32_t DeleteSpeedDials = 0;
    uint32_t QueueEmergency = 0;
    // The emergency-state request the server refused last (its invoke
    // identifier), so that whoever waited for the answer knows which came.
    uint32_t QueueEmergencyRefused = 0;
    uint32_t ClientVersion = 0;
    uint32_t ServerInformation = 0;
    // Configuration downloads, one slot per record kind (the kind's number).
    std::map<int32_t, uint32_t> Configuration;
    // Several outstanding at a time: invoke identifiers in decimal text.
    std::vector<std::string> ConfigurationRequests;
    std::vector<std::string> ContactChanges;
    // The contact editor's requests: the new contact, the information
    // record, and the numbers amended, added and deleted.
    uint32_t AddContact = 0;
    uint32_t ContactInformation = 0;
    std::vector<std::string> AmendNumbers;
    std::vector<std::string> NewNumbers;
    std::vector<std::string> DeleteNumbers;
    // Contact presence statuses amended or deleted.
    std::vector<std::string> AmendContactStatus;
};

}  // namespace console
