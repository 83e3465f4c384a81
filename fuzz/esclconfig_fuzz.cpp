// The network service's configuration file: any bytes. The reader answers
// or refuses with a sentence; what it accepts is within its ranges.
#include "escl/ServeConfig.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    escl::ServeConfig c;
    std::string error;
    if (!escl::ParseServeConfig(std::string_view(reinterpret_cast<const char*>(data), size), c,
                                error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    if ((c.port && (*c.port < 1 || *c.port > 65535)) || c.name.size() > 63)
        std::abort();
    return 0;
}
