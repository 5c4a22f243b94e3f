// Suspending a control's painting while a routine rearranges it, so that the
// operator sees the result, not each step.
#pragma once

class QWidget;

namespace console {

struct TConsoleContext;

// Stops painting the control; true when it did, which happens only for a
// control with a native window (only then is GP_StartScreenOutput called).
bool GP_StopScreenOutput(TConsoleContext& ctx, QWidget* control);
// Paints the control again, redrawing it with its children; true when the
// redraw was asked for.
bool GP_StartScreenOutput(TConsoleContext& ctx, QWidget* control);

// Stops a control's painting for a scope and restarts it at the end, also
// when the scope is left by an exception.
class TScreenOutputPause {
public:
    TScreenOutputPause(TConsoleContext& ctx, QWidget* control);
    ~TScreenOutputPause();
    TScreenOutputPause(const TScreenOutputPause&) = delete;
    TScreenOutputPause& operator=(const TScreenOutputPause&) = delete;

private:
    TConsoleContext& ctx_;
    QWidget* control_;
    bool stopped_;
};

}  // namespace console
