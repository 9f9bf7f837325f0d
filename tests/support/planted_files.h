// Things someone who may write the station's folders could put under a name the station
// writes or reads: a symbolic link to another file, a hard link to it, a FIFO, a link to
// nothing, a folder. Tests plant one, let the station write or read that name, and check that
// the other file is untouched and that the station answered.
#pragma once
#include <string>
#include <vector>

namespace testsupport {

enum class Planted { SymbolicLink, HardLink, Fifo, DanglingLink, Folder, LinkToFifo };

struct PlantCase {
    Planted What;
    const char* Name;      // for test output
    const char* Reason;    // the reason the station gives when it refuses to write there
};

// The plants a writer must refuse, with the reason its message names.
const std::vector<PlantCase>& WritePlants();

// The victim's text, written by PlantVictim.
extern const char* const kVictimText;

// Makes `victim` (a regular file holding kVictimText) and plants `what` at `path`: links point
// to the victim (the dangling one to victim + ".none"). Raises std::runtime_error when the
// plant cannot be made.
void Plant(Planted what, const std::string& path, const std::string& victim);

// The victim is as PlantVictim left it, and the dangling link's target was not made.
bool VictimUntouched(const std::string& victim);

// The whole file, or "<missing>".
std::string FileText(const std::string& path);

// A file left by an earlier run as root, which the station's user may not write: made with
// `text`, root's where this process is root (the station's part then runs as another user,
// AsStationUser), else made read-only. Raises std::runtime_error when it cannot be made.
void PlantUnwritable(const std::string& path, const std::string& text);
// In a forked child that plays the station: gives up root for an unprivileged user (root may
// write any file). False when it could not; true also where this process is not root.
bool AsStationUser();

} // namespace testsupport
