// The speed dial and park devices panels as the main window's start-up binds
// them, against a fake server on loopback: the download's speed dials and
// park devices reach the panels through the runtime jobs, the speed dial
// sort and its header, widths across a restart, the dialog's and the delete
// action's requests and answers, directory drops, the park views against the
// settings, drops of a call on a park device and the park request it sends.
#include "console/dialogs/TSpeedDialForm.h"
#include "console/events/CallControl.h"
#include "console/events/LogonDownload.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TParkDevicesPanel.h"
#include "console/mainwindow/TSpeedDialPanel.h"
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/tests/LoggedOnWindowFixture.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TDeviceLists.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/TICDQueue.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TRegistryObject.h"
#include "console/model/TRuntimeEventsThread.h"

#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/NotesSpeedDialRequests.h"
#include "common/protocol/RecordChange.h"
#include "common/protocol/ServerFixedRecords.h"
#include "BrenvoTestPaths.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace console;
using console::testing::PumpUntil;
using console::testing::ReadLogs;

namespace {

// One prompt as the console asked it. Tests compare the caption and the start of the text, so both
// are kept apart.
struct TBox {
    std::string Caption, Text;
};

// Logs a window on at the fake server and answers its prompts without a person: each box is noted
// in `boxes` and answered with `answer`. Tests set `answer` before the action that asks, and count
// `boxes` after it. ParkPanelTest builds on the same set-up.
class SpeedDialParkPanelsTest : public console::testing::LoggedOnWindowFixture {
protected:
    SpeedDialParkPanelsTest() : LoggedOnWindowFixture("console_sdpark_") {}
    // The request handlers are in place before the log on starts, so a request the console sends
    // during or after it already meets its answer.
    void SetUp() override
    {
        LoggedOnWindowFixture::SetUp();
        // Data attached to calls (current and queued) is confirmed.
        for (uint16_t attach : {100, 94}) {
            // The answer repeats the InvokeId of the request, because that is how the console
            // pairs an answer with what it has outstanding.
            server.OnRequest(attach, [](const console::testing::TReceivedRecord& request) {
                std::string out;
                common::AppendConfirmation(out, static_cast<int32_t>(request.Header.InvokeId));
                return std::vector<std::string>{out};
            });
        }
        // Speed dial amendments are confirmed, deletions refused (code 3).
        server.OnRequest(190, [](const console::testing::TReceivedRecord& request) {
            std::string out;
            common::AppendConfirmation(out, static_cast<int32_t>(request.Header.InvokeId));
            return std::vector<std::string>{out};
        });
        server.OnRequest(191, [](const console::testing::TReceivedRecord& request) {
            std::string out;
            common::AppendFailure(out, static_cast<int32_t>(request.Header.InvokeId), 3);
            return std::vector<std::string>{out};
        });
        // A fatal failure inside StartLoggedOn only leaves that function; the macro carries it on,
        // so that SetUp ends here too and does not go on with a window that is not logged on.
        ASSERT_NO_FATAL_FAILURE(StartLoggedOn());
    }
    // Runs inside the console's own call for a prompt, so the box is in `boxes` as soon as the
    // action that asked has returned. A refusal that comes from the server arrives later and must
    // be waited for.
    int Answer(const TPromptRequest& r) override
    {
        boxes.push_back({r.Caption, r.Text});
        return answer;
    }

    TRegistryObject& Settings() { return *form->Context().G_Operator_Registry; }

    // The download's speed dial records, handed to the runtime jobs.
    void LoadSpeedDials(const std::vector<std::array<const char*, 5>>& rows)
    {
        // Only queues the download: the runtime jobs work it off later, so a caller has to pump
        // until the panel shows the expected number of lines before it looks at them.
        auto list = std::make_unique<TDownloadList>();
        for (const auto& r : rows) {
            TConfigDataRow row;
            row.Layout = common::DataRecordLayout(common::cdrSpeedDial);
            // The fields are the dial's reference, the owning agent's reference, number, name and
            // company, in that order. The row S2, AGT1, 100, Charlie, Alpha is thus the private
            // dial "Charlie" on 100 of agent AGT1.
            row.Record.Fields = {std::string(r[0]), std::string(r[1]), std::string(r[2]), std::string(r[3]),
                                 std::string(r[4])};
            list->Records.push_back(std::make_unique<TDownloadCopy<TConfigDataRow>>(row));
        }
        form->Context().RuntimeEvents->AddOfflineEvent(std::move(list), retSpeedDials, 0);
    }
    // The download's hunt devices: number, type, resource group.
    void LoadHuntDevices(const std::vector<std::array<const char*, 3>>& rows)
    {
        // Queued like the speed dials, so the effect shows only after pumping. A number given here
        // becomes a park device only if an internal device of that number was added beforehand.
        auto list = std::make_unique<TDownloadList>();
        for (const auto& r : rows) {
            TConfigFixedRow row;
            row.Layout = common::ServerFixedRecordLayout(common::sfrHuntDevice);
            // The reference is the number with a "D" before it, so device 7002 has the reference
            // D7002. A deletion pushed by the server names the device by that reference and not by
            // its number.
            row.Record.Fields = {std::string("D") + r[0], r[0], r[1], r[2], "", "", ""};
            list->Records.push_back(std::make_unique<TDownloadCopy<TConfigFixedRow>>(row));
        }
        form->Context().RuntimeEvents->AddOfflineEvent(std::move(list), retParkDevices, 0);
    }

    // The speed dials' names in list order.
    std::vector<std::string> Lines(QListWidget* list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i) {
            // The list item carries the speed dial as a plain void pointer, so the cast must name
            // the very type the panel stored. The pointer is good only while the dial is in the
            // panel's list; an item without one gives "?".
            const auto* dial = static_cast<const TSpeedDial*>(list->item(i)->data(Qt::UserRole).value<void*>());
            out.push_back(dial ? dial->Name : "?");
        }
        return out;
    }
    // The park list's texts (the device numbers).
    std::vector<std::string> Texts(QListWidget* list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
        return out;
    }
    QString Section(int i) { return form->SpeedDialHeaderControl->model()->headerData(i, Qt::Horizontal).toString(); }
    bool Marked(int i)
    {
        // The sort mark is the section's decoration icon. A section without one gives an empty
        // variant, which casts to a null icon and so counts as not marked.
        const QVariant icon = form->SpeedDialHeaderControl->model()->headerData(i, Qt::Horizontal, Qt::DecorationRole);
        return !qvariant_cast<QIcon>(icon).isNull();
    }

