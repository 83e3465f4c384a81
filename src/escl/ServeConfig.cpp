/*
 * Reads the configuration text in one pass: each line loses its comment and outer blanks, is split
 * into key and value, and has its value checked before it is stored. Keys that make a list append,
 * while a repeated single key overwrites the earlier value. The first bad line ends the pass, so
 * after false the result may hold the settings of the lines before it.
 */
#include "escl/ServeConfig.h"

#include "escl/Networks.h"

#include <cctype>
#include <charconv>

namespace escl {

namespace {

std::string_view Trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\r'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
        v.remove_suffix(1);
    return v;
}

bool Whole(std::string_view v, int min, int max, int& out) {
    int n = 0;
    // from_chars skips no blanks and takes no '+', and the end pointer must reach the end of the
    // text: "8090" passes, "8090x" and "+80" do not. On failure the caller's number stays
    // untouched.
    const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || n < min || n > max)
        return false;
    out = n;
    return true;
}

bool IsAddress(const std::string& a) {
    Networks probe;
    return a.find('/') == std::string::npos && probe.Add(a);
}

} // namespace

bool IsHostName(std::string_view name) {
    // One trailing dot is let through, as in "scanner.example.org."; Service drops it before it
    // compares names.
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-' ||
        name.find("..") != std::string_view::npos)
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
            return false;
    return true;
}

bool ParseServeConfig(std::string_view text, ServeConfig& out, std::string& error) {
    out = {};
    if (text.size() > kMaxConfigBytes) {
        error = "the file is larger than " + std::to_string(kMaxConfigBytes) + " bytes";
        return false;
    }
    int number = 0;
    while (!text.empty()) {
        ++number;
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // A last line without a newline leaves the rest empty, which ends the loop.
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        const size_t hash = line.find('#');
        // The '#' cuts wherever it stands, even within a value: "name = Hall #2" gives "Hall".
        // Without one, substr(0, npos) keeps the whole line.
        line = Trim(line.substr(0, hash));
        if (line.empty())
            continue;
        const std::string where = "line " + std::to_string(number);
        // Only the first '=' splits, so "name = a=b" keeps "a=b" as its value.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            error = where + " is not \"key = value\"";
            return false;
        }
        const std::string key(Trim(line.substr(0, eq)));
        const std::string value(Trim(line.substr(eq + 1)));
        // The cast lets bytes from 0x80 up, as in UTF-8 names, pass where char is signed. A tab
        // inside the value is refused, since Trim removes only the outer ones.
        for (char c : value)
            if (static_cast<unsigned char>(c) < 0x20) {
                error = where + " holds a control character";
                return false;
            }
        int n = 0;
        if (key == "listen") {
            if (!IsAddress(value)) {
                error = where + ": listen takes one IPv4 or IPv6 address";
                return false;
            }
            out.listen.push_back(value);
        } else if (key == "port") {
            if (!Whole(value, 1, 65535, n)) {
                error = where + ": port takes a number from 1 to 65535";
                return false;
            }
            out.port = n;
        } else if (key == "allow") {
            // The probe only checks the syntax; the text itself is what gets stored.
            Networks probe;
            if (!probe.Add(value)) {
                error = where + ": allow takes a network as 192.168.1.0/24 or fd00::/8";
                return false;
            }
            out.allow.push_back(value);
        } else if (key == "allowed-hosts") {
            if (!IsHostName(value)) {
                error = where + ": allowed-hosts takes one host name as scanner.example.org";
                return false;
            }
            out.allowedHosts.push_back(value);
        } else if (key == "name") {
            if (value.empty() || value.size() > 63) {
                error = where + ": name takes 1 to 63 characters";
                return false;
            }
            out.name = value;
        } else if (key == "job-timeout" || key == "idle-timeout") {
            if (!Whole(value, 1, key == "job-timeout" ? 86400 : 3600, n)) {
                error = where + ": " + key + " takes a number of seconds from 1 to " +
                        (key == "job-timeout" ? "86400" : "3600");
                return false;
            }
            (key == "job-timeout" ? out.jobTimeout : out.idleTimeout) = n;
        } else {
            error = where + ": there is no setting \"" + key.substr(0, 40) +
                    "\" (listen, port, allow, allowed-hosts, name, job-timeout, "
                    "idle-timeout)";
            return false;
        }
    }
    return true;
}

} // namespace escl
