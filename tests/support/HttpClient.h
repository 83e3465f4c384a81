// A small HTTP/1.1 client for the tests of the network service: one
// request per connection, the answer's status, headers and body (chunked
// or sized), and the raw socket for tests that misbehave on purpose (stop
// reading, close mid-transfer, send headers slowly).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <map>
#include <string>

namespace testsupport {

// ReadHead fills status and headers, then ReadBody appends to body and sets complete. When a
// transfer stops halfway, the part already moved into body stays there and complete stays false.
struct HttpAnswer {
    int status = 0;                             // 0: no answer (refused, closed, timed out)
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    bool complete = false; // the body arrived whole (last chunk or its length)
};

// Owns one socket and the bytes received from it but not yet consumed. Call Connect, SendRequest,
// ReadHead and ReadBody in that order: ReadBody picks its framing from the headers ReadHead stored
// and starts with the bytes ReadHead left in the buffer.
class HttpConnection {
public:
    HttpConnection() = default;
    // A copy would hold the same descriptor, and both destructors would close it.
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;
    ~HttpConnection() { Close(); }

    // A colon in the address selects IPv6. Only numeric addresses work, since inet_pton resolves
    // no names.
    bool Connect(int port, const std::string& address = "127.0.0.1") {
        Close();
        sockaddr_storage ss{};
        socklen_t len;
        if (address.find(':') != std::string::npos) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(uint16_t(port));
            if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1)
                return false;
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(uint16_t(port));
            if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1)
                return false;
            len = sizeof *a;
        }
        m_fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            Close();
            return false;
        }
        return true;
    }
    void Close() {
        if (m_fd >= 0)
            close(m_fd);
        // The -1 makes a repeated Close harmless, and the emptied buffer keeps leftovers of one
        // connection out of the next one's answer.
        m_fd = -1;
        m_buffer.clear();
    }
    int Fd() const { return m_fd; }

    bool Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write to
            // a closed connection into an error return instead of a SIGPIPE that would end the
            // test process.
            const ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
    bool SendRequest(const std::string& method, const std::string& path,
                     const std::string& body = "", const std::string& extraHeaders = "") {
        std::string r =
            method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
        // A POST without a body still announces Content-Length: 0.
        if (!body.empty() || method == "POST")
            r +=
                "Content-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        // Each line in extraHeaders must end with its own CRLF; the blank line that closes the
        // head is added here.
        return Send(r + extraHeaders + "\r\n" + body);
    }

    // The status line and headers; false when none came within the time.
    bool ReadHead(HttpAnswer& a, int timeoutMs = 30000) {
        size_t end;
        // The timeout applies to each wait for more data, not to the whole head, so a slow but
        // steady sender can take longer.
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos)
            if (!Fill(timeoutMs))
                return false;
        const std::string head = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 4);
        // Twelve characters are the shortest usable status line: in "HTTP/1.1 200" the code sits
        // at positions 9 to 11.
        if (head.compare(0, 5, "HTTP/") != 0 || head.size() < 12)
            return false;
        a.status = std::stoi(head.substr(9, 3));
        size_t pos = head.find("\r\n");
        // pos stands on the CRLF before the next header line. The last line has no CRLF after it,
        // because head was cut there, so next becomes npos and ends the loop.
        while (pos != std::string::npos) {
            const size_t next = head.find("\r\n", pos + 2);
            const std::string line = head.substr(
                pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char& c : name)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ')
                    ++v;
                // A repeated header keeps its last value.
                a.headers[name] = line.substr(v);
            }
            pos = next;
        }
        return true;
    }

    // At most `limit` bytes of the body (chunked or sized, else to the
    // connection's end).
    void ReadBody(HttpAnswer& a, size_t limit = std::string::npos, int timeoutMs = 60000) {
        const auto te = a.headers.find("transfer-encoding");
        if (te != a.headers.end() && te->second.find("chunked") != std::string::npos) {
            for (;;) {
                size_t eol;
                while ((eol = m_buffer.find("\r\n")) == std::string::npos)
                    if (!Fill(timeoutMs))
                        return;
                // Parsing stops at the first character that is not a hex digit, so "1a;x=1" gives
                // 26.
                const size_t size = std::stoul(m_buffer.substr(0, eol), nullptr, 16);
                if (size == 0) {
                    a.complete = true;
                    return;
                }
                // Waits for size line, data and both CRLFs: for "5\r\nhello\r\n" eol is 1, and 1 +
                // 2 + 5 + 2 = 10 bytes are needed.
                while (m_buffer.size() < eol + 2 + size + 2)
                    if (!Fill(timeoutMs))
                        return;
                a.body.append(m_buffer, eol + 2, size);
                m_buffer.erase(0, eol + 2 + size + 2);
                // Checked after a whole chunk is appended, so a limit of 10 and a chunk of 16
                // leave 16 bytes in body.
                if (a.body.size() >= limit)
                    return;
            }
        }
        const auto cl = a.headers.find("content-length");
        // Without a length, want is npos: reading goes on until the limit, a timeout or the
        // connection's end, and complete stays false.
        const size_t want = cl == a.headers.end() ? std::string::npos : std::stoul(cl->second);
        for (;;) {
            const size_t take = std::min(want - a.body.size(), m_buffer.size());
            a.body.append(m_buffer, 0, take);
            m_buffer.erase(0, take);
            if (a.body.size() == want) {
                a.complete = true;
                return;
            }
            if (a.body.size() >= limit || !Fill(timeoutMs))
                return;
        }
    }

private:
    // Does one wait and one read. Timeout, error and the peer's orderly close all return false, so
    // callers cannot tell them apart.
    bool Fill(int timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buf[65536];
        const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        m_buffer.append(buf, size_t(n));
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
};

// One request on a connection of its own, its whole answer.
inline HttpAnswer HttpRequestOnce(int port, const std::string& method, const std::string& path,
                                  const std::string& body = "") {
    HttpAnswer a;
    HttpConnection c;
    // The chain stops at the first failure, and the answer then still has status 0.
    if (!c.Connect(port) || !c.SendRequest(method, path, body) || !c.ReadHead(a))
        return a;
    c.ReadBody(a);
    return a;
}

// A TCP port free on the loopback now (the system's choice), for a server
// a test starts; every test process gets its own.
inline int FreeTcpPort() {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    socklen_t len = sizeof a;
    int port = 0;
    // The zeroed port in the address makes bind pick a free one, which getsockname reads back. The
    // socket is closed before returning, and 0 means failure.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin6_port);
    if (fd >= 0)
        close(fd);
    return port;
}

} // namespace testsupport
