/*
 * Tests for reading 740flash.des part descriptions, from single lines up to loading the global
 * table. `ReadDescriptionLine` decodes one line into a `TFlashDesc` slot and reports a row, an
 * abandoned line, a skipped line, or an `EConvertError`. `ParseFlashDescriptions` runs over a
 * whole text, hands each four-line "[" parameter block to the rows read since the previous block,
 * and names the file and line of a failing value. `TryParseFlashDescriptions` must agree with it
 * and report failures as fields instead of exceptions. `LoadFlashTable` fills the table shared
 * through `FlashTable()`, which the load fixture empties around each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "platform/files.h"
#include "platform/messages.h"
#include "platform/strconv.h"
#include "records/flash_desc.h"
#include "tests/support/work_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the whole struct, padding and unnamed fields included, so two rows compare equal only if
// every byte matches.
Bytes RowBytes(const TFlashDesc& row)
{
    Bytes b(sizeof row);
    std::memcpy(b.data(), &row, sizeof row);
    return b;
}

// Every line gets `eol` after it, the last one too, so tests that need a text without a final
// break strip the last character themselves.
std::string Join(const std::vector<std::string>& lines, const std::string& eol)
{
    std::string text;
    for (const auto& l : lines)
        text += l + eol;
    return text;
}

// The blanks stay part of the name: the worked example checks that `Name` keeps all 18 characters.
const std::string kExampleName = "K9F2G08U0A        "; // 18 characters
// Fifteen comma-separated main columns, then two "|"-separated groups of six switches.
const std::string kExampleLine =
    kExampleName + ",4,0xEC,0xDA,0x10,0x95,0x32,MLC,X08,2KB,6,Auto,OFF,256,0|ON,OFF,OFF,OFF,OFF,OFF|OFF,OFF,OFF,OFF,OFF,OFF";
// Header plus 4, 5, 5 and 4 values, 18 in all, matching the 18 bytes of `ParamBlock`.
const std::vector<std::string> kExampleBlock = {"[,1,2,3,4", "5,6,7,8,9", "10,11,12,13,14", "15,16,17,18"};

// The expected decoding of `kExampleLine`: MLC gives `CellType` 1, X08 gives `BusWidth` 0, 2KB
// gives `PageSize` 2, Auto gives `AutoFix` 1, and the single ON in the first group sets
// `Features[0][0]`; `withBlock` adds the values 1..18 of `kExampleBlock`.
TFlashDesc ExampleRow(bool withBlock)
{
    TFlashDesc r;
    r.IdLength = 4;
    r.Id[0] = 0xEC;
    r.Id[1] = 0xDA;
    r.Id[2] = 0x10;
    r.Id[3] = 0x95;
    r.TimingCode = 0x32;
    r.CeSizeMB = 256;
    r.FlashMode = 6;
    r.PageSize = 2;
    r.BusWidth = 0;
    r.AutoFix = 1;
    r.OnOff = 0;
    r.CellType = 1;
    if (withBlock)
        for (int i = 0; i < 18; i++)
            r.ParamBlock[i] = static_cast<uint8_t>(i + 1);
    r.Features[0][0] = 1;
    std::memcpy(r.Name, kExampleName.data(), kExampleName.size());
    return r;
}

TEST(FlashDescFile, WorkedExampleUnderEveryLineEnd)
{
    std::vector<std::string> lines = {"// part list", kExampleLine};
    lines.insert(lines.end(), kExampleBlock.begin(), kExampleBlock.end());
    // LF, CRLF and a lone CR must all split the text into the same lines.
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        const auto rows = ParseFlashDescriptions(Join(lines, eol));
        ASSERT_EQ(rows.size(), 1u) << testing::PrintToString(eol);
        EXPECT_EQ(RowBytes(rows[0]), RowBytes(ExampleRow(true))) << testing::PrintToString(eol);
        EXPECT_EQ(std::string(rows[0].Name), kExampleName);
    }
    // No break after the last line is the same file.
    const std::string text = Join(lines, "\n");
    // Drops the "\n" that `Join` put after the last line.
    const auto rows = ParseFlashDescriptions(text.substr(0, text.size() - 1));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(RowBytes(rows[0]), RowBytes(ExampleRow(true)));
}

// The columns of a description line, to vary one token at a time.
struct Columns {
    // The defaults repeat `kExampleLine` with the name "Part"; the order follows `Col`, so a `Col`
    // value indexes its token here.
    std::vector<std::string> Main = {"Part", "4", "0xEC", "0xDA", "0x10", "0x95", "0x32", "MLC",
                                     "X08", "2KB", "6", "Auto", "OFF", "256", "0"};
    std::vector<std::string> A = {"ON", "OFF", "OFF", "OFF", "OFF", "OFF"};
    std::vector<std::string> B = {"OFF", "OFF", "OFF", "OFF", "OFF", "OFF"};

    enum Col { NAME, IDLEN, ID0, ID1, ID2, ID3, TCODE, CELL, BUS, PAGE, MODE, AUTOFIX, ONOFF, CESIZE, SPARE };

    // Returns `*this` so cases can chain several `Set` calls on one temporary.
    Columns& Set(Col c, const std::string& v)
    {
        Main[c] = v;
        return *this;
    }
    // Rebuilds the line as the main columns, "|", group A, "|", group B, each joined by commas.
    std::string Line() const
    {
        auto join = [](const std::vector<std::string>& v) {
            std::string s;
            for (size_t i = 0; i < v.size(); i++)
                s += (i ? "," : "") + v[i];
            return s;
        };
        return join(Main) + "|" + join(A) + "|" + join(B);
    }
};

// Mirrors `TDescLineResult` and adds `Fatal` for a line that throws `EConvertError`.
enum class Outcome { Row, Abandoned, Skipped, Fatal };

struct LineResult {
    Outcome outcome;
    TFlashDesc row;
    std::string message;
};

// The outcome starts as `Fatal` and is overwritten only when the reader returns, so a conversion
// error leaves `Fatal` with the exception text in `message`; any other exception reaches the test.
LineResult Read(const std::string& line)
{
    LineResult r{Outcome::Fatal, {}, {}};
    // With 0x77 in every byte, a slot the reader did not clear would fail the zero check in the
    // outcome test.
    std::memset(static_cast<void*>(&r.row), 0x77, sizeof r.row); // the reader clears the slot itself
    try {
        switch (ReadDescriptionLine(line, r.row)) {
        case TDescLineResult::Row:
            r.outcome = Outcome::Row;
            break;
        case TDescLineResult::Abandoned:
            r.outcome = Outcome::Abandoned;
            break;
        case TDescLineResult::Skipped:
            r.outcome = Outcome::Skipped;
            break;
        }
    } catch (const EConvertError& e) {
        r.message = e.what();
    }
    return r;
}

// Keyword columns (ONOFF, AUTOFIX, PAGE, BUS, CELL) abandon the line on an unknown word, the ID
// columns and an IDLEN outside 0..4 skip it, and the integer columns CESIZE, MODE and TCODE throw.
TEST(FlashDescLine, OutcomesAndTheirPrecedence)
{
    using C = Columns;
    struct Case {
        std::string what;
        Columns cols;
        Outcome outcome;
        std::string message = "";
    };
    // A trailing blank in ID0 skips the line, while `FieldsAndIntegerForms` shows that a leading
    // blank in ID2 is accepted.
    const Case cases[] = {
        {"complete line", C(), Outcome::Row},
        {"ONOFF lower case", C().Set(C::ONOFF, "on"), Outcome::Abandoned},
        {"AUTOFIX lower case", C().Set(C::AUTOFIX, "auto"), Outcome::Abandoned},
        {"PAGE 16KB", C().Set(C::PAGE, "16KB"), Outcome::Abandoned},
        {"BUS lower case", C().Set(C::BUS, "x16"), Outcome::Abandoned},
        {"CELL TLC", C().Set(C::CELL, "TLC"), Outcome::Abandoned},
        {"ID2 not a number", C().Set(C::ID2, "0xZZ"), Outcome::Skipped},
        {"ID0 with a trailing blank", C().Set(C::ID0, "0xEC "), Outcome::Skipped},
        {"IDLEN not a number", C().Set(C::IDLEN, "four"), Outcome::Skipped},
        {"IDLEN 5", C().Set(C::IDLEN, "5"), Outcome::Skipped},
        {"IDLEN -1", C().Set(C::IDLEN, "-1"), Outcome::Skipped},
        {"IDLEN 0x100", C().Set(C::IDLEN, "0x100"), Outcome::Skipped},
        {"IDLEN 0", C().Set(C::IDLEN, "0"), Outcome::Row},
        {"CESIZE with a unit", C().Set(C::CESIZE, "256MB"), Outcome::Fatal, "'256MB' is not a valid integer value"},
        {"MODE a word", C().Set(C::MODE, "six"), Outcome::Fatal, "'six' is not a valid integer value"},
        {"TCODE bad hex", C().Set(C::TCODE, "0x3G"), Outcome::Fatal, "'0x3G' is not a valid integer value"},
        {"SPARE is not read", C().Set(C::SPARE, "anything"), Outcome::Row},
        // Precedence: the line is read from its right end, so the rightmost bad token decides.
        {"CESIZE bad before ONOFF bad", C().Set(C::CESIZE, "z").Set(C::ONOFF, "z"), Outcome::Fatal,
         "'z' is not a valid integer value"},
        {"ONOFF bad before MODE bad", C().Set(C::ONOFF, "z").Set(C::MODE, "z"), Outcome::Abandoned},
        {"MODE bad before PAGE bad", C().Set(C::MODE, "z").Set(C::PAGE, "z"), Outcome::Fatal,
         "'z' is not a valid integer value"},
        {"CELL bad before TCODE bad", C().Set(C::CELL, "z").Set(C::TCODE, "z"), Outcome::Abandoned},
        {"TCODE bad before ID bad", C().Set(C::TCODE, "z").Set(C::ID3, "z"), Outcome::Fatal,
         "'z' is not a valid integer value"},
        {"CELL bad before ID bad", C().Set(C::CELL, "z").Set(C::ID0, "z"), Outcome::Abandoned},
        {"ID bad before IDLEN bad", C().Set(C::ID1, "z").Set(C::IDLEN, "9"), Outcome::Skipped},
    };
    for (const auto& c : cases) {
        const LineResult r = Read(c.cols.Line());
        EXPECT_EQ(r.outcome, c.outcome) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
        // An abandoned or skipped line must leave the slot equal to a value-initialized
        // `TFlashDesc`, whatever the reader had decoded before it gave up.
        if (r.outcome == Outcome::Abandoned || r.outcome == Outcome::Skipped) {
            EXPECT_EQ(RowBytes(r.row), RowBytes(TFlashDesc())) << c.what << ": the slot holds nothing";
        }
    }
}

// Each token uses a different accepted form: a "$" or bare "x" hex prefix, leading blanks, values
// wider than a byte, and keywords found inside longer words.
TEST(FlashDescLine, FieldsAndIntegerForms)
{
    Columns c;
    c.Set(Columns::ID0, "$EC").Set(Columns::ID1, "xda").Set(Columns::ID2, " 0X10").Set(Columns::ID3, "0x195");
    c.Set(Columns::TCODE, "0x21").Set(Columns::MODE, "265").Set(Columns::CESIZE, "-1");
    c.Set(Columns::CELL, " AGAND ").Set(Columns::BUS, "X16").Set(Columns::PAGE, "12KB");
    c.Set(Columns::AUTOFIX, "Fixed").Set(Columns::ONOFF, "NON").Set(Columns::IDLEN, " 2");
    c.Set(Columns::NAME, " A, B ");
    const LineResult r = Read(c.Line());
    ASSERT_EQ(r.outcome, Outcome::Row);
    EXPECT_EQ(r.row.IdLength, 2);
    // "0x195" keeps only its low byte 0x95.
    EXPECT_EQ(Bytes(r.row.Id, r.row.Id + 4), (Bytes{0xEC, 0xDA, 0x10, 0x95})); // low 8 bits
    EXPECT_EQ(r.row.TimingCode, 0x21);
    // 265 is 0x109, whose low byte is 9.
    EXPECT_EQ(r.row.FlashMode, 9);
    // CESIZE keeps a negative value.
    EXPECT_EQ(r.row.CeSizeMB, -1);
    EXPECT_EQ(r.row.CellType, 2);
    EXPECT_EQ(r.row.BusWidth, 1);
    EXPECT_EQ(r.row.PageSize, 2); // "12KB" holds "2KB"
    EXPECT_EQ(r.row.AutoFix, 0);
    EXPECT_EQ(r.row.OnOff, 1);    // "NON" holds "ON"
    // The name keeps its comma and its blanks on both sides.
    EXPECT_EQ(std::string(r.row.Name), " A, B ");
}

// Each table entry sets one keyword in the default line and checks the field it decodes into.
TEST(FlashDescLine, KeywordsOfEachColumn)
{
    struct Case {
        Columns::Col col;
        std::string token;
        // A pointer to member lets one table check a different byte field in each case.
        uint8_t TFlashDesc::*field;
        uint8_t value;
    };
    const Case cases[] = {
        {Columns::CELL, "SLC", &TFlashDesc::CellType, 3},
        {Columns::CELL, "MLC", &TFlashDesc::CellType, 1},
        {Columns::CELL, "AGAND", &TFlashDesc::CellType, 2},
        {Columns::CELL, "SLCMLC", &TFlashDesc::CellType, 3},
        {Columns::PAGE, "4KB", &TFlashDesc::PageSize, 4},
        {Columns::PAGE, "8KB", &TFlashDesc::PageSize, 8},
        {Columns::BUS, "X08", &TFlashDesc::BusWidth, 0},
        {Columns::BUS, " X16", &TFlashDesc::BusWidth, 1},
        {Columns::AUTOFIX, "Fix", &TFlashDesc::AutoFix, 0},
        {Columns::AUTOFIX, "Auto", &TFlashDesc::AutoFix, 1},
        {Columns::ONOFF, "ON", &TFlashDesc::OnOff, 1},
        {Columns::ONOFF, "OFF", &TFlashDesc::OnOff, 0},
    };
    for (const auto& c : cases) {
        const LineResult r = Read(Columns().Set(c.col, c.token).Line());
        ASSERT_EQ(r.outcome, Outcome::Row) << c.token;
        EXPECT_EQ(r.row.*c.field, c.value) << c.token;
    }
}

// Switch tokens are compared after upper-casing, and "NONE" counts as on, like "NON" in the ONOFF
// column.
TEST(FlashDescLine, SwitchTokensAreUpperCased)
{
    Columns c;
    c.A = {"on", "Off", "oN", "ofF", "NONE", "off"};
    c.B = {"Off", "on", "off", "ON", "OFF", "On"};
    const LineResult r = Read(c.Line());
    ASSERT_EQ(r.outcome, Outcome::Row);
    EXPECT_EQ(Bytes(r.row.Features[0], r.row.Features[0] + 6), (Bytes{1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(Bytes(r.row.Features[1], r.row.Features[1] + 6), (Bytes{0, 1, 0, 1, 0, 1}));
}

TEST(FlashDescLine, AnEarlyEndOfTheAGroupStandsForSpare)
{
    // One "|" only: after B0 the A group reads "ON" as A5, then "0" ends it and is taken as
    // SPARE, so "256" is CESIZE and the rest of the line reads as usual.
    const LineResult r = Read("Short,4,0xEC,0xDA,0x10,0x95,0x32,MLC,X08,2KB,6,Auto,OFF,256,0,ON|ON,OFF,OFF,OFF,OFF,ON");
    ASSERT_EQ(r.outcome, Outcome::Row);
    // The A group ended right after A5, so A0..A4 keep the cleared slot's zeros.
    EXPECT_EQ(Bytes(r.row.Features[0], r.row.Features[0] + 6), (Bytes{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Bytes(r.row.Features[1], r.row.Features[1] + 6), (Bytes{1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(r.row.CeSizeMB, 256);
    EXPECT_EQ(std::string(r.row.Name), "Short");
}

TEST(FlashDescLine, AnEarlyEndOfTheBGroupShiftsTheColumns)
{
    // B3 ends the B group; read again as A5 it ends the A group and stands for SPARE, so B2
    // ("OFF") is read as CESIZE.
    Columns c;
    c.B[3] = "-";
    const LineResult r = Read(c.Line());
    EXPECT_EQ(r.outcome, Outcome::Fatal);
    EXPECT_EQ(r.message, "'OFF' is not a valid integer value");
}

// Names of up to 30 characters are kept whole, longer ones keep only their first 29, and byte 31
// stays zero in every case.
TEST(FlashDescLine, NameLength)
{
    struct Case {
        size_t length;
        size_t kept;
    };
    for (const Case c : {Case{0, 0}, Case{29, 29}, Case{30, 30}, Case{31, 29}, Case{200, 29}}) {
        std::string name;
        for (size_t i = 0; i < c.length; i++)
            name += static_cast<char>('a' + i % 26);
        const LineResult r = Read(Columns().Set(Columns::NAME, name).Line());
        ASSERT_EQ(r.outcome, Outcome::Row) << c.length;
        EXPECT_EQ(std::string(r.row.Name), name.substr(0, c.kept)) << c.length;
        EXPECT_EQ(r.row.Name[31], 0);
    }
}

// Text is cut at the first "//" or ";", whichever comes first, and the blank before the cut stays;
// a single "/" is not a comment.
TEST(FlashDescLine, CommentCutting)
{
    EXPECT_EQ(CutDescComment("a,b // c;d"), "a,b ");
    EXPECT_EQ(CutDescComment("a;b // c"), "a");
    EXPECT_EQ(CutDescComment("// a|b"), "");
    EXPECT_EQ(CutDescComment(";a|b"), "");
    EXPECT_EQ(CutDescComment("a/b"), "a/b");
}

// --- whole files ---------------------------------------------------------------------------

std::string Line(const std::string& name, const std::string& cesize = "256")
{
    // A default description line that differs only in its name and its CESIZE token.
    return Columns().Set(Columns::NAME, name).Set(Columns::CESIZE, cesize).Line();
}
// A block whose 18 values run from `first` to `first + 17`, laid out 4, 5, 5, 4 like
// `kExampleBlock`.
std::vector<std::string> Block(int first)
{
    auto n = [&](int k) { return std::to_string(first + k); };
    return {"[block]," + n(0) + "," + n(1) + "," + n(2) + "," + n(3),
            n(4) + "," + n(5) + "," + n(6) + "," + n(7) + "," + n(8),
            n(9) + "," + n(10) + "," + n(11) + "," + n(12) + "," + n(13),
            n(14) + "," + n(15) + "," + n(16) + "," + n(17)};
}
// Takes `a` by value, so each `+` builds a new vector and leaves the operands unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Joins with CRLF, the line end of the loaded file in `LoadsTheWorkingDirectorysFile`.
std::vector<TFlashDesc> Parse(const std::vector<std::string>& lines) { return ParseFlashDescriptions(Join(lines, "\r\n")); }
Bytes Params(const TFlashDesc& r) { return Bytes(r.ParamBlock, r.ParamBlock + 18); }
Bytes BlockValues(int first)
{
    Bytes b;
    for (int k = 0; k < 18; k++)
        b.push_back(static_cast<uint8_t>(first + k));
    return b;
}

// A block fills every row read since the previous block: r0 and r1 share Block(1), r2 gets
// Block(30), and r3 keeps zeros because no block follows it.
TEST(FlashDescFile, BlocksGoToTheRowsWaitingForThem)
{
    const auto rows = Parse(std::vector<std::string>{Line("r0"), Line("r1")} + Block(1) + std::vector<std::string>{Line("r2")} +
                            Block(30) + Block(0) /* nothing waits: ignored */ + std::vector<std::string>{Line("r3")});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(Params(rows[0]), BlockValues(1));
    EXPECT_EQ(Params(rows[1]), BlockValues(1));
    EXPECT_EQ(Params(rows[2]), BlockValues(30));
    EXPECT_EQ(Params(rows[3]), Bytes(18, 0)); // after the last block
    EXPECT_EQ(std::string(rows[3].Name), "r3");
}

