/*
 * Shows the answer to a page and carries it out. SetEnvironment takes the call, composes the memo
 * text from its PageResponse and decides which buttons show and which one Enter presses. The click
 * handlers then act on that same call, by a message to the main window or through a callback in
 * services_. They share call_, a borrowed pointer that CallEnding and Abandon set to null, so each
 * handler tests it before use. contactName_ passes from SetEnvironment to SendCallButtonClick,
 * which writes it into a call.
 */
#include "console/dialogs/TXMLMsgReplyForm.h"

#include "console/dialogs/QtText.h"
#include "console/events/CodeConverters.h"
#include "console/events/GeneralProcedures.h"
#include "console/events/IPCallEvents.h"
#include "console/model/ConsoleServices.h"
#include "console/model/TCallObject.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TICDQueue.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <sstream>

namespace console {

namespace {

// Compared with CallInstance in SetEnvironment: Clear Call is shown only for a call with this
// value.
constexpr int32_t kPagingCall = 4;
// Sent as the first parameter of WM_ASSIGNCALLSTATE, with the call's IPCID second.
// WM_PROCESSPAGERESPONSE has the IPCID first, so the two messages must not be mixed up.
constexpr int32_t ICDNCS_COMPLETECALL = 3;


}  // namespace

TXMLMsgReplyForm::TXMLMsgReplyForm(TConsoleContext& ctx, TPagingServices services, QWidget* parent)
    : QDialog(parent), ctx_(ctx), services_(std::move(services))
{
    setModal(true);
    setWindowTitle("Message Response");
    setProperty("helpContext", 263);
    auto* top = new QVBoxLayout(this);
    XMLMsgReplyMemo = new QPlainTextEdit(this);
    XMLMsgReplyMemo->setReadOnly(true);
    XMLMsgReplyMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    XMLMsgReplyMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    XMLMsgReplyMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    XMLMsgReplyMemo->setBackgroundRole(QPalette::Button);
    XMLMsgReplyMemo->viewport()->setBackgroundRole(QPalette::Button);
    top->addWidget(XMLMsgReplyMemo);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    SendCallButton = new QPushButton("&Send Call Now", this);
    ClearCallButton = new QPushButton("Clear Call", this);
    CloseButton = new QPushButton("&Close", this);
    // QDialog lets a focused auto-default button take over Enter. Turning that off keeps Enter on
    // the button SetEnvironment picks.
    for (QPushButton* b : {SendCallButton, ClearCallButton, CloseButton}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    top->addLayout(buttons);
    connect(SendCallButton, &QPushButton::clicked, this, [this] { SendCallButtonClick(); });
    connect(ClearCallButton, &QPushButton::clicked, this, [this] { ClearCallButtonClick(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
    resize(420, 260);
}

// Only the routine name is quoted here. The fields are appended as they come, so the caller quotes
// each one and puts the commas between them.
void TXMLMsgReplyForm::Log(const std::string& routine, const std::string& fields)
{
    GP_WriteLog(ctx_, Quoted("TXMLMsgReplyForm." + routine) + "," + fields);
}

void TXMLMsgReplyForm::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(std::string("TXMLMsgReplyForm.") + routine) + "," + Quoted(e.what()));
}

void TXMLMsgReplyForm::SetEnvironment(TCallObject* call)
{
    try {
        call_ = call;
        // A name found for an earlier call must not remain, or SendCallButtonClick would write it
        // into this one.
        contactName_.clear();
        if (!call_) return;
        // A call passed in must already have its PageResponse: the text, the choice of buttons and
        // the Viewed mark all depend on it.
        const TXMLMsgResponse& reply = *call_->PageResponse;
        const TStringConstants& t = ctx_.Texts;
        const std::string& number = reply.ReplyExtension;
        // The call's own name wins, then the contact found by number, then the bare number. For
        // number 4100 this gives "Pat (4100)" with either kind of name and "4100" with none; a
        // call with its own name but no number shows the name alone.
        std::string responder = call_->CallForName;
        if (responder.empty()) {
            contactName_ = services_.ContactName ? services_.ContactName(number) : std::string();
            responder = contactName_.empty() ? number : contactName_ + " (" + number + ")";
        } else if (!number.empty()) {
            responder = call_->CallForName + " (" + number + ")";
        }
        std::string text = FormatText(t.strSAYS_TEXT, {reply.SenderName}) + "\n";
        std::istringstream reason(reply.ReasonText);
        // Each line of the reason is indented by two spaces. The split is at the line feed, so a
        // carriage return is cut off first: "a\r\nb" becomes "  a" and "  b". An empty reason adds
        // no line.
        for (std::string line; std::getline(reason, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            text += "  " + line + "\n";
        }
        text += "\n" + FormatText(t.strRESPONDS_TEXT, {responder}) + "\n";
        text += "  " + reply.GetReplyText(t);
        XMLMsgReplyMemo->setPlainText(Q(text));
        // Marked only once the text is in the memo; an exception while composing it leaves the
        // reply unviewed.
        call_->PageResponse->Viewed = true;

        // The caption doubles as the flag for whether the reply can be carried out. A type other
        // than these three, compared case-sensitively, leaves it empty, which hides Send Call and
        // makes Close the default.
        std::string caption;
        if (reply.ReplyType == "NOW") caption = t.strTAKE_CALL_BTN_CAPTION;
        else if (reply.ReplyType == "CAMPON") caption = t.strQUEUE_CALL_BTN_CAPTION;
        else if (reply.ReplyType == "VMAIL") caption = t.strVMAIL_BTN_CAPTION;
        SendCallButton->setVisible(!caption.empty());
        if (!caption.empty()) SendCallButton->setText(Q(caption));
        ClearCallButton->setVisible(call_->CallInstance == kPagingCall);
        // Enter sends the call on as the reply asks; with nothing to send
        // it closes the box. A page sent without a call ends its entry only
        // when the operator clicks Clear Call: Enter read as the reply's
        // acknowledgement must not remove it.
        QPushButton* byDefault = !caption.empty() ? SendCallButton : CloseButton;
        for (QPushButton* b : {SendCallButton, ClearCallButton, CloseButton}) b->setDefault(b == byDefault);
        if (!caption.empty()) {
            // The width follows the caption but never falls below Close's own: a caption 100
            // pixels wide gives 108, while one of 50 gives 58 and yields to a Close button of 75.
            const int wide = QFontMetrics(SendCallButton->font()).horizontalAdvance(Q(caption)) + 8;
            SendCallButton->setFixedWidth(std::max(CloseButton->sizeHint().width(), wide));
        }
    } catch (const std::exception& e) {
        Exception("SetEnvironment", e);
    }
}

void TXMLMsgReplyForm::SendCallButtonClick()
{
    try {
        if (!call_) return;
        const std::string& type = call_->PageResponse->ReplyType;
        Log("SendCallButtonClick", Quoted("ReplyType:" + type));
        TCallObject* held = services_.BusyConsultation ? services_.BusyConsultation() : nullptr;
        // The responder's name found by number names the call; a call that
        // had a name of its own keeps it.
        if (!held || !held->LinkCall) {
            if (!contactName_.empty()) call_->CallForName = contactName_;
            // The message carries the IPCID rather than the pointer. The dialog ends with mrOk
            // even when there is no window to post to.
            if (ctx_.Window) ctx_.Window->PostMessage(WM_PROCESSPAGERESPONSE, call_->IPCID, 0);
            done(mrOk);
            return;
        }
        // The consultation goes first; the held call, back with the
        // operator, is then routed as the reply asks.
        held->AutoRetrieve = true;
        held->PageResponsePending = true;
        if (!contactName_.empty()) held->CallForName = contactName_;
        const int32_t consultation = held->LinkCall->IPCID;
        const std::string device =
            ctx_.G_Operator_Registry ? Trim(ctx_.G_Operator_Registry->UserExt) : std::string();
        Log("SendCallButtonClick", Quoted("G_OperatorOBJ.ClearCall(" + device + "," + std::to_string(consultation) +
                                          ")"));
        int32_t invoke = 0;
        // A missing callback counts as failure through the 1. Only a result of 0 closes the
        // dialog; after any other the operator still has it open.
        const int32_t result = services_.ClearCall ? services_.ClearCall(consultation, invoke) : 1;
        Log("SendCallButtonClick", Quoted("ClearCall - " + GP_GetICDReturnCode(result)) + "," +
                                       Quoted("Invoke: " + std::to_string(invoke)));
        if (result == 0) done(mrOk);
    } catch (const std::exception& e) {
        Exception("SendCallButtonClick", e);
    }
}

void TXMLMsgReplyForm::ClearCallButtonClick()
{
    try {
        if (!call_) return;
        // Neither way of clearing closes the dialog here. It ends through CallEnding, once that is
        // called with this call's IPCID.
        if (!call_->ServiceQCall) {
            Log("ClearCallButtonClick", Quoted("WM_ASSIGNCALLSTATE") + "," + Quoted("ICDNCS_COMPLETECALL") + "," +
                                            Quoted("IPCID:" + std::to_string(call_->IPCID)));
            if (ctx_.Window) ctx_.Window->PostMessage(WM_ASSIGNCALLSTATE, ICDNCS_COMPLETECALL, call_->IPCID);
            return;
        }
        if (!ctx_.ServiceQueues || ctx_.ServiceQueues->Count() == 0) return;
        const std::string queue = ctx_.ServiceQueues->GetObject(0)->Reference;
        // Set before the delete request goes out, so the mark is already on the call while the
        // request is handled.
        call_->MoveRequested = true;
        Log("ClearCallButtonClick",
            Quoted("DeleteQueuedDataCall(" + queue + "," + std::to_string(call_->IPCID) + ")"));
        int32_t invoke = 0;
        const int32_t result =
            services_.DeleteQueuedDataCall ? services_.DeleteQueuedDataCall(queue, call_->IPCID, invoke) : 1;
        Log("ClearCallButtonClick", Quoted("DeleteQueuedDataCall - " + GP_GetICDReturnCode(result)) + "," +
                                        Quoted("Invoke: " + std::to_string(invoke)));
    } catch (const std::exception& e) {
        Exception("ClearCallButtonClick", e);
    }
}

void TXMLMsgReplyForm::CallEnding(int32_t ipCallId)
{
    if (!call_ || call_->IPCID != ipCallId) return;
    // Forgotten before done(), so that nothing run by the closing dialog can reach the call. A
    // hidden dialog is only detached and its result stays as it was.
    call_ = nullptr;
    if (isVisible()) done(mrCancel);
}

void TXMLMsgReplyForm::Abandon()
{
    // The same steps as CallEnding but without comparing an id, since whichever call is shown has
    // to be let go.
    call_ = nullptr;
    if (isVisible()) done(mrCancel);
}

}  // namespace console
