/*
 * Matches a reply or an expiry to its command by searching the sequence numbers in order.
 */
#include "Server/Source/telephony/recording/TLockedList.h"

namespace server::recording {

std::unique_ptr<TEventItem> TLockedList::TakeSequence(uint32_t sequence)
{
    return TakeFirstWhere([&](const TEventItem& held) { return held.Sequence == sequence; });
}

}  // namespace server::recording
