// Sound: the PC speaker driven by counter 2 of the interval timer.
//
// Short blocking beeps and tone sequences wait here on the tick count;
// timed tones (`start_tone`) only start here and are ended by the poll pass
// through `end_timed_tone_if_due`, so that nothing waits for them. The ports
// (43h, 42h, 61h) are emulated by platform/ports, which keeps the speaker
// state and rings the terminal bell when the speaker starts.
#pragma once
#include <cstdint>

// Tick count at which the running timed tone ends; 0 when none runs.
extern uint32_t tone_end_time;

// Frequencies in hertz are divided into this to give counter 2's divisor.
constexpr uint32_t TONE_FREQUENCY_BASE = 1193280;

// Starts a square wave with the given counter 2 divisor.
void tone_on(uint16_t divisor);
// Starts a square wave of `hz` hertz (at least 19).
void frequency_on(uint32_t hz);
// Silences the speaker.
void tone_off();
// Blocks until the tick count exceeds its value at the call plus `ticks`.
void tone_delay(uint32_t ticks);
// A short beep of about 719 Hz, whatever `sound_on` says.
void beep();
// With `sound_on`: starts a tone of `hz` that the poll ends after `ticks`.
void start_tone(uint32_t hz, uint32_t ticks);
// The poll's step: ends the timed tone once the tick count has reached its end.
void end_timed_tone_if_due();
