// The configuration file of the network service: "key = value" lines,
// '#' comments, keys repeatable where they make a list.
//
//   listen = 192.168.1.5      # one address per line; default every address
//   port = 8090
//   allow = 192.168.1.0/24    # default this machine's networks and loopback
//   name = Scanner in the hall
//   allowed-hosts = scanner.example.org  # a name the Host may carry
//   job-timeout = 120         # seconds
//   idle-timeout = 15         # seconds
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace escl {

// A larger file is refused.
constexpr size_t kMaxConfigBytes = 64 * 1024;

struct ServeConfig {
    std::vector<std::string> listen;
    std::optional<int> port;
    std::vector<std::string> allow;
    std::vector<std::string> allowedHosts;
    std::string name;
    std::optional<int> jobTimeout, idleTimeout;
};

// A DNS name (letters, digits, '-' and '.'; at most 253 characters) that
// a Host header may carry.
bool IsHostName(std::string_view name);

// False with a sentence naming the line at fault.
bool ParseServeConfig(std::string_view text, ServeConfig& out, std::string& error);

} // namespace escl
