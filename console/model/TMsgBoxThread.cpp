/*
 * Defers message boxes and modal forms to the main loop without waiting for them.
 */
#include "console/model/TMsgBoxThread.h"

namespace console {

bool TMsgBoxThread::Create(common::IMessageLoop& mainLoop, const std::string& text, unsigned buttons, int boxType,
                           TShowMsgBox show)
{
    // Captured copies keep the text valid after the caller returns.
    return mainLoop.Post([text, buttons, boxType, show = std::move(show)] {
        if (show) show(text, buttons, boxType);
    });
}

bool TShowFormThread::Create(common::IMessageLoop& mainLoop, IModalForm* form)
{
    if (!form || !form->IsPlainForm()) return false;
    return mainLoop.Post([form] { form->ShowModal(); });
}

}  // namespace console
