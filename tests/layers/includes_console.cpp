// Compiled against each folder's view of the sources by the layer tests: only folders built on
// the console may see it.
#include "console/query_params.h"

int main() {
    return 0;
}
