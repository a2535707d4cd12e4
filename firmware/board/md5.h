// MD5 message digest (RFC 1321), over RAM and over files in the SPI SRAM or SPI flash.
// Downloads are checked against the digest given in the download command, and the logic
// file against the digest in its header.
#pragma once

#include <cstdint>

#define MD5_DIGEST_LEN 16u
#define MD5_BLOCK_LEN 64u

struct MD5_CTX {
    uint32_t state[4];  // A, B, C, D
    uint32_t count[2];  // message length in bits, low word first
    uint8_t buffer[64]; // bytes of the block being filled
};
static_assert(sizeof(MD5_CTX) == 88, "MD5_CTX layout");

void MD5Init(MD5_CTX *ctx);
void MD5Update(MD5_CTX *ctx, const uint8_t *data, uint32_t len);
void MD5Final(uint8_t digest[MD5_DIGEST_LEN], MD5_CTX *ctx);

// Digest of len bytes from an SPI SRAM or SPI flash address. The bytes are fetched in
// 64-byte blocks straight into the context, and the watchdog is fed before every full
// block, so a file of several hundred kilobytes is safe.
void MD5Digest_SRAM(uint32_t addr, uint32_t len, uint8_t digest[MD5_DIGEST_LEN]);
void MD5Digest_FLASH(uint32_t addr, uint32_t len, uint8_t digest[MD5_DIGEST_LEN]);
