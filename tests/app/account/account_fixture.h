#pragma once
// A running program for the account services' tests: the one AppHarness (tests/support) with a
// FakeShell whose opener can be told to fail, the fake sharing service (the `service_url` setting
// points at it, and so does the sign-in issuer), its files in a folder of the test's own and an
// analytics sender whose posts are recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/base/result.h"
#include "klavora/shell/fake_shell.h"
#include "klavora/testing/app_harness.h"
#include "klavora/testing/fake_service.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::accounttest {

using json::Json;

// One analytics event as the sender posted it (without the `v` and `build` every event carries).
using SentEvent = testing::AppHarness::SentEvent;

// The FakeShell, with an opener that fails while `open_error` is set.
class AccountShell : public shell::FakeShell {
 public:
  Result<void> open_url(const std::string& url) override {
    {
      auto l = lock();
      if (!open_error.empty()) return fail(open_error);
    }
    return FakeShell::open_url(url);
  }
  std::string open_error;
};

enum class Credentials { account, client_key, none, expired_account_unreachable, expired_account_refused };

class AccountApp : public ::testing::Test {
 protected:
  AccountApp();
  // The sign-in issuer at this path of the fake service ("/base/").
  explicit AccountApp(const std::string& issuer_path);
  ~AccountApp() override;

  app::AppState& state() { return app.state(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Signs the account in (a token valid for an hour), or sets up one of the other credentials.
  void credentials(Credentials kind);

  // Runs a command through the dispatcher and waits for its answer.
  Result<Json> call(const std::string& name, Json args = Json::object());

  // The events sent since the last call (waits until the sender has posted all of them).
  std::vector<SentEvent> events();
  // The "state" broadcasts so far.
  std::vector<Json> broadcasts();
  // The latest state snapshot as the front end gets it from `get_state`.
  Json snapshot();

  // Every request made to the sharing service's "/v1/" API (sign-in requests left out).
  std::size_t service_requests();

  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds deadline = std::chrono::seconds(30));

  testing::FakeService service;  // first: it outlives the program

 private:
  std::unique_ptr<testing::AppHarness> harness_;  // before the references below, which point into it

 protected:
  AccountShell& shell;
  app::App& app;

 private:
  std::filesystem::path data_dir_;
};

// The service's record of one brand / one shared capture, in its wire form.
Json quib(const std::string& id, const std::string& name, bool is_default, const std::string& accent = "#112233");
Json grab(const std::string& id, const std::string& share_url);

}  // namespace klavora::accounttest
