// The visible state of a port. The window shows it as the shape's colour (white, grey,
// purple, blue, red); START, the family flags and the result LEDs read the state, never the
// colour, which blinks while a port runs.
#pragma once
#include <cstdint>

enum class TPortState : uint8_t {
    Empty,      // white: no device
    Ready,      // grey: identified and usable
    Unusable,   // purple: present, not usable
    Passed,     // blue: run passed (also a device mapped by REFRESH)
    Failed,     // red: run failed, or passed without a matching volume bin
};
