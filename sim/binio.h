// Little-endian binary writer and bounded reader for the simulator's state files.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

class EStateFormat : public std::runtime_error {
public:
    explicit EStateFormat(const std::string& what) : std::runtime_error(what) {}
};

class BinWriter {
public:
    void U8(uint8_t v) { out_.push_back(v); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void U64(uint64_t v);
    void Bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
    void Blob(const std::vector<uint8_t>& v);   // length (u32) + bytes
    void Str(const std::string& s);             // length (u32) + bytes
    const std::vector<uint8_t>& Data() const { return out_; }

private:
    std::vector<uint8_t> out_;
};

// Every read is bounded by the data; a short or oversized field raises EStateFormat.
class BinReader {
public:
    BinReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    uint64_t U64();
    void Bytes(uint8_t* out, size_t n);
    std::vector<uint8_t> Blob(size_t maxLength);
    std::string Str(size_t maxLength);
    bool AtEnd() const { return pos_ == n_; }

private:
    const uint8_t* Take(size_t n);
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

} // namespace sim
