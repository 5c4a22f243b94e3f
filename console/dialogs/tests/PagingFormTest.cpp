// The paging dialog and the page reply dialog over a small catalogue: what
// they show, when their buttons act, the page they build, and what they ask
// of the console (recorded by the services they are given).
#include "console/dialogs/TPagingForm.h"
#include "console/dialogs/TSelectPageGroupForm.h"
#include "console/dialogs/TXMLMsgReplyForm.h"

#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TCompleteCallInfo.h"
#include "console/model/TContactList.h"
#include "console/model/TDeviceLists.h"
#include "console/model/TICDQueue.h"
#include "console/model/TPagingObjects.h"
#include "console/model/testing/DirectoryFixture.h"
#include "console/model/testing/ModelFixture.h"
#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>

namespace console {
namespace {

// Runs the paging dialog and the page reply dialog over a small catalogue, one contact and one
// call, with lambdas standing in for the console's services. Each service writes a line of text
// into a shared list, and pages are copied into another, so a test clicks a button and then
// compares what was asked. The usual order is to set up the call or the busy consultation, build a
// form, give it its environment, choose an item and click. State in the call, the registry and the
// recorders carries over between forms of one test, so tests clear or reset it where a later step
// depends on it.
class PagingFormTest : public testing::ModelFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the lines below already fill ctx_.
        ModelFixture::SetUp();
        ctx_.ServiceQueues = std::make_unique<TServiceQueueList>();
        auto* service = new TICDQueue;
        // This reference is the queue name that shows up later in the request "Delete SQ|41".
        service->Reference = "SQ";
        ctx_.ServiceQueues->AddObject("SQ", service);
        // Filed neither in display order nor with references in that order:
        // the dialog shows the catalogue's display order.
        Message("M1", "Deliveries", 2, false, {{"I3", "Parcel", "A parcel has arrived", true}});
        // Filed second and with the higher reference, but sequence 1 puts it on top, and the open
        // flag makes its first item the starting choice. I2 has no text of its own, so it depends
        // on free text.
        Message("M9", "Visitors", 1, true, {{"I1", "At reception", "Visitor at reception", false},
                                            {"I2", "Free text", "", true}});
        // The region reference R1 matches the location filed below, which is how Ann leads to the
        // group North Floor.
        fixture.Contact("C1", {{"FIRST_NAME", "Ann"}, {"LAST_NAME", "Smith"}, {"REGION_REF", "R1"}});
        ann = fixture.Number("C1", "N1", 1, "2002");
        auto north = std::make_unique<TPageLocation>("R1", "North");
        north->Groups.AddObject("PG1", &groupNorth);
        // The address is taken before the move; moving the unique_ptr hands over the same heap
        // object, so the pointer stays good while the directory holds the location.
        groupNorth.Location = north.get();
        fixture.dir->PageLocations["R1"] = std::move(north);
        // A group outside Ann's region, so a test can tell which of the two sources the group
        // dialog was filled from.
        fixture.dir->OperatorPageGroups = {&groupOperator};

        // The page is copied because the dialog's own object need not outlive the call. The
        // request is written before the result is returned, so a failed send is recorded too.
        services.SendXMLMessage = [this](const TXMLMsgPage* page, const std::string& ext, int32_t callId,
                                         const std::string& group) {
            pages.push_back(*page);
            requests.push_back("Send " + ext + "|" + std::to_string(callId) + "|" + group);
            return sendResult;
        };
        // Both pointers may be null here: without a page nothing is added to the pages, and
        // without a call the id is written as -1.
        services.ParkForPage = [this](const TXMLMsgPage* page, const std::string& ext, const std::string& group,
                                      bool autoPark, TCallObject* call, const std::string& name) {
            if (page) pages.push_back(*page);
            requests.push_back("Park " + ext + "|" + group + "|" + (autoPark ? "auto" : "page") + "|" +
                               std::to_string(call ? call->IPCID : -1) + "|" + name);
            return true;
        };
        // Reads the member when it is called, so a test can set busy after the set-up and before
        // it builds a form.
        services.BusyConsultation = [this] { return busy; };
        services.ClearCall = [this](int32_t callId, int32_t& invoke) {
            // The id tells which leg was cleared: with held call 50 and consultation 51, "Clear
            // 51" is the right one.
            requests.push_back("Clear " + std::to_string(callId));
            invoke = 77;
            return 0;
        };
        services.DeleteQueuedDataCall = [this](const std::string& queue, int32_t callId, int32_t& invoke) {
            requests.push_back("Delete " + queue + "|" + std::to_string(callId));
            invoke = 78;
            return 0;
        };
        // A single number has a name; any other gives an empty string, as for an unknown contact.
        services.ContactName = [](const std::string& number) {
            return number == "2002" ? std::string("Ann Smith") : std::string();
        };
        call.IPCID = 41;
        call.CallStatus = 2;
        // The line keeps pointing at the call, so changes a test makes to the call are seen
        // through the line.
        line.SetCall(&call);
        line.ContactName = "Bob Jones";
        line.Company = "Quarn";
    }
    void TearDown() override
    {
        // Breaks the link while both the line and the call still exist, before the base fixture is
        // taken down.
        line.SetCall(nullptr);
        ModelFixture::TearDown();
    }

