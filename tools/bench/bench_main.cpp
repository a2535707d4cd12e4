// Figures of the bus ports on the in-process host board: the cost of one main-loop pass of
// the three port tasks with full lists (10 BUS, 20 POLL, 34 ACTIVE test devices answered by
// simulated devices), in charged CPU time and SPI SRAM bytes. Prints `name value unit`.
#include <cstdio>
#include <memory>
#include <vector>

#include "board/board_time.h"
#include "board/debug.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/uart.h"
#include "host_board.h"
#include "port_run.h"
#include "sim_bus.h"
#include "test_family.h"

namespace {

// Charged cycles divided by this give microseconds: 3200 cycles are 100 us.
constexpr double CPU_MHZ = 32.0;

// Addresses run from 1 to n without gaps; main gives its simulated devices the same numbers, so
// each list entry has a partner on the line.
std::vector<Test_Dev_Setup> setups(int n, uint32_t baud, uint16_t wait, uint8_t poll_mode) {
    std::vector<Test_Dev_Setup> v;
    for (int i = 0; i < n; i++) {
        Test_Dev_Setup s;
        s.addr = uint8_t(i + 1);
        s.baud = baud;
        s.wait_time = wait;
        s.retry_num = 2;
        s.poll_mode = poll_mode;
        v.push_back(s);
    }
    return v;
}

// The reply leaves 2 ms after the request and repeats its byte 1 and its command byte 6. Garbled
// frames and frames for another address get no reply, so devices sharing a line do not talk over
// each other.
void answer(sim::Device &d) {
    d.on_frame = [](sim::Device &dev, const sim::Frame &f) {
        if (f.garbled || !sim::bus_frame_to(f.bytes, dev.addr)) return;
        dev.reply(2 * sim::MS, sim::bus_frame(dev.addr, f.bytes[1], TEST_DEV_FRAME_TYPE, 0, f.bytes[6]));
    };
}

// The maxima are kept independently, so the largest CPU, SPI and time figures may come from
// different passes.
struct Stat {
    uint64_t n = 0;
    double cpu_sum = 0, spi_sum = 0, cpu_max = 0, spi_max = 0, time_max = 0;
    void add(double cpu_us, double spi, double time_us) {
        n++;
        cpu_sum += cpu_us;
        spi_sum += spi;
        if (cpu_us > cpu_max) cpu_max = cpu_us;
        if (spi > spi_max) spi_max = spi;
        if (time_us > time_max) time_max = time_us;
    }
};

} // namespace

int main() {
    hb_config cfg;
    hb_config_defaults(&cfg);
    if (hb_init(&cfg) != 0) return 1;
    SPI_SRAM_Init();
    Flash_Init();
    Dbg_Switch = 0;
    // The measuring loop tells sending passes from quiet ones by this log.
    Test_Dev_Log_Enable(true);
    Ports_Start(0, 0);
    Ports_Build_Lists(setups(10, 115200, 30, TEST_POLL_ALWAYS), setups(20, 9600, 60, TEST_POLL_ALWAYS),
                      setups(34, 9600, 40, TEST_POLL_NEVER));

    sim::BoardLine bus(USART_3), poll(USART_0), active(USART_2);
    std::vector<std::unique_ptr<sim::Device>> devs;
    for (int i = 1; i <= 10; i++) devs.push_back(std::make_unique<sim::Device>(bus, 115200, uint8_t(i)));
    for (int i = 1; i <= 20; i++) devs.push_back(std::make_unique<sim::Device>(poll, 9600, uint8_t(i)));
    // This runs before the panels join devs, so only the 30 BUS and POLL devices get a reply
    // handler.
    for (auto &d : devs) answer(*d);
    // Panels on the ACTIVE port speak unasked now and then; the last one's frames travel the
    // whole list before they are taken.
    for (int i = 1; i <= 34; i++) devs.push_back(std::make_unique<sim::Device>(active, 9600, uint8_t(i)));
    // The address follows from the send time: 50 ms gives 1 + 50 % 34 = 17, 147 ms gives 12. Steps
    // of 97 ms do not repeat an address within the run's 31 frames.
    for (uint64_t t = 50 * sim::MS; t < 3000 * sim::MS; t += 97 * sim::MS) {
        uint8_t a = uint8_t(1 + (t / sim::MS) % 34);
        devs.back()->speak_at(t, sim::bus_frame(a, 1, TEST_DEV_FRAME_TYPE, 0, TEST_DEV_QUERY_CMD));
    }

    Stat quiet, all;
    const uint64_t end = 3000 * sim::MS;
    while (hb_now_ns() < end) {
        // Marks the log's end before the pass, so that only events the pass itself adds are
        // searched for a send.
        size_t ev0 = Test_Dev_Events().size();
        uint64_t c0 = hb_cpu_cycles(), s0 = hb_spi_byte_count(), t0 = hb_now_ns();
        Ports_Pass(0);
        double cpu_us = double(hb_cpu_cycles() - c0) / CPU_MHZ;
        double spi = double(hb_spi_byte_count() - s0);
        double time_us = double(hb_now_ns() - t0) / 1000.0;
        bool sent = false;
        const std::vector<Test_Event> &ev = Test_Dev_Events();
        for (size_t i = ev0; i < ev.size(); i++) sent |= ev[i].kind == TEST_EV_SENT;
        // Clearing waits until this pass's events are searched; the next pass takes a new ev0, so
        // the index stays valid.
        if (ev.size() > 100000) Test_Dev_Events_Clear();
        all.add(cpu_us, spi, time_us);
        // Passes that sent a frame count only in all, which keeps the cost of sending out of the
        // quiet means and maxima.
        if (!sent) quiet.add(cpu_us, spi, time_us);
    }
    std::printf("bus_ports_pass_nosend_cpu %.2f us\n", quiet.cpu_sum / double(quiet.n));
    std::printf("bus_ports_pass_nosend_spi %.1f bytes\n", quiet.spi_sum / double(quiet.n));
    std::printf("bus_ports_pass_nosend_max_cpu %.2f us\n", quiet.cpu_max);
    std::printf("bus_ports_pass_nosend_max_spi %.0f bytes\n", quiet.spi_max);
    std::printf("bus_ports_pass_nosend_max_time %.1f us\n", quiet.time_max);
    std::printf("bus_ports_pass_longest_cpu %.2f us\n", all.cpu_max);
    std::printf("bus_ports_pass_longest_spi %.0f bytes\n", all.spi_max);
    std::printf("bus_ports_pass_longest_time %.1f us\n", all.time_max);
    std::printf("bus_ports_passes %llu passes\n", (unsigned long long)all.n);
    return 0;
}
