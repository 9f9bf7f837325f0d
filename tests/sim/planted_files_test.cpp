// The simulator's own files are written like the station's: never through a link planted in
// the simulation directory, never into a FIFO or another file's hard link.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "sim/simdir.h"
#include "tests/sim/support/host.h"
#include "tests/support/planted_files.h"

using namespace simtest;
using sim::DeviceConfig;
using sim::Revision;

namespace {

// The event log, the directory's lock and a device's lock are never written through a plant:
// the file behind stays as it was and the call answers (no wait on a FIFO), refusing with the
// file's name or having replaced the name by a file of its own.
TEST(SimPlantedFiles, TheEventLogAndTheLocksRefuseEveryPlant)
{
    int n = 0;
    for (const testsupport::PlantCase& c : testsupport::WritePlants()) {
        for (const char* file : {"events", ".lock", "devices/dev1/lock"}) {
            SCOPED_TRACE(std::string(c.Name) + " at " + file);
            TempDir tmp;
            {
                sim::SimDir dir(tmp.Path());
                dir.CreateDevice(DeviceConfig::Standard("dev1", Revision::C, Part(4, 512), 1));
            }
            const std::string path = tmp.Sub(file);
            const std::string victim = tmp.Sub("victim" + std::to_string(++n));
            std::filesystem::remove(path);
            testsupport::Plant(c.What, path, victim);
            try {
                sim::SimDir dir(tmp.Path());
                if (std::string(file) == "devices/dev1/lock")
                    dir.Open("dev1");
                else
                    dir.Plug("dev1", 'D');
                // Taken only when the name was replaced by a file of its own (a link to
                // nothing made the directory write a fresh event log).
                EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
            } catch (const std::exception& e) {
                // Refused, naming the file.
                EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            }
            EXPECT_TRUE(testsupport::VictimUntouched(victim));
        }
    }
}

// The drive table is replaced through a file of its own: a link planted there is replaced,
// the file behind it untouched; a device's trace and state files likewise.
TEST(SimPlantedFiles, TheDriveTableAndTheDeviceFilesAreNeverWrittenThroughALink)
{
    TempDir tmp;
    {
        sim::SimDir dir(tmp.Path());
        dir.CreateDevice(DeviceConfig::Standard("dev1", Revision::C, Part(4, 512), 1));
    }
    const std::string victim = tmp.Sub("victim");
    std::filesystem::remove(tmp.Sub("drives"));
    testsupport::Plant(testsupport::Planted::SymbolicLink, tmp.Sub("drives"), victim);
    sim::SimDir dir(tmp.Path());
    EXPECT_EQ(dir.Plug("dev1", 'D'), 'D');
    EXPECT_TRUE(testsupport::VictimUntouched(victim));
    EXPECT_FALSE(std::filesystem::is_symlink(tmp.Sub("drives")));

    // trace.log: appended to, so a link there is refused and the save says so.
    const std::string folder = dir.DeviceFolder("dev1");
    testsupport::Plant(testsupport::Planted::SymbolicLink, folder + "/trace.log", victim);
    {
        auto d = dir.Open("dev1");
        Host h(*d);
        ASSERT_TRUE(h.Select(0));
    }   // released: saved, without the trace
    EXPECT_TRUE(testsupport::VictimUntouched(victim));
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/trace.log"));
}

} // namespace