    // An internal contact with one extension, in the internal pane.
    TCustomDisplayObject* Person(const std::string& ref, const std::string& last, const std::string& number)
    {
        // The two properties are made on the first call alone, as P1 for FIRST_NAME and P2 for
        // LAST_NAME; a second person reuses them. That is why the last name is filed under P2
        // further down.
        TDirectory& dir = form->DirectoryPanels()->Directory();
        if (dir.Properties.Count() == 0) {
            int n = 0;
            for (const char* name : {"FIRST_NAME", "LAST_NAME"}) {
                auto property = std::make_unique<TContactProperty>();
                property->Ref = "P" + std::to_string(++n);
                property->Name = name;
                dir.Properties.Add(std::move(property));
            }
        }
        dir.Contacts->AddContact(std::make_unique<TContactDetails>(dir, ref));
        // The contact was moved into the directory, which owns it from then on, so it is looked up
        // again by its reference before it is filled.
        TContactDetails* details = dir.Contacts->FindContact(ref);
        details->Repository->ContactType = 1;
        dir.Contacts->UpdateContactItem(details, "P2", 1, last, ref + "L");
        dir.Contacts->AddContactNumber({ref + "N", ref, 1, number, ""});
        // The display object can be made only after the name and number are in place, since the
        // directory row is built from them. The first name stays unset, so the full name shown is
        // just the last name.
        dir.CreateDisplayObjects(nullptr, details->Repository.get(), false);
        return details->Repository->GetNumberOfType(1);
    }

    // The next record of a type the server got, decoded by `decode`.
    template <class T, class F>
    std::optional<T> Next(uint16_t type, F decode)
    {
        // Takes the record out of the server's queue, so a later check that nothing more was sent
        // is not misled by it. No record within the time and a record that does not decode both
        // give nullopt, and the caller's ASSERT_TRUE stops on either.
        auto r = server.NextRecordOf(type, std::chrono::seconds(30));
        T value;
        if (!r || !decode(r->Bytes, value)) return std::nullopt;
        return value;
    }

    std::vector<TBox> boxes;
    int answer = mrYes;
};

// Takes one download through each sort of the header, then through a deletion and the end of the
// session. The values are chosen so that number, name and company do not simply repeat the order
// in which the rows were loaded.
TEST_F(SpeedDialParkPanelsTest, DownloadedSpeedDialsAreSortedAndFollowDeletions)
{
    LoadSpeedDials({{{"S1", "", "300", "bravo", "Zulu"}},
                    {{"S2", "AGT1", "100", "Charlie", "Alpha"}},
                    {{"S3", "AGT9", "050", "Other's", ""}},
                    {{"S4", "", "200", "alpha", "Mike"}}});
    QListWidget* list = form->SpeedDialListBox;
    // Three lines from four records: S3 belongs to AGT9, while the operator logged on is AGT1. Its
    // number 050 would come first in the sort by number, so it would be noticed at once if it were
    // let in.
    ASSERT_TRUE(PumpUntil([&] { return list->count() == 3; }));
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"Charlie", "alpha", "bravo"}));  // by number
    EXPECT_EQ(Section(0), "[F6]");
    EXPECT_EQ(Section(1), "Number");
    EXPECT_EQ(Section(2), "Name");
    EXPECT_EQ(Section(3), "Company");
    EXPECT_TRUE(Marked(1));
    EXPECT_FALSE(Marked(2));

    // The header's signal is raised directly instead of clicking with a mouse. The names sort
    // without regard to case: alpha, bravo, Charlie. A plain byte comparison would put Charlie
    // first, as capital letters come before small ones.
    form->SpeedDialHeaderControl->sectionClicked(2);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"alpha", "bravo", "Charlie"}));
    EXPECT_TRUE(Marked(2));
    EXPECT_FALSE(Marked(1));
    // The sort's own section again: the list is not filled again.
    QListWidgetItem* first = list->item(0);
    // A refill would make new list items, so finding the same item in the first line shows that
    // the list was left alone.
    form->SpeedDialHeaderControl->sectionClicked(2);
    EXPECT_EQ(list->item(0), first);
    form->SpeedDialHeaderControl->sectionClicked(0);  // the key's section sorts nothing
    EXPECT_EQ(list->item(0), first);
    form->SpeedDialHeaderControl->sectionClicked(3);
    // The companies are Alpha, Mike and Zulu, which belong to Charlie, alpha and bravo in that
    // order.
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"Charlie", "alpha", "bravo"}));

    // The server deleted one; then the session's end empties the panel.
    form->ConsoleRoutines()->RecordChanges.EVT_ProcessRecordChangeEvent({45, 3, "S4", "", ""});
    // The sort by company still holds after the deletion: Alpha's Charlie stands before Zulu's
    // bravo. The panel's own list has two dials as well, so the other agent's S3 was not kept
    // there either.
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"Charlie", "bravo"}));
    EXPECT_EQ(form->SpeedDials().List().Count(), 2);
    form->GP_ClearDownAllListObjects();
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(form->SpeedDials().List().Count(), 0);

    QDir().mkpath(BRENVO_SCREENSHOTS);
    // The session's end emptied the panel, so it is filled again for the picture. The folder is
    // made first because saving an image does not create it.
    LoadSpeedDials({{{"S1", "", "300", "bravo", "Zulu"}}, {{"S2", "AGT1", "100", "Charlie", "Alpha"}}});
    ASSERT_TRUE(PumpUntil([&] { return list->count() == 2; }));
    form->resize(1200, 800);
    form->show();
    EXPECT_TRUE(form->SpeedDialPanel->grab().save(QString(BRENVO_SCREENSHOTS) + "/speed-dial-panel.png"));
}

// Dragging a column writes its width into the settings straight away, and the next window reads it
// back. Three different widths are used so that two columns mixed up would show.
TEST_F(SpeedDialParkPanelsTest, ColumnWidthsSurviveARestart)
{
    QHeaderView* header = form->SpeedDialHeaderControl;
    header->resizeSection(1, 71);  // Number
    header->resizeSection(2, 83);  // Name
    header->resizeSection(3, 97);  // Company
    EXPECT_EQ(Settings().SpeedDialPhoneNumberColumnWidth, 71);
    EXPECT_EQ(Settings().SpeedDialNameColumnWidth, 83);
    EXPECT_EQ(Settings().SpeedDialCompanyColumnWidth, 97);
    StopWindow();
    StartLoggedOn();
    // The header belonged to the window just stopped, so the pointer has to be fetched anew from
    // the new one.
    header = form->SpeedDialHeaderControl;
    EXPECT_EQ(header->sectionSize(0), 30);
    EXPECT_EQ(header->sectionSize(1), 71);
    EXPECT_EQ(header->sectionSize(2), 83);
    EXPECT_EQ(header->sectionSize(3), 97);
}

