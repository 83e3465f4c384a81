// CVScaling: a small holder of a buffer of 32-bit entries. It has no
// conversion of its own; it is kept for the exported class set.
#pragma once

#include "scankit/export.h"

#include <cstdint>
#include <memory>

namespace imgtk {

class SCANKIT_API CVScaling {
public:
    CVScaling();
    ~CVScaling();
    // Copies are deep: every copy owns its buffer.
    CVScaling(const CVScaling& other);
    CVScaling& operator=(const CVScaling& other);

    int32_t GetCount() const { return m_nCount; }
    void SetCount(int32_t count) { m_nCount = count; }
    const int32_t* GetBuf() const { return m_pBuf.get(); }

protected:
    // Allocates count zero-filled entries; nonzero on success. A negative
    // count fails.
    int AllocBuf();
    void FreeBuffer();

private:
    std::unique_ptr<int32_t[]> m_pBuf;
    int32_t m_dwWord1 = 0;
    int32_t m_dwWord2 = 0;
    int32_t m_nCount = 0;
    int32_t m_dwWord3 = 0;
    int32_t m_dwWord4 = 0;
    int32_t m_dwWord5 = 0;
    int32_t m_nAllocated = 0;
};

} // namespace imgtk
