// velmorix-cfg: showing and setting fields of a configuration file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

run_result cfg_tool(const std::vector<std::string> &args, const std::string &cwd)
{
    std::vector<std::string> argv{VELMORIX_CFG_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd);
}

std::map<std::string, std::string> fields_of(const std::string &show_output)
{
    std::map<std::string, std::string> m;
    std::istringstream in(show_output);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

} // namespace

TEST(ConfigTool, SetCreatesTheFileAndShowPrintsEveryField)
{
    scratch_dir dir;
    run_result r = cfg_tool({"set", "S.CFG", "mycall=n0aaa-14", "n_sessions=4",
                             "beacon_message=On the air", "function_key.1=~CN0BBB^M",
                             "tx_port=0x2F8", "tx_bit=0x04", "sound_on=no", "remote_drives=acz",
                             "session_colors.1.highlight=0x4E", "ack_timeout=010"},
                            dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file_bytes(dir.file("S.CFG")).size(), 1947u);
    run_result s = cfg_tool({"show", "S.CFG"}, dir.path);
    ASSERT_EQ(s.status, 0) << s.err;
    auto f = fields_of(s.out);
    std::map<std::string, std::string> expect = {
        {"mycall", "N0AAA-14"},          {"my_calls.1", "N0AAA-15"},
        {"my_calls.2", "N0AAA"},         {"my_calls.3", "N0AAA-1"},
        {"n_sessions", "4"},             {"beacon_message", "On the air"},
        {"beacon_path", "BEACON"},       {"function_key.1", "~CN0BBB^M"},
        {"function_key.2", ""},          {"tx_port", "0x2F8"},
        {"tx_bit", "0x04"},              {"ptt_port", "0x378"},
        {"sound_on", "NO"},              {"log_connects", "YES"},
        {"remote_drives", "ACZ"},        {"session_colors.1.highlight", "0x4E"},
        {"session_colors.0.input_line", "0x2F"}, {"ack_timeout", "8"},
        {"display_unconnected.3.show_others", "YES"}, {"init_value", "0x00"},
        {"header", "Velmorix BINARY configuration file."},
    };
    for (const auto &[name, value] : expect)
        EXPECT_EQ(f[name], value) << name;
    EXPECT_EQ(s.out.substr(0, 7), "header=") << "record order";
    EXPECT_EQ(s.out.substr(s.out.size() - 16), "init_value=0x00\n") << "record order";
}

TEST(ConfigTool, RefusedValuesLeaveTheFileUntouched)
{
    struct row {
        const char *assignment;
        const char *err;
    } rows[] = {
        {"colour=1", "velmorix-cfg: unknown field 'colour'\n"},
        {"tx_start_flags=1", "velmorix-cfg: tx_start_flags: Value 1 (0x01) is out of range. The range is 2 - 500.\n"},
        {"beacon_interval=70000", "velmorix-cfg: beacon_interval: Value 70000 (0x11170) is out of range. The range is 0 - 65535.\n"},
        {"tx_port=0x800", "velmorix-cfg: tx_port: Value 2048 (0x800) is out of range. The range is 0x01 - 0x7FF.\n"},
        {"session_colors.0.rx_info=0", "velmorix-cfg: session_colors.0.rx_info: Value 0 (0x00) is out of range. The range is 0x01 - 0x7F.\n"},
        {"max_retries=12x", "velmorix-cfg: max_retries: not a number (leading 0x implies HEX, leading 0 implies OCTAL)\n"},
        {"max_retries=09", "velmorix-cfg: max_retries: not a number (leading 0x implies HEX, leading 0 implies OCTAL)\n"},
        {"mycall=TOOLONGCALL", "velmorix-cfg: mycall: Invalid call sign.\n"},
        // Not call signs: each would be stored and sent as it stands.
        {"mycall=\x1b[2J", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"mycall=N0\x01" "AB", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"mycall= ", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"mycall= N0AAA", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"mycall=N0 AA", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"mycall=-0", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"mycall=*", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"mycall=N0AA*", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"mycall=,", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"mycall=a-b", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"mycall=N0AAA-", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"mycall=N0AAA-16", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"mycall=N0AAA-1x", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"mycall=N0AAA--1", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"mycall=N\xc3\xa9" "AA", "velmorix-cfg: mycall: Invalid call sign.\n"},
        {"beacon_path=CQ RELAY", "velmorix-cfg: beacon_path: Invalid path.\n"},
        {"function_key.3=^1", "velmorix-cfg: function_key.3: Invalid string.\n"},
        {"remote_drives=C:", "velmorix-cfg: remote_drives: Only drives A-Z are allowed\n"},
        {"sound_on=maybe", "velmorix-cfg: sound_on: must be YES or NO\n"},
        {"my_calls.2=N0CALL", "velmorix-cfg: my_calls.2: is not editable\n"},
        {"n_sessions", "velmorix-cfg: 'n_sessions': expected name=value\n"},
    };
    scratch_dir dir;
    ASSERT_EQ(cfg_tool({"set", "S.CFG", "mycall=N0AAA"}, dir.path).status, 0);
    auto before = read_file_bytes(dir.file("S.CFG"));
    for (const auto &r : rows) {
        run_result res = cfg_tool({"set", "S.CFG", "n_sessions=3", r.assignment}, dir.path);
        EXPECT_NE(res.status, 0) << r.assignment;
        EXPECT_EQ(res.err, r.err) << r.assignment;
        EXPECT_EQ(read_file_bytes(dir.file("S.CFG")), before) << r.assignment;
        run_result fresh = cfg_tool({"set", "NEW.CFG", r.assignment}, dir.path);
        EXPECT_FALSE(file_exists(dir.file("NEW.CFG"))) << r.assignment << ": nothing created";
    }
}

