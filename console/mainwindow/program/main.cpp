// cremula: the operator console.
#include "common/platform/TRegistryFile.h"
#include "console/mainwindow/ConsoleSeamCheck.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TSingleInstance.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv)
{
    // Before anything shows: a console on settings it could not read would
    // connect to the wrong server or lose the operator's preferences.
    if (!common::RegistryReadableAtStart("cremula")) return common::kRegistryUnreadableExit;
    QApplication app(argc, argv);
    console::TSingleInstance instance;
    console::TConsoleForm* form = nullptr;
    if (!instance.Claim([&form] {
            if (!form) return;
            form->showNormal();
            form->raise();
            form->activateWindow();
        }))
        return 0;
    QApplication::setApplicationName(QString());
    console::TQtMessageLoop loop;
    console::TConsoleFormOptions options;
    // The session with the server, on the GUI thread's loop.
    options.ServerLinkFactory = [] { return std::make_unique<console::TAgentServerLink>(); };
    auto window = std::make_unique<console::TConsoleForm>(loop, std::move(options));
    if (window->StartResult() != 0) return 1;
    // Every hook the window's components need is bound, or the console
    // stops here, naming the hook.
    if (const int refused = console::CheckConsoleSeams(*window, std::cerr); refused != 0) return refused;
    form = window.get();
    window->show();
    const int code = QApplication::exec();
    form = nullptr;
    window.reset();
    return code;
}
