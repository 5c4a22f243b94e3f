// TCompleteCallInfo: the completion record that the window messages
// WM_COMPLETECALL, WM_BLINDXFERCALL and WM_MAKECALL carry, and the numbers
// of the main window's messages that carry objects or none of the model's
// own yet. A record travels owned: PostCompleteCallInfo hands it to the
// window, which frees it once, after its handler or when the window has gone
// before the message ran.
#pragma once

#include "console/model/ConsoleServices.h"

#include <cstdint>
#include <memory>
#include <string>

namespace console {

inline constexpr uint32_t WM_COMPLETECALL = 1026;
inline constexpr uint32_t WM_BLINDXFERCALL = 1027;
inline constexpr uint32_t WM_SNAPSHOTDEVICE = 1029;
inline constexpr uint32_t WM_SHOWSALUTATIONFORM = 1032;
inline constexpr uint32_t WM_SHOWXMLMSGFORM = 1036;
inline constexpr uint32_t WM_MAKECALL = 1040;
inline constexpr uint32_t WM_PAGEACTION = 1041;
inline constexpr uint32_t WM_HOLDNOTESACTION = 1042;

// Completion types.
inline constexpr int32_t ICDCC_TYPE_HOLD = 0;
inline constexpr int32_t ICDCC_TYPE_TRANSFER = 1;
inline constexpr int32_t ICDCC_TYPE_CAMPON = 2;
inline constexpr int32_t ICDCC_TYPE_PARK = 3;
inline constexpr int32_t ICDCC_TYPE_EXTERNALPARK = 4;

struct TCompleteCallInfo {
    int32_t IPCallID = -1;
    std::string QueueRef;     // the queue or device the completion concerns
    std::string Destination;  // the number to complete to, transfer to or call
    int32_t CompletionType = ICDCC_TYPE_HOLD;
};

// The LParam of a message whose WParam is an owned TCompleteCallInfo: it
// tells such a message from one that carries a display object
// (WM_BLINDXFERCALL) or nothing the handler may free.
inline constexpr intptr_t kCarriesCompleteCallInfo = 0x43434931;

// Posts `message` with the record; the window frees it once.
inline void PostCompleteCallInfo(IConsoleWindow& window, uint32_t message, std::unique_ptr<TCompleteCallInfo> info)
{
    window.PostMessage(message, reinterpret_cast<intptr_t>(info.release()), kCarriesCompleteCallInfo);
}

// The record a posted message carries, taken over by the caller; none for
// a message that carries none.
inline std::unique_ptr<TCompleteCallInfo> TakeCompleteCallInfo(uint32_t message, intptr_t wParam, intptr_t lParam)
{
    const bool carrier = message == WM_COMPLETECALL || message == WM_BLINDXFERCALL || message == WM_MAKECALL;
    if (!carrier || lParam != kCarriesCompleteCallInfo || wParam == 0) return nullptr;
    return std::unique_ptr<TCompleteCallInfo>(reinterpret_cast<TCompleteCallInfo*>(wParam));
}

}  // namespace console
