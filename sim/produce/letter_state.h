// What a drive letter of a simulation directory holds when no run can start there: the line
// `mastrel-sim produce` shows in place of a run when the letter does not answer as a device of
// this controller, so the operator learns whether it is unplugged, no drive at all, busy, or a
// drive of another kind.
#pragma once
#include <string>

namespace produce {

// One line that begins with the letter and a colon and says which it is:
// - unplugged: the letter held a device of the simulation that has since been unplugged (its
//   name, and where it is now when it was plugged in under another letter);
// - no drive of the simulation (the letters its devices are plugged in as, the devices that are
//   not plugged in);
// - a drive that is no simulated device, or a device's CD-ROM drive (the letter of its disk);
// - a removable disk of another kind;
// - a device whose files this user may not write (the file, its permissions and owner);
// - busy: another program holds the device;
// - a device that does not answer as this controller (and why, when it stopped answering).
std::string WhyNoDevice(const std::string& simDir, char letter);

} // namespace produce
