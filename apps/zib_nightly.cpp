// zib_nightly: posts yesterday's HIDS alert summary to the vendor's update server.
#include "nightly/nightly.h"

int main() { return nightly::Run(nightly::DefaultHooks()); }
