// The built program on a virtual X display, as scripts/run-console.sh starts
// it on a machine without one: Xvfb on a display number of its own choice,
// the console on it (Qt's X11 platform). The console's window appears on the
// display under its title, File, Login typed on the keyboard opens the login
// dialog, and a screenshot taken as the README takes one (xwd, xwdtopnm)
// holds the drawn windows, not an empty screen.
#include "BrenvoTestPaths.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

class ProgramOnDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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

    std::filesystem::path dir_;
    QProcess xvfb_;
    QProcess console_;
    QString display_;
};

TEST_F(ProgramOnDisplayTest, TheConsoleWindowShowsOnAVirtualDisplay)
{
    // Xvfb writes the display number it took to the descriptor given.
    xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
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

    // The console as the script starts it there: its registry, program
    // folder and single-instance socket in the test's folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("BRENVO_REGISTRY", QString::fromStdString((dir_ / "registry.reg").string()));
    env.insert("BRENVO_HOME", QString::fromStdString(dir_.string()));
    env.insert("TMPDIR", QString::fromStdString(dir_.string()));
    // The X keyboard library copies a name of a given length out of a reply
    // that holds no terminating zero (a correct strndup); AddressSanitizer's
    // strict string checks read past it all the same, so a sanitized console
    // on a real display runs without them.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
    console_.setProcessEnvironment(env);
    console_.setWorkingDirectory(QString::fromStdString(dir_.string()));
    console_.start(CREMULA_PATH, {});
    ASSERT_TRUE(console_.waitForStarted(30000));

    // The window on the display, by its title, with its size.
    std::string tree;
    timer.restart();
    while (tree.find("\"Vodevorir Console\"") == std::string::npos && console_.state() == QProcess::Running &&
           timer.elapsed() < 120000) {
        console_.waitForFinished(200);
        tree = Run("xwininfo -root -tree");
    }
    ASSERT_NE(tree.find("\"Vodevorir Console\""), std::string::npos)
        << tree << console_.readAllStandardError().toStdString();

    // File, Login from the keyboard (xdotool types into the focused window,
    // as the operator would): the login dialog appears. The keys are sent
    // again while it does not, since the first ones may come before the
    // window takes them.
    const std::string focusAndType = "w=$(xdotool search --name '^Vodevorir Console$' | head -1) && "
                                     "xdotool windowfocus \"$w\" && xdotool key Escape && xdotool key alt+f && "
                                     "sleep 0.3 && xdotool key l";
    timer.restart();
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
    EXPECT_EQ(image.size(), QSize(1280, 1024));
    // An empty Xvfb screen is one colour; the window's menus, toolbars,
    // lists and texts are many.
    EXPECT_GE(colours.size(), 8u);
    if (const char* keep = BRENVO_SCREENSHOTS; keep && *keep) {
        std::filesystem::create_directories(keep);
        image.save(QString(keep) + "/console-on-xvfb.png");
    }
}

}  // namespace
