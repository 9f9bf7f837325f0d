// Text helpers with the behaviour of the station's string list.
#pragma once
#include <string>
#include <vector>

// Splits text into lines as the string list does: a line ends at CR LF, CR or LF, a final
// break adds no line, and a NUL character ends the text.
std::vector<std::string> SplitLines(const std::string& text);

std::string UpperCase(const std::string& text);   // ASCII letters only, like the station's UpperCase
bool Contains(const std::string& text, const std::string& part);
