// The XML namespaces of the eSCL documents.
#pragma once

namespace escl {

constexpr const char* kScanNamespace = "http://schemas.hp.com/imaging/escl/2011/05/03";
constexpr const char* kPwgNamespace = "http://www.pwg.org/schemas/2010/12/sm";

} // namespace escl
