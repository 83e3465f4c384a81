// The HTTP layer's streamed bodies: a client that leaves while its body
// has nothing to send (the scanner calibrating, a carriage pausing) is
// seen while the body waits, not when its next bytes come minutes later,
// and the body is let go (for a document: the job cancelled, the scanner
// freed).
#include "escl/HttpServer.h"
#include "support/HttpClient.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A first chunk, then nothing: a scanner that went silent (for a few
// seconds, after which the body ends failed, so that a server that does
// not look after its client fails the test instead of hanging it).
class SilentAfterHello : public escl::BodySource {
public:
    explicit SilentAfterHello(std::atomic<bool>& released) : m_released(released) {}
    ~SilentAfterHello() override { m_released = true; }
    long Read(char* out, size_t max, std::chrono::milliseconds wait) override {
        if (!m_said && max >= 5) {
            m_said = true;
            std::copy_n("hello", 5, out);
            return 5;
        }
        if (Clock::now() > m_giveUp)
            return -1;
        std::this_thread::sleep_for(wait);
        return kNothingYet;
    }

private:
    std::atomic<bool>& m_released;
    bool m_said = false;
    const Clock::time_point m_giveUp = Clock::now() + std::chrono::seconds(8);
};

TEST(HttpServer, ClientLeavingWhileTheBodyWaitsEndsTheBody) {
    const struct {
        const char* what;
        bool reset; // an abortive close (RST) instead of an orderly one (FIN)
    } cases[] = {{"closes", false}, {"resets", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> released{false};
        escl::HttpServer server;
        int port = 0;
        std::string error;
        for (int attempt = 0; attempt < 5 && !port; ++attempt) {
            const int p = testsupport::FreeTcpPort();
            if (server.Start(
                    "127.0.0.1", uint16_t(p), escl::HttpLimits{},
                    [&](const escl::HttpRequest&) {
                        escl::HttpResponse r;
                        r.stream = std::make_unique<SilentAfterHello>(released);
                        return r;
                    },
                    nullptr, error))
                port = p;
        }
        ASSERT_NE(port, 0) << error;
        testsupport::HttpConnection client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.SendRequest("GET", "/document"));
        testsupport::HttpAnswer a;
        ASSERT_TRUE(client.ReadHead(a));
        EXPECT_EQ(a.status, 200);
        client.ReadBody(a, 5);
        EXPECT_EQ(a.body, "hello");
        EXPECT_FALSE(a.complete);
        EXPECT_FALSE(released);
        if (c.reset) {
            const linger abort{1, 0};
            ASSERT_EQ(setsockopt(client.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
        }
        client.Close();
        // Checked every tenth of a second; without the check the body
        // would wait for bytes that never come (the connection's time-out
        // is a minute).
        const auto end = Clock::now() + std::chrono::seconds(3);
        while (!released && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(released);
        server.Stop();
    }
}

} // namespace
