// The prompts the telephone system raises: the phone-settings dialog that
// only Logout (when allowed) or the phone set back may close, and the code
// dialog whose every way out but OK clears the call after a question, and
// the duplicate device dialog that logs on again with the device chosen.
#include "console/dialogs/TChangedPhoneSettingsForm.h"
#include "console/dialogs/TCodeForm.h"
#include "console/dialogs/TFilterAlignEdit.h"
#include "console/dialogs/TMACAddressDetailsForm.h"
#include "console/events/LogonDownload.h"
#include "console/link/TICDAgent.h"
#include "console/model/TRegistryObject.h"

#include "common/protocol/ServerFixedRecords.h"

#include "console/model/testing/LoggingModelFixture.h"
#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <sstream>

namespace console {
namespace {

class PromptFormsTest : public testing::LoggingModelFixture {};

TEST_F(PromptFormsTest, PhoneSettingsDialogClosesOnlyByLogoutOrTheSettings)
{
    bool mayLogout = false;
    int asked = 0;
    TChangedPhoneSettingsForm form(ctx_, [&] {
        ++asked;
        return mayLogout;
    });
    form.SetEnvironment(ctx_.Texts.strDO_NOT_DISTURB_SET);
    EXPECT_EQ(form.ReasonLabel->text().toStdString(), "Your phone has been set to do not disturb.");
    EXPECT_EQ(form.windowTitle().toStdString(), "Phone Settings Have Changed");
    EXPECT_TRUE(form.LogoutButton->isDefault());
    form.show();
    QApplication::processEvents();

    // Alt+F4, Escape and the window manager's close leave it up.
    QTest::keyClick(&form, Qt::Key_F4, Qt::AltModifier);
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());

    // Logout while calls keep the operator: the check said why, the dialog stays.
    form.LogoutButton->click();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(form.isVisible());
    mayLogout = true;
    form.LogoutButton->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), mrOk);

    // The phone set back closes it without a logout.
    form.show();
    form.CloseBySettings();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), mrCancel);
}

TEST_F(PromptFormsTest, PhoneSettingsDialogNeedsItsLogoutCheck)
{
    EXPECT_THROW(TChangedPhoneSettingsForm(ctx_, {}), std::invalid_argument);
}

TEST_F(PromptFormsTest, CodeDialogTakesDigitsHashAndStarOnly)
{
    int cleared = 0;
    TCodeForm form(ctx_, [&] { ++cleared; });
    form.SetEnvironment(ctx_.Texts.strFAC_TEXT, 77);
    EXPECT_EQ(form.windowTitle().toStdString(), "Code Required");
    EXPECT_EQ(form.CodeTypeLabel->text().toStdString(), "Please enter your Forced Authorisation Code.");
    EXPECT_TRUE(form.OKButton->isDefault());
    form.show();
    form.CodeFilterAlignEdit->setFocus();
    QTest::keyClicks(form.CodeFilterAlignEdit, "1 2a3x4");
    EXPECT_EQ(form.GetCode(), "1234#");
    form.CodeFilterAlignEdit->clear();
    QTest::keyClicks(form.CodeFilterAlignEdit, "*9#");
    EXPECT_EQ(form.GetCode(), "*9##");
    form.CodeFilterAlignEdit->setText("123456789012345678901");
    EXPECT_EQ(form.CodeFilterAlignEdit->text().size(), 17);
    // Enter in the code field presses OK, the default button.
    form.CodeFilterAlignEdit->setText("1234");
    QTest::keyClick(form.CodeFilterAlignEdit, Qt::Key_Return);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), mrOk);
    EXPECT_TRUE(prompts_.calls.empty());
    EXPECT_EQ(cleared, 0);
    EXPECT_EQ(LogText().find("1234"), std::string::npos);
}