// Follows an added and a deleted speed dial from the action to the request and back to the
// server's answer, one confirmed and the other refused. Either answer must clear the invoke ID
// that marks the request as outstanding.
TEST_F(SpeedDialParkPanelsTest, DialogAndDeleteGoToTheServerAndFollowItsAnswers)
{
    LoadSpeedDials({{{"S1", "", "300", "Bravo", "Zulu"}}});
    ASSERT_TRUE(PumpUntil([&] { return form->SpeedDialListBox->count() == 1; }));
    TSpeedDialPanel& panel = form->SpeedDials();
    EXPECT_TRUE(panel.AddSpeedAction->isEnabled());
    // No line has been chosen yet, so there is nothing to edit; adding needs no line.
    EXPECT_FALSE(panel.EditSpeedDialAction->isEnabled());

    // Add: the dialog stays until the server confirms the amendment.
    bool filled = false;
    // Queued before the action is triggered, because the trigger stays inside the modal dialog
    // until that closes. The dialog's event loop then runs this function, which fills the fields
    // and presses OK. An ASSERT in here leaves just this function, and `filled` tells the test
    // whether its end was reached.
    QTimer::singleShot(0, form.get(), [&] {
        auto* dialog = dynamic_cast<TSpeedDialForm*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(panel.SpeedDialForm, dialog);
        dialog->NumberEdit->setText("400");
        dialog->NameEdit->setText("Delta");
        dialog->OkButtonClick();
        filled = true;
    });
    panel.AddSpeedAction->trigger();
    EXPECT_TRUE(filled);
    EXPECT_EQ(panel.SpeedDialForm, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Confirm Private Speed Dial");
    auto amended = Next<common::TSpeedDialRequest>(190, common::DecodeSpeedDialRequest);
    ASSERT_TRUE(amended);
    EXPECT_EQ(amended->Agent_Unique_Ref, "AGT1");
    EXPECT_EQ(amended->Name, "Delta");
    // The server's confirmation has been worked off by now: it is what closed the dialog and set
    // the outstanding ID back to 0.
    EXPECT_EQ(form->Context().G_InvokeIDs.SpeedDials, 0u);

    // Delete asks, sends, and shows the server's refusal.
    boxes.clear();
    form->SpeedDialListBox->setCurrentRow(0);
    EXPECT_TRUE(panel.DeleteSpeedDialAction->isEnabled());
    panel.DeleteSpeedDialAction->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Remove Speed Dial");
    EXPECT_EQ(boxes[0].Text, "Are you sure you want to remove this speed dial?");
    auto deleted = server.NextRecordOf(191, std::chrono::seconds(30));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->Bytes.substr(8, 2), "S1");
    // The first box is the question, the second the refusal. The refusal comes over the connection
    // after the action has returned, so it has to be pumped for.
    ASSERT_TRUE(PumpUntil([&] { return boxes.size() == 2; }));
    EXPECT_EQ(boxes[1].Text.rfind("Unable to delete speed dial.", 0), 0u);
    EXPECT_EQ(form->Context().G_InvokeIDs.DeleteSpeedDials, 0u);
    // No: nothing sent.
    answer = mrNo;
    panel.DeleteSpeedDialAction->trigger();
    // The deletion sent before was already taken from the queue, so a record found here could come
    // only from the action answered with No. The short wait is the price of proving that nothing
    // comes.
    EXPECT_FALSE(server.NextRecordOf(191, std::chrono::milliseconds(300)));
}

// Contacts dragged from the directory to the speed dials are checked against the existing dials
// before the operator is asked. The three contacts share the number 2100 and differ in their
// names, so the name decides which box appears.
TEST_F(SpeedDialParkPanelsTest, DirectoryEntriesDroppedBecomePrivateSpeedDials)
{
    LoadSpeedDials({{{"S1", "", "2100", "Smith", ""}}});
    ASSERT_TRUE(PumpUntil([&] { return form->SpeedDialListBox->count() == 1; }));
    Person("C1", "Smith", "2100");
    Person("C2", "SMITH", "2100");
    Person("C3", "Jones", "2100");
    TDirectoryPanel& internal = form->DirectoryPanels()->Internal();
    ASSERT_EQ(internal.Model->rowCount(), 3);
    auto select = [&](const std::string& last) {
        // ClearAndSelect drops the earlier choice, so one contact is selected at a time. The names
        // are compared exactly, since "Smith" and "SMITH" are two different rows here.
        for (int row = 0; row < internal.Model->rowCount(); ++row)
            if (internal.Model->Row(row)->GetFullName() == last)
                internal.View->selectionModel()->select(internal.Model->index(row, 1),
                                                        QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
    };
    TSpeedDialPanel& panel = form->SpeedDials();
    QWidget* view = form->InternalDirectoryListView;
    internal.View->selectionModel()->clearSelection();
    // With no contact selected there is nothing to drop, so the list refuses the drag.
    EXPECT_FALSE(panel.SpeedDialListBoxDragOver(view, -1));
    struct TCase {
        const char* Last;
        const char* Box;
        bool Sent;
    };
    // The existing dial is Smith on 2100. Smith on 2100 matches both and is refused for the
    // number. SMITH differs in case alone and is refused for the name, so names are compared
    // without regard to case there. Jones shares the number but not the name, and that is allowed.
    const TCase cases[] = {
        {"Smith", "This speed dial number is already being used.", false},
        {"SMITH", "This speed dial name is already being used.", false},
        {"Jones", "You are about to create a new private speed dial", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Last);
        boxes.clear();
        select(c.Last);
        ASSERT_TRUE(panel.SpeedDialListBoxDragOver(view, -1));
        panel.SpeedDialListBoxDragDrop(view, -1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text.rfind(c.Box, 0), 0u) << boxes[0].Text;
        if (!c.Sent) continue;
        auto sent = Next<common::TSpeedDialRequest>(190, common::DecodeSpeedDialRequest);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->Speed_Dials_Unique_Ref, "");
        EXPECT_EQ(sent->Agent_Unique_Ref, "AGT1");
        EXPECT_EQ(sent->Name, "Jones");
        EXPECT_EQ(sent->Number, "2100");
    }
    // No in the confirmation: nothing sent.
    answer = mrNo;
    // Jones is still selected from the last round, so this is the drop that was accepted before,
    // now answered with No.
    panel.SpeedDialListBoxDragDrop(view, -1);
    EXPECT_FALSE(server.NextRecordOf(190, std::chrono::milliseconds(300)));
}

