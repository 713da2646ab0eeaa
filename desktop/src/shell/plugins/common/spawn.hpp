#pragma once
// Starting the desktop's helper programs (xdg-open, xdg-mime) with an
// argument list, never through a shell, so no argument is read as shell
// syntax. The program is looked up on PATH.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmora_studio_lib::shell::plugins::common {

// Runs the program and waits for it; the error names a failed start or a
// non-zero exit.
corvane::Result<void, std::string> run_program(const std::vector<std::string>& argv);

// Whose act an opener is for: the page's own call, or one that claimed the
// user's click or key press (see shell/user_gestures.hpp).
enum class Asker { Page, User };

// Programs started and left running (openers may stay around as long as
// what they opened, so nobody waits for them), at most `limit` at once for
// each asker: a page that asks for openers by the hundred gets a few, and
// for the rest an error saying why, instead of a process and a thread each;
// and while it holds all of its own places, the user's clicks still have
// theirs. Every program started is reaped by a waiter thread of its own
// when it ends, which frees its place. Safe to use from any thread.
class RunningPrograms {
  struct State;

 public:
  static constexpr std::size_t kDefaultLimit = 4;

  explicit RunningPrograms(std::size_t limit = kDefaultLimit);

  // One place, held while its holder works (a call to the file manager on
  // the session bus opens a window as a program does) or its program runs;
  // freed when the place is destroyed.
  class Place {
   public:
    Place(Place&& other) noexcept;
    Place& operator=(Place&&) = delete;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

   private:
    friend class RunningPrograms;
    Place(std::shared_ptr<State> state, Asker asker);
    std::shared_ptr<State> state_;
    Asker asker_;
  };

  // A place for `asker`, refused ("too many programs opening at once: ...",
  // naming `program`) while all of that asker's places are held.
  corvane::Result<Place, std::string> take(Asker asker, const std::string& program);
  // How a started program ended: its error names a non-zero exit or the
  // signal that ended it. Called once, on the waiter's thread, after the
  // program's place was freed.
  using OnEnd = std::function<void(const corvane::Result<void, std::string>& ended)>;

  // Starts the program in `place` and returns once it runs; the place is
  // freed when the program ends (at once when it cannot start).
  corvane::Result<void, std::string> start(Place place, const std::vector<std::string>& argv, OnEnd on_end = {});
  // Both: refused, with nothing started, while the asker's places are held.
  corvane::Result<void, std::string> start(const std::vector<std::string>& argv, Asker asker = Asker::Page,
                                           OnEnd on_end = {});

 private:
  // Shared with the places and the waiters, which may outlive this object.
  std::shared_ptr<State> state_;
};

}  // namespace velmora_studio_lib::shell::plugins::common
