// Where frames end: traffic with pauses around each port's receive time-out, run through
// the real main loop, without and with preempted charge points (interrupts landing at
// random points of the firmware's own code), and every stored frame held against the line.
//
// The framing that is right: a frame ends where the line has been quiet for at least the
// receive time-out, quiet as a receiver sees it: no byte arrives (a byte arrives with its
// stop bit). A shorter gap never ends a frame, and a gap longer than the time-out plus
// what the hardware hides from the firmware (the FIFO's own time-out of four byte times
// before the last bytes are handed over, and one millisecond tick) and the longest
// main-loop pass always does. Gaps in between may end a frame or not. Nothing is lost and
// nothing is reordered.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/board_time.h"
#include "board/debug.h"
#include "board/uart.h"
#include "board_fixture.h"
#include "chip.h"
#include "logic/dev_action.h"
#include "startup.h"

namespace {

struct Port {
    uint8_t uart;
    uint32_t baud;
};

// Pseudo-random numbers for the traffic (the same every run).
struct Rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

struct Traffic {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> end_ns;   // when each byte's stop bit ended on the line
    std::vector<uint64_t> pause_ns; // pause after each byte before the next (0 inside a burst)
    // From each byte's arrival to the next one's: what the receiver sees of the line.
    uint64_t gap_after(size_t i) const { return i + 1 < end_ns.size() ? end_ns[i + 1] - end_ns[i] : UINT64_MAX; }
};

uint64_t byte_ns(uint32_t baud) { return (10000000000ull + baud / 2) / baud; }

// Bursts of 1 to 30 bytes; pauses mostly near the time-out, some well inside a frame and
// some well past it.
Traffic make_traffic(uint32_t baud, uint32_t timeout_ms, uint32_t bursts, uint64_t start_ns, Rng &rng) {
    Traffic t;
    uint64_t at = start_ns;
    const uint64_t b = byte_ns(baud);
    for (uint32_t k = 0; k < bursts; k++) {
        uint32_t len = 1 + rng.below(30);
        for (uint32_t i = 0; i < len; i++) {
            at += b;
            t.bytes.push_back(uint8_t(rng.next()));
            t.end_ns.push_back(at);
            t.pause_ns.push_back(0);
        }
        uint64_t pause;
        switch (rng.below(4)) {
        case 0: pause = uint64_t(rng.below(timeout_ms * 1000 - 1000)) * US; break;         // within a frame
        case 1: pause = (timeout_ms + 8) * MS + uint64_t(rng.below(5000)) * US; break;      // between frames
        default: pause = (timeout_ms - 1) * MS + uint64_t(rng.below(4000)) * US; break;     // near the time-out
        }
        t.pause_ns.back() = pause;
        at += pause;
    }
    t.pause_ns.back() = UINT64_MAX; // the line stays quiet after the last byte
    return t;
}

// The receive rings emptied into one list of frames per UART, as a port task would.
void take_frames(uint8_t uart, std::vector<std::vector<uint8_t>> &out) {
    uint32_t slot;
    uint16_t len;
    while (UART_RX_Frame_Peek(uart, &slot, &len)) {
        out.emplace_back(hb_sram() + slot + 2, hb_sram() + slot + 2 + len);
        UART_RX_Frame_Consume(uart);
    }
}

// What went wrong with the frames of one port, in words ("" when nothing).
std::string check_frames(const Traffic &t, const std::vector<std::vector<uint8_t>> &frames, uint32_t timeout_ms,
                         uint32_t baud, uint64_t longest_pass_ns) {
    const uint64_t must_split = timeout_ms * MS + 5 * byte_ns(baud) + 1 * MS + longest_pass_ns;
    size_t at = 0;
    std::string errors;
    for (size_t f = 0; f < frames.size(); f++) {
        const std::vector<uint8_t> &fr = frames[f];
        if (fr.empty() || at + fr.size() > t.bytes.size() ||
            !std::equal(fr.begin(), fr.end(), t.bytes.begin() + long(at))) {
            return errors + "frame " + std::to_string(f) + " is not the next part of the line's bytes\n";
        }
        // Inside the frame no pause may be long enough to have ended it.
        for (size_t i = at; i + 1 < at + fr.size(); i++)
            if (t.gap_after(i) >= must_split)
                errors += "frame " + std::to_string(f) + " runs across a gap of " + std::to_string(t.gap_after(i) / US) +
                          " us\n";
        size_t last = at + fr.size() - 1;
        if (t.gap_after(last) < timeout_ms * MS)
            errors += "frame " + std::to_string(f) + " ends at a gap of only " + std::to_string(t.gap_after(last) / US) +
                      " us\n";
        at += fr.size();
    }
    if (at != t.bytes.size())
        errors += std::to_string(t.bytes.size() - at) + " of " + std::to_string(t.bytes.size()) +
                  " bytes never reached a frame\n";
    return errors;
}

class FrameGaps : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_with_sram());
        SysTick_100us = 0;
        SysTick_1ms = 0;
        SysTick_1s = 0;
        NUM = 0;
        NUM_s = 0;
        systick_start();
        Dbg_Switch = 0;
        DevActionGlobal.pc_addr = 0;
        UART_Rings_Init();
        USART_INIT(USART_1, 512000);
        USART_INIT(USART_3, 115200);
        USART_INIT(USART_0, 9600);
        USART_INIT(USART_2, 9600);
    }
    void TearDown() override { hb_preempt(0, 0); }
};

} // namespace

