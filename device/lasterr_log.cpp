#include "device/lasterr_log.h"

#include "device/cmd.h"
#include "platform/clock.h"
#include "platform/files.h"

TLastErrLog::~TLastErrLog()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

std::string TLastErrLog::FileName(uint8_t number)
{
    std::string name;
    name += static_cast<char>('0' + number / 100);
    name += static_cast<char>('0' + number / 10 % 10);
    name += static_cast<char>('0' + number % 10);
    return name + "GetLastErr.txt";
}

void TLastErrLog::Record(int attempt, uint32_t error)
{
    if (!started_) {
        started_ = true;
        // One atomic step: two failing threads never share a number (wraps 255 -> 0).
        uint8_t number = LastErrFileNo.fetch_add(1);
        // "e": close-on-exec, the log stays with this process. A name that two files match
        // without regard to case costs only the log.
        try {
            file_ = std::fopen(WorkPath(FileName(number)).c_str(), "we");
        } catch (const EStreamError&) {
            file_ = nullptr;
        }
    }
    if (file_ == nullptr)
        return;
    platform::LocalDateTime t = Now();
    std::fprintf(file_, "Retry %d\n%02d:%02d:%02d\nGetLastError: %u\n", attempt, t.Hour, t.Minute,
                 t.Second, static_cast<unsigned>(error));
    std::fflush(file_);
}
