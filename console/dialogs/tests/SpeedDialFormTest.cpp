// The speed dial dialog against a fake server on loopback: what OK refuses,
// when it asks to confirm the privacy, the request it sends (read back with
// the server's codec), a request that cannot be sent, and the server's
// confirmation closing it.
#include "console/dialogs/TFilterAlignEdit.h"
#include "console/dialogs/TSpeedDialForm.h"

#include "common/TGenericIPClient.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/NotesSpeedDialRequests.h"
#include "console/link/TICDAgent.h"
#include "console/link/testing/LoggedOnAgentFixture.h"
#include "BrenvoTestPaths.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>

namespace console {
namespace {

using namespace std::chrono_literals;

class SpeedDialFormTest : public testing::LoggedOnAgentFixture {
protected:
    void SetUp() override
    {
        LoggedOnAgentFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(ConnectAndLogOn());
        list.ProcessRecord({"SPD1", "", "Bob", "Acme", "100"}, "OP1");
        list.ProcessRecord({"SPD2", "OP1", "Carl", "Acme", "200"}, "OP1");
    }
    // The speed dial requests the server got before a marker request.
    std::vector<common::TSpeedDialRequest> Sent()
    {
        int32_t marker = 0;
        EXPECT_EQ(agent->GetServerInformation(marker), 0);
        std::vector<common::TSpeedDialRequest> out;
        for (;;) {
            auto r = server.NextRecord(60s);
            if (!r || static_cast<int32_t>(r->Header.InvokeId) == marker) break;
            common::TSpeedDialRequest q;
            if (r->Header.RecordType == 190 && common::DecodeSpeedDialRequest(r->Bytes, q)) out.push_back(q);
        }
        return out;
    }

    void Fill(TSpeedDialForm& form, const char* number, const char* name, const char* company)
    {
        form.NumberEdit->setText(number);
        form.NameEdit->setText(name);
        form.CompanyEdit->setText(company);
    }

    TSpeedDialSortList list;
};

TEST_F(SpeedDialFormTest, UnchangedSpeedDialClosesWithoutSending)
{
    TSpeedDialForm form(ctx_, *agent, list);
    form.SetEnvironment(list.Find("SPD1"));
    EXPECT_FALSE(form.PersonalCheckBox->isChecked());
    EXPECT_EQ(form.NumberEdit->text(), "100");
    EXPECT_FALSE(form.Modified());
    form.OkButtonClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(prompts_.calls.empty());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(SpeedDialFormTest, RefusalsShowTheirTextAndSendNothing)
{
    const TStringConstants& t = ctx_.Texts;
    struct TCase {
        const char *Number, *Name;
        std::string Message;
    };
    const TCase cases[] = {
        {"  ", "Eve", t.strMUST_ENTER_NO_FOR_SPEED_DIAL_CONTACT},
        {"300", " ", t.strMUST_ENTER_NAME_FOR_SPEED_DIAL_CONTACT},
        {"100", "Bob", t.strSPEED_DIAL_NO_ALREADY_IN_USE},
        {"100", "bob", t.strSPEED_DIAL_NO_ALREADY_IN_USE},  // the name found ignoring case
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Message + " " + c.Name);
        prompts_.calls.clear();
        TSpeedDialForm form(ctx_, *agent, list);
        form.SetEnvironment(nullptr);
        Fill(form, c.Number, c.Name, "");
        form.OkButtonClick();
        ASSERT_EQ(prompts_.calls.size(), 1u);
        EXPECT_EQ(prompts_.calls[0], "Info " + c.Message + " /" + std::to_string(mbOK));
        EXPECT_EQ(form.result(), 0);
    }
    // Carl's number under Bob's changed speed dial: only a speed dial of
    // that name and number clashes.
    prompts_.calls.clear();
    prompts_.answers = {mrYes};
    TSpeedDialForm form(ctx_, *agent, list);
    form.SetEnvironment(list.Find("SPD1"));
    form.NumberEdit->setText("200");
    form.OkButtonClick();
    EXPECT_EQ(prompts_.calls.size(), 0u);  // public kept public: nothing asked
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Number, "200");
}

TEST_F(SpeedDialFormTest, PrivacyIsConfirmedAndTheEntryGoesToTheServer)
{
    const TStringConstants& t = ctx_.Texts;
    const std::string privateText = "Ask " + t.strPERSONAL_SPEED_DIAL_MESSAGE + "\r\r" + t.strSURE_TO_CONTINUE + " /" +
                                    std::to_string(mbYes | mbNo | mbCancel);
    // A new speed dial starts private; No and Cancel send nothing.
    TSpeedDialForm form(ctx_, *agent, list);
    form.SetEnvironment(nullptr);
    EXPECT_TRUE(form.PersonalCheckBox->isChecked());
    Fill(form, " 0123 456 ", " Dora ", " Dee Ltd ");
    for (int refused : {mrNo, mrCancel}) {
        prompts_.calls.clear();
        prompts_.answers = {refused};
        form.OkButtonClick();
        EXPECT_EQ(prompts_.calls, std::vector<std::string>{privateText});
    }
    EXPECT_TRUE(Sent().empty());
    prompts_.answers = {mrYes};
    form.OkButtonClick();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Speed_Dials_Unique_Ref, "");
    EXPECT_EQ(sent[0].Agent_Unique_Ref, "OP1");
    EXPECT_EQ(sent[0].Number, "0123 456");
    EXPECT_EQ(sent[0].Name, "Dora");
    EXPECT_EQ(sent[0].Company_Name, "Dee Ltd");
    EXPECT_EQ(ctx_.G_InvokeIDs.SpeedDials, sent[0].InvokeId);
    EXPECT_NE(form.result(), QDialog::Accepted);  // open until the server confirms

