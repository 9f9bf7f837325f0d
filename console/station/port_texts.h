// The texts a port shows: the text head with the drive letter, the chip text by brand and
// revision, the identity text, and the result texts of a finished run.
#pragma once
#include <cstdint>
#include <string>

#include "records/port_record.h"

// The drive letter of a port-list entry (the character before its first ":"; nothing for an
// empty entry), " ", "DISK:", " ".
std::string TextHead(const std::string& driveEntry);
// "KV740 V1.2C " and so on, by brand and chip revision code.
std::string ChipText(const std::string& brand, uint8_t chipRev);

// The identity text of an identified port: head, chip text and the device information.
// ready: false when the information names the unknown flash type.
std::string PortInfoText(const std::string& driveEntry, const std::string& brand, TPortRecord& record, bool& ready);
// Head, chip text and "Can not get flash information.".
std::string IdentifyFailureText(const std::string& driveEntry, const std::string& brand, const TPortRecord& record);

// The run's mode as the result reads it: the record's FlashTest as a signed byte, 0..5,
// any other value 4.
int ResultMode(const TPortRecord& record);
// The bad-block count shown: doubled for every cell type but MLC.
uint32_t ShownBadBlocks(const TPortRecord& record);
// The pass text of the record's mode (after the head).
std::string PassText(const TPortRecord& record);
// The error text of the record's code (after the head); empty for a code without one.
std::string FailText(const TPortRecord& record);
// Scan(Fast)'s percentage: DiskSizeMB of RawCapacityMB, truncated; 0 for a raw capacity of 0.
int64_t FastScanPercentage(const TPortRecord& record);
