/*
 * Holds flash pages in memory as a sparse map per channel, and converts between such a flash and a
 * compact byte image. ParseFlashImage builds chips from a flags byte and applies byte patches
 * through Patch. FlashImageBytes walks ForEachPage and writes the non-0xFF runs back as patches,
 * so parsing its output gives the same page bytes on the kept channels. Pages never stored read as
 * 0xFF.
 */
#include "sim/flash_pages.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace sim {

void MemoryFlash::AddChip(int channel, uint8_t sectorsPerPage, uint32_t pages)
{
    // operator[] creates the channel if it is absent; calling this again replaces the geometry and
    // drops every stored page.
    Chip& c = chips_[channel];
    c.Sectors = sectorsPerPage;
    // Capped at 2^24 pages, the 24-bit row space.
    c.Pages = std::min<uint32_t>(pages, 1u << 24);
    c.Store.clear();
}

MemoryFlash::Chip* MemoryFlash::At(int channel)
{
    auto it = chips_.find(channel);
    return it == chips_.end() ? nullptr : &it->second;
}

const MemoryFlash::Chip* MemoryFlash::At(int channel) const
{
    auto it = chips_.find(channel);
    return it == chips_.end() ? nullptr : &it->second;
}

void MemoryFlash::SetPage(int channel, uint32_t page, const std::vector<uint8_t>& bytes)
{
    Chip* c = At(channel);
    if (!c || page >= c->Pages)
        return;
    // Starts from an erased page: input past the transfer size is ignored and shorter input leaves
    // the tail 0xFF. Pages past PageCount were dropped above.
    std::vector<uint8_t> p(c->Sectors * 512u + 512u, 0xFF);
    std::memcpy(p.data(), bytes.data(), std::min(p.size(), bytes.size()));
    c->Store[page] = std::move(p);
}

void MemoryFlash::Patch(int channel, uint32_t page, uint32_t offset, const uint8_t* bytes, size_t n)
{
    Chip* c = At(channel);
    if (!c || page >= c->Pages)
        return;
    auto& p = c->Store[page];
    // A page not yet stored starts erased, so patching bytes 10..11 leaves the rest 0xFF rather
    // than zero.
    if (p.empty())
        p.assign(c->Sectors * 512u + 512u, 0xFF);
    for (size_t i = 0; i < n && offset + i < p.size(); ++i)
        p[offset + i] = bytes[i];
}

uint8_t MemoryFlash::SectorsPerPage(int channel) const
{
    const Chip* c = At(channel);
    return c ? c->Sectors : 0;
}

uint32_t MemoryFlash::PageCount(int channel) const
{
    const Chip* c = At(channel);
    return c ? c->Pages : 0;
}

bool MemoryFlash::ReadPage(int channel, uint32_t page, uint8_t* out, std::string* why)
{
    Chip* c = At(channel);
    if (!c || page >= c->Pages) {
        if (why)
            *why = "no page " + std::to_string(page) + " on channel " + std::to_string(channel);
        return false;
    }
    const size_t n = c->Sectors * 512u + 512u;
    auto it = c->Store.find(page);
    // Stored pages hold exactly n bytes, because SetPage and Patch size them from the same sector
    // count and AddChip clears the store.
    if (it == c->Store.end())
        std::memset(out, 0xFF, n);
    else
        std::memcpy(out, it->second.data(), n);
    return true;
}

void MemoryFlash::ForEachWrittenPage(int channel, uint32_t first, uint32_t end,
                                     const std::function<bool(uint32_t)>& fn)
{
    Chip* c = At(channel);
    if (!c)
        return;
    // The map keeps address order, and lower_bound starts at the first stored page at or after
    // first.
    for (auto it = c->Store.lower_bound(first); it != c->Store.end() && it->first < end; ++it)
        if (!fn(it->first))
            return;
}

size_t MemoryFlash::WrittenPages() const
{
    size_t n = 0;
    for (const auto& [ch, c] : chips_)
        n += c.Store.size();
    return n;
}

