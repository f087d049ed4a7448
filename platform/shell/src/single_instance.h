#pragma once
// One running instance per user: a lock file held with flock plus a Unix socket beside it, both in
// $XDG_RUNTIME_DIR (else a private folder /tmp/klavora-<uid>). The first launch holds the lock and
// listens; a later launch asks it to "toggle" and is told to leave.
//
// acquire() uses plain system calls only, so it can run before GTK is initialised; listen() attaches
// the socket to the default GLib main context later. Main thread only.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "klavora/base/result.h"

namespace klavora::shell {

enum class InstanceRole {
  primary,    // this process is the instance; keep the object alive for the life of the program
  secondary,  // the running instance has the request; this process should exit with status 0
};

class SingleInstance {
 public:
  // `identifier` names the lock and socket files (for example "com.orvendel.klavora").
  // A secondary launch waits up to `answer_timeout_ms` for the running instance to answer.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier, int answer_timeout_ms = 5000);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  InstanceRole role() const { return role_; }

  // Primary only: from now on each request of a later launch (from the same user) calls `on_request`
  // on the main thread. Requests that arrived before are served then.
  void listen(std::function<void()> on_request);

  // The folder holding the lock and the socket.
  static Result<std::filesystem::path> runtime_folder();

 private:
  struct Connection;  // one accepted request being read
  struct Callbacks;   // the GLib sources' functions

  SingleInstance() = default;
  void accept_all();
  void drop(Connection* connection);

  InstanceRole role_ = InstanceRole::secondary;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  unsigned listen_source_ = 0;
  std::function<void()> on_request_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace klavora::shell
