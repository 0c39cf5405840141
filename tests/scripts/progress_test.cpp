// The build progress that ./run shows: quiet when there is nothing to
// build, the percentage and the file while there is, the error when the
// build fails. The build tool is a stand-in printing what make or ninja
// print.
#include <gtest/gtest.h>

#include <string>

#include "harness/shell.h"
#include "support/test_support.h"

TEST(BuildProgress, SaysWhatItBuildsAndShowsTheErrorOfAFailedBuild)
{
    struct row {
        const char *name;
        const char *tool_output;  // what the stand-in prints
        int tool_status;
        std::string err;          // what the operator sees (standard error is no terminal here)
    } rows[] = {
        {"nothing to build", "[ 50%] Built target velmorix_util\n[100%] Built target velmorix\n", 0, ""},
        {"make",
         "[  5%] Building CXX object src/CMakeFiles/velmorix_util.dir/util/crlf.cpp.o\n"
         "[  8%] Building CXX object src/CMakeFiles/velmorix_util.dir/util/trim.cpp.o\n"
         "[ 55%] Linking CXX static library libvelmorix_util.a\n[100%] Linking CXX executable velmorix\n"
         "[100%] Built target velmorix\n",
         0,
         "Building Velmorix into build/release/ (the first build takes a while):\n"
         "    5%  crlf.cpp\n   55%  libvelmorix_util.a\n  100%  velmorix\n"},
        {"ninja", "[3/12] Building CXX object src/a/b.cpp.o\n[12/12] Linking CXX executable velmorix\n", 0,
         "Building Velmorix into build/release/ (the first build takes a while):\n"
         "   25%  b.cpp\n  100%  velmorix\n"},
        {"a failed build", "[ 20%] Building CXX object src/x.cpp.o\nsrc/x.cpp:1:2: error: boom\n", 2,
         "Building Velmorix into build/release/ (the first build takes a while):\n"
         "   20%  x.cpp\n"
         "The build failed; its last lines (all of them in LOG):\n"
         "[ 20%] Building CXX object src/x.cpp.o\nsrc/x.cpp:1:2: error: boom\n"},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        std::string log = dir.file("build.log");
        std::string script = ". " + sh_quote(std::string(VELMORIX_SOURCE_DIR) + "/scripts/progress.sh") +
                             "; build_with_progress " + sh_quote(log) + " build/release/ sh -c " +
                             sh_quote("printf %s " + sh_quote(r.tool_output) + "; exit " + std::to_string(r.tool_status));
        run_result res = run_program({"/bin/bash", "-c", script}, dir.path);
        std::string want = r.err;
        if (size_t at = want.find("in LOG"); at != std::string::npos)
            want.replace(at + 3, 3, log);
        EXPECT_EQ(res.status, r.tool_status) << r.name;
        EXPECT_EQ(res.err, want) << r.name;
        EXPECT_EQ(res.out, "") << r.name;
        EXPECT_EQ(file_contents(log), r.tool_output) << r.name << ": the whole output in the log";
    }
}
