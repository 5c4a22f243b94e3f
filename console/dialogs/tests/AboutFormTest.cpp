/*
 * Exercises the about box and the picture legend against a fake console window and a real settings
 * object kept in a temporary directory. A test sets the logging flags through Settings(), builds
 * the form, and then reads its widgets or sends it a key. The effects of a key are checked in
 * three places: the settings, the calls noted by TRecordingLogging and the captions noted by the
 * fake window. The last test draws both forms and looks for their texts in the pictures.
 */
#include "console/dialogs/TAboutForm.h"
#include "console/dialogs/TSharedPictures.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TRegistryObject.h"
#include "console/model/testing/FakeConsole.h"
#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStandardItemModel>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

using namespace console;

namespace {

// Notes each call as a short string, so one comparison of the list checks the arguments, the
// number of calls and their order. Errors without debug reads "link errors"; both switched off
// reads just "link".
class TRecordingLogging : public IAboutLogging {
public:
    std::vector<std::string> calls;
    void SetServerLinkLogging(bool errors, bool debug) override
    {
        calls.push_back(std::string("link") + (errors ? " errors" : "") + (debug ? " debug" : ""));
    }
    void SetDriverDebugLogging(bool on) override { calls.push_back(on ? "driver on" : "driver off"); }
};

// Every test gets its own context, settings and log directory, so logging switched on in one
// cannot show up in another.
class AboutFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name together keep runs that go on at the same time out of
        // each other's directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("console_about_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        ctx_.Window = &window_;
        ctx_.Prompts = &prompts_;
        ctx_.MainLoop = &loop_;
        // The registry object is constructed with these texts and the window, so both are set up
        // before it.
        ctx_.Texts.UpdateStrings();
        ctx_.G_Operator_Registry =
            std::make_unique<TRegistryObject>(ctx_.Texts, &window_, &ctx_.Log, (dir_ / "registry.reg").string());
        // Sends the logs into the test's directory too, where TearDown removes them with the rest.
        Settings().SetGeneralLogLocation(dir_.string());
    }
    void TearDown() override
    {
        // The logs are closed before the directory goes, so no log file is still open when it is
        // deleted.
        ctx_.Log.CloseLogs();
        std::filesystem::remove_all(dir_);
    }
    TRegistryObject& Settings() { return *ctx_.G_Operator_Registry; }

    std::filesystem::path dir_;
    TQtMessageLoop loop_;
    TConsoleContext ctx_;
    console::testing::TFakeConsoleWindow window_;
    console::testing::TFakePrompts prompts_;
    TRecordingLogging logging_;
};

// The title with logging off. The tests append " (Logging)" or " (Full Logging)" to it for the
// other states.
constexpr const char* kTitle = "About Tavik Omniral Prandel Vodevorir Console";

}  // namespace

TEST_F(AboutFormTest, CaptionAndTextsFollowTheLoggingState)
{
    // The second case is the telling one: full logging set while logging itself is off still gives
    // the plain title.
    struct {
        bool logging, full;
        std::string caption;
    } cases[] = {
        {false, false, kTitle},
        {false, true, kTitle},
        {true, false, std::string(kTitle) + " (Logging)"},
        {true, true, std::string(kTitle) + " (Full Logging)"},
    };
    for (const auto& c : cases) {
        Settings().LoggingOn = c.logging;
        Settings().FullLoggingOn = c.full;
        TAboutForm about(ctx_, logging_, "1.1.2.371");
        EXPECT_EQ(about.windowTitle().toStdString(), c.caption);
        EXPECT_EQ(about.DevDirLabel->text().toStdString(), "ZOD.1.1.2.371");
        EXPECT_EQ(about.PlatformLabel->text().toStdString(), "Dorvan");
    }
}

