/* A C caller that opens the scanner and exits without closing it: the
 * library's own teardown at exit has to close the device. Exit status 0
 * when the open succeeded, 3 when it did not. */
#include "scankit/sc.h"

int main(void) {
    return SC_Open() ? 0 : 3;
}
