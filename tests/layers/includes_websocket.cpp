// Compiled against each folder's view of the sources by the layer tests: only folders built on
// WebSocket may see it.
#include "websocket/ws_frame.h"

int main() {
    return 0;
}
