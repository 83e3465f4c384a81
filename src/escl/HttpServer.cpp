/*
 * Serves HTTP through libmicrohttpd with one thread per connection, so a handler or a document's
 * source may block without holding up other clients. The library calls Accept for a new
 * connection, then Handle several times per request; Handle gathers headers and body in a Pending
 * and passes the finished request to the handler. Queue turns the answer into a library response,
 * either a copied body or a stream that ReadStream pulls from its source. Completed frees the
 * Pending, and FreeStream the source.
 */
#include "escl/HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>

#include <cstring>

namespace escl {

namespace {

constexpr unsigned kDocumentTimeoutSeconds = 60;
// How often a connection that waits for its document's next bytes looks
// whether its client is still there.
constexpr std::chrono::milliseconds kClientCheck{100};

// What a connection collects until its request is complete.
struct Pending {
    HttpRequest request;
    bool tooLarge = false;
};

struct StreamContext {
    std::unique_ptr<BodySource> source;
    int socket = -1; // the connection's, -1 when the library did not say
};

// Whether the client closed the connection (or reset it). The library
// only sees it when it next sends, and a document's next bytes may be a
// calibration or a slow carriage away: until then the scanner would stay
// held for a client that is gone.
bool ClientGone(int socket) {
    // Without a socket nothing can be told, so the client counts as present.
    if (socket < 0)
        return false;
    // The zero timeout makes this a look, not a wait. POLLRDHUP also reports a client that shut
    // down only its sending side, which counts as gone too.
    pollfd p{socket, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Called on the connection's own thread, which owns the socket until the
// response is freed.
ssize_t ReadStream(void* cls, uint64_t, char* buf, size_t max) {
    const auto* ctx = static_cast<StreamContext*>(cls);
    long n;
    // Loops while the source has nothing, looking at the client before each wait. With a wait of
    // 100 ms, a scanner silent for 3 seconds means about 30 looks, and a client that leaves is
    // noticed within about one wait.
    do {
        if (ClientGone(ctx->socket))
            return MHD_CONTENT_READER_END_WITH_ERROR;
        n = ctx->source->Read(buf, max, kClientCheck);
    } while (n == BodySource::kNothingYet);
    if (n > 0)
        return ssize_t(n);
    // Zero is a complete document. Another negative value is a failed one, and ending with an
    // error breaks the transfer off, so the client does not take a cut document for a whole one.
    return n == 0 ? MHD_CONTENT_READER_END_OF_STREAM : MHD_CONTENT_READER_END_WITH_ERROR;
}

// Runs when the library drops the response, whether it was sent in full or broken off. Destroying
// the source here is what ends the reading side.
void FreeStream(void* cls) {
    delete static_cast<StreamContext*>(cls);
}

// Takes the answer by value because the stream's ownership moves on to the library. MHD_NO makes
// the library close the connection.
MHD_Result Queue(MHD_Connection* c, HttpResponse r) {
    MHD_Response* resp;
    if (r.stream) {
        // A document waits on the scanner (a slow carriage, a calibration
        // before the first line): its connection may stay silent longer
        // than a request's; a client that stops reading still ends it.
        MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, kDocumentTimeoutSeconds);
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        auto* ctx = new StreamContext{std::move(r.stream), info ? info->connect_fd : -1};
        resp = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, ReadStream, ctx,
                                                 FreeStream);
        // With no response there is nobody to call FreeStream, so the context is deleted here.
        // Once the response exists it owns the context, and deleting it here as well would free it
        // twice.
        if (!resp) {
            delete ctx;
            return MHD_NO;
        }
    } else {
        // The library must copy the body, as r ends with this function while the sending goes on
        // after it.
        resp = MHD_create_response_from_buffer(r.body.size(), r.body.data(), MHD_RESPMEM_MUST_COPY);
        if (!resp)
            return MHD_NO;
    }
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.c_str());
    MHD_add_response_header(resp, "Cache-Control", "no-store");
    MHD_add_response_header(resp, "X-Content-Type-Options", "nosniff");
    bool policy = false;
    for (const auto& h : r.headers) {
        MHD_add_response_header(resp, h.first.c_str(), h.second.c_str());
        // The comparison is exact, so a handler that sets its own policy has to spell the header
        // name just like this.
        policy = policy || h.first == "Content-Security-Policy";
    }
    // A document or message a browser opens by its URL runs nothing and
    // loads nothing; the web page sends a policy of its own.
    if (!policy)
        MHD_add_response_header(resp, "Content-Security-Policy",
                                "default-src 'none'; frame-ancestors 'none'");
    const MHD_Result ok = MHD_queue_response(c, unsigned(r.status), resp);
    // Gives up our reference only. A queued response lives on until it is sent; if queueing
    // failed, this frees it together with its stream.
    MHD_destroy_response(resp);
    return ok;
}

HttpResponse Plain(int status, const std::string& text) {
    HttpResponse r;
    r.status = status;
    r.body = text + "\n";
    return r;
}

} // namespace

// Its address is handed to the library for the callbacks, so it has to outlive the daemon. Limits,
// handler and admit are read by the connection threads without a lock and may change only while no
// daemon runs.
struct HttpServer::Impl {
    HttpLimits limits;
    Handler handler;
    Admit admit;
    MHD_Daemon* daemon = nullptr;

    static MHD_Result Accept(void* cls, const sockaddr* addr, socklen_t len) {
        auto* self = static_cast<Impl*>(cls);
        // Without an admit function each connection is accepted, up to the library's own limits.
        return !self->admit || self->admit(addr, len) ? MHD_YES : MHD_NO;
    }

