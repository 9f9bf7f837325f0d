// ISO 9660 images for tests, made by the real tool (genisoimage), so what the station takes or
// refuses is judged against images as operators make them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// An ISO 9660 image at `path`, volume "MASTRELCD" with Joliet and Rock Ridge names, holding one
// file data.bin with `data`; its folder is made beside the image (`path`.tree). Answers the
// image's bytes; a test failure with genisoimage's words when it could not make it.
std::vector<uint8_t> MakeIsoImage(const std::string& path, const std::vector<uint8_t>& data);

} // namespace testsupport
