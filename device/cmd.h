// The controller's command layer: one function per device command, each taking the device
// handle first and returning true on success. Every command but ReadSectors is tried up to
// three times with a one-second pause after each failed attempt (the last one included);
// success means the request went through, the SCSI status and sense are not judged.
// Out-parameters are written only on success. A request the layer refuses (a size the
// command cannot carry or a buffer too small for it) returns false at once, without a command
// and without a pause, with last error 87.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/drives.h"

using HANDLE = platform::DeviceHandle;

// The flash type of the settings in force (the main window's settings record): 1 is Down
// Grade Flash. The main window publishes it whenever its settings change; the Down Grade
// rule reads it at the moment of its decision, also from worker threads.
extern std::atomic<uint8_t> MainFlashTypeSel;

// A forced flash part (options dialog): when byte 0 is not 0xFF these 6 bytes replace every
// flash ID read. Written before worker threads start.
extern uint8_t FlashIdSelect[6];

// Numbers the command-failure logs of GetLastResult ("000GetLastErr.txt".."255GetLastErr.txt").
extern std::atomic<uint8_t> LastErrFileNo;

// The 6 flash ID bytes of the selected channel; FlashIdSelect replaces them when forced.
bool ReadFlashID(HANDLE h, uint8_t (&id)[6]);
// Reads `count` pages (callers pass 1; 1..255) of sectorsPerPage (4, 8 or 16) data sectors
// plus the header sector into buffer; the buffer holds bufferSize bytes (at least 8704 and
// (m + 1) x 512 x count). The header sector is also placed at 0x2000.
bool ReadPhyPage(HANDLE h, uint32_t page, uint32_t count, uint8_t* buffer, size_t bufferSize,
                 uint8_t sectorsPerPage);
// EraseMultiBlock and WriteMultiPhyPage report success after three failures under Down
// Grade Flash (MainFlashTypeSel 1).
bool EraseMultiBlock(HANDLE h, uint32_t page, uint8_t count);
// Writes `count` pages (1..255) from buffer (at least (m + 1) x 512 x count bytes), sent as
// it is: the page-transfer code puts the header sector first, then the data sectors.
bool WriteMultiPhyPage(HANDLE h, uint32_t page, uint32_t count, const uint8_t* buffer,
                       size_t bufferSize, uint8_t sectorsPerPage);
bool SelectChannel(HANDLE h, uint8_t channel);
bool ReadChipInfo(HANDLE h, uint8_t (&info)[32]);
// The status of the last flash operation (1 under Down Grade Flash whatever the device says).
// Failed attempts are logged in "NNNGetLastErr.txt".
bool GetLastResult(HANDLE h, uint8_t& status);
bool JumpToAddress(HANDLE h, uint16_t address);
// Reads `length` (1..255) bytes into out.
bool ReadExternalRam(HANDLE h, uint16_t address, uint32_t length, uint8_t* out);
// Writes `length` (0..65535) bytes of data. The device takes at least 2 bytes: a shorter
// write sends its byte and zeros from a buffer of the layer's own.
bool WriteExternalRam(HANDLE h, uint16_t address, uint32_t length, const uint8_t* data);
bool SetControllerMode(HANDLE h, uint8_t value);
bool RestartController(HANDLE h, uint8_t flag, uint32_t page);
bool Inquiry(HANDLE h, uint8_t (&out)[36]);
// Reads `count` 512-byte sectors from `first` into buffer (bufferSize bytes), in READ(10)
// commands that never cross a 4-sector boundary; a failure restarts the whole read (three
// attempts). A count of 0 or less returns false at once.
bool ReadSectors(HANDLE h, uint32_t first, int32_t count, uint8_t* buffer, size_t bufferSize);
// Erases one block (128 pages) at the block that holds `page`; cell type 3 erases two halves.
bool EraseBlock(HANDLE h, uint32_t page, uint8_t count, uint8_t cellType);
