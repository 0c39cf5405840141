// Port bit I/O and timing.
#include "phys/timer.h"

#include "config/cfg_file.h"
#include "phys/tx_rx_lights.h"

uint16_t transit(uint16_t t, uint16_t port, uint8_t mask)
{
    while (!count_passed(timer(), t)) {
    }
    outportb(port, uint8_t(inportb(port) ^ mask));
    return timer();
}

uint16_t waittrans(uint16_t deadline, uint16_t port, uint8_t mask)
{
    uint8_t reference = inportb(port);
    for (;;) {
        uint8_t value = inportb(port);
        if ((value ^ reference) & mask)
            return timer();
        if (count_passed(timer(), deadline))
            return deadline;
    }
}

void tx_key(int session, int on)
{
    uint16_t port = cfg.ptt_port;
    uint8_t bit = cfg.ptt_bit;
    uint8_t value = inportb(port);
    if ((on != 0) == (cfg.ptt_active_high != 0))
        value = uint8_t(value | bit);
    else
        value = uint8_t(value & ~bit);
    outportb(port, value);
    show_tx_rx_lights(session, on, 0);
}

uint16_t receive_carrier_present()
{
    bool level_high = (inportb(cfg.cd_port) & cfg.cd_bit) != 0;
    bool active_high = cfg.cd_active_high != 0;
    return level_high == active_high ? 1 : 0;
}

void write_init_port() { outportb(cfg.init_port, cfg.init_value); }
