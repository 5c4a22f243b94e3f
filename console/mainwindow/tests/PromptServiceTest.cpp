// The prompt service's own dialogs, shown modally for real (no answerer):
// the phone-settings dialog is known to show while it is up and is closed
// by the phone set back; the code dialog ends with mrAbort when its call
// moves on and leaves no reference behind.
#include "console/dialogs/TCodeForm.h"
#include "console/dialogs/TFilterAlignEdit.h"
#include "console/mainwindow/TQtPromptService.h"
#include "console/model/testing/ModelFixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

namespace console {
namespace {

class PromptServiceTest : public testing::ModelFixture {};

TEST_F(PromptServiceTest, UnboundDialogsAreNotShown)
{
    TQtPromptService prompts;
    std::string code;
    EXPECT_THROW(prompts.ShowChangedPhoneSettings("reason"), std::logic_error);
    EXPECT_THROW(prompts.ShowCode("Client Matter Code", 1, code), std::logic_error);
}

TEST_F(PromptServiceTest, ThePhoneSettingsDialogShowsUntilThePhoneIsSetBack)
{
    TQtPromptService prompts;
    prompts.BindDialogs(&ctx_, [] { return true; }, [] {});
    bool showing = false;
    QTimer::singleShot(0, [&] {
        showing = prompts.ChangedPhoneSettingsShowing();
        prompts.CloseChangedPhoneSettings();
    });
    EXPECT_EQ(prompts.ShowChangedPhoneSettings(ctx_.Texts.strDO_NOT_DISTURB_SET), mrCancel);
    EXPECT_TRUE(showing);
    EXPECT_FALSE(prompts.ChangedPhoneSettingsShowing());
    prompts.CloseChangedPhoneSettings();  // nothing left to reach
}

TEST_F(PromptServiceTest, TheCodeDialogGivesTheCodeOrEndsForItsCall)
{
    TQtPromptService prompts;
    int cleared = 0;
    prompts.BindDialogs(&ctx_, [] { return true; }, [&] { ++cleared; });
    std::string code = "stale";
    // Another call's event leaves it; its own call's event ends it.
    QTimer::singleShot(0, [&] {
        prompts.AbortCode(8);
        QTimer::singleShot(0, [&] { prompts.AbortCode(7); });
    });
    EXPECT_EQ(prompts.ShowCode(ctx_.Texts.strCMC_TEXT, 7, code), mrAbort);
    EXPECT_EQ(code, "");
    EXPECT_EQ(cleared, 0);
    prompts.AbortCode(7);  // nothing left to reach

    // OK gives the typed code followed by "#".
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TCodeForm*>(w); form && form->isVisible()) {
                form->CodeFilterAlignEdit->setText("4711");
                form->OKButton->click();
            }
    });
    EXPECT_EQ(prompts.ShowCode(ctx_.Texts.strFAC_TEXT, 7, code), mrOk);
    EXPECT_EQ(code, "4711#");
}

}  // namespace
}  // namespace console
