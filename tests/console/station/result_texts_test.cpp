// The port texts: the head, the chip text and the result and error texts of a finished run.
#include <gtest/gtest.h>

#include "console/station/port_texts.h"

namespace {

// Builds a finished run's record in the given mode; two CEs of 2048 blocks give the 4096 total
// blocks that the scan texts show.
TPortRecord Finished(int mode, uint8_t cell, uint32_t bad)
{
    TPortRecord r(0);
    r.Settings.FlashTest = static_cast<uint8_t>(mode);
    r.CellType = cell;
    r.BadBlockCount = bad;
    r.CeCount = 2;
    r.BlocksPerCe = 2048;
    return r;
}

TEST(PortTexts, TheHeadTakesTheLetterBeforeTheColon)
{
    // The head takes the one character before the colon, so an empty path still gives " DISK: ",
    // with no letter.
    EXPECT_EQ(TextHead("\\\\.\\X:"), "X DISK: ");
    EXPECT_EQ(TextHead(""), " DISK: ");
}

TEST(PortTexts, ChipTextsByBrandAndRevision)
{
    struct Case {
        const char* Brand;
        uint8_t Rev;
        const char* Text;
    } cases[] = {
        {"Tavo", 0, "KV738 V1.0 "},       {"Tavo", 1, "KV739 V1.1 "},       {"Tavo", 2, "KV740 V1.2A "},
        {"Tavo", 4, "KV740 V1.2C "},      {"Tavo", 5, "V?.? "},             {"Tavo", 9, "V?.? "},
        {"BRELK", 1, "V?.? "},            {"BRELK", 3, "KV740 V1.2B "},     {"DN4417", 0, "V?.? "},
        {"DN4417", 3, "DN4417 V1.2B "},   {"DN4417", 4, "DN4417 V1.2C "},
    };
    // Brand and revision pairs with no chip name, such as revision 5 or 9 for any brand, give
    // "V?.? ".
    for (const Case& c : cases)
        EXPECT_EQ(ChipText(c.Brand, c.Rev), c.Text) << c.Brand << " " << int(c.Rev);
}

TEST(ResultTexts, PassTextsOfEveryMode)
{
    TPortRecord scanMlc = Finished(1, 1, 12);
    // Cell type 3 shows the bad count doubled: 12 becomes 24 here, and 5 becomes 10 for llfPlain.
    TPortRecord scanSlc = Finished(1, 3, 12);
    TPortRecord fast = Finished(2, 1, 3);
    fast.DiskSizeMB = 3920;
    fast.RawCapacityMB = 4096;
    // The FAST percentage is DiskSizeMB over RawCapacityMB, truncated: 3920/4096 gives 95 %. A raw
    // capacity of 0 gives 0 %.
    TPortRecord fastNoRaw = fast;
    fastNoRaw.RawCapacityMB = 0;
    TPortRecord hlfBin = Finished(4, 1, 5);
    hlfBin.CapacityMB = 2010;
    hlfBin.DiskSizeMB = 2000;
    // Bins[2] is shown as "Bin3". BinResult 0x22 adds that bin, and 0x33 in fastHlfFail gives "Bin
    // Fail !!" instead.
    hlfBin.Settings.Bins[2] = 2000;
    hlfBin.BinResult = 0x22;
    TPortRecord llfPlain = Finished(3, 3, 5);
    llfPlain.DiskSizeMB = 1900;
    TPortRecord fastHlfFail = Finished(5, 1, 1);
    fastHlfFail.CapacityMB = 1000;
    fastHlfFail.DiskSizeMB = 1000;
    fastHlfFail.BinResult = 0x33;
    // Mode 7 takes the high level text. With CapacityMB left at zero, only "Total Disk Size" is
    // shown.
    TPortRecord odd = Finished(7, 1, 0);
    odd.DiskSizeMB = 64;
    struct Case {
        const TPortRecord* Rec;
        const char* Text;
    } cases[] = {
        {&scanMlc, "Scan Completed, Total Blks: 4096, Bad Blks: 12"},
        {&scanSlc, "Scan Completed, Total Blks: 4096, Bad Blks: 24"},
        {&fast, "Scan (FAST) Completed, Total Disk Size: 3920M, Bad Blks: 3   ----> 95 %"},
        {&fastNoRaw, "Scan (FAST) Completed, Total Disk Size: 3920M, Bad Blks: 3   ----> 0 %"},
        {&hlfBin, "High Level Format Completed, Total/Fixed Disk Size: 2010M/2000M, Bad Blks: 5, Bin3: 2000"},
        {&llfPlain, "Low Level Format Completed, Total Disk Size: 1900M, Bad Blks: 10"},
        {&fastHlfFail,
         "High Level (FAST) Format Completed, Total/Fixed Disk Size: 1000M/1000M, Bad Blks: 1, Bin Fail !!"},
        {&odd, "High Level Format Completed, Total Disk Size: 64M, Bad Blks: 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PassText(*c.Rec), c.Text);
    EXPECT_EQ(PassText(Finished(0, 1, 9)), "Erase Flash Complete");
}

TEST(ResultTexts, ErrorTextsCarryTheirNumbers)
{
    struct Case {
        uint8_t Code;
        int Mode;
        const char* Text;
    } cases[] = {
        {0x00, 1, "(Error:0x01)ReBoot Error.."},
        {0x02, 1, "(Error:0x03)Write Data Error.."},
        {0x03, 1, ""},
        {0x12, 0, "(Error:0x12)Stop format process...!"},
        {0x0D, 1, "(Error:0x0D)Can't Build the Bad Block Table!Total Blks: 4096, Bad Blks: 8"},
        {0x0D, 4, "(Error:0x0D)Can't Build the Bad Block Table!"},
        {0x14, 4, "(Error:0x14)Format fail! "},
        {0x17, 4, "(Error:0x17)Write autorun file fail!"},
        {0x18, 4, ""},
        {0xFF, 4, ""},
    };
    for (const Case& c : cases) {
        // Every case has 8 bad blocks, so 0x0D in mode 1 adds "Total Blks: 4096, Bad Blks: 8", and
        // in mode 4 adds nothing.
        TPortRecord r = Finished(c.Mode, 1, 8);
        r.ErrorCode = c.Code;
        EXPECT_EQ(FailText(r), c.Text) << int(c.Code);
    }
}

} // namespace
