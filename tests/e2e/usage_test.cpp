// The command-line conventions every program keeps: /?, -h and --help print
// the usage on standard output and exit 0, --version prints the version,
// and an option a program does not know keeps its own error exit.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

TEST(Usage, EveryProgramAnswersHelpAndVersion)
{
    struct row {
        const char *name;
        const char *binary;
        const char *usage_start;  // the usage's first line
        int unknown_status;       // the exit of an option it does not know
    } rows[] = {
        {"velmorix", VELMORIX_BINARY, "VELMORIX v1.7\n", 255},
        {"velmorix-cfg", VELMORIX_CFG_BINARY, "usage: velmorix-cfg show FILE\n", 2},
        {"velmorix-channel", VELMORIX_CHANNEL_BINARY, "usage: velmorix-channel NAME\n", 2},
        {"velmorix-modem", VELMORIX_MODEM_BINARY, "usage: velmorix-modem NAME --in SOURCE --out SINK", 1},
    };
    scratch_dir dir;
    for (const row &r : rows) {
        std::string usage;
        for (const char *ask : {"/?", "-h", "--help"}) {
            run_result res = run_program({r.binary, ask}, dir.path, {"VELMORIX_HOME=" + dir.path});
            EXPECT_EQ(res.status, 0) << r.name << " " << ask;
            EXPECT_EQ(res.out.rfind(r.usage_start, 0), 0u) << r.name << " " << ask << ":\n" << res.out;
            EXPECT_EQ(res.err, "") << r.name << " " << ask;
            if (usage.empty())
                usage = res.out;
            EXPECT_EQ(res.out, usage) << r.name << " " << ask << ": the same usage";
        }
        run_result version = run_program({r.binary, "--version"}, dir.path, {"VELMORIX_HOME=" + dir.path});
        EXPECT_EQ(version.status, 0) << r.name;
        EXPECT_EQ(version.out, std::string(r.name) + " 1.7\n");
        run_result unknown = run_program({r.binary, "--frobnicate"}, dir.path, {"VELMORIX_HOME=" + dir.path});
        EXPECT_EQ(unknown.status, r.unknown_status) << r.name;
        EXPECT_EQ(unknown.out, "") << r.name;
        EXPECT_NE(unknown.err.find(usage), std::string::npos) << r.name << ": the usage on standard error";
    }
    // The tools also take them where an option is expected.
    for (const char *binary : {VELMORIX_CHANNEL_BINARY, VELMORIX_MODEM_BINARY}) {
        run_result res = run_program({binary, "radio", "--help"}, dir.path);
        EXPECT_EQ(res.status, 0) << binary << ": " << res.err;
        EXPECT_NE(res.out.find("usage: velmorix-"), std::string::npos) << binary;
    }
    // The modem's usage names every kind of audio it takes.
    run_result modem = run_program({VELMORIX_MODEM_BINARY, "--help"}, dir.path);
    EXPECT_NE(modem.out.find("alsa:DEVICE"), std::string::npos) << modem.out;
}
