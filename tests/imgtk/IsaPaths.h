// The vector paths the kernels may take here: those the processor has, as
// capped by SCANKIT_ISA. A test checks the portable loop on every machine
// and compares the vector paths with it only where they exist; without
// them it skips that comparison with kNoVectorPath.
#pragma once

#include "imgtk/FlipKernels.h"

#include <vector>

namespace imgtk_test {

inline std::vector<imgtk::kernels::Isa> VectorPaths() {
    using imgtk::kernels::Isa;
    std::vector<Isa> paths;
    if (imgtk::kernels::BestIsa() >= Isa::kSse41)
        paths.push_back(Isa::kSse41);
    if (imgtk::kernels::BestIsa() == Isa::kAvx2)
        paths.push_back(Isa::kAvx2);
    return paths;
}

inline constexpr const char* kNoVectorPath =
    "the portable loop was checked; the vector path was not compared with it: this processor "
    "(or SCANKIT_ISA) gives it no ";

} // namespace imgtk_test
