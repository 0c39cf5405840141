// Base of the remote-drive test trees: a scratch directory under its real
// path (so that resolved paths compare as text), paths inside it, and the
// check that a resolved path lies inside drive C or D of the tree.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

class drive_scratch : public ::testing::Test {
protected:
    scratch_dir scratch;
    std::string base;

    void SetUp() override
    {
        char *real = realpath(scratch.path.c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        base = real;
        std::free(real);
    }

    std::string at(const std::string &rel) const { return base + "/" + rel; }

    // Everything resolved must lie inside C or D.
    bool inside_a_drive(const std::string &path) const
    {
        for (const std::string &root : {at("c"), at("d")})
            if (path == root || path.compare(0, root.size() + 1, root + "/") == 0)
                return true;
        return false;
    }
};
