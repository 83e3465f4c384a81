#include "SimWire.h"
#include <gtest/gtest.h>
