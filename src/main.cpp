// The companion's entry point.

#include "app/startup.h"

int main(int argc, char *argv[]) {
  return qv::runApplication(argc, argv);
}
