// TPhoneRoutines: single operator commands around calls that go to the
// server as one request each: parking a call on the service queue so that
// its destination can be paged, sending and retracting page messages,
// picking up a call ringing elsewhere, removing a system data packet from a
// call, switching a number's busy lamp and deleting contacts. Each request
// is logged before and after sending, and its invoke identifier kept in the
// request's slot of the console's invoke identifiers; the answers are
// handled by the confirmation and failure processing.
// Main thread only.
#pragma once

#include "console/events/CallControl.h"
#include "console/link/TICDAgent.h"
#include "console/model/TConsoleContext.h"

#include <cstdint>
#include <string>
#include <vector>

namespace console {

class TCallObject;
class TIPCallEvents;
class TXMLMsgPage;
struct TDirectoryGroupNo;

// A contact item of another contact that names the deleted contact as its
// assistant or as one of its alternates.
struct TContactLinkItem {
    std::string ItemRef;
    bool Assistant = false;  // else an alternate
};

class TContactRepository;
// The items of other contacts that name this contact as their assistant or
// as one of their alternates.
std::vector<TContactLinkItem> ContactLinksTo(const TContactRepository* contact);

class TPhoneRoutines {
public:
    // `events`: the call events, told when a group pickup was confirmed.
    TPhoneRoutines(TConsoleContext& ctx, TICDAgent& agent, TCallControl& commands, TIPCallEvents& events);

    // Moves the call to the service queue with what the page needs attached;
    // true when the move was requested. `message` may be none.
    bool GP_ParkForPage(const TXMLMsgPage* message, const std::string& extension, const std::string& pageGroup,
                        bool autoPark, TCallObject* call, const std::string& callerName);
    // True when the page was sent. `receiver` empty and `callId` 0 mean none.
    bool GP_SendXMLMessage(const TXMLMsgPage* message, const std::string& receiver, const std::string& extension,
                           int32_t callId, const std::string& pageGroup);
    void GP_RetractPageMessage(const std::string& transactionNumber);
    void GP_GroupPickUpCall(const std::string& device, int32_t callId);
    // Decided by the link's current call event.
    void GP_ClearDownCallData(TCallObject* call, const std::string& label);
    // Deletes a packet from the call on the queue `queueRef` (the automatic
    // camp-on's), logged under `tag`.
    void DeleteQueuedCallPacket(TCallObject* call, const std::string& label, const std::string& queueRef,
                                const std::string& tag);
    void GP_ModifyBLFState(const TDirectoryGroupNo& number, const std::string& contactRef, bool blf);
    // After the operator's confirmation (and a second one when `usedBy`
    // is not empty: those links go first). 0 when the deletion was sent,
    // else 1 or the request's result.
    int32_t GP_DeleteContactFromServer(const std::string& contactRef, const std::vector<TContactLinkItem>& usedBy);
    int32_t GP_DeleteContactItemFromServer(const std::string& itemRef);
    // Asks the window to show the call's page reply when the link's current
    // call event is alerting or information and a reply has arrived. The
    // message carries the call's id: the call may be gone when it is read.
    void GP_DisplayXMLMsgReply(const TCallObject* call);

    // The server's answer to one of these requests (page, recall, pickup,
    // contact and contact-item deletion): the slot is freed and what the
    // answer means is done. False for any other identifier.
    bool ProcessConfirmation(uint32_t invoke);
    bool ProcessFailure(uint32_t invoke, int32_t reasonCode);

private:
    void Log(const std::string& tag, const std::string& fields);
    void Exception(const std::string& tag, const std::exception& e);

    TConsoleContext& ctx_;
    TICDAgent& agent_;
    void FailureBox(const std::string& text, int32_t reasonCode);

    TCallControl& commands_;
    TIPCallEvents& events_;
};

}  // namespace console
