// Speaker tones on the fake clock: beeps, timed tones and divisors.
#include "core/sound.h"

#include <gtest/gtest.h>

#include "config/cfg_file.h"
#include "platform/clock.h"
#include "platform/ports.h"

TEST(Sound, BeepSoundsWhateverSoundOnSays)
{
    for (int sound_on : {0, 1}) {
        fake_clock_enable(1000000000ull, 5000000ull);
        cfg.sound_on = uint16_t(sound_on);
        // Compared as a difference, so the check does not depend on how many starts were counted
        // before this pass.
        uint32_t starts = speaker.n_starts;
        uint32_t before = host_tick_count();
        beep();
        EXPECT_EQ(speaker.n_starts, starts + 1) << sound_on;
        EXPECT_EQ(speaker.divisor, 1660) << sound_on;
        EXPECT_FALSE(speaker_sounding()) << sound_on;
        // The delay ends at the first tick after 4 whole ticks.
        EXPECT_EQ(host_tick_count() - before, 5u) << sound_on;
    }
}

TEST(Sound, StartToneOnlyWithSoundOn)
{
    fake_clock_enable();
    cfg.sound_on = 0;
    // 77 is a marker: with sound off, start_tone must leave the end time alone as well as the
    // speaker.
    tone_end_time = 77;
    start_tone(300, 3);
    EXPECT_EQ(speaker.n_starts, 0u);
    EXPECT_FALSE(speaker_sounding());
    EXPECT_EQ(tone_end_time, 77u);

    cfg.sound_on = 1;
    start_tone(300, 3);
    EXPECT_EQ(speaker.n_starts, 1u);
    // Integer division gives the divisor 1193280 / 300 = 3977, and 1193180 / 3977 reads back as
    // 300.
    EXPECT_EQ(speaker_frequency(), 1193180u / (1193280u / 300));
    EXPECT_EQ(tone_end_time, host_tick_count() + 3);
}

TEST(Sound, TimedToneEndsAtTheFirstPollAtOrAfterItsEndTick)
{
    struct row {
        const char *name;
        uint32_t start_ticks;   // ticks advanced before the tone starts
    };
    // The second row puts the end tick beyond the wrap: from a count of 0, 0xFFFFFFFC + 8 becomes
    // 4. A plain "now >= end" test would then silence the tone at the first poll.
    const row rows[] = {
        {"early in the run", 0},
        {"end tick past the 32-bit wrap", 0xFFFFFFFCu},
    };
    for (const auto &r : rows) {
        fake_clock_enable();
        fake_clock_advance_ticks(r.start_ticks);
        cfg.sound_on = 1;
        start_tone(700, 8);
        uint32_t end = tone_end_time;
        end_timed_tone_if_due();
        EXPECT_TRUE(speaker_sounding()) << r.name;
        // Seven of the eight ticks leave the tone on and its end time unchanged. The eighth
        // reaches the end tick, and that poll stops the speaker and resets the end time to 0.
        fake_clock_advance_ticks(7);
        end_timed_tone_if_due();
        EXPECT_TRUE(speaker_sounding()) << r.name;
        EXPECT_EQ(tone_end_time, end) << r.name;
        fake_clock_advance_ticks(1);
        end_timed_tone_if_due();
        EXPECT_FALSE(speaker_sounding()) << r.name;
        EXPECT_EQ(tone_end_time, 0u) << r.name;
    }
}

TEST(Sound, FrequencyOnProgramsTheDivisor)
{
    frequency_on(440);
    // 1193280 / 440 is exactly 2712; a dividend of 1193180 would give 2711. Turning the tone off
    // leaves the divisor as it was.
    EXPECT_EQ(speaker.divisor, 2712);
    EXPECT_TRUE(speaker_sounding());
    tone_off();
    EXPECT_FALSE(speaker_sounding());
    EXPECT_EQ(speaker.divisor, 2712);
}
