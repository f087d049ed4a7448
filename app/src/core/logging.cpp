/*
 * Writes log events as single lines to standard error and, when one could be opened, to a log
 * file. Start-up builds an spdlog logger for each output and installs a sink that owns both. The
 * sink lays out each line itself and spdlog only appends it, which is why both patterns are "%v".
 * GLib's messages are routed into the same sink once it is installed. If the folder or the file
 * can't be used, logging goes on with standard error alone.
 */
#include "core/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <glib.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/log_filter.h"
#include "klavora/base/files.h"
#include "klavora/base/log.h"

namespace klavora::app {
namespace {

// Names are padded to five characters so that the targets after them line up.
const char* level_name(log::Level l) {
  switch (l) {
    case log::Level::error: return "ERROR";
    case log::Level::warn: return " WARN";
    case log::Level::info: return " INFO";
    case log::Level::debug: return "DEBUG";
    case log::Level::trace: return "TRACE";
  }
  return "?";
}

const char* level_colour(log::Level l) {
  switch (l) {
    case log::Level::error: return "\x1b[31m";
    case log::Level::warn: return "\x1b[33m";
    case log::Level::info: return "\x1b[32m";
    case log::Level::debug: return "\x1b[34m";
    case log::Level::trace: return "\x1b[35m";
  }
  return "";
}

std::string timestamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = time_point_cast<seconds>(now);
  // What remains after cutting to whole seconds, printed as six digits: 5.000678 s comes out as
  // "05.000678".
  auto micros = duration_cast<microseconds>(now - secs).count();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  // The reentrant form fills a local struct, so threads logging at the same time don't share a
  // buffer.
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(micros));
  return buf;
}

// A field value goes out on one line with no byte a terminal acts on: quote, backslash and every
// control character (C0, DEL, and C1 as UTF-8 encodes it) are escaped, so a window title or a file
// name can neither break the line nor send terminal commands.
std::string field_value(const std::string& v) {
  auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  // U+0080 to U+009F are the byte 0xC2 followed by 0x80 to 0x9F in UTF-8. The length test keeps a
  // final 0xC2 from being paired with a byte past the end.
  auto c1_at = [&v](size_t i) {
    return static_cast<unsigned char>(v[i]) == 0xc2 && i + 1 < v.size() &&
           static_cast<unsigned char>(v[i + 1]) >= 0x80 && static_cast<unsigned char>(v[i + 1]) <= 0x9f;
  };
  // An empty value is written as "" so that the key is not followed by nothing. Blanks and '='
  // force quotes too, which keeps the line's key=value pairs separable.
  bool plain = !v.empty();
  for (size_t i = 0; i < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c == ' ' || c == '"' || c == '=' || c == '\\' || control(c) || c1_at(i)) plain = false;
  }
  if (plain) return v;
  std::string out = "\"";
  for (size_t i = 0; i < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    char hex[8];
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (control(c)) {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else if (c1_at(i)) {
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(v[i + 1]));
      out += hex;
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// One line: time, level, target, message, fields. `colour` adds terminal colour codes.
std::string format_line(std::string_view target, log::Level level, std::string_view message, const log::Fields& fields,
                        bool colour) {
  std::string line;
  if (colour) line += "\x1b[2m";
  line += timestamp();
  if (colour) line += "\x1b[0m";
  line += ' ';
  if (colour) line += level_colour(level);
  line += level_name(level);
  if (colour) line += "\x1b[0m";
  line += ' ';
  if (colour) line += "\x1b[2m";
  line += target;
  line += ':';
  if (colour) line += "\x1b[0m";
  line += ' ';
  line += message;
  for (const auto& f : fields) {
    line += ' ';
    if (colour) line += "\x1b[3m";
    line += f.key;
    if (colour) line += "\x1b[0m";
    line += '=';
    line += field_value(f.value);
  }
  return line;
}

class AppSink final : public log::Sink {
 public:
  AppSink(LogFilter filter, bool colour, std::shared_ptr<spdlog::logger> err, std::shared_ptr<spdlog::logger> file)
      : filter_(std::move(filter)), colour_(colour), err_(std::move(err)), file_(std::move(file)) {}

  bool enabled(std::string_view target, log::Level level) const override { return filter_.enabled(target, level); }

  // Does no filtering of its own; that is the job of `enabled`. Everything goes out at spdlog's
  // info, whatever the event's level, because that is spdlog's default threshold and a lower one
  // would be dropped. The line is built separately for each output since the file takes no colour
  // codes, so the two timestamps can differ slightly.
  void write(std::string_view target, log::Level level, std::string_view message, const log::Fields& fields) override {
    err_->info(format_line(target, level, message, fields, colour_));
    if (file_) file_->info(format_line(target, level, message, fields, false));
  }

  void flush() override {
    err_->flush();
    if (file_) file_->flush();
  }

 private:
  LogFilter filter_;
  bool colour_;
  std::shared_ptr<spdlog::logger> err_;
  std::shared_ptr<spdlog::logger> file_;
};

// GLib's own messages (GTK, WebKit, GIO) go to the same outputs under the target "glib".
void forward_glib() {
  g_log_set_default_handler(
      [](const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
        log::Level level = log::Level::debug;
        // The flags are a bit set that may carry extra bits such as the fatal flag, so bits are
        // tested, not compared, with the most severe first.
        if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) level = log::Level::error;
        else if (flags & G_LOG_LEVEL_WARNING) level = log::Level::warn;
        else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) level = log::Level::info;
        // A message from the domain "Gtk" gets the target "glib::Gtk", so a filter directive for
        // glib covers it and one for glib::Gtk can single it out.
        std::string target = "glib";
        if (domain && *domain) target += std::string("::") + domain;
        log::write(target, level, message ? message : "");
      },
      nullptr);
}

}  // namespace

