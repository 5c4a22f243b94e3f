// The emergency dialog: which queues it lists where, the confirmation, one
// request per queue moved with a wait for the server's answer, and a queue
// the server refused going back unselected.
#include "console/dialogs/TEmergencyForm.h"

#include "console/model/TICDQueue.h"
#include "console/model/TQueuesList.h"
#include "console/model/testing/ModelFixture.h"
#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>

#include <set>
#include <string>
#include <vector>

namespace console {
namespace {

// Fills the model with queues and plays the server for the form. The callback from Server() logs
// each request in sent, then a timer clears the pending id in the context. The form has to keep
// the event loop running while it waits, or that timer would never fire.
class EmergencyFormTest : public testing::ModelFixture {
protected:
    // A queue location with an emergency overflow entry, in the operator's
    // queues with the given type.
    TICDQueue* Queue(const std::string& ref, const std::string& name, int32_t state, int32_t type = 6,
                     int32_t overflowType = EmergencyOverflow, int32_t redirection = 2,
                     const std::string& destination = "9000", bool mine = true)
    {
        auto* queue = new TICDQueue;
        queue->Reference = ref;
        queue->Name = name;
        queue->Location = "L" + ref;
        queue->State = state;
        // An entry of another kind comes first, so the form has to look through the overflow
        // entries and cannot just take the first.
        queue->PutOverflow({"A", 1, 2, "7000"});
        queue->PutOverflow({"B", overflowType, redirection, destination});
        ctx_.QueueLocations->AddQueue(queue);
        // With mine false the location exists but the queue is missing from the operator's own
        // list, as with Q7 below.
        if (mine) ctx_.Queues->AddQueue(ref, name, "Logged In", type);
        return queue;
    }
    // Returns the texts in row order, so comparing the result checks the sorting as well as the
    // contents.
    static std::vector<std::string> Names(const QListWidget* list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
        return out;
    }
    // The server's answers: each request is answered a little later on the
    // event loop, refused when its queue is in `refuse`.
    TEmergencyForm::TSendStatus Server()
    {
        return [this](const std::string& queue, bool emergency, int32_t& invoke) -> int32_t {
            sent.push_back(queue + (emergency ? " on" : " off"));
            // Stands for a request that could not be written: the result is 1, invoke is left
            // alone and no answer is scheduled.
            if (unwritable) return 1;
            // Ids count up from 101 and are not reused within a test, so a late answer cannot be
            // taken for the answer to a newer request.
            invoke = ++lastInvoke;
            const bool refused = refuse.count(queue) > 0;
            // The delay lets the callback return first, so the form can store the id in
            // QueueEmergency before the answer looks for it there.
            QTimer::singleShot(20, [this, id = uint32_t(invoke), refused] {
                // An answer to a request that is no longer the pending one is dropped.
                if (ctx_.G_InvokeIDs.QueueEmergency != id) return;
                // The refusal and the end of the wait are set in the same timer call, so the form
                // finds both once it sees QueueEmergency at 0.
                if (refused) ctx_.G_InvokeIDs.QueueEmergencyRefused = id;
                ctx_.G_InvokeIDs.QueueEmergency = 0;
            });
            return 0;
        };
    }
    std::vector<std::string> sent;
    std::set<std::string> refuse;
    bool unwritable = false;
    int32_t lastInvoke = 100;
};

TEST_F(EmergencyFormTest, ListsTheOperatorsQueuesThatHaveAnEmergencyDestination)
{
    // Q3 to Q8 each fail one condition: the type, the emergency entry, its redirection, its
    // destination, membership of the operator's queues, or the state. Types 6 and 11 are both
    // accepted. State 1 puts a queue in the available list, state 3 in the emergency list.
    Queue("Q1", "Sales", 1);
    Queue("Q2", "Accounts", 3, 11);
    Queue("Q3", "Wrong type", 1, 7);
    Queue("Q4", "No emergency entry", 1, 6, 2);
    Queue("Q5", "No redirection", 1, 6, EmergencyOverflow, NoRedirection);
    Queue("Q6", "Blank destination", 1, 6, EmergencyOverflow, 2, "   ");
    Queue("Q7", "Not mine", 1, 6, EmergencyOverflow, 2, "9000", false);
    Queue("Q8", "Other state", 2);
    Queue("Q9", "Billing", 1);
    TEmergencyForm form(ctx_, Server());
    form.SetEnvironment();
    EXPECT_EQ(form.windowTitle().toStdString(), "Emergency");
    // Sorted by name, not by order of adding: Billing was added last and stands first.
    EXPECT_EQ(Names(form.AvailableQueuesListBox), (std::vector<std::string>{"Billing", "Sales"}));
    EXPECT_EQ(Names(form.EmergencyQueuesListBox), (std::vector<std::string>{"Accounts"}));
    // Nothing selected: the "all" arrows only, OK the default.
    EXPECT_FALSE(form.AddSelectedButton->isEnabled());
    EXPECT_TRUE(form.AddAllButton->isEnabled());
    EXPECT_FALSE(form.RemoveSelectedButton->isEnabled());
    EXPECT_TRUE(form.RemoveAllButton->isEnabled());
    EXPECT_TRUE(form.AddAllButton->isDefault());
    // Row 1 is Sales. Selecting it enables the ">" button and moves the default there from ">>".
    form.AvailableQueuesListBox->item(1)->setSelected(true);
    EXPECT_TRUE(form.AddSelectedButton->isEnabled());
    EXPECT_TRUE(form.AddSelectedButton->isDefault());
    EXPECT_FALSE(form.OKButton->isDefault());
}

TEST_F(EmergencyFormTest, SelectedQueuesMoveOneRequestAtATimeAndARefusedOneStays)
{
    Queue("Q1", "Sales", 1);
    Queue("Q2", "Billing", 1);
    Queue("Q3", "Support", 1);
    TEmergencyForm form(ctx_, Server());
    form.SetEnvironment();
    form.show();

    // No: nothing is sent.
    form.AvailableQueuesListBox->item(0)->setSelected(true);
    // Queued before the click, because click() runs the whole handler, confirmation included,
    // before it returns.
    prompts_.answers = {mrNo};
    form.AddSelectedButton->click();
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_EQ(prompts_.calls[0],
              "Warn Set Emergency Mode: You are about to place the selected queue(s) into emergency mode.\r"
              "If you continue calls will no longer appear in the queue(s).\r\rAre you sure you want to continue? /14");

    // Billing and Support selected; the server refuses Support.
    form.AvailableQueuesListBox->item(2)->setSelected(true);
    refuse = {"Q3"};
    prompts_.answers = {mrYes};
    form.AddSelectedButton->click();
    // Both answers have already arrived here, since the form waits for them inside click().
    EXPECT_EQ(sent, (std::vector<std::string>{"Q2 on", "Q3 on"}));
    EXPECT_EQ(Names(form.AvailableQueuesListBox), (std::vector<std::string>{"Sales", "Support"}));
    EXPECT_EQ(Names(form.EmergencyQueuesListBox), (std::vector<std::string>{"Billing"}));
    EXPECT_TRUE(form.AvailableQueuesListBox->selectedItems().isEmpty());
    EXPECT_EQ(ctx_.G_InvokeIDs.QueueEmergency, 0u);
    EXPECT_TRUE(form.isEnabled());

    // All out of emergency; a request that cannot be written leaves it.
    sent.clear();
    // Emptied so that calls[0] below is the new prompt and not the first one of this test.
    prompts_.calls.clear();
    prompts_.answers = {mrYes};
    unwritable = true;
    form.RemoveAllButton->click();
    EXPECT_EQ(prompts_.calls[0], "Warn Remove Emergency Mode: You are about to take all the queues out of emergency "
                                 "mode.\r\rAre you sure you want to continue? /14");
    // The fake logs a request before it returns 1, so the failed attempt is listed too.
    EXPECT_EQ(sent, (std::vector<std::string>{"Q2 off"}));
    EXPECT_EQ(Names(form.EmergencyQueuesListBox), (std::vector<std::string>{"Billing"}));

    unwritable = false;
    prompts_.answers = {mrYes};
    form.RemoveAllButton->click();
    EXPECT_TRUE(Names(form.EmergencyQueuesListBox).empty());
    EXPECT_EQ(Names(form.AvailableQueuesListBox), (std::vector<std::string>{"Billing", "Sales", "Support"}));
    // With no queue left in emergency there is nothing for "<<" to move.
    EXPECT_FALSE(form.RemoveAllButton->isEnabled());

    // A double click moves the clicked list's selection across.
    prompts_.answers = {mrYes};
    // The signal below is emitted by hand without mouse events, so the row is not selected by the
    // click itself and has to be selected first.
    form.AvailableQueuesListBox->item(1)->setSelected(true);
    emit form.AvailableQueuesListBox->itemDoubleClicked(form.AvailableQueuesListBox->item(1));
    EXPECT_EQ(Names(form.EmergencyQueuesListBox), (std::vector<std::string>{"Sales"}));
}

TEST_F(EmergencyFormTest, Screenshot)
{
    // States 1 and 3 fill both lists at once, so a single picture shows queues on either side.
    Queue("Q1", "Sales", 1);
    Queue("Q2", "Accounts", 3, 11);
    Queue("Q3", "Billing", 1);
    TEmergencyForm form(ctx_, Server());
    form.SetEnvironment();
    form.AvailableQueuesListBox->item(1)->setSelected(true);
    form.show();
    using namespace console::testing;
    const QImage shot = Shot(form, "emergency.png");
    // The two lists' captions and queues as drawn; the selection in the
    // available queues makes ">" the default, "<" has nothing to move.
    EXPECT_EQ(form.windowTitle().toStdString(), "Emergency");
    EXPECT_EQ(DrawnTexts(form, shot),
              (std::vector<std::string>{"Available Queues:", "Queues In Emergency:", ">", ">>", "<", "<<", "OK"}));
    EXPECT_TRUE(ClippedTexts(form).empty());
    EXPECT_EQ(Buttons(form), (std::vector<std::string>{"> (default)", ">>", "< (disabled)", "<<", "OK"}));
    EXPECT_EQ(Names(form.AvailableQueuesListBox), (std::vector<std::string>{"Billing", "Sales"}));
    EXPECT_EQ(Names(form.EmergencyQueuesListBox), (std::vector<std::string>{"Accounts"}));
    // visualItemRect is relative to the list's viewport while the picture shows the form, so the
    // row is shifted by the viewport's place in the form before its colour is counted.
    const auto drawn = [&](QListWidget* list, int row, QPalette::ColorRole role) {
        const QRect line = list->visualItemRect(list->item(row));
        return InkIn(shot, line.translated(list->viewport()->mapTo(&form, QPoint(0, 0))), list->palette().color(role));
    };
    EXPECT_GT(drawn(form.AvailableQueuesListBox, 0, QPalette::Text), 10);
    // The highlight fills the row's background, so far more of it is expected than of the thin
    // strokes of text.
    EXPECT_GT(drawn(form.AvailableQueuesListBox, 1, QPalette::Highlight), 100);  // selected
    EXPECT_GT(drawn(form.EmergencyQueuesListBox, 0, QPalette::Text), 10);
}

}  // namespace
}  // namespace console