TEST_F(AboutFormTest, HiddenKeysSwitchTheLogging)
{
    const auto ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    // Each row gives the state before, the key, and the state and calls expected after. Ctrl+Alt+T
    // switches logging, and switching it off clears full logging too; Ctrl+Alt+F switches full
    // logging, but only while logging is on. In "both off" the flags go from true, true to false,
    // false with "driver off" before "link"; switching on has the link first. In server mode the
    // driver is not called.
    struct {
        const char* name;
        bool logging, full, serverBased;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool loggingAfter, fullAfter;
        std::vector<std::string> calls;
    } cases[] = {
        {"logging on", false, false, false, Qt::Key_T, ctrlAlt, true, false, {"link errors", "driver on"}},
        {"logging on, server mode", false, false, true, Qt::Key_T, ctrlAlt, true, false, {"link errors"}},
        {"both off", true, true, false, Qt::Key_T, ctrlAlt, false, false, {"driver off", "link"}},
        {"both off, server mode", true, true, true, Qt::Key_T, ctrlAlt, false, false, {"link"}},
        {"full on", true, false, true, Qt::Key_F, ctrlAlt, true, true, {"link errors debug"}},
        {"full off", true, true, true, Qt::Key_F, ctrlAlt, true, false, {"link errors"}},
        {"full without logging", false, false, true, Qt::Key_F, ctrlAlt, false, false, {}},
        {"with Shift", false, false, false, Qt::Key_T, ctrlAlt | Qt::ShiftModifier, false, false, {}},
        {"without Alt", false, false, false, Qt::Key_T, Qt::ControlModifier, false, false, {}},
        {"another key", false, false, false, Qt::Key_X, ctrlAlt, false, false, {}},
    };
    for (const auto& c : cases) {
        Settings().LoggingOn = c.logging;
        Settings().FullLoggingOn = c.full;
        Settings().ServerBasedCallControl = c.serverBased;
        // The recorders belong to the fixture and are shared by all the rows, so each row starts
        // with empty lists.
        logging_.calls.clear();
        window_.calls.clear();
        TAboutForm about(ctx_, logging_, "1.1.2.371");
        // The handler is called directly, so the form needs neither to be shown nor to have the
        // focus.
        about.FormKeyUp(c.key, c.modifiers);
        EXPECT_EQ(Settings().LoggingOn, c.loggingAfter) << c.name;
        EXPECT_EQ(Settings().FullLoggingOn, c.fullAfter) << c.name;
        EXPECT_EQ(logging_.calls, c.calls) << c.name;
        // Logging is tested first, because the full flag has no part in the title while logging is
        // off.
        const std::string mode = !c.loggingAfter ? "" : c.fullAfter ? " (Full Logging)" : " (Logging)";
        EXPECT_EQ(about.windowTitle().toStdString(), kTitle + mode) << c.name;
        // The main window's title follows a switch, and only a switch.
        EXPECT_EQ(window_.Count("Caption Vodevorir Console" + mode), c.calls.empty() ? 0 : 1) << c.name;
        // Switching logging on opens the logs.
        EXPECT_EQ(ctx_.Log.LogsOpen(), c.key == Qt::Key_T && c.loggingAfter && !c.calls.empty()) << c.name;
        // Closed again so that the LogsOpen check of the next row does not see logs opened by this
        // one.
        ctx_.Log.CloseLogs();
    }
}

TEST_F(AboutFormTest, LegendListsEverySharedPictureInOrder)
{
    TGraphicDescriptionsForm legend(ctx_, nullptr, QRect(0, 0, 1280, 1024));
    QStandardItemModel* rows = legend.GraphicsEnhancedColumnsListView->Items();
    // Fatal on purpose: the lines below use rows up to index 41 without testing the item pointers
    // for null.
    ASSERT_EQ(rows->rowCount(), 42);
    const char* expected[] = {"Home number", "Mobile number", "Business 1 number"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rows->item(i, 1)->text().toStdString(), expected[i]);
    EXPECT_EQ(rows->item(17, 1)->text().toStdString(), "Call ringing out to busy number");
    EXPECT_EQ(rows->item(41, 1)->text().toStdString(), "Public speed dial");
    // Rows count from 0 and pictures from 1, so a failure prints i + 1, the picture's number.
    // Picture 43, one past the last, must come back null.
    for (int i = 0; i < 42; ++i) {
        EXPECT_FALSE(rows->item(i, 0)->data(Qt::DecorationRole).value<QPixmap>().isNull()) << i + 1;
        EXPECT_FALSE(rows->item(i, 1)->text().isEmpty()) << i + 1;
    }
    EXPECT_TRUE(SharedPicture(43).isNull());
    // The work area given above is tall enough for all the rows, so no scroll bar may appear and
    // the first row is the current one.
    legend.show();
    QApplication::processEvents();
    EXPECT_EQ(legend.GraphicsEnhancedColumnsListView->currentIndex().row(), 0);
    EXPECT_FALSE(legend.GraphicsEnhancedColumnsListView->verticalScrollBar()->isVisible());

    // A small work area: the legend keeps within it and its list scrolls.
    TGraphicDescriptionsForm small(ctx_, nullptr, QRect(0, 0, 800, 300));
    small.show();
    QApplication::processEvents();
    EXPECT_LE(small.height(), 300);
    // At 16 pixels a row the 42 rows need 672, more than a work area of 300 can give, so the list
    // must be shorter than its content.
    EXPECT_LT(small.GraphicsEnhancedColumnsListView->height(), 42 * 16);
    EXPECT_TRUE(small.GraphicsEnhancedColumnsListView->verticalScrollBar()->isVisible());
}

