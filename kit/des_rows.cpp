#include "kit/des_rows.h"

#include <cstring>
#include <sstream>

#include "console/records/flash_desc.h"
#include "platform/strconv.h"
#include "platform/strings.h"

namespace kit {

namespace {

std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

} // namespace

std::vector<DesRow> ReadDesRows(const std::string& text)
{
    std::vector<DesRow> rows;
    std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = CutDescComment(lines[i]);
        if (line.find('[') != std::string::npos) {
            i += 3;
            continue;
        }
        size_t bar = line.find('|');
        if (bar == std::string::npos)
            continue;
        std::vector<std::string> t = Split(line.substr(0, bar), ',');
        if (t.size() < 15)
            continue;
        const size_t k = t.size() - 14;
        DesRow r;
        for (size_t n = 0; n < k; ++n)
            r.Name += (n ? "," : "") + t[n];
        int32_t v = 0;
        if (!TryStrToInt(t[k], r.IdLength))
            continue;
        bool idOk = true;
        for (int b = 0; b < 4; ++b) {
            idOk = idOk && TryStrToInt(t[k + 1 + b], v);
            r.Id[b] = static_cast<uint8_t>(v);
        }
        if (!idOk)
            continue;
        const std::string& cell = t[k + 6];
        r.Cell = cell.find("SLC") != std::string::npos     ? 3
                 : cell.find("MLC") != std::string::npos   ? 1
                 : cell.find("AGAND") != std::string::npos ? 2
                                                           : 0;
        const std::string& page = t[k + 8];
        r.PageKB = page.find("2KB") != std::string::npos   ? 2
                   : page.find("4KB") != std::string::npos ? 4
                   : page.find("8KB") != std::string::npos ? 8
                                                           : 0;
        if (!r.Cell || !r.PageKB || !TryStrToInt(t[k + 12], v) || v <= 0)
            continue;
        r.CeSizeMB = static_cast<uint32_t>(v);
        rows.push_back(r);
    }
    return rows;
}

sim::FlashPart PartOfRow(const DesRow& row)
{
    sim::FlashPart p;
    std::memcpy(p.Id, row.Id, 4);
    p.Id[4] = p.Id[5] = 0;
    p.SectorsPerPage = static_cast<uint8_t>(row.PageKB * 2);
    p.CeSizeMB = row.CeSizeMB;
    p.Cell = row.Cell;
    p.Name = row.Name;
    while (!p.Name.empty() && p.Name.back() == ' ')
        p.Name.pop_back();
    return p;
}

bool ProducibleRow(const DesRow& row)
{
    uint32_t m = row.CeSizeMB;
    if (sim::GroupOfId(row.Id) != sim::IdGroup::None)
        m *= 2;
    switch (row.PageKB) {
    case 2: return m == 0x80 || m == 0x100 || m == 0x200 || m == 0x400 || m == 0x800 || m == 0x1000 || m == 0x2000;
    case 4: return m == 0x400 || m == 0x800 || m == 0x1000 || m == 0x2000;
    case 8: return m == 0x800 || m == 0x1000 || m == 0x2000 || m == 0x4000;
    default: return false;
    }
}

std::optional<sim::FlashPart> ChooseDefaultPart(const std::vector<DesRow>& rows, const std::string& name, std::string& why)
{
    if (!name.empty()) {
        for (const DesRow& r : rows)
            if (r.Name.compare(0, name.size(), name) == 0) {
                why = "the part named " + name;
                return PartOfRow(r);
            }
        why = "no part is named " + name;
        return std::nullopt;
    }
    for (const DesRow& r : rows)
        if (ProducibleRow(r) && (r.Cell == 1 || r.Cell == 3) && r.CeSizeMB >= 256 && r.CeSizeMB <= 1024 &&
            sim::GroupOfId(r.Id) == sim::IdGroup::None && r.IdLength >= 2) {
            why = "the first small MLC or SLC part";
            return PartOfRow(r);
        }
    for (const DesRow& r : rows)
        if (ProducibleRow(r)) {
            why = "the first producible part";
            return PartOfRow(r);
        }
    why = "no producible part in the description file; a 256 MB part EC DA 10 95";
    sim::FlashPart p;
    return p;
}

} // namespace kit
