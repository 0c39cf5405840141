// Fixture for the remote services: a station whose session 0 is connected
// to a peer, command lines and data delivered as in-sequence information
// arrives, and the replies read back from the link's data queue (line
// ends as line feeds again) and from the session window's text.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "ax25/link_fixture.h"
#include "platform/host.h"
#include "remote/remote.h"

// The whole file as text ("" when it cannot be read).
inline std::string file_contents(const std::string &path)
{
    std::vector<unsigned char> bytes = read_file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

class remote_test : public link_test {
protected:
    void SetUp() override
    {
        link_test::SetUp();
        host = host_settings();
        host.drive['C' - 'A'] = station.path;
        init_mailboxes(station.file("VM_MAIL.000"));
        connect_out(0);
    }

    void TearDown() override
    {
        for (int s = 0; s < 4; ++s)
            close_mail(s, nullptr);
        link_test::TearDown();
    }

    // Delivers a line of information from the peer (carriage returns as on the air).
    void deliver(int s, const std::string &text)
    {
        std::string bytes = text;
        deliver_info(s, reinterpret_cast<uint8_t *>(bytes.data()), uint16_t(bytes.size()));
    }

    // Runs a command line (the text after the two backslashes) and returns
    // every reply queued on the link since the last call, line feeds restored.
    std::string ask(const std::string &command, int s = 0)
    {
        deliver(s, "\\\\" + command + "\r");
        return replies(s);
    }

    // The bytes waiting in the link's data queue, oldest first, as line
    // feed text; the queue is emptied.
    std::string replies(int s = 0)
    {
        data_queue &q = AX25_control[s].data_q;
        std::string text;
        for (const data_queue_entry *e = get_data_queue_first(&q); e; e = e->newer)
            text.append(reinterpret_cast<const char *>(e->bytes), e->len);
        initialize_data_queue(&q);
        for (char &c : text)
            if (c == '\r')
                c = '\n';
        return text;
    }
};
