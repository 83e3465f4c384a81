// The COM-style object layer lives in the public headers, since the driver
// module's interface is written in it. What is shared by the objects that
// implement it lives here.
#pragma once

#include "platform/Export.h"
#include "scankit/com.h"

#include <atomic>
#include <cstdint>

namespace platform {

// What the last Release of a reference-counted object does.
enum class LastRelease {
    Delete, // the object was made with new: the last reference deletes it
    Keep,   // a static or stack object (a test double): only counted
};

// The reference count of a COM-style object whose interface is Base: one
// reference at creation, owned by whoever created it.
template <class Base, LastRelease kLast = LastRelease::Delete> class RefCounted : public Base {
public:
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override {
        const uint32_t n = --m_refs;
        if constexpr (kLast == LastRelease::Delete) {
            if (n == 0)
                delete this;
        }
        return n;
    }
    uint32_t Refs() const { return m_refs.load(); }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

private:
    std::atomic<uint32_t> m_refs{1};
};

} // namespace platform
