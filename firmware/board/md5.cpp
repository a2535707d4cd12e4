#include "board/md5.h"

#include <cstring>

#include "board/cpu_cost.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/watchdog.h"
#include "chip.h"

namespace {

// Per-round shift amounts.
constexpr uint8_t S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr uint8_t S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr uint8_t S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr uint8_t S41 = 6, S42 = 10, S43 = 15, S44 = 21;

const uint8_t PADDING[64] = {0x80};

// The steps are inlined into the transformation whatever the build optimises for: as calls
// with seven arguments each they cost twice the time (the logic file's check digests up
// to 448 KB at each start).
#define MD5_INLINE __attribute__((always_inline)) inline
MD5_INLINE uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
MD5_INLINE uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
MD5_INLINE uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
MD5_INLINE uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
MD5_INLINE uint32_t rotl(uint32_t x, uint8_t n) { return (x << n) | (x >> (32 - n)); }

MD5_INLINE void FF(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint8_t s, uint32_t ac) {
    a = rotl(a + F(b, c, d) + x + ac, s) + b;
}
MD5_INLINE void GG(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint8_t s, uint32_t ac) {
    a = rotl(a + G(b, c, d) + x + ac, s) + b;
}
MD5_INLINE void HH(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint8_t s, uint32_t ac) {
    a = rotl(a + H(b, c, d) + x + ac, s) + b;
}
MD5_INLINE void II(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint8_t s, uint32_t ac) {
    a = rotl(a + I(b, c, d) + x + ac, s) + b;
}

void encode(uint8_t *out, const uint32_t *in, uint32_t len) {
    for (uint32_t i = 0, j = 0; j < len; i++, j += 4) {
        out[j] = uint8_t(in[i]);
        out[j + 1] = uint8_t(in[i] >> 8);
        out[j + 2] = uint8_t(in[i] >> 16);
        out[j + 3] = uint8_t(in[i] >> 24);
    }
}

// The basic transformation: folds one 64-byte block into the state.
void transform(uint32_t state[4], const uint8_t block[64]) {
    CPU_CHARGE(CPU_COST_MD5_BLOCK);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t x[16];
    for (uint32_t i = 0; i < 16; i++) {
        x[i] = uint32_t(block[4 * i]) | (uint32_t(block[4 * i + 1]) << 8) | (uint32_t(block[4 * i + 2]) << 16) |
               (uint32_t(block[4 * i + 3]) << 24);
    }

    // Round 1
    FF(a, b, c, d, x[0], S11, 0xd76aa478);
    FF(d, a, b, c, x[1], S12, 0xe8c7b756);
    FF(c, d, a, b, x[2], S13, 0x242070db);
    FF(b, c, d, a, x[3], S14, 0xc1bdceee);
    FF(a, b, c, d, x[4], S11, 0xf57c0faf);
    FF(d, a, b, c, x[5], S12, 0x4787c62a);
    FF(c, d, a, b, x[6], S13, 0xa8304613);
    FF(b, c, d, a, x[7], S14, 0xfd469501);
    FF(a, b, c, d, x[8], S11, 0x698098d8);
    FF(d, a, b, c, x[9], S12, 0x8b44f7af);
    FF(c, d, a, b, x[10], S13, 0xffff5bb1);
    FF(b, c, d, a, x[11], S14, 0x895cd7be);
    FF(a, b, c, d, x[12], S11, 0x6b901122);
    FF(d, a, b, c, x[13], S12, 0xfd987193);
    FF(c, d, a, b, x[14], S13, 0xa679438e);
    FF(b, c, d, a, x[15], S14, 0x49b40821);

    // Round 2
    GG(a, b, c, d, x[1], S21, 0xf61e2562);
    GG(d, a, b, c, x[6], S22, 0xc040b340);
    GG(c, d, a, b, x[11], S23, 0x265e5a51);
    GG(b, c, d, a, x[0], S24, 0xe9b6c7aa);
    GG(a, b, c, d, x[5], S21, 0xd62f105d);
    GG(d, a, b, c, x[10], S22, 0x02441453);
    GG(c, d, a, b, x[15], S23, 0xd8a1e681);
    GG(b, c, d, a, x[4], S24, 0xe7d3fbc8);
    GG(a, b, c, d, x[9], S21, 0x21e1cde6);
    GG(d, a, b, c, x[14], S22, 0xc33707d6);
    GG(c, d, a, b, x[3], S23, 0xf4d50d87);
    GG(b, c, d, a, x[8], S24, 0x455a14ed);
    GG(a, b, c, d, x[13], S21, 0xa9e3e905);
    GG(d, a, b, c, x[2], S22, 0xfcefa3f8);
    GG(c, d, a, b, x[7], S23, 0x676f02d9);
    GG(b, c, d, a, x[12], S24, 0x8d2a4c8a);

    // Round 3
    HH(a, b, c, d, x[5], S31, 0xfffa3942);
    HH(d, a, b, c, x[8], S32, 0x8771f681);
    HH(c, d, a, b, x[11], S33, 0x6d9d6122);
    HH(b, c, d, a, x[14], S34, 0xfde5380c);
    HH(a, b, c, d, x[1], S31, 0xa4beea44);
    HH(d, a, b, c, x[4], S32, 0x4bdecfa9);
    HH(c, d, a, b, x[7], S33, 0xf6bb4b60);
    HH(b, c, d, a, x[10], S34, 0xbebfbc70);
    HH(a, b, c, d, x[13], S31, 0x289b7ec6);
    HH(d, a, b, c, x[0], S32, 0xeaa127fa);
    HH(c, d, a, b, x[3], S33, 0xd4ef3085);
    HH(b, c, d, a, x[6], S34, 0x04881d05);
    HH(a, b, c, d, x[9], S31, 0xd9d4d039);
    HH(d, a, b, c, x[12], S32, 0xe6db99e5);
    HH(c, d, a, b, x[15], S33, 0x1fa27cf8);
    HH(b, c, d, a, x[2], S34, 0xc4ac5665);

    // Round 4
    II(a, b, c, d, x[0], S41, 0xf4292244);
    II(d, a, b, c, x[7], S42, 0x432aff97);
    II(c, d, a, b, x[14], S43, 0xab9423a7);
    II(b, c, d, a, x[5], S44, 0xfc93a039);
    II(a, b, c, d, x[12], S41, 0x655b59c3);
    II(d, a, b, c, x[3], S42, 0x8f0ccc92);
    II(c, d, a, b, x[10], S43, 0xffeff47d);
    II(b, c, d, a, x[1], S44, 0x85845dd1);
    II(a, b, c, d, x[8], S41, 0x6fa87e4f);
    II(d, a, b, c, x[15], S42, 0xfe2ce6e0);
    II(c, d, a, b, x[6], S43, 0xa3014314);
    II(b, c, d, a, x[13], S44, 0x4e0811a1);
    II(a, b, c, d, x[4], S41, 0xf7537e82);
    II(d, a, b, c, x[11], S42, 0xbd3af235);
    II(c, d, a, b, x[2], S43, 0x2ad7d2bb);
    II(b, c, d, a, x[9], S44, 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Adds len bytes to the message length; returns the fill of the buffer before them.
uint32_t count_bytes(MD5_CTX *ctx, uint32_t len) {
    uint32_t index = (ctx->count[0] >> 3) & 0x3F;
    uint32_t bits = len << 3;
    ctx->count[0] += bits;
    if (ctx->count[0] < bits) ctx->count[1]++;
    ctx->count[1] += len >> 29;
    return index;
}

// Where the bytes of a memory digest come from: copies len bytes at addr into buf.
typedef void (*md5_fetch_fn)(uint8_t *buf, uint32_t len, uint32_t addr);

void fetch_sram(uint8_t *buf, uint32_t len, uint32_t addr) {
    SRAM_DMA_Read_Buff(buf, uint16_t(len), addr);
}

// The flash digest reads its range in one access (opened by MD5Digest_FLASH) and takes
// each block as the next bytes of it.
void fetch_flash(uint8_t *buf, uint32_t len, uint32_t addr) {
    (void)addr;
    Flash_Read_Next(buf, len);
}

// MD5Update over an external memory: each block is fetched straight into the context
// buffer (no block buffer on the stack), first the part that completes the buffer, then
// whole blocks, then the tail. Every full block is preceded by a watchdog feed.
void update_from(MD5_CTX *ctx, uint32_t addr, uint32_t len, md5_fetch_fn fetch) {
    uint32_t index = count_bytes(ctx, len);
    uint32_t part = MD5_BLOCK_LEN - index;
    uint32_t i = 0;
    if (len >= part) {
        WDT_Feed();
        fetch(&ctx->buffer[index], part, addr);
        transform(ctx->state, ctx->buffer);
        for (i = part; i + MD5_BLOCK_LEN <= len; i += MD5_BLOCK_LEN) {
            WDT_Feed();
            fetch(ctx->buffer, MD5_BLOCK_LEN, addr + i);
            transform(ctx->state, ctx->buffer);
        }
        index = 0;
    }
    if (len > i) fetch(&ctx->buffer[index], len - i, addr + i);
}

void digest_from(uint32_t addr, uint32_t len, uint8_t digest[MD5_DIGEST_LEN], md5_fetch_fn fetch) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    update_from(&ctx, addr, len, fetch);
    MD5Final(digest, &ctx);
}

} // namespace

void MD5Init(MD5_CTX *ctx) {
    ctx->count[0] = 0;
    ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX *ctx, const uint8_t *data, uint32_t len) {
    uint32_t index = count_bytes(ctx, len);
    uint32_t part = MD5_BLOCK_LEN - index;
    uint32_t i = 0;
    if (len >= part) {
        CPU_CHARGE(CPU_COST_COPY_BYTE * part);
        std::memcpy(&ctx->buffer[index], data, part);
        transform(ctx->state, ctx->buffer);
        for (i = part; i + MD5_BLOCK_LEN <= len; i += MD5_BLOCK_LEN) transform(ctx->state, &data[i]);
        index = 0;
    }
    if (len > i) {
        CPU_CHARGE(CPU_COST_COPY_BYTE * (len - i));
        std::memcpy(&ctx->buffer[index], &data[i], len - i);
    }
}

void MD5Final(uint8_t digest[MD5_DIGEST_LEN], MD5_CTX *ctx) {
    // Pad to 56 mod 64, then append the bit length (low word first).
    uint8_t bits[8];
    encode(bits, ctx->count, 8);
    uint32_t index = (ctx->count[0] >> 3) & 0x3F;
    uint32_t pad_len = (index < 56) ? (56 - index) : (120 - index);
    MD5Update(ctx, PADDING, pad_len);
    MD5Update(ctx, bits, 8);
    encode(digest, ctx->state, MD5_DIGEST_LEN);
    // The context may hold file bytes; leave nothing of them behind.
    std::memset(ctx, 0, sizeof *ctx);
}

void MD5Digest_SRAM(uint32_t addr, uint32_t len, uint8_t digest[MD5_DIGEST_LEN]) {
    digest_from(addr, len, digest, fetch_sram);
}

void MD5Digest_FLASH(uint32_t addr, uint32_t len, uint8_t digest[MD5_DIGEST_LEN]) {
    // Between the blocks only the digest's RAM work runs and the watchdog is fed.
    Flash_Read_Open(addr);
    digest_from(addr, len, digest, fetch_flash);
    Flash_Read_Close();
}
