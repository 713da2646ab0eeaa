#include "shell/accelerator.hpp"

#include <array>
#include <cctype>
#include <optional>

namespace velmora_studio_lib::shell {
namespace {

struct Name {
  std::string_view written;
  std::string_view gtk;
};

constexpr std::array<Name, 10> kModifiers = {{
    {"cmdorctrl", "<Control>"},
    {"commandorcontrol", "<Control>"},
    {"ctrl", "<Control>"},
    {"control", "<Control>"},
    {"cmd", "<Super>"},
    {"command", "<Super>"},
    {"super", "<Super>"},
    {"shift", "<Shift>"},
    {"alt", "<Alt>"},
    {"option", "<Alt>"},
}};

constexpr std::array<Name, 34> kKeys = {{
    {"=", "equal"},        {"equal", "equal"},
    {"-", "minus"},        {"minus", "minus"},
    {"+", "plus"},         {"plus", "plus"},
    {",", "comma"},        {".", "period"},
    {"/", "slash"},        {";", "semicolon"},
    {"'", "apostrophe"},   {"[", "bracketleft"},
    {"]", "bracketright"}, {"\\", "backslash"},
    {"`", "grave"},        {"space", "space"},
    {"tab", "Tab"},        {"enter", "Return"},
    {"return", "Return"},  {"escape", "Escape"},
    {"esc", "Escape"},     {"backspace", "BackSpace"},
    {"delete", "Delete"},  {"insert", "Insert"},
    {"up", "Up"},          {"down", "Down"},
    {"left", "Left"},      {"right", "Right"},
    {"home", "Home"},      {"end", "End"},
    {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
    {"arrowup", "Up"},     {"arrowdown", "Down"},
}};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> key_name(std::string_view written) {
  std::string key = lower(written);
  for (const auto& name : kKeys) {
    if (name.written == key) return std::string(name.gtk);
  }
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return key;
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    int number = 0;
    for (char c : key.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  return std::nullopt;
}

}  // namespace

corvane::Result<std::string, std::string> to_gtk_accelerator(std::string_view accelerator) {
  const std::string whole(accelerator);
  // The key is what follows the last "+", unless the key is "+" itself
  // ("CmdOrCtrl++").
  std::string_view modifiers_text;
  std::string_view key_text = accelerator;
  if (accelerator.size() >= 2 && accelerator.ends_with("++")) {
    key_text = "+";
    modifiers_text = accelerator.substr(0, accelerator.size() - 2);
  } else if (accelerator != "+") {
    auto last = accelerator.rfind('+');
    if (last != std::string_view::npos) {
      key_text = accelerator.substr(last + 1);
      modifiers_text = accelerator.substr(0, last);
    }
  }

  std::string modifiers;
  size_t start = 0;
  while (!modifiers_text.empty() && start <= modifiers_text.size()) {
    size_t plus = modifiers_text.find('+', start);
    if (plus == std::string_view::npos) plus = modifiers_text.size();
    std::string_view part = modifiers_text.substr(start, plus - start);
    const std::string written = lower(part);
    bool known = false;
    for (const auto& modifier : kModifiers) {
      if (modifier.written != written) continue;
      if (modifiers.find(modifier.gtk) == std::string::npos) modifiers += modifier.gtk;
      known = true;
    }
    if (!known) return corvane::err("unknown modifier `" + std::string(part) + "` in `" + whole + "`");
    start = plus + 1;
  }
  auto key = key_name(key_text);
  if (!key) return corvane::err("unknown key `" + std::string(key_text) + "` in `" + whole + "`");
  return modifiers + *key;
}

}  // namespace velmora_studio_lib::shell
