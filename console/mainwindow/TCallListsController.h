// The call lists' controller: the call-control actions on the operator's own
// calls (answer, clear, transfer, hold, retrieve, conference, camp-on, page,
// re-establish, record, the busy-lamp answer and clear), the queued, current,
// held and queues lists' pop-up menus with the current calls' "Retrieved
// Call Options" sub-menu, the drop of a current call on a queue, the
// emergency dialog of the queues panel, and the deferred window messages of
// the hold notes, the salutation and paging. Requests go to the server, or
// under call control through the CTI driver to the driver.
// The lists themselves, their lines and drop rules are TCallListPanels'; the
// window lays the panels out and routes the server's events and its posted
// messages here. The paging dialogs it opens are held here while they show
// (PagingForm, XMLMsgReplyForm), so that the server's events reach them.
// Made by the window once its named actions exist, freed before the window's
// lists and actions; its connections and its menu filter go with it. Main
// thread only; fires no events.
#pragma once

#include "console/dialogs/TPagingServices.h"

#include <QObject>

#include <cstdint>
#include <string>

class QMenu;
class QWidget;

namespace console {

class TCallObject;
class TConsoleForm;
class TCustomDisplayObject;
struct TConsoleContext;
class TPagingForm;
class TXMLMsgReplyForm;

class TCallListsController final : public QObject {
public:
    explicit TCallListsController(TConsoleForm& form);
    ~TCallListsController() override;

    // Answer: answers an alerting selected current call, retrieves a held one.
    void CallControlAnswerActionExecute();
    // Clear: ends the selected held entry through the service queue, else
    // clears the selected current call unless its transfer is pending.
    void CallControlClearActionExecute();
    // Complete transfer: joins the held call of a consultation to the
    // selected (consultation) call, or clears the unanswered consultation so
    // that the held call is transferred blind with recall.
    void CallControlTransferActionExecute();
    // Call and Consult: the selected speed dial's or directory entry's
    // number goes to the dial processing; Consult consults at once.
    void CallControlCallActionExecute();
    void CallControlConsultActionExecute();
    // Retrieve: takes the selected held call, or the call parked on the
    // selected park device by this operator, back from the service queue.
    // The list is the one that ran the action, else the park list when it
    // has the focus, else the held list when it has lines, else the park list.
    void CallControlRetrieveActionExecute();
    // Hold: the selected current call to the service queue, for the
    // selected directory entry when there is one.
    void CallControlHoldActionExecute();
    // Toggle: swaps the held and the connected call of a consultation.
    void CallControlToggleActionExecute();
    // Conference: joins the consultation call and the held call.
    void CallControlConferenceActionExecute();
    // Camp-on of the busy consultation's call: marked for a blind transfer
    // with camp-on while the busy consultation is up (which is cleared),
    // else blind transferred as a camp-on when connected.
    void CallControlCamponActionExecute();
    // View page response: the reply form of the selected held or current
    // call (by its id, WM_SHOWXMLMSGFORM).
    void ViewPageResponseActionExecute();
    // Page: the paging dialog (WM_PAGEACTION) for the number typed, the
    // selected call's page or call-for number, or the selected entry; the
    // entry goes with it when its extension can take a page.
    void CallControlPageActionExecute();
    // Re-establish: the selected held entry completed again from the
    // service queue (transfer, camp-on or page), or the selected connected
    // call held, parked, paged or transferred again by its reason.
    void CallControlReEstablishActionExecute();
    // Record: asks the server to record the selected current call.
    void CallControlRecordActionExecute();
    // Busy-lamp clear: clears the first connected or alerting current call
    // to the number of the focused directory's selected entry.
    void BLFClearActionExecute();
    // Busy-lamp answer: the call ringing at the selected internal entry's
    // telephone is picked up at the operator's (group pick-up), when the
    // internal directory holds the focus.
    void CallControlBLFAnswerActionExecute();
    // Hold with notes: the hold dialog, after the presence warning.
    void CallControlHoldWithNotesActionExecute();
    // Start conference: adds the dialled (or the selection's) number to
    // the selected current call as a conference.
    void CallControlStartConferenceActionExecute();
    // Transfer to voicemail: the only current call goes to the voicemail
    // of its party (or of the selected entry).
    void CallControlTransferToVoicemailActionExecute();
    // Hold details: the selected held call's notes in the hold dialog; a
    // change is kept and attached to the queued call.
    void HoldDetailsActionExecute();
    // Blind transfer: the selected current call to the selected speed
    // dial's or entry's number, else to its own party's, through the
    // window's blind-transfer message.
    void BlindTransferActionExecute();
    // Emergency...: the emergency dialog, modally.
    void EmergencyActionExecute();

