// The main window's about box and picture legend, and the logging switches
// the about box turns.
#include "console/mainwindow/TConsoleForm.h"

#include "console/dialogs/TAboutForm.h"
#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TConsoleRoutines.h"
#include "console/model/base/TConsoleLog.h"

namespace console {

namespace {

// Stands between the about box and the window: the box sees just the two switches, and the form
// supplies the link, the log routines and the driver hook.
class TAboutLogging final : public IAboutLogging {
public:
    explicit TAboutLogging(TConsoleForm& form) : form_(form) {}
    void SetServerLinkLogging(bool errors, bool debug) override
    {
        IServerLink* link = form_.ServerLink();
        if (!link) return;
        link->SetLogSinks(errors ? IServerLink::TTextSink([this](const std::string& t) { form_.LogCommsError(t); })
                                 : IServerLink::TTextSink(),
                          debug ? IServerLink::TTextSink([this](const std::string& t) { form_.LogCommsDebug(t); })
                                : IServerLink::TTextSink());
    }
    void SetDriverDebugLogging(bool on) override
    {
        // This is the form's hook of the same name, not this method. It may be empty, and then the
        // switch has no effect.
        if (form_.SetDriverDebugLogging) form_.SetDriverDebugLogging(on);
    }

private:
    TConsoleForm& form_;
};

}  // namespace

void TConsoleForm::HelpAboutActionExecute()
{
    try {
        // Declared before the dialog that refers to it, so it is destroyed after the dialog.
        TAboutLogging logging(*this);
        TAboutForm about(ctx_, logging, kConsoleVersion, this);
        about.exec();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TConsoleForm.HelpAboutActionExecute") + "," + Quoted(e.what()));
    }
}

// Shows the picture legend. As with the about box, a standard exception ends in the log, and the
// main window keeps running.
void TConsoleForm::GraphicsActionExecute()
{
    try {
        TGraphicDescriptionsForm legend(ctx_, this);
        legend.exec();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("GraphicsActionExecute") + "," + Quoted(e.what()));
    }
}

}  // namespace console