    struct ItemSpec {
        const char* ref;
        const char* name;
        const char* text;
        bool freeText;
    };
    // Builds one message with its items and files it in the catalogue. Items are numbered from 1
    // in the order given, and the timeout is 30 plus the display sequence, so Deliveries with
    // sequence 2 gets 32.
    void Message(const std::string& ref, const std::string& name, int seq, bool open, std::vector<ItemSpec> items)
    {
        auto message = std::make_unique<TPageMessage>();
        message->MessageRef = ref;
        message->DisplayName = name;
        message->DisplaySeq = seq;
        message->AutoOpen = open;
        message->Timeout = 30 + seq;
        int itemSeq = 0;
        for (const ItemSpec& spec : items) {
            // The item is given its message as a plain pointer; release() below passes on the same
            // object, so that pointer remains valid.
            auto* item = new TPageMessageItem(spec.ref, spec.name, ++itemSeq, message.get());
            item->DefaultContent = spec.text;
            item->AllowFreeText = spec.freeText;
            item->Priority = 5;
            message->Items.AddOrdered(spec.ref, itemSeq, item);
        }
        catalogue.FilePageMessage(message.release(), true, -1);
    }
    // Makes the item with this reference current, even inside a closed group, since the iterator
    // also visits collapsed children. Nodes whose stored pointer is null are passed over, and an
    // unknown reference leaves the selection as it was.
    void Select(TPagingForm& form, const std::string& itemRef)
    {
        for (QTreeWidgetItemIterator it(form.MessagesTreeView); *it; ++it) {
            // The pointer travels through a void*, so the cast is right only while the form stores
            // exactly a TPageMessageItem pointer in this role.
            const auto* item = static_cast<TPageMessageItem*>((*it)->data(0, Qt::UserRole).value<void*>());
            if (item && item->ItemRef == itemRef) form.MessagesTreeView->setCurrentItem(*it);
        }
    }
    // Delivers a key press straight to the widget and returns once it is handled, so neither
    // keyboard focus nor an active window is needed. No release follows.
    void Key(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(target, &press);
    }
    // Gives an empty string when no node is current, so a comparison fails with a readable value
    // instead of a crash.
    std::string Current(const TPagingForm& form) const
    {
        const QTreeWidgetItem* node = form.MessagesTreeView->currentItem();
        return node ? node->text(0).toStdString() : std::string();
    }

    testing::TDirectoryFixture fixture;
    TDeviceLists catalogue;
    TCustomDisplayObject* ann = nullptr;
    TPageGroup groupNorth{"PG1", "North Floor", "", nullptr};
    TPageGroup groupOperator{"PG9", "Operators", "", nullptr};
    TPagingServices services;
    // Requests in the order they were made, fields parted by bars; tests compare the whole list,
    // so an unexpected extra request fails as well.
    std::vector<std::string> requests;
    std::vector<TXMLMsgPage> pages;
    // What the send service answers; set to false to play a page that could not be sent.
    bool sendResult = true;
    // The held call of a consultation that met a busy destination, or null when there is none.
    TCallObject* busy = nullptr;
    TCallObject call{ctx_.CallSequence};
    TCallDisplayObject line{NoPicture, NoPicture};
};

