// Runs the calling thread's Qt events until a condition holds, for tests that
// wait on what a window, a link or a spawned program does.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace console::testing {

// Runs the events until `done` holds or `limit` passes; whether it held. The
// loop sleeps until an event comes or a 10 ms tick, which checks again what no
// event of this thread tells (a server's or a simulator's state): a wait
// leaves the cores to the programs it waits for instead of spinning.
inline bool PumpEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace console::testing
