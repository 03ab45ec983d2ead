// zib: the updater and component manager.
#include <string>
#include <vector>

#include "updater/zib.h"

int main(int argc, char** argv) {
  return zib::Main(std::vector<std::string>(argv, argv + argc));
}
