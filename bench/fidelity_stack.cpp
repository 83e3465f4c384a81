// Prints the fidelity figures of a colour scan of the simulator's chart for
// any scenario: against the document, the CIEDE2000 of the colour patches,
// the worst gray step and PSNR; against the document through the optics,
// PSNR, the patches' CIEDE2000, registration, the worst row step (seams)
// and the scan's offset.
//
//   bench_fidelity_stack [scenario [dpi [block lines]]]
//
// Defaults: the realistic default scenario "lm9831", 300 dpi, 64 lines per
// SS_Scan call. The scan runs through the whole stack on the virtual clock,
// in a private registry and state directory.
#include "support/FidelityScan.h"
#include "support/StackSession.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "lm9831";
    const int dpi = argc > 2 ? std::atoi(argv[2]) : 300;
    const int block = argc > 3 ? std::atoi(argv[3]) : 64;
    if (dpi < 50 || dpi > 1200 || block < 1 || block > 32767) {
        std::fprintf(stderr, "usage: %s [scenario [dpi 50..1200 [block 1..32767]]]\n", argv[0]);
        return 1;
    }
    testsupport::StackSession session(scenario);
    if (!session.Ok())
        return 2;
    fidelity::Figures f;
    const bool ok = fidelity::MeasureChart(session.Sim(), dpi, block, f);
    if (!ok) {
        std::fprintf(stderr, "the scan failed (error %d)\n", SS_GetErrCode());
        return 2;
    }
    std::printf("%s, %d dpi colour: %s\n", scenario.c_str(), dpi, f.Text().c_str());
    auto met = [](bool ok) { return ok ? "met" : "NOT MET"; };
    std::printf("goals: mean CIEDE2000 to the document <= 1.0 %s, worst <= 2.5 %s; through the "
                "optics: PSNR >= 40 dB %s, mean CIEDE2000 <= 0.5 %s, registration <= 0.3 px "
                "%s, no seam (row step < 0.5) %s\n",
                met(f.meanDeltaE <= 1.0), met(f.maxDeltaE <= 2.5), met(f.psnr >= 40),
                met(f.meanDeltaEOptical <= 0.5), met(f.registration <= 0.3), met(f.seam < 0.5));
    return 0;
}
