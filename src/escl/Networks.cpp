/*
 * Keeps a list of address blocks and tests a client's address against it. Each block is 128 bits
 * wide, with IPv4 held in its IPv4-mapped form, so one comparison serves both families. Add takes
 * blocks from text and AddLocal from the machine's interfaces; Allows then walks the list until
 * one matches. An empty list admits nobody.
 */
#include "escl/Networks.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace escl {

namespace {

std::array<uint8_t, 16> Mapped(const in_addr& a) {
    std::array<uint8_t, 16> out{};
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &a, 4);
    return out;
}

std::array<uint8_t, 16> Of(const in6_addr& a) {
    std::array<uint8_t, 16> out{};
    std::memcpy(out.data(), &a, 16);
    return out;
}

int PrefixOfMask(const uint8_t* mask, size_t bytes) {
    int n = 0;
    for (size_t i = 0; i < bytes; ++i)
        for (int b = 7; b >= 0; --b) {
            if (!(mask[i] >> b & 1))
                return n;
            ++n;
        }
    return n;
}

// Compares only the leading bits, so host bits in a stored block do no harm. Prefix 0 matches
// every address; a prefix above 128 would read past the arrays.
bool Match(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, int prefix) {
    for (int i = 0; i < prefix; ++i) {
        const int byte = i / 8, bit = 7 - i % 8;
        if ((a[size_t(byte)] >> bit & 1) != (b[size_t(byte)] >> bit & 1))
            return false;
    }
    return true;
}

} // namespace

void Networks::AddBlock(const std::array<uint8_t, 16>& address, int prefix) {
    m_blocks.push_back(Block{address, prefix});
}

bool Networks::Add(const std::string& cidr) {
    const size_t slash = cidr.find('/');
    const std::string host = cidr.substr(0, slash);
    in_addr v4{};
    in6_addr v6{};
    int bits, offset;
    std::array<uint8_t, 16> address;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        address = Mapped(v4);
        bits = 32;
        offset = 96;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        address = Of(v6);
        bits = 128;
        offset = 0;
    } else {
        return false;
    }
    int prefix = bits;
    if (slash != std::string::npos) {
        const std::string p = cidr.substr(slash + 1);
        const auto r = std::from_chars(p.data(), p.data() + p.size(), prefix);
        if (p.empty() || r.ec != std::errc() || r.ptr != p.data() + p.size() || prefix < 0 ||
            prefix > bits)
            return false;
    }
    AddBlock(address, prefix + offset);
    return true;
}

void Networks::AddLocal() {
    Add("127.0.0.0/8");
    Add("::1");
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs also lists interfaces without an address, whose pointer is null.
        if (!i->ifa_addr || !i->ifa_netmask)
            continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            const auto* m = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
            AddBlock(Mapped(a->sin_addr),
                     96 + PrefixOfMask(reinterpret_cast<const uint8_t*>(&m->sin_addr), 4));
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            const auto* m = reinterpret_cast<const sockaddr_in6*>(i->ifa_netmask);
            AddBlock(Of(a->sin6_addr),
                     PrefixOfMask(reinterpret_cast<const uint8_t*>(&m->sin6_addr), 16));
        }
    }
    freeifaddrs(list);
}

bool Networks::Allows(const sockaddr* addr, socklen_t len) const {
    std::array<uint8_t, 16> a;
    if (addr->sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in)))
        a = Mapped(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr);
    else if (addr->sa_family == AF_INET6 && len >= socklen_t(sizeof(sockaddr_in6)))
        a = Of(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr);
    else
        return false;
    for (const Block& b : m_blocks)
        if (Match(a, b.address, b.prefix))
            return true;
    return false;
}

} // namespace escl
