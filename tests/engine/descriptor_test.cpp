/*
 * Checks the bytes the engine lays out in its descriptor page. With no port attached, the page's
 * 64-byte slots hold the defaults: a device block at 0x40, length-prefixed UTF-16 strings at 0x80,
 * 0xC0 and 0x100, a 28-byte inquiry text at 0x148, and packet sizes at 0x180 and 0x1C0. Attaching
 * a port makes its settings replace those fields. The last test reads the two controller
 * configuration bytes that GetControllerConfig derives from the port record and the feature
 * switches.
 */
#include <gtest/gtest.h>

#include "records/flash_desc.h"
#include "tests/engine/engine_fixture.h"

using namespace enginetest;

namespace {

class Descriptor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSharedState();
        FlashTable().clear();   // the timing class then comes from the built-in table
    }
    void TearDown() override { ResetSharedState(); }
};

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n)
{
    return std::vector<uint8_t>(p, p + n);
}

// Widens each char to a two-byte little-endian code unit with a zero high byte, so only ASCII text
// matches what the engine stores.
std::vector<uint8_t> Utf16(const std::string& text)
{
    std::vector<uint8_t> out;
    for (char c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

TEST_F(Descriptor, DefaultsOfAFreshThread)
{
    TestEngine e;
    const uint8_t* p = e.DescPage;
    // The first 64-byte slot of a fresh page stays all zero.
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(Bytes(p + 0x40, 18), (std::vector<uint8_t>{0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x4B,
                                                          0x9E, 0x03, 0x01, 0x00, 0x00, 0x01, 0x02, 0x03, 0x01}));
    // 0x20 is 2 header bytes plus 15 characters times 2.
    EXPECT_EQ(p[0x80], 0x20);
    EXPECT_EQ(p[0x81], 0x03);
    EXPECT_EQ(Bytes(p + 0x82, 30), Utf16("Tavo Technology"));
    EXPECT_EQ(p[0xC0], 0x24);
    EXPECT_EQ(Bytes(p + 0xC2, 34), Utf16("KV740   Pen Drive"));
    EXPECT_EQ(p[0x100], 0x0A);
    EXPECT_EQ(Bytes(p + 0x102, 8), Utf16("0001"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 0x148), 28), "TAVO    KV740           3.00");
    EXPECT_EQ(p[0x180 + 20], 0x01);
    EXPECT_EQ(p[0x180 + 22], 0x00);   // 512-byte packets at high speed
    EXPECT_EQ(p[0x180 + 23], 0x02);
    EXPECT_EQ(p[0x1C0 + 22], 0x40);   // 64-byte packets at full speed
    EXPECT_EQ(p[0x1C0 + 23], 0x00);
    // Each of slots 1 to 7 ends with the 0x55 0xAA pair in its last two bytes.
    for (int slot = 1; slot <= 7; slot++) {
        EXPECT_EQ(p[slot * 64 + 62], 0x55);
        EXPECT_EQ(p[slot * 64 + 63], 0xAA);
    }
}

TEST_F(Descriptor, SettingsOverrideIdentity)
{
    TestEngine e;
    TPortRecord rec = MakePort(4, 0x80);
    rec.Settings.Vid = 0x1234;
    rec.Settings.Pid = 0xABCD;
    SetFieldText(rec.Settings.VendorStr, "ABCD");
    SetFieldText(rec.Settings.ProductStr, "PRODUCT-NAME-TWENTY!");   // 20 characters
    SetFieldText(rec.Settings.ProductRev, "1.0");
    SetFieldText(rec.SerialNo, "ZX0000000000000000A");
    e.AttachPort(&rec);
    const uint8_t* p = e.DescPage;
    EXPECT_EQ(Bytes(p + 0x48, 4), (std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB}));
    // 10 is 2 plus the 4 characters of "ABCD" times 2.
    EXPECT_EQ(p[0x80], 10);
    EXPECT_EQ(Bytes(p + 0x82, 8), Utf16("ABCD"));
    // The rest of the default text stays behind the shorter one.
    EXPECT_EQ(Bytes(p + 0x8A, 4), Utf16(" T"));
    // 42 is 2 plus 20 characters times 2, and 40 is 2 plus the 19 characters of the serial times
    // 2.
    EXPECT_EQ(p[0xC0], 42);
    EXPECT_EQ(p[0x100], 40);
    // Vendor padded to 8, product cut to 16 ("PRODUCT-NAME-TWE"), revision padded to 4 ("1.0 ").
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 0x148), 28), "ABCD    PRODUCT-NAME-TWE1.0 ");
    EXPECT_EQ(p[0x80 + 62], 0x55);
    EXPECT_EQ(p[0xC0 + 63], 0xAA);
}

TEST_F(Descriptor, ControllerConfigBytes)
{
    TestEngine e;
    TPortRecord rec = MakePort(4, 256, 1);   // EC D3 51 95: timing class 8
    e.AttachPort(&rec);
    ActiveFeatures[FeatureCacheProgram] = 1;
    uint8_t config[2];
    e.GetControllerConfig(config);
    EXPECT_EQ(config[0], 0x19);
    EXPECT_EQ(config[1], 0xFC);

    ActiveFeatures[FeatureCacheProgram] = 0;
    rec.CellType = 2;
    rec.FlashId[1] = 0x29;
    rec.Flash.CeSizeMB = 1024;
    e.GetControllerConfig(config);
    EXPECT_EQ(config[0], 0x80 | 3 | 12);   // EC 29 51 95 is no known part: class 12
    EXPECT_EQ(config[1], 0x03);
    rec.FlashId[1] = 0x28;
    e.GetControllerConfig(config);
    EXPECT_EQ(config[1], 0x01);
}

} // namespace
