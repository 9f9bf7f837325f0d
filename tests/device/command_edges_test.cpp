// The composite commands and the checks the layer makes before sending anything.
#include <memory>
#include <vector>

#include "tests/device/device_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// FlashIdSelect holds a forced id here, and the device answers every data-in request with 0x2C. A
// result equal to the forced bytes therefore shows that ReadFlashID returned them in place of the
// device's answer, on each selected channel.
TEST_F(CommandTest, ReadFlashIdWithAForcedPart)
{
    AnswerWith(0x2C);
    uint8_t id[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t forced[6] = {0xEC, 0xD5, 0x14, 0xB6, 0x74, 0x00};
    // FlashIdSelect is a global. The fixture resets all six bytes to 0xFF before and after each
    // test, so forcing it here cannot reach another test.
    std::memcpy(FlashIdSelect, forced, 6);
    for (uint8_t channel : {0, 3}) {
        ASSERT_TRUE(SelectChannel(handle_, channel));
        // Zeroing the output before each read means a match proves that this call wrote the bytes,
        // not the read on the previous channel.
        std::memset(id, 0, sizeof(id));
        ASSERT_TRUE(ReadFlashID(handle_, id));
        EXPECT_EQ(0, std::memcmp(id, forced, 6));
    }
    // A failed request leaves the output as it was, forced part or not.
    uint8_t before[6] = {9, 9, 9, 9, 9, 9};
    std::memcpy(id, before, 6);
    // Three failures use up all three attempts of the retry rule, so the whole request fails and
    // the forced bytes must not be copied out either.
    drives_.FailNext(3);
    EXPECT_FALSE(ReadFlashID(handle_, id));
    EXPECT_EQ(0, std::memcmp(id, before, 6));
    // Automatic again: the device's answer.
    FlashIdSelect[0] = 0xFF;
    ASSERT_TRUE(ReadFlashID(handle_, id));
    EXPECT_EQ(id[0], 0x2C);
    EXPECT_EQ(id[1], 0x2C);
}

struct HeaderCase {
    uint8_t SectorsPerPage;
    size_t HeaderAt;
};

// Trace for 8 sectors per page: sectors 0..7 carry the bytes 1..8 and fill 0x000..0xFFF. The
// header sector follows as sector 8, so it carries 9, lands at 8 * 512 = 0x1000 and is copied
// again to 0x2000.
TEST_F(CommandTest, ReadPhyPageAlsoPutsTheHeaderAt0x2000)
{
    // The device answers sector s with the byte s + 1.
    drives_.SetResponder([](const testsupport::RecordedRequest&, platform::ScsiRequest& r, uint32_t&) {
        // The byte value is the sector's index within the transfer plus one, so each sector can be
        // told apart in the buffer.
        for (uint32_t i = 0; i < r.DataLength; i++)
            static_cast<uint8_t*>(r.Data)[i] = static_cast<uint8_t>(i / 512 + 1);
        return true;
    });
    // HeaderAt is SectorsPerPage * 512 (4 -> 0x800, 8 -> 0x1000, 16 -> 0x2000). For 16 sectors
    // both header places are the same bytes.
    for (HeaderCase c : {HeaderCase{4, 0x800}, HeaderCase{8, 0x1000}, HeaderCase{16, 0x2000}}) {
        SCOPED_TRACE(static_cast<int>(c.SectorsPerPage));
        // 8704 = 17 * 512 holds 16 data sectors plus the header. The 0xEE fill marks every byte
        // the call leaves alone.
        Bytes buffer(8704, 0xEE);
        ASSERT_TRUE(ReadPhyPage(handle_, 0x40, 1, buffer.data(), buffer.size(), c.SectorsPerPage));
        // The header is sector number SectorsPerPage (0-based) in the transfer, so the responder
        // gave it SectorsPerPage + 1.
        uint8_t header = static_cast<uint8_t>(c.SectorsPerPage + 1);
        for (size_t i = 0; i < 512; i++) {
            ASSERT_EQ(buffer[c.HeaderAt + i], header) << "header after the data";
            ASSERT_EQ(buffer[0x2000 + i], header) << "header at 0x2000";
        }
        EXPECT_EQ(buffer[0], 1);
        // The last byte of the last data sector (index SectorsPerPage - 1) must still hold that
        // sector's value, not the header's.
        EXPECT_EQ(buffer[c.HeaderAt - 1], c.SectorsPerPage) << "data sectors stay";
        if (c.SectorsPerPage == 4) {
            // With 4 sectors the header copy ends at 0xA00, so 0xA00 (below 0x2000) lies between
            // the two header places and must keep its fill.
            EXPECT_EQ(buffer[0xA00], 0xEE) << "nothing else is touched";
        }
    }
}

// Each call below breaks one argument rule. Every one must return false with last error 87 before
// any request is sent or any pause is taken.
TEST_F(CommandTest, PageCommandsRefuseWhatTheBufferCannotHold)
{
    // The buffer is one sector longer than 8704, so each refusal comes from the length argument
    // passed, not from the buffer's real size.
    Bytes buffer(8704 + 512);
    struct Refusal {
        const char* Name;
        std::function<bool()> Call;
    };
    // Accepted elsewhere are 4, 8 and 16 sectors per page, external reads of 1..255 bytes and
    // external writes of 0 and 0x1234 bytes. A read needs 8704 bytes per call whatever the page
    // size. A write of 8 sectors needs 9 * 512 = 4608 bytes. 19 sectors need 9728 bytes, one more
    // than given.
    const Refusal refusals[] = {
        {"read, 5 sectors per page", [&] { return ReadPhyPage(handle_, 0, 1, buffer.data(), 8704, 5); }},
        {"read, 0 sectors per page", [&] { return ReadPhyPage(handle_, 0, 1, buffer.data(), 8704, 0); }},
        {"read, buffer below 8704", [&] { return ReadPhyPage(handle_, 0, 1, buffer.data(), 8703, 4); }},
        {"read, two 16-sector pages in 8704", [&] { return ReadPhyPage(handle_, 0, 2, buffer.data(), 8704, 16); }},
        {"read, no pages", [&] { return ReadPhyPage(handle_, 0, 0, buffer.data(), 8704, 4); }},
        {"read, no buffer", [&] { return ReadPhyPage(handle_, 0, 1, nullptr, 8704, 4); }},
        {"write, 12 sectors per page", [&] { return WriteMultiPhyPage(handle_, 0, 1, buffer.data(), 8704, 12); }},
        {"write, buffer short of the header", [&] { return WriteMultiPhyPage(handle_, 0, 1, buffer.data(), 8 * 512, 8); }},
        {"write, 256 pages", [&] { return WriteMultiPhyPage(handle_, 0, 256, buffer.data(), buffer.size(), 4); }},
        {"external read of 0", [&] { return ReadExternalRam(handle_, 0xA500, 0, buffer.data()); }},
        {"external read of 256", [&] { return ReadExternalRam(handle_, 0xA500, 256, buffer.data()); }},
        {"external write of 65536", [&] { return WriteExternalRam(handle_, 0, 65536, buffer.data()); }},
        {"sectors beyond the buffer", [&] { return ReadSectors(handle_, 0, 19, buffer.data(), 18 * 512 + 511); }},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.Name);
        // Clearing the last error first proves that each refusal sets 87 itself.
        SetLastError(0);
        EXPECT_FALSE(r.Call());
        EXPECT_EQ(GetLastError(), 87u);
    }
    // No request and no pause at all: the checks run before the first attempt, so the retry rule
    // never starts.
    EXPECT_TRUE(drives_.Requests().empty());
    EXPECT_EQ(clock_.SleepCalls(), 0u);
    // Down Grade does not turn a refusal into success: nothing was tried.
    MainFlashTypeSel = 1;
    EXPECT_FALSE(WriteMultiPhyPage(handle_, 0, 1, buffer.data(), 100, 4));
    EXPECT_TRUE(drives_.Requests().empty());
}