// Adds four park devices, 7001 to 7004, in two resource groups and one without a group, with
// parking allowed in the settings.
class ParkPanelTest : public SpeedDialParkPanelsTest {
protected:
    void SetUp() override
    {
        SpeedDialParkPanelsTest::SetUp();
        Settings().AllowCallParking = true;
        for (const char* number : {"7001", "7002", "7003", "7004"}) {
            // The internal devices come before the download, which makes a park device only for a
            // number it finds among them. Both service flags are set, as a device with one of them
            // off counts as out of service.
            TInternalDevice* device = form->Context().InternalDevices->Add(std::make_unique<TInternalDevice>(number));
            device->InService1 = device->InService2 = true;
        }
        LoadHuntDevices({{{"7001", "6", "RG1"}}, {{"7002", "6", "RG1"}}, {{"7003", "6", "RG2"}},
                         {{"7004", "6", ""}}, {{"7099", "6", "RG1"}}, {{"7005", "5", ""}}});
        // Four of the six records become park devices: 7099 has no internal device and 7005 is not
        // of type 6. Waiting for this count also means the download has been worked off before a
        // test starts.
        ASSERT_TRUE(PumpUntil([&] { return Park().FullList().Count() == 4; }));
    }
    TParkDevicesPanel& Park() { return form->ParkDevices(); }
    // Gives nullptr for a number that is not in the full list. The device belongs to that list, so
    // the pointer must not be used after the device was deleted or the session was cleared down.
    TParkDevice* Device(const std::string& number)
    {
        const int i = Park().FullList().IndexOf(number);
        return i < 0 ? nullptr : Park().FullList().GetObject(i);
    }
    void View(int i)
    {
        // Triggering a disabled action does nothing in Qt, so it is enabled first; otherwise the
        // old view would stay and the test would compare the wrong lines.
        form->ParkDevices().CallParkViewActions[static_cast<size_t>(i)]->setEnabled(true);
        form->ParkDevices().CallParkViewActions[static_cast<size_t>(i)]->trigger();
    }
};

TEST_F(ParkPanelTest, ViewsFollowTheStatesTheSettingsAndTheCallsResourceGroup)
{
    // Only type 6 with an internal device is a park device; groups kept.
    EXPECT_EQ(Device("7099"), nullptr);
    EXPECT_EQ(Device("7005"), nullptr);
    ASSERT_NE(Park().ResourceGroup("RG1"), nullptr);
    // 7001 and 7002. The record for 7099 names RG1 too, but was dropped and so does not count in
    // the group.
    EXPECT_EQ(Park().ResourceGroup("RG1")->ParkDevices.Count(), 2);
    // With 7002 in state 2 and 7003 in state 3, the devices 7001 and 7004 keep the state they were
    // loaded with and make up view 1.
    Device("7002")->State = 2;
    Device("7003")->State = 3;
    QListWidget* list = form->ParkedDevicesList;
    struct TCase {
        int View;
        bool CallRelatedOnly;
        std::vector<std::string> Lines;
    };
    const TCase cases[] = {
        {0, false, {"7001", "7002", "7003", "7004"}},
        {1, false, {"7001", "7004"}},
        {2, false, {"7002"}},
        {3, false, {"7003"}},
        // Only call-related devices, no call: nothing, but the operator's own.
        {0, true, {}},
        {1, true, {}},
        {2, true, {"7002"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.View) + (c.CallRelatedOnly ? " related" : ""));
        // The setting is changed before the view is chosen, because the list is filled by the
        // view's action and follows the setting as it is at that moment.
        Settings().OnlyShowCallRelatedParkDevices = c.CallRelatedOnly;
        View(c.View);
        EXPECT_EQ(Texts(list), c.Lines);
    }
    // A call of resource group RG1 shows that group's devices.
    TCallObject call(form->Context().CallSequence);
    call.ResourceGroup = "RG1";
    // The setting still asks for call-related devices from the last case, so the view starts empty
    // and it is the call that brings in the lines of RG1.
    View(0);
    Park().GP_ProcessCallParkDisplay(&call);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"7001", "7002"}));
    Park().GP_ResetCallParkDisplay(&call);
    EXPECT_EQ(Park().CurrentList(), nullptr);
    EXPECT_TRUE(Texts(list).empty());
    // Not allowed to park: the list is never filled.
    Settings().OnlyShowCallRelatedParkDevices = false;
    Settings().AllowCallParking = false;
    list->clear();
    View(0);
    EXPECT_EQ(list->count(), 0);
    // A colleague's parked call gives its device a hint.
    Settings().AllowCallParking = true;
    Device("7003")->ParkedCall = &call;
    call.CLI = "01632960001";
    call.ParkedBy = "demo2";
    View(3);
    ASSERT_EQ(list->count(), 1);
    EXPECT_NE(list->item(0)->toolTip().indexOf("demo2"), -1);
    // The call lists' park hooks: a call-related list, and the call this
    // operator parked for someone.
    Settings().OnlyShowCallRelatedParkDevices = true;
    View(0);
    // The same display is now reached through the call lists' hooks instead of the panel itself.
    // Resetting it without a call empties the list just as resetting it with one does.
    form->CallPanels().ProcessCallParkDisplay(&call);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"7001", "7002"}));
    form->CallPanels().ResetCallParkDisplay(nullptr);
    EXPECT_TRUE(Texts(list).empty());
    Settings().OnlyShowCallRelatedParkDevices = false;
    call.CallForName = "Jo Smith";
    call.CallForExt = "2100";
    form->CallPanels().Lists().GP_AddorUpdateParkDevice(2, nullptr, &call, "7004");
    EXPECT_EQ(Park().LastCallParkedForEdit->text().toStdString(), call.GetCallForText());
    EXPECT_FALSE(Park().LastCallParkedForEdit->text().isEmpty());
    Park().SetLastParkLocation("7004");
    View(0);
    form->ParkDevicesPanel->show();
    form->resize(1200, 800);
    form->show();
    QDir().mkpath(BRENVO_SCREENSHOTS);
    EXPECT_TRUE(form->ParkDevicesPanel->grab().save(QString(BRENVO_SCREENSHOTS) + "/park-devices-panel.png"));
    // Both devices point at the call on the stack, 7003 by the assignment above and 7004 through
    // the update with its number. They are cleared before the session's end works through the
    // devices, so that nothing is left pointing at a call about to go.
    Device("7004")->ParkedCall = nullptr;
    Device("7003")->ParkedCall = nullptr;
    // The end of the session empties the list and the fields.
    Park().SetLastParkLocation("7001");
    form->GP_ClearDownAllListObjects();
    EXPECT_EQ(Park().FullList().Count(), 0);
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(Park().txtLastparkLocation->text().isEmpty());
}

