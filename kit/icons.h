// The brand icons of the working directory ("Tavo.ico", "DN4417.ico", "BRELK.ico"): icons of
// our own making, one 32 x 32 image of 32-bit colour with its AND mask each.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kit {

std::vector<std::string> Brands();
// A valid .ico file for the brand: its first letter in white on a rounded square of the
// brand's colour.
std::vector<uint8_t> MakeBrandIcon(const std::string& brand);

} // namespace kit
