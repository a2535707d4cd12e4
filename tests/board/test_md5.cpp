// MD5 over RAM, the SPI SRAM and the SPI flash, checked against the standard test suite
// and against the system's md5sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/md5.h"
#include "board/watchdog.h"
#include "board_fixture.h"

namespace {

// Each snprintf call writes two digits and a terminator that the next pair overwrites. The last
// call starts at s + 30 and puts its terminator in s[32], hence 33 characters.
std::string hex(const uint8_t d[16]) {
    char s[33];
    for (int i = 0; i < 16; i++) std::snprintf(s + 2 * i, 3, "%02x", d[i]);
    return s;
}

// Hashes the whole message with a single MD5Update, which makes it the reference for the piecewise
// test.
std::string md5_of_ram(const void *p, size_t n) {
    MD5_CTX ctx;
    uint8_t d[16];
    MD5Init(&ctx);
    MD5Update(&ctx, static_cast<const uint8_t *>(p), uint32_t(n));
    MD5Final(d, &ctx);
    return hex(d);
}

// The digest md5sum prints for the bytes, through a temporary file.
std::string md5sum_of(const std::vector<uint8_t> &bytes) {
    // mkstemp replaces the X characters in place, so the path must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/kz_md5_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from what was written. An empty
    // input skips the loop and leaves an empty file, which still has a digest.
    while (done < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    close(fd);
    std::string cmd = std::string("md5sum ") + path;
    FILE *p = popen(cmd.c_str(), "r");
    char out[128] = {};
    if (p) {
        if (!std::fgets(out, sizeof out, p)) out[0] = 0;
        pclose(p);
    }
    unlink(path);
    // md5sum prints the 32 hex digits first and the file name after them. If the command gave no
    // output, the result is an empty string, which the callers' comparisons cannot mistake for a
    // digest.
    return std::string(out).substr(0, 32);
}

// The same key gives the same bytes on every run, so a failing case can be repeated.
std::vector<uint8_t> random_bytes(size_t n, uint32_t key) {
    std::mt19937 rng(key);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(rng());
    return v;
}

using Md5Board = BoardTest;

} // namespace

TEST(Md5, StandardTestSuite) {
    struct Case { const char *text, *digest; };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case &c : cases) EXPECT_EQ(md5_of_ram(c.text, std::strlen(c.text)), c.digest) << '"' << c.text << '"';
}

TEST(Md5, PiecewiseUpdatesGiveTheSameDigest) {
    const std::vector<uint8_t> msg = random_bytes(1000, 1);
    const std::string whole = md5_of_ram(msg.data(), msg.size());
    // The sizes lie around the 64-byte MD5 block. Pieces of 63 drift against the block boundary
    // and end with a short one of 55 (15 * 63 = 945), while each piece of 200 spans several
    // blocks.
    for (size_t piece : {size_t(1), size_t(7), size_t(55), size_t(63), size_t(64), size_t(65), size_t(200)}) {
        MD5_CTX ctx;
        uint8_t d[16];
        MD5Init(&ctx);
        for (size_t off = 0; off < msg.size(); off += piece) {
            MD5Update(&ctx, msg.data() + off, uint32_t(std::min(piece, msg.size() - off)));
        }
        MD5Final(d, &ctx);
        EXPECT_EQ(hex(d), whole) << "pieces of " << piece;
    }
}

TEST_F(Md5Board, FilesOfAwkwardSizesAtUnalignedAddresses) {
    struct Place { uint32_t sram, flash; };
    const Place places[] = {{0x050000, 0x090200}, {0x050001, 0x090201}, {0x123457, 0x0A0FFF}};
    // Padding adds one byte and an 8-byte length: 55 + 1 + 8 = 64 still fits one block, while 56
    // needs a second.
    const uint32_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 127, 128, 129, 4097, 300 * 1024 + 13};
    uint32_t key = 10;
    for (const Place &pl : places) {
        for (uint32_t size : sizes) {
            // A new key for each case means that bytes left in memory by an earlier case cannot
            // produce the expected digest.
            const std::vector<uint8_t> file = random_bytes(size, key++);
            // An empty vector may return a null data pointer, which memcpy must not be given even
            // for zero bytes. The digests below still run with size 0.
            if (size) {
                std::memcpy(hb_sram() + pl.sram, file.data(), size);
                std::memcpy(hb_flash() + pl.flash, file.data(), size);
            }
            const std::string want = md5sum_of(file);
            ASSERT_EQ(want.size(), 32u) << "md5sum did not answer";
            uint8_t d[16];
            MD5Digest_SRAM(pl.sram, size, d);
            EXPECT_EQ(hex(d), want) << "SRAM 0x" << std::hex << pl.sram << std::dec << ", " << size << " bytes";
            MD5Digest_FLASH(pl.flash, size, d);
            EXPECT_EQ(hex(d), want) << "flash 0x" << std::hex << pl.flash << std::dec << ", " << size << " bytes";
        }
    }
}

TEST_F(Md5Board, WatchdogStaysFedOverALongDigest) {
    // Long enough that either digest alone outlasts the watchdog's time-out many times over.
    const uint32_t size = 700 * 1024 + 5;
    const std::vector<uint8_t> file = random_bytes(size, 77);
    std::memcpy(hb_sram() + 0x100003, file.data(), size);
    std::memcpy(hb_flash() + 0x090203, file.data(), size);
    const std::string want = md5sum_of(file);

    WDT_Init();
    uint8_t d[16];
    uint64_t t0 = hb_now_ns();
    MD5Digest_SRAM(0x100003, size, d);
    EXPECT_EQ(hex(d), want);
    MD5Digest_FLASH(0x090203, size, d);
    EXPECT_EQ(hex(d), want);
    WDT_Feed();
    // Both digests together must take more than 1.08 s of board time, otherwise the gap check
    // below would pass without showing anything.
    EXPECT_GT(hb_now_ns() - t0, 2 * 540000000ull) << "the digests were too quick to prove anything";
    // A feed before every 64-byte block: the gaps stay far below the time-out.
    EXPECT_LT(hb_wdt_longest_gap_ns(), 5000000ull);
}
