#include "kit/icons.h"

#include <cstring>

#include "platform/bytes.h"

namespace kit {

namespace {

constexpr int Size = 32;
constexpr uint32_t DirBytes = 6 + 16;
constexpr uint32_t InfoBytes = 40;
constexpr uint32_t PixelBytes = Size * Size * 4;
constexpr uint32_t MaskBytes = Size * 4; // 32 bits per row, already a multiple of 4 bytes

// 5 x 7 glyphs, one row per byte, bit 4 leftmost.
struct Glyph {
    char Letter;
    uint8_t Rows[7];
};
const Glyph Glyphs[] = {
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
};

struct Rgb {
    uint8_t R, G, B;
};

Rgb BrandColour(const std::string& brand)
{
    if (brand == "DN4417")
        return {0x1B, 0x8A, 0x3C};
    if (brand == "BRELK")
        return {0xC0, 0x28, 0x28};
    return {0x1E, 0x5F, 0xC8};
}

} // namespace

std::vector<std::string> Brands() { return {"Tavo", "DN4417", "BRELK"}; }

std::vector<uint8_t> MakeBrandIcon(const std::string& brand)
{
    const Rgb colour = BrandColour(brand);
    const uint8_t* glyph = Glyphs[0].Rows;
    for (const Glyph& g : Glyphs)
        if (!brand.empty() && g.Letter == brand[0])
            glyph = g.Rows;

    std::vector<uint8_t> ico(DirBytes + InfoBytes + PixelBytes + MaskBytes, 0);
    uint8_t* p = ico.data();
    // ICONDIR: reserved, type 1 (icon), one image.
    platform::PutLe16(p + 0, 0);
    platform::PutLe16(p + 2, 1);
    platform::PutLe16(p + 4, 1);
    // ICONDIRENTRY: 32 x 32, no palette, 1 plane, 32 bits, size and offset of the image.
    p[6] = Size;
    p[7] = Size;
    p[8] = 0;
    p[9] = 0;
    platform::PutLe16(p + 10, 1);
    platform::PutLe16(p + 12, 32);
    platform::PutLe32(p + 14, InfoBytes + PixelBytes + MaskBytes);
    platform::PutLe32(p + 18, DirBytes);
    // BITMAPINFOHEADER: the height counts the colour image and the mask.
    uint8_t* bi = p + DirBytes;
    platform::PutLe32(bi + 0, InfoBytes);
    platform::PutLe32(bi + 4, Size);
    platform::PutLe32(bi + 8, Size * 2);
    platform::PutLe16(bi + 12, 1);
    platform::PutLe16(bi + 14, 32);
    platform::PutLe32(bi + 16, 0);
    platform::PutLe32(bi + 20, PixelBytes + MaskBytes);

    uint8_t* pixels = bi + InfoBytes;
    uint8_t* mask = pixels + PixelBytes;
    for (int y = 0; y < Size; ++y) {     // y from the top
        for (int x = 0; x < Size; ++x) {
            // A rounded square 2..29, corners cut by a radius of 5.
            auto outside = [](int v) { return v < 2 || v > 29; };
            int cx = x < 7 ? 7 - x : (x > 24 ? x - 24 : 0);
            int cy = y < 7 ? 7 - y : (y > 24 ? y - 24 : 0);
            bool inSquare = !outside(x) && !outside(y) && cx * cx + cy * cy <= 25;
            // The letter, scaled by 3, at 9..23 across and 5..25 down.
            int gx = (x - 9) / 3, gy = (y - 5) / 3;
            bool inLetter = x >= 9 && y >= 5 && gx < 5 && gy < 7 && ((glyph[gy] >> (4 - gx)) & 1);
            uint8_t* px = pixels + ((Size - 1 - y) * Size + x) * 4; // rows bottom-up, BGRA
            if (inLetter && inSquare) {
                px[0] = px[1] = px[2] = 0xFF;
                px[3] = 0xFF;
            } else if (inSquare) {
                px[0] = colour.B;
                px[1] = colour.G;
                px[2] = colour.R;
                px[3] = 0xFF;
            } else {
                mask[(Size - 1 - y) * 4 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return ico;
}

} // namespace kit
