// cremula: the operator console.
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TSingleInstance.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"

#include <QApplication>

namespace {

// Stands in for the server link until the console has one: it never
// connects, so Login reports a connection failure and nothing is sent.
class TNoServerLink final : public console::IServerLink {
public:
    bool Connected() const override { return false; }
    bool LoggedIn() const override { return false; }
    int ICDAgentLogout(uint32_t& invokeId) override
    {
        invokeId = 0;
        return 1;
    }
    void ICDDisconnect() override {}
    int ICDConnect(int, const std::string&, int32_t) override { return 1; }
    int ICDAgentReady(uint32_t& invokeId) override
    {
        invokeId = 0;
        return 1;
    }
};

}  // namespace

int main(int argc, char** argv)
{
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
    // The server link joins here once it is part of the console.
    options.ServerLinkFactory = [] { return std::make_unique<TNoServerLink>(); };
    auto window = std::make_unique<console::TConsoleForm>(loop, std::move(options));
    if (window->StartResult() != 0) return 1;
    form = window.get();
    window->show();
    const int code = QApplication::exec();
    form = nullptr;
    window.reset();
    return code;
}
