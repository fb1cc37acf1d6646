// Compiled against each folder's view of the sources by the layer tests: only the host, which
// wires the records page in, may see it.
#include "records/record_name.h"

int main() {
    return 0;
}