// A one-byte external write sends two data bytes, the caller's byte and then a zero, while the CDB
// still says 1. A zero-byte write sends two zeros and accepts a null pointer. From two bytes on,
// the data goes as given.
TEST_F(CommandTest, OneByteExternalWriteSendsTheByteAndAZero)
{
    // Exactly one byte of caller data: a read past it would be caught by the sanitizer.
    auto one = std::make_unique<uint8_t[]>(1);
    one[0] = 0xA7;
    ASSERT_TRUE(WriteExternalRam(handle_, 0xB11F, 1, one.get()));
    auto rec = drives_.Requests().at(0);
    // CDB: 0xFF 0x0E, then the address 0xB11F big-endian, then the length 1 big-endian.
    EXPECT_EQ(rec.Cdb, (Bytes{0xFF, 0x0E, 0xB1, 0x1F, 0x00, 0x01}));
    EXPECT_EQ(rec.DataLength, 2u);
    EXPECT_EQ(rec.DataOut, (Bytes{0xA7, 0x00}));

    drives_.ClearRequests();
    // Unlike an external read of 0 bytes, which is refused, a zero-length write is sent.
    ASSERT_TRUE(WriteExternalRam(handle_, 0xA500, 0, nullptr));
    rec = drives_.Requests().at(0);
    EXPECT_EQ(rec.Cdb, (Bytes{0xFF, 0x0E, 0xA5, 0x00, 0x00, 0x00}));
    EXPECT_EQ(rec.DataOut, (Bytes{0x00, 0x00}));

    drives_.ClearRequests();
    const uint8_t two[2] = {0x12, 0x34};
    ASSERT_TRUE(WriteExternalRam(handle_, 0xA500, 2, two));
    // Two bytes are sent without padding. Larger writes go straight from the caller's buffer, as
    // in the command table.
    EXPECT_EQ(drives_.Requests().at(0).DataOut, (Bytes{0x12, 0x34}));
}

