// The remote command interpreter and the mailbox: the command table with
// its spellings, the refusals, the replies as they go on the link and as
// the session window shows them, and the capture files with their names,
// contents and every way a mailbox closes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sys/resource.h>
#include <csignal>

#include "remote/remote_fixture.h"

namespace {

std::string help_text()
{
    std::string text;
    for (const char *const *line = remote_help_lines; **line; ++line)
        text += *line;
    return text;
}

} // namespace

TEST_F(remote_test, CommandWordsAndTheirReplies)
{
    const std::string help = help_text();
    ASSERT_EQ(std::count(help.begin(), help.end(), '\n'), 13);
    ASSERT_EQ(help.substr(0, help.find('\n') + 1), "Available Velmorix remote commands (all must be proceeded with \\\\):\n");
    const std::string invalid = ">> Invalid command.\n";
    struct row {
        const char *command;
        std::string reply;
    } rows[] = {
        {"HELP", help},                            // upper case
        {"help", help},                            // lower case
        {"Help", help},                            // mixed
        {"?", help},                               // the short form
        {"HELP me please", help},                  // arguments are ignored
        {"h", invalid},                            // no such abbreviation
        {"", invalid},                             // only the two backslashes
        {"   ", invalid},                          // nothing but blanks
        {"helpme", invalid},                       // a longer word is another word
        {"V", ">> Velmorix version 1.7.\n"},       // version, short
        {"version", ">> Velmorix version 1.7.\n"}, // and long
        {"J", "No stations have been heard.\n"},   // lists, empty
        {"N", "No nodes have been heard.\n"},
        {"stationsXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", invalid},  // a long word is cut, never matched
    };
    for (const row &r : rows)
        EXPECT_EQ(ask(r.command), r.reply) << "\\\\" << r.command;
}

TEST_F(remote_test, TimeRepliesWithTheLocalDateAndTime)
{
    const std::regex ctime_reply(">> [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
    for (const char *command : {"TIME", "time", "time,x", "TIME now"})
        EXPECT_TRUE(std::regex_match(ask(command), ctime_reply)) << command;
}

TEST_F(remote_test, RepliesAreShownInTheSessionWindowAsSent)
{
    forget_stored_lines(0);
    std::string sent = ask("V");
    EXPECT_EQ(stored_text(0), "\\\\V\n" + sent) << "the command as received, then the reply";
    // The reply's colour is the session's tx_info slot.
    line_record *reply_line = sb_head[0]->next;
    ASSERT_NE(reply_line, nullptr);
    EXPECT_EQ(reply_line->attr, cfg.session_colors[0][COLOR_TX_INFO]);
}

TEST_F(remote_test, WithRemoteCommandsOffOnlyByeWorks)
{
    cfg.remote_commands_allowed = 0;
    for (const char *command : {"HELP", "V", "TIME", "J", "N", "M", "DIR", "TYPE X"})
        EXPECT_EQ(ask(command), ">> Invalid command.\n") << command;
    EXPECT_FALSE(mailboxes[0].file) << "no mailbox was opened";
    EXPECT_EQ(ask("B"), "");
    EXPECT_EQ(AX25_control[0].state, LINK_DISCONNECTING) << "BYE asks for the disconnect";
}

TEST_F(remote_test, ByeDisconnects)
{
    for (const char *command : {"BYE", "b"}) {
        fresh_links();
        connect_out(0);
        EXPECT_EQ(ask(command), "") << command;
        EXPECT_EQ(AX25_control[0].state, LINK_DISCONNECTING) << command;
    }
}

TEST_F(remote_test, MailboxCapturesTheLinesThatFollow)
{
    std::string opened = ask("M");
    EXPECT_EQ(opened, ">> Data being captured to VM_MAIL.000.  Send \"\\\\M\" command again when done.\n"
                      ">> Mailbox will be closed on disconnect or if there is a 10 minute gap in data.\n");
    deliver(0, "Hello\r");
    deliver(0, "second line\rthird ");
    deliver(0, "line\r");
    // Command lines are refused, never captured; BYE too, and the link stays up.
    for (const char *command : {"DIR", "HELP", "BYE", "B"})
        EXPECT_EQ(ask(command), ">> Cannot issue remote commands while in mailbox.\n") << command;
    EXPECT_TRUE(connected(0));
    EXPECT_EQ(ask("mail"), ">> THANK YOU.  Closed mail - saved as VM_MAIL.000.\n");
    EXPECT_FALSE(mailboxes[0].file);
    EXPECT_EQ(file_contents(station.file("VM_MAIL.000")), "Hello\nsecond line\nthird line\n");
    deliver(0, "after the mailbox\r");
    EXPECT_EQ(file_contents(station.file("VM_MAIL.000")), "Hello\nsecond line\nthird line\n")
        << "nothing is captured once it is closed";
}

TEST_F(remote_test, MailboxNamesAreNeverReused)
{
    write_file_text(station.file("VM_MAIL.000"), "old 0\n");
    write_file_text(station.file("VM_MAIL.001"), "old 1\n");
    EXPECT_NE(ask("M").find("VM_MAIL.002"), std::string::npos);
    // The second session captures at the same time into the next free name.
    connect_out(1);
    EXPECT_NE(ask("M", 1).find("VM_MAIL.003"), std::string::npos);
    deliver(0, "zero\r");
    deliver(1, "one\r");
    ask("M", 0);
    ask("M", 1);
    EXPECT_EQ(file_contents(station.file("VM_MAIL.000")), "old 0\n");
    EXPECT_EQ(file_contents(station.file("VM_MAIL.001")), "old 1\n");
    EXPECT_EQ(file_contents(station.file("VM_MAIL.002")), "zero\n");
    EXPECT_EQ(file_contents(station.file("VM_MAIL.003")), "one\n");
}

TEST_F(remote_test, MailboxFullWhenAllHundredNamesAreTaken)
{
    for (int i = 0; i < MAILBOX_FILES; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "VM_MAIL.%03d", i);
        write_file_text(station.file(name), "");
    }
    EXPECT_EQ(ask("M"), ">> Sorry - No room in mailbox!\n");
    EXPECT_FALSE(mailboxes[0].file);
    EXPECT_FALSE(file_exists(station.file("VM_MAIL.100")));
}

