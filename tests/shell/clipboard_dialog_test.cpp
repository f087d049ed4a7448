// Clipboard and folder chooser under Xvfb.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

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
    auto chosen = choose_folder(dir.path());
    ASSERT_TRUE(answer.answered);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(std::filesystem::canonical(*chosen), std::filesystem::canonical(dir.path()));
  }
  {
    ChooserAnswer answer(GTK_RESPONSE_CANCEL);
    EXPECT_FALSE(choose_folder(dir.path()).has_value());
    EXPECT_TRUE(answer.answered);
  }
  {
    ChooserAnswer answer(GTK_RESPONSE_DELETE_EVENT);  // closed with the window's close button
    EXPECT_FALSE(choose_folder(std::nullopt).has_value());
    EXPECT_TRUE(answer.answered);
  }
}

}  // namespace
}  // namespace klavora::shell
