// PC speaker tones through the timer and speaker gate ports.
#include "core/sound.h"

#include <chrono>
#include <thread>

#include "config/cfg_file.h"
#include "platform/clock.h"
#include "platform/ports.h"

uint32_t tone_end_time = 0;

namespace {

constexpr uint16_t BEEP_DIVISOR = 1660;
constexpr uint32_t BEEP_TICKS = 4;

// The blocking delay sleeps this long between looks at the tick count.
constexpr auto TONE_DELAY_NAP = std::chrono::microseconds(500);

} // namespace

void tone_on(uint16_t divisor)
{
    outportb(PIT_COMMAND_PORT, PIT_COUNTER2_SQUARE_WAVE);
    outportb(PIT_COUNTER2_PORT, uint8_t(divisor & 0xFF));
    outportb(PIT_COUNTER2_PORT, uint8_t(divisor >> 8));
    outportb(SPEAKER_PORT, uint8_t(inportb(SPEAKER_PORT) | SPEAKER_GATE_BITS));
}

void frequency_on(uint32_t hz)
{
    tone_on(uint16_t(TONE_FREQUENCY_BASE / hz));
}

void tone_off()
{
    outportb(SPEAKER_PORT, uint8_t(inportb(SPEAKER_PORT) & ~SPEAKER_GATE_BITS));
}

void tone_delay(uint32_t ticks)
{
    uint32_t end = host_tick_count() + ticks;
    while (int32_t(host_tick_count() - end) <= 0)
        std::this_thread::sleep_for(TONE_DELAY_NAP);
}

void beep()
{
    tone_on(BEEP_DIVISOR);
    tone_delay(BEEP_TICKS);
    tone_off();
}

void start_tone(uint32_t hz, uint32_t ticks)
{
    if (!cfg.sound_on)
        return;
    frequency_on(hz);
    tone_end_time = host_tick_count() + ticks;
}

void end_timed_tone_if_due()
{
    if (tone_end_time == 0 || int32_t(host_tick_count() - tone_end_time) < 0)
        return;
    tone_off();
    tone_end_time = 0;
}
