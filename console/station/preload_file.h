// TPreloadFile: the read-only view of one operator file that every port's run copies onto its
// device (a preload file or the CD-ROM image). The console opens it at START; the workers
// read its content and size only inside Synchronize, so all reads happen in the main
// thread; the path, the date and the open flag are fixed at construction.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/shared_state.h"
#include "platform/file_stream.h"

class TPreloadFile : public ISharedFile {
public:
    // Opens the file once; its date and size come from that open file. Raises EFOpenError
    // for a file that cannot be opened and for one of 2 GiB or more (the size is a signed
    // 32-bit value in the station's records).
    explicit TPreloadFile(const std::string& path);

    bool IsOpen() const override { return OpenFlag != 0; }
    int64_t GetSize() override { return Size; }
    // At most `length` bytes from `offset`, cut at the end of the file; 0 at or past it, and 0
    // once the file is no longer as it was opened (its size or its times changed).
    int32_t Read(int64_t offset, uint8_t* buffer, int32_t length) override;
    const std::string& GetFileName() const override { return Path; }
    int32_t GetFileDate() const override { return FileDate; }

private:
    std::unique_ptr<platform::TReadOnlyFile> Stream;
    std::string Path;
    uint8_t OpenFlag = 0;
    int32_t FileDate = -1;
    int32_t Size = 0;
};
