// The manual pages render without a warning from groff (when groff is
// there), each with its name and the pages it refers to.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

TEST(ManPages, RenderWithoutWarnings)
{
    if (!file_exists("/usr/bin/groff"))
        GTEST_SKIP() << "groff is not installed";
    for (const char *page : {"velmorix.1", "velmorix-cfg.1", "velmorix-channel.1", "velmorix-modem.1", "velmorix.ini.5"}) {
        std::string path = std::string(VELMORIX_SOURCE_DIR) + "/man/" + page;
        ASSERT_TRUE(file_exists(path)) << path;
        run_result r = run_program({"/usr/bin/groff", "-ww", "-man", "-Tutf8", path}, VELMORIX_SOURCE_DIR, {"LANG=C.UTF-8"});
        EXPECT_EQ(r.status, 0) << page;
        EXPECT_EQ(r.err, "") << page;
        // Bold and underlined text comes as overstrikes: a character, a
        // backspace and the character again (or the underline).
        std::string plain;
        for (size_t i = 0; i < r.out.size(); ++i)
            if (r.out[i] != '\b' && (i + 1 == r.out.size() || r.out[i + 1] != '\b'))
                plain += r.out[i];
        EXPECT_NE(plain.find("NAME"), std::string::npos) << page;
        EXPECT_NE(plain.find("SEE ALSO"), std::string::npos) << page;
    }
}
