#include "platform/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <string>
#include <vector>

namespace platform {

namespace {

const char* IconvName(uint32_t codePage)
{
    switch (codePage) {
    case CP_BIG5: return "CP950";
    case CP_GBK: return "GBK";
    case CP_UTF16LE: return "UTF-16LE";
    default: return nullptr;
    }
}

// The conversion descriptors of one thread, opened at their first use and kept until the
// thread ends: opening one loads the conversion module, which costs far more than a short
// conversion. A descriptor is used by its own thread only.
class DescriptorCache {
public:
    ~DescriptorCache()
    {
        for (const Entry& e : entries_)
            iconv_close(e.Cd);
    }
    iconv_t Get(const char* to, const char* from)
    {
        for (const Entry& e : entries_)
            if (e.To == to && e.From == from)
                return e.Cd;
        iconv_t cd = iconv_open(to, from);
        if (cd != reinterpret_cast<iconv_t>(-1))
            entries_.push_back({to, from, cd});
        return cd;
    }

private:
    struct Entry {
        std::string To;
        std::string From;
        iconv_t Cd;
    };
    std::vector<Entry> entries_;
};

// The thread's descriptor for one conversion, in its initial state.
class Converter {
public:
    Converter(const char* to, const char* from)
        : cd_(to != nullptr && from != nullptr ? Cache().Get(to, from) : reinterpret_cast<iconv_t>(-1))
    {
        if (Ok())
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can from `in` into `out`; returns 0 when all was converted, else
    // the errno that stopped it (EILSEQ, EINVAL). `in` advances past what was converted.
    int Run(const char*& in, size_t& inLeft, std::string& out)
    {
        char buffer[256];
        while (inLeft > 0) {
            char* src = const_cast<char*>(in);
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            size_t r = iconv(cd_, &src, &inLeft, &dst, &dstLeft);
            out.append(buffer, sizeof buffer - dstLeft);
            in = src;
            if (r == static_cast<size_t>(-1) && errno != E2BIG) {
                int error = errno;
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);   // back to the initial state
                return error;
            }
        }
        // Whatever a stateful encoding still holds.
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
        out.append(buffer, sizeof buffer - dstLeft);
        return 0;
    }

private:
    static DescriptorCache& Cache()
    {
        thread_local DescriptorCache cache;
        return cache;
    }
    iconv_t cd_;
};

bool Convert(const std::string& in, const char* to, const char* from, std::string& out)
{
    Converter c(to, from);
    if (!c.Ok())
        return false;
    const char* p = in.data();
    size_t left = in.size();
    std::string result;
    if (c.Run(p, left, result) != 0)
        return false;
    out = std::move(result);
    return true;
}

} // namespace

bool IsValidUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

bool EncodeText(const std::string& utf8, uint32_t codePage, std::string& out)
{
    if (!IsValidUtf8(utf8))
        return false;
    return Convert(utf8, IconvName(codePage), "UTF-8", out);
}

bool DecodeText(const std::string& bytes, uint32_t codePage, std::string& out)
{
    return Convert(bytes, "UTF-8", IconvName(codePage), out);
}

std::string DecodeTextLenient(const std::string& bytes, uint32_t codePage, const std::string& replacement)
{
    Converter c("UTF-8", IconvName(codePage));
    std::string out;
    if (!c.Ok()) {
        for (size_t i = 0; i < bytes.size(); ++i)
            out += replacement;
        return out;
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (c.Run(p, left, out) != 0) {
        // The byte at p begins no valid character (or only an incomplete one).
        out += replacement;
        ++p;
        --left;
    }
    return out;
}

} // namespace platform
