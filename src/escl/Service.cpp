#include "escl/Service.h"

#include "escl/ServeConfig.h"

#include "escl/WebPage.h"

#include "scankit/sh.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace escl {

namespace {

// Ended jobs stay in the status this long (clients read their state after
// the transfer), at most kMaxJobs of them.
constexpr auto kKeepEnded = std::chrono::minutes(5);
constexpr size_t kMaxJobs = 16;

HttpResponse Text(int status, const std::string& text) {
    HttpResponse r;
    r.status = status;
    r.body = text + "\n";
    return r;
}

HttpResponse Xml(std::string body) {
    HttpResponse r;
    r.contentType = "text/xml";
    r.body = std::move(body);
    return r;
}

bool IsUuid(const std::string& s) {
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A Host header that can stand in a URL: a name or address and a port.
bool SaneHost(const std::string& host) {
    if (host.empty() || host.size() > 255)
        return false;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
              c == '[' || c == ']' || c == '%'))
            return false;
    return true;
}

// A host name as compared: lower case, without the root's trailing dot.
std::string Normal(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

bool Digits(const std::string& s) {
    return !s.empty() && s.size() <= 5 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The host of a Host header without its port; false for an IP literal
// (an IPv4 address or a bracketed IPv6 one, which names no site a page
// could be rebound from), "" for a malformed header.
bool NameOfHost(const std::string& header, std::string& name) {
    std::string host = header;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        name.clear();
        if (close == std::string::npos ||
            (close + 1 != host.size() &&
             (host[close + 1] != ':' || !Digits(host.substr(close + 2)))))
            return true;
        std::string address = host.substr(1, close - 1);
        const size_t zone = address.find('%');
        if (zone != std::string::npos)
            address.resize(zone);
        in6_addr a6;
        return inet_pton(AF_INET6, address.c_str(), &a6) != 1;
    }
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        if (!Digits(host.substr(colon + 1))) {
            name.clear();
            return true;
        }
        host.resize(colon);
    }
    in_addr a4;
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1)
        return false;
    name = Normal(host);
    return true;
}

// The document of a job as the connection sends it; a connection that
// ends before the document's end (the client went away) ends the job.
class DocumentStream : public BodySource {
public:
    explicit DocumentStream(std::shared_ptr<Job> job) : m_job(std::move(job)) {}
    ~DocumentStream() override {
        if (!m_complete)
            m_job->Cancel();
    }
    long Read(char* out, size_t max, std::chrono::milliseconds wait) override {
        static_assert(BytePipe::kNothingYet == kNothingYet);
        const long n = m_job->Read(out, max, wait);
        if (n == 0)
            m_complete = true;
        return n;
    }

private:
    std::shared_ptr<Job> m_job;
    bool m_complete = false;
};

} // namespace

std::string RandomUuid() {
    uint8_t b[16];
    size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n <= 0)
            throw std::runtime_error("the system's random source failed");
        got += size_t(n);
    }
    b[6] = uint8_t((b[6] & 0x0f) | 0x40);
    b[8] = uint8_t((b[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::string StableUuid(const std::string& path) {
    const int in = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in >= 0) {
        char text[37] = {};
        const ssize_t n = read(in, text, 36);
        close(in);
        if (n == 36 && IsUuid(text))
            return text;
    }
    const std::string uuid = RandomUuid();
    const std::string temp = path + ".new";
    unlink(temp.c_str());
    const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out >= 0) {
        const std::string line = uuid + "\n";
        const bool written = write(out, line.data(), line.size()) == ssize_t(line.size());
        if (close(out) == 0 && written)
            rename(temp.c_str(), path.c_str());
        else
            unlink(temp.c_str());
    }
    return uuid;
}

Service::Service(const request::Capabilities& caps, ServiceOptions options)
    : m_caps(caps), m_options(std::move(options)) {
    if (m_options.networks.Empty())
        m_options.networks.AddLocal();
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
        const std::string name = host;
        const std::string label = name.substr(0, name.find('.'));
        for (const std::string& n : {name, name + ".local", label, label + ".local"})
            m_options.allowedHosts.push_back(n);
    }
    m_options.allowedHosts.push_back("localhost");
    for (std::string& n : m_options.allowedHosts)
        n = Normal(n);
}

Service::~Service() {
    Stop();
}

