// The image files of the working directory that the controller runs as code: the test
// programs, the LED code, and the firmware module and code bank. Each is read into a buffer of
// the image's size; a file that holds no byte at all is refused where it is loaded, so a device
// never receives code that was not there (the buffer's fill would go down in its place).
//
// The working-directory kit lays out placeholders under the same names, which only the
// simulator runs. Each begins with a mark that no controller maker's image carries (an 8051
// short jump over the header, then "KVSIMIMG"). With real devices a placeholder is refused
// where it is loaded, as a missing file is, so none is ever sent to a real controller.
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

// "File <name> is a placeholder of the working-directory kit, ...": the file holds the kit's
// stand-in for the maker's image and the devices are real.
class EPlaceholderImageFile : public EStreamError {
public:
    explicit EPlaceholderImageFile(const std::string& fileName);
};

// The mark at the start of every placeholder image.
constexpr size_t kPlaceholderMarkSize = 10;
extern const uint8_t kPlaceholderMark[kPlaceholderMarkSize];

// True when the `size` bytes at `image` begin with the placeholder mark.
bool IsPlaceholderImage(const uint8_t* image, size_t size);

// Reads at most `size` bytes of the file at `path` over the start of `image` (the bytes the
// file does not reach keep what they held) and answers how many were read. Raises EFOpenError
// ("Cannot open file <path> (No such file or directory)") or EReadError as
// ReadOperatorFileInto does, EEmptyImageFile when the file holds no byte, and
// EPlaceholderImageFile when it is a placeholder and the drive backend in force is not the
// simulator; a refused file leaves `image` as it was.
size_t ReadImageFile(const std::string& path, uint8_t* image, size_t size);

// Raises EPlaceholderImageFile when the file at `path` is a placeholder and the drive backend
// in force is not the simulator. Anything else (a file that is missing or cannot be read) is
// left to the loader that reads the file for its image.
void RefusePlaceholderFile(const std::string& path);
