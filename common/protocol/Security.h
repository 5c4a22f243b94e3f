// The system's one reversible character scrambler, applied to every password
// that a program of the system stores or sends, so that none sits in the
// registry, a database or a message in plain text. It is an obfuscation, not
// encryption: it keeps a password from being read at a glance, nothing more.
//
// For a key parameter k each byte b becomes b + 2^k when bit k of b is set,
// else b - 2^k, modulo 256: bit k flips and the carry or borrow runs into the
// higher bits, which the second application takes back, so the routine is its
// own inverse. EncodeText and DecodeText are the same computation under two
// names so that each call site says which way it goes.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace common {

// The key parameter with which every program of the system scrambles the
// passwords it keeps and exchanges. Fixed at build time: values scrambled
// with it sit in registries and databases and travel between programs. Bit 0
// is the one bit whose flip keeps every printable ASCII character inside
// 7-bit ASCII, so a scrambled password is still valid text for the
// databases' UTF-8 columns and the registry file.
inline constexpr int kPasswordScrambleKey = 0;

// The scrambled text, byte for byte as long as `text`. A key parameter of 0
// or less gives a step of 1 (bit 0); above 7 the bit lies outside a byte, so
// every byte is lowered by the step.
std::string EncodeText(std::string_view text, int key);
// The text that EncodeText with the same key parameter turned into `text`.
std::string DecodeText(std::string_view text, int key);

// Whether the operator could type a password, given scrambled with
// kPasswordScrambleKey, into the console's logon dialog, which turns every
// letter typed into a capital: true unless it holds a small letter (a-z).
bool ConsoleCanTypePassword(std::string_view scrambled);

}  // namespace common