bool Service::Start(std::string& error) {
    m_stop = false;
    std::vector<std::string> addresses = m_options.listen;
    if (addresses.empty())
        addresses.push_back("");
    for (const std::string& address : addresses) {
        m_http.push_back(std::make_unique<HttpServer>());
        if (!m_http.back()->Start(
                address, m_options.port, m_options.limits,
                [this](const HttpRequest& r) { return Handle(r); },
                [this](const sockaddr* a, socklen_t n) { return m_options.networks.Allows(a, n); },
                error)) {
            m_http.clear();
            return false;
        }
    }
    m_purger = std::thread([this] {
        std::unique_lock<std::mutex> lock(m_stopMutex);
        while (!m_stopped.wait_for(lock, std::chrono::milliseconds(500), [&] { return m_stop; }))
            Purge();
    });
    return true;
}

void Service::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stop = true;
        m_stopped.notify_all();
    }
    if (m_purger.joinable())
        m_purger.join();
    // The connections that wait on a job's document end with it.
    std::vector<std::shared_ptr<Job>> jobs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& j : m_jobs)
            jobs.push_back(j.second);
    }
    for (auto& j : jobs)
        j->Cancel();
    for (auto& http : m_http)
        http->Stop();
    m_http.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.clear();
    m_active.reset();
}

void Service::Purge() {
    std::vector<std::shared_ptr<Job>> gone; // destroyed outside the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = Job::Clock::now();
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        it->second->Reap();
        if (it->second->Ended() && now - it->second->Created() > kKeepEnded) {
            gone.push_back(it->second);
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
    if (m_active && m_active->Ended())
        m_active.reset();
}

std::string Service::BaseUrl(const HttpRequest& request) const {
    if (SaneHost(request.host))
        return "http://" + request.host;
    return "http://localhost:" + std::to_string(m_options.port);
}

// A browser sends the name it resolved: a hostile site's name rebound to
// this machine's address would make the browser's pages of that site this
// server's own (the Origin check passes, and the answers can be read). Only
// the names this machine goes by are answered. Any one-label name under
// .local is one of them: multicast DNS answers those only on this link, out
// of a distant site's reach, and the responder may announce this machine
// under another name than its host name (host-2.local after a collision).
bool Service::KnownHost(const std::string& header) const {
    std::string name;
    if (header.empty() || !NameOfHost(header, name))
        return true; // no Host (HTTP/1.0, never a browser) or an IP literal
    if (name.empty())
        return false;
    static const std::string kLocal = ".local";
    if (name.size() > kLocal.size() &&
        name.compare(name.size() - kLocal.size(), kLocal.size(), kLocal) == 0 &&
        name.find('.') == name.size() - kLocal.size() && IsHostName(name))
        return true;
    return std::find(m_options.allowedHosts.begin(), m_options.allowedHosts.end(), name) !=
           m_options.allowedHosts.end();
}

std::shared_ptr<Job> Service::Find(const std::string& uuid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_jobs.find(uuid);
    return it == m_jobs.end() ? nullptr : it->second;
}

HttpResponse Service::Handle(const HttpRequest& r) {
    const std::string& p = r.path;
    const std::string jobs = "/eSCL/ScanJobs";
    if (!KnownHost(r.host))
        return Text(403, "this server answers only the names it knows: add this name to "
                         "allowed-hosts in serve.conf (or --allow-host NAME)");
    // A browser names the site of the page a request comes from: another
    // site's page may not start or cancel scans here, only this server's
    // own (also behind a TLS proxy that keeps the Host). Other eSCL
    // clients send no Origin.
    if (!r.origin.empty() && r.method != "GET" && r.method != "HEAD" &&
        r.origin != "http://" + r.host && r.origin != "https://" + r.host)
        return Text(403, "a page of another site may not use this scanner");
    if (p == "/eSCL/ScannerCapabilities")
        return r.method == "GET" ? Capabilities(r) : Text(405, "use GET");
    if (p == "/eSCL/ScannerStatus")
        return r.method == "GET" ? Status() : Text(405, "use GET");
    if (p == jobs || p == jobs + "/")
        return r.method == "POST" ? CreateJob(r) : Text(405, "use POST");
    if (p.compare(0, jobs.size() + 1, jobs + "/") == 0)
        return JobRequest(r, p.substr(jobs.size() + 1));
    HttpResponse page;
    if (ServeWebPage(r, page))
        return page;
    return Text(404, "there is no such resource");
}

HttpResponse Service::Capabilities(const HttpRequest& r) {
    Identity id = m_options.identity;
    id.baseUrl = BaseUrl(r);
    return Xml(CapabilitiesXml(m_caps, id));
}

HttpResponse Service::Status() {
    std::vector<JobStatus> list;
    bool ours = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = Job::Clock::now();
        ours = m_active && !m_active->Ended();
        for (const auto& j : m_jobs) {
            JobStatus s;
            s.uuid = j.first;
            s.ageSeconds =
                int(std::chrono::duration_cast<std::chrono::seconds>(now - j.second->Created())
                        .count());
            const Job::State st = j.second->GetState();
            s.state = StateName(st);
            s.imagesCompleted = st == Job::State::Completed ? 1 : 0;
            s.imagesToTransfer = j.second->Fetched() || j.second->Ended() ? 0 : 1;
            s.reason = st == Job::State::Completed  ? "JobCompletedSuccessfully"
                       : st == Job::State::Canceled ? "JobCanceledByUser"
                       : st == Job::State::Aborted  ? "AbortedBySystem"
                                                    : "JobScanning";
            list.push_back(s);
        }
    }
    // Someone else scanning (the tool, the SANE backend, another server)
    // holds the scan port.
    const bool busy = ours || SH_IsScanPortBusy();
    return Xml(StatusXml(busy ? "Processing" : "Idle", list));
}