TEST_F(PagingFormTest, SetEnvironmentFillsTheDialogFromTheCallTheRecipientAndTheCatalogue)
{
    TPagingForm form(ctx_, *fixture.dir, catalogue.PageMessages, services);
    // The recipient is a pair of person and group; here the person is filled and the group is
    // null.
    form.SetEnvironment(&line, {ann, nullptr}, false);
    EXPECT_EQ(form.windowTitle().toStdString(), "Paging Individual");
    EXPECT_EQ(form.ToEdit->text().toStdString(), "Ann Smith (2002)");
    EXPECT_EQ(form.NameEdit->text().toStdString(), "Bob Jones");
    EXPECT_EQ(form.CompanyEdit->text().toStdString(), "Quarn");
    EXPECT_EQ(form.NameEdit->maxLength(), 40);
    ASSERT_EQ(form.MessagesTreeView->topLevelItemCount(), 2);
    EXPECT_TRUE(form.MessagesTreeView->topLevelItem(0)->isExpanded());
    EXPECT_FALSE(form.MessagesTreeView->topLevelItem(1)->isExpanded());
    // The first group is open: its first item is chosen.
    EXPECT_EQ(Current(form), "At reception");
    // "At reception" does not allow free text, so the memo is off.
    EXPECT_FALSE(form.FreeFormatMsgMemo->isEnabled());
    // The form has not been shown, and isVisible() would be false for all its children; isHidden()
    // tells whether the button itself was hidden.
    EXPECT_FALSE(form.ParkButton->isHidden());
    EXPECT_TRUE(form.ParkButton->isEnabled());
    EXPECT_TRUE(form.ParkButton->isDefault());

    // A reply to an earlier page chooses its message and fills the fields.
    call.PageResponse->MessageRef = "I3";
    // The blanks are there to be trimmed: the memo must show "Gate 4", and " URGENT " must still
    // tick the box.
    call.PageResponse->ClientData = "  Gate 4  ";
    call.PageResponse->Line1 = " URGENT ";
    call.PageResponse->Line2 = " Carol ";
    call.PageResponse->Line3 = "";
    TPagingForm again(ctx_, *fixture.dir, catalogue.PageMessages, services);
    again.SetEnvironment(&line, {nullptr, &groupNorth}, true);
    EXPECT_EQ(again.windowTitle().toStdString(), "Paging Group");
    EXPECT_EQ(again.ToEdit->text().toStdString(), "North Floor");
    EXPECT_EQ(Current(again), "Parcel");
    EXPECT_TRUE(again.MessagesTreeView->topLevelItem(1)->isExpanded());
    EXPECT_EQ(again.FreeFormatMsgMemo->toPlainText().toStdString(), "Gate 4");
    EXPECT_TRUE(again.UrgentCheckBox->isChecked());
    EXPECT_EQ(again.NameEdit->text().toStdString(), "Carol");
    // Line3 of the reply is empty, so the company falls back to the one on the line, while the
    // name "Bob Jones" gave way to "Carol".
    EXPECT_EQ(again.CompanyEdit->text().toStdString(), "Quarn");

    // No call, or a paging call: nothing to park, Page is the default.
    call.CallInstance = 4;
    TPagingForm paging(ctx_, *fixture.dir, catalogue.PageMessages, services);
    paging.SetEnvironment(&line, {ann, nullptr}, false);
    // The line still holds the call; it is the form that declines to take it.
    EXPECT_EQ(paging.Call(), nullptr);
    EXPECT_TRUE(paging.ParkButton->isHidden());
    EXPECT_TRUE(paging.PageButton->isDefault());
}

TEST_F(PagingFormTest, ButtonsFollowTheSelectionAndTheFreeText)
{
    TPagingForm form(ctx_, *fixture.dir, catalogue.PageMessages, services);
    form.SetEnvironment(nullptr, {ann, nullptr}, false);
    EXPECT_TRUE(form.ParkButton->isHidden());
    // A group node: both off, even with text in the memo.
    form.MessagesTreeView->setCurrentItem(form.MessagesTreeView->topLevelItem(0));
    // Setting text from code works even on a disabled memo, so this shows that the selection
    // decides, not the text.
    form.FreeFormatMsgMemo->setPlainText("text");
    EXPECT_FALSE(form.PageButton->isEnabled());
    // An item without text of its own needs free text.
    Select(form, "I2");
    EXPECT_TRUE(form.FreeFormatMsgMemo->isEnabled());
    // The "text" set while the group node was current has survived the change of selection and now
    // satisfies the item.
    EXPECT_TRUE(form.PageButton->isEnabled());
    // Blanks alone count as no text.
    form.FreeFormatMsgMemo->setPlainText("   ");
    EXPECT_FALSE(form.PageButton->isEnabled());
    // At most 100 characters; Enter adds no line.
    form.FreeFormatMsgMemo->setPlainText(QString(120, 'x'));
    // Text that is too long is cut, not refused: of 120 characters the first 100 stay.
    EXPECT_EQ(form.FreeFormatMsgMemo->toPlainText().size(), 100);
    Key(form.FreeFormatMsgMemo, Qt::Key_Return);
    EXPECT_FALSE(form.FreeFormatMsgMemo->toPlainText().contains('\n'));
}

