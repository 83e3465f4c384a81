// The XML documents the server sends: the capabilities (from the scanner's
// capability record and resolutions), the status and a job's image
// information.
#pragma once

#include "request/Capabilities.h"

#include <cstdint>
#include <string>
#include <vector>

namespace escl {

struct Identity {
    std::string makeAndModel;
    std::string serialNumber;
    std::string uuid;    // without braces
    std::string baseUrl; // "http://host:port", for the admin URI
};

struct JobStatus {
    std::string uuid;
    int ageSeconds = 0;
    int imagesCompleted = 0;
    int imagesToTransfer = 0;
    std::string state;  // Pending, Processing, Completed, Canceled, Aborted
    std::string reason; // JobStateReason
};

struct ImageInfo {
    std::string uuid;
    uint32_t width = 0, height = 0;
    uint64_t bytesPerLine = 0;
};

// Text as XML character data (markup characters escaped).
std::string XmlText(const std::string& text);

std::string CapabilitiesXml(const request::Capabilities& caps, const Identity& id);
// state: Idle or Processing.
std::string StatusXml(const std::string& state, const std::vector<JobStatus>& jobs);
std::string ImageInfoXml(const ImageInfo& info);

} // namespace escl
