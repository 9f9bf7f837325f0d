// The host's side of the command set for the simulator's tests: each call builds the request
// exactly as the command table lays it out and sends it once.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "sim/device.h"

namespace simtest {

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string Sub(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sends requests either straight to a device or through a drive backend's handle.
class Host {
public:
    explicit Host(sim::Device& device, int lun = 0) : device_(&device), lun_(lun) {}
    Host(platform::IDriveBackend& backend, platform::DeviceHandle handle) : backend_(&backend), handle_(handle) {}

    // One request; false when the transport failed (LastError() then says why).
    bool Send(platform::ScsiRequest& r);
    uint32_t LastError() const { return error_; }

    bool ReadFlashId(std::array<uint8_t, 6>& id);
    bool ReadPage(uint32_t page, uint8_t sectors, std::vector<uint8_t>& out, uint8_t count = 1);
    // Sends header first, then the data sectors, as the page write travels.
    bool WritePage(uint32_t page, const std::vector<uint8_t>& data, const std::vector<uint8_t>& header);
    bool Erase(uint32_t page, uint8_t count = 1);
    bool Select(uint8_t channel);
    bool ChipInfo(std::array<uint8_t, 32>& info);
    bool Status(uint8_t& status);
    uint8_t Status(); // 0xEE when the request failed
    bool Jump(uint16_t address);
    bool ReadRam(uint16_t address, uint8_t length, std::vector<uint8_t>& out);
    std::vector<uint8_t> ReadRam(uint16_t address, uint8_t length);
    bool WriteRam(uint16_t address, const std::vector<uint8_t>& bytes);
    bool Mode(uint8_t value);
    bool Restart(uint8_t flag, uint32_t page);
    bool Inquiry(std::array<uint8_t, 36>& out);
    bool ReadCapacity(std::array<uint8_t, 8>& out, uint8_t* scsiStatus = nullptr);
    // READ(10) of `count` blocks of `blockBytes` into out (resized); the request as sent
    // (status, sense) is returned; its transport result goes to *sent.
    platform::ScsiRequest Read10(uint32_t lba, uint16_t count, std::vector<uint8_t>& out, uint32_t blockBytes = 512,
                                 bool* sent = nullptr);

private:
    sim::Device* device_ = nullptr;
    int lun_ = 0;
    platform::IDriveBackend* backend_ = nullptr;
    platform::DeviceHandle handle_;
    uint32_t error_ = 0;
};

platform::ScsiRequest Request(std::initializer_list<uint8_t> cdb, platform::DataDirection dir, void* data,
                              uint32_t length);

// A 2 KB-page MLC part of 256 MB (EC DA 10 95) unless told otherwise.
sim::FlashPart Part(uint8_t sectors = 4, uint32_t ceMB = 256, uint8_t cell = 1);
// An image of the kind the kit lays out, for loading into the device's RAM.
std::vector<uint8_t> ProgramImage(uint8_t procedure, char revision = 'C');

// Loads a program image at an address and jumps there; false when any command failed.
bool RunProgram(Host& host, uint8_t procedure, const std::vector<uint8_t>& block, uint16_t at = 0xA000,
                char revision = 'C');

// Sets the flash registers for the part of a channel as the station's identification and run
// set-up do: sectors per page and the flash-mode code at the addresses of the revision, the
// bus width, the flash-mode register. False when a write failed.
bool SetFlashRegisters(Host& host, const sim::DeviceConfig& config, int channel = 0);

// A 16-byte parameter block: the given leading bytes, 0xFF after them.
std::vector<uint8_t> Block16(std::initializer_list<uint8_t> head);

} // namespace simtest