TEST_F(PromptFormsTest, CodeDialogLeftWithoutACodeClearsTheCallWhenConfirmed)
{
    int cleared = 0;
    TCodeForm form(ctx_, [&] { ++cleared; });
    form.SetEnvironment(ctx_.Texts.strCMC_TEXT, 77);
    EXPECT_EQ(form.CodeTypeLabel->text().toStdString(), "Please enter your Client Matter Code.");
    const std::string question = "Ask If you continue you will not be able to enter your code and the call will be "
                                 "cleared.\r\rAre you sure you want to continue? /14";
    struct TWayOut {
        const char* name;
        std::function<void()> leave;
    };
    const std::vector<TWayOut> ways = {
        {"Escape", [&] { QTest::keyClick(form.CodeFilterAlignEdit, Qt::Key_Escape); }},
        {"Cancel", [&] { form.CancelButton->click(); }},
        {"CloseBox", [&] { form.close(); }},
    };
    for (const TWayOut& way : ways) {
        SCOPED_TRACE(way.name);
        form.show();
        QApplication::processEvents();
        // No and Cancel return to the code.
        for (int answer : {mrNo, mrCancel}) {
            prompts_.calls.clear();
            prompts_.answers = {answer};
            way.leave();
            EXPECT_EQ(prompts_.calls, std::vector<std::string>{question});
            EXPECT_TRUE(form.isVisible());
        }
        // Yes clears the call and closes.
        const int before = cleared;
        prompts_.answers = {mrYes};
        way.leave();
        EXPECT_EQ(cleared, before + 1);
        EXPECT_FALSE(form.isVisible());
    }
    EXPECT_NE(LogText().find("Clearing Call(77)"), std::string::npos);

    // Event processing's abort for the awaited call asks nothing; another
    // call's event leaves the dialog alone.
    prompts_.calls.clear();
    form.show();
    form.AbortForCall(78);
    EXPECT_TRUE(form.isVisible());
    form.AbortForCall(77);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), mrAbort);
    EXPECT_TRUE(prompts_.calls.empty());
    EXPECT_EQ(cleared, 3);
}

TEST_F(PromptFormsTest, CodeDialogNeedsItsClearAction)
{
    EXPECT_THROW(TCodeForm(ctx_, {}), std::invalid_argument);
}

TDownloadItem DeviceItem(const std::vector<std::string>& fields, int32_t kind = 76)
{
    TConfigFixedRow row;
    row.Layout = common::ServerFixedRecordLayout(common::sfrMacAddressInfo);
    row.Record.Fields = fields;
    TDownloadItem item;
    item.Kind = kind;
    item.Copy = std::make_unique<TDownloadCopy<TConfigFixedRow>>(row);
    return item;
}

TEST_F(PromptFormsTest, DuplicateDevicesAreListedOncePerMACAddress)
{
    int relogins = 0, enabled = 0;
    TMACAddressDetailsForm form(ctx_, [&] { ++relogins; }, [&] { ++enabled; });
    EXPECT_EQ(form.windowTitle().toStdString(), "Duplicate Device");
    EXPECT_FALSE(form.OKButton->isEnabled());
    EXPECT_TRUE(form.CancelButton->isDefault());

    EXPECT_EQ(TMacAddressInfo::FromDownload(DeviceItem({"SEP1"}, 60)), nullptr);
    form.AddDevice(TMacAddressInfo::FromDownload(
        DeviceItem({"SEP001122334455", "2001", "desk phone", "", "", "", "", "1"})));
    form.AddDevice(TMacAddressInfo::FromDownload(
        DeviceItem({"SEP001122334455", "2001", "the same again", "PT1", "partition", "CSS1", "space", "2"})));
    form.AddDevice(TMacAddressInfo::FromDownload(
        DeviceItem({"SEP00AABBCCDDEE", "2001", "soft phone", "PT1", "partition", "CSS1", "search space", "3"})));
    ASSERT_EQ(form.MacAddressComboBox->count(), 2);
    EXPECT_EQ(form.DeviceCount(), 2);
    // The first is selected; no partition and no search space show "None".
    EXPECT_EQ(form.MacAddressComboBox->currentText().toStdString(), "SEP001122334455");
    EXPECT_EQ(form.DescriptionEdit->text().toStdString(), "desk phone");
    EXPECT_EQ(form.PartitionEdit->text().toStdString(), "None");
    EXPECT_EQ(form.CallSearchSpaceEdit->text().toStdString(), "None");
    EXPECT_TRUE(form.OKButton->isEnabled());
    EXPECT_TRUE(form.OKButton->isDefault());
    form.MacAddressComboBox->setCurrentIndex(1);
    EXPECT_EQ(form.DirectoryNumberEdit->text().toStdString(), "2001");
    EXPECT_EQ(form.DescriptionEdit->text().toStdString(), "soft phone");
    EXPECT_EQ(form.PartitionEdit->text().toStdString(), "partition");
    EXPECT_EQ(form.CallSearchSpaceEdit->text().toStdString(), "search space");

    // Cancel: no new logon, the logon dialog usable again.
    form.show();
    form.CancelButton->click();
    EXPECT_EQ(relogins, 0);
    EXPECT_EQ(enabled, 1);
    // OK: the chosen device becomes the setting and the logon goes again.
    form.show();
    form.OKButton->click();
    EXPECT_EQ(ctx_.G_Operator_Registry->DeviceMACAddress, "SEP00AABBCCDDEE");
    EXPECT_EQ(relogins, 1);
    EXPECT_EQ(enabled, 2);
    EXPECT_EQ(form.result(), mrOk);

    // A new logon's reply starts the list afresh.
    form.ClearDevices();
    EXPECT_EQ(form.MacAddressComboBox->count(), 0);
    EXPECT_EQ(form.DescriptionEdit->text().toStdString(), "");
    EXPECT_FALSE(form.OKButton->isEnabled());
    EXPECT_TRUE(form.CancelButton->isDefault());
}

