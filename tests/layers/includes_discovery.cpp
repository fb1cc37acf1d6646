// Compiled against each folder's view of the sources by the layer tests: only folders built on
// the survey may see it; the HTTP layer may not.
#include "discovery/mac_text.h"

int main() {
    return 0;
}