    static void Completed(void*, MHD_Connection*, void** conCls, MHD_RequestTerminationCode) {
        // Also called for requests that ended early. The pointer may be null if Handle never ran,
        // which delete allows.
        delete static_cast<Pending*>(*conCls);
        *conCls = nullptr;
    }

    static MHD_Result Handle(void* cls, MHD_Connection* c, const char* url, const char* method,
                             const char*, const char* upload, size_t* uploadSize, void** conCls) {
        auto* self = static_cast<Impl*>(cls);
        auto* p = static_cast<Pending*>(*conCls);
        // The first call for a request brings only the headers. It sets up the Pending and returns
        // without an answer, so that the library goes on to read the body.
        if (!p) {
            p = new Pending;
            *conCls = p;
            p->request.method = method;
            p->request.path = url ? url : "";
            const char* host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Host");
            p->request.host = host ? host : "";
            const char* origin = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Origin");
            p->request.origin = origin ? origin : "";
            const char* length =
                MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            // Twelve digits stay far below the range of 64 bits, so the parse after this check
            // cannot overflow; a longer value is refused by its length alone.
            if (length && std::strlen(length) > 12)
                return Queue(c, Plain(413, "the request body is too large"));
            if (length && std::strtoull(length, nullptr, 10) > self->limits.maxBodyBytes)
                return Queue(c, Plain(413, "the request body is too large"));
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            // A chunked request has no length to check beforehand, so the bytes are counted as
            // they come. With a limit of 1000 and 900 held, a piece of 100 still fits and one of
            // 200 does not.
            if (p->request.body.size() + *uploadSize > self->limits.maxBodyBytes) {
                *uploadSize = 0;
                if (!p->tooLarge) {
                    p->tooLarge = true;
                    return Queue(c, Plain(413, "the request body is too large"));
                }
                return MHD_YES;
            }
            // Setting the size to zero afterwards tells the library that the whole piece was
            // taken; bytes left over would be offered again.
            p->request.body.append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        if (p->tooLarge)
            return MHD_YES;
        HttpResponse r;
        // An exception must not travel through the library's C code. The handler runs on the
        // connection's thread, so it can be called from several threads at once.
        try {
            r = self->handler(p->request);
        } catch (const std::exception&) {
            r = Plain(500, "the server failed to answer this request");
        }
        return Queue(c, std::move(r));
    }
};

HttpServer::HttpServer() : m_impl(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(const std::string& address, uint16_t port, const HttpLimits& limits,
                       Handler handler, Admit admit, std::string& error) {
    // The old daemon has to end first, because its threads read the members that are replaced
    // next.
    Stop();
    m_impl->limits = limits;
    m_impl->handler = std::move(handler);
    m_impl->admit = std::move(admit);
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD;
    sockaddr_storage bind{};
    bool haveAddress = false;
    if (address.empty()) {
        flags |= MHD_USE_DUAL_STACK;
    } else {
        // Both pointers view the same storage; the family that parses decides how it is filled.
        auto* v4 = reinterpret_cast<sockaddr_in*>(&bind);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&bind);
        std::string a = address;
        // inet_pton takes no brackets, so "[::1]" is parsed as "::1".
        if (a.size() > 2 && a.front() == '[' && a.back() == ']')
            a = a.substr(1, a.size() - 2);
        if (inet_pton(AF_INET, a.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            // With a socket address given, the library takes the port from it and not from its
            // port argument, so it is set here in network byte order.
            v4->sin_port = htons(port);
        } else if (inet_pton(AF_INET6, a.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            flags |= MHD_USE_IPv6;
        } else {
            error = "\"" + address + "\" is not an IPv4 or IPv6 address";
            return false;
        }
        haveAddress = true;
    }
    // Kept in a size_t because the option is read as one from the variable arguments. A header
    // limit of 8192 gives 24576 bytes per connection.
    const size_t memory = limits.maxHeaderBytes + 16 * 1024;
    // Without an address the conditional yields MHD_OPTION_END, which ends the list early, so the
    // pointer after it is not read.
    m_impl->daemon = MHD_start_daemon(
        flags, port, &Impl::Accept, m_impl.get(), &Impl::Handle, m_impl.get(),
        MHD_OPTION_CONNECTION_LIMIT, limits.maxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        limits.maxPerClient, MHD_OPTION_CONNECTION_TIMEOUT, limits.idleTimeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory, MHD_OPTION_NOTIFY_COMPLETED, &Impl::Completed,
        nullptr, haveAddress ? MHD_OPTION_SOCK_ADDR : MHD_OPTION_END,
        reinterpret_cast<sockaddr*>(&bind), MHD_OPTION_END);
    if (!m_impl->daemon && address.empty()) {
        // A host without IPv6 still serves IPv4.
        flags &= ~unsigned(MHD_USE_DUAL_STACK);
        m_impl->daemon = MHD_start_daemon(
            flags, port, &Impl::Accept, m_impl.get(), &Impl::Handle, m_impl.get(),
            MHD_OPTION_CONNECTION_LIMIT, limits.maxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
            limits.maxPerClient, MHD_OPTION_CONNECTION_TIMEOUT, limits.idleTimeoutSeconds,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory, MHD_OPTION_NOTIFY_COMPLETED,
            &Impl::Completed, nullptr, MHD_OPTION_END);
    }
    if (!m_impl->daemon) {
        error = "cannot listen on " +
                (address.empty() ? std::string("port ") : address + " port ") +
                std::to_string(port) + " (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

// Returns once the library has ended its threads, after which no callback uses Impl. It must not
// be called from a handler, whose own thread it would wait for. A second call does nothing.
void HttpServer::Stop() {
    if (m_impl->daemon) {
        MHD_stop_daemon(m_impl->daemon);
        m_impl->daemon = nullptr;
    }
}

} // namespace escl
