// A named block of memory shared by every process that opens it (POSIX
// shared memory), zero-filled when first created.
#pragma once

#include "platform/Export.h"

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class SCANPLATFORM_API SharedSection {
public:
    // Opens or creates the section of `size` bytes. Null on failure.
    static std::unique_ptr<SharedSection> Open(const std::string& name, size_t size);
    ~SharedSection();

    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

    void* Data() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    SharedSection(void* data, size_t size) : m_data(data), m_size(size) {}
    void* m_data;
    size_t m_size;
};

} // namespace platform
