// Presses key combinations with SendInput, one argument each, such as
// "ctrl+shift+space": the modifiers go down, the key goes down and up, the
// modifiers go up. Exit code 0 when every event was accepted.
#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const std::map<std::string, WORD> keys = {
    {"ctrl", VK_CONTROL}, {"shift", VK_SHIFT},    {"alt", VK_MENU}, {"space", VK_SPACE},
    {"enter", VK_RETURN}, {"backspace", VK_BACK}, {"up", VK_UP},    {"down", VK_DOWN},
    {"left", VK_LEFT},    {"right", VK_RIGHT},
};

INPUT keyEvent(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  if (key == VK_UP || key == VK_DOWN || key == VK_LEFT || key == VK_RIGHT)
    input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  return input;
}

} // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::vector<WORD> combination;
    std::string text = argv[i];
    for (std::size_t start = 0; start <= text.size();) {
      auto end = text.find('+', start);
      auto name = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      auto it = keys.find(name);
      if (it == keys.end())
        return 2;
      combination.push_back(it->second);
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
    std::vector<INPUT> inputs;
    for (WORD key : combination)
      inputs.push_back(keyEvent(key, false));
    for (auto it = combination.rbegin(); it != combination.rend(); ++it)
      inputs.push_back(keyEvent(*it, true));
    if (SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size())
      return 1;
    Sleep(50); // lets the system take each combination apart from the next
  }
  return 0;
}
