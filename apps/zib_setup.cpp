// zib_setup: the product's installer.
#include "setup/zib_setup.h"

int main() { zib_setup::Main(); }
