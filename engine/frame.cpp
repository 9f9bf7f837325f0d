// The frame of a port's run: attachment to the port, progress segments, the result and the
// per-port log.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/flash_engine.h"
#include "engine/shared_state.h"
#include "platform/clock.h"
#include "platform/files.h"

TFlashEngine::TFlashEngine()
{
    std::memset(FirstBlocks, 0xFF, sizeof FirstBlocks);
    ResetSystemArea();
    DefaultDescriptorPage();
}

TFlashEngine::~TFlashEngine() = default;

void TFlashEngine::AttachPort(TPortRecord* record)
{
    PortRecord = record;
    PagesPerBlock = record->CellType == 0 ? 64 : 128;
    Device = record->Device;
    PortIndex = record->PortIndex;
    SetGeometry();
    BuildDescriptorsFromSettings();
}

void TFlashEngine::AllocFileSlots()
{
    int32_t count = PreloadCount.load();
    FileSlots.assign(count > 0 ? static_cast<size_t>(count) : 0, 0);
}

void TFlashEngine::SetProgressRange(uint8_t end)
{
    SegmentStart = Progress;
    SegmentEnd = end;
    if (SegmentEnd < SegmentStart) {
        int32_t t = SegmentStart;
        SegmentStart = SegmentEnd;
        SegmentEnd = t;
    }
}

void TFlashEngine::SetProgress(uint8_t percent)
{
    // The console ends the port's run at its first report of 100; nothing follows it.
    if (FinalReported)
        return;
    Progress = SegmentStart + static_cast<int32_t>(percent) * (SegmentEnd - SegmentStart) / 100;
    if (Progress == 100)
        FinalReported = true;
    ReportProgress();
}

void TFlashEngine::SetResult(bool passed, uint8_t code)
{
    if (PortRecord == nullptr)
        return;
    PortRecord->Passed = passed ? 1 : 0;
    PortRecord->ErrorCode = code;
}

namespace {

constexpr size_t kLogPieceMax = 255;   // each written piece, line ends included

std::string TimeOfDay()
{
    platform::LocalDateTime t = Now();
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.Hour % 100, t.Minute % 100, t.Second % 100);
    return text;
}

} // namespace

std::string TFlashEngine::LogFileName() const
{
    uint32_t port = PortRecord != nullptr ? static_cast<uint32_t>(PortRecord->PortNo) : 0;
    return "QM417_LOG_" + std::to_string(port) + ".txt";
}

void TFlashEngine::WriteLog(const std::string& message)
{
    // Until the lookup answers, the name the station gives the log stands for it.
    std::string path = StationPath(LogFileName());
    try {
        if (!LogStream) {
            path = WorkPath(LogFileName());
            // Appended to, never through a link and never to anything but a regular file
            // of its own.
            bool existed = false;
            auto file = std::make_unique<platform::TWrittenFile>(path, platform::WriteOpen::Append, &existed);
            if (existed)
                file->Write("=== new log === \r\n");
            LogStream = std::move(file);
        }
        std::string time = TimeOfDay() + "\r\n";
        std::string text = message.substr(0, kLogPieceMax - 4) + "\r\n\r\n";
        LogStream->Write(time + text);
    } catch (const EFCreateError& e) {
        // Something was planted under the log's name, or the log is there and may not be
        // written (left by a run as root): it stays untouched, the operator hears of it once,
        // and the run goes on without the log. Every later failure of the port would be lost
        // with it, so it is never passed over in silence.
        platform::ShowFileRefusalOnce(path, e.what());
    } catch (const EAmbiguousFileName& e) {
        // Two files take the log's name in different letter cases: neither is chosen, and
        // the operator hears of it once, as of a planted one.
        platform::ShowFileRefusalOnce(path, e.what());
    } catch (...) {
        // The log holds failures only; a log that cannot be written must not add one.
    }
}
