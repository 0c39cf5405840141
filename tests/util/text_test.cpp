// Text helpers: white space, tokens, trimming and line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/crlf.h"
#include "util/skpwite.h"
#include "util/token.h"
#include "util/trim.h"

namespace {

std::vector<std::string> all_tokens(const char *text, size_t size = 64)
{
    std::vector<std::string> out;
    std::vector<char> tok(size);
    const char *p = skip_white(text);
    while (*p) {
        p = extract_token(p, tok.data(), tok.size());
        out.push_back(tok.data());
    }
    return out;
}

} // namespace

TEST(TextHelpers, TokenReader)
{
    struct row {
        const char *name;
        const char *text;
        std::vector<std::string> tokens;
    } rows[] = {
        {"blank comma blank gives an empty token", "a , b", {"a", "", "b"}},
        {"commas directly after a token are one separator", "A,,,B", {"a", "b"}},
        {"folds to lower case", "N0CALL-3 VIA Relay", {"n0call-3", "via", "relay"}},
        {"every white space kind separates", "a\tb\nc\vd\fe\rf", {"a", "b", "c", "d", "e", "f"}},
        {"a comma after a blank still makes an empty token", "x ,  ", {"x", ""}},
        {"trailing comma right after a token is skipped", "x,  ", {"x"}},
        {"empty text has no tokens", "   ", {}},
    };
    for (const auto &r : rows)
        EXPECT_EQ(all_tokens(r.text), r.tokens) << r.name;
}

TEST(TextHelpers, TokenLongerThanBufferIsCutButFullySkipped)
{
    EXPECT_EQ(all_tokens("abcdefghij k", 4), (std::vector<std::string>{"abc", "k"}));
}

TEST(TextHelpers, SkipWhiteTrimAndLineEnds)
{
    EXPECT_STREQ(skip_white(" \t\r\n\v\fx y"), "x y");
    EXPECT_STREQ(skip_white("   "), "");
    char t[] = "line \t\r\n";
    EXPECT_STREQ(trim(t), "line");
    char blank[] = " \n";
    EXPECT_STREQ(trim(blank), "");

    char buf[] = "a\nb\rc\n";
    change_LFs_to_CRs(buf, 4);  // only the first four bytes
    EXPECT_EQ(std::string(buf, 6), std::string("a\rb\rc\n"));
    change_CRs_to_LFs(buf, 6);
    EXPECT_EQ(std::string(buf, 6), std::string("a\nb\nc\n"));
}
