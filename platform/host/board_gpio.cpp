// Ports A and B: pin modes, output latches, external drive (tests, simulated devices),
// and the select line PA12 of the SPI memories.
#include "board_core.h"
#include "chip.h"

namespace hbc {
namespace {

constexpr int kPins = 24;

struct Port {
    int8_t mode[kPins]; // GPIOModeTypeDef, -1 before the first set-up
    uint32_t latch;
    uint32_t falls[kPins]; // high-to-low changes of the level a read sees
    int level[kPins];      // that level, as last seen
};

Port ports[2];
uint16_t remap;
int pa12_reported = -1; // level last passed to the SPI memories

bool is_output(int mode) { return mode == GPIO_ModeOut_PP_5mA || mode == GPIO_ModeOut_PP_20mA; }

int compute_level(int port, int pin) {
    const Port &p = ports[port];
    int mode = p.mode[pin];
    if (is_output(mode)) return (p.latch >> pin) & 1;
    int d = sh ? sh->gpio_drive[port][pin] : -1;
    if (d >= 0) return d ? 1 : 0;
    return mode == GPIO_ModeIN_PU ? 1 : 0;
}

// After a change of the given pins (a pin's level follows from its own mode, latch bit and
// drive alone): note falling edges (the UARTs' direction pins) and tell the SPI memories
// when the select line PA12, driven as an output, changes.
void settle(int port, uint32_t pins) {
    Port &p = ports[port];
    for (uint32_t m = pins & ((1u << kPins) - 1); m != 0; m &= m - 1) {
        int pin = __builtin_ctz(m);
        int lv = compute_level(port, pin);
        if (p.level[pin] == 1 && lv == 0) p.falls[pin]++;
        p.level[pin] = lv;
    }
    if (port == 0 && is_output(p.mode[12])) {
        int lv = (p.latch >> 12) & 1;
        if (lv != pa12_reported) {
            pa12_reported = lv;
            hb_spi_select(lv);
        }
    } else if (port == 0) {
        pa12_reported = -1; // not driven: the next drive is a change
    }
}

bool valid(int port, int pin) { return port >= 0 && port < 2 && pin >= 0 && pin < kPins; }

} // namespace

void gpio_chip_reset() {
    for (int port = 0; port < 2; ++port) {
        Port &p = ports[port];
        for (int pin = 0; pin < kPins; ++pin) {
            p.mode[pin] = -1;
            p.falls[pin] = 0;
        }
        p.latch = 0;
        for (int pin = 0; pin < kPins; ++pin) p.level[pin] = compute_level(port, pin);
    }
    remap = 0;
    pa12_reported = -1;
}

void gpio_mode_cfg(int port, uint32_t pins, int mode) {
    for (int pin = 0; pin < kPins; ++pin)
        if (pins & (1u << pin)) ports[port].mode[pin] = int8_t(mode);
    settle(port, pins);
}

void gpio_set(int port, uint32_t pins, int level) {
    if (level) ports[port].latch |= pins & 0xFFFFFFu;
    else ports[port].latch &= ~pins;
    settle(port, pins);
}

uint32_t gpio_read(int port, uint32_t pins) {
    uint32_t v = 0;
    for (int pin = 0; pin < kPins; ++pin)
        if ((pins & (1u << pin)) && compute_level(port, pin)) v |= 1u << pin;
    return v;
}

int gpio_level(int port, int pin) { return valid(port, pin) ? compute_level(port, pin) : 0; }

uint32_t gpio_fall_count(int port, int pin) { return valid(port, pin) ? ports[port].falls[pin] : 0; }

void gpio_remap(bool on, uint16_t perph) {
    if (on) remap = uint16_t(remap | perph);
    else remap = uint16_t(remap & ~perph);
}

} // namespace hbc

using namespace hbc;

extern "C" {

int hb_gpio_mode(int port, int pin) { return valid(port, pin) ? ports[port].mode[pin] : -1; }

int hb_gpio_output(int port, int pin) { return valid(port, pin) ? int((ports[port].latch >> pin) & 1) : 0; }

int hb_gpio_level(int port, int pin) { return gpio_level(port, pin); }

void hb_gpio_drive(int port, int pin, int level) {
    if (!valid(port, pin) || !sh) return;
    sh->gpio_drive[port][pin] = int8_t(level < 0 ? -1 : (level ? 1 : 0));
    settle(port, 1u << pin);
}

} // extern "C"
