// The built program on a virtual X display, as scripts/run-console.sh starts
// it on a machine without one: Xvfb on a display number of its own choice,
// the console on it (Qt's X11 platform). The console's window appears on the
// display under its title, File, Login typed on the keyboard opens the login
// dialog, and a screenshot taken as the README takes one (xwd, xwdtopnm)
// holds the drawn windows, not an empty screen.
#include "BrenvoTestPaths.h"
#include "console/mainwindow/TNumLock.h"
#include "console/mainwindow/tests/ProcessUnderChecker.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <set>
#include <string>

namespace {

class ProgramOnDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (console::testing::kQProcessStopsTheChecker) GTEST_SKIP() << "QProcess under ThreadSanitizer";
        dir_ = std::filesystem::temp_directory_path() / ("console_display_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        for (QProcess* p : {&console_, &xvfb_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(30000)) {
                p->kill();
                p->waitForFinished(30000);
            }
        }
        std::filesystem::remove_all(dir_);
    }

    // A command's standard output (a shell pipeline), with the display set.
    std::string Run(const std::string& command) const
    {
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display_);
        shell.setProcessEnvironment(env);
        shell.start("sh", {"-c", QString::fromStdString(command)});
        shell.waitForFinished(60000);
        return shell.readAllStandardOutput().toStdString();
    }

    // Xvfb on a display number of its own choice, with one screen of the
    // size the operator had.
    void StartDisplay()
    {
        // No reset when the last client goes: the keyboard state a test
        // sets before the console starts stays.
        console::testing::EndWithTheTest(xvfb_);
        xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1400x1000x24", "-nolisten", "tcp", "-noreset"});
        ASSERT_TRUE(xvfb_.waitForStarted(30000)) << "Xvfb (scripts/deps.sh installs it) cannot be started";
        QElapsedTimer timer;
        timer.start();
        QByteArray number;
        while (!number.contains('\n') && xvfb_.state() == QProcess::Running && timer.elapsed() < 60000) {
            xvfb_.waitForReadyRead(100);
            number += xvfb_.readAllStandardOutput();
        }
        ASSERT_TRUE(number.contains('\n')) << xvfb_.readAllStandardError().toStdString();
        display_ = ":" + QString::fromLatin1(number.trimmed());
    }

    // The console as the script starts it there: its registry, program
    // folder and single-instance socket in the test's folder; returns once
    // its window is on the display.
    void StartConsole()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("BRENVO_REGISTRY", QString::fromStdString((dir_ / "registry.reg").string()));
        env.insert("BRENVO_HOME", QString::fromStdString(dir_.string()));
        env.insert("TMPDIR", QString::fromStdString(dir_.string()));
        // The X keyboard library copies a name of a given length out of a
        // reply that holds no terminating zero (a correct strndup);
        // AddressSanitizer's strict string checks read past it all the
        // same, so a sanitized console on a real display runs without them.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
        // The session bus library that Qt's X11 platform loads keeps a
        // buffer it never frees when the program ends; the leak check goes
        // on for everything else.
        const std::filesystem::path suppressions = dir_ / "lsan.supp";
        std::ofstream(suppressions) << "leak:libdbus-1.so\n";
        env.insert("LSAN_OPTIONS", "suppressions=" + QString::fromStdString(suppressions.string()));
        console_.setProcessEnvironment(env);
        console_.setWorkingDirectory(QString::fromStdString(dir_.string()));
        console::testing::EndWithTheTest(console_);
        console_.start(CREMULA_PATH, {});
        ASSERT_TRUE(console_.waitForStarted(30000));
        QElapsedTimer timer;
        timer.start();
        while (WindowSize().isEmpty() && console_.state() == QProcess::Running && timer.elapsed() < 120000) {
            console_.waitForFinished(200);
        }
        ASSERT_FALSE(WindowSize().isEmpty()) << Run("xwininfo -root -tree") << console_.readAllStandardError().toStdString();
    }

    // The console window's size on the display, as xwininfo lists it under
    // its title; empty while it is not there.
    QSize WindowSize() const
    {
        const std::string tree = Run("xwininfo -root -tree");
        const size_t at = tree.find("\"Vodevorir Console\": (");
        if (at == std::string::npos) return {};
        const std::string line = tree.substr(at, tree.find('\n', at) - at);
        int width = 0, height = 0;
        const size_t geometry = line.find(")  ");
        if (geometry == std::string::npos || std::sscanf(line.c_str() + geometry + 3, "%dx%d", &width, &height) != 2)
            return {};
        return {width, height};
    }

    // The window's size once it is `expected`, or as it stands after a
    // while.
    QSize SizeOnceItIs(const QSize& expected)
    {
        QElapsedTimer timer;
        timer.start();
        while (WindowSize() != expected && timer.elapsed() < 30000) console_.waitForFinished(200);
        return WindowSize();
    }

    std::filesystem::path dir_;
    QProcess xvfb_;
    QProcess console_;
    QString display_;
};

