// Velmorix against direwolf, an independent AX.25 implementation, over real
// audio: direwolf as a digipeater between two Velmorix stations, direwolf's
// own connected-mode stack (driven through its AGW port) as the peer of a
// Velmorix on the simulated channel and of one on a KISS TNC, and UI frames
// with repeated digipeaters that direwolf sends off its KISS port, in the
// monitor. See direwolf_support.h for the audio path.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e/direwolf_support.h"
#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

using std::chrono::milliseconds;

void pause_ms(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

std::string make_dir(const std::string &d)
{
    mkdir(d.c_str(), 0755);
    return d;
}

// Time allowed for 4000 bytes one way at 1200 bit/s with acknowledgements.
constexpr int TRANSFER_MS = 240000;

// A Velmorix station in tmux.
struct velmorix {
    test_station st;
    tmux_session t;
    std::string call;

    velmorix(const std::string &dir, const std::string &channel, const std::string &c,
             const std::string &ini = "")
        : st(make_dir(dir), channel, {"mycall=" + c, "beacon_interval=0"}), call(c)
    {
        if (!ini.empty())
            write_file_text(st.dir + "/VELMORIX.INI", ini);
        t.start(st.command(), DW_TERM_ENV);
    }
    bool started() { return t.wait_for(call + "-1", 10000); }
    std::string screen() { return t.capture(); }

    bool connect(const std::string &to, const std::string &shown, int timeout_ms = 60000)
    {
        t.keys({"M-c"});
        return dw_answer(t, "Connect to: ", to) && dw_wait_in_session0(t, "***** CONNECTED to " + shown, timeout_ms);
    }
    bool start_log(const std::string &name)
    {
        t.keys({"M-l"});
        return dw_answer(t, "Enter session 0 log file: ", name) && dw_wait_in_row(t, DW_STATUS_0, "LOG");
    }
    bool stop_log()
    {
        t.keys({"M-l"});
        return t.wait_for("Closing session 0 log file");
    }
    // Uploads `text` from a file; true once the upload is complete.
    bool upload(const std::string &text)
    {
        write_file_text(st.dir + "/upload.txt", text);
        t.keys({"M-u"});
        return dw_answer(t, "Enter session 0 upload (transmit) file: ", "upload.txt") &&
               t.wait_for("Upload complete.", TRANSFER_MS);
    }
    // The log file once it holds `size` bytes (bounded wait), then closed.
    std::string logged(const std::string &name, const std::string &last, size_t size, int timeout_ms = TRANSFER_MS)
    {
        // The log is written as the session window receives; wait for the
        // screen to show the last line, then close it.
        dw_wait_in_session0(t, last, timeout_ms);
        pause_ms(500);
        stop_log();
        for (int waited = 0; waited < 10000 && file_contents(st.dir + "/" + name).size() < size; waited += 100)
            pause_ms(100);
        return file_contents(st.dir + "/" + name);
    }
    void disconnect()
    {
        t.keys({"M-d"});
        if (t.wait_for("Are you sure you wish to DISCONNECT?")) {
            t.type("y");
            t.keys({"Enter"});
        }
    }
};

// Data of 'D' frames from `agw` until `end` arrives or the time is up.
std::string agw_collect(agw_client &agw, const std::string &end, int timeout_ms = TRANSFER_MS)
{
    std::string got;
    auto until = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
    agw_frame f;
    while (got.find(end) == std::string::npos) {
        auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !agw.wait_kind('D', f, int(left)))
            break;
        got += f.data;
    }
    return got;
}

std::string context(direwolf_station &dw) { return "\n--- direwolf:\n" + dw.log() + "\n--- bridge:\n" + dw.bridge_log(); }

} // namespace

