#pragma once
// One running instance per user: a lock file held with flock plus a Unix socket beside it, both in
// $XDG_RUNTIME_DIR (else a private folder /tmp/klavora-<uid>). The first launch holds the lock and
// listens; a later launch asks it to "toggle" and is told to leave.
//
// One running instance per data folder as well: the instance also holds a lock file in its data folder,
// which names its socket. A start with another runtime folder (another login session, sudo -E, a
// terminal with another environment) over the same data folder hands over to that instance through the
// socket the file names, or, when it cannot reach it, fails with a message that says why.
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
  // `identifier` names the lock and socket files (for example "com.orvendel.klavora"). `data_folder`
  // (empty: none) is the folder of the program's files, locked too; it must exist. A secondary launch
  // waits up to `answer_timeout_ms` for the running instance to answer.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier,
                                                         const std::filesystem::path& data_folder = {},
                                                         int answer_timeout_ms = 5000);

  // The lock file in the data folder.
  static constexpr const char* kDataLockName = "instance.lock";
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
  int data_lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  unsigned listen_source_ = 0;
  std::function<void()> on_request_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace klavora::shell