TEST_F(PagingFormTest, ThePageCarriesTheFieldsAsTheOperatorGaveThem)
{
    // One row is one page: what is chosen and typed, then the two fields that are built from it.
    struct Case {
        const char* item;
        const char* memo;
        bool urgent;
        const char* line4;
        const char* clientData;
    };
    const Case cases[] = {
        {"I1", "", false, "Visitor at reception", ""},
        {"I1", "ignored", true, "Visitor at reception", ""},  // no free text allowed
        {"I3", "  Gate 4 ", false, "A parcel has arrived - Gate 4", "  Gate 4 "},
        {"I2", " only this", false, "only this", " only this"},  // no " - " without a text
    };
    for (const Case& c : cases) {
        // A new form for each case, so no memo text or tick is left over from the one before.
        TPagingForm form(ctx_, *fixture.dir, catalogue.PageMessages, services);
        form.SetEnvironment(nullptr, {ann, nullptr}, false);
        Select(form, c.item);
        form.NameEdit->setText("  Bob Jones ");
        form.CompanyEdit->setText(" Quarn ");
        form.UrgentCheckBox->setChecked(c.urgent);
        form.FreeFormatMsgMemo->setPlainText(c.memo);
        const auto page = form.GetPageMessage();
        // Stops the test here on a null page, since the lines below read through the pointer.
        ASSERT_TRUE(page) << c.item;
        // The page carries the reference of the item, such as I3, not that of its message M1.
        EXPECT_EQ(page->MessageRef, c.item);
        EXPECT_EQ(page->Line1, c.urgent ? "URGENT" : "") << c.item;
        EXPECT_EQ(page->Line2, "Bob Jones");
        EXPECT_EQ(page->Line3, "Quarn");
        // The free text is trimmed before it is joined: "  Gate 4 " gives "A parcel has arrived -
        // Gate 4".
        EXPECT_EQ(page->Line4, c.line4) << c.item;
        // The client data keeps the blanks as typed, unlike Line4, and stays empty when the item
        // allows no free text.
        EXPECT_EQ(page->ClientData, c.clientData) << c.item;
        EXPECT_EQ(page->Priority, 5);
        EXPECT_EQ(page->Urgent, c.urgent);
    }
    TPagingForm form(ctx_, *fixture.dir, catalogue.PageMessages, services);
    form.SetEnvironment(nullptr, {ann, nullptr}, false);
    Select(form, "I3");
    // The timeout comes from the message, 30 + 2 for Deliveries, while the priority above comes
    // from the item.
    EXPECT_EQ(form.GetPageMessage()->Timeout, 32);
    form.MessagesTreeView->setCurrentItem(form.MessagesTreeView->topLevelItem(0));
    // A group node yields no page at all, so callers have to check for null.
    EXPECT_EQ(form.GetPageMessage(), nullptr);
}

TEST_F(PagingFormTest, PageSendsToThePersonOrTheGroupAndEndsOnlyWhenSent)
{
    // A leftover from an earlier page; if it stayed, it could be taken for the answer to the new
    // one.
    call.PageResponse->ReplyType = "TIMEOUT";
    TPagingForm form(ctx_, *fixture.dir, catalogue.PageMessages, services);
    form.SetEnvironment(&line, {ann, nullptr}, false);
    form.show();
    sendResult = false;
    form.PageButton->click();
    // A failed send keeps the dialog open, so the operator can try again with the same entries.
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(call.PageResponse->ReplyType, "");  // the old reply is gone
    sendResult = true;
    form.PageButton->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), mrOk);
    // Both attempts are listed, the failed one and the good one: extension 2002, call 41, no
    // group.
    EXPECT_EQ(requests, (std::vector<std::string>{"Send 2002|41|", "Send 2002|41|"}));
    EXPECT_EQ(pages.back().Line4, "Visitor at reception");

    requests.clear();
    TPagingForm group(ctx_, *fixture.dir, catalogue.PageMessages, services);
    group.SetEnvironment(nullptr, {nullptr, &groupNorth}, true);
    group.PageButton->click();
    // For a group the extension is empty and the reference takes its place; without a call the id
    // is 0.
    EXPECT_EQ(requests, (std::vector<std::string>{"Send |0|PG1"}));

    // Without a recipient nothing goes.
    requests.clear();
    TPagingForm none(ctx_, *fixture.dir, catalogue.PageMessages, services);
    none.SetEnvironment(nullptr, {}, false);
    // Whether the button is off or its handler stops, the result to keep is that no request is
    // made.
    none.PageButton->click();
    EXPECT_TRUE(requests.empty());
}

