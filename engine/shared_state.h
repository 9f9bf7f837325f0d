// What the main window shares with the worker threads. The console writes these; the engine
// only reads them. Values written while workers run are atomic bytes, read when needed.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "records/port_record.h"

// 1 when the identified ports do not all carry the same flash ID: the engine then takes the
// flash capability switches from each port's own flash row instead of ActiveFeatures.
// Recomputed by every arrival and removal handling.
extern std::atomic<uint8_t> MixedFlash;

// One flag per port, set by the port's Stop button and cleared by START.
extern std::atomic<uint8_t> StopFlags[kPortCount];

// Number of preload files opened at START (at most 10); fixed during a run.
extern std::atomic<int32_t> PreloadCount;

// A read-only file the console opened at START for the workers (a preload file or the ISO
// image). IsOpen, GetFileName and GetFileDate (fixed when it was opened) may be asked from any
// thread; GetSize and Read run in the main thread only, so the workers call them inside
// Synchronize.
class ISharedFile {
public:
    virtual ~ISharedFile() = default;
    virtual bool IsOpen() const = 0;
    // The path it was opened with.
    virtual const std::string& GetFileName() const = 0;
    // Last-write date and time in the packed DOS form (time low, date high); -1 for none.
    virtual int32_t GetFileDate() const = 0;
    virtual int64_t GetSize() = 0;
    // Reads at most `length` bytes from `offset`; returns the bytes placed (0 past the end).
    // Fewer bytes than the file held at START, or none once the file has changed since.
    virtual int32_t Read(int64_t offset, uint8_t* buffer, int32_t length) = 0;
};

// The ISO image of the CD-ROM area, or nullptr when none was opened. Set at START before the
// workers start and left alone while they run.
extern ISharedFile* CdromImage;

// The preload files opened at START, slot i for the settings' i-th name; the first
// PreloadCount slots are set, the others nullptr. Set before the workers start.
constexpr int kPreloadFileSlots = 10;
extern ISharedFile* PreloadFiles[kPreloadFileSlots];
