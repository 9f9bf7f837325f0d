// The command-failure log of GetLastResult: "NNNGetLastErr.txt" in the working directory,
// NNN being the three decimal digits of LastErrFileNo taken (and incremented) at the first
// failed attempt of a call. Each failed attempt adds three lines:
//   Retry <attempt number 0..2>
//   <local time HH:MM:SS>
//   GetLastError: <error number>
// The file is created (or truncated) at the first failed attempt and closed with the log.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_open.h"

class TLastErrLog {
public:
    TLastErrLog() = default;
    ~TLastErrLog();
    TLastErrLog(const TLastErrLog&) = delete;
    TLastErrLog& operator=(const TLastErrLog&) = delete;

    // Records one failed attempt; the first call takes the file number and creates the file.
    // A file that cannot be written loses its lines; the command goes on as before, and the
    // operator is told once per file (one left by a run as root, say). The file is never
    // written through a symbolic link, a FIFO, a device or another hard link: such a name stays
    // untouched and is reported once (platform/file_open.h); so are two files that take the
    // name in different letter cases.
    void Record(int attempt, uint32_t error);

    // "000GetLastErr.txt".."255GetLastErr.txt".
    static std::string FileName(uint8_t number);

private:
    bool started_ = false;
    std::unique_ptr<platform::TWrittenFile> file_;
};