// After the rows waiting for it are filled, a "[" line and the lines after it are not converted,
// so "a,b,c,d,e" raises no error.
TEST(FlashDescFile, ABlockWithNothingWaitingIsNotConverted)
{
    const std::vector<std::string> junk = {"[", "a,b,c,d,e", "", "// nothing"};
    const auto rows = Parse(std::vector<std::string>{Line("r0")} + Block(1) + junk + std::vector<std::string>{Line("r1")});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Params(rows[0]), BlockValues(1));
    EXPECT_EQ(Params(rows[1]), Bytes(18, 0));
}

// Once a row waits for the block, one bad token in its values stops the whole parse.
TEST(FlashDescFile, ABadValueInABlockWithRowsWaitingEndsStartUp)
{
    std::vector<std::string> block = Block(1);
    block[2] = "10,11,12,1x3,14";
    try {
        Parse(std::vector<std::string>{Line("r0")} + block);
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'1x3' is not a valid integer value");
    }
}

// A value that stops start-up names the file and the line it stands on, below the
// platform's message.
TEST(FlashDescFile, ABadValueNamesTheFileAndItsLine)
{
    struct Case {
        const char* what;
        int badLine;   // in the block's four lines, -1: the description line after it
        std::string bad;
        int expectedLine;
    };
    const Case cases[] = {
        {"block header", 0, "[block],1,2,3,0xGG", 4},
        {"block line 2", 1, "5,6,7,8,0xGG", 5},
        {"block line 3", 2, "10,11,12,0xGG,14", 6},
        {"block line 4", 3, "0xGG,16,17,18", 7},
        {"description line", -1, Columns().Set(Columns::CESIZE, "0xGG").Line(), 8},
    };
    for (const Case& c : cases) {
        std::vector<std::string> block = Block(1);
        std::vector<std::string> after = {Line("r1")};
        (c.badLine >= 0 ? block[static_cast<size_t>(c.badLine)] : after[0]) = c.bad;
        const std::vector<std::string> lines =
            std::vector<std::string>{"// parts", Line("r0"), "; two rows wait"} + block + after;
        try {
            Parse(lines);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), "'0xGG' is not a valid integer value") << c.what;
            EXPECT_EQ(platform::ErrorPlaceOf(e), "740flash.des, line " + std::to_string(c.expectedLine)) << c.what;
        }
        // The non-throwing parse, here over LF line ends, must report the same line number.
        const TFlashDescParse parse = TryParseFlashDescriptions(Join(lines, "\n"));
        EXPECT_EQ(parse.Line, c.expectedLine) << c.what;
    }

    // The exception box gets both: the message, and the place on its own.
    platform::RecordingMessageSink sink;
    // While `use` exists, the message that `ShowException` shows lands in `sink`, where the test
    // can inspect it.
    platform::ScopedMessageSink use(sink);
    try {
        Parse({Line("r0"), Columns().Set(Columns::MODE, "six").Line()});
        FAIL() << "no error";
    } catch (const std::exception& e) {
        ShowException(e);
    }
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_EQ(sink.Messages()[0].Kind, platform::MessageKind::Exception);
    EXPECT_EQ(sink.Messages()[0].Text, "'six' is not a valid integer value");
    EXPECT_EQ(sink.Messages()[0].Where, "740flash.des, line 2");
}

