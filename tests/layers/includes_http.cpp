// Compiled against each folder's view of the sources by the layer tests: only folders built on
// the HTTP layer may see it.
#include "http/url_path.h"

int main() {
    return 0;
}
