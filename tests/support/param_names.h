// Names for the cases of value-parameterised tests: the case's own words (a device shape, a
// case's description), as a test name can hold them, so that the test's full name and CTest's
// say which case ran instead of a dump of the parameter's bytes.
//
//     INSTANTIATE_TEST_SUITE_P(Table, GeometryRows, ::testing::Values(...), testsupport::PrintedName());
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace testsupport {

namespace detail {
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiAlnum(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
} // namespace detail

// Letters and digits stay; every run of other characters becomes one '_' (none at either
// end); a '-' that signs a number is "minus". An empty result is "none".
inline std::string TestCaseName(const std::string& words)
{
    std::string name;
    bool gap = false;
    for (size_t i = 0; i < words.size(); i++) {
        const char c = words[i];
        const bool minus = c == '-' && i + 1 < words.size() && detail::IsAsciiDigit(words[i + 1]) &&
                           (i == 0 || !detail::IsAsciiAlnum(words[i - 1]));
        if (!detail::IsAsciiAlnum(c) && !minus) {
            gap = true;
            continue;
        }
        if (gap && !name.empty())
            name += '_';
        gap = false;
        name += minus ? std::string("minus") : std::string(1, c);
    }
    return name.empty() ? "none" : name;
}

// A text spelled out for a test name where its blanks and control characters matter: runs
// of letters and digits stay, a blank is "Blank", CR "CR", LF "LF", NUL "NUL", '/' "Slash",
// any other character "x" and its code in hexadecimal; the parts are joined by '_'. An empty
// text is "Empty".
inline std::string SpelledName(const std::string& text)
{
    std::string name;
    std::string run;
    auto part = [&name](const std::string& p) { name += (name.empty() ? "" : "_") + p; };
    for (char c : text) {
        if (detail::IsAsciiAlnum(c)) {
            run += c;
            continue;
        }
        if (!run.empty())
            part(run);
        run.clear();
        char hex[8];
        std::snprintf(hex, sizeof hex, "x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
        part(c == ' ' ? "Blank" : c == '\r' ? "CR" : c == '\n' ? "LF" : c == '\0' ? "NUL" : c == '/' ? "Slash" : hex);
    }
    if (!run.empty())
        part(run);
    return name.empty() ? "Empty" : name;
}

// The name generator of a suite whose parameter prints its case (PrintTo).
struct PrintedName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const
    {
        return TestCaseName(::testing::PrintToString(info.param));
    }
};

} // namespace testsupport
