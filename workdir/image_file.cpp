/*
 * Reads image files into caller buffers and refuses empty files. With real devices it also refuses
 * the working-directory kit's placeholders. ReadImageFile reads into a side buffer and copies only
 * after both checks pass. RefusePlaceholderFile looks only at a file's first bytes and leaves each
 * read failure to the later loader.
 */
#include "workdir/image_file.h"

#include <cstring>
#include <vector>

#include "platform/drives.h"

EEmptyImageFile::EEmptyImageFile(const std::string& fileName) : EStreamError("File " + fileName + " is empty") {}

EPlaceholderImageFile::EPlaceholderImageFile(const std::string& fileName)
    : EStreamError("File " + fileName +
                   " is a placeholder of the working-directory kit, which only the simulator runs: "
                   "put the controller maker's image in its place")
{
}

const uint8_t kPlaceholderMark[kPlaceholderMarkSize] = {0x80, 0x3E, 'K', 'V', 'S', 'I', 'M', 'I', 'M', 'G'};

bool IsPlaceholderImage(const uint8_t* image, size_t size)
{
    return image != nullptr && size >= kPlaceholderMarkSize &&
           std::memcmp(image, kPlaceholderMark, kPlaceholderMarkSize) == 0;
}

namespace {

bool RealDevices() { return !platform::Drives().Simulated(); }

} // namespace

size_t ReadImageFile(const std::string& path, uint8_t* image, size_t size)
{
    // Read aside first: a refused file leaves the image as it was.
    std::vector<uint8_t> bytes(size);
    // One that cannot be opened is said with the system's reason after its name.
    const size_t read = ReadOperatorFileInto(path, bytes.data(), size);
    // A file counts as empty only when a nonzero size was asked. A size of 0 reads nothing and is
    // accepted.
    if (read == 0 && size != 0)
        throw EEmptyImageFile(path);
    // A read shorter than the mark never matches, because IsPlaceholderImage needs at least
    // kPlaceholderMarkSize bytes.
    if (IsPlaceholderImage(bytes.data(), read) && RealDevices())
        throw EPlaceholderImageFile(path);
    // Only the bytes read are copied, so the rest of `image` keeps its earlier contents.
    std::memcpy(image, bytes.data(), read);
    return read;
}

void RefusePlaceholderFile(const std::string& path)
{
    // With the simulator's backend, placeholders are allowed and the file is not opened at all.
    if (!RealDevices())
        return;
    uint8_t head[kPlaceholderMarkSize] = {};
    size_t read = 0;
    try {
        read = ReadFileInto(path, head, sizeof head);
    } catch (const EStreamError&) {
        return;
    }
    if (IsPlaceholderImage(head, read))
        throw EPlaceholderImageFile(path);
}
