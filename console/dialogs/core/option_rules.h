// The options dialog's rules that need no window: the text checks of its edits, the part
// names and forced flash IDs it reads from 740flash.des, and the size limit of a CD-ROM image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Every character a hexadecimal digit (0-9, a-f, A-F), resp. a decimal digit; true for "".
bool IsHexString(const std::string& text);
bool IsDecString(const std::string& text);

// The name under which a line of 740flash.des appears in the "Flash ID Select" list: the
// line up to and including its first blank ("" for a line without a blank). Nothing for a
// line shorter than 3 characters, one that starts with a blank, "/" or "[", and a name that
// contains "UNKNOWN". Looser than the description file's own parser: a ";" line or a line of
// a parameter block is listed too.
std::optional<std::string> FlashListName(const std::string& line);

// What a chosen line of 740flash.des forces: the first 18 characters of the line,
// blank-padded, and the four ID bytes after the part name and the ID-length field.
struct TFlashLineSelection {
    char Name[18];
    uint8_t Id[4];
};
// Reads a line of the form name, ID length, ID0, ID1, ID2, ID3, ... ; each ID is the low 8
// bits of an integer (decimal, or hexadecimal with "0x" or "$"). Raises EConvertError when an
// ID field is no integer, which includes a line with fewer than six commas.
TFlashLineSelection ReadFlashLine(const std::string& line);
// The same without the exception: false, with the first ID field that is no integer in `bad`
// (the message ReadFlashLine raises is NotIntegerMessage(bad)).
bool TryReadFlashLine(const std::string& line, TFlashLineSelection& selection, std::string& bad);

// The largest ISO image, in bytes, that the CD-ROM area takes: 350 MiB with mixed flash or
// 2 KB pages (4 sectors), 730 MiB with 4 KB pages, 800 MiB otherwise (8 KB pages, or no
// device identified yet).
int64_t CdromImageLimit(bool mixedFlash, uint8_t pageSectors);

// Reserve-block counts below which OK warns: 22 single-plane, 44 two-plane (not the
// defaults 30 and 60), compared as unsigned numbers.
bool ReserveBlocksBelowMinimum(uint32_t singlePlane, uint32_t twoPlane);

// Stores a preload path into its slot of N bytes. A path of at most N - 1 characters is
// written with its NUL (the bytes behind it stay); a path of exactly N characters, which only
// a loaded option.cfg can bring (a slot without its NUL), is written back as it came. Longer
// paths never reach a slot: the dialog refuses them.
template <size_t N>
void StoreSlotText(char (&slot)[N], const std::string& text)
{
    const size_t n = text.size() < N ? text.size() : N;
    for (size_t i = 0; i < n; i++)
        slot[i] = text[i];
    if (n < N)
        slot[n] = '\0';
}
