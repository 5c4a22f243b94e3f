#include "Server/Source/model/TICDCallHeaderLog.h"

#include <mutex>
#include <new>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRENVO_HEADER_POOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(BRENVO_HEADER_POOL_ASAN)
#define BRENVO_HEADER_POOL_ASAN 1
#endif
#ifdef BRENVO_HEADER_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace server {

namespace {

// Enough for the headers freed between two bursts of new calls at a few
// thousand calls a second; beyond it blocks go back to the allocator.
constexpr std::size_t kKeptHeaderBlocks = 1024;

// A kept block is poisoned under the address sanitizer, so that a header
// read after it was freed is still caught until the block is used again.
void KeepPoisoned([[maybe_unused]] void* block)
{
#ifdef BRENVO_HEADER_POOL_ASAN
    ASAN_POISON_MEMORY_REGION(block, sizeof(TICDCallHeaderLog));
#endif
}

void Unpoison([[maybe_unused]] void* block)
{
#ifdef BRENVO_HEADER_POOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, sizeof(TICDCallHeaderLog));
#endif
}

struct THeaderBlocks {
    THeaderBlocks() { Blocks.reserve(kKeptHeaderBlocks); }
    std::mutex Lock;
    std::vector<void*> Blocks;
};

// Never destroyed: headers may still be freed while statics are torn down.
THeaderBlocks& HeaderBlocks()
{
    static THeaderBlocks* blocks = new THeaderBlocks;
    return *blocks;
}

// The text between apostrophes, every apostrophe inside doubled so that no
// value (calling numbers and trunks come from outside) can end the literal.
// A lone TAB stays a TAB.
std::string Quoted(std::string_view v)
{
    return "'" + (v == kNotSupplied ? std::string(v) : QuoteText(v, false)) + "'";
}

}  // namespace

void* TICDCallHeaderLog::operator new(std::size_t size)
{
    if (size == sizeof(TICDCallHeaderLog)) {
        THeaderBlocks& kept = HeaderBlocks();
        void* block = nullptr;
        {
            std::scoped_lock guard(kept.Lock);
            if (!kept.Blocks.empty()) {
                block = kept.Blocks.back();
                kept.Blocks.pop_back();
            }
        }
        if (block != nullptr) {
            Unpoison(block);
            return block;
        }
    }
    return ::operator new(size);
}

void TICDCallHeaderLog::operator delete(void* block, std::size_t size) noexcept
{
    if (block == nullptr) return;
    if (size == sizeof(TICDCallHeaderLog)) {
        THeaderBlocks& kept = HeaderBlocks();
        std::scoped_lock guard(kept.Lock);
        if (kept.Blocks.size() < kKeptHeaderBlocks) {
            KeepPoisoned(block);
            kept.Blocks.push_back(block);
            return;
        }
    }
    ::operator delete(block);
}

TICDCallHeaderLog::TICDCallHeaderLog()
{
    SetCallType(kNotSupplied);
    SetTrunk(kNotSupplied);
    SetRedirectedInd("D");
    SetRedirectedType(kNotSupplied);
    SetRedirectedDeviceType(kNotSupplied);
    SetRedirectedDevice(kNotSupplied);
    SetCLI(kNotSupplied);
    SetDDI(kNotSupplied);
    SetDeliveryQueueUniqueRef(kNotSupplied);
    SetAgentUniqueRef(kNotSupplied);
    SetAgentSkillLevel(-1);
    SetReasonCode(kNotSupplied);
    SetCompletionCode(kNotSupplied);
    SetAnalysisCode1(kNotSupplied);
    SetAnalysisCode2(kNotSupplied);
    SetAnalysisCode3(kNotSupplied);
    SetReasonUniqueRef(kNotSupplied);
    CallIdentifier = kNotSupplied;
}

void TICDCallHeaderLog::SetText(std::string& field, const char* column, std::string_view v, TextRule rule)
{
    field.assign(v);
    if (v.empty() || (rule == TextRule::NotEmptyNotTab && v == kNotSupplied)) return;
    Columns.SetColumn(column, Quoted(v));
}

void TICDCallHeaderLog::SetDate(TDateTime& field, const char* column, TDateTime v)
{
    field = v;
    if (v.Value == 0.0) return;
    Columns.SetColumn(column, "'" + DateTimeToSQL(v) + "'");
}

void TICDCallHeaderLog::SetInt(int32_t& field, const char* column, int32_t v, int32_t unset1, int32_t unset2)
{
    field = v;
    if (v == unset1 || v == unset2) return;
    Columns.SetColumn(column, std::to_string(v));
}

void TICDCallHeaderLog::SetInterfaceID(int32_t v)
{
    if (v == 0 || v == Interface_ID) return;
    Interface_ID = v;
    Columns.SetColumn("Interface_ID", std::to_string(v));
}

}  // namespace server
