/*
 * Routes device access for drive E to a simulated device and prepares a test fixture around it.
 * SetUp copies the kit's flash description file into the working directory, loads the flash table
 * and fills every test-program slot with placeholder images. Make builds the device, installs
 * SimDrive as the drive backend and calls Reidentify, which identifies the port record, marks all
 * blocks good and attaches the engine. The trace helpers then read the simulator's trace, which
 * Reidentify cleared, to count jumps and name the programs started. TearDown removes the backend
 * and empties the table and shared state.
 */
#include "tests/engine/sim_port.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "device/cmd.h"
#include "device/detect_flash.h"
#include "device/discovery.h"
#include "device/proc.h"
#include "platform/lasterror.h"
#include "sim/image.h"
#include "workdir/test_programs.h"

namespace enginetest {

uint32_t SimDrive::DriveType(char letter)
{
    // Only E reports removable, so E is the only drive the device code takes as a device.
    return letter == 'E' ? platform::DRIVE_REMOVABLE : platform::DRIVE_NO_ROOT_DIR;
}

bool SimDrive::PassThrough(platform::DeviceHandle, platform::ScsiRequest& request)
{
    uint32_t error = 0;
    bool ok = device_.Execute(request, error);
    // The simulator's error code becomes the last error, as with a real pass-through; AfterRequest
    // runs only on success.
    if (!ok) {
        SetLastError(error);
        return false;
    }
    if (AfterRequest)
        AfterRequest(request);
    return true;
}

bool IsJump(const platform::ScsiRequest& request)
{
    // The length check comes first so Cdb[1] is read only when the request carries at least two
    // bytes.
    return request.CdbLength >= 2 && request.Cdb[0] == 0xFF && request.Cdb[1] == 0x0C;
}

TFlashDesc MakeRow(const char* name, std::initializer_list<uint8_t> id, uint8_t cellType, uint8_t pageKB,
                   int32_t ceSizeMB, bool twoPlane)
{
    TFlashDesc row;
    row.IdLength = 4;
    size_t i = 0;
    for (uint8_t b : id)
        row.Id[i++] = b;
    row.TimingCode = 0x32;
    row.CeSizeMB = ceSizeMB;
    row.FlashMode = 9;
    row.PageSize = pageKB;
    row.AutoFix = 1;
    row.CellType = cellType;
    row.Features[0][0] = 1;
    row.Features[0][1] = twoPlane ? 1 : 0;
    std::strncpy(row.Name, name, sizeof row.Name - 1);
    return row;
}

namespace {

// The placeholder image of every test program, as the kit lays them out.
void FillTestPrograms()
{
    std::memset(TestPrograms, 0, sizeof TestPrograms);
    for (int i = 0; i < kTestProgramCount; i++) {
        const TTestProgramFile& f = TestProgramFiles[i];
        // Every procedure number 0..23 is tried, and each one whose file name for the chip
        // revision matches gets the image; ChipRev 2 gives revision 'A', 3 gives 'B'.
        for (int proc = 0; proc <= 23; proc++) {
            const char* name = ProcFileName(static_cast<int8_t>(proc), f.ChipRev);
            if (name == nullptr || std::strcmp(name, f.FileName) != 0)
                continue;
            sim::ImageHeader h;
            h.Kind = sim::ImageKind::TestProgram;
            h.Procedure = static_cast<uint8_t>(proc);
            h.Revision = static_cast<char>('A' + (f.ChipRev - 2));
            h.Size = kTestProgramSize;
            h.FileName = f.FileName;
            std::vector<uint8_t> image = sim::MakePlaceholderImage(h);
            std::memcpy(TestPrograms[i], image.data(), kTestProgramSize);
        }
    }
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

void SimPortTest::SetUp()
{
    ResetSharedState();
    MainFlashTypeSel = 0;
    std::memset(FlashIdSelect, 0xFF, sizeof FlashIdSelect);
    work.Write("740flash.des", ReadText(MASTREL_SOURCE_DIR "/kit/740flash.des"));
    LoadFlashTable();
    ASSERT_FALSE(FlashTable().empty());
    FillTestPrograms();
}

void SimPortTest::TearDown()
{
    platform::SetDriveBackend(nullptr);
    FlashTable().clear();
    ResetSharedState();
    MainFlashTypeSel = 0;
}

void SimPortTest::AddRow(const TFlashDesc& row)
{
    auto& table = FlashTable();
    // Inserts just before the last row; the table must not be empty, which SetUp asserts.
    table.insert(table.end() - 1, row);
}

sim::DeviceConfig SimPortTest::Config(sim::Revision rev, const std::string& rowName, int channels) const
{
    for (const TFlashDesc& row : FlashTable())
        if (std::string(row.Name).rfind(rowName, 0) == 0)
            return sim::DeviceConfig::Standard("dev", rev, sim::PartFromFlashDesc(row), channels);
    throw std::runtime_error("no row " + rowName);
}

void SimPortTest::Make(const sim::DeviceConfig& config)
{
    device = std::make_unique<sim::Device>(config);
    drive = std::make_unique<SimDrive>(*device);
    platform::SetDriveBackend(drive.get());
    // Settings come from a record made by MakePort(4, 128), with a fixed seed so runs repeat.
    TOptionSettings settings = MakePort(4, 128).Settings;
    settings.RandomSeed = 1;
    Reidentify(settings);
}

void SimPortTest::Reidentify(const TOptionSettings& settings)
{
    const std::string path = platform::DevicePath('E');
    rec = TPortRecord(0);
    rec.Settings = settings;
    rec.ChipRev = GetChipVersion(path);
    rec.FamilyFlag = rec.ChipRev == 2 ? 0 : 1;
    ASSERT_NE(DetectFlash(path, rec), 0);
    for (TBlockBitmap& bitmap : rec.Bitmaps)
        std::memset(bitmap.Bits, 0xFF, sizeof bitmap.Bits);
    rec.Passed = 1;
    rec.ErrorCode = 0xFF;
    rec.Device = platform::DeviceHandle(1);
    engine.AttachPort(&rec);
    // Clearing here makes ProgramsStarted and Jumps count only what follows identification.
    device->ClearTrace();
}

std::vector<std::string> SimPortTest::ProgramsStarted() const
{
    std::vector<std::string> out;
    bool loaded = false;
    for (const sim::TraceEntry& e : device->Trace()) {
        if (e.Kind == "write-ram") {
            // A jump counts as a program start only when the write-ram entry just before it begins
            // with "A000 +512"; any jump resets this.
            loaded = e.Note.rfind("A000 +512", 0) == 0;
        } else if (e.Kind == "jump") {
            const std::string head = "jump to A000: ";
            if (loaded && e.Note.rfind(head, 0) == 0)
                out.push_back(e.Note.substr(head.size(), e.Note.find(" (") - head.size()));
            loaded = false;
        }
    }
    return out;
}

int SimPortTest::Jumps() const
{
    int n = 0;
    for (const sim::TraceEntry& e : device->Trace())
        if (e.Kind == "jump" && e.Note.rfind("jump to A000", 0) == 0)
            n++;
    return n;
}

std::vector<uint32_t> SimPortTest::BadBlocks(const TBlockBitmap& bitmap, uint32_t blocks)
{
    std::vector<uint32_t> out;
    for (uint32_t b = 0; b < blocks && b < kBitmapBlocks; b++)
        if ((bitmap.Bits[b >> 3] & (1u << (b & 7))) == 0)
            out.push_back(b);
    return out;
}

} // namespace enginetest
