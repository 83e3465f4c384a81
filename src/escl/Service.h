// The eSCL service of one scanner on one port: the resources under /eSCL,
// the jobs (one at a time; the scan port's lock decides between this
// server, the tool, the SANE backend and other servers) and the clean-up
// of jobs nobody fetched.
#pragma once

#include "escl/Documents.h"
#include "escl/HttpServer.h"
#include "escl/Job.h"
#include "escl/Networks.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace escl {

struct ServiceOptions {
    std::vector<std::string> listen; // addresses; empty for all (IPv6 and IPv4)
    uint16_t port = 8090;
    Networks networks; // empty: the machine's own subnets and loopback
    // Names a request's Host may carry besides IP literals, localhost and
    // this machine's host name (also as <name>.local).
    std::vector<std::string> allowedHosts;
    std::chrono::milliseconds jobTimeout{std::chrono::seconds(120)};
    HttpLimits limits;
    Identity identity; // baseUrl is filled in per request from its Host
};

class Service {
public:
    Service(const request::Capabilities& caps, ServiceOptions options);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    bool Start(std::string& error);
    void Stop();

    HttpResponse Handle(const HttpRequest& request);

private:
    HttpResponse Capabilities(const HttpRequest& request);
    HttpResponse Status();
    HttpResponse CreateJob(const HttpRequest& request);
    HttpResponse JobRequest(const HttpRequest& request, const std::string& rest);
    std::shared_ptr<Job> Find(const std::string& uuid);
    std::string BaseUrl(const HttpRequest& request) const;
    void Purge();
    bool KnownHost(const std::string& host) const;

    const request::Capabilities m_caps;
    ServiceOptions m_options;
    std::vector<std::unique_ptr<HttpServer>> m_http;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Job>> m_jobs;
    std::shared_ptr<Job> m_active;
    std::mutex m_stopMutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::thread m_purger;
};

// A random version 4 UUID (122 bits from the system's random source):
// job ids cannot be guessed.
std::string RandomUuid();

// The UUID kept in `path` (made and stored there the first time), so that
// clients know the scanner again after a restart; a random one for this
// run when the file cannot be read or written.
std::string StableUuid(const std::string& path);

} // namespace escl
