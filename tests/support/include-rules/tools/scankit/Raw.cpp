// A tool file that reaches into the transport: the include check must refuse it.
#include "transport/USBInterface.h"
