/*
 * Builds and tests level values by 1-based bit number, with BitValue and LowBitsMask supplying the
 * masks.
 */
#include "admin/framework/LogLevels.h"

namespace admin {

uint32_t BitValue(int32_t BitNumber)
{
    if (BitNumber < 1 || BitNumber > 31) return 0;
    return uint32_t(1) << (BitNumber - 1);
}

uint32_t LowBitsMask(int32_t BitCount)
{
    if (BitCount < 1 || BitCount > 31) return 0;
    return (uint32_t(1) << BitCount) - 1;
}

// With bit 9 already in 256, adding it again gives 512, which reads as bit 10.
void AddSpecialLogLevel(int32_t BitNumber, uint32_t& Value) { Value += BitValue(BitNumber); }

uint32_t GetLogLevel(uint32_t Value) { return Value & LowBitsMask(8); }

bool GetSpecialLogLevel(uint32_t Value, int32_t BitNumber)
{
    const uint32_t bit = BitValue(BitNumber);
    return bit != 0 && (Value & bit) != 0;
}

}  // namespace admin
