// A small model of the controller's page store for the engine tests, answering the vendor
// commands through the scripted drive backend: pages per chip enable (channel), the status
// of the last flash operation, the external RAM, and injectable failures.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/scripted_drives.h"

namespace enginetest {

struct NandOp {
    char Kind;          // 'R' read, 'W' write, 'E' erase, 'S' status, 'C' select channel,
                        // 'X' xram write, 'x' xram read, 'J' jump, 'M' mode, 'B' restart
    uint8_t Channel;
    uint32_t Address;   // page, or external-RAM address
    uint32_t Length;    // bytes of an xram access
};

class FakeNand {
public:
    explicit FakeNand(uint8_t sectors, uint32_t pagesPerBlock = 128);

    // Installs the responder on `drives`.
    void Attach(testsupport::ScriptedDrives& drives);

    // The stored header and data of a page (0xFF when never written since its erase).
    std::vector<uint8_t> Header(uint8_t channel, uint32_t page) const;
    std::vector<uint8_t> Data(uint8_t channel, uint32_t page) const;
    bool Written(uint8_t channel, uint32_t page) const;
    void Store(uint8_t channel, uint32_t page, const std::vector<uint8_t>& header, const std::vector<uint8_t>& data);

    // Failures: the block of `page` rejects programs (status 0, nothing stored) or erases;
    // a page that stores its data with one byte flipped; commands whose transport fails.
    std::set<std::pair<uint8_t, uint32_t>> RejectProgramBlocks;
    std::set<std::pair<uint8_t, uint32_t>> RejectEraseBlocks;
    std::set<std::pair<uint8_t, uint32_t>> CorruptPages;
    std::set<std::pair<uint8_t, uint32_t>> CorruptHeaderPages;
    // Pages whose reads give the stored bytes but end with status 0.
    std::set<std::pair<uint8_t, uint32_t>> FailReadPages;
    std::function<bool(const NandOp&)> FailTransport;

    // The disk a host reads with READ(10): sectors not set read as zeros. A read whose first
    // sector `FailDiskRead` names fails at the transport. `DiskReads` records (first, count).
    std::map<uint32_t, std::vector<uint8_t>> DiskSectors;
    std::function<bool(uint32_t first)> FailDiskRead;
    std::vector<std::pair<uint32_t, uint32_t>> DiskReads;

    std::vector<NandOp> Ops;
    uint8_t Xram[0x10000] = {};
    uint8_t RestartStatus = 1;

    std::vector<NandOp> OpsOfKind(char kind) const;

private:
    struct Page {
        std::vector<uint8_t> Header;
        std::vector<uint8_t> Data;
    };
    bool Answer(const testsupport::RecordedRequest& rec, platform::ScsiRequest& request, uint32_t& error);
    bool ReadDisk(const std::vector<uint8_t>& cdb, platform::ScsiRequest& request, uint32_t& error);
    uint64_t Key(uint8_t channel, uint32_t page) const { return (uint64_t(channel) << 32) | page; }
    uint32_t BlockOf(uint32_t page) const { return page / pagesPerBlock_; }

    uint8_t sectors_;
    uint32_t pagesPerBlock_;
    uint8_t channel_ = 0;
    uint8_t status_ = 1;
    std::map<uint64_t, Page> pages_;
};

} // namespace enginetest
