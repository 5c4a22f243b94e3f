// TMsgBoxThread and TShowFormThread: let any thread have a message box or a
// modal form shown later on the main thread. Each is a task posted to the
// main loop; the caller returns at once.
#pragma once

#include "common/platform/IMessageLoop.h"

#include <functional>
#include <string>

namespace console {

using TShowMsgBox = std::function<void(const std::string& text, unsigned buttons, int boxType)>;

class TMsgBoxThread {
public:
    // Hands the box to `show` on the main loop. False when the loop has
    // stopped (the box is dropped).
    static bool Create(common::IMessageLoop& mainLoop, const std::string& text, unsigned buttons, int boxType,
                       TShowMsgBox show);
};

// A form that can be shown modally; a form of the program's own form classes
// (not a plain form) is refused.
class IModalForm {
public:
    virtual ~IModalForm() = default;
    virtual bool IsPlainForm() const = 0;
    virtual int ShowModal() = 0;
};

class TShowFormThread {
public:
    // False (nothing shown) for a form that is not a plain form, or when the
    // loop has stopped. The form must outlive the posted task.
    static bool Create(common::IMessageLoop& mainLoop, IModalForm* form);
};

}  // namespace console
