// A network client's ScanSettings document: any bytes a client may post.
// The reader must answer or refuse without crashing, and a document it
// accepts and plans must give a request the request layer answers, on the
// platen, at an offered resolution.
#include "escl/ScanSettings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

request::Capabilities Caps() {
    SH_ScannerCaps record{};
    std::memcpy(record.szModelName, "M50C", 4);
    std::memcpy(record.szChipName, "LM9832", 6);
    record.wScanDPIMin = 50;
    record.wScanDPIMax = 2400;
    record.wXRes[0] = 600;
    record.wPreviewRes[0] = 75;
    SSScanStruct defaults{};
    defaults.request.resolution = 300;
    defaults.request.right = 8.5f;
    defaults.request.bottom = 11.7f;
    return request::Capabilities::Of(record, defaults);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const request::Capabilities caps = Caps();
    const std::string xml(reinterpret_cast<const char*>(data), size);
    escl::ScanSettings settings;
    std::string error;
    if (!escl::ParseScanSettings(xml, settings, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    escl::JobPlan plan;
    if (!escl::PlanJob(settings, caps, plan, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    const std::vector<int> offered = escl::Resolutions(caps);
    if (!plan.request.resolution ||
        std::find(offered.begin(), offered.end(), *plan.request.resolution) == offered.end())
        std::abort();
    const request::Outcome out = request::Resolve(plan.request, caps, escl::EsclRules());
    if (out.Ok() && (out.scan.request.left < caps.defaults.request.left - 0.02f ||
                     out.scan.request.right > caps.defaults.request.right + 0.02f))
        std::abort();
    return 0;
}
