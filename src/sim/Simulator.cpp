// The chip simulator.
