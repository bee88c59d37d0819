// Sets one key of a settings file again and again, as a second copy of the
// program would: settings_writer <file> <key> <count>. Exit code 0 when every
// write succeeded.
#include "service/settings_store.h"

#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::cerr << "usage: settings_writer <file> <key> <count>\n";
    return 2;
  }
  try {
    qv::SettingsStore store;
    std::ostringstream errors;
    store.initialise(std::filesystem::path(argv[1]), &errors);
    int count = std::stoi(argv[3]);
    for (int i = 0; i < count; ++i)
      store.set(argv[2], std::to_string(i));
  } catch (const std::exception &e) {
    std::cerr << "settings_writer: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
