// The level arithmetic of the event logging: a module's level value holds
// the ordinary level in its low eight bits and the three special levels
// (object lifetime, PBX activity, heartbeats) in bits 9, 10 and 11.
#pragma once

#include <cstdint>

namespace admin {

// 1 for bit 1, 2^(n-1) for bits 2 to 31, 0 otherwise.
uint32_t BitValue(int32_t BitNumber);
// 2^n - 1 for n from 1 to 31, 0 otherwise.
uint32_t LowBitsMask(int32_t BitCount);

// Adds (not sets) the bit's value: adding a bit already there carries.
void AddSpecialLogLevel(int32_t BitNumber, uint32_t& Value);
// The ordinary level: the low eight bits.
uint32_t GetLogLevel(uint32_t Value);
bool GetSpecialLogLevel(uint32_t Value, int32_t BitNumber);

}  // namespace admin
