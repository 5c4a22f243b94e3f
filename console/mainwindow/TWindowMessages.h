// TWindowMessages: the main window's handlers of the deferred messages that
// ask the server for call control: retrieve (1025), complete (1026), blind
// transfer (1027), answer (1030), assign call state (1037) and make call
// (1040). Each runs on the main loop after the event that posted it; each
// logs under its own name ("TConsoleForm.WMRETRIEVECALL" and so on) and
// catches its own exceptions. A message's completion record is owned by the
// handler and freed when it returns, on every path.
//
// With "Server Based Call Control" NO, retrieve and answer go to the CTI
// driver by the driver's call id (wParam). The dial processing that carries out
// a blind transfer or a new call is not part of this class: 1027 hands its
// destination to BlindTransfer, 1040 frees its record and hands the
// destination to MakeCall.
// Main thread only.
#pragma once

#include "common/SeamMembers.h"
#include "common/platform/cti/ITTSAPI.h"
#include "console/events/CallControl.h"
#include "console/link/TICDAgent.h"
#include "console/model/TCompleteCallInfo.h"
#include "console/model/TConsoleContext.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace console {

// The names of the agent call states in the logs.
std::string GetState(int32_t state);

class TWindowMessages {
public:
    TWindowMessages(TConsoleContext& ctx, TICDAgent& agent);

    // Handles `message`; false for a message that is not one of these (its
    // record, if any, is freed all the same).
    bool Handle(uint32_t message, intptr_t wParam, intptr_t lParam, std::unique_ptr<TCompleteCallInfo> info);

    void WMRETRIEVECALL(intptr_t ctCallId, intptr_t ipCallId);
    void WMCOMPLETECALL(std::unique_ptr<TCompleteCallInfo> info);
    void WMBLINDXFERCALL(intptr_t displayObject, std::unique_ptr<TCompleteCallInfo> info);
    void WMANSWERCALL(intptr_t ctCallId, intptr_t ipCallId);
    void WMASSIGNCALLSTATE(intptr_t state, intptr_t ipCallId);
    void WMMAKECALL(std::unique_ptr<TCompleteCallInfo> info);
    // 1028: the next queued call, automatic when posted by auto answer.
    void WMANSWERNEXTCALL(intptr_t automatic);
    // 1034: takes back a recalled call of the service queue, noting why.
    void WMUSERRECALL(intptr_t ipCallId, intptr_t campon);
    // 1035: asks the code the call needs (cause 39: forced authorisation,
    // else client matter) and dials it into the call; the code is not logged.
    void WMCALLTONECHANGE(intptr_t callId, intptr_t cause);

    // The operator's call commands; their data wait runs the Qt main loop.
    TCallControl Commands;
    // Carries out a blind transfer (or camp-on) of the operator's call to
    // the destination through the dial processing; bound by the window's
    // routines.
    std::function<void(bool campon, const std::string& destination)> BlindTransfer;
    // Makes a new call to the destination through the dial processing;
    // bound by the window's routines.
    std::function<void(const std::string& destination)> MakeCall;
    // Bound by the window's routines (checked at start-up).
    common::TSeamMembers Seams() const { return {BRENVO_SEAM(BlindTransfer), BRENVO_SEAM(MakeCall)}; }

private:
    void Log(const char* handler, const std::string& fields);
    void Exception(const char* handler, const std::exception& e);
    bool ServerMode() const;
    std::string Device() const;
    // "<request> - <result>","Invoke: <n>"
    static std::string Result(const std::string& request, int32_t result, int32_t invoke);
    // A driver request by the driver's call id for the operator's device:
    // "<name>(<id>,<device>)", then its result text.
    void DriverRequest(const char* handler, const char* name, intptr_t ctCallId,
                       int32_t (common::ITTSAPI::*request)(int32_t, std::string_view));

    TConsoleContext& ctx_;
    TICDAgent& agent_;
};

}  // namespace console
