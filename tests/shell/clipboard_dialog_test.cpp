// Clipboard and folder chooser under Xvfb.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "clipboard.h"
#include "desktop_env.h"
#include "folder_dialog.h"
#include "klavora/testing/solid_png.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::shell {
namespace {

std::string png_of_size(int width, int height) { return klavora::testing::solid_png(width, height, 0xff000080); }

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::start_gtk()); }
  GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }
};

TEST_F(ClipboardTest, TextReadsBack) {
  const std::string link = "https://klavora.example/s/abc?x=1&y=\xc3\xa9";
  ASSERT_TRUE(clipboard_set_text(link).has_value());
  gchar* text = gtk_clipboard_wait_for_text(board());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), link);
  g_free(text);
}

TEST_F(ClipboardTest, RefusesTextThatIsNotUtf8) {
  ASSERT_TRUE(clipboard_set_text("kept").has_value());
  EXPECT_FALSE(clipboard_set_text("bad \xff bytes").has_value());
  gchar* text = gtk_clipboard_wait_for_text(board());
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "kept");
  g_free(text);
}

TEST_F(ClipboardTest, PngImageReadsBackWithItsSize) {
  ASSERT_TRUE(clipboard_set_png(png_of_size(7, 3)).has_value());
  GdkPixbuf* image = gtk_clipboard_wait_for_image(board());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(image), 7);
  EXPECT_EQ(gdk_pixbuf_get_height(image), 3);
  g_object_unref(image);
}

// What another program gets: the PNG itself, byte for byte, for "image/png" (chat clients, image
// editors), and a conversion for the other image formats on offer.
TEST_F(ClipboardTest, AnotherProgramReadsThePngItselfAndOtherFormatsConverted) {
  const std::string png = png_of_size(5, 9);
  ASSERT_TRUE(clipboard_set_png(png).has_value());
  auto targets = testing::run_command({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
  ASSERT_EQ(targets.exit_status, 0) << targets.err;
  EXPECT_NE(targets.out.find("image/png\n"), std::string::npos) << targets.out;
  EXPECT_NE(targets.out.find("image/bmp\n"), std::string::npos) << targets.out;

  auto read = testing::run_command({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
  ASSERT_EQ(read.exit_status, 0) << read.err;
  EXPECT_TRUE(read.out == png) << "got " << read.out.size() << " bytes, offered " << png.size();

  auto bmp = testing::run_command({"xclip", "-selection", "clipboard", "-t", "image/bmp", "-o"});
  ASSERT_EQ(bmp.exit_status, 0) << bmp.err;
  EXPECT_EQ(bmp.out.substr(0, 2), "BM");
}

TEST_F(ClipboardTest, BrokenPngIsAnErrorAndLeavesTheClipboard) {
  ASSERT_TRUE(clipboard_set_text("kept").has_value());
  std::string png = png_of_size(4, 4);
  auto truncated = clipboard_set_png(png.substr(0, png.size() / 2));
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().rfind("image not decoded", 0), 0u) << truncated.error();
  EXPECT_FALSE(clipboard_set_png("not a png at all").has_value());
  EXPECT_FALSE(clipboard_set_png("").has_value());
  gchar* text = gtk_clipboard_wait_for_text(board());
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "kept");
  g_free(text);
}

// Answers the folder chooser once it is on screen, the way a user would.
struct ChooserAnswer {
  gint response;
  bool answered = false;
  guint source = 0;

  explicit ChooserAnswer(gint r) : response(r) { source = g_timeout_add(50, &ChooserAnswer::tick, this); }
  ~ChooserAnswer() {
    if (source) g_source_remove(source);
  }
  static gboolean tick(gpointer data) {
    auto* self = static_cast<ChooserAnswer*>(data);
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
        gtk_dialog_response(GTK_DIALOG(l->data), self->response);
        self->answered = true;
      }
    }
    g_list_free(windows);
    if (!self->answered) return G_SOURCE_CONTINUE;
    self->source = 0;
    return G_SOURCE_REMOVE;
  }
};

TEST_F(ClipboardTest, FolderChooserGivesTheChosenFolderOrNothing) {
  testing::TempDir dir;
  {
    ChooserAnswer answer(GTK_RESPONSE_ACCEPT);
    auto chosen = choose_folder(FolderRequest{dir.path(), "Choose a Folder", std::nullopt});
    ASSERT_TRUE(answer.answered);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(std::filesystem::canonical(*chosen), std::filesystem::canonical(dir.path()));
  }
  {
    ChooserAnswer answer(GTK_RESPONSE_CANCEL);
    EXPECT_FALSE(choose_folder(FolderRequest{dir.path(), "Choose a Folder", std::nullopt}).has_value());
    EXPECT_TRUE(answer.answered);
  }
  {
    ChooserAnswer answer(GTK_RESPONSE_DELETE_EVENT);  // closed with the window's close button
    EXPECT_FALSE(choose_folder(FolderRequest{}).has_value());
    EXPECT_TRUE(answer.answered);
  }
}

