// The service's announcement over DNS-SD (_uscan._tcp with the eSCL TXT
// keys) through the system's avahi daemon. libavahi-client is loaded at
// run time, so the tool starts (and serves by URL) on a machine without
// it; without a running daemon the announcement follows when one starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace escl {

class Announcer {
public:
    struct Service {
        std::string name; // "<model> on <host>"; avahi picks another on a collision
        uint16_t port = 0;
        std::vector<std::string> txt; // "key=value"
    };

    Announcer();
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    // Starts announcing. False with one sentence when avahi cannot be used
    // at all (no library). A daemon that does not run (yet) or fails is
    // said once on standard error.
    bool Start(const Service& service, std::string& why);
    void Stop();

    // The TXT record of an eSCL scanner.
    static std::vector<std::string> EsclTxt(const std::string& makeAndModel,
                                            const std::string& uuid, const std::string& adminUrl);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace escl
