/*
 * Files call filters by type and picks the one that decides a call's queue. A type has either a
 * list, built once in the constructor, or a single slot, and the slot shape table settles which.
 * AddFilter hands out a pointer to an item that stays owned here until RemoveFilter or Clear frees
 * it. FindFilter takes no lock itself, so its caller must hold the lock for the search and for as
 * long as it uses the result.
 */
#include "Server/Source/routing/TICDFilterGroups.h"

#include <cstring>

namespace server {

namespace {

// Slot shape of each type: -1 single, else the list's match mode.
constexpr int kSlotMode[kCallFilterTypeCount] = {
    -1, fmmExact, fmmExact, fmmExact, fmmExact, fmmLike, fmmLike, fmmExact,
    -1, -1,       -1,       -1,       -1,       -1,      fmmExact, fmmLike,
};

// Indexed by filter type, so the order must follow TCallFilterType.
constexpr const char* kCaptions[kCallFilterTypeCount] = {
    "Default Voice Location", "Agent DDI Filters",       "Queue DDI Filters",
    "CLI Exact Match Filters", "DDI Exact Match Filters", "CLI Like Match Filters",
    "DDI Like Match Filters",  "Trunk Match Filters",     "Default",
    "Internal",                "External",                "Diverted Default",
    "Internal Diverted",       "External Diverted",       "Diverted Exact Match Filters",
    "Diverted Like Match Filters",
};

bool IsForwardCause(int32_t cause)
{
    return cause == EC_CALL_FORWARD_ALWAYS || cause == EC_CALL_FORWARD_BUSY || cause == EC_CALL_FORWARD_NO_ANSWER ||
           cause == EC_CALL_FORWARD;
}

}  // namespace

const char* CallFilterCaption(int type) { return type >= 0 && type < kCallFilterTypeCount ? kCaptions[type] : ""; }

std::string_view PartyText(const char* field, size_t size)
{
    // The bound lets a field without a terminating NUL be read safely: a 32-byte field is read for
    // at most 32 characters, a 128-byte one for at most 64. The view points into the field and
    // lives no longer than it.
    size_t limit = size < 64 ? size : 64;
    return std::string_view(field, strnlen(field, limit));
}

TICDFilterGroups::TICDFilterGroups(common::IClock& clock) : clock_(clock)
{
    for (int type = 0; type < kCallFilterTypeCount; ++type)
        if (kSlotMode[type] >= 0) lists_[type] = std::make_unique<TFilterGroupList>(static_cast<uint8_t>(kSlotMode[type]));
}

TICDFilterGroups::~TICDFilterGroups() { Clear(); }

TFilterGroupList* TICDFilterGroups::List(uint8_t type) const
{
    return type < kCallFilterTypeCount ? lists_[type].get() : nullptr;
}

TFilterItem* TICDFilterGroups::Single(uint8_t type) const
{
    return type < kCallFilterTypeCount ? singles_[type] : nullptr;
}

TFilterItem* TICDFilterGroups::AddFilter(TBaseQueue* queue, uint8_t type, std::string_view value)
{
    if (type >= kCallFilterTypeCount) return nullptr;
    std::scoped_lock guard(lock_);
    // The unique_ptr keeps the item until it is filed, so a refused single filter is freed on
    // return.
    auto item = std::make_unique<TFilterItem>(type, clock_.Now());
    item->Queue = queue;
    item->Value = std::string(value);
    if (TFilterGroupList* list = lists_[type].get()) {
        list->AddItem(item.get());
        return item.release();
    }
    if (singles_[type]) return nullptr;  // a second single filter is refused
    singles_[type] = item.release();
    return singles_[type];
}

void TICDFilterGroups::RemoveFilter(TFilterItem* item)
{
    if (!item) return;
    std::scoped_lock guard(lock_);
    // An item with an owning list is unfiled there; otherwise the single slots are searched for
    // it.
    if (item->OwnerList) {
        item->OwnerList->RemoveItem(item);
    } else {
        bool held = false;
        for (TFilterItem*& slot : singles_)
            if (slot == item) {
                slot = nullptr;
                held = true;
            }
        if (!held) return;  // not ours: leave it to its owner
    }
    delete item;
}

void TICDFilterGroups::Clear()
{
    std::scoped_lock guard(lock_);
    for (auto& list : lists_)
        if (list) list->Clear();
    for (TFilterItem*& slot : singles_) {
        delete slot;
        // The slot is emptied because the destructor runs Clear again and would free the item
        // twice.
        slot = nullptr;
    }
}

TFilterItem* TICDFilterGroups::FindFilter(const TTAPILineEvent* event, bool internal) const
{
    if (!event) return nullptr;
    const std::string_view originalDDI = PartyText(event->OriginalDDI, sizeof event->OriginalDDI);
    const std::string_view cli = PartyText(event->CLI, sizeof event->CLI);
    const std::string_view ddi = PartyText(event->DDI, sizeof event->DDI);

    // This single filter must equal the original DDI; the other single types match whenever their
    // slot is filled.
    if (TFilterItem* voice = singles_[cftVoiceLocation]; voice && voice->Value == originalDDI) return voice;
    for (uint8_t type : {cftAgentDDI, cftQueueDDI})
        if (TFilterItem* item = lists_[type]->Find(originalDDI)) return item;
    // For a forwarded internal call the order is the internal diverted slot, the exact and then
    // the like list over the diverting device, then the diverted default. If none matches, the
    // search goes on with the ordinary types below.
    if (IsForwardCause(event->Cause)) {
        if (TFilterItem* item = singles_[internal ? cftInternalDiverted : cftExternalDiverted]) return item;
        const std::string_view diverting = PartyText(event->IDevice, sizeof event->IDevice);
        for (uint8_t type : {cftDivertedExact, cftDivertedLike})
            if (TFilterItem* item = lists_[type]->Find(diverting)) return item;
        if (TFilterItem* item = singles_[cftDiverted]) return item;
    }
    // Exact precedes like, so a precise CLI entry wins over a pattern that also fits.
    for (uint8_t type : {cftCLIExact, cftCLILike})
        if (TFilterItem* item = lists_[type]->Find(cli)) return item;
    if (event->CallerKind == TTAPI_PARTY_TRUNK)
        if (TFilterItem* item = lists_[cftTrunk]->Find(PartyText(event->Caller, sizeof event->Caller))) return item;
    for (uint8_t type : {cftDDIExact, cftDDILike})
        if (TFilterItem* item = lists_[type]->Find(ddi)) return item;
    // Reached only when no specific filter matched; the default slot comes last and may be empty,
    // which gives null.
    if (TFilterItem* item = singles_[internal ? cftInternal : cftExternal]) return item;
    return singles_[cftDefault];
}

}  // namespace server
