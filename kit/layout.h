// Lays out a complete working directory for the station: Vendor.cfg, the brand icons,
// 740flash.des, the test programs, LED code, firmware module and code-bank images (our
// placeholders, which only the simulator understands) and a simulation directory "sim" with
// a few devices. A directory that exists already gets only the files it lacks.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace kit {

struct KitOptions {
    std::string FlashDes;          // the description file to copy (required)
    std::string Brand = "Tavo";    // written to Vendor.cfg
    int Devices = 4;               // simulated devices: revisions B and C in turn
    int Channels = 2;              // flash channels per device
    std::string PartName;          // the flash part of the devices (first name match), or the default
    bool Sim = true;               // lay out DIR/sim
    bool FreshSim = false;         // replace an existing DIR/sim
    bool Foreign = false;          // also plug in a removable disk that is not this controller
};

// Every file the working directory holds, relative to it ("740A_load_module/pr_erase.bin").
std::vector<std::string> WorkingDirectoryFiles();

// Lays out the working directory DIR, writing only the files that are missing: a file that is
// there under a name the station reads (in any letter case) stays byte for byte as it was, and
// the log says how many were kept and in which folders. Every option is checked before
// anything is written (std::invalid_argument names the one that is wrong); std::runtime_error
// or a file error says why the directory cannot be laid out. The simulated devices of a new
// DIR/sim take their parts from the 740flash.des the directory holds (the one copied, or the
// one that was kept).
void LayOutWorkingDirectory(const std::string& dir, const KitOptions& options, std::ostream& log);

// Makes the default devices of a simulation directory (dev1, dev2, ...; revisions B and C in
// turn; a few factory bad blocks on every channel) and plugs them in.
void MakeDefaultDevices(const std::string& simDir, const KitOptions& options, std::ostream& log);

} // namespace kit
