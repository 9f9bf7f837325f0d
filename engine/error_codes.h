// Error codes of a production run, kept in TPortRecord.ErrorCode. Only SetResult writes them
// in the engine; a later code overwrites an earlier one. The console shows a text for each.
#pragma once
#include <cstdint>

constexpr uint8_t ErrReboot = 0x00;        // restart after formatting, or a check read failed
constexpr uint8_t ErrLink = 0x01;          // a page, status or erase command failed
constexpr uint8_t ErrWriteData = 0x02;     // the controller refused a zone-table or bitmap page
constexpr uint8_t ErrNoMemory = 0x03;      // a map buffer could not be allocated
constexpr uint8_t ErrNoSpace = 0x04;       // capacity 0, or an area ran out of good blocks
constexpr uint8_t ErrIdPage = 0x05;        // neither ID page could be written
constexpr uint8_t ErrDescPage = 0x06;      // the descriptor page failed
constexpr uint8_t ErrBootrom = 0x07;       // (console text only)
constexpr uint8_t ErrWrongModel = 0x08;    // (console text only)
constexpr uint8_t ErrDownload = 0x09;      // (console text only)
constexpr uint8_t ErrFlashType = 0x0A;     // the flash geometry is not one the engine knows
constexpr uint8_t ErrNoValidBlock = 0x0B;  // no chip enable left, Normal flash
constexpr uint8_t ErrNoBbt = 0x0C;         // no chip enable left, Down Grade flash
constexpr uint8_t ErrBuildBbt = 0x0D;      // a bad-block table could not be built
constexpr uint8_t ErrAssignId = 0x0E;      // the flash-ID assignment failed
constexpr uint8_t ErrWriteXram = 0x0F;     // an external-RAM write failed
constexpr uint8_t ErrReadXram = 0x10;      // an external-RAM read failed
constexpr uint8_t ErrLoadProgram = 0x11;   // a controller program could not be loaded or started
constexpr uint8_t ErrStopped = 0x12;       // the port's Stop flag was set
constexpr uint8_t ErrChannel = 0x13;       // the flash channels alias each other
constexpr uint8_t ErrFormat = 0x14;        // the low-level format failed
constexpr uint8_t ErrFlashStatus = 0x15;   // (console text only)
constexpr uint8_t ErrFileSystem = 0x16;    // the file-system check found a difference
constexpr uint8_t ErrAutorun = 0x17;       // the CD-ROM area was not completed
// A controller program answered a parameter block the engine cannot use (a next page that
// does not move forward, leaves the batch or the chip enable, a unit outside the chip
// enable, a program that never finishes). Shown as the failed external-RAM read it is: the
// block read back is unusable.
constexpr uint8_t ErrProgramAnswer = ErrReadXram;
constexpr uint8_t ErrNone = 0xFF;          // set by the console at START