TEST_F(PagingFormTest, ParkPageParksTheCallOrClearsABusyConsultationFirst)
{
    TPagingForm form(ctx_, *fixture.dir, catalogue.PageMessages, services);
    form.SetEnvironment(&line, {ann, nullptr}, false);
    form.ParkButton->click();
    // The fields are extension, empty group, "page" because this is not an automatic park, the
    // call's id and the recipient's name without the number.
    EXPECT_EQ(requests, (std::vector<std::string>{"Park 2002||page|41|Ann Smith"}));
    EXPECT_EQ(form.result(), mrOk);

    // A consultation that met a busy destination: the held call is paged
    // for, the consultation cleared and the held call marked.
    requests.clear();
    TCallObject held(ctx_.CallSequence), consultation(ctx_.CallSequence);
    held.IPCID = 50;
    consultation.IPCID = 51;
    // The link is how the dialog gets from the held call to the consultation it must clear.
    held.LinkCall = &consultation;
    // Set before SetEnvironment, which then takes the held call instead of call 41 on the line.
    busy = &held;
    TPagingForm busyForm(ctx_, *fixture.dir, catalogue.PageMessages, services);
    busyForm.SetEnvironment(&line, {nullptr, &groupNorth}, true);
    EXPECT_EQ(busyForm.Call(), &held);
    Select(busyForm, "I3");
    busyForm.FreeFormatMsgMemo->setPlainText("Gate 4");
    busyForm.ParkButton->click();
    // No park is requested yet. The clearing comes first, and the page waits on the held call, so
    // everything needed later has to be stored there.
    EXPECT_EQ(requests, (std::vector<std::string>{"Clear 51"}));
    EXPECT_EQ(busyForm.result(), mrOk);
    EXPECT_TRUE(held.AutoRetrieve);
    EXPECT_TRUE(held.ParkAndPagePending);
    EXPECT_EQ(held.PageForGroup, "PG1");
    // The recipient is a group, so the extension stays empty; only one of the two names a
    // destination.
    EXPECT_EQ(held.PageForExt, "");
    EXPECT_EQ(held.CallForName, "North Floor");
    EXPECT_EQ(held.PageMessage->MessageRef, "I3");
    EXPECT_EQ(held.PageMessage->Line4, "A parcel has arrived - Gate 4");
    EXPECT_EQ(held.PageMessage->ClientData, "Gate 4");
    EXPECT_EQ(held.PageMessage->Timeout, 32);
    // The locals are destroyed in reverse order, the consultation first, so the held call must not
    // keep pointing at it.
    held.LinkCall = nullptr;
}

TEST_F(PagingFormTest, SelectGroupOffersTheRecipientsRegionElseTheOperatorsGroups)
{
    std::vector<std::string> offered;
    // Takes the place of running the group dialog: it notes the rows offered and answers OK
    // without touching the selection, so the preselected first group is what the form receives.
    auto answer = [&](QDialog& dialog) {
        // The cast to a reference throws if the form ever opens some other dialog here.
        auto& select = dynamic_cast<TSelectPageGroupForm&>(dialog);
        offered.clear();
        for (int i = 0; i < select.PageListView->topLevelItemCount(); ++i)
            offered.push_back(select.PageListView->topLevelItem(i)->text(0).toStdString());
        return int(mrOk);
    };
    TPagingForm form(ctx_, *fixture.dir, catalogue.PageMessages, services);
    form.RunGroupDialog = answer;
    form.SetEnvironment(nullptr, {ann, nullptr}, false);
    form.SelectGroupButton->click();
    // Ann's region R1 leads to the location North and its one group.
    EXPECT_EQ(offered, std::vector<std::string>{"North Floor"});
    EXPECT_EQ(form.Recipient().Group, &groupNorth);
    EXPECT_EQ(form.windowTitle().toStdString(), "Paging Group");
    EXPECT_EQ(form.ToEdit->text().toStdString(), "North Floor");

    // The setting is changed on the open form and takes effect at the next click, so it is read
    // then and not remembered from the start.
    ctx_.G_Operator_Registry->AlwaysUseOperatorPageGroups = true;
    form.SelectGroupButton->click();
    EXPECT_EQ(offered, std::vector<std::string>{"Operators"});
    EXPECT_EQ(form.Recipient().Group, &groupOperator);

    // Cancel keeps the recipient.
    form.RunGroupDialog = [](QDialog&) { return int(mrCancel); };
    form.SelectGroupButton->click();
    // The group chosen before the cancelled dialog is still the recipient.
    EXPECT_EQ(form.Recipient().Group, &groupOperator);
}