void init_logging(const std::optional<std::filesystem::path>& log_dir) {
  // A second call stops here, before it touches the folder or the file.
  if (log::installed()) return;
  LogFilter filter = LogFilter::from_environment();
  const char* no_colour = std::getenv("NO_COLOR");
  bool colour = !(no_colour && *no_colour);

  std::shared_ptr<spdlog::logger> file;
  if (log_dir) {
    // The log holds share links: its folder and the file itself are the user's alone.
    auto made = files::make_private_dir(*log_dir);
    if (!made) {
      std::fprintf(stderr, "klavora: log dir %s unusable: %s\n", log_dir->c_str(), made.error().c_str());
    } else {
      std::filesystem::path path = *log_dir / "klavora.log";
      // Creating the file here gives it its narrow mode before spdlog opens it by name. O_NOFOLLOW
      // makes the open fail when the name is a symbolic link. The mode argument counts only for a
      // new file, so fchmod narrows one that already existed; if that fails, the file is still
      // used.
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
        std::fprintf(stderr, "klavora: log file mode not narrowed: %s\n", std::strerror(errno));
      }
      if (fd < 0) {
        std::fprintf(stderr, "klavora: log file unusable: %s\n", std::strerror(errno));
      } else {
        ::close(fd);
        // spdlog throws when it can't open the file. `file` then stays null, which the sink checks
        // before each use. The `false` means append, not truncate.
        try {
          auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false);
          file = std::make_shared<spdlog::logger>("klavora-file", sink);
          file->set_pattern("%v");
          // Trace is the lowest level, so every line is flushed as it is written and the last ones
          // before a crash are not lost in a buffer.
          file->flush_on(spdlog::level::trace);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "klavora: log file unusable: %s\n", e.what());
        }
      }
    }
  }
  auto err = std::make_shared<spdlog::logger>("klavora-stderr", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  err->set_pattern("%v");
  err->flush_on(spdlog::level::trace);
  // GLib's handler is replaced only when the sink was accepted; otherwise its messages keep their
  // usual way out.
  if (log::install(std::make_unique<AppSink>(std::move(filter), colour, err, file))) forward_glib();
}

}  // namespace klavora::app
