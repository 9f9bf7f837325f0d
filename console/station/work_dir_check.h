// Whether the folder a program works in is a station's working directory, and what to say when
// it is none: a program started in the wrong folder meets a missing file first ("Cannot open
// file Tavo.ico", "Open 740flash.des failed..."), which names a file but not the mistake.
#pragma once
#include <string>

// "" when the current directory holds the flash description file that every working
// directory has (mastrel-kit lays it out, every start reads it); otherwise the text that says
// the folder `shown` is none and how to lay one out, to follow the missing file's message.
std::string NotWorkingDirectoryText(const std::string& shown);
