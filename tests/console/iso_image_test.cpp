// The check of the operator's CD-ROM image: images genisoimage made, changed the ways an
// operator's file can be wrong, judged by the check and, where it finds no volume, by isoinfo
// too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fs_judges.h"
#include "tests/support/iso_maker.h"
#include "tests/support/run_command.h"
#include "tests/support/work_dir.h"
#include "workdir/iso_image.h"

namespace {

// The first volume descriptor of an ISO 9660 image starts after a system area of 16 sectors of
// 2048 bytes: 16 × 2048 = 32768.
constexpr size_t kDescriptor = 32768;

// The check over the file's bytes; `reads` gets the offset and length of every read.
TIsoImageCheck Check(const std::vector<uint8_t>& bytes, std::vector<std::pair<int64_t, int64_t>>* reads)
{
    // The reader hands out the vector's bytes and records each request: an offset outside the file
    // yields 0 bytes, and a read past the end is cut short. For example, 2048 bytes asked at 32768
    // from a 34000-byte file yield 34000 − 32768 = 1232.
    return CheckIsoImage(static_cast<int64_t>(bytes.size()), [&](int64_t offset, uint8_t* buffer, int64_t length) {
        reads->emplace_back(offset, length);
        if (offset < 0 || offset >= static_cast<int64_t>(bytes.size()))
            return int64_t{0};
        const int64_t n = std::min<int64_t>(length, static_cast<int64_t>(bytes.size()) - offset);
        std::memcpy(buffer, bytes.data() + offset, static_cast<size_t>(n));
        return n;
    });
}

// Overwrites any earlier image at the path, so each case is judged on its own bytes.
void Save(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(IsoImage, TakesAWholeVolumeAndSaysWhyAnyOtherFileIsNone)
{
    testsupport::ScopedWorkDir work;
    // One 5000-byte file of 0x5A makes a volume larger than the descriptor's end, so the cuts
    // below fall inside it.
    const std::vector<uint8_t> made = testsupport::MakeIsoImage("made.iso", std::vector<uint8_t>(5000, 0x5A));
    ASSERT_GT(made.size(), kDescriptor + 2048);
    const uint64_t volume = made.size();   // genisoimage writes the volume and nothing after it

    using Change = std::function<void(std::vector<uint8_t>&)>;
    // Offsets are counted from the descriptor's start, so each case names a descriptor field. Byte
    // 0 is the type, bytes 1–5 the identifier, byte 6 the version, 80–87 the block count (little
    // then big endian) and 128–131 the block size (little then big endian).
    auto at = [](size_t offset, std::vector<uint8_t> bytes) -> Change {
        return [=](std::vector<uint8_t>& b) { std::copy(bytes.begin(), bytes.end(), b.begin() + kDescriptor + offset); };
    };
    // Truncation to an absolute size. Cutting to kDescriptor + 2047 = 34815 leaves the descriptor
    // one byte short. Cutting to 34816 holds the descriptor, but the descriptor describes the
    // volume as longer than the file.
    auto cut = [](size_t size) -> Change { return [=](std::vector<uint8_t>& b) { b.resize(size); }; };
    struct Case {
        const char* What;
        Change Changed;
        TIsoImageFault Fault;
        bool IsoinfoRefuses;   // isoinfo -d finds no ISO 9660 volume in it either
    };
    // The last five cases still pass isoinfo, so only the check can refuse them. For example,
    // {0x00, 0x10, 0x10, 0x00} at 128 gives 4096 in both byte orders.
    const Case cases[] = {
        {"as made", [](std::vector<uint8_t>&) {}, TIsoImageFault::None, false},
        {"padded after its volume", [](std::vector<uint8_t>& b) { b.resize(b.size() + 65536, 0); },
         TIsoImageFault::None, false},
        {"empty", cut(0), TIsoImageFault::Empty, true},
        {"random bytes",
         [](std::vector<uint8_t>& b) {
             std::mt19937 random(33);
             for (uint8_t& x : b)
                 x = static_cast<uint8_t>(random());
         },
         TIsoImageFault::NoVolumeDescriptor, true},
        {"ends inside the descriptor", cut(kDescriptor + 2047), TIsoImageFault::NoVolumeDescriptor, true},
        {"ends after the descriptor", cut(kDescriptor + 2048), TIsoImageFault::ShorterThanVolume, false},
        {"one byte short", cut(made.size() - 1), TIsoImageFault::ShorterThanVolume, false},
        {"a supplementary descriptor first", at(0, {2}), TIsoImageFault::NoVolumeDescriptor, true},
        {"another identifier", at(1, {'C', 'D', '0', '0', '2'}), TIsoImageFault::NoVolumeDescriptor, true},
        {"version 2", at(6, {2}), TIsoImageFault::NoVolumeDescriptor, true},
        // Fields isoinfo does not look at, but no sound descriptor holds.
        {"byte orders disagree on the volume", at(84, {0, 0, 0, 0}), TIsoImageFault::NoVolumeDescriptor, false},
        {"byte orders disagree on the block size", at(130, {0x04, 0x00}), TIsoImageFault::NoVolumeDescriptor, false},
        {"blocks of 4096 bytes", at(128, {0x00, 0x10, 0x10, 0x00}), TIsoImageFault::NoVolumeDescriptor, false},
        {"blocks of no bytes", at(128, {0, 0, 0, 0}), TIsoImageFault::NoVolumeDescriptor, false},
        {"a volume of one block", at(80, {1, 0, 0, 0, 0, 0, 0, 1}), TIsoImageFault::NoVolumeDescriptor, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Every case starts from a fresh copy of the made image.
        std::vector<uint8_t> bytes = made;
        c.Changed(bytes);
        std::vector<std::pair<int64_t, int64_t>> reads;
        const TIsoImageCheck check = Check(bytes, &reads);
        EXPECT_EQ(check.Fault, c.Fault);
        // It reads the descriptor alone, and nothing from a file too short to hold it.
        if (bytes.size() < kDescriptor + 2048) {
            // A file below 34816 bytes is judged from its size alone, without a read.
            EXPECT_TRUE(reads.empty());
        } else {
            // Exactly one read: the 2048-byte descriptor, never the rest of the volume.
            EXPECT_EQ(reads, (std::vector<std::pair<int64_t, int64_t>>{{kDescriptor, 2048}}));
        }
        if (c.Fault == TIsoImageFault::None || c.Fault == TIsoImageFault::ShorterThanVolume) {
            // The volume size comes from the descriptor, not the file size. A padded image and a
            // truncated one both report the size genisoimage wrote.
            EXPECT_EQ(check.VolumeBytes, volume);
        }
        Save("changed.iso", bytes);
        if (c.Fault == TIsoImageFault::None) {
            // An image the check accepts must also pass the separate clean check of the test
            // support.
            EXPECT_TRUE(testsupport::IsoIsClean("changed.iso"));
        }
        if (c.IsoinfoRefuses) {
            // Stderr is merged into the output so that isoinfo's own words show when the
            // expectation fails.
            const testsupport::CommandRun r = testsupport::RunCommand(
                testsupport::ShellQuote(testsupport::ToolPath("isoinfo")) + " -d -i changed.iso 2>&1");
            EXPECT_NE(r.Code, 0) << r.Out;
        }
    }
}

TEST(IsoImage, ADescriptorThatCannotBeReadIsNoMissingOne)
{
    // A 1 MiB file holds the descriptor, but each read returns half of what was asked. A short
    // read is reported as Unreadable, not taken as a missing descriptor.
    const TIsoImageCheck check =
        CheckIsoImage(1 << 20, [](int64_t, uint8_t*, int64_t length) { return length / 2; });
    EXPECT_EQ(check.Fault, TIsoImageFault::Unreadable);
}

} // namespace
