// VELMORIX.INI: only a regular file of a sane size is read; whatever else
// stands in its place is refused at once with the reason.
#include "platform/host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>

#include "support/test_support.h"

TEST(HostSettings, WhatStandsInPlaceOfTheFile)
{
    scratch_dir dir;
    write_file_text(dir.file("good.ini"), "# a station\ndrive D = " + dir.path + "\n");
    write_file_text(dir.file("big.ini"), std::string((1 << 20) + 1, '#'));
    ASSERT_EQ(mkfifo(dir.file("fifo.ini").c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.ini"));
    std::filesystem::create_directory(dir.file("dir.ini"));
    struct row {
        const char *file;
        int result;
        std::string error;  // after the path
    } rows[] = {
        {"good.ini", 1, ""},
        {"missing.ini", 1, ""},
        {"fifo.ini", 0, ": not a regular file"},
        {"zero.ini", 0, ": not a regular file"},
        {"dir.ini", 0, ": not a regular file"},
        {"big.ini", 0, ": larger than 1 MiB, not a settings file"},
    };
    for (const row &r : rows) {
        std::string error;
        std::string path = dir.file(r.file);
        EXPECT_EQ(load_host_settings(path, error), r.result) << r.file;
        EXPECT_EQ(error, r.error.empty() ? "" : path + r.error) << r.file;
    }
}

TEST(HostSettings, ChannelNamesAreCheckedBeforeTheModemStarts)
{
    scratch_dir dir;
    struct row {
        std::string value;
        std::string error;  // after "PATH:1: channel: "
    } rows[] = {
        {"air-1.test_2", ""},
        {std::string(100, 'c'), ""},
        {"", "must not be empty"},
        {std::string(101, 'c'), "must be 1 to 100 letters, digits, '.', '_' or '-', not starting with '.'"},
        {std::string(200, 'c'), "must be 1 to 100 letters, digits, '.', '_' or '-', not starting with '.'"},
        {"two words", "must be 1 to 100 letters, digits, '.', '_' or '-', not starting with '.'"},
        {"a/b", "must be 1 to 100 letters, digits, '.', '_' or '-', not starting with '.'"},
        {".hidden", "must be 1 to 100 letters, digits, '.', '_' or '-', not starting with '.'"},
    };
    std::string path = dir.file("VELMORIX.INI");
    for (const row &r : rows) {
        write_file_text(path, "channel = " + r.value + "\n");
        std::string error;
        EXPECT_EQ(load_host_settings(path, error), r.error.empty() ? 1 : 0) << r.value;
        EXPECT_EQ(error, r.error.empty() ? "" : path + ":1: channel: " + r.error) << r.value;
        if (r.error.empty()) {
            EXPECT_EQ(host.channel, r.value);
        }
    }
}

TEST(HostSettings, RandomFilesAreReadOrRefusedWithAReason)
{
    scratch_dir dir;
    std::string path = dir.file("VELMORIX.INI");
    std::mt19937 rng(fuzz_seed(20261224));
    const char *const pieces[] = {"channel", "modem", "drive C", "drive", "memory", "display", "sound", "lpt1",
                                  "com4",    "=",     " = ",     "#",     "\n",     "\r\n",    "sim",   "ports",
                                  "64M",     "0",     "99999999999G", "terminal", "none", "/", "..", "\t",
                                  "\xff\xfe", "a-b.c_d", " "};
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), count(0, 40), raw(0, 255);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (size_t n = count(rng); n > 0; --n)
            text += i % 5 == 0 ? std::string(1, char(raw(rng))) : std::string(pieces[pick(rng)]);
        write_file_text(path, text);
        std::string error;
        int ok = load_host_settings(path, error);
        ASSERT_TRUE(ok == 0 || ok == 1);
        if (ok) {
            ASSERT_EQ(error, "") << text;
        } else {
            ASSERT_EQ(error.compare(0, path.size(), path), 0) << "the reason names the file: " << error;
        }
    }
}

// A '#' begins a comment only at the start of a line or after white space:
// a directory whose name holds one is read whole, as it was written.
TEST(HostSettings, AHashInsideAValueIsPartOfIt)
{
    scratch_dir dir;
    std::filesystem::create_directories(dir.file("#radio/files"));
    std::filesystem::create_directories(dir.file("a#b"));
    std::string path = dir.file("VELMORIX.INI");
    struct row {
        std::string text;
        std::string drive_d;  // what drive D shows, "" when the file is refused
        std::string channel;
    } rows[] = {
        {"drive D = " + dir.file("#radio/files") + "\n", dir.file("#radio/files"), "default"},
        {"drive D = " + dir.file("a#b") + "  # its mail\n", dir.file("a#b"), "default"},
        {"drive D = " + dir.file("a#b") + "\t#\n", dir.file("a#b"), "default"},
        {"# drive D = /\nchannel = c1\n", "", "c1"},
        {"   # indented comment\nchannel = c2 #trailing\n", "", "c2"},
        {"channel = c3#x\n", "", ""},  // not a comment: a bad channel name
    };
    for (const row &r : rows) {
        write_file_text(path, r.text);
        std::string error;
        int ok = load_host_settings(path, error);
        EXPECT_EQ(ok, r.channel.empty() ? 0 : 1) << r.text << error;
        if (ok) {
            EXPECT_EQ(host.drive['D' - 'A'], r.drive_d) << r.text;
            EXPECT_EQ(host.channel, r.channel) << r.text;
        }
    }
}
