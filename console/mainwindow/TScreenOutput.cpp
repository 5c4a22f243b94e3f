#include "console/mainwindow/TScreenOutput.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/base/TConsoleLog.h"

#include <QWidget>

#include <string>

namespace console {
namespace {

void LogWindow(TConsoleContext& ctx, const char* routine, const QWidget& control)
{
    GP_WriteLog(ctx, Quoted(routine) + "," + Quoted("Window:" + control.objectName().toStdString()));
}

}  // namespace

bool GP_StopScreenOutput(TConsoleContext& ctx, QWidget* control)
{
    // A control not yet made on screen paints nothing to stop.
    if (control == nullptr || !control->testAttribute(Qt::WA_WState_Created)) return false;
    LogWindow(ctx, "GP_StopScreenOutput", *control);
    control->setUpdatesEnabled(false);
    return true;
}

bool GP_StartScreenOutput(TConsoleContext& ctx, QWidget* control)
{
    if (control == nullptr || !control->testAttribute(Qt::WA_WState_Created)) return false;
    LogWindow(ctx, "GP_StartScreenOutput", *control);
    // Enabling updates again repaints the control with all its children.
    control->setUpdatesEnabled(true);
    control->update();
    return true;
}

TScreenOutputPause::TScreenOutputPause(TConsoleContext& ctx, QWidget* control)
    : ctx_(ctx), control_(control), stopped_(GP_StopScreenOutput(ctx, control))
{
}

TScreenOutputPause::~TScreenOutputPause()
{
    try {
        if (stopped_) GP_StartScreenOutput(ctx_, control_);
    } catch (...) {
        // Only the log line can fail here; painting is already back on.
    }
}

}  // namespace console
