// The brand file Vendor.cfg: the maker's own brand or one of two customer brands.
#pragma once
#include <string>

// "Tavo", "DN4417" or "BRELK". Set once by the main window's construction.
extern std::string Brand;

// Sets Brand from Vendor.cfg in the working directory: a file of exactly one line that,
// cut at its first "//", is exactly "DN4417" or "BRELK" names that brand; anything else, or
// no file, gives "Tavo".
void LoadVendorCfg();
