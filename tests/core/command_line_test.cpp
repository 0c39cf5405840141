// The command line, run on the real program: exit status, standard error
// and which configuration file it uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

const std::string USAGE =
    "VELMORIX v1.7\n\n"
    "USAGE:  VELMORIX [/A] [/nn] [/F<configfilename>]\n\n"
    "Where [] surround optional parameters; <> surround parameter fields.\n\n"
    "        /A starts program without waiting for a key\n\n"
    "        /nn is either /43 (for EGA) or /50 (for VGA) and\n"
    "            will force to 43 or 50 line mode.  By default,\n"
    "            the current video mode will be used.\n\n"
    "        /F<configfilename> is used to specify an alternate\n"
    "                           configuration file name.\n\n";

// A station directory with no screen, and a separate current directory.
struct station {
    scratch_dir root;
    std::string home = root.file("home");
    std::string cwd = root.file("cwd");
    station()
    {
        std::filesystem::create_directory(home);
        std::filesystem::create_directory(cwd);
        write_file_text(home + "/VELMORIX.INI", "display = none\n");
    }
    // Accepted options run on into the main loop: SIGTERM ends it in order.
    run_result run(const std::vector<std::string> &args, int timeout_ms = 1500)
    {
        std::vector<std::string> argv{VELMORIX_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, cwd, {"VELMORIX_HOME=" + home}, timeout_ms);
    }
};

} // namespace

TEST(CommandLine, OptionsTable)
{
    struct row {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string err;
        const char *config_created;  // relative to the station root, or nullptr
    } rows[] = {
        {"/a", {"/a"}, 0, "", "home/VELMORIX.CFG"},
        {"/A", {"/A"}, 0, "", "home/VELMORIX.CFG"},
        {"/43", {"/43", "/A"}, 0, "", "home/VELMORIX.CFG"},
        {"/50", {"/50", "/A"}, 0, "", "home/VELMORIX.CFG"},
        {"/4", {"/4"}, 255, "Unknown option : /4\n" + USAGE, nullptr},
        {"/44", {"/44"}, 255, "Unknown option : /44\n" + USAGE, nullptr},
        {"/55", {"/55"}, 255, "Unknown option : /55\n" + USAGE, nullptr},
        {"/??", {"/??"}, 255, "Unknown option : /??\n" + USAGE, nullptr},
        {"a lone slash", {"/"}, 255, "Unknown option : /\n" + USAGE, nullptr},
        {"/Fmy.cfg", {"/A", "/Fmy.cfg"}, 0, "", "cwd/my.cfg"},
        {"/f lower case", {"/A", "/fOther.Cfg"}, 0, "", "cwd/Other.Cfg"},
        {"/F with nothing after it", {"/A", "/F"}, 255, "Config file  doesn't exist.  CREATING.  ERROR!  No such file or directory.\n", nullptr},
        {"argument without a slash", {"A"}, 255, USAGE, nullptr},
        {"a dash option that asks for nothing", {"--helpme"}, 255, USAGE, nullptr},
        {"bad option after good ones", {"/A", "/X"}, 255, "Unknown option : /X\n" + USAGE, nullptr},
        {"repeated: the later /F wins", {"/A", "/Fa.cfg", "/Fb.cfg", "/A"}, 0, "", "cwd/b.cfg"},
        {"repeated lines options", {"/43", "/50", "/A"}, 0, "", "home/VELMORIX.CFG"},
    };
    for (const auto &r : rows) {
        station st;
        run_result res = st.run(r.args);
        EXPECT_EQ(res.status, r.status) << r.name;
        EXPECT_EQ(res.err, r.err) << r.name;
        // The station directory's lock file is no configuration.
        int n_cfg = 0;
        for (auto &e : std::filesystem::recursive_directory_iterator(st.root.path))
            if (e.is_regular_file() && e.path().filename() != "VELMORIX.INI" && e.path().filename() != "VELMORIX.LCK")
                ++n_cfg;
        if (r.config_created) {
            EXPECT_TRUE(file_exists(st.root.file(r.config_created))) << r.name;
            EXPECT_EQ(n_cfg, 1) << r.name << ": only that file";
        } else {
            EXPECT_EQ(n_cfg, 0) << r.name << ": no file written";
        }
    }
}

TEST(CommandLine, UsageAndVersionAreAnsweredOnStandardOutput)
{
    struct row {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"/?"}, USAGE},
        {{"-h"}, USAGE},
        {{"--help"}, USAGE},
        {{"/A", "/50", "--help", "/X"}, USAGE},  // answered before /X is looked at
        {{"--version"}, "velmorix 1.7\n"},
    };
    for (const auto &r : rows) {
        station st;
        run_result res = st.run(r.args);
        EXPECT_EQ(res.status, 0) << r.args[0];
        EXPECT_EQ(res.out, r.out) << r.args[0];
        EXPECT_EQ(res.err, "") << r.args[0];
        EXPECT_FALSE(file_exists(st.home + "/VELMORIX.CFG")) << r.args[0];
        EXPECT_FALSE(file_exists(st.home + "/VELMORIX.LCK")) << r.args[0] << ": nothing started";
    }
}

TEST(CommandLine, BadHostSettingsStopWithTheLineAndKey)
{
    struct row {
        const char *ini;
        const char *err;
    } rows[] = {
        {"display = none\nmodem = radio\n", "VELMORIX.INI:2: modem: must be sim, ports or kiss\n"},
        {"colour = yes\n", "VELMORIX.INI:1: colour: unknown key\n"},
        {"# comment\n\nmemory = lots\n", "VELMORIX.INI:3: memory: must be a size such as 64M\n"},
        {"sound\n", "VELMORIX.INI:1: sound: missing '='\n"},
        {"realtime = maybe\n", "VELMORIX.INI:1: realtime: must be yes or no\n"},
    };
    for (const auto &r : rows) {
        station st;
        write_file_text(st.home + "/VELMORIX.INI", r.ini);
        run_result res = st.run({"/A"});
        EXPECT_EQ(res.status, 255) << r.ini;
        EXPECT_EQ(res.err, st.home + "/" + r.err) << r.ini;
        EXPECT_FALSE(file_exists(st.home + "/VELMORIX.CFG")) << r.ini;
    }
}

TEST(CommandLine, TooLittleMemoryIsRefused)
{
    station st;
    write_file_text(st.home + "/VELMORIX.INI", "display = none\nmemory = 95K\n");
    run_result res = st.run({"/A"});
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.err, "Not enough free memory to run Velmorix.\n");
}

TEST(CommandLine, RandomConfigurationsStartUp)
{
    std::mt19937 rng(1947);
    for (int i = 0; i < 20; ++i) {
        station st;
        std::vector<unsigned char> b(1947);
        for (auto &c : b)
            c = uint8_t(rng());
        const char header[] = "Velmorix BINARY configuration file.\r\n\x1a\x1a";
        std::copy(header, header + 40, b.begin());
        write_file_bytes(st.home + "/VELMORIX.CFG", b);
        run_result res = st.run({"/A"}, 1500);
        EXPECT_EQ(res.status, 0) << "file " << i << ": " << res.err;
        EXPECT_EQ(read_file_bytes(st.home + "/VELMORIX.CFG"), b) << "a valid file is never rewritten";
    }
}
