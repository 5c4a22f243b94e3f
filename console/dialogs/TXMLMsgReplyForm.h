// TXMLMsgReplyForm ("Message Response"): the reply a paged person gave to a
// page sent for a call, with the button that carries the reply out (take
// the call now, queue it, send it to voicemail) and, for a paging call, the
// button that clears it. The call is the caller's: whoever frees it first
// ends a visible dialog (CallEnding) so that the dialog never reaches it.
// Main thread only.
#pragma once

#include "console/dialogs/TPagingServices.h"

#include <QDialog>

#include <cstdint>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace console {

struct TConsoleContext;
class TCallObject;

class TXMLMsgReplyForm : public QDialog {
public:
    TXMLMsgReplyForm(TConsoleContext& ctx, TPagingServices services, QWidget* parent = nullptr);

    void SetEnvironment(TCallObject* call);
    void SendCallButtonClick();
    void ClearCallButtonClick();
    // The call this dialog shows is ending: the dialog ends (mrCancel) and
    // forgets it. Nothing for another call.
    void CallEnding(int32_t ipCallId);
    // The session is going: the call is forgotten and the dialog ends.
    void Abandon();

    TCallObject* Call() const { return call_; }

    QPlainTextEdit* XMLMsgReplyMemo = nullptr;
    QPushButton* SendCallButton = nullptr;
    QPushButton* ClearCallButton = nullptr;
    QPushButton* CloseButton = nullptr;

private:
    void Log(const std::string& routine, const std::string& fields);
    void Exception(const char* routine, const std::exception& e);

    TConsoleContext& ctx_;
    TPagingServices services_;
    TCallObject* call_ = nullptr;
    // The responder's contact name when it was found by number.
    std::string contactName_;
};

}  // namespace console