// Walks through the rules that decide whether a call may be dropped on a park device, then makes
// one permitted drop and reads the request that goes to the server.
TEST_F(ParkPanelTest, ACallDroppedOnAFreeDeviceIsParkedThere)
{
    // The park request names a service queue as well as the device, so one must exist before the
    // call can be parked.
    auto* service = new TICDQueue;
    service->Reference = "SQ1";
    form->Context().ServiceQueues->AddObject("SQ1", service);
    form->ParkDevices().CallControlParkAction->setVisible(true);
    auto* call = new TCallObject(form->Context().CallSequence);
    call->IPCID = 55;
    call->CallStatus = 2;
    call->CallType = 1;
    call->CallCategory = 1;
    form->Context().CallMatchingList.AddCall(call);
    form->CallPanels().Lists().GP_UpdateCallDisplay(call, 0, form->CallPanels().CurrentBox());
    ASSERT_EQ(form->CurrentCallList->count(), 1);
    form->CurrentCallList->setCurrentRow(0);
    // 7004 is put in use and 7003 out of service. The full view still lists them, so the rows
    // below are 0 for 7001, 2 for 7003 and 3 for 7004.
    Device("7004")->State = 2;
    Device("7003")->Device->InService2 = false;
    View(0);
    QListWidget* list = form->ParkedDevicesList;
    ASSERT_EQ(Texts(list), (std::vector<std::string>{"7001", "7002", "7003", "7004"}));
    struct TCase {
        int Row;
        bool Ctrl, OneKey, Accepted;
    };
    const TCase cases[] = {
        {0, false, false, true},   // free: Park Call
        {3, false, false, false},  // in use
        {2, false, false, false},  // out of service
        {0, true, false, false},   // Ctrl asks for a personal park, not enabled
        {0, true, true, true},     // one key: Ctrl parks with Park Call
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Row);
        Settings().OneKeyPersonalCallPark = c.OneKey;
        EXPECT_EQ(Park().ParkedDevicesListDragOver(form->CurrentCallList, c.Row, c.Ctrl), c.Accepted);
    }
    // A line from the hold list is refused even on a free device that takes a current call.
    EXPECT_FALSE(Park().ParkedDevicesListDragOver(form->HoldQueueList, 0, false));
    Settings().OneKeyPersonalCallPark = false;
    // The loop ended with Ctrl held, and the drop itself is given no Ctrl argument. The plain drag
    // is therefore repeated right before the drop, in the order a real drag follows.
    ASSERT_TRUE(Park().ParkedDevicesListDragOver(form->CurrentCallList, 0, false));
    Park().ParkedDevicesListDragDrop(form->CurrentCallList, 0);
    auto park = server.NextRecordOf(126, std::chrono::seconds(30));
    ASSERT_TRUE(park);
    // The park device chosen and its resource group, for the service queue.
    EXPECT_EQ(park->Bytes.substr(8, 3), "SQ1");
    // The device number stands at offset 69 and its resource group at 120, behind the service
    // queue at 8. Row 0 is 7001, which the download filed in RG1.
    EXPECT_EQ(park->Bytes.substr(69, 4), "7001");
    EXPECT_EQ(park->Bytes.substr(120, 3), "RG1");
    form->GP_ClearDownAllListObjects();
}

// The window's one loader of the hunt device download feeds the panel: a
// download given again (and a device that moved group) still shows each
// device once; a device deleted at the server leaves its line, its group and
// its internal device; the end of the session frees the rest.
TEST_F(ParkPanelTest, DownloadedDevicesShowOnceAndFollowTheServer)
{
    QListWidget* list = form->ParkedDevicesList;
    ASSERT_TRUE(PumpUntil([&] { return list->count() == 4; }));
    LoadHuntDevices({{{"7001", "6", "RG2"}}, {{"7002", "6", "RG1"}}, {{"7003", "6", "RG2"}}, {{"7004", "6", ""}}});
    // The number of devices stays at four through the second download and would not show when it
    // is done. The move of 7001 does: RG2 then holds it beside 7003.
    ASSERT_TRUE(PumpUntil([&] {
        const TICDResourceGroup* moved = Park().ResourceGroup("RG2");
        return moved && moved->ParkDevices.Count() == 2;
    }));
    EXPECT_EQ(Park().FullList().Count(), 4);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"7001", "7002", "7003", "7004"}));
    ASSERT_NE(form->DeviceLists(), nullptr);
    // The addresses are compared, not the contents: the window's device lists and the panel must
    // work on one and the same group, or a change made through one would not reach the other.
    EXPECT_EQ(&form->DeviceLists()->ResourceGroups.at("RG1")->ParkDevices, &Park().ResourceGroup("RG1")->ParkDevices);
    EXPECT_EQ(Park().ResourceGroup("RG1")->ParkDevices.Count(), 1);
    EXPECT_EQ(Device("7001")->Device->ResourceGroupRef, "RG2");

    // Deleted at the server (by its device reference).
    TInternalDevice* device = Device("7002")->Device;
    server.Push(common::EncodeRecordChange(common::RecordChangeOf("D7002", "PARK", "", 12, 1, common::ICDDS_DELETE)));
    ASSERT_TRUE(PumpUntil([&] { return list->count() == 3; }));
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"7001", "7003", "7004"}));
    EXPECT_EQ(device->ParkDevice, nullptr);
    EXPECT_FALSE(form->CallPanels().Lists().GP_IsParkDevice("7002"));
    // The group itself stays when its last device leaves; it goes at the end of the session.
    EXPECT_EQ(Park().ResourceGroup("RG1")->ParkDevices.Count(), 0);

    // The session ends while a call-related list is shown: lines, groups,
    // devices and the internal devices they pointed at all go.
    Settings().OnlyShowCallRelatedParkDevices = true;
    TCallObject call(form->Context().CallSequence);
    call.ResourceGroup = "RG2";
    Park().GP_ProcessCallParkDisplay(&call);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"7001", "7003"}));
    form->GP_ClearDownAllListObjects();
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(Park().CurrentList(), nullptr);
    EXPECT_EQ(Park().ResourceGroup("RG2"), nullptr);
    EXPECT_EQ(Park().FullList().Count(), 0);
    EXPECT_EQ(form->Context().InternalDevices->Find("7001"), nullptr);
    // A call event's park on a port the download did not name makes its
    // device, shown in the full list; a known device's park is filed in
    // its resource group.
    Settings().OnlyShowCallRelatedParkDevices = false;
    // The clear-down removed the internal devices too, so 7009 is unknown on both sides. The
    // update has to make the internal device and the park device and link them.
    form->CallPanels().Lists().GP_AddorUpdateParkDevice(1, nullptr, nullptr, "7009");
    ASSERT_NE(Device("7009"), nullptr);
    EXPECT_EQ(form->Context().InternalDevices->Find("7009")->ParkDevice, Device("7009"));
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"7009"}));
    form->Context().InternalDevices->Add(std::make_unique<TInternalDevice>("7010"))->ResourceGroupRef = "RG3";
    form->CallPanels().Lists().GP_AddorUpdateParkDevice(1, nullptr, nullptr, "7010");
    // RG3 came with no download either: it is made when the first device that names it is filed.
    ASSERT_NE(Park().ResourceGroup("RG3"), nullptr);
    EXPECT_EQ(Park().ResourceGroup("RG3")->ParkDevices.IndexOfObject(Device("7010")), 0);
}

}  // namespace

