// The paging objects: the page message a call carries and the reply to it,
// the paging regions and their page groups, and the page messages the
// operator picks from (with their items, in display order). Main thread
// only.
#pragma once

#include "console/model/TCustomSearchList.h"
#include "console/model/TDisplayOrderList.h"
#include "console/model/base/TStringConstants.h"

#include <cstdint>
#include <string>

namespace console {

class TXMLMsgPage {
public:
    virtual ~TXMLMsgPage() = default;
    std::string ClientData, MessageRef, Line1, Line2, Line3, Line4;
    int32_t Priority = -1;
    int32_t Timeout = -1;
    bool Urgent = false;
    bool HasMessage() const;
};

class TXMLMsgResponse : public TXMLMsgPage {
public:
    TXMLMsgResponse() { Clear(); }
    std::string ReplyText, ReplyText2, ReplyText3, ReplyText4, ReplyText5;
    std::string ReplyType;  // "NOW", "CAMPON", "VMAIL", "TIMEOUT", "DISMISS", "RETRACT", "TEXT", "FAIL"
    int32_t ReplyItemId = -1;  // the page's transaction number
    std::string ReplyExtension;
    // Who sent the page and why (the reason may hold several lines).
    std::string OriginalSender, SenderName, SenderExtn;
    std::string ReasonText;
    bool Viewed = false;
    // The page failed at its destination and the operator was asked to act
    // on it: the call's item carries "Console_PageError".
    bool PageError = false;

    void Clear();
    std::string GetReplyText(const TStringConstants& texts) const;
    bool HasNewReply(const TStringConstants& texts) const { return !Viewed && !GetReplyText(texts).empty(); }
    std::string GetReplyStatusText(const TStringConstants& texts) const;
    // The replies that ask the operator to act on the call.
    bool IsCallAction() const { return ReplyType == "NOW" || ReplyType == "CAMPON" || ReplyType == "VMAIL"; }
};

class TPageLocation;

class TPageGroup {
public:
    TPageGroup(std::string groupRef, std::string name, std::string description, TPageLocation* location)
        : Description(std::move(description)), GroupRef(std::move(groupRef)), Location(location), Name(std::move(name))
    {
    }
    std::string Description;
    std::string GroupRef;
    TPageLocation* Location = nullptr;
    std::string Name;
};

class TPageLocation {
public:
    TPageLocation(std::string regionRef, std::string name) : RegionRef(std::move(regionRef)), Name(std::move(name)) {}
    // The region's groups by reference (not owned).
    TCustomSearchList<TPageGroup> Groups;
    std::string RegionRef;
    std::string Name;
};

class TPageMessage;

class TPageMessageItem {
public:
    TPageMessageItem(std::string itemRef, std::string displayName, int32_t displaySeq, TPageMessage* message)
        : DisplayName(std::move(displayName)), DisplaySeq(displaySeq), ItemRef(std::move(itemRef)), Message(message)
    {
    }
    bool AllowFreeText = false;
    int32_t Priority = -1;
    std::string DisplayName;
    int32_t DisplaySeq = -1;
    std::string DefaultContent;
    std::string ItemRef;
    TPageMessage* Message = nullptr;  // the message that owns it
};

class TPageMessage {
public:
    TPageMessage() = default;
    ~TPageMessage();
    TPageMessage(const TPageMessage&) = delete;
    TPageMessage& operator=(const TPageMessage&) = delete;

    std::string Description;
    std::string DisplayName;
    int32_t DisplaySeq = -1;
    std::string MessageRef;
    bool AutoOpen = false;
    std::string Category;
    // The message's items in display order, owned.
    TDisplayOrderList<TPageMessageItem> Items;
    std::string MessageType;
    int32_t Timeout = -1;
};

}  // namespace console