    // The selected current line's call, none without one.
    TCallObject* SelectedCurrentCall() const;
    // The directory entry of the selected current call's number (the
    // call-for extension, else the transfer display number), or none.
    TCustomDisplayObject* SelectedCallEntry(std::string* number) const;
    // A line dragged from `source` (a list of the window) over the current
    // calls, the held calls or the line `row` of the queues list: whether it
    // may be dropped there now (false for any other target), and the drop:
    // onto the current calls a queued call is answered, a held or parked
    // call retrieved, a ringing internal extension picked up; onto the held
    // calls the current call is held; onto a queue the current call is
    // transferred blind to the queue's number (consulted, then completed).
    bool DragOver(QWidget* target, QWidget* source, int row);
    void DragDrop(QWidget* target, QWidget* source, int row);

    // The current calls menu's "Retrieved Call Options" sub-menu, set up
    // for the selected current call's contact (run as the menu opens).
    void SetupContactCallState();
    QMenu* RetrievedCallMenu() const { return retrievedCallMenu_; }

    // The paging and page reply dialogs while they show (event processing
    // ends them); cleared before they are freed.
    TPagingForm* PagingForm = nullptr;
    TXMLMsgReplyForm* XMLMsgReplyForm = nullptr;

    // The paging dialogs' services, bound to the window's routines.
    TPagingServices PagingServices();
    // A message the window posted to itself that belongs to the call lists
    // (the hold notes, the salutation, the page reply, park and page, a
    // reply's routing, the paging dialog); false for any other message.
    bool HandleMessage(uint32_t message, intptr_t wParam);
    // The paging and reply dialogs forget a call that ends; a clear-down
    // ends them.
    void PagingCallEnding(int32_t ipCallId);
    void ClosePagingDialogs();
    // The session's lines leave the queued, current and held lists (before
    // the calls they show go); no queue stays displayed.
    void ClearDown();

protected:
    // Before a call list's pop-up menu opens, its actions follow the
    // selected line.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ConnectActions();
    void BuildListMenus();
    void CreateContactCallMenuItems();
    // 1042: the hold dialog for the selected current call; OK holds it
    // with the notes entered.
    // 1042: `entry` the directory entry the call is held for, or 0.
    void WMHoldNotesAction(intptr_t entry);
    // The directory entry a message names, when the directory still holds it.
    TCustomDisplayObject* DirectoryEntryOf(intptr_t entry) const;
    // 1032, 1036, 1038, 1039 and 1041: the salutation, the page reply, the
    // park for a page, a reply's routing and the paging dialog.
    void WMSHOWSALUTATIONFORM(intptr_t filter);
    void WMSHOWXMLMSGFORM(int32_t ipCallId);
    void WMPARKNPAGE(int32_t ipCallId);
    void WMPROCESSPAGERESPONSE(int32_t ipCallId);
    void WMPageAction(intptr_t entry);
    // The only current call, when it is the call of the id; logs why not.
    TCallObject* OnlyCurrentCall(const char* handler, int32_t ipCallId, const char* noCalls, const char* noObject);

    TConsoleForm& form_;
    TConsoleContext& ctx_;
    QMenu* retrievedCallMenu_ = nullptr;  // the window's child
};

}  // namespace console
