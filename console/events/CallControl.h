// TCallControl: the operator's commands on queued and current calls that go
// to the server's queues (answer a queued call, answer the next one, hold a
// call on the operator's service queue, take it back) and the helpers that
// attach labelled data to a call. Every request goes to the server whatever
// "Server Based Call Control" says; its invoke identifier is kept in its slot
// of the context's TInvokeIDs until the confirmation or failure clears it.
//
// A command's marks (AnswerRequested, HoldRequested, MoveRequested,
// ServiceQCall) guard against running it twice; a request that cannot be
// sent puts them back as they were and says so in a box.
//
// The data helpers can wait for their request's answer so that consecutive
// attachments reach the server one at a time and in order. The wait pumps
// the main loop, so the call a command holds may be freed meanwhile: the
// command finds it again by its id after each wait and stops when it is gone.
// Main thread only.
#pragma once

#include "console/link/TICDAgent.h"
#include "console/model/TConsoleContext.h"

#include <cstdint>
#include <functional>
#include <string>

namespace console {

class TCallObject;

// Data packet kind of the console's own notes.
inline constexpr int32_t PACKET_TYPE_SYSTEM = 0;
// The queue location type of ACD calls, which the operator cannot answer.
inline constexpr int32_t ACD_QUEUE_LOCATION_TYPE = 11;

// Where a park goes and whom it is for.
struct TParkRequest {
    std::string ParkForRef;     // the contact a personal park is for
    std::string Device;         // the chosen free park device's number
    std::string ResourceGroup;  // that device's resource group
};

class TCallControl {
public:
    // Runs the main loop's pending work, waiting up to the given
    // milliseconds for some; the data helpers' wait needs it.
    using TPump = std::function<void(int timeoutMs)>;

    // Throws std::invalid_argument without a pump.
    TCallControl(TConsoleContext& ctx, TICDAgent& agent, TPump pump);

    void CC_AnswerCall(TCallObject* call);
    void CC_AnswerNextCall(bool automatic);
    void CC_HoldCall(const std::string& callForExt, const std::string& callForName, TCallObject* call);
    // Parks on the park device of the request (its number and resource
    // group; empty: the server's choice); a personal park is for the
    // request's contact.
    void CC_ParkCall(const std::string& callForExt, const std::string& callForName, TCallObject* call,
                     bool personalPark, bool reEstablish, const TParkRequest& request = {});
    void CC_RetrieveServiceQueueCall(int32_t ipCallId, TCallObject* call, const std::string& revertStatus);

    // Both return true when the request was sent (and, with wait, answered
    // or given up on).
    bool GP_AddDataToCall(int32_t ipCallId, int32_t kind, const std::string& label, bool wait,
                          const std::string& data);
    bool GP_AddQueueDataToCall(int32_t ipCallId, int32_t kind, const std::string& label, bool wait,
                               const std::string& queueRef, const std::string& data);

    // The server's answer to a request of these commands (the attach and
    // delete data, accept, move and completion slots): the slot is freed
    // and what the answer means is done. False when the identifier is none
    // of them.
    bool ProcessConfirmation(uint32_t invoke);
    bool ProcessFailure(uint32_t invoke, int32_t reasonCode);

    // The reference of the operator's service queue, empty when there is none.
    std::string ServiceQueueRef() const;
    // The console's record of a call by its server id: queued, on the
    // service queue or current; none when it is gone.
    TCallObject* FindCall(int32_t ipCallId) const;

private:
    void Log(const std::string& tag, const std::string& fields);
    void Exception(const std::string& tag, const std::exception& e);
    // Pumps the main loop until the attach slot clears, the link goes or
    // "Server Requests Time Out MS" passes.
    void WaitForAttach(const std::string& tag);
    void Box(const std::string& text);
    // The failure box (shown later), with the reason's text behind it.
    void FailureBox(const std::string& text, int32_t reasonCode, bool onlyWithCalls);
    void MoveConfirmed(bool park);
    void MoveFailed(bool park, int32_t reasonCode);
    void ClearDialBox();
    bool AnswerOutstanding() const;
    // Attaches one note to the call and waits for it; false (logged) when
    // the call is gone afterwards. `call` is found again by `id`.
    bool AttachAndRefind(const std::string& tag, TCallObject*& call, int32_t id, const std::string& label,
                         const std::string& data);
    bool HasCurrentCall() const;
    int32_t AnswerNextMaxRetries() const;

    TConsoleContext& ctx_;
    TICDAgent& agent_;
    TPump pump_;
};

}  // namespace console
