// The built server started as a process (the service fixture) with the
// console's window in this process: what the console's end-to-end tests
// share.
#pragma once

#include "Server/Source/service/tests/ServiceProcessFixture.h"

#include "console/model/TDisplayColumnList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TStringConstants.h"
#include "console/model/testing/FakeConsole.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <string>

namespace server::testing {

class TConsoleProcessFixture : public TServiceProcessFixture {
protected:
    // Runs the Qt loop until `done` holds, at most `seconds`.
    static bool Pump(const std::function<bool()>& done, int seconds = 120)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > seconds * 1000) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    // The console's own settings in the test's folder: the server on
    // loopback at the given client port; `adjust` changes others before
    // they are written.
    std::string ConsoleRegistry(uint16_t clientPort,
                                const std::function<void(console::TRegistryObject&)>& adjust = nullptr)
    {
        const std::string file = (folder_.Path() / "console.reg").string();
        console::TStringConstants texts;
        texts.UpdateStrings();
        console::TColumnCatalogues catalogues(texts);
        console::testing::TFakeConsoleWindow window;
        console::TRegistryObject settings(texts, &window, nullptr, file);
        settings.SetCatalogues(&catalogues);
        settings.ReadRegistrySettings();
        settings.ServerName = "127.0.0.1";
        settings.LastConnectedServer = "127.0.0.1";
        settings.ServerPortNo = clientPort;
        if (adjust) adjust(settings);
        settings.WriteRegistrySettings();
        return file;
    }
};

}  // namespace server::testing
