// Setup entered on the emulated machine with the project's platform and
// drivers: the Main pages as a browser session shows them.
#include "SetupInfoTestSupport.h"

#include "FormBrowser.h"