namespace {

// Reads a number out of the raw record as the signed value the console uses for call IDs and
// lengths.
int32_t Int32(const std::string& record, size_t offset)
{
    return static_cast<int32_t>(common::GetUInt32(record, offset));
}

// While a consultation has met a busy number, camp-on works on the call that was to be
// transferred, not on the line selected in the list. Its details are attached one by one, and
// flags on the call tell later events to finish the transfer.
TEST_F(SpeedDialParkPanelsTest, CamponMarksTheBusyConsultationsCallForABlindTransfer)
{
    TConsoleContext& ctx = form->Context();
    TCallObject* held = nullptr;
    for (int32_t id : {61, 62}) {
        auto* call = new TCallObject(ctx.CallSequence);
        call->IPCID = id;
        call->CallStatus = 2;
        ctx.CallMatchingList.AddCall(call);
        form->CallPanels().Lists().GP_UpdateCallDisplay(call, 0, form->CallPanels().CurrentBox());
        // The first call, 61, is the one to be transferred; 62 merely stands in the list beside
        // it.
        if (!held) held = call;
    }
    held->XFerToDisplayNo = "2200";
    held->XFerToDialledNo = "92200";
    TIPCallEvents& events = form->ConsoleRoutines()->CallEvents;
    QAction* campon = form->NamedAction("CallControlCamponAction");
    ASSERT_NE(campon, nullptr);
    campon->setEnabled(true);
    // No busy consultation: nothing.
    campon->trigger();
    EXPECT_FALSE(server.NextRecordOf(100, std::chrono::milliseconds(300)));

    events.G_BusyTransferObj = held;
    form->InternalDialingBox->setText(QString::fromStdString(ctx.Texts.strBUSY_CAPTION));
    campon->trigger();
    const std::vector<std::pair<std::string, std::string>> expected = {{"Console_DataAddedBy", "AGT1"},
                                                                       {"Console_TransferToDisplayExt", "2200"},
                                                                       {"Console_TransferToDialledNumber", "92200"},
                                                                       {"Console_CallForName", ""},
                                                                       {"Console_CallReason", "Campon"}};
    // The attachments are checked in the order they are sent, so a changed order fails as much as
    // a changed value. The call's ID is at offset 60.
    for (const auto& [label, data] : expected) {
        auto r = server.NextRecordOf(100, std::chrono::seconds(30));
        ASSERT_TRUE(r);
        EXPECT_EQ(Int32(r->Bytes, 60), 61);
        const std::string packet = r->Bytes;
        EXPECT_EQ(packet.substr(80, Int32(packet, 76)), label);
        // Label and data each follow their own length. "Console_DataAddedBy" has 19 characters, so
        // 19 stands at offset 76 and the label at 80; the data's length is then at 99 and "AGT1"
        // starts at 103.
        const size_t at = 80 + static_cast<size_t>(Int32(packet, 76));
        EXPECT_EQ(packet.substr(at + 4, Int32(packet, at)), data);
    }
    EXPECT_TRUE(held->PerformBlindXFer);
    EXPECT_TRUE(held->PerformCampon);
    EXPECT_TRUE(held->AutoRetrieve);
    EXPECT_TRUE(held->EndedByConsole);
    EXPECT_TRUE(form->InternalDialingBox->text().isEmpty());

    // Without the consultation and not connected: only the box is emptied.
    held->EndedByConsole = false;
    held->CallStatus = 1;
    form->InternalDialingBox->setText("2200");
    campon->trigger();
    EXPECT_TRUE(form->InternalDialingBox->text().isEmpty());
    EXPECT_TRUE(held->PerformCampon);
    EXPECT_FALSE(held->EndedByConsole);
    // Connected with a dialled destination: blind transferred as a camp-on.
    held->CallStatus = 2;
    // The dialling box was emptied by the trigger before, so the destination left is the one kept
    // on the call itself.
    form->CurrentCallList->setCurrentRow(0);
    campon->trigger();
    EXPECT_FALSE(held->PerformCampon);
    EXPECT_TRUE(held->EndedByConsole);
    // A plain pointer to a call in the lists, so it is reset before the clear-down empties them.
    events.G_BusyTransferObj = nullptr;
    form->GP_ClearDownAllListObjects();
}

}  // namespace

