// Product code that includes the simulator: the include check must refuse it.
#  include <sim/Simulator.h>
