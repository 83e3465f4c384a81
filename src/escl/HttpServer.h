// A small HTTP/1.1 server for the eSCL service and its web page, over
// libmicrohttpd: a thread per connection (a document's connection waits on
// the scanner), a cap on connections in all and per client address, an
// idle time-out for slow clients, a cap on a request's header and body,
// and an access list checked before a connection is accepted.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace escl {

struct HttpRequest {
    std::string method;
    std::string path;   // without the query
    std::string host;   // the Host header ("" when absent)
    std::string origin; // the Origin header a browser sends ("" when absent)
    std::string body;
};

// A body made while it is sent (chunked): Read gives its next bytes, 0 at
// its end, -1 when it ended early (the connection is closed without the
// last chunk, so the client sees it incomplete), kNothingYet when none
// came within `wait` (the connection then checks that its client is still
// there, and asks again). Destroyed when the response is done or the
// client went away.
class BodySource {
public:
    static constexpr long kNothingYet = -2;
    virtual ~BodySource() = default;
    virtual long Read(char* out, size_t max, std::chrono::milliseconds wait) = 0;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::unique_ptr<BodySource> stream; // instead of body
};

struct HttpLimits {
    unsigned maxConnections = 64;
    unsigned maxPerClient = 16;
    unsigned idleTimeoutSeconds = 15;
    size_t maxBodyBytes = 64 * 1024;
    size_t maxHeaderBytes = 16 * 1024;
};

class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    // Whether a client's address may connect.
    using Admit = std::function<bool(const sockaddr*, socklen_t)>;

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on address:port ("" for every address, IPv6 and IPv4);
    // false with the sentence.
    bool Start(const std::string& address, uint16_t port, const HttpLimits& limits, Handler handler,
               Admit admit, std::string& error);
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace escl
