#include "records/flash_desc.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include "platform/files.h"
#include "platform/messages.h"
#include "platform/strconv.h"
#include "platform/strings.h"

// The row is copied whole into a port record and read at these offsets.
static_assert(sizeof(TFlashDesc) == 84);
static_assert(offsetof(TFlashDesc, Id) == 4);
static_assert(offsetof(TFlashDesc, TimingCode) == 8);
static_assert(offsetof(TFlashDesc, CeSizeMB) == 12);
static_assert(offsetof(TFlashDesc, FlashMode) == 16);
static_assert(offsetof(TFlashDesc, CellType) == 21);
static_assert(offsetof(TFlashDesc, ParamBlock) == 22);
static_assert(offsetof(TFlashDesc, Features) == 40);
static_assert(offsetof(TFlashDesc, Name) == 52);

namespace {

const char kDescFile[] = "740flash.des";
constexpr size_t kMaxNameLength = 30;   // a longer name is cut to kCutNameLength
constexpr size_t kCutNameLength = 29;
constexpr int32_t kMaxIdLength = 4;

// Takes a line apart from its right end: each token is the text after the last remaining
// delimiter (blanks included), and the line is cut before that delimiter. Without the
// delimiter the token is all that is left.
class RightReader {
public:
    explicit RightReader(std::string text) : rest_(std::move(text)) {}

    std::string Take(char delimiter)
    {
        size_t p = rest_.rfind(delimiter);
        std::string token;
        if (p == std::string::npos) {
            token.swap(rest_);
        } else {
            token = rest_.substr(p + 1);
            rest_.resize(p);
        }
        return token;
    }
    const std::string& Rest() const { return rest_; }

private:
    std::string rest_;
};

// One group of six switches, read from 5 down to 0 (0 after "|", the others after ",").
// `carried` is a token left over by the group read before. Returns false when a token held
// neither "ON" nor "OFF": the group ends there, its remaining switches stay 0, and `token`
// holds the token that ended it.
bool ReadSwitchGroup(RightReader& reader, uint8_t (&switches)[6], bool haveCarried, std::string& token)
{
    for (int i = 5; i >= 0; i--) {
        if (!(i == 5 && haveCarried))
            token = reader.Take(i == 0 ? '|' : ',');
        const std::string upper = UpperCase(token);
        if (Contains(upper, "ON"))
            switches[i] = 1;
        else if (Contains(upper, "OFF"))
            switches[i] = 0;
        else
            return false;
    }
    return true;
}

uint8_t LowByte(int32_t value) { return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFF); }

// The next token as an integer; false, with the token in `bad`, when it is none. The parse
// ends at the first such token without an exception: most malformed files end this way, and
// the caller raises once.
bool TakeInteger(RightReader& reader, int32_t& value, std::string& bad)
{
    std::string token = reader.Take(',');
    if (TryStrToInt(token, value))
        return true;
    bad = std::move(token);
    return false;
}

// The parameter block: the "[" line (already cut) and the three lines after it (as they
// are). Written into every waiting row; nothing is converted when no row waits.
// False, with the token in `bad` and its line (0 for the header, 1 to 3 for the lines after
// it) in `badLine`, at the first value that is no integer.
bool ReadParamBlock(const std::string& header, const std::string& line2, const std::string& line3,
                    const std::string& line4, std::vector<TFlashDesc>& rows, size_t waiting, std::string& bad,
                    size_t& badLine)
{
    if (waiting == 0)
        return true;
    uint8_t values[18];
    struct Part {
        const std::string* Line;
        int First; // index of the part's first value
        int Count;
    };
    const Part parts[] = {{&header, 0, 4}, {&line2, 4, 5}, {&line3, 9, 5}, {&line4, 14, 4}};
    for (size_t p = 0; p < std::size(parts); p++) {
        const Part& part = parts[p];
        RightReader reader(*part.Line);
        for (int k = part.First + part.Count - 1; k >= part.First; k--) {
            int32_t value;
            if (!TakeInteger(reader, value, bad)) {
                badLine = p;
                return false;
            }
            values[k] = LowByte(value);
        }
    }
    for (size_t r = rows.size() - waiting; r < rows.size(); r++)
        std::memcpy(rows[r].ParamBlock, values, sizeof values);
    return true;
}

} // namespace

std::vector<TFlashDesc>& FlashTable()
{
    static std::vector<TFlashDesc> table;
    return table;
}

int32_t FlashTableCount() { return static_cast<int32_t>(FlashTable().size()); }

namespace {

// The line before its comment, without a copy.
std::string_view CommentCut(std::string_view line)
{
    line = line.substr(0, line.find("//"));
    return line.substr(0, line.find(';'));
}

} // namespace

std::string CutDescComment(const std::string& line) { return std::string(CommentCut(line)); }

