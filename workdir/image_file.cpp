#include "workdir/image_file.h"

EEmptyImageFile::EEmptyImageFile(const std::string& fileName) : EStreamError("File " + fileName + " is empty") {}

size_t ReadImageFile(const std::string& path, uint8_t* image, size_t size)
{
    const size_t read = ReadFileInto(path, image, size);
    if (read == 0 && size != 0)
        throw EEmptyImageFile(path);
    return read;
}
