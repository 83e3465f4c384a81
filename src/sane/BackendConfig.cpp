/*
 * Finds the backend's settings file and turns it into a BackendConfig. Load walks the list from
 * Directories, takes the first file that opens and gives its text to Parse, which starts from the
 * defaults and overwrites them only with values it accepts. No error is reported: a malformed line
 * or an absent file leaves the default standing.
 */
#include "sane/BackendConfig.h"

#include "platform/Paths.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace sane {

namespace {

constexpr const char* kFileName = "scankit.conf";
constexpr size_t kMaxFileBytes = 64 * 1024;

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// SANE's configuration directory of this installation (where its dll.d
// entry went). One under <sysconfdir> moves with the installed tree, as
// <sysconfdir> does; another (/etc/sane.d for /usr/local) stays.
std::string InstalledDirectory() {
    const std::string_view configured = SCANKIT_SANE_CONFIG_DIR;
    const std::string_view sysconf = SCANKIT_SYSCONFDIR;
    // The '/' test makes the match end at a path component: with a sysconf of /usr/etc,
    // /usr/etc/sane.d becomes SysconfDir() plus "/sane.d", while /usr/etcetera stays as it is. The
    // size test comes first so that the index is in range.
    if (configured.size() > sysconf.size() && configured.substr(0, sysconf.size()) == sysconf &&
        configured[sysconf.size()] == '/')
        return platform::Paths::SysconfDir() + std::string(configured.substr(sysconf.size()));
    return std::string(configured);
}

} // namespace

std::vector<std::string> BackendConfig::Directories() {
    const std::string fallback = InstalledDirectory();
    const char* env = std::getenv("SANE_CONFIG_DIR");
    if (!env || !*env)
        return {fallback};
    std::vector<std::string> dirs;
    std::string_view list = env;
    for (;;) {
        const size_t colon = list.find(':');
        const std::string_view dir = list.substr(0, colon);
        // Empty entries are dropped, so "/a::/b" gives two directories and ":" alone gives just
        // the fallback added below.
        if (!dir.empty())
            dirs.emplace_back(dir);
        if (colon == std::string_view::npos)
            break;
        list.remove_prefix(colon + 1);
    }
    if (!*env || std::string_view(env).back() == ':')
        dirs.push_back(fallback);
    return dirs;
}

BackendConfig BackendConfig::Parse(std::string_view text) {
    BackendConfig c;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (const size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = Trim(line);
        constexpr std::string_view kLock = "lock-timeout";
        // The keyword must be followed by a blank, so a longer word that starts with it is not
        // taken for it.
        if (line.substr(0, kLock.size()) != kLock || line.size() == kLock.size() ||
            (line[kLock.size()] != ' ' && line[kLock.size()] != '\t'))
            continue;
        const std::string_view value = Trim(line.substr(kLock.size()));
        uint32_t ms = 0;
        const auto r = std::from_chars(value.data(), value.data() + value.size(), ms);
        // The whole value must be a number within the limit: "8000" is taken, while "8000ms", "-1"
        // and "700000" leave the earlier value. Of several good lines the last one counts.
        if (r.ec == std::errc() && r.ptr == value.data() + value.size() && ms <= kMaxLockTimeoutMs)
            c.lockTimeoutMs = ms;
    }
    return c;
}

BackendConfig BackendConfig::Load() {
    for (const std::string& dir : Directories()) {
        std::ifstream in(dir + "/" + kFileName, std::ios::binary);
        if (!in)
            continue;
        std::string text;
        text.resize(kMaxFileBytes);
        in.read(text.data(), std::streamsize(text.size()));
        // Cuts the buffer to the bytes read; what lies beyond kMaxFileBytes is ignored.
        text.resize(size_t(in.gcount()));
        return Parse(text);
    }
    return {};
}

} // namespace sane
