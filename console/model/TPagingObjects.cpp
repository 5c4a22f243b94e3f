/*
 * Turns the reply type of a page into operator texts and frees a page message's items. Reply types
 * are matched exactly, case included. GetReplyText gives the answer itself and GetReplyStatusText
 * the kind of outcome; HasNewReply depends on the first being non-empty.
 */
#include "console/model/TPagingObjects.h"

namespace console {

bool TXMLMsgPage::HasMessage() const
{
    return !Line1.empty() || !Line2.empty() || !Line3.empty() || !Line4.empty() || !ClientData.empty();
}

// Resets the reply's own fields only; the inherited page fields keep their values.
void TXMLMsgResponse::Clear()
{
    ReplyText.clear();
    ReplyText2.clear();
    ReplyText3.clear();
    ReplyText4.clear();
    ReplyText5.clear();
    ReplyType.clear();
    ReplyExtension.clear();
    OriginalSender.clear();
    SenderName.clear();
    SenderExtn.clear();
    ReasonText.clear();
    ReplyItemId = -1;
    Viewed = false;
    PageError = false;
}

std::string TXMLMsgResponse::GetReplyText(const TStringConstants& texts) const
{
    if (ReplyType == "NOW") return texts.strTAKE_CALL_NOW_TEXT;
    if (ReplyType == "CAMPON") return texts.strQUEUE_CALL_NOW_TEXT;
    if (ReplyType == "VMAIL") return texts.strSEND_TO_VMAIL_TEXT;
    if (ReplyType == "TIMEOUT") return texts.strPAGE_TIMEOUT_TEXT;
    // A phone that dismisses the page with one of its replies ("Busy")
    // sends that reply's text: the operator reads the phone's own answer.
    if (ReplyType == "DISMISS") return ReplyText.empty() ? texts.strPAGE_DISMISSED_TEXT : ReplyText;
    if (ReplyType == "RETRACT") return texts.strPAGE_RECLAIMED_TEXT;
    if (ReplyType == "TEXT") return ReplyText;
    // FAIL ends here too, so a failed page has no reply text and never counts as a new reply,
    // though GetReplyStatusText reports it.
    return {};
}

std::string TXMLMsgResponse::GetReplyStatusText(const TStringConstants& texts) const
{
    if (ReplyType == "TEXT" || ReplyType == "NOW" || ReplyType == "CAMPON" || ReplyType == "VMAIL")
        return texts.strPAGE_RESPONSE_TEXT;
    if (ReplyType == "DISMISS") return texts.strPAGE_DISMISSED_TEXT;
    if (ReplyType == "TIMEOUT") return texts.strPAGE_TIMEOUT_TEXT;
    if (ReplyType == "RETRACT") return texts.strPAGE_RECLAIMED_TEXT;
    if (ReplyType == "FAIL") return texts.strPAGE_ERROR_TEXT;
    return {};
}

TPageMessage::~TPageMessage()
{
    Items.Order.Clear();
    for (int i = Items.Count() - 1; i >= 0; --i) {
        TPageMessageItem* item = Items.GetObject(i);
        item->Message = nullptr;
        delete item;
        // The qualified name calls the base list's Delete directly; going from the last index down
        // keeps the remaining indexes valid.
        Items.TCustomSearchList<TPageMessageItem>::Delete(i);
    }
}

}  // namespace console
