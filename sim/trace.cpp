/*
 * Formats one trace entry as one text line. The line holds the zero-padded sequence number, the
 * kind, the bracketed CDB, the direction and the length, then "ok" or the error number, then the
 * note if it has one.
 */
#include "sim/trace.h"

#include <cstdio>

namespace sim {

std::string TraceEntry::Line() const
{
    char head[32];
    std::snprintf(head, sizeof head, "#%06llu ", static_cast<unsigned long long>(Seq));
    std::string s = head;
    s += Kind;
    s += " [";
    s += Cdb;
    s += "] ";
    s += Direction;
    s += ' ';
    s += std::to_string(Length);
    if (Ok) {
        s += " ok";
    } else {
        s += " FAILED (error ";
        s += std::to_string(Error);
        s += ')';
    }
    if (!Note.empty()) {
        s += ": ";
        s += Note;
    }
    return s;
}

} // namespace sim
