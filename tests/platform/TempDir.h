// The platform tests' temporary directories and file helpers.
#pragma once

#include "support/TempDir.h"

namespace platformtest {
using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;
} // namespace platformtest
