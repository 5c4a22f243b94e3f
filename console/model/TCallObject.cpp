/*
 * Keeps a call's sort values and places calls in the priority lists. Priority, urgency and
 * creation sequence decide the order, and the insert routines find the place by binary search, so
 * a list must already be in that order.
 */
#include "console/model/TCallObject.h"

#include "console/model/TCallDisplayObject.h"
#include "console/model/base/ConsoleText.h"

#include <cstdio>

namespace console {

std::string HexText2(int32_t value)
{
    char buffer[16];
    // The cast makes a negative value print as its unsigned bit pattern, without a minus sign.
    std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned>(value));
    return buffer;
}

TCallObject::TCallObject(TCallSequence& sequence)
    : PageResponse(std::make_unique<TXMLMsgResponse>()), PageMessage(std::make_unique<TXMLMsgPage>())
{
    sequence_ = sequence.Next();
    sequenceText_ = HexText2(sequence_);
}

TCallObject::~TCallObject()
{
    if (DisplayObject && DisplayObject->Call == this) DisplayObject->Call = nullptr;
}

void TCallObject::SetPriority(int32_t value)
{
    if (value == priority_) return;
    priority_ = value;
    priorityText_ = HexText2(value);
}

void TCallObject::SetConferenceParty(bool flag)
{
    if (flag == conferenceParty_) return;
    // Set only when a party leaves the conference (true to false); joining again clears it, and
    // repeating the same value leaves it alone.
    ConferenceCancelled = conferenceParty_ && !flag;
    conferenceParty_ = flag;
}

bool TCallObject::IsUrgent(const std::string& urgentText) const
{
    return PageResponse && PageResponse->Line1 == urgentText;
}

std::string TCallObject::GetSortKey(const std::string& urgentText) const
{
    // Priority 10, urgent, sequence 26 gives "0A" + "00" + "1A" = "0A001A".
    return priorityText_ + (IsUrgent(urgentText) ? "00" : "01") + sequenceText_;
}

std::string TCallObject::GetCallForText() const
{
    if (!CallForName.empty()) return CallForExt.empty() ? CallForName : CallForName + " (" + CallForExt + ")";
    return CallForExt;
}

int CompareCallOrder(const TCallObject& a, const TCallObject& b, const std::string& urgentText)
{
    if (a.GetPriority() != b.GetPriority()) return a.GetPriority() < b.GetPriority() ? -1 : 1;
    const bool ua = a.IsUrgent(urgentText);
    const bool ub = b.IsUrgent(urgentText);
    if (ua != ub) return ua ? -1 : 1;
    if (a.Sequence() != b.Sequence()) return a.Sequence() < b.Sequence() ? -1 : 1;
    return 0;
}

// With priorities 1, 3, 5 and a new 4, the search tries index 1 (3 is lower), then index 2 (5 is
// not), and returns 2. A new 6 ends past the last entry and gives -1, as does an empty list. A
// listed call whose priority or urgency changes must be taken out and inserted again, or later
// searches go astray.
int FindInsertPosition(const TCallPriorityList& list, const TCallObject& call, const std::string& urgentText)
{
    int low = 0;
    int high = static_cast<int>(list.size()) - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        if (CompareCallOrder(*list[static_cast<size_t>(mid)], call, urgentText) < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    return low >= static_cast<int>(list.size()) ? -1 : low;
}

void InsertCallByPriority(TCallPriorityList& list, TCallObject* call, const std::string& urgentText)
{
    const int pos = FindInsertPosition(list, *call, urgentText);
    if (pos < 0) {
        list.push_back(call);
    } else {
        list.insert(list.begin() + pos, call);
    }
}

int IndexOfIPCallID(const TCallPriorityList& list, int32_t id)
{
    // The list is not ordered by identifier, so every entry may have to be checked.
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]->IPCID == id) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace console