TEST_F(ProgramOnDisplayTest, TheConsoleWindowShowsOnAVirtualDisplay)
{
    ASSERT_NO_FATAL_FAILURE(StartDisplay());
    ASSERT_NO_FATAL_FAILURE(StartConsole());
    std::string tree = Run("xwininfo -root -tree");

    // File, Login from the keyboard (xdotool types into the focused window,
    // as the operator would): the login dialog appears. The keys are sent
    // again while it does not, since the first ones may come before the
    // window takes them.
    const std::string focusAndType = "w=$(xdotool search --name '^Vodevorir Console$' | head -1) && "
                                     "xdotool windowfocus \"$w\" && xdotool key Escape && xdotool key alt+f && "
                                     "sleep 0.3 && xdotool key l";
    QElapsedTimer timer;
    timer.start();
    while (tree.find("\"Login\"") == std::string::npos && console_.state() == QProcess::Running &&
           timer.elapsed() < 120000) {
        Run(focusAndType);
        QElapsedTimer shown;
        shown.start();
        while (tree.find("\"Login\"") == std::string::npos && shown.elapsed() < 5000) {
            console_.waitForFinished(200);
            tree = Run("xwininfo -root -tree");
        }
    }
    ASSERT_NE(tree.find("\"Login\""), std::string::npos) << tree << console_.readAllStandardError().toStdString();

    // The README's screenshot: the root window, as a picture file. The
    // windows are drawn some time after they map: wait for their colours.
    const std::string shot = (dir_ / "screen.ppm").string();
    QImage image;
    std::set<QRgb> colours;
    timer.restart();
    while (colours.size() < 8 && timer.elapsed() < 120000) {
        Run("xwd -root -silent | xwdtopnm > '" + shot + "' 2>/dev/null");
        image = QImage(QString::fromStdString(shot));
        colours.clear();
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
        if (colours.size() < 8) console_.waitForFinished(500);
    }
    ASSERT_FALSE(image.isNull()) << "xwd/xwdtopnm gave no picture";
    EXPECT_EQ(image.size(), QSize(1400, 1000));
    // An empty Xvfb screen is one colour; the window's menus, toolbars,
    // lists and texts are many.
    EXPECT_GE(colours.size(), 8u);
    if (const char* keep = BRENVO_SCREENSHOTS; keep && *keep) {
        std::filesystem::create_directories(keep);
        image.save(QString(keep) + "/console-on-xvfb.png");
    }
}

// A display without a window manager, as the run script gives one: the
// console opens filling the screen (its settings' "Start Maximized"), the
// operator sizes it, leaves by File, Exit and Yes, and the next start
// brings it back at that size.
TEST_F(ProgramOnDisplayTest, TheWindowFillsTheScreenAndComesBackAtTheSizeLeft)
{
    ASSERT_NO_FATAL_FAILURE(StartDisplay());
    ASSERT_NO_FATAL_FAILURE(StartConsole());
    EXPECT_EQ(SizeOnceItIs(QSize(1400, 1000)), QSize(1400, 1000));

    const std::string window = "w=$(xdotool search --name '^Vodevorir Console$' | head -1) && ";
    Run(window + "xdotool windowsize \"$w\" 1200 900");
    ASSERT_EQ(SizeOnceItIs(QSize(1200, 900)), QSize(1200, 900));
    // File, Exit, and Yes to the question; again while the console runs,
    // since the first keys may come before a window takes them.
    QElapsedTimer timer;
    timer.start();
    while (console_.state() == QProcess::Running && timer.elapsed() < 120000) {
        Run(window + "xdotool windowfocus \"$w\" && xdotool key Escape && xdotool key alt+f && sleep 0.3 && "
                     "xdotool key x && sleep 0.5 && xdotool key y");
        console_.waitForFinished(2000);
    }
    ASSERT_EQ(console_.state(), QProcess::NotRunning) << Run("xwininfo -root -tree");
    EXPECT_EQ(console_.exitCode(), 0) << console_.readAllStandardError().toStdString();

    ASSERT_NO_FATAL_FAILURE(StartConsole());
    EXPECT_EQ(SizeOnceItIs(QSize(1200, 900)), QSize(1200, 900));
}

// The keypad dials: while the console has the focus NumLock is on, and the
// keyboard gets its own state back when the focus goes elsewhere.
TEST_F(ProgramOnDisplayTest, NumLockIsOnWhileTheConsoleHasTheFocusAndAsItWasAfter)
{
    ASSERT_NO_FATAL_FAILURE(StartDisplay());
    const std::string display = display_.toStdString();
    ASSERT_TRUE(console::SetNumLock(false, display.c_str()));
    ASSERT_EQ(console::ReadNumLock(display.c_str()), false);
    ASSERT_NO_FATAL_FAILURE(StartConsole());
    const auto numLockBecomes = [&](bool on, const std::string& focus) {
        QElapsedTimer timer;
        timer.start();
        while (console::ReadNumLock(display.c_str()) != on && timer.elapsed() < 60000) {
            Run(focus);
            console_.waitForFinished(500);
        }
        return console::ReadNumLock(display.c_str()) == on;
    };
    EXPECT_TRUE(numLockBecomes(
        true, "w=$(xdotool search --name '^Vodevorir Console$' | head -1) && xdotool windowfocus \"$w\""));
    // The focus to the screen's root window: the console loses it.
    EXPECT_TRUE(numLockBecomes(
        false, "r=$(xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p') && xdotool windowfocus \"$r\""));
    EXPECT_EQ(console_.state(), QProcess::Running);
}

}  // namespace