void MemoryFlash::ForEachPage(const std::function<void(int, uint32_t, const std::vector<uint8_t>&)>& fn) const
{
    for (const auto& [channel, c] : chips_)
        for (const auto& [page, bytes] : c.Store)
            fn(channel, page, bytes);
}

namespace {
// Every image chip has this many pages, and parsed page numbers are reduced modulo it.
constexpr uint32_t ImagePages = 0x80000;
const uint8_t ImageSectors[4] = {4, 8, 16, 16};
} // namespace

FlashImage ParseFlashImage(const uint8_t* data, size_t size)
{
    FlashImage image;
    size_t at = 0;
    // Empty input gives flags 0: a single 4-sector chip on channel 0.
    const uint8_t flags = size > 0 ? data[at++] : 0;
    image.Flash.AddChip(0, ImageSectors[flags & 3], ImagePages);
    if (flags & 4)
        image.Flash.AddChip(1, ImageSectors[flags & 3], ImagePages);
    // at never exceeds size, so size - at cannot wrap. A truncated restart record leaves fewer
    // than 8 bytes, so no patch follows it either.
    if ((flags & 8) && size - at >= 7) {
        RestartHint h;
        h.Channel = data[at] & 1;
        h.IdPage = platform::GetBe24(data + at + 1) % ImagePages;
        std::memcpy(h.Block, data + at + 4, 3);
        image.Restart = h;
        at += 7;
    }
    while (size - at >= 8) {
        const int channel = data[at] & 1;
        const uint32_t page = platform::GetBe24(data + at + 1) % ImagePages;
        const uint32_t offset = platform::GetBe16(data + at + 4);
        size_t n = platform::GetBe16(data + at + 6);
        at += 8;
        // A length past the input is clipped to the bytes left, and Patch drops bytes past the
        // page end.
        n = std::min(n, size - at);
        image.Flash.Patch(channel, page, offset, data + at, n);
        at += n;
    }
    return image;
}

std::vector<uint8_t> FlashImageBytes(const MemoryFlash& flash, const std::optional<RestartHint>& restart)
{
    const uint8_t s = flash.SectorsPerPage(0);
    // Any sector count other than 8 or 16 encodes as 4.
    uint8_t flags = s == 8 ? 1 : s == 16 ? 2 : 0;
    // Channel 1 is kept only when its sectors per page match channel 0's, since the flags byte
    // carries a single size.
    if (flash.SectorsPerPage(1) == s)
        flags |= 4;
    if (restart)
        flags |= 8;
    std::vector<uint8_t> out{flags};
    if (restart) {
        out.push_back(static_cast<uint8_t>(restart->Channel & 1));
        uint8_t page[3];
        platform::PutBe24(page, restart->IdPage);
        out.insert(out.end(), page, page + 3);
        out.insert(out.end(), restart->Block, restart->Block + 3);
    }
    flash.ForEachPage([&](int channel, uint32_t page, const std::vector<uint8_t>& bytes) {
        if (channel > 1 || (channel == 1 && !(flags & 4)) || page >= ImagePages)
            return;
        for (size_t at = 0; at < bytes.size();) {
            if (bytes[at] == 0xFF) {
                ++at;
                continue;
            }
            size_t end = at;
            // A run ends at two consecutive 0xFF bytes or at the page end, and is capped at 0xFFFF
            // bytes; a lone 0xFF stays inside it. Example: 12 FF 34 FF FF gives one patch at
            // offset 0 of length 3.
            while (end < bytes.size() && end - at < 0xFFFF && (bytes[end] != 0xFF || (end + 1 < bytes.size() && bytes[end + 1] != 0xFF)))
                ++end;
            uint8_t head[8];
            head[0] = static_cast<uint8_t>(channel);
            platform::PutBe24(head + 1, page);
            platform::PutBe16(head + 4, static_cast<uint16_t>(at));
            platform::PutBe16(head + 6, static_cast<uint16_t>(end - at));
            out.insert(out.end(), head, head + 8);
            out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(end));
            at = end;
        }
    });
    return out;
}

} // namespace sim
