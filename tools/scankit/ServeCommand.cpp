// serve: the chosen scanner as an eSCL network scanner until interrupted.
#include "Commands.h"
#include "Devices.h"
#include "Failure.h"
#include "Interrupt.h"
#include "NumberArg.h"
#include "Quoted.h"
#include "escl/Announcer.h"
#include "escl/ServeConfig.h"
#include "escl/Service.h"
#include "platform/Paths.h"
#include "request/Capabilities.h"
#include "scankit/ss.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace scankit_tool {

namespace {

// A name for the scanner's state file: its device name's letters and digits.
std::string FileKey(const std::string& name) {
    std::string key;
    for (char c : name)
        key += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return key.substr(0, 64);
}

std::string DefaultConfigPath() {
    return platform::Paths::SysconfDir() + "/scankit/serve.conf";
}

// The configuration file's settings: --config's file must exist, the
// default one may not.
escl::ServeConfig ReadConfig(const ServeArgs& args) {
    const std::string path = args.config.empty() ? DefaultConfigPath() : args.config;
    std::ifstream in(path, std::ios::binary);
    escl::ServeConfig config;
    if (!in) {
        if (!args.config.empty())
            throw UsageError("the configuration file " + Quoted(path) + " cannot be read");
        return config;
    }
    std::string text(escl::kMaxConfigBytes + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    std::string error;
    if (!escl::ParseServeConfig(text, config, error))
        throw UsageError("the configuration file " + Quoted(path) + ": " + error);
    return config;
}

// The settings of the options and the file, the options winning.
escl::ServiceOptions Options(const ServeArgs& args, std::string& name) {
    const escl::ServeConfig file = ReadConfig(args);
    escl::ServiceOptions options;
    options.port = static_cast<uint16_t>(
        args.port.empty() ? file.port.value_or(8090) : ParseIntArg("--port", args.port, 1, 65535));
    options.listen = args.listen.empty() ? file.listen : args.listen;
    for (const std::string& a : options.listen) {
        escl::Networks probe;
        if (a.find('/') != std::string::npos || !probe.Add(a))
            throw UsageError("--listen takes one IPv4 or IPv6 address, not " + Quoted(a));
    }
    for (const std::string& a : args.allow.empty() ? file.allow : args.allow)
        if (!options.networks.Add(a))
            throw UsageError("--allow takes a network as 192.168.1.0/24 or fd00::/8, not " +
                             Quoted(a));
    options.allowedHosts = args.allowHost.empty() ? file.allowedHosts : args.allowHost;
    for (const std::string& h : options.allowedHosts)
        if (!escl::IsHostName(h))
            throw UsageError("--allow-host takes a host name as scanner.example.org, not " +
                             Quoted(h));
    options.jobTimeout =
        std::chrono::seconds(args.jobTimeout.empty() ? file.jobTimeout.value_or(120)
                                                     : ParseIntArg("--job-timeout", args.jobTimeout,
                                                                   1, 86400, "seconds"));
    options.limits.idleTimeoutSeconds =
        unsigned(args.idleTimeout.empty()
                     ? file.idleTimeout.value_or(15)
                     : ParseIntArg("--idle-timeout", args.idleTimeout, 1, 3600, "seconds"));
    name = args.name.empty() ? file.name : args.name;
    if (name.size() > 63)
        throw UsageError("--name takes at most 63 characters (a DNS-SD name's limit)");
    return options;
}

} // namespace

void CheckServeArgs(const ServeArgs& args) {
    std::string name;
    Options(args, name);
}

int RunServe(const ServeArgs& args) {
    std::string name;
    escl::ServiceOptions options = Options(args, name);
    // A page's large buffers (megabytes at 600 dpi) are mapped for it and
    // given back when freed. By default the allocator raises this bound to
    // the largest block freed so far, and from the second page on keeps
    // such buffers in its heaps: a long-running server grew with every
    // page.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);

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
    announced.name = name.empty() ? (caps.model + " on " + host).substr(0, 63) : name;
    announced.port = options.port;
    announced.txt = escl::Announcer::EsclTxt(caps.model, options.identity.uuid,
                                             "http://" + std::string(host) +
                                                 ".local:" + std::to_string(options.port) + "/");
    std::string why;
    if (!announcer.Start(announced, why))
        std::fprintf(stderr, "scankit: %s.\n", why.c_str());
    const std::string url =
        "http://" + (options.listen.empty() ? std::string("localhost") : options.listen.front()) +
        ":" + std::to_string(options.port);
    std::fprintf(stderr, "Serving %s at %s/eSCL, its web page at %s/, until interrupted.\n",
                 caps.model.c_str(), url.c_str(), url.c_str());
    while (!Interrupted())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    announcer.Stop();
    service.Stop();
    return kExitOk;
}

} // namespace scankit_tool
