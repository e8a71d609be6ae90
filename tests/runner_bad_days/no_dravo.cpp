// A shared library that is no dravo module: it exports no DRAVO.
extern "C" __attribute__((visibility("default"))) void NOT_DRAVO(void) {}
