#pragma once
// A private Xvfb server for one test binary: started with -noreset on a display number it picks
// itself (-displayfd), so tests can run side by side. Stopped when the object goes, and in any case when
// the test process ends, however it ends (child_process.h).
#include <string>
#include <sys/types.h>

namespace klavora::testing {

class XvfbServer {
 public:
  // `screen` is Xvfb's WxHxD form.
  explicit XvfbServer(const std::string& screen = "1280x800x24");
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"
  // Sets DISPLAY for this process (and children it starts).
  void export_display() const;
  // Ends the server now (the destructor does it too).
  void stop();
  // Ends the process with `status` without running destructors, as the program leaves, and the server
  // right after it (by its death signal): threads of the program still hold connections to the server,
  // and had it gone first, one of them could end the process with an X error before it left.
  [[noreturn]] void leave_process(int status);

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace klavora::testing