TEST(ConfigTool, WelcomeLinesAreTidiedAsTheEditorDoes)
{
    scratch_dir dir;
    ASSERT_EQ(cfg_tool({"set", "S.CFG", "welcome_line.1=Hello", "welcome_line.3=Bye"}, dir.path).status, 0);
    auto f = fields_of(cfg_tool({"show", "S.CFG"}, dir.path).out);
    EXPECT_EQ(f["n_welcome_lines"], "3");
    auto b = read_file_bytes(dir.file("S.CFG"));
    ASSERT_EQ(b.size(), 1947u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[1436])), "Hello\n");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[1436 + 76])), "\n") << "empty line before the last";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[1436 + 152])), "Bye\n");
    ASSERT_EQ(cfg_tool({"set", "S.CFG", "welcome_line.3=", "welcome_line.2=", "welcome_line.1="}, dir.path).status, 0);
    EXPECT_EQ(fields_of(cfg_tool({"show", "S.CFG"}, dir.path).out)["n_welcome_lines"], "0");
}

TEST(ConfigTool, ShowRefusesWhatIsNotAConfiguration)
{
    scratch_dir dir;
    write_file_text(dir.file("junk"), "junk");
    run_result r = cfg_tool({"show", "junk"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmorix-cfg: junk: not a Velmorix configuration file\n");
    EXPECT_EQ(cfg_tool({"set", "junk", "n_sessions=1"}, dir.path).status, 1);
    EXPECT_EQ(read_file_bytes(dir.file("junk")).size(), 4u);
    EXPECT_EQ(cfg_tool({"show", "absent"}, dir.path).status, 1);
    EXPECT_EQ(cfg_tool({}, dir.path).status, 2);
}

// Call bytes that a file holds, however they got there, are shown escaped.
TEST(ConfigTool, ShowEscapesStoredCallBytes)
{
    scratch_dir dir;
    ASSERT_EQ(cfg_tool({"set", "S.CFG", "mycall=N0AAA-3"}, dir.path).status, 0);
    auto bytes = read_file_bytes(dir.file("S.CFG"));
    // The station's own call comes first of the four session calls.
    const unsigned char shifted[] = {'N' << 1, '0' << 1, 'A' << 1, 'A' << 1, 'A' << 1};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(shifted), std::end(shifted));
    ASSERT_NE(at, bytes.end());
    at[1] = 0x1B << 1;  // ESC
    at[2] = '\\' << 1;
    at[3] = 0x07 << 1;  // BEL
    write_file_bytes(dir.file("S.CFG"), bytes);
    run_result r = cfg_tool({"show", "S.CFG"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fields_of(r.out)["mycall"], "N\\x1B\\\\\\x07A-3");
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\x07'), std::string::npos);
}
