/*
 * Picks the flash parts for simulated devices from the rows of a description file. ProducibleRow
 * is the base filter: the station's layout table must cover the row's geometry. PlainRow also
 * drops flash-ID group rows and IDs shorter than two bytes. ChooseDefaultPart tries, in order, a
 * name prefix, a small MLC or SLC plain row, any producible row, and finally a default-built part,
 * setting `why` for the log. PassedOverLines re-reads the raw text to report the lines the parser
 * dropped.
 */
#include "kit/des_rows.h"

#include <cstdint>

#include "engine/flash_engine.h"
#include "platform/strings.h"
#include "sim/flash_part.h"

namespace kit {

namespace {

// A row a sample device may take: one the station can produce, outside the flash-ID groups,
// with an ID of two bytes or more.
bool PlainRow(const TFlashDesc& row)
{
    return ProducibleRow(row) && sim::GroupOfId(row.Id) == sim::IdGroup::None && row.IdLength >= 2;
}

} // namespace

sim::FlashPart PartOfRow(const TFlashDesc& row)
{
    sim::FlashPart p = sim::PartFromFlashDesc(row);
    // Strips trailing blanks only, so "ABC  " becomes "ABC"; an empty or all-blank name ends up
    // empty.
    while (!p.Name.empty() && p.Name.back() == ' ')
        p.Name.pop_back();
    return p;
}

bool ProducibleRow(const TFlashDesc& row)
{
    // Widened to 64 bits so that doubling cannot overflow before the INT32_MAX check; for example,
    // 2048 MB in a group becomes 4096.
    int64_t m = row.CeSizeMB;
    if (sim::GroupOfId(row.Id) != sim::IdGroup::None)
        m *= 2;
    // As detection leaves them in the port record: sectors per page, the doubled size.
    return m > 0 && m <= INT32_MAX && GeometryCovers(static_cast<uint8_t>(row.PageSize * 2), static_cast<int32_t>(m));
}

std::optional<sim::FlashPart> ChooseDefaultPart(const std::vector<TFlashDesc>& rows, const std::string& name,
                                                std::string& why)
{
    if (!name.empty()) {
        // The match is a case-sensitive prefix and the first matching row wins, even one that is
        // not producible.
        for (const TFlashDesc& r : rows)
            if (std::string(r.Name).compare(0, name.size(), name) == 0) {
                why = "the part named " + name;
                return PartOfRow(r);
            }
        why = "no part is named " + name;
        return std::nullopt;
    }
    for (const TFlashDesc& r : rows)
        if (PlainRow(r) && (r.CellType == 1 || r.CellType == 3) && r.CeSizeMB >= 256 && r.CeSizeMB <= 1024) {
            why = "the first small MLC or SLC part";
            return PartOfRow(r);
        }
    for (const TFlashDesc& r : rows)
        if (ProducibleRow(r)) {
            why = "the first producible part";
            return PartOfRow(r);
        }
    why = "no producible part in the description file; a 256 MB part EC DA 10 95";
    sim::FlashPart p;
    return p;
}

std::string PassedOverLines(const std::string& text)
{
    std::string said;
    const std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string line = CutDescComment(lines[i]);
        // Numbers count every line from 1, including the ones skipped here.
        if (line.find('|') == std::string::npos || line.find('[') != std::string::npos)
            continue;
        TFlashDesc row;
        const TDescLineResult result = ReadDescriptionLine(line, row);
        // Any result other than Row is reported; Skipped gets the number reason and every other
        // result gets the word reason.
        if (result == TDescLineResult::Row)
            continue;
        said += (said.empty() ? "" : ", ") + std::string("line ") + std::to_string(i + 1) +
                (result == TDescLineResult::Skipped
                     ? " (an ID byte or the ID length is empty or no number, or the ID length is outside 0..4)"
                     : " (its ON/OFF, Auto/Fix, page size, bus or cell word is none the station knows)");
    }
    return said;
}

std::optional<sim::FlashPart> FirstPartWithPage(const std::vector<TFlashDesc>& rows, uint8_t pageKB)
{
    for (const TFlashDesc& r : rows)
        if (PlainRow(r) && r.PageSize == pageKB)
            return PartOfRow(r);
    return std::nullopt;
}

} // namespace kit
