/*
 * Tests that a port record starts in one defined initial state, both when built with a port number
 * and after InitPortRecords resets a whole array of kPortCount records. ExpectInitial checks every
 * field against that state: zeros nearly everywhere, but FamilyFlag 1, DetectedCeCount 0xFF,
 * BinResult 0x11, no device, and the given port number.
 */
#include <gtest/gtest.h>

#include <memory>

#include "records/port_record.h"

namespace {

// Compares byte by byte and answers true for n of zero.
bool AllZero(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i] != 0)
            return false;
    return true;
}

void ExpectInitial(const TPortRecord& r, uint8_t portNo)
{
    EXPECT_EQ(r.Ready, 0);
    EXPECT_EQ(r.Passed, 0);
    EXPECT_EQ(r.FamilyFlag, 1);
    EXPECT_EQ(r.ErrorCode, 0);
    EXPECT_TRUE(r.Device.IsNone());
    EXPECT_EQ(r.PortNo, portNo);
    EXPECT_TRUE(AllZero(r.FlashId, sizeof r.FlashId));
    EXPECT_EQ(r.CeCount, 0);
    EXPECT_EQ(r.DetectedCeCount, 0xFF);
    EXPECT_EQ(r.ZoneGroups, 0);
    for (const auto& bitmap : r.Bitmaps)
        EXPECT_TRUE(AllZero(bitmap.Bits, sizeof bitmap.Bits));
    EXPECT_EQ(r.RawCapacityMB, 0u);
    // The settings are checked through their byte image, so every byte SettingsToBytes writes must
    // be zero.
    uint8_t settings[kOptionSettingsSize];
    SettingsToBytes(r.Settings, settings);
    EXPECT_TRUE(AllZero(settings, sizeof settings));
    EXPECT_EQ(r.BinResult, 0x11);
    EXPECT_EQ(r.CapacityMB, 0u);
    EXPECT_EQ(r.DiskSizeMB, 0u);
    EXPECT_EQ(r.BlocksPerCe, 0u);
    EXPECT_EQ(r.BadBlockCount, 0u);
    EXPECT_TRUE(AllZero(r.SerialNo, sizeof r.SerialNo));
    EXPECT_EQ(r.ChipRev, 0);
    EXPECT_EQ(r.CellType, 0);
    EXPECT_TRUE(AllZero(r.CeList, sizeof r.CeList));
    EXPECT_TRUE(AllZero(r.DeviceSerial, sizeof r.DeviceSerial));
    EXPECT_TRUE(AllZero(&r.Flash, sizeof r.Flash));
    EXPECT_EQ(r.PortIndex, 0);
}

TEST(PortRecord, ConstructedDefaults)
{
    auto r = std::make_unique<TPortRecord>(static_cast<uint8_t>(9));
    ExpectInitial(*r, 9);
}

TEST(PortRecord, InitialisingTheSixteenPortsResetsEveryRecord)
{
    struct Ports {
        TPortRecord P[kPortCount];
    };
    auto ports = std::make_unique<Ports>();
    auto& array = ports->P;
    // Record 4 is dirtied first, down to one bitmap byte and a device handle, so passing shows a
    // reset, not merely zeroed memory.
    array[4].Ready = 1;
    array[4].ErrorCode = 0x14;
    array[4].Bitmaps[2].Bits[10] = 0xFF;
    array[4].BadBlockCount = 12;
    array[4].Device = platform::DeviceHandle(3);
    InitPortRecords(array);
    // Each record's port number is its index, so array[4] must hold PortNo 4.
    for (int i = 0; i < kPortCount; i++)
        ExpectInitial(array[i], static_cast<uint8_t>(i));
}

} // namespace
