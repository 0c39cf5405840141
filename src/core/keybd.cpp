// Keyboard queue, key waits and macro text conversion.
#include "core/keybd.h"

#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/terminal.h"

key_ring key_queue;

namespace {

// How long a key wait without idle work blocks on the terminal per attempt.
constexpr int KEY_WAIT_MS = 20;

// ASCII upper case, whatever the locale says about the upper half.
char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// A to Z in either case.
bool is_ascii_letter(char c)
{
    char u = ascii_upper(c);
    return u >= 'A' && u <= 'Z';
}

// True at the end of a macro text: NUL or line feed.
bool text_ends(char c) { return c == '\0' || c == '\n'; }

// The letter whose Alt key is `code`, or 0.
char alt_letter(uint16_t code)
{
    for (int i = 0; i < 26; ++i)
        if (alt_key_codes[i] == code)
            return char('A' + i);
    return '\0';
}

} // namespace

void put_key(uint16_t code)
{
    if (code == 0)
        return;
    uint16_t was = key_queue.write_index;
    key_queue.codes[was] = code;
    key_queue.write_index = uint16_t((was + 1) % KEY_QUEUE_SIZE);
    if (key_queue.write_index == key_queue.read_index)
        key_queue.write_index = was;
}

void poll_bios_keyboard()
{
    if (!bios_key_waiting())
        return;
    uint16_t word = bios_read_key();
    uint16_t ascii = word & 0xFF;
    put_key(ascii ? ascii : word);
}

uint16_t accept_key()
{
    poll_bios_keyboard();
    if (key_queue.read_index == key_queue.write_index)
        return 0;
    uint16_t code = key_queue.codes[key_queue.read_index];
    key_queue.read_index = uint16_t((key_queue.read_index + 1) % KEY_QUEUE_SIZE);
    return code;
}

int key_pressed()
{
    poll_bios_keyboard();
    return key_queue.read_index != key_queue.write_index;
}

void add_keystrokes(const uint16_t *list)
{
    for (; *list; ++list)
        put_key(*list);
}

// Between attempts: a stop request ends the program; otherwise the idle work
// runs and the screen follows it, or the wait blocks briefly on the terminal
// so that it does not burn a processor.
uint16_t get_key(void (*idle)())
{
    for (;;) {
        uint16_t code = accept_key();
        if (code)
            return code;
        host_check_stop();
        if (idle) {
            idle();
            terminal_refresh(false);
        } else {
            terminal_wait_for_input(KEY_WAIT_MS);
        }
    }
}

uint16_t get_specific_keys(void (*idle)(), const uint16_t *list)
{
    for (;;) {
        uint16_t code = get_key(idle);
        if (!list)
            return code;
        for (const uint16_t *p = list; *p; ++p)
            if (*p == code)
                return code;
    }
}

int convert_string_to_keys(uint16_t *codes, const char *text)
{
    int result = 1;
    while (!text_ends(*text)) {
        char c = *text++;
        uint16_t code;
        if (c == '^') {
            char n = *text;
            if (text_ends(n)) {
                result = 0;
                break;
            }
            ++text;
            if (n == '^') {
                code = '^';
            } else {
                uint8_t control = uint8_t(ascii_upper(n) - 0x40);
                if (control > 0x20) {
                    result = 0;
                    break;
                }
                code = control;
            }
        } else if (c == '~') {
            char n = *text;
            if (n != '~' && !is_ascii_letter(n)) {
                result = 0;
                break;
            }
            ++text;
            code = n == '~' ? uint16_t('~') : alt_key_codes[ascii_upper(n) - 'A'];
        } else {
            code = uint8_t(c);
        }
        *codes++ = code;
    }
    *codes = 0;
    return result;
}

char *convert_keys_to_string(const uint16_t *codes, char *text)
{
    char *out = text;
    for (int counted = 0; *codes && counted < MACRO_TEXT_KEYS; ++codes) {
        uint16_t code = *codes;
        ++counted;
        if (code > 0xFF) {
            char letter = alt_letter(code);
            *out++ = '~';
            *out++ = letter ? letter : '?';
        } else if (code < 0x20) {
            *out++ = '^';
            *out++ = char(code + 0x40);
        } else if (code == '^' || code == '~') {
            *out++ = char(code);
            *out++ = char(code);
            ++counted;
        } else {
            *out++ = char(code);
        }
    }
    *out = '\0';
    return text;
}
