/*
 * Opens one operator file read-only and serves bounded reads of it for the runs.
 */
#include "console/station/preload_file.h"

#include <cstdint>
#include <limits>

#include "platform/files.h"

TPreloadFile::TPreloadFile(const std::string& path) : Path(path)
{
    Stream = std::make_unique<platform::TReadOnlyFile>(path);
    // A larger file would not fit the 32-bit Size.
    if (Stream->Size() > std::numeric_limits<int32_t>::max())
        throw EFOpenError(path + " (2 GB or larger)");
    FileDate = Stream->DosDate();
    Size = static_cast<int32_t>(Stream->Size());
    OpenFlag = 1;
}

int32_t TPreloadFile::Read(int64_t offset, uint8_t* buffer, int32_t length)
{
    if (!Stream || length <= 0 || offset < 0 || offset >= Size || !Stream->Unchanged())
        return 0;
    int64_t n = length;
    // Example: Size 1000, offset 900 and length 512 read 100 bytes.
    if (offset + n > Size)
        n = Size - offset;
    return static_cast<int32_t>(Stream->ReadAt(offset, buffer, n));
}
