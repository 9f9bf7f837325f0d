// The per-device command trace and counters.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace sim {

struct TraceEntry {
    uint64_t Seq = 0;          // command number since the device was made
    std::string Kind;          // "write-page", "jump", ...
    std::string Cdb;           // the CDB bytes in hexadecimal
    char Direction = '-';      // 'i' data in, 'o' data out, '-' none
    uint32_t Length = 0;       // transfer length the request asked for
    bool Ok = true;            // the transport completed the request
    uint32_t Error = 0;        // last-error number of a failed transport
    std::string Note;          // what the device did or why it refused

    // "#000042 write-page FF 03 01 00 01 00 o 2560 ok: <note>"
    std::string Line() const;
};

struct CommandCounter {
    uint64_t Count = 0;
    uint64_t Failed = 0;       // transports that failed
    uint64_t BytesIn = 0;      // device to host
    uint64_t BytesOut = 0;     // host to device
};

using Counters = std::map<std::string, CommandCounter>;

} // namespace sim
