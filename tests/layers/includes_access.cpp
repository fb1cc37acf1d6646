// Compiled against each folder's view of the sources by the layer tests: only folders built on
// the user accounts may see them.
#include "access/basic_credentials.h"

int main() {
    return 0;
}