TEST(FlashDescFile, BlockLinesTwoToFourAreNotCut)
{
    // The "//" stands before the counted tokens of line 2, so the values are still read; the
    // comment after line 1's values is cut, as on any "[" line.
    const std::vector<std::string> block = {"[SLC 2K],1,2,3,4// timing", "// c,5,6,7,8,9", "x|y,10,11,12,13,14", "$F,16,17,18"};
    const auto rows = Parse(std::vector<std::string>{Line("r0")} + block);
    ASSERT_EQ(rows.size(), 1u);
    Bytes expected = BlockValues(1);
    // "$F" reads as hex 15, the value `BlockValues(1)` puts at index 14, so the extra leading
    // tokens "// c" and "x|y" change none of the 18 values.
    expected[14] = 15;
    EXPECT_EQ(Params(rows[0]), expected);

    std::vector<std::string> commented = Block(1);
    commented[3] = "15,16,17,18 // end";
    EXPECT_THROW(Parse(std::vector<std::string>{Line("r0")} + commented), EConvertError);
}

TEST(FlashDescFile, LineKindsAndComments)
{
    const std::vector<std::string> lines = {
        "// " + Line("commented out"),
        "; " + Line("commented out too"),
        "text only // a|comment",
        "plain text, ignored",
        Line("kept") + " // trailing comment, ON",
        Line("semicolon") + ";x,y|OFF",
        "[a block header with a | is no row],1,2,3,4",
        "5,6,7,8,9",
        "10,11,12,13,14",
        "15,16,17,18",
    };
    const auto rows = Parse(lines);
    // Only the two lines whose "|" survives comment cutting become rows; the "[" line, though it
    // holds a "|", is taken as a block header.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::string(rows[0].Name), "kept");
    EXPECT_EQ(std::string(rows[1].Name), "semicolon");
    // Both rows come before the one block, so both receive its values.
    EXPECT_EQ(Params(rows[0]), BlockValues(1));
    EXPECT_EQ(Params(rows[1]), BlockValues(1));
    // " // trailing..." is cut, so B5 is "OFF" and not the comment's ", ON".
    EXPECT_EQ(rows[0].Features[1][5], 0);
}

