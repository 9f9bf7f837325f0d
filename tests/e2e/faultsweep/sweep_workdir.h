// The sweep's working directory: the kit's files and simulated devices D to G, option.cfg (the
// defaults: FAT32, the bad-block tables kept; Autorun on with a 5 MB ISO 9660 image) and the
// extra device, one chip enable of 1 GB SLC flash, plugged in at H. `mastrel-faultsweep
// --lay-out DIR` makes it for the reproducing lines.
#pragma once
#include <string>

namespace faultsweep {

constexpr char kIsoName[] = "sweep.iso";

// Lays out DIR (which must not hold a simulation yet); raises std::runtime_error.
void LayOut(const std::string& dir);

} // namespace faultsweep
