// THeldCallActions: the main window's actions on calls the server keeps on
// the operator's service queue that need no dialog: retrieving the last
// transferred call, showing or hiding the operator's own camp-ons in the
// held list, and retracting the last page message; and the server's answer
// to the completion of a service-queue call these and the re-establish
// action ask for. Main thread only.
#pragma once

#include "console/link/TICDAgent.h"
#include "console/model/TConsoleContext.h"

#include <cstdint>
#include <string>

namespace console {

class TCallLists;
class TIPCallEvents;
class TPhoneRoutines;

class THeldCallActions {
public:
    THeldCallActions(TConsoleContext& ctx, TICDAgent& agent, TIPCallEvents& events, TCallLists& lists,
                     TPhoneRoutines& phone);

    // Completes the last transferred call back to the operator when it is
    // still on the service queue; a call gone meanwhile is forgotten.
    void RetrieveLastXFerCallActionExecute();
    // Keeps `checked` as the camp-on display preference and shows or hides
    // the camp-ons this console made.
    void DisplayCamponCallsActionExecute(bool checked);
    void RetractLastPageMsgActionExecute();

    // The confirmation of the pending call completion: the call, when still
    // on the service queue, leaves the held list if so marked, or has its
    // line refreshed or shown again; a paged call's page goes out; a call
    // parked for someone has the operator's phone call that person (with
    // "Autocall After Personal Call Park"). False when the identifier is
    // not the completion's.
    bool ProcessConfirmation(uint32_t invoke);

private:
    void Log(const std::string& tag, const std::string& fields);
    void Exception(const std::string& tag, const std::exception& e);

    TConsoleContext& ctx_;
    TICDAgent& agent_;
    TIPCallEvents& events_;
    TCallLists& lists_;
    TPhoneRoutines& phone_;
};

}  // namespace console
