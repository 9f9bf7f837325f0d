/*
 * Implements the options dialog's checks that need no window: digit tests on edit text, the list
 * name and forced ID bytes taken from a 740flash.des line, and the CD-ROM image and reserve-block
 * limits. TryReadFlashLine does the parsing, and ReadFlashLine wraps it so that it raises instead
 * of returning false.
 */
#include "console/dialogs/core/option_rules.h"

#include <algorithm>
#include <iterator>

#include "platform/strconv.h"
#include "platform/strings.h"

namespace {

bool IsDecDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDecDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Removes the line's beginning up to and including its first ","; a line without one keeps
// everything.
void DropThroughComma(std::string& line)
{
    const size_t comma = line.find(',');
    if (comma != std::string::npos)
        line.erase(0, comma + 1);
}

} // namespace

bool IsHexString(const std::string& text) { return std::all_of(text.begin(), text.end(), IsHexDigit); }

bool IsDecString(const std::string& text) { return std::all_of(text.begin(), text.end(), IsDecDigit); }

std::optional<std::string> FlashListName(const std::string& line)
{
    if (line.size() < 3 || line[0] == ' ' || line[0] == '/' || line[0] == '[')
        return std::nullopt;
    const size_t blank = line.find(' ');
    // The kept name includes its trailing blank, so a line "K9K8G08U0X 1" lists as "K9K8G08U0X ".
    std::string name = blank == std::string::npos ? std::string() : line.substr(0, blank + 1);
    if (Contains(name, "UNKNOWN"))
        return std::nullopt;
    return name;
}

bool TryReadFlashLine(const std::string& text, TFlashLineSelection& selection, std::string& bad)
{
    selection = TFlashLineSelection{};
    // Name is blank-padded before the copy, so a line shorter than 18 characters still fills every
    // byte. No NUL is added.
    std::fill(std::begin(selection.Name), std::end(selection.Name), ' ');
    std::copy_n(text.begin(), std::min(text.size(), sizeof selection.Name), selection.Name);

    std::string line = text;
    DropThroughComma(line);   // the part name
    DropThroughComma(line);   // the ID length
    for (uint8_t& id : selection.Id) {
        const size_t comma = line.find(',');
        // A field counts only when a comma follows it. In "A,4,1,2,3,4" the last ID has no comma
        // after it, reads as empty and fails.
        std::string token = comma == std::string::npos ? std::string() : line.substr(0, comma);
        DropThroughComma(line);
        int32_t value;
        if (!TryStrToInt(token, value)) {
            bad = std::move(token);
            return false;
        }
        // Only the low byte is kept: 0x1FF and -1 both store 0xFF.
        id = static_cast<uint8_t>(value & 0xFF);
    }
    return true;
}

TFlashLineSelection ReadFlashLine(const std::string& text)
{
    TFlashLineSelection selection;
    std::string bad;
    if (!TryReadFlashLine(text, selection, bad))
        RaiseNotInteger(bad);
    return selection;
}

int64_t CdromImageLimit(bool mixedFlash, uint8_t pageSectors)
{
    if (mixedFlash || pageSectors == 4)
        return 367001600;   // 350 MiB
    if (pageSectors == 8)
        return 765460480;   // 730 MiB
    return 838860800;       // 800 MiB
}

bool ReserveBlocksBelowMinimum(uint32_t singlePlane, uint32_t twoPlane) { return singlePlane < 22 || twoPlane < 44; }
