// Addresses and paths: conversion, comparison, printing and reversal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ax25/ax25util.h"

namespace {

// The wire form of a call sign: each character shifted left, blanks padded.
std::string shifted(const char *call6)
{
    std::string s;
    for (int i = 0; i < 6; ++i)
        s += char(uint8_t(call6[i]) << 1);
    return s;
}

ax25_addr addr(const char *text)
{
    ax25_addr a = {};
    EXPECT_TRUE(cvt_str_to_AX25_addr(text, &a)) << text;
    return a;
}

} // namespace

TEST(Addresses, TextToAddress)
{
    struct row {
        const char *text;
        bool ok;
        const char *call6;  // expected characters, blank padded
        uint8_t ssid_byte;
        const char *printed;
    } rows[] = {
        {"n0call", true, "N0CALL", 0x60, "N0CALL"},       // upper-cased
        {"N0CALL-15", true, "N0CALL", 0x7E, "N0CALL-15"},  // highest SSID
        {"N0CALL-16", false, "", 0, ""},                   // SSID above 15
        {"N0CALL--1", false, "", 0, ""},                   // negative SSID
        {"N0CALL-x", true, "N0CALL", 0x60, "N0CALL"},     // no digits: SSID 0
        {"ABCDEFG", false, "", 0, ""},                     // seventh character
        {"ABCDEF", true, "ABCDEF", 0x60, "ABCDEF"},
        {"ABCDEF-2", true, "ABCDEF", 0x64, "ABCDEF-2"},
        {"AB", true, "AB    ", 0x60, "AB"},               // padded with shifted blanks
        {"-5", true, "      ", 0x6A, "-5"},               // all-blank call sign
        {"", false, "", 0, ""},                            // empty text
        {"AB CD", false, "", 0, ""},                       // blank then more text
        {"K1$-3", true, "K1$   ", 0x66, "K1$-3"},          // punctuation taken as is
        {"N0CALL-99999999999999999999", false, "", 0, ""}, // number out of every range
    };
    for (const auto &r : rows) {
        ax25_addr a;
        std::memset(&a, 0xAA, sizeof a);
        int ok = cvt_str_to_AX25_addr(r.text, &a);
        EXPECT_EQ(ok, r.ok) << r.text;
        if (!r.ok) {
            EXPECT_EQ(a.call[0], 0xAA) << r.text << ": untouched on failure";
            EXPECT_EQ(a.ssid, 0xAA) << r.text;
            continue;
        }
        EXPECT_EQ(std::string(reinterpret_cast<char *>(a.call), 6), shifted(r.call6)) << r.text;
        EXPECT_EQ(a.ssid, r.ssid_byte) << r.text;
        EXPECT_STREQ(cvt_AX25_addr_to_str(&a), r.printed) << r.text;
    }
}

// The station's own call: letters and digits, an SSID of at most two
// digits; what the general converter would take as it stands is refused.
TEST(Addresses, StationCallsAreCallSigns)
{
    struct row {
        const char *text;
        bool ok;
    } rows[] = {
        {"N0CALL", true}, {"n0call-15", true}, {"A", true}, {"VMDEMO-0", true}, {"N0C-07", true},
        {"", false}, {" ", false}, {"-0", false}, {"*", false}, {",", false}, {"N0C*", false},
        {"a-b", false}, {"N0CALL-", false}, {"N0CALL-16", false}, {"N0CALL-100", false},
        {"N0CALL7", false}, {"N0 CALL", false}, {"N0CALL ", false}, {"\x1b[2J", false},
        {"N0\x01", false}, {"N\xe9", false}, {"N0-1-2", false},
    };
    for (const row &r : rows)
        EXPECT_EQ(station_call_ok(r.text), r.ok) << r.text;
}

TEST(Addresses, ComparisonIgnoresControlBits)
{
    ax25_addr a = addr("N0CALL-1");
    ax25_addr b = a;
    b.ssid |= AX25_CH_BIT | AX25_EXTENSION_BIT;
    b.ssid &= uint8_t(~AX25_RESERVED_BITS);
    EXPECT_TRUE(equal_AX25_addrs(&a, &b));
    ax25_addr c = addr("N0CALL-2");
    EXPECT_FALSE(equal_AX25_addrs(&a, &c));
    ax25_addr d = addr("N0CALM-1");
    EXPECT_FALSE(equal_AX25_addrs(&a, &d));
}

