// TCallObject: the console's one record of a call, created by the first IP
// or CT event of the call and found again by either call identifier (IPCID,
// CTCID; -1 while unknown). Owned by the call matching list, a queue's call
// list or the service queue's list; screen lines and the all-queues list
// only refer to it. Main thread only.
//
// TCallSequence: the console-wide creation counter; each new call takes the
// next value. Reset to 0 at start and after a lost connection.
#pragma once

#include "console/model/TPagingObjects.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace console {

// A call's CallStatus while it is connected, and the CallInstance of a page
// message's line in the call lists.
inline constexpr int32_t kCallStatusConnected = 2;
inline constexpr int32_t kCallInstancePaging = 4;

class TBaseCallDisplayObject;
class TQCallColour;
class TICDQueue;

class TCallSequence {
public:
    int32_t Next() { return ++value_; }
    void Reset() { value_ = 0; }
    int32_t Value() const { return value_; }

private:
    int32_t value_ = 0;
};

// Hexadecimal text of a number with at least two digits ("0A", "FF", "100").
std::string HexText2(int32_t value);

class TCallObject {
public:
    explicit TCallObject(TCallSequence& sequence);
    ~TCallObject();
    TCallObject(const TCallObject&) = delete;
    TCallObject& operator=(const TCallObject&) = delete;

    void SetPriority(int32_t value);
    int32_t GetPriority() const { return priority_; }
    const std::string& PriorityText() const { return priorityText_; }
    int32_t Sequence() const { return sequence_; }
    const std::string& SequenceText() const { return sequenceText_; }

    void SetConferenceParty(bool flag);
    bool GetConferenceParty() const { return conferenceParty_; }

    bool IsInternal() const { return CallOrigin == 1; }
    // The page response's first line equals the urgent text.
    bool IsUrgent(const std::string& urgentText) const;
    // Priority text, "00" (urgent) or "01", sequence text.
    std::string GetSortKey(const std::string& urgentText) const;
    // Name " (" extension ")"; the extension alone; or empty.
    std::string GetCallForText() const;

    int32_t IPCID = -1;
    int32_t CTCID = -1;
    int32_t CallCategory = 0;
    int32_t CallType = 0;
    int32_t CallOrigin = 0;
    int32_t CallStatus = 0;
    int32_t CallInstance = 0;
    int32_t CallData = 0;
    int32_t FirstCallCause = -1;
    int32_t QueuedTime = 0;
    std::string CLI;
    std::string DDI;
    std::string DeliveryQueueRef;
    std::string ArrivalQueueRef;
    std::string FilterRef;
    std::string RouteTag;
    std::string InstigationData;
    std::string ResourceGroup;
    bool IPPurgeInd = false;
    bool CTPurgeInd = false;
    bool EnquiryCall = false;
    bool ConferenceController = false;
    bool ConferenceXFer = false;
    bool ConferenceCancelled = false;
    bool ServiceQCall = false;
    std::string ServiceQReason;
    bool PerformBlindXFer = false;
    bool PerformCampon = false;
    bool AutoRetrieve = false;
    bool UserDisplayCampon = false;
    std::string XFerToDisplayNo;
    std::string XFerToDialledNo;
    bool XFerConnected = false;
    bool XFerPending = false;
    bool Connected = false;
    bool Ringingout = false;
    bool CallFailed = false;
    std::string CallForHdrRef;
    std::string OriginalCallForHdrRef;
    std::string CallForName;
    std::string CallForEMail;
    std::string CallForExt;
    std::string PageForExt;
    std::string PageForGroup;
    std::string HeldNotes;
    std::string ParkForHdrRef;
    std::string ParkedBy;
    std::string RevertStatus;
    std::string DataAddedBy;
    std::string ContactID;
    std::string ContactFirstName;
    std::string ContactLastName;
    std::string ContactCompany;
    std::string QueuedBy;
    std::string DivertedFrom;
    int32_t LastDeviceEvent = 0;
    bool MoveRequested = false;
    // The console itself ended or handed on the call (clear, transfer,
    // camp-on, re-establish): when it leaves the last list the window may
    // minimise ("Auto Minimize").
    bool EndedByConsole = false;
    bool HoldRequested = false;
    bool Reverted = false;
    int32_t FailedAnswerAttempts = 0;
    bool AnswerRequested = false;
    TCallObject* LinkCall = nullptr;
    bool OverridePresence = false;
    bool QueuedCall = false;
    bool VoiceOn = false;
    bool ServiceQCompleted = false;
    // The held line goes once the server confirms the call's completion.
    bool CompleteOnReturn = false;
    bool AutoCamponDone = false;
    bool AutoCamponArmed = false;
    bool PageCall = false;
    bool ParkAndPagePending = false;
    bool PageResponsePending = false;
    bool OnScreen = false;
    bool DisplayRequired = false;
    bool ParkDeviceCall = false;
    bool DDIIsParkDevice = false;
    bool DDIIsHuntDevice = false;
    bool Toggling = false;
    TQCallColour* QueueColour = nullptr;
    int32_t QueueLocationType = -1;
    TICDQueue* TransferQueueLocation = nullptr;
    TBaseCallDisplayObject* DisplayObject = nullptr;
    std::unique_ptr<TXMLMsgResponse> PageResponse;
    std::unique_ptr<TXMLMsgPage> PageMessage;

private:
    int32_t sequence_ = 0;
    std::string sequenceText_;
    int32_t priority_ = 0;
    std::string priorityText_ = "00";
    bool conferenceParty_ = false;
};

// Queued-call lists: call objects in ascending order of priority, urgency
// and creation sequence (numeric, so the 256th call, "100", follows "FF").
using TCallPriorityList = std::vector<TCallObject*>;

// Negative, zero or positive as a sorts before, with or after b.
int CompareCallOrder(const TCallObject& a, const TCallObject& b, const std::string& urgentText);
// Index of the first call not below the given one, or -1 (append).
int FindInsertPosition(const TCallPriorityList& list, const TCallObject& call, const std::string& urgentText);
void InsertCallByPriority(TCallPriorityList& list, TCallObject* call, const std::string& urgentText);
int IndexOfIPCallID(const TCallPriorityList& list, int32_t id);

}  // namespace console
