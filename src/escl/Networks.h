// The networks whose clients may use the server: CIDR blocks of IPv4 and
// IPv6 ("192.168.1.0/24", "fd00::/8", a bare address for one host). By
// default the machine's own subnets and loopback.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace escl {

class Networks {
public:
    // Adds one block; false for text that is not one.
    bool Add(const std::string& cidr);
    // Loopback and the subnet of every address of this machine's interfaces.
    void AddLocal();
    bool Allows(const sockaddr* addr, socklen_t len) const;
    bool Empty() const { return m_blocks.empty(); }

private:
    struct Block {
        std::array<uint8_t, 16> address{}; // IPv4 as IPv4-mapped IPv6
        int prefix = 0;                    // of the 128 bits
    };
    void AddBlock(const std::array<uint8_t, 16>& address, int prefix);
    std::vector<Block> m_blocks;
};

} // namespace escl
