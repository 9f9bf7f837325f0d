// The identity text every device of this controller answers to ReadChipInfo (bytes 0..12,
// compared exactly). Production writes it into the ID page; Mastrel and GetMastrelInfo both
// recognise a device by it.
#pragma once
#include <cstddef>

constexpr char IdentityText[] = "TAVO PENDRIVE";
constexpr size_t kIdentityTextSize = 13;