namespace {

// The same call is parked twice for the same contact, first as a personal park and then as an
// ordinary one. Running them in this order also shows that the contact kept by the first is
// cleared by the second.
TEST_F(ParkPanelTest, APersonalParkCarriesTheContactItIsFor)
{
    auto* service = new TICDQueue;
    service->Reference = "SQ1";
    form->Context().ServiceQueues->AddObject("SQ1", service);
    auto* call = new TCallObject(form->Context().CallSequence);
    call->IPCID = 56;
    call->CallStatus = 2;
    form->Context().CallMatchingList.AddCall(call);
    TCallControl& commands = form->ConsoleRoutines()->Messages.Commands;
    for (bool personal : {true, false}) {
        SCOPED_TRACE(personal);
        // The first park may have marked the call as being held, so the mark is taken off to give
        // the second one the same start.
        call->HoldRequested = false;
        commands.CC_ParkCall("2100", "Jo Smith", call, personal, false, {"CON9", "7002", "RG1"});
        EXPECT_EQ(call->ParkForHdrRef, personal ? "CON9" : "");
        std::vector<std::string> labels;
        // Reads what the server got in order, up to the park request. Attached data counts only if
        // it came before that request, so a contact sent too late would fail the test. Records of
        // other types are passed over.
        for (;;) {
            auto r = server.NextRecord(std::chrono::seconds(30));
            ASSERT_TRUE(r);
            if (r->Header.RecordType == 126) {
                EXPECT_EQ(r->Bytes.substr(69, 4), "7002");
                break;
            }
            if (r->Header.RecordType != 100) continue;
            const std::string& p = r->Bytes;
            labels.push_back(p.substr(80, Int32(p, 76)));
        }
        const bool carried =
            std::find(labels.begin(), labels.end(), "Console_ParkForHdrRef") != labels.end();
        EXPECT_EQ(carried, personal);
    }
    form->GP_ClearDownAllListObjects();
}

// Two paths that write to the log are run with logging on, and the lines are then looked for in
// the files. The log is configured from the settings, so these must be set before it is configured
// and opened.
TEST_F(SpeedDialParkPanelsTest, PageResponseViewAndSpeedDialRequestsAreLogged)
{
    TConsoleContext& ctx = form->Context();
    Settings().LoggingOn = true;
    Settings().SetGeneralLogLocation((dir_ / "logs").string());
    std::filesystem::create_directories(dir_ / "logs");
    ctx.Log.Configure(Settings().LogSettings());
    ctx.Log.OpenLogs();
    LoadSpeedDials({{{"S1", "", "300", "Bravo", "Zulu"}}});
    ASSERT_TRUE(PumpUntil([&] { return form->SpeedDialListBox->count() == 1; }));
    form->SpeedDialListBox->setCurrentRow(0);
    form->SpeedDials().DeleteSpeedDialActionExecute();
    ASSERT_TRUE(server.NextRecordOf(191, std::chrono::seconds(30)));

    auto* call = new TCallObject(ctx.CallSequence);
    call->IPCID = 81;
    call->CallStatus = 2;
    ctx.CallMatchingList.AddCall(call);
    form->CallPanels().Lists().GP_UpdateCallDisplay(call, 0, form->CallPanels().CurrentBox());
    form->CurrentCallList->setCurrentRow(0);
    // The action works for the control named here, which a menu would normally have set. It is
    // taken back afterwards so that it does not affect a later action.
    form->ActionComponent = form->CurrentCallList;
    form->CallListsController().ViewPageResponseActionExecute();
    form->ActionComponent = nullptr;
    ctx.Log.CloseLogs();
    const std::string log = ReadLogs(dir_ / "logs");
    EXPECT_NE(log.find("\"TConsoleForm.DeleteSpeedDialActionExecute\",\"ICDDeleteSpeedDials(S1)\""), std::string::npos);
    // The request is logged on two lines. The second is matched only up to the dash, since what
    // follows it is not fixed by the test.
    EXPECT_NE(log.find("\"TConsoleForm.DeleteSpeedDialActionExecute\",\"ICDDeleteSpeedDials - "), std::string::npos);
    EXPECT_NE(log.find("\"ViewPageResponseActionExecute\",\"WM_SHOWXMLMSGFORM\""), std::string::npos);
    form->GP_ClearDownAllListObjects();
}

}  // namespace

namespace {

// Paging takes the number from the dialling box and passes a contact along only if the number
// leads to one whose device is in service. What was passed is read from the log line.
TEST_F(SpeedDialParkPanelsTest, PageOpensThePagingDialogForTheNumberAndItsContact)
{
    TConsoleContext& ctx = form->Context();
    Settings().LoggingOn = true;
    Settings().SetGeneralLogLocation((dir_ / "logs").string());
    std::filesystem::create_directories(dir_ / "logs");
    ctx.Log.Configure(Settings().LogSettings());
    ctx.Log.OpenLogs();
    TCustomDisplayObject* person = Person("C1", "Smith", "2100");
    ASSERT_NE(person, nullptr);
    TInternalDevice* device = form->DirectoryPanels()->Directory().LinkDevice(person);
    ASSERT_NE(device, nullptr);
    device->InService1 = device->InService2 = true;
    struct TCase {
        const char* Typed;
        const char* Logged;
    };
    // The dash is removed before the lookup, so "21-00" finds Smith on 2100. No contact has 2999,
    // but the number is still paged.
    const TCase cases[] = {
        {"21-00", "\"Number:2100\",\"Contact:Yes\""},
        {"2999", "\"Number:2999\",\"Contact:No\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        form->InternalDialingBox->setText(c.Typed);
        form->CallListsController().CallControlPageActionExecute();
        EXPECT_TRUE(form->InternalDialingBox->text().isEmpty());
        EXPECT_NE(ReadLogs(dir_ / "logs").find(std::string("\"CallControlPageActionExecute\",\"WM_PAGEACTION\",") +
                                               c.Logged),
                  std::string::npos);
    }
    // Out of service: the number goes without its contact.
    device->InService2 = false;
    form->InternalDialingBox->setText("2100");
    form->CallListsController().CallControlPageActionExecute();
    ctx.Log.CloseLogs();
    // The first case logged 2100 with "Contact:Yes", so this line can come only from the call made
    // after the device went out of service.
    EXPECT_NE(ReadLogs(dir_ / "logs").find("\"Number:2100\",\"Contact:No\""), std::string::npos);
}

}  // namespace

namespace {

// Re-establish does different things for different calls: a held entry is completed to its old
// destination, and a connected call that came back from a park is parked again. The reason kept on
// the call decides which.
TEST_F(SpeedDialParkPanelsTest, ReEstablishCompletesAHeldEntryOrParksACallAgain)
{
    TConsoleContext& ctx = form->Context();
    auto* service = new TICDQueue;
    service->Reference = "SQ1";
    ctx.ServiceQueues->AddObject("SQ1", service);
    auto* held = new TCallObject(ctx.CallSequence);
    held->IPCID = 71;
    held->ServiceQCall = true;
    held->XFerToDialledNo = "2200";
    ctx.ServiceQueues->Calls.push_back(held);
    form->CallPanels().Lists().GP_UpdateHeldCallDisplay(held, 0);
    ASSERT_EQ(form->HoldQueueList->count(), 1);
    form->HoldQueueList->setCurrentRow(0);
    // A busy transfer turns into a camp-on when set so; else a transfer.
    struct TCase {
        const char* Reason;
        bool AutoCampon;
        int32_t Type;
    };
    const TCase cases[] = {{"Transfer Failed", false, ICDCC_TYPE_TRANSFER}, {"Transfer Busy", true, ICDCC_TYPE_CAMPON}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Reason);
        held->ServiceQReason = c.Reason;
        Settings().AutoCamponReEstablish = c.AutoCampon;
        form->CallListsController().CallControlReEstablishActionExecute();
        if (c.AutoCampon) {
            // Turning the busy transfer into a camp-on also changes the reason on the queued call.
            // The server is told of that by attached data of type 94, and the console's own copy
            // changes with it.
            auto attach = server.NextRecordOf(94, std::chrono::seconds(30));
            ASSERT_TRUE(attach);
            EXPECT_NE(attach->Bytes.find("Console_CallReason"), std::string::npos);
            EXPECT_EQ(held->ServiceQReason, "Campon");
        }
        // The completion goes once the posted message has run.
        std::optional<console::testing::TReceivedRecord> completion;
        // The completion is sent from a message posted to this thread, so the event loop has to
        // run before it can go. The server is therefore asked without waiting on every turn; one
        // long wait would hold up the very message it waits for.
        ASSERT_TRUE(PumpUntil([&] {
            completion = server.NextRecordOf(123, std::chrono::milliseconds(0));
            return completion.has_value();
        }));
        EXPECT_EQ(Int32(completion->Bytes, 20), 71);
        EXPECT_EQ(Int32(completion->Bytes, 24), c.Type);
        EXPECT_NE(completion->Bytes.find("2200"), std::string::npos);
        // No confirmation is given in this test, so the request would stay outstanding. It is
        // cleared by hand to let the next case start afresh.
        ctx.G_InvokeIDs.CallCompletion = 0;
    }

