/*
 * Builds, for a drive letter where no run could start, one line saying what the letter holds.
 * WhyNoDevice tries the cases in a fixed order. First comes a letter with no drive entry: the
 * event file then says whether a device was taken from it, and otherwise the line lists the
 * letters in use and the devices not plugged in. Then come a drive with no device, a CD-ROM LUN, a
 * disk of another kind, an access problem and a device another process holds. Last is a device
 * that does not answer, with its snapshot's crash reason when one is recorded. Only HeldElsewhere
 * touches the device itself, with a brief non-waiting open.
 */
#include "sim/produce/letter_state.h"

#include <sstream>
#include <vector>

#include "platform/drives.h"
#include "platform/files.h"
#include "sim/simdir.h"

namespace produce {

namespace {

// The device the event file last took away from the letter without giving the letter a new
// drive since; "" when there is none or the file cannot be read.
std::string LastRemovedFrom(const sim::SimDir& dir, char letter)
{
    // The event file is read whole up to kMaxDataFileBytes; any read failure counts as no removal,
    // so the caller falls back to the general listing.
    std::string text;
    try {
        text = ReadBoundedText(dir.EventsFile(), kMaxDataFileBytes);
    } catch (const std::exception&) {
        return "";
    }
    std::istringstream lines(text);
    std::string line, device;
    // The last line about the letter wins, because each matching line overwrites device. For
    // example, "removal E dev1" followed later by "plug E dev2" gives "", and so does a removal
    // whose name is "-".
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string what, at, name;
        // A line needs at least three words and a second word that is exactly the one letter; "E:"
        // or "EF" in that place is skipped.
        if (!(words >> what >> at >> name) || at.size() != 1 || at[0] != letter)
            continue;
        device = what == "removal" && name != "-" ? name : "";
    }
    return device;
}

std::string Letters(const std::vector<sim::DriveEntry>& drives)
{
    std::string text;
    for (const sim::DriveEntry& e : drives) {
        // Only LUN 0 entries that carry a device are listed, so a device whose disk is E and
        // CD-ROM is F appears once, as "E:".
        if (e.Device.empty() || e.Lun != 0)
            continue;
        text += (text.empty() ? "" : ", ") + std::string(1, e.Letter) + ":";
    }
    return text;
}

// The devices that are not plugged in.
std::string Unplugged(const sim::SimDir& dir)
{
    std::string text;
    for (const std::string& name : dir.DeviceNames())
        if (!dir.DriveOfDevice(name))
            text += (text.empty() ? "" : ", ") + name;
    return text;
}

// True when another process holds the device: asked without waiting.
bool HeldElsewhere(const sim::SimDir& dir, const std::string& name)
{
    // LockWaitMs is a static shared by every SimDir, so it is zeroed to make Open throw ESimBusy
    // at once instead of waiting, then put back. Any other exception counts as not held.
    const uint32_t wait = sim::SimDir::LockWaitMs;
    sim::SimDir::LockWaitMs = 0;
    bool held = false;
    try {
        dir.Open(name);
    } catch (const sim::ESimBusy&) {
        held = true;
    } catch (const std::exception&) {
    }
    sim::SimDir::LockWaitMs = wait;
    return held;
}

} // namespace

std::string WhyNoDevice(const std::string& simDir, char letter)
{
    const sim::SimDir dir(simDir);
    const std::string at = std::string(1, letter) + ":";
    const auto entry = dir.DriveOf(letter);
    if (!entry) {
        const std::string gone = LastRemovedFrom(dir, letter);
        // A removed device whose name the simulation no longer has is not reported; the general
        // listing is used instead.
        if (!gone.empty() && dir.HasDevice(gone)) {
            if (auto now = dir.DriveOfDevice(gone))
                return at + " is unplugged: " + gone + ", plugged in there before, is " +
                       std::string(1, now->Letter) + ": now";
            return at + " is unplugged: " + gone + " was plugged in there (mastrel-sim plug " + simDir + " " + gone +
                   " " + std::string(1, letter) + " plugs it in again)";
        }
        const std::string letters = Letters(dir.Drives());
        const std::string unplugged = Unplugged(dir);
        std::string text = at + " holds no drive of this simulation";
        text += letters.empty() ? "; no device is plugged in" : "; its devices are plugged in as " + letters;
        if (!unplugged.empty())
            text += "; not plugged in: " + unplugged;
        return text;
    }
    // An entry without a device name is a drive that is no simulated device, and DriveText says
    // what it is.
    if (entry->Device.empty())
        return at + " is " + sim::DriveText(*entry);
    const std::string& name = entry->Device;
    // A nonzero LUN is a device's CD-ROM drive; the disk's letter is added only when DriveOfDevice
    // finds one for the device.
    if (entry->Lun != 0) {
        auto disk = dir.DriveOfDevice(name);
        return at + " is the CD-ROM drive of " + name +
               (disk ? "; its disk is " + std::string(1, disk->Letter) + ":" : std::string());
    }
    // LoadConfig is only asked for a device the simulation has, so a name without a config does
    // not throw here.
    if (dir.HasDevice(name) && dir.LoadConfig(name).Foreign)
        return at + " is no device of this controller: " + name + " is a removable disk of another kind";
    // A simulation another operator made: its files are that operator's.
    if (const std::string problem = dir.AccessProblem(name); !problem.empty())
        return at + " " + name + " cannot be used: " + problem;
    // Being held is checked only after the access problem, so a device this user may not open is
    // not reported as busy.
    if (HeldElsewhere(dir, name)) {
        const std::string holder = dir.DeviceHolder(name);
        return at + " is busy: another program holds " + name +
               (holder.empty() ? " (a Mastrel or another mastrel-sim run on this simulation)" : ", " + holder) +
               "; try again when it has let go";
    }
    std::string text = at + " " + name + " does not answer as a device of this controller";
    // Snapshot or Crash may throw; the line is then returned without a reason.
    try {
        const std::string crash = dir.Snapshot(name)->Crash();
        if (!crash.empty())
            text += " (it stopped answering: " + crash + "; unplug it and plug it in again)";
    } catch (const std::exception&) {
    }
    return text;
}

} // namespace produce
