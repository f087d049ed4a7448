/*
 * Checks how a filter text such as "info,klavora_upload=debug" decides which log events pass. The
 * text is parsed into a LogFilter, which is then asked about a target and a level. The tests cover
 * the matching rules, texts that must be refused as a whole, and the fallback when the environment
 * variable KLAVORA_LOG holds such a text.
 */
#include <gtest/gtest.h>

#include "core/log_filter.h"

using klavora::app::LogFilter;
using klavora::log::Level;

TEST(LogFilter, DirectivesDecideWhichEventsPass) {
  // A target directive covers the target itself and what follows it after "::", so klavora_capture
  // covers klavora_capture::x11 but not klavora_capturex. With "klavora_upload=error,info" a
  // warning from klavora_upload is refused: the target directive beats the bare level although it
  // stands first. Levels may be in capitals, and blanks around commas and "=" are ignored.
  struct Case {
    const char* filter;
    const char* target;
    Level level;
    bool passes;
  } cases[] = {
      // the default: info everywhere, debug from the capture engine and the application module
      {"info,klavora_capture=debug,klavora_desktop_lib=debug", "klavora_desktop_lib", Level::debug, true},
      {"info,klavora_capture=debug,klavora_desktop_lib=debug", "klavora_desktop_lib::tray", Level::debug, true},
      {"info,klavora_capture=debug,klavora_desktop_lib=debug", "klavora_capture::x11", Level::debug, true},
      {"info,klavora_capture=debug,klavora_desktop_lib=debug", "klavora_upload", Level::debug, false},
      {"info,klavora_capture=debug,klavora_desktop_lib=debug", "klavora_upload", Level::info, true},
      {"info,klavora_capture=debug,klavora_desktop_lib=debug", "klavora_capturex", Level::debug, false},
      {"info,klavora_capture=debug,klavora_desktop_lib=debug", "klavora_desktop_lib", Level::trace, false},
      // a bare level alone
      {"warn", "klavora_desktop_lib", Level::info, false},
      {"warn", "klavora_desktop_lib", Level::warn, true},
      {"WARN", "anything", Level::error, true},
      // per target only: other targets get nothing
      {"klavora_upload=trace", "klavora_upload::multipart", Level::trace, true},
      {"klavora_upload=trace", "klavora_desktop_lib", Level::error, false},
      // the more specific directive wins, whatever the order
      {"klavora_upload=error,info", "klavora_upload", Level::warn, false},
      {"klavora_upload=off,debug", "klavora_upload", Level::error, false},
      {"klavora=info,klavora::x=debug", "klavora::x::y", Level::debug, true},
      {" info , klavora_upload = debug ", "klavora_upload", Level::debug, true},
  };
  for (const auto& c : cases) {
    auto f = LogFilter::parse(c.filter);
    ASSERT_TRUE(f) << c.filter;
    EXPECT_EQ(f->enabled(c.target, c.level), c.passes) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, InvalidTextsDoNotParse) {
  // One bad directive spoils the whole text: "info,,bogus" is refused although "info" alone is
  // valid.
  for (const char* bad : {"", ",", "verbose", "klavora_upload=loud", "=debug", "klavora upload=debug", "info,,bogus",
                          "a=b=c", ":x=info"}) {
    EXPECT_FALSE(LogFilter::parse(bad)) << bad;
  }
}

TEST(LogFilter, AnInvalidVariableMeansTheDefault) {
  setenv("KLAVORA_LOG", "nonsense=", 1);
  auto f = LogFilter::from_environment();
  // Debug passes for the application module but not for the upload module, which tells the default
  // apart from a plain "debug" or "info".
  EXPECT_TRUE(f.enabled("klavora_desktop_lib", Level::debug));
  EXPECT_FALSE(f.enabled("klavora_upload", Level::debug));
  // The variable is read on each from_environment call, so the second filter sees the new value.
  setenv("KLAVORA_LOG", "warn", 1);
  f = LogFilter::from_environment();
  EXPECT_FALSE(f.enabled("klavora_desktop_lib", Level::info));
  // The environment belongs to the whole process; left set, the value would reach tests that run
  // later.
  unsetenv("KLAVORA_LOG");
}
