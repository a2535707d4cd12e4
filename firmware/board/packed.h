// Field access for packed records and frames. The Cortex-M0 faults on unaligned loads, so
// a packed member is never reached through a pointer or reference: its bytes are copied.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <type_traits>

inline uint16_t get_u16(const uint8_t *buf, uint32_t off) {
    return uint16_t(buf[off] | (buf[off + 1] << 8));
}
inline uint32_t get_u32(const uint8_t *buf, uint32_t off) {
    return uint32_t(buf[off]) | (uint32_t(buf[off + 1]) << 8) | (uint32_t(buf[off + 2]) << 16) |
           (uint32_t(buf[off + 3]) << 24);
}
inline uint16_t get_u16_be(const uint8_t *buf, uint32_t off) {
    return uint16_t((buf[off] << 8) | buf[off + 1]);
}
inline uint32_t get_u32_be(const uint8_t *buf, uint32_t off) {
    return (uint32_t(buf[off]) << 24) | (uint32_t(buf[off + 1]) << 16) | (uint32_t(buf[off + 2]) << 8) |
           uint32_t(buf[off + 3]);
}
inline void put_u16(uint8_t *buf, uint32_t off, uint16_t v) {
    buf[off] = uint8_t(v);
    buf[off + 1] = uint8_t(v >> 8);
}
inline void put_u32(uint8_t *buf, uint32_t off, uint32_t v) {
    buf[off] = uint8_t(v);
    buf[off + 1] = uint8_t(v >> 8);
    buf[off + 2] = uint8_t(v >> 16);
    buf[off + 3] = uint8_t(v >> 24);
}
inline void put_u16_be(uint8_t *buf, uint32_t off, uint16_t v) {
    buf[off] = uint8_t(v >> 8);
    buf[off + 1] = uint8_t(v);
}
inline void put_u32_be(uint8_t *buf, uint32_t off, uint32_t v) {
    buf[off] = uint8_t(v >> 24);
    buf[off + 1] = uint8_t(v >> 16);
    buf[off + 2] = uint8_t(v >> 8);
    buf[off + 3] = uint8_t(v);
}

// Read or write a whole field of a packed record by value: KZ_GET(rec, field) copies the
// member's bytes out, KZ_SET(rec, field, value) copies a value in.
#define KZ_GET(rec, field)                                                          \
    ([&]() {                                                                        \
        decltype((rec).field) v_;                                                   \
        std::memcpy(&v_, reinterpret_cast<const uint8_t *>(&(rec)) + offsetof(std::remove_reference_t<decltype(rec)>, field), sizeof v_); \
        return v_;                                                                  \
    }())
#define KZ_SET(rec, field, value)                                                   \
    do {                                                                            \
        decltype((rec).field) v_ = (value);                                         \
        std::memcpy(reinterpret_cast<uint8_t *>(&(rec)) + offsetof(std::remove_reference_t<decltype(rec)>, field), &v_, sizeof v_); \
    } while (0)
