// Bounds-checked reads of fixed-width integers out of untrusted bytes, little- and
// big-endian (NTFS is little-endian; PNG, MP4 and SQLite are big-endian). Values are
// copied out (one load for the widths the machine has) and put in host order: nothing
// casts a pointer into a buffer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace zr {

using TBytes = std::span<const uint8_t>;

// Raised when a field would reach past its buffer. Parsers of on-disk data catch it at
// the level where a damaged structure is skipped or reported, never read outside.
class ERangeError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

inline bool InRange(size_t size, size_t off, size_t len) { return off <= size && len <= size - off; }

// Out of line, so that the check before every read stays small enough to inline.
[[noreturn, gnu::cold, gnu::noinline]] inline void ThrowRangeError(size_t size, size_t off, size_t len) {
    throw ERangeError("read of " + std::to_string(len) + " bytes at " + std::to_string(off) + " past buffer of " +
                      std::to_string(size));
}

inline void RequireRange(size_t size, size_t off, size_t len) {
    if (!InRange(size, off, len)) [[unlikely]]
        ThrowRangeError(size, off, len);
}

// Arithmetic on numbers read off disk: nullopt instead of overflow.
inline std::optional<int64_t> CheckedMul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}
inline std::optional<int64_t> CheckedAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

namespace detail {
// The N bytes at p in host order, when N is a width the machine loads at once.
template <size_t N>
inline uint64_t Load(const uint8_t* p) {
    if constexpr (N == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else if constexpr (N == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
}
template <size_t N>
inline uint64_t Swap(uint64_t v) {
    if constexpr (N == 2) return __builtin_bswap16(uint16_t(v));
    else if constexpr (N == 4) return __builtin_bswap32(uint32_t(v));
    else return __builtin_bswap64(v);
}
template <size_t N>
constexpr bool kLoadable = N == 2 || N == 4 || N == 8;
}  // namespace detail

// N bytes at off as an unsigned number; throws ERangeError past the end.
template <size_t N>
inline uint64_t LeN(const uint8_t* p, size_t size, size_t off) {
    RequireRange(size, off, N);
    if constexpr (detail::kLoadable<N>) {
        const uint64_t v = detail::Load<N>(p + off);
        return std::endian::native == std::endian::little ? v : detail::Swap<N>(v);
    }
    uint64_t v = 0;
    for (size_t i = 0; i < N; ++i) v |= uint64_t(p[off + i]) << (8 * i);
    return v;
}
template <size_t N>
inline uint64_t BeN(const uint8_t* p, size_t size, size_t off) {
    RequireRange(size, off, N);
    if constexpr (detail::kLoadable<N>) {
        const uint64_t v = detail::Load<N>(p + off);
        return std::endian::native == std::endian::big ? v : detail::Swap<N>(v);
    }
    uint64_t v = 0;
    for (size_t i = 0; i < N; ++i) v = (v << 8) | p[off + i];
    return v;
}

inline uint8_t LeU8(const uint8_t* p, size_t size, size_t off) { return uint8_t(LeN<1>(p, size, off)); }
inline uint16_t LeU16(const uint8_t* p, size_t size, size_t off) { return uint16_t(LeN<2>(p, size, off)); }
inline uint32_t LeU32(const uint8_t* p, size_t size, size_t off) { return uint32_t(LeN<4>(p, size, off)); }
inline uint64_t LeU64(const uint8_t* p, size_t size, size_t off) { return LeN<8>(p, size, off); }
inline uint16_t BeU16(const uint8_t* p, size_t size, size_t off) { return uint16_t(BeN<2>(p, size, off)); }
inline uint32_t BeU32(const uint8_t* p, size_t size, size_t off) { return uint32_t(BeN<4>(p, size, off)); }
inline uint64_t BeU64(const uint8_t* p, size_t size, size_t off) { return BeN<8>(p, size, off); }

inline uint8_t LeU8(TBytes b, size_t off) { return LeU8(b.data(), b.size(), off); }
inline uint16_t LeU16(TBytes b, size_t off) { return LeU16(b.data(), b.size(), off); }
inline uint32_t LeU32(TBytes b, size_t off) { return LeU32(b.data(), b.size(), off); }
inline uint64_t LeU64(TBytes b, size_t off) { return LeU64(b.data(), b.size(), off); }
inline uint16_t BeU16(TBytes b, size_t off) { return BeU16(b.data(), b.size(), off); }
inline uint32_t BeU32(TBytes b, size_t off) { return BeU32(b.data(), b.size(), off); }
inline uint64_t BeU64(TBytes b, size_t off) { return BeU64(b.data(), b.size(), off); }

// The len bytes at off, or an empty view when they do not all lie inside.
inline TBytes SubBytes(TBytes b, size_t off, size_t len) {
    return InRange(b.size(), off, len) ? b.subspan(off, len) : TBytes();
}
// From off to the end; empty past the end.
inline TBytes TailBytes(TBytes b, size_t off) { return off <= b.size() ? b.subspan(off) : TBytes(); }

inline bool HasSignature(const uint8_t* p, size_t size, size_t off, const char (&sig)[5]) {
    if (!InRange(size, off, 4)) return false;
    return p[off] == uint8_t(sig[0]) && p[off + 1] == uint8_t(sig[1]) && p[off + 2] == uint8_t(sig[2]) &&
           p[off + 3] == uint8_t(sig[3]);
}
inline bool HasSignature(TBytes b, const char (&sig)[5]) { return HasSignature(b.data(), b.size(), 0, sig); }

}  // namespace zr