TEST_F(PromptFormsTest, Screenshots)
{
    using namespace console::testing;
    using Texts = std::vector<std::string>;
    // Two devices on the operator's extension: the first chosen, its
    // details filled, OK the default.
    TMACAddressDetailsForm devices(ctx_, [] {}, [] {});
    devices.AddDevice(TMacAddressInfo::FromDownload(
        DeviceItem({"SEP001122334455", "2001", "Reception desk phone", "PT1", "Internal", "", "", "1"})));
    devices.AddDevice(TMacAddressInfo::FromDownload(
        DeviceItem({"SEP00AABBCCDDEE", "2001", "Soft phone", "", "", "", "", "2"})));
    devices.show();
    QImage shot = Shot(devices, "duplicate-device.png");
    EXPECT_EQ(NotDrawn(devices, shot,
                       {"There is more than one device configured with your login extension.",
                        "Please select your local device:", "MAC Address:", "Directory Number:", "2001",
                        "Description:", "Reception desk phone", "Route Partition:", "Internal",
                        "Calling Search Space:", "None", "OK", "Cancel"}),
              Texts{});
    EXPECT_EQ(devices.MacAddressComboBox->currentText().toStdString(), "SEP001122334455");
    EXPECT_TRUE(ClippedTexts(devices).empty());
    EXPECT_EQ(Buttons(devices), (Texts{"OK (default)", "Cancel"}));

    // The code prompt: what to type, an empty field, OK the default.
    TCodeForm code(ctx_, [] {});
    code.SetEnvironment(ctx_.Texts.strFAC_TEXT, 1);
    code.show();
    shot = Shot(code, "code-required.png");
    EXPECT_EQ(code.windowTitle().toStdString(), "Code Required");
    EXPECT_EQ(NotDrawn(code, shot, {"Please enter your Forced Authorisation Code.", "OK", "Cancel"}), Texts{});
    EXPECT_TRUE(code.CodeFilterAlignEdit->text().isEmpty());
    EXPECT_TRUE(ClippedTexts(code).empty());
    EXPECT_EQ(Buttons(code), (Texts{"OK (default)", "Cancel"}));
    code.AbortForCall(1);

    // The phone's changed settings: why, what it means, the one way out.
    TChangedPhoneSettingsForm settings(ctx_, [] { return false; });
    settings.SetEnvironment(ctx_.Texts.strCALL_FORWARDING_SET);
    settings.show();
    shot = Shot(settings, "changed-phone-settings.png");
    EXPECT_EQ(NotDrawn(settings, shot,
                       {ctx_.Texts.strCALL_FORWARDING_SET,
                        "You will not be able to answer any more calls unless you change your phone settings.",
                        "Logout"}),
              Texts{});
    EXPECT_EQ(Buttons(settings), (Texts{"Logout (default)"}));
    settings.CloseBySettings();
}

}  // namespace
}  // namespace console
