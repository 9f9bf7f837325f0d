/*
 * SplitLines cuts text at CR, LF or CR LF and stops at a NUL; UpperCase maps only ASCII a to z;
 * Contains is a substring test.
 */
#include "platform/strings.h"

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] != '\0') {
        size_t start = i;
        while (i < n && text[i] != '\0' && text[i] != '\r' && text[i] != '\n')
            i++;
        lines.emplace_back(text, start, i - start);
        // CR followed by LF is one break: "a\r\nb" gives two lines, while "a\n\nb" gives three,
        // the middle one empty.
        if (i < n && text[i] == '\r')
            i++;
        if (i < n && text[i] == '\n')
            i++;
    }
    return lines;
}

std::string UpperCase(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
