// What the window programs look at in their entry before the toolkit starts: whether they are
// asked for their help, and whether there is a display to show a window on. Without one the
// toolkit would abort the process ("could not connect to display"); the program says instead
// what is missing and how to run it, and ends with an error.
#pragma once
#include <string>

namespace platform::forms {

// "--help" or "-h" among the arguments.
bool HelpAsked(int argc, char** argv);

// Why the toolkit has no display to open, or "" when it has one: a Qt platform that needs no
// display is chosen (QT_QPA_PLATFORM or "-platform", e.g. offscreen, which the tests use), or
// DISPLAY (X11) or WAYLAND_DISPLAY is set for the platforms that need them. A DISPLAY of this
// machine (":0", "unix:1.0") counts only while an X server takes connections on its socket;
// another host's is left to the toolkit.
std::string NoDisplayReason(int argc, char** argv);

// After the toolkit took its own options out of argc and argv (-platform NAME, -style NAME,
// ...): "" when none is left, else the line that refuses the first one left, for a program that
// takes no arguments.
std::string UnknownArgumentMessage(const std::string& program, int argc, char** argv);

// Before the toolkit starts (without a display it cannot): the refusal of the first argument
// that is none of the toolkit's for certain, as UnknownArgumentMessage words it, else "". Such an
// argument is a word that begins without "-" and follows neither an option that may take it as
// its value nor nothing: "Mastrel foo", "Mastrel -reverse foo", "Mastrel -style fusion foo".
// Options beginning with "-" are left to the toolkit, which knows its own.
std::string ArgumentRefusedBeforeToolkit(const std::string& program, int argc, char** argv);

// The lines a program prints in place of its window: that there is no display (the reason)
// and how to run it on a virtual display.
std::string NoDisplayMessage(const std::string& program, const std::string& reason);

} // namespace platform::forms