TEST(Paths, ParseAndPrint)
{
    struct row {
        const char *text;
        bool ok;
        int n_digis;
        const char *printed;
    } rows[] = {
        {"BEACON", true, 0, "BEACON"},
        {"cq via wide", true, 1, "CQ [via WIDE]"},
        {"N0CALL-3 v RELAY,WIDE", true, 2, "N0CALL-3 [via RELAY,WIDE]"},
        {"N0CALL,v,A,B", true, 2, "N0CALL [via A,B]"},
        {"N0CALL via", true, 0, "N0CALL"},                 // no digipeaters
        {"CQ RELAY", false, 0, ""},                         // no v word
        {"CQ vanity A", true, 1, "CQ [via A]"},             // any v word
        {"CQ via A B C D E F G", true, 7, "CQ [via A,B,C,D,E,F,G]"},
        {"CQ via A B C D E F G H", false, 0, ""},           // eighth digipeater
        {"CQ via A TOOLONG", false, 0, ""},                 // a digipeater that does not convert
        {"", false, 0, ""},
        {"N0CALL-1 VIA RELAY-15,WIDE2-2 ", true, 2, "N0CALL-1 [via RELAY-15,WIDE2-2]"},
    };
    for (const auto &r : rows) {
        ax25_path p = {};
        p.src = addr("SRC");
        ax25_addr src_before = p.src;
        int ok = cvt_str_to_AX25_path(r.text, &p);
        EXPECT_EQ(ok, r.ok) << r.text;
        EXPECT_EQ(std::memcmp(&p.src, &src_before, sizeof p.src), 0) << r.text << ": src untouched";
        if (!r.ok) {
            EXPECT_EQ(p.n_digis, 0) << r.text;
            continue;
        }
        EXPECT_EQ(p.n_digis, r.n_digis) << r.text;
        EXPECT_STREQ(cvt_AX25_path_to_str(&p), r.printed) << r.text;
    }
}

TEST(Paths, LongestPathTextFits)
{
    ax25_path p = {};
    ASSERT_TRUE(cvt_str_to_AX25_path("ABCDEF-15 via BCDEFG-15 CDEFGH-14 DEFGHI-13 EFGHIJ-12 "
                                     "FGHIJK-11 GHIJKL-10 HIJKLM-10",
                                     &p));
    EXPECT_EQ(std::strlen(cvt_AX25_path_to_str(&p)), AX25_PATH_TEXT_MAX);
}

TEST(Paths, HeardPathAndReversal)
{
    ax25_path p = {};
    ASSERT_TRUE(cvt_str_to_AX25_path("DEST via A B C", &p));
    p.src = addr("SRC-2");
    p.dest.ssid |= AX25_CH_BIT;
    p.src.ssid |= AX25_CH_BIT;

    struct row {
        const char *name;
        bool h[3];
        const char *heard;
    } rows[] = {
        {"stops at the first unrepeated", {true, false, true}, "[via A]"},
        {"first not repeated gives nothing", {false, true, true}, ""},
        {"all repeated", {true, true, true}, "[via A,B,C]"},
        {"two repeated", {true, true, false}, "[via A,B]"},
    };
    for (const auto &r : rows) {
        for (int i = 0; i < 3; ++i)
            p.digis[i].ssid = uint8_t((p.digis[i].ssid & ~AX25_CH_BIT) | (r.h[i] ? AX25_CH_BIT : 0));
        EXPECT_STREQ(cvt_AX25_path_to_heard(&p), r.heard) << r.name;
    }
    ax25_path none = {};
    ASSERT_TRUE(cvt_str_to_AX25_path("DEST", &none));
    EXPECT_STREQ(cvt_AX25_path_to_heard(&none), "");

    ax25_path out;
    std::memset(&out, 0x55, sizeof out);
    reverse_AX25_path(&out, &p);
    EXPECT_TRUE(equal_AX25_addrs(&out.dest, &p.src));
    EXPECT_TRUE(equal_AX25_addrs(&out.src, &p.dest));
    EXPECT_EQ(out.dest.ssid & AX25_CH_BIT, 0);
    EXPECT_EQ(out.src.ssid & AX25_CH_BIT, 0);
    ASSERT_EQ(out.n_digis, 3);
    const char *names[] = {"C", "B", "A"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(cvt_AX25_addr_to_str(&out.digis[i]), names[i]);
        EXPECT_EQ(out.digis[i].ssid & AX25_CH_BIT, 0) << i;
        EXPECT_EQ(out.digis[i].ssid & AX25_RESERVED_BITS, AX25_RESERVED_BITS) << "other bits kept";
    }
}

TEST(Frames, TypeAndCommandResponse)
{
    struct row {
        uint8_t control;
        uint8_t type;
    } rows[] = {
        {0x3F, FRAME_SABM},  // SABM with P
        {0x73, FRAME_UA},    // UA with F
        {0xB1, FRAME_RR},    // RR, N(R) 5, P/F
        {0x10, FRAME_I},     // I frame
        {0xFE, FRAME_I},     // any even control byte
        {0x03, FRAME_UI},
        {0x1F, FRAME_DM},
        {0x53, FRAME_DISC},
        {0x97, FRAME_FRMR},
        {0xA5, FRAME_RNR},
        {0x49, FRAME_REJ},
        {0x0D, 0x0D},        // unknown S frame
    };
    for (const auto &r : rows)
        EXPECT_EQ(frame_type(r.control), r.type) << std::hex << int(r.control);

    uint8_t frame[16] = {};
    struct cr {
        uint8_t d, s, expect;
    } crs[] = {
        {0x80, 0x00, CMD_RESP_COMMAND},
        {0x00, 0x80, CMD_RESP_RESPONSE},
        {0x80, 0x80, CMD_RESP_NONE},
        {0x00, 0x00, CMD_RESP_NONE},
    };
    for (const auto &c : crs) {
        frame[6] = uint8_t(0x60 | c.d);
        frame[13] = uint8_t(0x61 | c.s);
        EXPECT_EQ(command_or_response(frame, sizeof frame), c.expect);
    }
    EXPECT_EQ(command_or_response(frame, 13), CMD_RESP_NONE) << "too short to classify";
}