    // A connected call that came back from a park is parked again, for
    // the same person.
    form->GP_ClearDownAllListObjects();
    // The clear-down also emptied the service queues, and parking needs one, so it is made again.
    auto* serviceAgain = new TICDQueue;
    serviceAgain->Reference = "SQ1";
    ctx.ServiceQueues->AddObject("SQ1", serviceAgain);
    Settings().AllowCallParking = true;
    auto* call = new TCallObject(ctx.CallSequence);
    call->IPCID = 72;
    call->CallStatus = 2;
    call->ServiceQReason = "Parked";
    call->CallForExt = "2100";
    call->ParkForHdrRef = "CON9";
    ctx.CallMatchingList.AddCall(call);
    form->CallPanels().Lists().GP_UpdateCallDisplay(call, 0, form->CallPanels().CurrentBox());
    form->CurrentCallList->setCurrentRow(0);
    form->CallListsController().CallControlReEstablishActionExecute();
    bool forWhom = false;
    // Reads on to the park request and notes on the way whether the contact CON9 was attached to
    // the call. Data that came after the request would not be seen.
    for (;;) {
        auto r = server.NextRecord(std::chrono::seconds(30));
        ASSERT_TRUE(r);
        if (r->Header.RecordType == 126) break;
        if (r->Header.RecordType == 100 && r->Bytes.find("Console_ParkForHdrRef") != std::string::npos)
            forWhom = r->Bytes.find("CON9") != std::string::npos;
    }
    EXPECT_TRUE(forWhom);
    form->GP_ClearDownAllListObjects();
}

}  // namespace

namespace {

// A held transfer that failed for an invalid destination is re-established:
// the console marks it as its own, clears the failure cause for the fresh
// try, and the line leaves the held list only once the server confirms the
// completion; with "Auto Minimize" the window then gets out of the way.
// A camp-on kept on show stays through the same confirmation.
TEST_F(SpeedDialParkPanelsTest, ReEstablishedEntryLeavesTheHeldListOnceTheCompletionIsConfirmed)
{
    TConsoleContext& ctx = form->Context();
    auto* service = new TICDQueue;
    service->Reference = "SQ1";
    ctx.ServiceQueues->AddObject("SQ1", service);
    Settings().AutoMinimize = true;
    struct TCase {
        const char* Reason;
        bool ShowCampons;   // "Display Camped On Calls"
        bool LeavesList;
        int32_t Cause;      // FirstCallCause after the re-establish
    };
    // All three start with cause 15. A transfer tried again gets -1, while a camp-on keeps its 15
    // whether or not camped-on calls are shown. The setting changes only whether the line leaves.
    const TCase cases[] = {
        {"Transfer", false, true, -1},
        {"Campon", false, true, 15},
        {"Campon", true, false, 15},
    };
    int32_t id = 80;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Reason) + (c.ShowCampons ? ", shown" : ""));
        Settings().DisplayCampedOnCalls = c.ShowCampons;
        auto* held = new TCallObject(ctx.CallSequence);
        held->IPCID = ++id;
        held->ServiceQCall = true;
        held->CallData = 27;
        held->FirstCallCause = 15;
        held->ServiceQReason = c.Reason;
        held->XFerToDialledNo = "2200";
        ctx.ServiceQueues->Calls.push_back(held);
        form->CallPanels().Lists().GP_UpdateHeldCallDisplay(held, 0);
        ASSERT_EQ(form->HoldQueueList->count(), 1);
        form->HoldQueueList->setCurrentRow(0);
        // A case whose line leaves the list ends with the window minimized, so it is brought back
        // for the check at the end of the next one.
        form->showNormal();

        form->CallListsController().CallControlReEstablishActionExecute();
        EXPECT_TRUE(held->EndedByConsole);
        // Whether the line will leave is settled when the operator acts and kept on the call; the
        // confirmation later just carries it out.
        EXPECT_EQ(held->CompleteOnReturn, c.LeavesList);
        EXPECT_EQ(held->FirstCallCause, c.Cause);
        std::optional<console::testing::TReceivedRecord> completion;
        ASSERT_TRUE(PumpUntil([&] {
            completion = server.NextRecordOf(123, std::chrono::milliseconds(0));
            return completion.has_value();
        }));
        EXPECT_EQ(Int32(completion->Bytes, 20), held->IPCID);
        // Asked, not yet confirmed: the line is still there.
        QApplication::processEvents();
        EXPECT_EQ(form->HoldQueueList->count(), 1);

        // The confirmation is made by hand with the InvokeId of the completion, which lets the
        // test look at the list between request and answer. With another ID the console could not
        // match it and the wait below would run out.
        std::string confirmation;
        common::AppendConfirmation(confirmation, static_cast<int32_t>(completion->Header.InvokeId));
        server.Push(confirmation);
        ASSERT_TRUE(PumpUntil([&] { return ctx.G_InvokeIDs.CallCompletion == 0; }));
        EXPECT_EQ(ctx.G_InvokeIDs.CallCompletionID, -1);
        EXPECT_EQ(form->HoldQueueList->count(), c.LeavesList ? 0 : 1);
        // Auto Minimize is on in all three cases, yet the window stays up when the camp-on remains
        // on show.
        EXPECT_EQ(form->isMinimized(), c.LeavesList);
        form->GP_ClearDownAllListObjects();
        // The clear-down took the service queue along with the held call, so the next case gets a
        // new one under the same reference.
        auto* again = new TICDQueue;
        again->Reference = "SQ1";
        ctx.ServiceQueues->AddObject("SQ1", again);
    }
}

}  // namespace