HttpResponse Service::CreateJob(const HttpRequest& r) {
    ScanSettings settings;
    std::string error;
    if (!ParseScanSettings(r.body, settings, error))
        return Text(400, error);
    JobPlan plan;
    if (!PlanJob(settings, m_caps, plan, error))
        return Text(409, error);
    const request::Outcome checked = request::Resolve(plan.request, m_caps, EsclRules());
    if (!checked.Ok())
        return Text(409, checked.error);

    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_active && !m_active->Ended()) {
            HttpResponse busy = Text(503, "the scanner is busy with another job");
            busy.headers.emplace_back("Retry-After", "5");
            return busy;
        }
        if (m_jobs.size() >= kMaxJobs) {
            // The oldest ended job makes room.
            auto oldest = m_jobs.end();
            for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it)
                if (it->second->Ended() &&
                    (oldest == m_jobs.end() || it->second->Created() < oldest->second->Created()))
                    oldest = it;
            if (oldest != m_jobs.end())
                m_jobs.erase(oldest);
        }
        job = std::make_shared<Job>(RandomUuid(), plan, m_options.jobTimeout);
        m_active = job;
        // Begin waits for the job's thread to take the port; holding the
        // lock meanwhile keeps a second POST out until the answer.
        const Job::Start s = job->Begin(error);
        if (s != Job::Start::Created) {
            m_active.reset();
            if (s == Job::Start::Invalid)
                return Text(409, error);
            HttpResponse busy =
                Text(503, s == Job::Start::Busy ? "the scanner is in use"
                                                : "the scanner is not available: " + error);
            busy.headers.emplace_back("Retry-After", "5");
            return busy;
        }
        m_jobs[job->Uuid()] = job;
    }
    HttpResponse created = Text(201, "created");
    created.headers.emplace_back("Location", BaseUrl(r) + "/eSCL/ScanJobs/" + job->Uuid());
    return created;
}

HttpResponse Service::JobRequest(const HttpRequest& r, const std::string& rest) {
    const size_t slash = rest.find('/');
    const std::string uuid = rest.substr(0, slash);
    const std::string what = slash == std::string::npos ? "" : rest.substr(slash + 1);
    if (!IsUuid(uuid))
        return Text(404, "there is no such job");
    std::shared_ptr<Job> job = Find(uuid);
    if (!job)
        return Text(404, "there is no such job");
    if (what.empty()) {
        if (r.method != "DELETE")
            return Text(405, "use DELETE");
        job->Cancel();
        return Text(200, "cancelled");
    }
    if (r.method != "GET")
        return Text(405, "use GET");
    if (what == "ScanImageInfo")
        return Xml(ImageInfoXml(job->Info()));
    if (what != "NextDocument")
        return Text(404, "there is no such resource");
    // A flatbed job has one document; after it there is none.
    if (!job->TakeDocument())
        return Text(404, "the job has no more documents");
    HttpResponse doc;
    doc.contentType = job->Mime();
    doc.stream = std::make_unique<DocumentStream>(job);
    return doc;
}

} // namespace escl
