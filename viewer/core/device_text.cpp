#include "viewer/core/device_text.h"

#include "platform/codepage.h"

namespace viewer {

std::string FieldBytes(const uint8_t* field, size_t width)
{
    size_t n = 0;
    while (n < width && field[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

std::string DeviceText(const std::string& fieldBytes, bool traditional)
{
    std::string text = platform::IsValidUtf8(fieldBytes)
                           ? fieldBytes
                           : platform::DecodeTextLenient(fieldBytes, traditional ? platform::CP_BIG5 : platform::CP_GBK);
    // The text is valid UTF-8 now: C0 controls and DEL are single bytes, C1 controls
    // (U+0080..U+009F) are C2 80..C2 9F.
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            shown += '?';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            shown += '?';
            ++i;
        } else {
            shown += text[i];
        }
    }
    return shown;
}

} // namespace viewer
