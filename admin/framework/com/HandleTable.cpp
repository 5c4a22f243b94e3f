/*
 * Issues and retires handles under one mutex. Add packs a slot's generation above its index, and
 * Remove advances the generation so that the old number stops matching. FindLocked does that
 * matching for Remove and Resolve; it takes no lock itself, so its caller must already hold the
 * mutex.
 */
#include "admin/framework/com/HandleTable.h"

#include <stdexcept>

namespace admin::com {

THandleTable& THandleTable::Instance()
{
    static THandleTable* table = new THandleTable;  // never freed: objects may outlive static destruction
    return *table;
}

uint32_t THandleTable::Add(THandleTarget* target)
{
    std::scoped_lock lock(mutex_);
    uint32_t index;
    // A freed slot is reused once 4096 are waiting, or sooner when all 2^20 slots exist; otherwise
    // the vector grows.
    if (free_.size() >= kReuseAfter || (slots_.size() > kIndexMask && !free_.empty())) {
        index = free_.front();
        free_.pop_front();
    } else if (slots_.size() <= kIndexMask) {
        index = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
    } else {
        throw std::length_error("THandleTable: no free object handle");
    }
    Slot& s = slots_[index];
    s.target = target;
    ++live_;
    return (s.generation << kIndexBits) | index;
}

void THandleTable::Remove(uint32_t handle) noexcept
{
    std::scoped_lock lock(mutex_);
    const uint32_t index = handle & kIndexMask;
    if (!FindLocked(handle)) return;
    Slot& s = slots_[index];
    s.target = nullptr;
    // The generation wraps from 4095 to 0, so a slot's handles repeat after 4096 removals.
    s.generation = (s.generation + 1) & kGenerationMask;
    --live_;
    try {
        free_.push_back(index);
    } catch (...) {
        // Out of memory: the slot is lost, which is harmless.
    }
}

THandleTarget* THandleTable::FindLocked(uint32_t handle) const
{
    const uint32_t index = handle & kIndexMask;
    if (index == 0 || index >= slots_.size()) return nullptr;
    const Slot& s = slots_[index];
    if (!s.target || s.generation != (handle >> kIndexBits)) return nullptr;
    return s.target;
}

size_t THandleTable::LiveCount() const
{
    std::scoped_lock lock(mutex_);
    return live_;
}

}  // namespace admin::com
