// Painting of a control stopped for a routine and restarted after it: only a
// control made on screen is stopped, and a pause restarts it however the
// routine ends.
#include "console/mainwindow/TScreenOutput.h"
#include "console/model/testing/ModelFixture.h"

#include <QWidget>

#include <stdexcept>

namespace console {
namespace {

class ScreenOutputTest : public testing::ModelFixture {};

TEST_F(ScreenOutputTest, OnlyAControlOnScreenIsStoppedAndStartedAgain)
{
    QWidget hidden;
    EXPECT_FALSE(GP_StopScreenOutput(ctx_, &hidden));
    EXPECT_TRUE(hidden.updatesEnabled());
    EXPECT_FALSE(GP_StopScreenOutput(ctx_, nullptr));

    QWidget shown;
    shown.setObjectName("RightBasePanel");
    shown.show();
    ASSERT_TRUE(GP_StopScreenOutput(ctx_, &shown));
    EXPECT_FALSE(shown.updatesEnabled());
    EXPECT_TRUE(GP_StartScreenOutput(ctx_, &shown));
    EXPECT_TRUE(shown.updatesEnabled());
}

TEST_F(ScreenOutputTest, APauseRestartsPaintingAlsoAfterAnException)
{
    QWidget shown;
    shown.show();
    try {
        const TScreenOutputPause pause(ctx_, &shown);
        EXPECT_FALSE(shown.updatesEnabled());
        throw std::runtime_error("rearranging failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(shown.updatesEnabled());

    // A control whose painting was not stopped is left as it is.
    QWidget hidden;
    hidden.setUpdatesEnabled(false);
    { const TScreenOutputPause pause(ctx_, &hidden); }
    EXPECT_FALSE(hidden.updatesEnabled());
}

}  // namespace
}  // namespace console
