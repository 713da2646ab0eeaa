// The dialog and clipboard plugins, and the shell's About dialog, on a real
// GTK display. Without DISPLAY the test starts Xvfb itself; Xvfb picks a free
// display number and reports it through -displayfd, so parallel tests never
// race for one.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "shell/gtk/about_dialog.hpp"
#include "shell/gtk/dialog_turn.hpp"
#include "shell/plugins/clipboard/clipboard.hpp"
#include "shell/plugins/dialog/dialogs.hpp"

extern char** environ;

namespace velmora_studio_lib::shell::plugins {
namespace {

using namespace std::chrono_literals;

class XvfbDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) start_xvfb();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display for GTK";
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  void start_xvfb() {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const std::string fd_text = std::to_string(pipe_fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string number;
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe_fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }

  pid_t pid_ = -1;
};

// Runs the main loop until `done` holds or 5 s have passed.
template <class Predicate>
bool iterate_until(Predicate done) {
  const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

std::vector<std::string> filter_names(GtkFileChooser* chooser) {
  std::vector<std::string> names;
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* item = filters; item != nullptr; item = item->next) {
    names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
  }
  g_slist_free(filters);
  return names;
}

std::string take(gchar* text) {
  std::string value = text != nullptr ? text : "";
  g_free(text);
  return value;
}

TEST(DialogPluginTest, SaveDialogStartsAtTheSuggestedPathAndAnswersTheChoice) {
  corvane::testing::TempDir home;
  const nlohmann::json options = {{"defaultPath", (home.path() / "Quarterly report.pdf").string()},
                                  {"filters", {{{"name", "PDF"}, {"extensions", {"pdf"}}}}}};
  // The user's answer: cancelling gives no path, accepting the suggested one.
  for (const gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
    SCOPED_TRACE(response);
    std::optional<std::optional<std::string>> answer;
    const auto parsed = dialog::file_dialog_options_from_json(options);
    const common::SavePlaces places(home.str(), "", "");
    GtkWidget* shown =
        dialog::show_save_dialog(parsed, dialog::save_start(parsed.default_path, places, home.path() / "Downloads"),
                                 nullptr, [&](std::optional<std::string> path) { answer = path; }, 0ms);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(shown);
    // The chooser takes its folder once it is up.
    ASSERT_TRUE(iterate_until([&] { return !take(gtk_file_chooser_get_current_folder(chooser)).empty(); }));
    EXPECT_EQ(take(gtk_file_chooser_get_current_folder(chooser)), home.str());
    EXPECT_EQ(take(gtk_file_chooser_get_current_name(chooser)), "Quarterly report.pdf");
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_EQ(filter_names(chooser), std::vector<std::string>{"PDF"});
    gtk_dialog_response(GTK_DIALOG(shown), response);
    ASSERT_TRUE(iterate_until([&] { return answer.has_value(); }));
    if (response == GTK_RESPONSE_CANCEL) {
      EXPECT_EQ(*answer, std::nullopt);
    } else {
      EXPECT_EQ(*answer, (home.path() / "Quarterly report.pdf").string());
    }
  }
}

// A key press as the window system delivers one to the dialog's window.
void press_key(GtkWidget* window, guint keyval) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.keyval = keyval;
  event->key.time = GDK_CURRENT_TIME;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(window)), keyval, &keys,
                                        &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  gtk_main_do_event(event);
  event->key.type = GDK_KEY_RELEASE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Each dialog of the page ignores the keyboard and its accepting button
// while it has been on screen for less than its hold; then its keys work
// again and its accepting button can be pressed.
TEST(DialogPluginTest, ThePagesDialogsHoldTheirKeysAndDefaultButtonAtFirst) {
  corvane::testing::TempDir home;
  const common::SavePlaces places(home.str(), "", "");
  const auto save_options =
      dialog::file_dialog_options_from_json({{"defaultPath", (home.path() / "Report.pdf").string()},
                                             {"filters", {{{"name", "PDF"}, {"extensions", {"pdf"}}}}}});
  const struct {
    const char* what;
    std::function<GtkWidget*(std::chrono::milliseconds hold, std::function<void()> answered)> show;
    gint accepting;
  } cases[] = {
      {"save",
       [&](std::chrono::milliseconds hold, std::function<void()> answered) {
         const auto start = dialog::save_start(save_options.default_path, places, home.path());
         return dialog::show_save_dialog(save_options, start, nullptr, [answered](auto) { answered(); }, hold);
       },
       GTK_RESPONSE_ACCEPT},
      {"confirm",
       [&](std::chrono::milliseconds hold, std::function<void()> answered) {
         return dialog::show_message_dialog(dialog::MessageKind::Confirm, dialog::message_options_from_json("Go?"),
                                            nullptr, [answered](bool) { answered(); }, hold);
       },
       GTK_RESPONSE_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool answered = false;
    GtkWidget* shown = c.show(600ms, [&] { answered = true; });
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(shown) == TRUE; }));
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(shown), c.accepting);
    ASSERT_NE(accept, nullptr);
    EXPECT_FALSE(gtk_widget_is_sensitive(accept));
    // Escape would close it, Return take whatever button has the focus.
    press_key(shown, GDK_KEY_Return);
    press_key(shown, GDK_KEY_Escape);
    const gint64 pressed = g_get_monotonic_time();
    // Still there, well within its hold.
    iterate_until([&] { return answered || g_get_monotonic_time() - pressed > 200 * 1000; });
    EXPECT_FALSE(answered) << "a key within the hold answered the dialog";
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_is_sensitive(accept) == TRUE; }));
    // The chooser's own name field takes its keys (the window test presses
    // them there); the box answers its Escape again.
    if (c.accepting == GTK_RESPONSE_ACCEPT) {
      gtk_button_clicked(GTK_BUTTON(accept));
    } else {
      press_key(shown, GDK_KEY_Escape);
    }
    EXPECT_TRUE(iterate_until([&] { return answered; })) << "after the hold";
  }
}

