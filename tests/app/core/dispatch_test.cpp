/*
 * Drives the command dispatcher with a FakeShell in place of a desktop and checks the answers
 * callers get. Calls by name go through dispatch_command, where an unknown name or a bad argument
 * ends as an error text; tests that need a body of their own hand a CommandSpec straight to
 * run_command. Answers come back through a callback that fulfils a promise, and the test waits on
 * its future with a limit, so a lost answer fails the test instead of hanging it. The ordering
 * test at the end shares one global record between two command bodies and the test itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <set>
#include <vector>

#include "core/app.h"
#include "wiring/dispatch.h"
#include "klavora/base/json.h"
#include "klavora/shell/fake_shell.h"

using klavora::Result;
using klavora::app::App;
using klavora::app::dispatch_command;
using klavora::json::Json;

namespace {

// `app` is built on `shell`, so `shell` has to stay declared first: members are made in this order
// and destroyed in reverse.
struct DispatchFixture : ::testing::Test {
  klavora::shell::FakeShell shell;
  App app{shell, *klavora::config::build_app_context()};

  // Turns the callback answer into a return value. A call that gets no answer in 20 s comes back
  // as the error "no answer", which the exact error comparisons below also catch.
  Result<Json> call(const std::string& name, Json args = Json::object()) {
    // The callback shares ownership of the promise, so an answer that arrives after the wait has
    // given up still finds it alive.
    auto done = std::make_shared<std::promise<Result<Json>>>();
    auto fut = done->get_future();
    dispatch_command(app, {"tray", "app://localhost", name, std::move(args)},
                     [done](Result<Json> r) { done->set_value(std::move(r)); });
    if (fut.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return klavora::fail("no answer");
    return fut.get();
  }
};

}  // namespace

// The set drops duplicates and the table does not, so both sizes being 67 proves that no name
// occurs twice. Adding or removing a command means changing both numbers.
TEST(CommandTable, Has67DistinctNames) {
  std::set<std::string_view> names;
  for (const auto& c : klavora::app::command_table()) names.insert(c.name);
  EXPECT_EQ(names.size(), 67u);
  EXPECT_EQ(klavora::app::command_table().size(), 67u);
}

TEST_F(DispatchFixture, NamesMatchByteForByte) {
  // Each text differs from `get_state` in case, blanks or punctuation. The error repeats the name
  // untouched, so " get_state" gives two blanks after "Command".
  for (const char* name : {"Get_state", "get_state ", " get_state", "GET_STATE", "get-state", ""}) {
    auto r = call(name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command " + std::string(name) + " not found");
  }
}

TEST_F(DispatchFixture, ArgumentErrorsNameTheKeyTheCommandAndTheReason) {
  // Each case fails in the argument check, before the body could run. Keys are looked up in camel
  // case: `brand_id` does not satisfy `brandId`. A whole number out of range is an "invalid value"
  // (4294967296 is one above the largest u32, 256 one above the largest u8), while a fraction, a
  // string or null is an "invalid type". A bad array element is reported under the key of the
  // array, without its index.
  struct Case {
    const char* command;
    Json args;
    const char* error;
  } cases[] = {
      {"rename_item",
       {{"id", "x"}},
       "invalid args `name` for command `rename_item`: command rename_item missing required key name"},
      {"move_item",
       {{"id", "x"}, {"brand_id", "b"}},
       "invalid args `brandId` for command `move_item`: command move_item missing required key brandId"},
      {"resize_camera",
       {{"size", -1}},
       "invalid args `size` for command `resize_camera`: invalid value: integer `-1`, expected u32"},
      {"resize_camera",
       {{"size", 4294967296ULL}},
       "invalid args `size` for command `resize_camera`: invalid value: integer `4294967296`, expected u32"},
      {"resize_camera",
       {{"size", 240.5}},
       "invalid args `size` for command `resize_camera`: invalid type: floating point `240.5`, expected u32"},
      {"resize_camera",
       {{"size", "240"}},
       "invalid args `size` for command `resize_camera`: invalid type: string \"240\", expected u32"},
      {"set_camera",
       {{"on", 1}},
       "invalid args `on` for command `set_camera`: invalid type: integer `1`, expected a boolean"},
      {"copy_png_to_clipboard",
       {{"bytes", {1, 256}}},
       "invalid args `bytes` for command `copy_png_to_clipboard`: invalid value: integer `256`, expected u8"},
      {"open_item",
       {{"id", nullptr}},
       "invalid args `id` for command `open_item`: invalid type: null, expected a string"},
  };
  for (auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), c.error);
  }
}

// Uses a parameter list of its own, whose third member marks a parameter as optional, and calls
// check_args directly, so no body runs. Null and a missing key both read back as an empty
// optional.
TEST_F(DispatchFixture, OptionalArgumentsMayBeNullOrMissingAndExtraKeysAreIgnored) {
  std::vector<klavora::app::Param> params = {{"script", klavora::app::ArgType::text, true},
                                             {"speed", klavora::app::ArgType::u32, true},
                                             {"autoplay", klavora::app::ArgType::boolean, true}};
  auto all_null = klavora::app::check_args("save_prompter", params,
                                           Json{{"script", nullptr}, {"speed", nullptr}, {"autoplay", nullptr}});
  ASSERT_TRUE(all_null);
  EXPECT_FALSE(all_null->opt_text("script"));
  auto missing = klavora::app::check_args("save_prompter", params, Json{{"extra", 1}});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->opt_u32("speed"));
  auto given = klavora::app::check_args("save_prompter", params, Json{{"speed", 3}, {"autoplay", true}});
  ASSERT_TRUE(given);
  EXPECT_EQ(given->opt_u32("speed"), 3u);
  EXPECT_EQ(given->opt_boolean("autoplay"), true);
}

TEST_F(DispatchFixture, RegionArgumentsAreChecked) {
  // null frees the bubble: the argument check passes (checked alone: this fixture has no state for the
  // body to work on).
  const auto* pin = klavora::app::find_command("pin_camera");
  // Stops the test here if the command is gone, since the next line dereferences `pin`.
  ASSERT_NE(pin, nullptr);
  auto ok = klavora::app::check_args("pin_camera", pin->params, Json{{"region", nullptr}});
  EXPECT_TRUE(ok) << (ok ? "" : ok.error());
  auto wrong = call("pin_camera", Json{{"region", "here"}});
  // rfind with position 0 matches only at the start, so this pins the key and the command but
  // leaves the wording of the reason open.
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().rfind("invalid args `region` for command `pin_camera`: ", 0), 0u) << wrong.error();
  // The region has no height. The error names the whole argument `region`, not the field inside
  // it.
  auto bad = call("finish_selection", Json{{"region", {{"x", 1}, {"y", 2}, {"width", 3}}}, {"label", nullptr}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("invalid args `region` for command `finish_selection`: ", 0), 0u) << bad.error();
}

TEST_F(DispatchFixture, HidePopoverHidesTheTrayWindow) {
  ASSERT_TRUE(shell.create_window({.label = "tray", .url = "index.html", .visible = true}));
  // The unexpected key must not stop the command. Success without a result is answered as JSON
  // null.
  auto r = call("hide_popover", Json{{"unexpected", true}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(shell.window_visible("tray"), false);
}

// A body that throws answers its caller with an error text, wherever it runs, and the program goes on:
// the same fixture answers a normal call afterwards.
TEST_F(DispatchFixture, ABodyThatThrowsAnswersWithAnErrorTextWhereverItRuns) {
  using klavora::app::CommandSpec;
  using klavora::app::Runs;
  // One body throws a std::exception, whose what() text can be shown, the other a plain int, which
  // carries no text.
  auto throws_std = [](App&, const klavora::app::Args&) -> Result<Json> { throw std::out_of_range("vector index 7"); };
  auto throws_other = [](App&, const klavora::app::Args&) -> Result<Json> { throw 42; };
  for (Runs runs : {Runs::sync, Runs::task, Runs::blocking}) {
    SCOPED_TRACE(static_cast<int>(runs));
    // run_command takes the spec itself, so the same throwing body can be tried in each of the
    // three run modes.
    const CommandSpec std_error{"rename_item", runs, {{"id", klavora::app::ArgType::text}}, throws_std};
    const CommandSpec other_error{"delete_item", runs, {}, throws_other};
    for (const auto* spec : {&std_error, &other_error}) {
      auto done = std::make_shared<std::promise<Result<Json>>>();
      // Counts the answers, because a dispatcher that answered both from the body and from its
      // error handling would call back twice.
      auto answers = std::make_shared<std::atomic<int>>(0);
      auto fut = done->get_future();
      klavora::app::run_command(app, *spec, {"tray", "app://localhost", std::string(spec->name), Json{{"id", "x"}}},
                                [done, answers](Result<Json> r) {
                                  // Only the first answer goes into the promise: a second
                                  // set_value would throw std::future_error inside the callback.
                                  if (++*answers == 1) done->set_value(std::move(r));
                                });
      ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the call was never answered";
      auto r = fut.get();
      ASSERT_FALSE(r);
      // The what() text follows a colon; without one the sentence ends in a full stop.
      const std::string expected = spec == &std_error
                                       ? "That did not work because of a fault in Klavora: vector index 7"
                                       : "That did not work because of a fault in Klavora.";
      EXPECT_EQ(r.error(), expected);
      EXPECT_EQ(answers->load(), 1);
    }
  }
  auto after = call("hide_popover");
  EXPECT_TRUE(after) << "the dispatcher still answers";
}

// Calls of one asynchronous command take effect in the order they were made, even when an earlier one
// is slow (two saves of one file must not swap); a slow command does not hold up another command.
namespace {

// Shared by the two bodies below and the test. `mutex` guards `order`. `other_ran` is a one-shot
// signal: its future can be taken once and its value set once, so the test makes one call with n =
// 0 and one call of the other command.
struct Seen {
  std::mutex mutex;
  std::vector<std::uint32_t> order;
  std::promise<void> other_ran;
} seen;

Result<Json> record_in_order(App&, const klavora::app::Args& args) {
  const std::uint32_t n = args.u32("n");
  if (n == 0) {
    // The first call waits until a call of another command has run (or gives up after 10 s).
    (void)seen.other_ran.get_future().wait_for(std::chrono::seconds(10));
  }
  // Locked only after the wait, so a later call that overtook the slow first one could append
  // ahead of it and show up in `order`.
  std::lock_guard lock(seen.mutex);
  seen.order.push_back(n);
  return Json(n);
}

Result<Json> other_command(App&, const klavora::app::Args&) {
  // Works in either order with the wait in record_in_order: a promise fulfilled early leaves its
  // future ready at once.
  seen.other_ran.set_value();
  return Json(nullptr);
}

}  // namespace

// Queues 12 calls of one command, the first of them blocked, then one call of another command that
// releases it. The recorded order must still be 0 to 11.
TEST_F(DispatchFixture, CallsOfOneTaskCommandRunInCallOrderBesideOtherCommands) {
  using klavora::app::CommandSpec;
  using klavora::app::Runs;
  const CommandSpec save{"save_prompter", Runs::task, {{"n", klavora::app::ArgType::u32}}, record_in_order};
  const CommandSpec other{"sync_now", Runs::task, {}, other_command};
  constexpr std::uint32_t kCalls = 12;
  std::vector<std::future<Result<Json>>> answers;
  for (std::uint32_t n = 0; n < kCalls; ++n) {
    auto done = std::make_shared<std::promise<Result<Json>>>();
    answers.push_back(done->get_future());
    klavora::app::run_command(app, save, {"prompter", "app://localhost", "save_prompter", Json{{"n", n}}},
                              [done](Result<Json> r) { done->set_value(std::move(r)); });
  }
  auto other_done = std::make_shared<std::promise<Result<Json>>>();
  auto other_answer = other_done->get_future();
  klavora::app::run_command(app, other, {"tray", "app://localhost", "sync_now", Json::object()},
                            [other_done](Result<Json> r) { other_done->set_value(std::move(r)); });

  // The limit of 5 s has to stay below the 10 s after which the first call gives up. If the other
  // command were queued behind it, its answer could come only after those 10 s, and this wait
  // would fail first.
  ASSERT_EQ(other_answer.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "another command waited behind the slow call";
  // All saves must have answered before `order` is compared, or the list could still be growing.
  for (auto& a : answers) ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::vector<std::uint32_t> expected(kCalls);
  for (std::uint32_t n = 0; n < kCalls; ++n) expected[n] = n;
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.order, expected);
}