// Parameter 0: plain timing; 1 and up: preempted charge points from that sequence.
TEST_P(FrameGaps, EveryStoredFrameEndsAtALineGapOfAtLeastTheReceiveTimeout) {
    const int run = GetParam();
    if (run > 0) hb_preempt(1, uint64_t(run));
    const Port ports[] = {{USART_0, 9600}, {USART_2, 9600}, {USART_3, 115200}};
    Traffic traffic[3];
    Rng rng{0x4B5A0000u + uint64_t(run)};
    const uint64_t start = hb_now_ns() + 1 * MS;
    for (int p = 0; p < 3; p++) {
        const uint32_t timeout = uint32_t(g_Uart[ports[p].uart].recvTimeout);
        traffic[p] = make_traffic(ports[p].baud, timeout, ports[p].baud > 100000 ? 120 : 50, start, rng);
        // Each burst starts one byte time before its first byte ends.
        const Traffic &t = traffic[p];
        for (size_t i = 0; i < t.bytes.size();) {
            size_t j = i;
            while (t.pause_ns[j] == 0) j++;
            hb_line_write(ports[p].uart, t.end_ns[i] - byte_ns(ports[p].baud), &t.bytes[i], j + 1 - i, ports[p].baud);
            i = j + 1;
        }
    }
    uint64_t end = 0;
    for (const Traffic &t : traffic) end = std::max(end, t.end_ns.back());

    std::vector<std::vector<uint8_t>> frames[3];
    uint64_t longest_pass = 0;
    while (hb_now_ns() < end + 100 * MS) {
        uint64_t t0 = hb_now_ns();
        Main_Loop_Pass();
        for (int p = 0; p < 3; p++) take_frames(ports[p].uart, frames[p]);
        longest_pass = std::max(longest_pass, hb_now_ns() - t0);
    }
    for (int p = 0; p < 3; p++) {
        const uint32_t timeout = uint32_t(g_Uart[ports[p].uart].recvTimeout);
        EXPECT_EQ(check_frames(traffic[p], frames[p], timeout, ports[p].baud, longest_pass), "")
            << "UART" << int(ports[p].uart) << " at " << ports[p].baud << " baud, " << frames[p].size()
            << " frames, longest pass " << longest_pass / US << " us";
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndPreempted, FrameGaps, ::testing::Range(0, 9));
