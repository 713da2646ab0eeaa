#pragma once
// What the desktop code needs of the window shell: invokes from the web front
// end (a command name, JSON arguments and a responder), events to every web
// view, menu events, and a handle to the running application that any thread
// may use. The window shell realises these; tests use a recording fake.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"

namespace velmora_studio_lib::shell {

// Insertion-ordered, so records reach the front end with their fields in
// declaration order.
using Json = nlohmann::ordered_json;

// The way back to the web front end for one invoke. The first answer counts;
// later ones are ignored by the shell.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(Json value) = 0;
};

struct Invoke {
  std::string command;
  Json arguments = Json::object();
  std::shared_ptr<Responder> responder;
};

struct MenuEvent {
  std::string id;
};

// The running application. Every operation may be called from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends the named event with the payload to every web view; the error text
  // when the shell refuses it.
  virtual corvane::Result<void, std::string> emit(std::string_view event, const Json& payload) = 0;
};

// The argument `key` of the invoke as a text, or the shell's standard
// argument error when it is missing or not a text.
corvane::Result<std::string, std::string> string_argument(const Invoke& invoke,
                                                          std::string_view key);

}  // namespace velmora_studio_lib::shell