    // A public speed dial made private asks; its company alone asks nothing.
    prompts_.calls.clear();
    prompts_.answers = {mrYes};
    TSpeedDialForm edit(ctx_, *agent, list);
    edit.SetEnvironment(list.Find("SPD1"));
    edit.PersonalCheckBox->click();
    edit.OkButtonClick();
    EXPECT_EQ(prompts_.calls, std::vector<std::string>{privateText});
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Speed_Dials_Unique_Ref, "SPD1");
    EXPECT_EQ(sent[0].Agent_Unique_Ref, "OP1");
    prompts_.calls.clear();
    TSpeedDialForm company(ctx_, *agent, list);
    company.SetEnvironment(list.Find("SPD2"));
    company.CompanyEdit->setText("Other");
    company.OkButtonClick();
    EXPECT_TRUE(prompts_.calls.empty());
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Agent_Unique_Ref, "OP1");
    EXPECT_EQ(sent[0].Company_Name, "Other");
    // Made public: "Confirm Public Speed Dial", sent without an owner.
    prompts_.calls.clear();
    prompts_.answers = {mrYes};
    TSpeedDialForm pub(ctx_, *agent, list);
    pub.SetEnvironment(list.Find("SPD2"));
    pub.PersonalCheckBox->click();
    pub.OkButtonClick();
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_NE(prompts_.calls[0].find(t.strPUBLIC_SPEED_DIAL_MESSAGE), std::string::npos);
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Agent_Unique_Ref, "");
}

TEST_F(SpeedDialFormTest, NumberFilterFollowsTheContactNumberType)
{
    TSpeedDialForm form(ctx_, *agent, list);
    form.SetEnvironment(nullptr);
    EXPECT_FALSE(form.NumberEdit->Allowed('a'));
    EXPECT_TRUE(form.NumberEdit->Allowed('#'));
    ctx_.G_Operator_Registry->ContactNumberType = "Alphanumeric";
    form.SetEnvironment(nullptr);
    EXPECT_FALSE(form.NumberEdit->Filtering());
}

// The operator's keys in the number field, which filters its characters:
// Enter presses OK (which checks and sends as the button does), Escape
// cancels.
TEST_F(SpeedDialFormTest, EnterInTheNumberFieldPressesOkAndEscapeCancels)
{
    TSpeedDialForm form(ctx_, *agent, list);
    form.SetEnvironment(nullptr);
    ASSERT_TRUE(form.NumberEdit->Filtering());
    form.show();
    form.NumberEdit->setFocus();
    QTest::keyClicks(form.NumberEdit, "7x01");
    form.NameEdit->setText("Gina");
    prompts_.answers = {mrYes};
    QTest::keyClick(form.NumberEdit, Qt::Key_Return);
    EXPECT_EQ(prompts_.calls.size(), 1u);  // the privacy question of OK
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Number, "701");
    EXPECT_EQ(sent[0].Name, "Gina");
    EXPECT_TRUE(form.isVisible());  // open until the server confirms

    QTest::keyClick(form.NumberEdit, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);

    TSpeedDialForm unchanged(ctx_, *agent, list);
    unchanged.SetEnvironment(list.Find("SPD1"));
    unchanged.show();
    QTest::keyClick(unchanged.NumberEdit, Qt::Key_Return);
    EXPECT_FALSE(unchanged.isVisible());
    EXPECT_EQ(unchanged.result(), QDialog::Accepted);
}

TEST_F(SpeedDialFormTest, UnsentRequestIsReportedAndTheConfirmationCloses)
{
    TICDAgent offline;  // never logged on: nothing can be sent
    TSpeedDialForm form(ctx_, offline, list);
    form.SetEnvironment(nullptr);
    Fill(form, "500", "Eve", "");
    prompts_.answers = {mrYes};
    form.OkButtonClick();
    ASSERT_EQ(prompts_.calls.size(), 2u);
    EXPECT_EQ(prompts_.calls[1], "Info " + ctx_.Texts.strUNABLE_TO_AMEND_SPEED_DIAL + " /" + std::to_string(mbOK));
    EXPECT_EQ(ctx_.G_InvokeIDs.SpeedDials, 0u);

    TSpeedDialForm shown(ctx_, *agent, list);
    shown.SetEnvironment(list.Find("SPD2"));
    shown.AmendConfirmed();  // not shown: nothing
    EXPECT_EQ(shown.result(), 0);
    shown.show();
    QDir().mkpath(BRENVO_SCREENSHOTS);
    EXPECT_TRUE(shown.grab().save(QString(BRENVO_SCREENSHOTS) + "/speed-dial.png"));
    shown.AmendConfirmed();
    EXPECT_EQ(shown.result(), QDialog::Accepted);
    EXPECT_FALSE(shown.isVisible());
}

}  // namespace
}  // namespace console