// The about box and the legend as the operator sees them: the product, the
// platform and the version drawn, nothing cut, OK the one button and the
// default; the legend's two captions and its first lines drawn.
TEST_F(AboutFormTest, Screenshots)
{
    using namespace console::testing;
    Settings().LoggingOn = true;
    TAboutForm about(ctx_, logging_, "1.1.2.371");
    about.show();
    const QImage aboutShot = Shot(about, "TAboutForm.png");
    EXPECT_EQ(about.windowTitle().toStdString(), std::string(kTitle) + " (Logging)");
    const std::vector<std::string> texts = DrawnTexts(about, aboutShot);
    // Only the first five texts are compared. The min keeps the range inside the vector when fewer
    // were drawn, so that case fails the comparison instead of reading past the end.
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + std::min<size_t>(texts.size(), 5)),
              (std::vector<std::string>{"Tavik Omniral Prandel Vodevorir Console", "For", "Dorvan", "Version:",
                                        "ZOD.1.1.2.371"}));
    EXPECT_TRUE(Draws(about, aboutShot, "OK"));
    EXPECT_TRUE(ClippedTexts(about).empty());
    EXPECT_EQ(Buttons(about), (std::vector<std::string>{"OK (default)"}));

    TGraphicDescriptionsForm legend(ctx_);
    legend.show();
    const QImage legendShot = Shot(legend, "TGraphicDescriptionsForm.png");
    EXPECT_EQ(legend.windowTitle().toStdString(), "Graphic Descriptions");
    QHeaderView* header = legend.GraphicsEnhancedColumnsListView->header();
    EXPECT_EQ(Captions(*header), (std::vector<std::string>{"Graphic", "Description"}));
    EXPECT_TRUE(CutCaptions(*header).empty());
    // The header's captions and the first lines' pictures and texts are
    // in the picture.
    const QPoint origin = legend.GraphicsEnhancedColumnsListView->viewport()->mapTo(&legend, QPoint(0, 0));
    const QColor text = legend.GraphicsEnhancedColumnsListView->palette().color(QPalette::Text);
    // The count only shows that something is drawn in the caption colour; the wording itself is
    // checked through Captions above.
    EXPECT_GT(InkIn(legendShot, QRect(header->mapTo(&legend, QPoint(0, 0)), header->size()),
                    header->palette().color(QPalette::ButtonText)),
              20);
    for (int row = 1; row < 4; ++row) {  // (the first is selected, drawn in the highlight colours)
        // visualRect answers in viewport coordinates while the picture is of the whole form, hence
        // the shift by origin below.
        const QRect line = legend.GraphicsEnhancedColumnsListView->visualRect(
            legend.GraphicsEnhancedColumnsListView->Items()->index(row, 1));
        EXPECT_GT(InkIn(legendShot, line.translated(origin), text), 10) << row;
    }
    EXPECT_TRUE(Draws(legend, legendShot, "OK"));
    EXPECT_EQ(Buttons(legend), (std::vector<std::string>{"OK (default)"}));
}