// Reading 3 sectors from sector 6 crosses the multiple of four at 8. The first command covers
// sectors 6 and 7 (1024 bytes), the second covers sector 8 alone (512 bytes), and each lands at
// its offset in the buffer.
TEST_F(CommandTest, ReadSectorsSplitsAtFourSectorBoundaries)
{
    // The device answers with the sector number in every byte of a sector.
    drives_.SetResponder([](const testsupport::RecordedRequest& rec, platform::ScsiRequest& r, uint32_t&) {
        // The start sector is read big-endian from CDB bytes 2..5, as in a SCSI READ(10) CDB.
        uint32_t lba = rec.Cdb[2] << 24 | rec.Cdb[3] << 16 | rec.Cdb[4] << 8 | rec.Cdb[5];
        for (uint32_t i = 0; i < r.DataLength; i++)
            static_cast<uint8_t*>(r.Data)[i] = static_cast<uint8_t>(lba + i / 512);
        return true;
    });
    Bytes buffer(4 * 512, 0xEE);
    ASSERT_TRUE(ReadSectors(handle_, 6, 3, buffer.data(), buffer.size()));
    auto requests = drives_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Opcode 0x28, start sector in bytes 2..5, sector count in bytes 7..8.
    EXPECT_EQ(requests[0].Cdb, (Bytes{0x28, 0, 0, 0, 0, 6, 0, 0, 2, 0}));
    EXPECT_EQ(requests[0].DataLength, 1024u);
    EXPECT_EQ(requests[1].Cdb, (Bytes{0x28, 0, 0, 0, 0, 8, 0, 0, 1, 0}));
    EXPECT_EQ(requests[1].DataLength, 512u);
    EXPECT_EQ(buffer[0], 6);
    EXPECT_EQ(buffer[511], 6);
    EXPECT_EQ(buffer[512], 7);
    EXPECT_EQ(buffer[1024], 8);
    EXPECT_EQ(buffer[1535], 8);
    // Only 3 * 512 = 1536 bytes are written; the fourth sector keeps its 0xEE fill.
    EXPECT_EQ(buffer[1536], 0xEE);

    // Nothing to read: false at once.
    drives_.ClearRequests();
    EXPECT_FALSE(ReadSectors(handle_, 0, 0, buffer.data(), buffer.size()));
    // The count is signed; zero and negative counts are refused without a request or a pause.
    EXPECT_FALSE(ReadSectors(handle_, 0, -1, buffer.data(), buffer.size()));
    EXPECT_TRUE(drives_.Requests().empty());
    EXPECT_EQ(clock_.SleepCalls(), 0u);
}

