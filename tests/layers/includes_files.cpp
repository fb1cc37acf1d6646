// Compiled against each folder's view of the sources by the layer tests: only folders built on
// static files may see them.
#include "files/byte_ranges.h"

int main() {
    return 0;
}
