// What the paging dialog and the page reply dialog ask of the console: the
// page and park-for-page requests of the phone routines, the busy
// consultation, a clear of the operator's call, a service-queue deletion and
// the contact that owns a number. The main window binds each to its real
// routine; a dialog treats an empty one as "not available".
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/SeamMembers.h"

namespace console {

class TCallObject;
class TXMLMsgPage;

struct TPagingServices {
    // GP_SendXMLMessage (page, extension, call identifier or 0, page group):
    // true when sent.
    std::function<bool(const TXMLMsgPage* page, const std::string& extension, int32_t callId,
                       const std::string& group)>
        SendXMLMessage;
    // GP_ParkForPage: true when the move was requested.
    std::function<bool(const TXMLMsgPage* page, const std::string& extension, const std::string& group,
                       bool autoPark, TCallObject* call, const std::string& name)>
        ParkForPage;
    // The call being transferred whose consultation met a busy destination,
    // while that consultation call is still open; none otherwise.
    std::function<TCallObject*()> BusyConsultation;
    // Clears a call at the operator's own device, and deletes a call from a
    // service queue: the request's result (0 written) and invoke identifier.
    std::function<int32_t(int32_t callId, int32_t& invokeId)> ClearCall;
    std::function<int32_t(const std::string& queueRef, int32_t callId, int32_t& invokeId)> DeleteQueuedDataCall;
    // The display name of the contact that owns a number; empty when none.
    std::function<std::string(const std::string& number)> ContactName;

    // Checked at start-up on the services the window gives its dialogs.
    common::TSeamMembers Seams() const
    {
        return {BRENVO_SEAM(SendXMLMessage), BRENVO_SEAM(ParkForPage),          BRENVO_SEAM(BusyConsultation),
                BRENVO_SEAM(ClearCall),      BRENVO_SEAM(DeleteQueuedDataCall), BRENVO_SEAM(ContactName)};
    }
};

}  // namespace console