// When the second chunk fails, the whole read starts again from sector 6, not from the failed
// chunk. That gives four requests for sectors 6, 8, 6, 8 and one pause of 1000 on the fake clock.
TEST_F(CommandTest, ReadSectorsRestartsFromTheFirstSectorAfterAFailure)
{
    int calls = 0;
    drives_.SetResponder([&](const testsupport::RecordedRequest&, platform::ScsiRequest&, uint32_t&) {
        // Only the second call fails, so the retry succeeds on both chunks.
        return ++calls != 2; // the second command (sector 8) fails once
    });
    Bytes buffer(3 * 512);
    ASSERT_TRUE(ReadSectors(handle_, 6, 3, buffer.data(), buffer.size()));
    auto requests = drives_.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].Cdb[5], 6);
    EXPECT_EQ(requests[1].Cdb[5], 8);
    EXPECT_EQ(requests[2].Cdb[5], 6);
    EXPECT_EQ(requests[3].Cdb[5], 8);
    EXPECT_EQ(clock_.SleepCalls(), 1u);
    EXPECT_EQ(clock_.TotalSlept(), 1000u);
}

// EraseBlock: the requests it sends and its result.
struct EraseCase {
    const char* Name;
    uint8_t CellType;
    uint8_t Status;     // what GetLastResult answers
    bool FirstFails;    // the first erase fails all three attempts
    bool Result;
    // Every request expected, in order, including the status query between the two halves.
    std::vector<Bytes> Cdbs;
};

// Page 0x01237F is taken back to 0x012300. For a cell type other than 3, one command erases count
// blocks (the count is in CDB byte 2). For cell type 3, the half at offset 0x00 is erased, the
// status is queried, and the half at 0x40 follows only when the status is 1.
TEST_F(CommandTest, EraseBlockRoundsToTheBlockAndErasesHalvesForCellType3)
{
    const Bytes erase0 = {0xFF, 0x02, 0x01, 0x01, 0x23, 0x00};
    const Bytes erase64 = {0xFF, 0x02, 0x01, 0x01, 0x23, 0x40};
    const Bytes status = {0xFF, 0x09};
    const EraseCase cases[] = {
        {"whole block", 0, 0, false, true, {{0xFF, 0x02, 0x02, 0x01, 0x23, 0x00}}},
        {"halves, first passed", 3, 1, false, true, {erase0, status, erase64}},
        {"halves, first failed", 3, 0, false, true, {erase0, status}},
        {"halves, erase fails", 3, 1, true, false, {erase0, erase0, erase0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        drives_.ClearRequests();
        // The status byte GetLastResult returns: 1 lets the second half be erased, 0 stops after
        // the first half.
        AnswerWith(c.Status);
        if (c.FirstFails)
            drives_.FailNext(3);
        // Cell type 3 always erases one block here; the other case uses 2 so the count shows up in
        // CDB byte 2.
        uint8_t count = c.CellType == 3 ? 1 : 2;
        // A status of 0 still gives true: the status decides only whether the second half is
        // erased. Only an erase that fails all three attempts gives false, and then no status is
        // asked.
        EXPECT_EQ(EraseBlock(handle_, 0x01237F, count, c.CellType), c.Result);
        auto requests = drives_.Requests();
        // The count is checked first, so the loop below never indexes past c.Cdbs.
        ASSERT_EQ(requests.size(), c.Cdbs.size());
        for (size_t i = 0; i < requests.size(); i++)
            EXPECT_EQ(requests[i].Cdb, c.Cdbs[i]) << "request " << i;
    }
}

} // namespace
