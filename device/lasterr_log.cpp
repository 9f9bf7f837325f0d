#include "device/lasterr_log.h"

#include <cstdio>

#include "device/cmd.h"
#include "platform/clock.h"
#include "platform/files.h"

TLastErrLog::~TLastErrLog() = default;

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
        // Created or emptied, close-on-exec. A planted file under the name, one there that
        // may not be written, or two files that take it in different letter cases, cost only
        // the log and are reported once.
        std::string path = StationPath(FileName(number));
        try {
            path = WorkPath(FileName(number));
            file_ = std::make_unique<platform::TWrittenFile>(path, platform::WriteOpen::Truncate);
        } catch (const EFCreateError& e) {
            platform::ShowFileRefusalOnce(path, e.what());
        } catch (const EAmbiguousFileName& e) {
            platform::ShowFileRefusalOnce(path, e.what());
        } catch (const EStreamError&) {
        }
    }
    if (!file_)
        return;
    platform::LocalDateTime t = Now();
    char lines[96];
    std::snprintf(lines, sizeof lines, "Retry %d\n%02d:%02d:%02d\nGetLastError: %u\n", attempt, t.Hour % 100,
                  t.Minute % 100, t.Second % 100, static_cast<unsigned>(error));
    file_->Write(lines);
}