TEST(FlashDescFile, AFileWithoutDescriptionLinesMakesNoTable)
{
    // An empty text gives an empty table, not an error.
    EXPECT_TRUE(ParseFlashDescriptions("").empty());
    EXPECT_TRUE(ParseFlashDescriptions("// a|b\nplain\n").empty());
    // Pass 2 does not run at all, so a block cut short is not looked at.
    EXPECT_TRUE(ParseFlashDescriptions("x\n[,1,2,3,4\n").empty());
}

// One abandoned line and one skipped line come before a good short line, whose row must not carry
// anything set while reading them.
TEST(FlashDescFile, AnAbandonedLineLeavesNothingBehind)
{
    Columns bad;
    bad.Set(Columns::NAME, "bad").Set(Columns::CELL, "TLC");
    bad.A = {"ON", "ON", "ON", "ON", "ON", "ON"};
    bad.B = bad.A;
    // After B0 "ON" reads as A5, "0" ends the A group: A0..A4 are not set by this line.
    const std::string shortLine = "Short,4,0xEC,0xDA,0x10,0x95,0x32,MLC,X08,2KB,6,Auto,OFF,256,0,ON|ON,OFF,OFF,OFF,OFF,ON";
    Columns skipped = bad;
    // The cell keyword is now valid, so the bad ID0 makes this line skipped rather than abandoned.
    skipped.Set(Columns::CELL, "SLC").Set(Columns::ID0, "?");
    const auto rows = Parse({bad.Line(), skipped.Line(), shortLine});
    ASSERT_EQ(rows.size(), 1u);
    // The row must be byte for byte what the short line gives when read alone.
    EXPECT_EQ(RowBytes(rows[0]), RowBytes(Read(shortLine).row));
    EXPECT_EQ(Bytes(rows[0].Features[0], rows[0].Features[0] + 6), (Bytes{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(rows[0].Unset9[0] | rows[0].Unset9[1] | rows[0].Unset9[2], 0);
}

TEST(FlashDescFile, ABlockCutShortByTheEndOfFileIsAClearError)
{
    for (size_t missing = 1; missing <= 3; missing++) {
        std::vector<std::string> lines = std::vector<std::string>{"// list", Line("r0")} + Block(1);
        lines.resize(lines.size() - missing);
        const std::string expected = "740flash.des line 3: parameter block cut short";
        // The empty entry stands for a text that ends without a line break: the final "\n" is
        // removed.
        for (const std::string eol : {"\n", ""}) {
            std::string text = Join(lines, "\n");
            if (eol.empty())
                text.pop_back();
            try {
                ParseFlashDescriptions(text);
                ADD_FAILURE() << "no error with " << missing << " lines missing";
            } catch (const EInOutError& e) {
                EXPECT_EQ(std::string(e.what()), expected);
            }
        }
    }
}

// The parse without exceptions ends where the raising one raises, with its message, and
// otherwise gives the same rows.
TEST(FlashDescFile, TheParseWithoutExceptionsAgreesWithTheRaisingOne)
{
    std::vector<std::string> badBlock = Block(1);
    badBlock[2] = "10,11,12,1x3,14";
    Columns badSize;
    badSize.Set(Columns::NAME, "bad").Set(Columns::CESIZE, "2x6");
    // Cases: a good file, a bad block value, a bad CESIZE, a block cut short, a row with no block,
    // and a text with no rows.
    const std::vector<std::vector<std::string>> texts = {
        std::vector<std::string>{Line("r0"), Line("r1")} + Block(7),
        std::vector<std::string>{Line("r0")} + badBlock,
        {Line("r0"), badSize.Line(), Line("r2")},
        {Line("r0"), "[,1,2,3,4", "5,6,7,8,9"},
        {kExampleLine},
        {"plain"},
    };
    for (const std::vector<std::string>& lines : texts) {
        const std::string text = Join(lines, "\n");
        const TFlashDescParse parse = TryParseFlashDescriptions(text);
        try {
            const std::vector<TFlashDesc> rows = ParseFlashDescriptions(text);
            EXPECT_EQ(parse.Error, TFlashDescParse::TError::None) << text;
            ASSERT_EQ(parse.Rows.size(), rows.size()) << text;
            for (size_t i = 0; i < rows.size(); i++)
                EXPECT_EQ(RowBytes(parse.Rows[i]), RowBytes(rows[i])) << text;
        } catch (const EConvertError& e) {
            // On a conversion error the non-throwing parse carries the same message and returns no
            // rows.
            EXPECT_EQ(parse.Error, TFlashDescParse::TError::NotInteger) << text;
            EXPECT_EQ(parse.Message, e.what());
            EXPECT_TRUE(parse.Rows.empty());
        } catch (const EInOutError& e) {
            EXPECT_EQ(parse.Error, TFlashDescParse::TError::CutShort) << text;
            // The raising parse's text is built from the file name, `Line` and `Message` of the
            // non-throwing one.
            EXPECT_EQ("740flash.des line " + std::to_string(parse.Line) + ": " + parse.Message, e.what());
            EXPECT_TRUE(parse.Rows.empty());
        }
    }
}

// The table is global, so it is emptied before and after each test; `work` supplies the directory
// that `LoadFlashTable` reads 740flash.des from.
class FlashDescLoad : public testing::Test {
protected:
    void SetUp() override { FlashTable().clear(); }
    void TearDown() override { FlashTable().clear(); }
    testsupport::ScopedWorkDir work;
};

TEST_F(FlashDescLoad, MissingFile)
{
    // A leftover entry shows that a failed load also empties the table.
    FlashTable().push_back(TFlashDesc());
    try {
        LoadFlashTable();
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), "Open 740flash.des failed...");
    }
    EXPECT_EQ(FlashTableCount(), 0);
}

TEST_F(FlashDescLoad, LoadsTheWorkingDirectorysFile)
{
    work.Write("740flash.des", Join(std::vector<std::string>{kExampleLine} + kExampleBlock + std::vector<std::string>{Line("x")}, "\r\n"));
    LoadFlashTable();
    // Two rows: the example line, which takes the block after it, and "x", which comes after the
    // block.
    ASSERT_EQ(FlashTableCount(), 2);
    EXPECT_EQ(RowBytes(FlashTable()[0]), RowBytes(ExampleRow(true)));

    // A failed load leaves no table behind.
    work.Write("740flash.des", Line("y", "huge"));
    EXPECT_THROW(LoadFlashTable(), EConvertError);
    EXPECT_EQ(FlashTableCount(), 0);
}

} // namespace
