// Shared pieces of the engine tests: an engine whose main-thread calls run in place and
// whose progress reports are recorded, and port records for the common flash layouts.
#pragma once
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/flash_params.h"
#include "engine/flash_engine.h"
#include "engine/shared_state.h"

namespace enginetest {

class TestEngine : public TFlashEngine {
public:
    using TFlashEngine::kReadAheadPages;
    std::vector<int32_t> Reports;
    int SyncCalls = 0;

protected:
    void RunSynchronized(const std::function<void()>& fn) override
    {
        SyncCalls++;
        fn();
    }
    void ReportProgress() override { Reports.push_back(Progress); }
};

// A port record with one flash layout: sectors per page, chip-enable size in MB, cell type,
// the chip enables in use; every bitmap all good; reserves 30 and 60.
inline TPortRecord MakePort(uint8_t sectors, int32_t ceSizeMB, uint8_t cellType = 1,
                            std::vector<uint8_t> ces = {0})
{
    TPortRecord rec(0);
    rec.Flash.PageSize = sectors;
    rec.Flash.CeSizeMB = ceSizeMB;
    rec.Flash.CellType = cellType;
    rec.CellType = cellType;
    rec.FlashId[0] = 0xEC;
    rec.FlashId[1] = 0xD3;
    rec.FlashId[2] = 0x51;
    rec.FlashId[3] = 0x95;
    rec.CeCount = static_cast<uint8_t>(ces.size());
    std::memset(rec.CeList, 0xFF, sizeof rec.CeList);
    for (size_t i = 0; i < ces.size(); i++)
        rec.CeList[i] = ces[i];
    for (auto& bitmap : rec.Bitmaps)
        std::memset(bitmap.Bits, 0xFF, sizeof bitmap.Bits);
    rec.Settings.SinglePlaneRsvBlk = 30;
    rec.Settings.TwoPlaneRsvBlk = 60;
    rec.Settings.FlashTest = 4;
    rec.Settings.TestPattern = 4;
    rec.Settings.EccBits = 1;
    rec.Settings.Vid = 0x9E4B;
    rec.Settings.Pid = 0x0104;
    rec.ErrorCode = 0xFF;
    rec.Passed = 1;
    rec.ChipRev = 4;
    return rec;
}

inline void SetBad(TPortRecord& rec, uint8_t ce, uint32_t block)
{
    rec.Bitmaps[ce].Bits[block >> 3] &= static_cast<uint8_t>(~(1u << (block & 7)));
}

inline void SetGood(TPortRecord& rec, uint8_t ce, uint32_t block)
{
    rec.Bitmaps[ce].Bits[block >> 3] |= static_cast<uint8_t>(1u << (block & 7));
}

inline bool IsBad(const TPortRecord& rec, uint8_t ce, uint32_t block)
{
    return (rec.Bitmaps[ce].Bits[block >> 3] & (1u << (block & 7))) == 0;
}

// Resets the globals the engine reads: one flash type, no feature switch on, no ISO image.
inline void ResetSharedState()
{
    MixedFlash = 0;
    for (auto& f : ActiveFeatures)
        f = 0;
    PreloadCount = 0;
    CdromImage = nullptr;
    for (auto& s : StopFlags)
        s = 0;
}

// An ISO image of a given size (content: the low byte of each offset).
class FakeImage : public ISharedFile {
public:
    explicit FakeImage(int64_t size, bool open = true) : size_(size), open_(open) {}
    bool IsOpen() const override { return open_; }
    const std::string& GetFileName() const override { return name_; }
    int32_t GetFileDate() const override { return -1; }
    int64_t GetSize() override { return open_ ? size_ : 0; }
    int32_t Read(int64_t offset, uint8_t* buffer, int32_t length) override
    {
        if (!open_ || offset >= size_ || length <= 0)
            return 0;
        if (offset + length > size_)
            length = static_cast<int32_t>(size_ - offset);
        for (int32_t i = 0; i < length; i++)
            buffer[i] = static_cast<uint8_t>(offset + i);
        return length;
    }

private:
    int64_t size_;
    bool open_;
    std::string name_ = "image.iso";
};

} // namespace enginetest
