// serve: the chosen scanner as an eSCL network scanner until interrupted.
#include "Commands.h"
#include "Devices.h"
#include "Failure.h"
#include "Interrupt.h"
#include "NumberArg.h"
#include "Quoted.h"
#include "escl/Announcer.h"
#include "escl/Service.h"
#include "platform/Paths.h"
#include "request/Capabilities.h"
#include "scankit/ss.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace scankit_tool {

namespace {

escl::Networks AllowedNetworks(const ServeArgs& args) {
    escl::Networks n;
    for (const std::string& a : args.allow)
        if (!n.Add(a))
            throw UsageError("--allow takes a network as 192.168.1.0/24 or fd00::/8, not " +
                             Quoted(a));
    return n;
}

// A name for the scanner's state file: its device name's letters and digits.
std::string FileKey(const std::string& name) {
    std::string key;
    for (char c : name)
        key += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return key.substr(0, 64);
}

} // namespace

void CheckServeArgs(const ServeArgs& args) {
    ParseIntArg("--port", args.port, 1, 65535);
    ParseIntArg("--job-timeout", args.jobTimeout, 1, 86400, "seconds");
    ParseIntArg("--idle-timeout", args.idleTimeout, 1, 3600, "seconds");
    AllowedNetworks(args);
    if (!args.listen.empty()) {
        escl::Networks probe;
        if (!probe.Add(args.listen) || args.listen.find('/') != std::string::npos)
            throw UsageError("--listen takes one IPv4 or IPv6 address, not " + Quoted(args.listen));
    }
}

int RunServe(const ServeArgs& args) {
    CheckServeArgs(args);
    escl::ServiceOptions options;
    options.port = static_cast<uint16_t>(ParseIntArg("--port", args.port, 1, 65535));
    options.listen = args.listen;
    options.networks = AllowedNetworks(args);
    options.limits.idleTimeoutSeconds =
        unsigned(ParseIntArg("--idle-timeout", args.idleTimeout, 1, 3600, "seconds"));
    options.jobTimeout =
        std::chrono::seconds(ParseIntArg("--job-timeout", args.jobTimeout, 1, 86400, "seconds"));

    // The capabilities come from the connected scanner; the scanner is
    // free again while nobody scans.
    const DeviceInfo device = ChosenDevice();
    request::Capabilities caps;
    {
        ScannerConnection scanner;
        if (!SS_ConnectScannerAuto() || !request::Capabilities::Read(caps))
            throw DeviceError("the scanner's capabilities could not be read");
    }
    options.identity.makeAndModel = caps.model;
    options.identity.serialNumber = FileKey(device.name);
    options.identity.uuid =
        escl::StableUuid(platform::Paths::SystemDir() + "/escl-" + FileKey(device.name) + ".uuid");

    escl::Service service(caps, options);
    std::string error;
    if (!service.Start(error))
        throw DeviceError(error);
    // Announced as "<model> on <host>" where an avahi daemon runs.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    escl::Announcer announcer;
    escl::Announcer::Service announced;
    announced.name = caps.model + " on " + host;
    announced.port = options.port;
    announced.txt = escl::Announcer::EsclTxt(caps.model, options.identity.uuid,
                                             "http://" + std::string(host) +
                                                 ".local:" + std::to_string(options.port) + "/");
    std::string why;
    if (!announcer.Start(announced, why))
        std::fprintf(stderr, "scankit: %s.\n", why.c_str());
    std::fprintf(stderr, "Serving %s at http://%s:%d/eSCL until interrupted.\n", caps.model.c_str(),
                 args.listen.empty() ? "localhost" : args.listen.c_str(), int(options.port));
    while (!Interrupted())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    announcer.Stop();
    service.Stop();
    return kExitOk;
}

} // namespace scankit_tool
