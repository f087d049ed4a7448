#pragma once
// A D-Bus session bus for tests that are run by hand, outside dbus-run-session: when
// DBUS_SESSION_BUS_ADDRESS is unset, starts a private dbus-daemon and points the variable at it for this
// process (and the children it starts); stops the daemon and unsets the variable when the object goes.
// With a bus already given it does nothing.
#include <string>
#include <sys/types.h>

namespace klavora::testing {

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  bool started_own() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// One bus for the whole test process, made on first use.
const SessionBus& session_bus();

}  // namespace klavora::testing
