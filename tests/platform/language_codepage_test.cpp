/*
 * Tests the locale-to-language mapping and the text conversions between UTF-8 and Big5, GBK and
 * UTF-16LE. LocaleEnvironment clears LC_ALL, LC_MESSAGES and LANG when it is built and puts them
 * back when it is destroyed, so each language test sets only the variables it needs. The code-page
 * tests check UTF-8 validation, round trips through each code page, that a refused conversion
 * leaves its output untouched, and the lenient decoder's replacements. The last test runs
 * conversions in four threads at once to show that a failed conversion leaves no state behind for
 * the next one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/language.h"

namespace {

// Sets (or clears) the three locale variables for one test and puts them back afterwards.
class LocaleEnvironment {
public:
    // Records each variable's value (nullopt when unset) and then unsets it, so every test starts
    // with none of the three set.
    LocaleEnvironment()
    {
        for (int i = 0; i < 3; ++i) {
            const char* v = std::getenv(Names[i]);
            saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
            unsetenv(Names[i]);
        }
    }
    // Writes each saved value back with overwrite and unsets a variable that was unset before, so
    // a test's Set calls cannot reach the next test.
    ~LocaleEnvironment()
    {
        for (int i = 0; i < 3; ++i) {
            if (saved_[i])
                setenv(Names[i], saved_[i]->c_str(), 1);
            else
                unsetenv(Names[i]);
        }
    }
    void Set(const char* name, const char* value) { setenv(name, value, 1); }

    // Order matters: the test below shows LC_ALL wins over LC_MESSAGES, which wins over LANG.
    static constexpr const char* Names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};

private:
    // saved_[i] belongs to Names[i].
    std::optional<std::string> saved_[3];
};

// Builds the string one byte at a time, so byte sequences can hold zero and high bytes that a
// string literal would cut short or read differently.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

TEST(Language, TheFirstSetVariableDecides)
{
    LocaleEnvironment env;
    // With all three unset the locale name is empty, and the identifier falls back to English
    // (US).
    EXPECT_EQ(platform::UserLocaleName(), "");
    EXPECT_EQ(GetUserDefaultLangID(), platform::LANGID_ENGLISH_US);
    env.Set("LANG", "zh_CN.UTF-8");
    EXPECT_EQ(GetUserDefaultLangID(), platform::LANGID_CHINESE_PRC);
    env.Set("LC_MESSAGES", "zh_TW.UTF-8");
    EXPECT_EQ(GetUserDefaultLangID(), platform::LANGID_CHINESE_TAIWAN);
    // An empty LC_ALL counts as unset, so LC_MESSAGES still decides.
    env.Set("LC_ALL", "");   // set but empty: skipped
    EXPECT_EQ(platform::UserLocaleName(), "zh_TW.UTF-8");
    env.Set("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(GetUserDefaultLangID(), 0x0407);
}

TEST(Language, LocaleNamesGiveTheirIdentifiers)
{
    struct Case {
        const char* Locale;
        uint16_t Id;
    } cases[] = {
        {"zh_TW.UTF-8", 0x0404}, {"zh_TW.Big5", 0x0404}, {"zh_TW", 0x0404},     {"zh_TW@radical", 0x0404},
        {"zh_HK.UTF-8", 0x0C04}, {"zh_CN.GB18030", 0x0804}, {"zh_SG", 0x1004},   {"zh", 0x0804},
        {"zh_XX.UTF-8", 0x0804}, {"en_US.UTF-8", 0x0409}, {"en_GB", 0x0809},     {"en", 0x0409},
        {"C", 0x0409},           {"C.UTF-8", 0x0409},     {"POSIX", 0x0409},     {"", 0x0409},
        {"ja_JP.eucJP", 0x0411}, {"xx_YY.UTF-8", 0x0000}, {"tw", 0x0000},
    };
    // The cases show that codeset and @ suffixes are ignored, that an unknown territory of Chinese
    // falls back to 0x0804, that C, POSIX and the empty name give 0x0409, and that an unknown
    // language gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(platform::LanguageIdOfLocale(c.Locale), c.Id) << c.Locale;
}

TEST(Language, NamesOfIdentifiers)
{
    EXPECT_EQ(VerLanguageName(0x0404), "Chinese (Taiwan)");
    EXPECT_EQ(VerLanguageName(0x0804), "Chinese (PRC)");
    EXPECT_EQ(VerLanguageName(0x0C04), "Chinese (Hong Kong S.A.R.)");
    EXPECT_EQ(VerLanguageName(0x0409), "English (United States)");
    EXPECT_EQ(VerLanguageName(0x0000), "Language Neutral");
    // An unknown identifier gets the same name as 0.
    EXPECT_EQ(VerLanguageName(0x7777), "Language Neutral");
}

TEST(CodePage, Utf8Validity)
{
    struct Case {
        std::string Text;
        bool Valid;
    } cases[] = {
        {"", true},
        {"TAVO PENDRIVE", true},
        {"連線設備", true},
        {"\xF0\x9F\x98\x80", true},                 // U+1F600
        {Bytes({0xC0, 0x80}), false},                // overlong NUL
        {Bytes({0xE0, 0x80, 0x80}), false},          // overlong
        {Bytes({0xED, 0xA0, 0x80}), false},          // surrogate
        {Bytes({0xF4, 0x90, 0x80, 0x80}), false},    // above U+10FFFF
        {Bytes({0xE9, 0x80}), false},                // cut short
        {Bytes({0x80}), false},                      // lone continuation byte
        {Bytes({0xB3, 0x73}), false},                // Big5
        {Bytes({0xFF}), false},
    };
    // PrintToString shows the escaped bytes of a failing case, since invalid text cannot be
    // printed as it is.
    for (const Case& c : cases)
        EXPECT_EQ(platform::IsValidUtf8(c.Text), c.Valid) << testing::PrintToString(c.Text);
}

TEST(CodePage, EncodesAndDecodesTheThreeCodePages)
{
    std::string out;
    ASSERT_TRUE(platform::EncodeText("連線設備", platform::CP_BIG5, out));
    EXPECT_EQ(out, Bytes({0xB3, 0x73, 0xBD, 0x75, 0xB3, 0x5D, 0xB3, 0xC6}));
    // The input and the output are the same string here, so decoding must work when the two alias.
    ASSERT_TRUE(platform::DecodeText(out, platform::CP_BIG5, out));
    EXPECT_EQ(out, "連線設備");

    ASSERT_TRUE(platform::EncodeText("连线设备", platform::CP_GBK, out));
    EXPECT_EQ(out, Bytes({0xC1, 0xAC, 0xCF, 0xDF, 0xC9, 0xE8, 0xB1, 0xB8}));
    ASSERT_TRUE(platform::DecodeText(out, platform::CP_GBK, out));
    EXPECT_EQ(out, "连线设备");

    ASSERT_TRUE(platform::EncodeText("A連", platform::CP_UTF16LE, out));
    EXPECT_EQ(out, Bytes({0x41, 0x00, 0x23, 0x90}));
    ASSERT_TRUE(platform::DecodeText(out, platform::CP_UTF16LE, out));
    EXPECT_EQ(out, "A連");
}

TEST(CodePage, RefusalsLeaveTheOutputAlone)
{
    // Output starts non-empty, so a write by any refused call would show at the end.
    std::string out = "kept";
    EXPECT_FALSE(platform::EncodeText("这", platform::CP_BIG5, out));           // Simplified only
    EXPECT_FALSE(platform::EncodeText(Bytes({0xC0, 0x80}), platform::CP_GBK, out));
    EXPECT_FALSE(platform::EncodeText("A", 1252, out));                         // not offered
    EXPECT_FALSE(platform::DecodeText(Bytes({0xB3, 0x73, 0xFF}), platform::CP_BIG5, out));
    EXPECT_FALSE(platform::DecodeText(Bytes({0xB3}), platform::CP_BIG5, out));  // cut short
    EXPECT_EQ(out, "kept");
}

TEST(CodePage, LenientDecodingReplacesWhatIsNotAText)
{
    // Each byte that cannot be decoded, and each cut-short tail, becomes one replacement. The
    // replacement is "?" unless one is given, as in the case with "#".
    EXPECT_EQ(platform::DecodeTextLenient(Bytes({0xB3, 0x73, 0xFF, 0x41, 0xB3}), platform::CP_BIG5), "連?A?");
    EXPECT_EQ(platform::DecodeTextLenient(Bytes({0xC1, 0xAC, 0xFF}), platform::CP_GBK), "连?");
    EXPECT_EQ(platform::DecodeTextLenient(Bytes({0x41, 0x00, 0x42}), platform::CP_UTF16LE), "A?");
    // A code page that is not offered turns every byte into the replacement rather than failing.
    EXPECT_EQ(platform::DecodeTextLenient(Bytes({0x41, 0x42}), 1252, "#"), "##");
    EXPECT_EQ(platform::DecodeTextLenient("", platform::CP_GBK), "");
}

TEST(CodePage, EachConversionStartsAfreshInEveryThread)
{
    // A thread keeps its conversion descriptors; a conversion that failed half-way (a cut
    // multi-byte character, a UTF-16 unit cut short) leaves nothing behind for the next one.
    auto convert = [] {
        std::string out;
        // The 200 rounds interleave a failing and a succeeding conversion in the same thread, so a
        // descriptor left half-way would spoil the next result.
        for (int i = 0; i < 200; i++) {
            if (platform::DecodeText(Bytes({0xB3}), platform::CP_BIG5, out) ||
                !platform::DecodeText(Bytes({0xB3, 0x73}), platform::CP_BIG5, out) || out != "連")
                return false;
            if (platform::DecodeTextLenient(Bytes({0x41, 0x00, 0x42}), platform::CP_UTF16LE) != "A?" ||
                platform::DecodeTextLenient(Bytes({0x42, 0x00}), platform::CP_UTF16LE) != "B")
                return false;
        }
        return true;
    };
    // Each thread writes only its own element, and the elements are read only after every join.
    bool results[4] = {};
    std::vector<std::thread> threads;
    for (bool& r : results)
        threads.emplace_back([&r, &convert] { r = convert(); });
    for (std::thread& t : threads)
        t.join();
    for (bool r : results)
        EXPECT_TRUE(r);
}

} // namespace
