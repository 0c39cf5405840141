// Remote station services: what a station connected to one of the sessions
// may ask for with a line that begins with two backslashes (help, the heard
// lists, version, time, disconnect, a mailbox, a directory listing and the
// typing of a text file), and the mailbox that captures its data.
//
// Owns the command table `rcmds`, the help text, the four mailboxes and the
// replies. The link layer's events call in: deliver_info takes the
// information of a link (shown, and a command line or data to capture), a
// link that ends or is closed closes its mailbox.
// Replies are shown in the session window in the tx_info colour and queued
// on the link. The poll pass closes mailboxes idle for ten minutes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// One command word and its handler.
struct remote_command_entry {
    const char *word;
    void (*handler)(int session, char *argument);
};

// The command table, ending with an entry without word.
extern const remote_command_entry rcmds[];
// The help text, one line per entry, ending with an empty entry.
extern const char *const remote_help_lines[];

// A mailbox closes after more than this many milliseconds without data.
constexpr int MAILBOX_GAP_MINUTES = 10;
constexpr int32_t MAILBOX_GAP_MS = MAILBOX_GAP_MINUTES * 60 * 1000;
// Capture files VM_MAIL.000 .. VM_MAIL.099.
constexpr int MAILBOX_FILES = 100;

struct mailbox_record {
    std::FILE *file;        // open capture file, or nullptr when closed
    int32_t last_activity;  // run time (ms) of opening or the last write
    std::string path;       // capture file path; its last three characters number it
};

extern mailbox_record mailboxes[4];

// Runs one command line of a connected station; `text` is the line after its
// two backslashes, NUL-terminated, line ends as line feeds.
void remote_command(int session, char *text);
// Formats a reply (below 256 bytes), shows it in the session window in the
// tx_info colour and queues it on the link when the link is connected.
void printf_across_link(int session, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Shows `length` bytes as they are (NUL bytes included) in the session
// window in the tx_info colour and queues them on the link when connected.
void send_across_link(int session, const char *bytes, uint16_t length);
// Alt-R: the help text on a full screen while the radio side keeps running.
void remote_help_screen();

// Sets every session's capture path to VM_MAIL.000 beside `first_path`.
void init_mailboxes(const std::string &first_path);
// Opens a new capture file for the session; 1 when one is open afterwards.
int get_mailbox_file(int session);
// Captures received information (line ends as line feeds) into the
// session's mailbox when one is open.
void mailbox_capture(int session, const char *bytes, uint16_t length);
// Closes the session's mailbox when it is open; a text (or nullptr for none)
// also tells the remote station.
void close_mail(int session, const char *text);
// Information from a link's peer, in sequence: shown in the session window,
// then a command line (two backslashes first) goes to the interpreter and
// anything else to the mailbox. The bytes are given back as they came.
void deliver_info(int session, uint8_t *bytes, uint16_t length);
// Closes every mailbox idle for more than ten minutes (the poll's last step).
void check_mailbox_timeouts();
// 1 when `letter` may be reached by remote stations: allowed by
// remote_drives and mapped to a host directory.
int drive_allowed(char letter);

// Handlers of the command table.
void remote_help(int session, char *argument);
void remote_stations(int session, char *argument);
void remote_nodes(int session, char *argument);
void remote_version(int session, char *argument);
void remote_time(int session, char *argument);
void remote_bye(int session, char *argument);
void remote_mail(int session, char *argument);
void remote_dir(int session, char *argument);
void remote_type(int session, char *argument);