namespace {

// ReadDescriptionLine without the exception: nothing, with the token in `bad`, for a
// malformed CESIZE, MODE or TCODE (`row` then holds what was read before it).
std::optional<TDescLineResult> ReadLine(const std::string& line, TFlashDesc& row, std::string& bad)
{
    row = TFlashDesc();
    RightReader reader(line);

    // B5..B0, then A5..A0. A token that ends the B group early is read again as A5; one that
    // ends the A group early stands for SPARE.
    std::string token;
    const bool bComplete = ReadSwitchGroup(reader, row.Features[1], false, token);
    const bool aComplete = ReadSwitchGroup(reader, row.Features[0], !bComplete, token);
    if (aComplete)
        reader.Take(','); // SPARE, not read

    if (!TakeInteger(reader, row.CeSizeMB, bad))
        return std::nullopt;

    const auto abandon = [&row] {
        row = TFlashDesc();
        return TDescLineResult::Abandoned;
    };
    token = reader.Take(',');
    if (Contains(token, "ON"))
        row.OnOff = 1;
    else if (Contains(token, "OFF"))
        row.OnOff = 0;
    else
        return abandon();

    token = reader.Take(',');
    if (Contains(token, "Auto"))
        row.AutoFix = 1;
    else if (Contains(token, "Fix"))
        row.AutoFix = 0;
    else
        return abandon();

    int32_t value;
    if (!TakeInteger(reader, value, bad))
        return std::nullopt;
    row.FlashMode = LowByte(value);

    token = reader.Take(',');
    if (Contains(token, "2KB"))
        row.PageSize = 2;
    else if (Contains(token, "4KB"))
        row.PageSize = 4;
    else if (Contains(token, "8KB"))
        row.PageSize = 8;
    else
        return abandon();

    token = reader.Take(',');
    if (Contains(token, "X08"))
        row.BusWidth = 0;
    else if (Contains(token, "X16"))
        row.BusWidth = 1;
    else
        return abandon();

    token = reader.Take(',');
    if (Contains(token, "SLC"))
        row.CellType = 3;
    else if (Contains(token, "MLC"))
        row.CellType = 1;
    else if (Contains(token, "AGAND"))
        row.CellType = 2;
    else
        return abandon();

    if (!TakeInteger(reader, value, bad))
        return std::nullopt;
    row.TimingCode = LowByte(value);

    const auto skip = [&row] {
        row = TFlashDesc();
        return TDescLineResult::Skipped;
    };
    for (int i = 3; i >= 0; i--) {
        int32_t id;
        if (!TryStrToInt(reader.Take(','), id))
            return skip();
        row.Id[i] = LowByte(id);
    }
    int32_t idLength;
    if (!TryStrToInt(reader.Take(','), idLength) || idLength < 0 || idLength > kMaxIdLength)
        return skip();
    row.IdLength = idLength;

    std::string name = reader.Rest();
    if (name.size() > kMaxNameLength)
        name.resize(kCutNameLength);
    std::memcpy(row.Name, name.data(), name.size());
    return TDescLineResult::Row;
}

} // namespace

TDescLineResult ReadDescriptionLine(const std::string& line, TFlashDesc& row)
{
    std::string bad;
    const std::optional<TDescLineResult> result = ReadLine(line, row, bad);
    if (!result)
        RaiseNotInteger(bad);
    return *result;
}

TFlashDescParse TryParseFlashDescriptions(const std::string& text)
{
    TFlashDescParse parse;
    const std::vector<std::string> lines = SplitLines(text);

    // Pass 1: the description lines give the table's room; none, no table.
    size_t room = 0;
    for (const std::string& line : lines)
        if (CommentCut(line).find('|') != std::string_view::npos)
            room++;
    if (room == 0)
        return parse;
    std::vector<TFlashDesc>& rows = parse.Rows;
    rows.reserve(room);

    // Pass 2.
    // `index`: the line's index in the file (its number less one).
    const auto fail = [&parse](TFlashDescParse::TError error, std::string message, size_t index) {
        parse.Error = error;
        parse.Message = std::move(message);
        parse.Line = static_cast<int>(index + 1);
        parse.Rows.clear();
        return parse;
    };
    std::string bad;
    size_t waiting = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string_view line = CommentCut(lines[i]);
        if (line.find('[') != std::string_view::npos) {
            if (i + 3 >= lines.size())
                return fail(TFlashDescParse::TError::CutShort, "parameter block cut short", i);
            size_t badLine = 0;
            if (!ReadParamBlock(std::string(line), lines[i + 1], lines[i + 2], lines[i + 3], rows, waiting, bad,
                                badLine))
                return fail(TFlashDescParse::TError::NotInteger, NotIntegerMessage(bad), i + badLine);
            waiting = 0;
            i += 3;
        } else if (line.find('|') != std::string_view::npos) {
            TFlashDesc row;
            const std::optional<TDescLineResult> result = ReadLine(std::string(line), row, bad);
            if (!result)
                return fail(TFlashDescParse::TError::NotInteger, NotIntegerMessage(bad), i);
            if (*result == TDescLineResult::Row) {
                rows.push_back(row);
                waiting++;
            }
        }
    }
    return parse;
}

std::vector<TFlashDesc> ParseFlashDescriptions(const std::string& text)
{
    TFlashDescParse parse = TryParseFlashDescriptions(text);
    switch (parse.Error) {
    case TFlashDescParse::TError::None: break;
    case TFlashDescParse::TError::NotInteger:
        // The platform's own message; the file and its line go below it in the box.
        throw platform::EPlaced<EConvertError>(parse.Message, std::string(kDescFile) + ", line " + std::to_string(parse.Line));
    case TFlashDescParse::TError::CutShort:
        throw EInOutError(std::string(kDescFile) + " line " + std::to_string(parse.Line) + ": " + parse.Message);
    }
    return std::move(parse.Rows);
}

std::string FlashDescProblem(const TFlashDescParse& parse, const std::string& file)
{
    if (parse.Error == TFlashDescParse::TError::None)
        return "";
    return file + ", line " + std::to_string(parse.Line) + ": " + parse.Message;
}

void LoadFlashTable()
{
    FlashTable().clear();
    const std::string path = WorkPath(kDescFile);
    if (!FileExists(path))
        throw EInOutError("Open 740flash.des failed...");
    std::vector<TFlashDesc> rows = ParseFlashDescriptions(ReadBoundedText(path, kMaxDataFileBytes));
    FlashTable() = std::move(rows);
}
