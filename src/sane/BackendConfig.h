// The backend's configuration file "scankit.conf", looked up the way SANE
// backends look up theirs: in the directories of SANE_CONFIG_DIR (separated
// by ':'; a trailing ':' adds the default directory), else in
// <sysconfdir>/sane.d.
//
// Lines: "lock-timeout <ms>" (how long sane_open waits for another program
// that is using the scanner; 0 to 600000, default 5000). '#' starts a
// comment; unknown or malformed lines are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sane {

struct BackendConfig {
    static constexpr uint32_t kDefaultLockTimeoutMs = 5000;
    static constexpr uint32_t kMaxLockTimeoutMs = 600000;

    uint32_t lockTimeoutMs = kDefaultLockTimeoutMs;

    // Reads the first "scankit.conf" found; defaults when there is none.
    static BackendConfig Load();
    // Applies the text of a configuration file over the defaults.
    static BackendConfig Parse(std::string_view text);
    // The directories searched, in order.
    static std::vector<std::string> Directories();
};

} // namespace sane
