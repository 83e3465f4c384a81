/*
 * Manages a zero-filled array of 32-bit integers whose length comes from m_nCount, set before
 * AllocBuf runs; copying duplicates the array.
 */
#include "scankit/VScaling.h"

#include <cstring>
#include <new>

namespace imgtk {

CVScaling::CVScaling() = default;

CVScaling::~CVScaling() {
    FreeBuffer();
}

CVScaling::CVScaling(const CVScaling& other) {
    *this = other;
}

CVScaling& CVScaling::operator=(const CVScaling& other) {
    if (this == &other)
        return *this;
    FreeBuffer();
    m_dwWord1 = other.m_dwWord1;
    m_dwWord2 = other.m_dwWord2;
    // AllocBuf sizes from m_nCount, so this lends it the source's allocated size until the real
    // count is restored below.
    m_nCount = other.m_nAllocated;
    m_dwWord3 = other.m_dwWord3;
    m_dwWord4 = other.m_dwWord4;
    m_dwWord5 = other.m_dwWord5;
    if (other.m_pBuf && AllocBuf())
        std::memcpy(m_pBuf.get(), other.m_pBuf.get(), sizeof(int32_t) * m_nAllocated);
    m_nCount = other.m_nCount;
    return *this;
}

int CVScaling::AllocBuf() {
    FreeBuffer();
    if (m_nCount < 0)
        return 0;
    // A count of 0 still gets one element, giving a non-null buffer with m_nAllocated 0.
    const size_t n = m_nCount > 0 ? static_cast<size_t>(m_nCount) : 1;
    m_pBuf.reset(new (std::nothrow) int32_t[n]);
    if (!m_pBuf)
        return 0;
    std::memset(m_pBuf.get(), 0, sizeof(int32_t) * n);
    m_nAllocated = m_nCount;
    return 1;
}

void CVScaling::FreeBuffer() {
    m_pBuf.reset();
    m_nAllocated = 0;
}

} // namespace imgtk
