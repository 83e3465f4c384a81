// Typed registry reads for the platform tests: a DWORD, or a text with
// "<absent>" standing for a missing value or one of another type.
#pragma once

#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace platformtest {

inline bool QueryDword(const std::string& key, const std::string& name, uint32_t& value) {
    platform::RegType type = platform::RegType::None;
    uint32_t size = sizeof value;
    return platform::Registry::QueryValue(platform::RegRoot::LocalMachine, key, name, type, &value,
                                          size) &&
           type == platform::RegType::Dword && size == 4;
}

inline std::string QueryString(const std::string& key, const std::string& name) {
    platform::RegType type = platform::RegType::None;
    char buf[256];
    uint32_t size = sizeof buf;
    if (!platform::Registry::QueryValue(platform::RegRoot::LocalMachine, key, name, type, buf,
                                        size) ||
        type != platform::RegType::String)
        return "<absent>";
    EXPECT_EQ(size, std::strlen(buf) + 1);
    return buf;
}

} // namespace platformtest