TEST(DialogPluginTest, MessageBoxesAnswerByTheirButtons) {
  const struct {
    dialog::MessageKind kind;
    gint response;
    bool answer;
  } cases[] = {
      {dialog::MessageKind::Ask, GTK_RESPONSE_YES, true},         {dialog::MessageKind::Ask, GTK_RESPONSE_NO, false},
      {dialog::MessageKind::Confirm, GTK_RESPONSE_OK, true},      {dialog::MessageKind::Confirm, GTK_RESPONSE_CANCEL, false},
      {dialog::MessageKind::Message, GTK_RESPONSE_OK, true},      {dialog::MessageKind::Ask, GTK_RESPONSE_DELETE_EVENT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind) * 100 + c.response);
    std::optional<bool> answer;
    // A "%s" in the text must be shown, not taken as a format.
    GtkWidget* box = dialog::show_message_dialog(c.kind, dialog::message_options_from_json("Delete 100%s?"), nullptr,
                                                 [&](bool yes) { answer = yes; }, 0ms);
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    EXPECT_EQ(take(text), "Delete 100%s?");
    gtk_dialog_response(GTK_DIALOG(box), c.response);
    ASSERT_TRUE(iterate_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.answer);
  }
}

// One dialog at a time in each window: a turn is refused while another of
// the same window is held, and comes free once that one ends, or with its
// window.
TEST(DialogTurnTest, OneDialogAtATimeInEachWindow) {
  using gtk::DialogTurn;
  GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* other_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* main = GTK_WINDOW(main_window);
  GtkWindow* other = GTK_WINDOW(other_window);
  EXPECT_FALSE(DialogTurn::take(nullptr).has_value()) << "no window, no dialog";
  {
    auto first = DialogTurn::take(main);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(DialogTurn::take(main).has_value()) << "a second dialog in the same window";
    auto beside = DialogTurn::take(other);
    EXPECT_TRUE(beside.has_value()) << "another window has its own turn";
    // A turn handed on (into the dialog's answer) is still the one turn.
    auto moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(DialogTurn::take(main).has_value());
  }
  EXPECT_TRUE(DialogTurn::take(main).has_value()) << "free once the dialog answered";

  // The window closes while its dialog is open: the turn outlives it safely.
  auto held = DialogTurn::take(other);
  ASSERT_TRUE(held.has_value());
  gtk_widget_destroy(other_window);
  held.reset();
  gtk_widget_destroy(main_window);
}

TEST(ClipboardPluginTest, WriteTextFillsTheSystemClipboard) {
  for (const std::string text : {"https://velmora.test/app/42", "Zeile mit Ümlaut\nund zweiter Zeile"}) {
    clipboard::write_text(text);
    EXPECT_EQ(take(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD))), text);
  }
}

// The application menu's About dialog has the application's icon for its
// logo, where GTK would otherwise draw the theme's missing-image mark.
TEST(AboutDialogTest, ShowsTheApplicationsIconAsItsLogo) {
  IconPixels pixels{};
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 0x5b;
    pixels[i + 1] = 0x3f;
    pixels[i + 2] = 0xd6;
    pixels[i + 3] = 0xff;
  }
  Context context;
  context.package_info.name = "Velmora Studio";
  context.package_info.version = *parse_version("0.0.60");
  context.default_window_icon = &pixels;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* dialog = gtk::show_about_dialog(context, GTK_WINDOW(window));
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "Velmora Studio");
  EXPECT_STREQ(gtk_about_dialog_get_version(about), "0.0.60");
  GdkPixbuf* logo = gtk_about_dialog_get_logo(about);
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(logo), 64);
  EXPECT_EQ(gdk_pixbuf_get_height(logo), 64);
  const guchar* centre = gdk_pixbuf_get_pixels(logo) + 32 * gdk_pixbuf_get_rowstride(logo) +
                         32 * gdk_pixbuf_get_n_channels(logo);
  EXPECT_EQ((std::vector<int>{centre[0], centre[1], centre[2]}), (std::vector<int>{0x5b, 0x3f, 0xd6}));
  // Over its window: a second one cannot be opened beside it.
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window));
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace velmora_studio_lib::shell::plugins

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new velmora_studio_lib::shell::plugins::XvfbDisplay);
  return RUN_ALL_TESTS();
}
