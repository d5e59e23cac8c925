// Little-endian loads and stores, byte by byte: no packed structs laid over
// file bytes, no alignment or host-order assumptions.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/xls/biff_format.h"

namespace xls {

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t GetU64(const uint8_t* p) { return GetU32(p) | (static_cast<uint64_t>(GetU32(p + 4)) << 32); }
inline double GetF64(const uint8_t* p) { return std::bit_cast<double>(GetU64(p)); }

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, static_cast<uint32_t>(v));
  PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void PutF64(uint8_t* p, double v) { PutU64(p, std::bit_cast<uint64_t>(v)); }

// A cursor over one record body. Every read checks the bounds and throws
// FormatError when the record is shorter than its contents claim.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> b) : b_(b) {}
  size_t remaining() const { return b_.size() - pos_; }
  size_t pos() const { return pos_; }
  void Need(size_t n) const {
    if (n > remaining()) throw FormatError("damaged file: a record is shorter than its contents");
  }
  uint8_t U8() { Need(1); return b_[pos_++]; }
  uint16_t U16() { Need(2); uint16_t v = GetU16(&b_[pos_]); pos_ += 2; return v; }
  uint32_t U32() { Need(4); uint32_t v = GetU32(&b_[pos_]); pos_ += 4; return v; }
  double F64() { Need(8); double v = GetF64(&b_[pos_]); pos_ += 8; return v; }
  const uint8_t* Take(size_t n) { Need(n); const uint8_t* p = b_.data() + pos_; pos_ += n; return p; }
  void Skip(size_t n) { Need(n); pos_ += n; }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

namespace biff {

// RK: a number in 32 bits, as an integer of 30 bits or the high 30 bits of
// a double, either of them optionally divided by 100.
inline double DecodeRk(uint32_t rk) {
  double v = (rk & 2) ? static_cast<double>(static_cast<int32_t>(rk) >> 2)
                      : std::bit_cast<double>(static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32);
  return (rk & 1) ? v / 100 : v;
}

inline bool EncodeRk(double v, uint32_t* rk) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  auto exact = [&](uint32_t candidate) {
    if (std::bit_cast<uint64_t>(DecodeRk(candidate)) != bits) return false;
    *rk = candidate;
    return true;
  };
  // Integers of 30 bits, then doubles whose low 34 bits are zero; both again for v * 100.
  constexpr double kLimit = 536870912.0;  // 2^29
  if (v >= -kLimit && v < kLimit && v == static_cast<double>(static_cast<int32_t>(v)) &&
      exact((static_cast<uint32_t>(static_cast<int32_t>(v)) << 2) | 2))
    return true;
  if ((bits & 0x3FFFFFFFFull) == 0 && exact(static_cast<uint32_t>(bits >> 32))) return true;
  double h = v * 100;
  if (h >= -kLimit && h < kLimit && h == static_cast<double>(static_cast<int32_t>(h)) &&
      exact((static_cast<uint32_t>(static_cast<int32_t>(h)) << 2) | 3))
    return true;
  uint64_t hb = std::bit_cast<uint64_t>(h);
  return (hb & 0x3FFFFFFFFull) == 0 && exact(static_cast<uint32_t>(hb >> 32) | 1);
}

}  // namespace biff

}  // namespace xls
