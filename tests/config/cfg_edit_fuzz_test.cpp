// Bad input for the editor: every key code in every screen and box, and a
// seeded flood of random keys through the key queue. The editor must keep
// running and end when asked, `cfg` must change only by a save, and the file
// must always be a whole record equal to `cfg` (the old one or the new one).
#include <random>

#include "config/editor_fixture.h"
#include "support/test_support.h"

using namespace editor_test;

namespace {

std::string fuzz_path;
int broken_invariants = 0;

std::vector<unsigned char> cfg_bytes()
{
    const auto *p = reinterpret_cast<const unsigned char *>(&cfg);
    return std::vector<unsigned char>(p, p + sizeof cfg);
}

// Before every key: the file is whole and holds exactly `cfg`.
void check_file_is_cfg()
{
    if (read_file_bytes(fuzz_path) != cfg_bytes())
        ++broken_invariants;
}

// Every key code the editor can be handed: 1 to 255 and every scan code.
keys every_key()
{
    keys all;
    for (uint16_t c = 1; c <= 0xFF; ++c)
        all.push_back(c);
    for (uint16_t scan = 1; scan <= 0xFF; ++scan)
        all.push_back(uint16_t(scan << 8));
    return all;
}

class editor_fuzz : public editor_screen {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        editor_screen::SetUp();
        fuzz_path = dir.file("VELMORIX.CFG");
        ASSERT_TRUE(write_config_file(fuzz_path.c_str()));
        broken_invariants = 0;
        before_key = check_file_is_cfg;
    }
    void TearDown() override
    {
        before_key = nullptr;
        editor_screen::TearDown();
    }
    // Runs the editor on the keys (the fixture aborts the test when the
    // editor does not end within its bound of extra keys).
    void run(const keys &list)
    {
        play(list);
        config_screen(fuzz_path.c_str());
        check_file_is_cfg();
    }
};

} // namespace

TEST_F(editor_fuzz, EveryKeyInEveryScreenAndBox)
{
    struct screen {
        const char *name;
        keys prefix;
    };
    const screen screens[] = {
        {"main menu", {}},
        {"I/O ports", typed("A")},
        {"display options", typed("D\r")},
        {"beacon", typed("B")},
        {"welcome lines", typed("C")},
        {"remote access", typed("E")},
        {"function keys", typed("F")},
        {"call sign entry", typed("G")},
        {"number entry", typed("K")},
        {"number entry after 0x", typed("K0x")},
        {"text entry", typed("B1")},
        {"error box", typed("K1\r")},
        {"save question", typed("H") + keys{KEY_ESC}},
    };
    const keys all = every_key();
    for (const screen &s : screens) {
        SCOPED_TRACE(s.name);
        for (uint16_t k : all) {
            run(s.prefix + keys{k});
            ASSERT_EQ(broken_invariants, 0) << std::hex << k;
            ASSERT_EQ(tmp_txrx_wnd, 0);
        }
    }
}

TEST_F(editor_fuzz, SeededFloodOfRandomKeys)
{
    std::mt19937 rng(fuzz_seed(20261224));
    const keys all = every_key();
    const keys navigation = {KEY_ENTER, KEY_ESC, KEY_BS, 'y', 'Y', 'n', 'N'};
    std::vector<unsigned char> before_run;
    int saves = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        program_start_time = (round % 4 == 3) ? 1 : 0;
        keys flood;
        for (int i = 0; i < 300; ++i) {
            int pick = int(rng() % 10);
            if (pick < 4)
                flood.push_back(uint16_t("ABCDEFGHIJKLMNOPQRSTU0123456789x"[rng() % 32]));
            else if (pick < 6)
                flood.push_back(navigation[rng() % navigation.size()]);
            else
                flood.push_back(all[rng() % all.size()]);
        }
        before_run = cfg_bytes();
        run(flood);
        ASSERT_EQ(broken_invariants, 0);
        ASSERT_LE(overrun, 400);
        if (cfg_bytes() != before_run)
            ++saves;
    }
    // The flood saves now and then; each save left a whole file.
    EXPECT_GT(saves, 0);
}
