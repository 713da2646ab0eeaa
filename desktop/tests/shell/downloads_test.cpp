// Which downloads may go on, and what the save dialog offers for them.

#include "shell/downloads.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "shell/key_input.hpp"

namespace velmora_studio_lib::shell {
namespace {

using namespace std::chrono_literals;
using Clock = DownloadGate::Clock;

// What the user's clicks and keys bring about: each gesture goes to the
// first claim of each use within that use's reach, and to no other; typing
// is a gesture for an opener only, and spends for downloads and dialogs
// what came before it.
TEST(UserGestures, EachGestureGoesToTheFirstClaimOfEachUse) {
  using Use = GestureUse;
  // Every step's time is an offset from this one instant, so the outcomes never depend on how long
  // the test takes to run.
  const Clock::time_point t0 = Clock::now();
  struct Step {
    Clock::duration at;
    // A step is either a claim of one use or, when claim is empty, an input or a repeat of the
    // kind in input.
    std::optional<Use> claim;  // none: the user clicks or presses a key
    UserInput input = UserInput::Click;
    bool repeat = false;  // the keyboard repeating a key held down
  };
  const auto input = [](Clock::duration at, UserInput what = UserInput::Click) { return Step{at, std::nullopt, what}; };
  const auto repeat = [](Clock::duration at, UserInput what) { return Step{at, std::nullopt, what, true}; };
  const auto claim = [](Use use, Clock::duration at) { return Step{at, use}; };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> claimed;
  } cases[] = {
      {"no gesture", {claim(Use::Download, 0s), claim(Use::Opener, 0s), claim(Use::Dialog, 0s)}, {false, false, false}},
      {"one click: one download, one opener and one dialog",
       {input(0s), claim(Use::Download, 0ms), claim(Use::Download, 200ms), claim(Use::Opener, 200ms),
        claim(Use::Opener, 300ms), claim(Use::Dialog, 300ms), claim(Use::Dialog, 400ms)},
       {true, false, true, false, true, false}},
      {"within the reach", {input(0s), claim(Use::Opener, 5s)}, {true}},
      {"past the reach", {input(0s), claim(Use::Opener, 5001ms), claim(Use::Download, 5001ms)}, {false, false}},
      {"a dialog within its minute", {input(0s), claim(Use::Dialog, 60s)}, {true}},
      {"a dialog past its minute", {input(0s), claim(Use::Dialog, 60001ms)}, {false}},
      {"two clicks, two claims", {input(0s), input(100ms), claim(Use::Download, 1s), claim(Use::Download, 1s),
                                  claim(Use::Download, 1s)},
       {true, true, false}},
      {"an old click past its reach is no one's", {input(0s), input(4s), claim(Use::Opener, 6s),
                                                   claim(Use::Opener, 6s)},
       {true, false}},
      {"a claim before the click takes nothing of it", {claim(Use::Opener, 0s), input(1s), claim(Use::Opener, 1s)},
       {false, true}},
      {"a key that acts counts as a click",
       {input(0s, UserInput::Key), claim(Use::Dialog, 1s), claim(Use::Download, 1s)},
       {true, true}},
      {"typing opens no download or dialog, an opener still",
       {input(0s, UserInput::Typing), claim(Use::Download, 0s), claim(Use::Dialog, 0s), claim(Use::Opener, 0s)},
       {false, false, true}},
      {"typing spends the click that put the focus in the field",
       {input(0s), input(2s, UserInput::Typing), claim(Use::Download, 2s), claim(Use::Dialog, 2s),
        claim(Use::Opener, 2s), claim(Use::Opener, 2s)},
       {false, false, true, true}},
      {"a key within the pause after typing is typing",
       {input(0s, UserInput::Typing), input(900ms, UserInput::Key), claim(Use::Dialog, 1s)}, {false}},
      {"a key after the pause acts",
       {input(0s, UserInput::Typing), input(1001ms, UserInput::Key), claim(Use::Dialog, 2s)}, {true}},
      {"a click after typing counts", {input(0s, UserInput::Typing), input(100ms), claim(Use::Dialog, 1s)}, {true}},
      {"a key held down is one press however often it repeats",
       {input(0s, UserInput::Key), repeat(600ms, UserInput::Key), repeat(640ms, UserInput::Key),
        claim(Use::Dialog, 1s), claim(Use::Dialog, 1s), claim(Use::Opener, 1s), claim(Use::Opener, 1s)},
       {true, false, true, false}},
      {"a key held down in a text field keeps the typing going",
       {input(0s, UserInput::Typing), repeat(2s, UserInput::Typing), input(2500ms, UserInput::Key),
        claim(Use::Dialog, 2600ms)},
       {false}},
      {"a repeat of a key that acts spends nothing",
       {input(0s), repeat(600ms, UserInput::Key), claim(Use::Dialog, 1s)}, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases show the reach these values give: a click serves downloads and openers for 5s
    // (5001ms is too late) and dialogs for 60s (60001ms is too late). The second argument is the
    // pause after typing: a key at 900ms after typing still counts as typing, while one at 1001ms
    // acts.
    UserGestures gestures(GestureReach{5s, 5s, 60s}, 1s);
    std::vector<bool> claimed;
    // Trace of "one click": the click at 0s lets one Download, one Opener and one Dialog claim
    // each succeed once. Each second claim of the same use fails, giving true, false, true, false,
    // true, false.
    for (const auto& step : c.steps) {
      if (step.claim) {
        // claim answers whether a gesture was still available for that use at that time, and a
        // true answer spends it for that use.
        claimed.push_back(gestures.claim(*step.claim, t0 + step.at));
      } else if (step.repeat) {
        // A repeat adds no new gesture for a key that acts, and spends nothing either. A repeat
        // while typing extends the typing, so a key at 2500ms, within the pause after a 2s repeat,
        // still counts as typing.
        gestures.repeated(step.input, t0 + step.at);
      } else {
        gestures.input(step.input, t0 + step.at);
      }
    }
    // Only claim results are recorded, in order, so the expected vector has one entry for each
    // claim step.
    EXPECT_EQ(claimed, c.claimed);
  }
}

// What a key press is from the key alone; where the focus is decides the
// rest.
TEST(UserGestures, KeysThatTypeAreToldFromKeysThatAct) {
  // Printable characters, accented letters, BackSpace and Delete type; Enter, space, Tab, arrows,
  // function keys and Control combinations act; Escape and modifier keys alone count as no input
  // at all.
  const struct {
    unsigned keyval;
    unsigned modifiers;
    bool is_modifier;
    std::optional<UserInput> input;
  } cases[] = {
      {GDK_KEY_a, 0, false, UserInput::Typing},
      {GDK_KEY_A, GDK_SHIFT_MASK, false, UserInput::Typing},
      {GDK_KEY_7, 0, false, UserInput::Typing},
      {GDK_KEY_period, 0, false, UserInput::Typing},
      {GDK_KEY_eacute, 0, false, UserInput::Typing},
      {GDK_KEY_BackSpace, 0, false, UserInput::Typing},
      {GDK_KEY_Delete, 0, false, UserInput::Typing},
      {GDK_KEY_Return, 0, false, UserInput::Key},
      {GDK_KEY_KP_Enter, 0, false, UserInput::Key},
      {GDK_KEY_space, 0, false, UserInput::Key},
      {GDK_KEY_Tab, 0, false, UserInput::Key},
      {GDK_KEY_Down, 0, false, UserInput::Key},
      {GDK_KEY_F5, 0, false, UserInput::Key},
      {GDK_KEY_s, GDK_CONTROL_MASK, false, UserInput::Key},
      {GDK_KEY_Escape, 0, false, std::nullopt},
      {GDK_KEY_Shift_L, 0, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // The key's GDK name labels any failure.
    EXPECT_EQ(key_input(c.keyval, c.modifiers, c.is_modifier), c.input) << gdk_keyval_name(c.keyval);
  }
}

TEST(UserGestures, KeepsOnlyTheRecentGestures) {
  UserGestures gestures;
  const Clock::time_point t0 = Clock::now();
  // A thousand clicks at the same instant must not all stay claimable. The test only bounds the
  // count between 1 and 999, without pinning the limit.
  for (int i = 0; i < 1000; ++i) gestures.input(UserInput::Click, t0);
  int claimed = 0;
  while (gestures.claim(GestureUse::Download, t0)) ++claimed;
  EXPECT_GT(claimed, 0);
  EXPECT_LT(claimed, 1000);
}

// A download goes on only after the user's own click or key led to the
// navigation to its address, lately: one navigation for each gesture, one
// download for each such navigation, and nothing for a later navigation
// to that address that was not the user's.
TEST(DownloadGate, AdmitsOneDownloadForEachOfTheUsersGestures) {
  // The blob address stands for a download target, and the plain page address for an ordinary
  // navigation.
  const std::string report = "blob:http://127.0.0.1:8501/7f3c";
  const std::string page = "http://127.0.0.1:8501/page";
  const Clock::time_point t0 = Clock::now();
  struct Step {
    enum { Input, Navigation, Download } kind;
    Clock::duration at;
    std::string uri = {};
    // This is the web view's own gesture flag. The "no click of the user's" case shows it admits
    // nothing unless a recorded input backs it.
    bool web_view_gesture = true;  // for navigations
  };
  const auto input = [](Clock::duration at) { return Step{Step::Input, at}; };
  const auto navigation = [](Clock::duration at, std::string uri, bool gesture = true) {
    return Step{Step::Navigation, at, std::move(uri), gesture};
  };
  const auto download = [](Clock::duration at, std::string uri) { return Step{Step::Download, at, std::move(uri)}; };
  // In "the page loads again, by itself", the download at 40s is still within 60s of the user's
  // navigation, yet it is refused: a later navigation to the same address that was not the user's
  // takes the admission away.
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> admitted;
  } cases[] = {
      {"the user's click", {input(0s), navigation(0s, report), download(1s, report)}, {true}},
      {"a script's click", {input(0s), navigation(0s, report, false), download(1s, report)}, {false}},
      {"no click of the user's, though the web view counts a gesture",
       {navigation(0s, report), download(1s, report)},
       {false}},
      {"no navigation at all (a frame's attachment, a redirect)",
       {input(0s), download(0s, "http://127.0.0.1:9/dl.desktop")},
       {false}},
      {"a click that led elsewhere", {input(0s), navigation(0s, page), download(1s, report)}, {false}},
      {"one gesture, one download", {input(0s), navigation(0s, report), download(1s, report), download(2s, report)},
       {true, false}},
      {"one click and six navigations within its reach",
       {input(0s), navigation(0s, report), navigation(200ms, report + "1"), navigation(200ms, report + "2"),
        navigation(300ms, report + "3"), navigation(300ms, report + "4"), navigation(400ms, report + "5"),
        download(1s, report), download(1s, report + "1"), download(1s, report + "2"), download(1s, report + "3"),
        download(1s, report + "4"), download(1s, report + "5")},
       {true, false, false, false, false, false}},
      {"two gestures, two downloads",
       {input(0s), navigation(0s, report), input(1s), navigation(1s, report), download(2s, report),
        download(2s, report)},
       {true, true}},
      {"a navigation past the click's reach", {input(0s), navigation(6s, report), download(7s, report)}, {false}},
      {"a download too long after the navigation", {input(0s), navigation(0s, report), download(61s, report)},
       {false}},
      {"the page loads again, by itself, an address the user's click loaded",
       {input(0s), navigation(0s, page), navigation(40s, page, false), download(40s, page)},
       {false}},
      {"the user's click loads it again", {input(0s), navigation(0s, page), navigation(1s, page, false), input(40s),
                                           navigation(40s, page), download(41s, page)},
       {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserGestures gestures(GestureReach{5s, 5s, 60s});
    // The gate's 60s is how long a navigation keeps its admission: a download 61s after the
    // navigation is refused.
    DownloadGate gate(gestures, 60s);
    std::vector<bool> admitted;
    for (const auto& step : c.steps) {
      switch (step.kind) {
        // Every input here is a click; the kinds of input are covered by the gesture tests above.
        case Step::Input: gestures.input(UserInput::Click, t0 + step.at); break;
        // The gate itself consumes a download gesture only for a navigation that has one. This is
        // why one click followed by six navigations admits only the first address.
        case Step::Navigation: gate.navigation(step.uri, step.web_view_gesture, t0 + step.at); break;
        case Step::Download: admitted.push_back(gate.admits(step.uri, t0 + step.at)); break;
      }
    }
    EXPECT_EQ(admitted, c.admitted);
  }
}

// After 101 navigations with clicks, the oldest address is refused while the newest is admitted,
// so old entries are dropped once enough newer ones arrive.
TEST(DownloadGate, KeepsOnlyTheRecentNavigations) {
  UserGestures gestures;
  DownloadGate gate(gestures);
  const Clock::time_point t0 = Clock::now();
  gestures.input(UserInput::Click, t0);
  gate.navigation("blob:first", true, t0);
  for (int i = 0; i < 100; ++i) {
    gestures.input(UserInput::Click, t0);
    gate.navigation("blob:click-" + std::to_string(i), true, t0);
  }
  EXPECT_FALSE(gate.admits("blob:first", t0));
  EXPECT_TRUE(gate.admits("blob:click-99", t0));
}

TEST(Downloads, TheDialogOffersAPlainName) {
  // The offered name keeps only the last component after either slash kind and strips leading dots
  // and surrounding spaces. Control and delete characters become underscores, and "download" is
  // used when nothing is left, as with "..." or a trailing slash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.csv", "report.csv"},
      {".bash_aliases", "bash_aliases"},
      {"../../.config/autostart/x.desktop", "x.desktop"},
      {"..\\..\\evil.bat", "evil.bat"},
      {" ..  notes.txt ", "notes.txt"},
      {"a\nb\tc\x7f.txt", "a_b_c_.txt"},
      {"Q3 Sales.pdf", "Q3 Sales.pdf"},
      {"", "download"},
      {"...", "download"},
      {"dir/", "download"},
  };
  for (const auto& [suggested, offered] : cases) EXPECT_EQ(offered_file_name(suggested), offered) << suggested;
}

TEST(Downloads, TheDialogStartsInTheDownloadsFolderElseHome) {
  corvane::testing::TempDir dir;
  const auto home = dir.path() / "home";
  const auto downloads = home / "Downloads";
  std::filesystem::create_directories(home);
  // The downloads folder is offered only when it exists on disk. A missing folder, or an empty
  // path, falls back to home.
  EXPECT_EQ(download_folder(downloads, home), home);
  EXPECT_EQ(download_folder("", home), home);
  std::filesystem::create_directories(downloads);
  EXPECT_EQ(download_folder(downloads, home), downloads);
}

}  // namespace
}  // namespace velmora_studio_lib::shell
