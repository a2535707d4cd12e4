// The information reader on random first frames: a valid header and MD5 over data that
// begin with a frame start, a length and bytes of the fuzzer's choosing (a good CRC for most
// inputs). Whatever the frame holds, the reader copies at most the selected field, never
// reads past the stored data, and answers 0 only for a frame that holds the whole field.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "board_fixture.h"
#include "logic/logic_file.h"
#include "logicfile/logic_writer.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const uint8_t FIELD_END[] = {146, 32, 36, 43, 75, 79, 111, 143, 146};
const uint8_t FIELD_SIZE[] = {146, 32, 4, 7, 32, 4, 32, 32, 3};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        if (!board_with_memories()) std::abort();
        hb_spi_instant(1); // SRAM and flash bytes take no bus time: what is written counts here, not when
        systick_start();
        ready = true;
    }
    if (size < 2) return 0;
    uint8_t select = data[0] % 11;
    uint8_t flags = data[1];
    kzlogic::Writer w;
    kzlogic::Frame &f = w.raw(flags & 1 ? 1 : data[0] >> 4, kzlogic::Bytes(data + 2, data + size));
    if (flags & 2) f.length = uint16_t(data[size - 1] | (size > 2 ? data[size - 2] << 8 : 0));
    if (flags & 4) f.bad_crc = true;
    if (flags & 8) w.trailing_junk.assign(data, data + (size & 15));
    kzlogic::Bytes file = w.file();
    if (file.size() - kzlogic::kHeaderLen > kzlogic::kDataMax) return 0;
    if (hb_logic_file_store(file.data(), file.size()) != 0) std::abort();
    // The flash past the stored data holds a pattern the reader must never copy.
    std::memset(hb_flash() + FLASH_LOGIC_DataStart_ADDRESS + (file.size() - kzlogic::kHeaderLen), 0xA5, 2048);

    uint8_t dest[200];
    std::memset(dest, 0xEE, sizeof dest);
    uint8_t r = Read_LogicFile_Information(select, dest);
    if (select > 8) {
        check(r == 1);
    } else if (r == 0) {
        uint16_t len = f.length.value_or(uint16_t(kzlogic::kFrameHead + f.payload.size()));
        check(len >= kzlogic::kFrameHead + FIELD_END[select] && len <= 1024 && !f.bad_crc);
        check(std::memcmp(dest, f.payload.data() + FIELD_END[select] - FIELD_SIZE[select], FIELD_SIZE[select]) == 0);
    }
    for (size_t i = select <= 8 ? FIELD_SIZE[select] : 0; i < sizeof dest; i++) check(dest[i] == 0xEE);
    return 0;
}