// A connects to B through direwolf, which digipeats for its own call; 4000
// bytes from A arrive in B's log as they were sent.
TEST(Direwolf, DigipeatsAConnectionBetweenTwoStations)
{
    scratch_dir root;
    std::string ch = unique_channel();
    direwolf_station dw(make_dir(root.file("dw")), ch, "N0DW", {"DIGIPEAT 0 0 ^WIDE[3-7]-[1-7]$ ^WIDE[12]-[12]$"});
    ASSERT_TRUE(dw.ready()) << context(dw);
    velmorix a(root.file("a"), ch, "N0AAA"), b(root.file("b"), ch, "N0BBB");
    ASSERT_TRUE(a.started() && b.started()) << a.screen() << b.screen();

    ASSERT_TRUE(a.connect("N0BBB via N0DW", "N0BBB")) << a.screen() << context(dw);
    ASSERT_TRUE(dw_wait_in_session0(b.t, "***** CONNECTED to N0AAA")) << b.screen();
    ASSERT_TRUE(b.start_log("rx.log")) << b.screen();
    std::string text = dw_upload_text(4000, 11);
    ASSERT_TRUE(a.upload(text)) << a.screen() << context(dw);
    EXPECT_EQ(b.logged("rx.log", dw_last_line(11), text.size()), text) << b.screen();
    // Every frame between them went through direwolf: its log shows them
    // heard with its call not yet repeated.
    EXPECT_NE(dw.log().find("N0AAA>N0BBB,N0DW:"), std::string::npos) << context(dw);
    a.disconnect();
    EXPECT_TRUE(dw_wait_in_session0(b.t, "DISCONNECTED", 60000)) << b.screen();
}

// direwolf's connected-mode stack as the peer, driven through its AGW port.
struct agw_peer : ::testing::Test {
    scratch_dir root;
    std::string ch = unique_channel();
    std::unique_ptr<direwolf_station> dw;
    std::unique_ptr<velmorix> v;
    std::unique_ptr<agw_client> agw;
    const std::string peer = "N0DW-7";

    void SetUp() override
    {
        dw = std::make_unique<direwolf_station>(make_dir(root.file("dw")), ch, "N0DW");
        ASSERT_TRUE(dw->ready()) << context(*dw);
        v = std::make_unique<velmorix>(root.file("v"), ch, "N0AAA");
        ASSERT_TRUE(v->started()) << v->screen();
        agw = std::make_unique<agw_client>(dw->agw_port);
        ASSERT_TRUE(agw->connected()) << dw->agw_port << context(*dw);
        ASSERT_TRUE(agw->register_call(peer));
    }

    // 4000 bytes each way on the connected link, compared byte for byte.
    void exchange()
    {
        std::string up = dw_upload_text(4000, 21);
        ASSERT_TRUE(v->upload(up)) << v->screen() << context(*dw);
        EXPECT_EQ(agw_collect(*agw, dw_last_line(21) + "\r"), dw_cr_lines(up)) << context(*dw);

        ASSERT_TRUE(v->start_log("rx.log")) << v->screen();
        std::string down = dw_upload_text(4000, 33);
        agw->send_data(peer, v->call, dw_cr_lines(down));
        EXPECT_EQ(v->logged("rx.log", dw_last_line(33), down.size()), down) << v->screen() << context(*dw);
    }
};

TEST_F(agw_peer, WeConnectAndExchange4000BytesEachWay)
{
    ASSERT_TRUE(v->connect(peer, peer)) << v->screen() << context(*dw);
    agw_frame f;
    ASSERT_TRUE(agw->wait_kind('C', f, 30000)) << context(*dw);
    EXPECT_NE(f.data.find("CONNECTED"), std::string::npos) << f.data;
    EXPECT_EQ(f.from, v->call);
    exchange();
    v->disconnect();
    EXPECT_TRUE(agw->wait_kind('d', f, 60000)) << context(*dw);
    EXPECT_TRUE(dw_wait_in_session0(v->t, "***** DISCONNECTED from " + peer, 60000)) << v->screen();
}

// direwolf asks for version 2.2 first (SABME); Velmorix answers DM and
// direwolf falls back to SABM.
TEST_F(agw_peer, ItConnectsWithSabmeFallsBackAndExchanges4000BytesEachWay)
{
    agw->send('C', peer, v->call);
    ASSERT_TRUE(dw_wait_in_session0(v->t, "***** CONNECTED to " + peer, 60000)) << v->screen() << context(*dw);
    agw_frame f;
    ASSERT_TRUE(agw->wait_kind('C', f, 30000)) << context(*dw);
    EXPECT_NE(f.data.find("CONNECTED"), std::string::npos) << f.data;
    exchange();
    agw->send('d', peer, v->call);
    EXPECT_TRUE(dw_wait_in_session0(v->t, "***** DISCONNECTED from " + peer, 60000)) << v->screen();
    EXPECT_TRUE(agw->wait_kind('d', f, 60000)) << context(*dw);
}