// The chooser as the settings window opens it, read from outside as a window manager and a user see
// it, then answered by typing a folder's path and pressing Enter: it is the dialog of that window
// (WM_TRANSIENT_FOR, modal), titled for what it chooses, and opens in the folder in use, or in the
// nearest folder above it while that one is still to be made. The typed folder holds two folders, so
// GTK offers to complete the path as it is typed; Enter still chooses the folder typed, at once.
TEST_F(ClipboardTest, FolderChooserIsItsWindowsDialogOpensInTheFolderAndEnterChoosesATypedPath) {
  testing::TempDir dir;
  const std::filesystem::path typed = dir.path() / "typed";
  std::filesystem::create_directories(typed / "one");
  std::filesystem::create_directories(typed / "two");

  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(parent), "Klavora Settings");
  gtk_window_set_default_size(GTK_WINDOW(parent), 600, 560);
  gtk_window_move(GTK_WINDOW(parent), 200, 100);
  gtk_widget_show_all(parent);
  ASSERT_TRUE(testing::iterate_until([&] { return gtk_widget_get_mapped(parent); }));
  const std::string parent_id = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(parent)));

  struct Seen {
    std::string parent_id;
    std::filesystem::path typed;
    GtkWidget* dialog = nullptr;
    std::string transient_for, state, name, shown_folder, typing_error;
    guint poll = 0, guard = 0;
    int polls_shown = 0;
  } seen{parent_id, typed};
  // Once the chooser is on screen: what the X server says of it, the folder it shows, then the typing.
  seen.poll = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Seen*>(data);
        GList* windows = gtk_window_list_toplevels();
        for (GList* l = windows; l; l = l->next)
          if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            s->dialog = GTK_WIDGET(l->data);
        g_list_free(windows);
        if (!s->dialog) return G_SOURCE_CONTINUE;
        // The folder shows once the chooser has read it (a chooser on its "Recent" list shows none).
        if (char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(s->dialog))) {
          s->shown_folder = folder;
          g_free(folder);
        }
        if (s->shown_folder.empty() && ++s->polls_shown < 250) return G_SOURCE_CONTINUE;
        s->poll = 0;
        const std::string id = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(s->dialog)));
        s->transient_for = testing::run_command({"xprop", "-id", id, "WM_TRANSIENT_FOR"}).out;
        s->state = testing::run_command({"xprop", "-id", id, "_NET_WM_STATE"}).out;
        s->name = testing::run_command({"xprop", "-id", id, "_NET_WM_NAME"}).out;
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{"xdotool", "windowfocus", "--sync", id},
              std::vector<std::string>{"xdotool", "type", "--delay", "40", s->typed.string()},
              std::vector<std::string>{"xdotool", "key", "Return"}}) {
          auto r = testing::run_command(step);
          if (r.exit_status != 0) s->typing_error += r.err;
        }
        // An Enter that the chooser let pass: it is answered with a cancel after a while, which fails
        // the test.
        s->guard = g_timeout_add_seconds(
            15,
            [](gpointer data) -> gboolean {
              auto* s = static_cast<Seen*>(data);
              s->guard = 0;
              gtk_dialog_response(GTK_DIALOG(s->dialog), GTK_RESPONSE_CANCEL);
              return G_SOURCE_REMOVE;
            },
            s);
        return G_SOURCE_REMOVE;
      },
      &seen);

  FolderDialogPlace place;
  place.parent = GTK_WINDOW(parent);
  place.area = Rect{0, 0, 1280, 1024};
  auto chosen =
      choose_folder(FolderRequest{dir.path() / "Videos" / "Klavora", "Choose a Folder for Recordings", "prefs"}, place);
  if (seen.poll) g_source_remove(seen.poll);
  if (seen.guard) g_source_remove(seen.guard);
  gtk_widget_destroy(parent);

  ASSERT_NE(seen.dialog, nullptr) << "the chooser never showed";
  EXPECT_NE(seen.transient_for.find("window id # 0x"), std::string::npos) << seen.transient_for;
  std::ostringstream parent_hex;
  parent_hex << "0x" << std::hex << std::stoul(parent_id);
  EXPECT_NE(seen.transient_for.find(parent_hex.str()), std::string::npos)
      << seen.transient_for << " (the settings window is " << parent_hex.str() << ")";
  EXPECT_NE(seen.state.find("_NET_WM_STATE_MODAL"), std::string::npos) << seen.state;
  EXPECT_NE(seen.name.find("\"Choose a Folder for Recordings\""), std::string::npos) << seen.name;
  EXPECT_EQ(seen.shown_folder, dir.path().string()) << "the nearest existing folder above the one in use";
  EXPECT_EQ(seen.typing_error, "");
  ASSERT_TRUE(chosen.has_value()) << "Enter on the typed path did not choose it";
  EXPECT_EQ(*chosen, typed);
}

}  // namespace
}  // namespace klavora::shell
