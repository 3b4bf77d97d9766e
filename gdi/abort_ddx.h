#pragma once

// The device layer's last words before a fatal exit: puts back what the server changed on the
// desktop (system palette use, desktop colours) and closes the connections.
void AbortDDX();
