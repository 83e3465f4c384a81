// A front end that reaches into the chip driver: the include check must refuse it.
#include "chipdrv/ScannerCaps.h"
