// Compiled against each folder's view of the sources by the layer tests: every layer that counts
// may see the metrics; common and access may not.
#include "metrics/registry.h"

int main() {
    return 0;
}