TEST_F(PagingFormTest, TabWalksTheMessagesThenLeavesTheTree)
{
    TPagingForm form(ctx_, *fixture.dir, catalogue.PageMessages, services);
    form.SetEnvironment(nullptr, {ann, nullptr}, false);
    form.show();
    EXPECT_EQ(Current(form), "At reception");
    // Sent to the tree itself, whose handling of Tab moves between messages instead of between
    // widgets.
    Key(form.MessagesTreeView, Qt::Key_Tab);
    EXPECT_EQ(Current(form), "Free text");
    Key(form.MessagesTreeView, Qt::Key_Tab);
    EXPECT_EQ(Current(form), "Deliveries");  // closed: the group itself
    // Qt reports Shift+Tab as a key of its own, Key_Backtab. Going back from the closed group
    // lands on the last item of the open group above.
    Key(form.MessagesTreeView, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(Current(form), "Free text");
    form.MessagesTreeView->topLevelItem(1)->setExpanded(true);
    // Starts again from the same item with the next group now open, so the two Tab steps differ in
    // nothing else.
    Select(form, "I2");
    Key(form.MessagesTreeView, Qt::Key_Tab);
    EXPECT_EQ(Current(form), "Parcel");  // an open group: its first item
}

TEST_F(PagingFormTest, TheOperatorsSizeIsKeptButNotTheSetUpsAndACallThatEndsIsDropped)
{
    // The size has to be in the registry before the form is built, because it is already applied
    // when the constructor returns.
    ctx_.G_Operator_Registry->PageFormWidth = 500;
    ctx_.G_Operator_Registry->PageFormHeight = 520;
    TPagingForm form(ctx_, *fixture.dir, catalogue.PageMessages, services);
    EXPECT_EQ(form.width(), 500);
    EXPECT_EQ(form.height(), 520);
    form.SetEnvironment(&line, {ann, nullptr}, false);
    form.show();
    form.resize(600, 610);
    // Lets pending events run, so the registry is read after the resize has been dealt with.
    QApplication::processEvents();
    EXPECT_EQ(ctx_.G_Operator_Registry->PageFormWidth, 600);
    EXPECT_EQ(ctx_.G_Operator_Registry->PageFormHeight, 610);
    form.resize(100, 100);  // not below the least size
    QApplication::processEvents();
    // Just lower limits are checked; any larger size the form settles on also passes.
    EXPECT_GE(ctx_.G_Operator_Registry->PageFormWidth, 259);
    EXPECT_GE(ctx_.G_Operator_Registry->PageFormHeight, 350);

    // The id belongs to another call, so the form keeps its own.
    form.CallEnding(99);
    EXPECT_EQ(form.Call(), &call);
    // The form lets go of its call and hides Park, but stays open because the page can still be
    // sent without a call.
    form.CallEnding(41);
    EXPECT_EQ(form.Call(), nullptr);
    EXPECT_TRUE(form.ParkButton->isHidden());
    EXPECT_TRUE(form.isVisible());
}

// Shares the whole set-up of the paging tests and gives the reply dialog a group name of its own
// in the test results.
class ReplyFormTest : public PagingFormTest {};

TEST_F(ReplyFormTest, TheReplyTypeDecidesTheTextTheButtonAndTheDefault)
{
    struct Case {
        const char* type;
        int instance;
        const char* button;  // "" hidden
        const char* reply;
        const char* byDefault;
    };
    // The first three types replace the reply text with a fixed phrase and offer a button to route
    // the call; the last two show the text that came with the reply. VMAIL with instance 4 shows
    // both the send and the clear button, and send is still the default.
    const Case cases[] = {
        {"NOW", 0, "&Take Call", "Take call now", "send"},
        {"CAMPON", 0, "&Queue Call", "Queue call now", "send"},
        {"VMAIL", 4, "&Voice Mail", "Send call to voicemail", "send"},
        // A page without a call: Clear Call ends its entry, but only when
        // clicked; Enter closes.
        {"TEXT", 4, "", "Back in five", "close"},
        // The phone's own reply when it dismisses with one.
        {"DISMISS", 0, "", "Back in five", "close"},
    };
    for (const Case& c : cases) {
        // All cases share one call, so the fields that vary are written anew before each form
        // reads them.
        call.CallInstance = c.instance;
        call.PageResponse->ReplyType = c.type;
        call.PageResponse->ReplyText = "Back in five";
        call.PageResponse->ReplyExtension = "2002";
        call.PageResponse->SenderName = "Operator 1";
        // The line break splits the reason in two, and each part is indented by two blanks in the
        // memo.
        call.PageResponse->ReasonText = "Visitor\r\nat reception";
        TXMLMsgReplyForm form(ctx_, services);
        form.SetEnvironment(&call);
        EXPECT_EQ(form.windowTitle().toStdString(), "Message Response");
        EXPECT_EQ(form.XMLMsgReplyMemo->toPlainText().toStdString(),
                  std::string("Operator 1 says:\n  Visitor\n  at reception\n\nAnn Smith (2002) responds:\n  ") +
                      c.reply)
            << c.type;
        EXPECT_EQ(form.SendCallButton->isHidden(), std::string(c.button).empty()) << c.type;
        if (*c.button) EXPECT_EQ(form.SendCallButton->text().toStdString(), c.button);
        EXPECT_EQ(form.ClearCallButton->isHidden(), c.instance != 4) << c.type;
        // Reduces the three buttons to one word; an empty string means that none of them is the
        // default.
        const std::string def = form.SendCallButton->isDefault()    ? "send"
                                : form.ClearCallButton->isDefault() ? "clear"
                                : form.CloseButton->isDefault()     ? "close"
                                                                    : "";
        EXPECT_EQ(def, c.byDefault) << c.type;
        // Already set by SetEnvironment, as these forms are not shown.
        EXPECT_TRUE(call.PageResponse->Viewed);
    }
    // A call-for name of its own names the responder.
    call.CallForName = "Reception";
    TXMLMsgReplyForm form(ctx_, services);
    form.SetEnvironment(&call);
    EXPECT_NE(form.XMLMsgReplyMemo->toPlainText().toStdString().find("Reception (2002) responds:"),
              std::string::npos);
}

TEST_F(ReplyFormTest, SendCallRoutesTheReplyAndClearCallEndsThePagingCall)
{
    call.PageResponse->ReplyType = "NOW";
    call.PageResponse->ReplyExtension = "2002";
    TXMLMsgReplyForm form(ctx_, services);
    form.SetEnvironment(&call);
    form.show();
    form.SendCallButton->click();
    EXPECT_EQ(form.result(), mrOk);
    // The call had no name, so it takes the one the service gives for the replying extension.
    EXPECT_EQ(call.CallForName, "Ann Smith");
    // The routing is passed on as a message posted to the main window with call id 41; searching
    // the list leaves room for other recorded calls.
    EXPECT_NE(std::find(window_.calls.begin(), window_.calls.end(), "Post 1039 41 0"), window_.calls.end());

    // A call with a name of its own keeps it.
    call.CallForName = "Reception";
    TXMLMsgReplyForm named(ctx_, services);
    named.SetEnvironment(&call);
    named.SendCallButton->click();
    EXPECT_EQ(call.CallForName, "Reception");
    // Emptied again so that the next part has to find the name from the reply's extension.
    call.CallForName.clear();

    // During a busy consultation: the consultation is cleared first.
    TCallObject held(ctx_.CallSequence), consultation(ctx_.CallSequence);
    held.IPCID = 50;
    consultation.IPCID = 51;
    held.LinkCall = &consultation;
    busy = &held;
    TXMLMsgReplyForm busyForm(ctx_, services);
    busyForm.SetEnvironment(&call);
    busyForm.SendCallButton->click();
    // The list was not cleared before, so this also shows that the two sends above asked nothing
    // of the services.
    EXPECT_EQ(requests, (std::vector<std::string>{"Clear 51"}));
    EXPECT_TRUE(held.AutoRetrieve);
    // The reply waits on the held call until the consultation is gone; the paging dialog uses a
    // different flag for its own waiting page.
    EXPECT_TRUE(held.PageResponsePending);
    EXPECT_EQ(held.CallForName, "Ann Smith");
    held.LinkCall = nullptr;
    // Without this the dialogs below would still be told of a busy consultation, and of a call
    // that is about to go out of scope.
    busy = nullptr;

    // Clear Call: a service-queue call leaves the queue, another call is
    // completed; the dialog stays.
    call.CallInstance = 4;
    TXMLMsgReplyForm clear(ctx_, services);
    clear.SetEnvironment(&call);
    clear.show();
    clear.ClearCallButton->click();
    EXPECT_NE(std::find(window_.calls.begin(), window_.calls.end(), "Post 1037 3 41"), window_.calls.end());
    // Changed on the open dialog, so the choice between the two ways of ending is made at the
    // click.
    call.ServiceQCall = true;
    requests.clear();
    clear.ClearCallButton->click();
    EXPECT_EQ(requests, (std::vector<std::string>{"Delete SQ|41"}));
    // Marks that the move out of the queue has been asked for; the call itself has not ended yet.
    EXPECT_TRUE(call.MoveRequested);
    EXPECT_TRUE(clear.isVisible());

    // The call ends: the dialog ends and never reaches it again.
    clear.CallEnding(7);
    EXPECT_TRUE(clear.isVisible());
    clear.CallEnding(41);
    EXPECT_FALSE(clear.isVisible());
    // Ending with the call counts as a cancel, unlike the paging dialog, which stays open when its
    // call ends.
    EXPECT_EQ(clear.result(), mrCancel);
    EXPECT_EQ(clear.Call(), nullptr);
    requests.clear();
    // The handlers are called directly, so the missing call is met whatever state the buttons are
    // in.
    clear.ClearCallButtonClick();
    clear.SendCallButtonClick();
    EXPECT_TRUE(requests.empty());
}

TEST_F(PagingFormTest, Screenshots)
{
    // Creates the picture folder with any parents it lacks; a folder that is already there is no
    // error.
    QDir().mkpath(BRENVO_SCREENSHOTS);
    TPagingForm form(ctx_, *fixture.dir, catalogue.PageMessages, services);
    form.SetEnvironment(&line, {ann, nullptr}, false);
    Select(form, "I2");
    form.FreeFormatMsgMemo->setPlainText("Your taxi is here");
    form.show();
    using namespace console::testing;
    using Texts = std::vector<std::string>;
    QImage shot = Shot(form, "paging.png");
    // Who is paged, the caller's name and company, the catalogue with the
    // chosen item, the free text; with a call to park, Park/Page is the
    // default.
    EXPECT_EQ(NotDrawn(form, shot,
                       {"To:", "Ann Smith (2002)", "Select Group", "Page Message", "Name:", "Company:", "Quarn",
                        "URGENT!", "Free Format Message", "Park/Page", "Page", "Cancel"}),
              Texts{});
    EXPECT_EQ(form.NameEdit->text().toStdString(), "Bob Jones");
    EXPECT_TRUE(ClippedTexts(form).empty());
    EXPECT_EQ(Buttons(form), (Texts{"Select Group", "Park/Page (default)", "Page", "Cancel"}));
    // Measures the ink of one colour in a tree row, after moving the row's rectangle from viewport
    // to form coordinates. It refers to the picture variable itself, so it must be used before
    // that is replaced by the next shot.
    const auto row = [&](QTreeWidget* tree, QTreeWidgetItem* item, QColor colour) {
        const QRect line = tree->visualItemRect(item).translated(tree->viewport()->mapTo(&form, QPoint(0, 0)));
        return InkIn(shot, line, colour);
    };
    QTreeWidget* tree = form.MessagesTreeView;
    const QColor text = tree->palette().color(QPalette::Text);
    QTreeWidgetItem* visitors = tree->topLevelItem(0);
    EXPECT_EQ(visitors->text(0).toStdString(), "Visitors");
    EXPECT_GT(row(tree, visitors, text), 10);
    EXPECT_GT(row(tree, visitors->child(0), text), 10);                                   // "At reception"
    // I2 was chosen above, so this row is measured by its highlight and not by its text.
    EXPECT_GT(row(tree, visitors->child(1), tree->palette().color(QPalette::Highlight)), 100);  // chosen
    EXPECT_EQ(tree->topLevelItem(1)->text(0).toStdString(), "Deliveries");
    EXPECT_GT(InkIn(shot, QRect(form.FreeFormatMsgMemo->viewport()->mapTo(&form, QPoint(0, 0)),
                                form.FreeFormatMsgMemo->viewport()->size()),
                    form.FreeFormatMsgMemo->palette().color(QPalette::Text)),
              20);

    // The reply to a page with a call: the phone's answer drawn, Take Call
    // the default, no Clear Call.
    call.PageResponse->ReplyType = "NOW";
    call.PageResponse->ReplyExtension = "2002";
    call.PageResponse->SenderName = "Operator 1";
    call.PageResponse->ReasonText = "Visitor at reception";
    TXMLMsgReplyForm reply(ctx_, services);
    reply.SetEnvironment(&call);
    reply.show();
    shot = Shot(reply, "page-reply.png");
    EXPECT_EQ(reply.windowTitle().toStdString(), "Message Response");
    EXPECT_GT(InkIn(shot, QRect(reply.XMLMsgReplyMemo->viewport()->mapTo(&reply, QPoint(0, 0)),
                                reply.XMLMsgReplyMemo->viewport()->size()),
                    reply.XMLMsgReplyMemo->palette().color(QPalette::Text)),
              100);
    // The captions are given without the ampersand that marks the shortcut key in the button's
    // text.
    EXPECT_EQ(NotDrawn(reply, shot, {"Take Call", "Close"}), Texts{});
    EXPECT_EQ(Buttons(reply), (Texts{"Take Call (default)", "Close"}));
    reply.hide();

    // The reply to a page sent without a call: Clear Call is there but
    // Close is the default, so Enter closes and leaves the page's entry.
    call.CallInstance = 4;
    call.PageResponse->ReplyType = "TEXT";
    call.PageResponse->ReplyText = "Busy";
    TXMLMsgReplyForm noCall(ctx_, services);
    noCall.SetEnvironment(&call);
    noCall.show();
    shot = Shot(noCall, "page-reply-without-call.png");
    EXPECT_EQ(NotDrawn(noCall, shot, {"Clear Call", "Close"}), Texts{});
    EXPECT_EQ(Buttons(noCall), (Texts{"Clear Call", "Close (default)"}));
    // Both recorders are emptied so that the last checks speak of the Enter key alone.
    requests.clear();
    window_.calls.clear();
    // The key goes to the dialog, and QDialog passes Enter on to its default button, here Close.
    QTest::keyClick(&noCall, Qt::Key_Return);
    EXPECT_FALSE(noCall.isVisible());
    EXPECT_EQ(noCall.result(), mrCancel);
    // Closing asks nothing of the services and posts nothing, so the page's entry is left as it
    // was.
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(window_.calls.empty());
}

}  // namespace
}  // namespace console
