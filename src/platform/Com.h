// The COM-style object layer lives in the public headers, since the driver
// module's interface is written in it.
#pragma once

#include "platform/Export.h"
#include "scankit/com.h"