TEST_F(remote_test, DisconnectClosesTheMailboxSilently)
{
    ask("M");
    deliver(0, "partial message\r");
    close_AX25_link(0);
    EXPECT_FALSE(mailboxes[0].file);
    EXPECT_EQ(replies(), "") << "no reply on a disconnect";
    EXPECT_EQ(file_contents(station.file("VM_MAIL.000")), "partial message\n");

    fresh_links();
    connect_out(0);
    ask("M");
    // The link check goes unanswered until the retries are used up.
    cfg.max_retries = 1;
    for (int i = 0; i < 4 && AX25_control[0].state != LINK_DISCONNECTED; ++i) {
        const link_control &l = AX25_control[0];
        fake_clock_advance_ticks(uint32_t(ticks_until(l.t1_expiry ? l.t1_expiry : l.t3_expiry)));
        poll_pass();
        take_sent(0);  // on the air: T1 holds while its poll still waits
    }
    ASSERT_EQ(AX25_control[0].state, LINK_DISCONNECTED);
    EXPECT_EQ(AX25_control[0].disc_reason, REASON_TIMEOUT);
    EXPECT_FALSE(mailboxes[0].file) << "a link lost on retries closes it too";
}

TEST_F(remote_test, MailboxClosesAfterTenMinutesWithoutData)
{
    ask("M");
    fake_clock_advance_ns(300000ull * 1000000ull);
    deliver(0, "keeps it open\r");  // activity restarts the gap
    fake_clock_advance_ns(600000ull * 1000000ull);
    check_mailbox_timeouts();
    ASSERT_TRUE(mailboxes[0].file) << "exactly 600 000 ms keeps it open";
    EXPECT_EQ(replies(), "");
    fake_clock_advance_ns(1000000ull);
    check_mailbox_timeouts();
    EXPECT_FALSE(mailboxes[0].file) << "600 001 ms closes it";
    EXPECT_EQ(replies(), ">> TIMEOUT.  Closed mail - saved as VM_MAIL.000.\n");
    EXPECT_EQ(file_contents(station.file("VM_MAIL.000")), "keeps it open\n");
}

TEST_F(remote_test, FailedWriteClosesTheMailboxWithAReply)
{
    ask("M");
    deliver(0, "fits\r");
    // A file-size limit below what follows: the write fails, it is not a signal.
    {
        file_size_limit limit(8);
        deliver(0, "this line does not fit\r");
    }
    EXPECT_FALSE(mailboxes[0].file);
    EXPECT_EQ(replies(), ">> Error saving mail to VM_MAIL.000!  Mailbox closed.\n");
}
