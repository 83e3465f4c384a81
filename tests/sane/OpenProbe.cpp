// A second SANE application for the cross-process tests: loads the backend,
// opens the first scanner and exits with the status of sane_open (after
// closing it again). The test that runs it shares its environment:
// registry, simulator, IPC namespace, SANE configuration directory.
#include "tests/sane/SaneFrontEnd.h"

#include <cstdio>

int main() {
    sanetest::SaneApi api;
    std::string why;
    if (!api.Load(sanetest::BackendPath(), "sane_scankit_", why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 100;
    }
    api.init(nullptr, nullptr);
    SANE_Handle h = nullptr;
    const SANE_Status s = api.open("", &h);
    if (s == SANE_STATUS_GOOD)
        api.close(h);
    api.exit();
    return s;
}
