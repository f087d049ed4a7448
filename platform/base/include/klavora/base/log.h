#pragma once
// The program's structured logging front: a short lower-case message plus named fields, tagged with
// the target (module path) of the code that logs. Every module logs through here; the application
// installs the one sink (filter + outputs) at start. Before that, events go nowhere.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klavora::log {

enum class Level : int { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

struct Field {
  std::string key;
  std::string value;
  Field(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Field(std::string k, const char* v) : key(std::move(k)), value(v ? v : "") {}
  Field(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  template <class N, class = std::enable_if_t<std::is_arithmetic_v<N>>>
  Field(std::string k, N n) : key(std::move(k)), value(to_text(n)) {}

 private:
  template <class N>
  static std::string to_text(N n) {
    if constexpr (std::is_same_v<N, bool>) return n ? "true" : "false";
    else return std::to_string(n);
  }
};
using Fields = std::vector<Field>;

class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(std::string_view target, Level level) const = 0;
  virtual void write(std::string_view target, Level level, std::string_view message, const Fields& fields) = 0;
  virtual void flush() {}
};

// Installs the process-wide sink; false (and the offered sink dropped) when one is installed already.
bool install(std::unique_ptr<Sink> sink);
bool installed();
void flush();

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message, const Fields& fields = {});

inline void error(std::string_view target, std::string_view msg, const Fields& f = {}) {
  write(target, Level::error, msg, f);
}
inline void warn(std::string_view target, std::string_view msg, const Fields& f = {}) {
  write(target, Level::warn, msg, f);
}
inline void info(std::string_view target, std::string_view msg, const Fields& f = {}) {
  write(target, Level::info, msg, f);
}
inline void debug(std::string_view target, std::string_view msg, const Fields& f = {}) {
  write(target, Level::debug, msg, f);
}

}  // namespace klavora::log
