// The image files of the working directory that the controller runs as code: the test
// programs, the LED code, and the firmware module and code bank. Each is read into a buffer of
// the image's size; a file that holds no byte at all is refused where it is loaded, so a device
// never receives code that was not there (the buffer's fill would go down in its place).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

// "File <name> is empty": the image file exists and opens, but holds nothing.
class EEmptyImageFile : public EStreamError {
public:
    explicit EEmptyImageFile(const std::string& fileName);
};

// Reads at most `size` bytes of the file at `path` over the start of `image` (the bytes the
// file does not reach keep what they held) and answers how many were read. Raises EFOpenError
// or EReadError as ReadFileInto does, and EEmptyImageFile when the file holds no byte.
size_t ReadImageFile(const std::string& path, uint8_t* image, size_t size);
