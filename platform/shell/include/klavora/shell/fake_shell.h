/*
 * Calls are answered from memory: state changes are made under one mutex, and a test reads the
 * public members afterwards to see what the program asked for. The refusal members and the ready
 * answers, such as the picked folder or the monitors, are set by the test beforehand. Work handed
 * to post() waits in a queue until run_posted() is called, so nothing posted runs by itself.
 * Callbacks, whether posted or waiting for a window to be shown, run with the mutex released and
 * may therefore call the shell again.
 */
#pragma once
// A recording stand-in for the shell, for tests of the core without a display: it keeps windows as
// records, remembers every event, clipboard write, shortcut and opened address, runs posted work when
// asked, and can be told to refuse things.
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "klavora/base/json.h"
#include "klavora/shell/command_call.h"
#include "klavora/shell/shell.h"

namespace klavora::shell {

class FakeShell : public Shell {
 public:
  struct Emitted {
    std::string target;  // "" for every window
    std::string event;
    Json payload;
  };
  struct FakeWindow {
    WindowOptions options;
    bool visible = false;
    Rect frame;
    std::vector<std::function<void()>> on_shown;  // waiting for the window to be shown
  };

  // The thread that constructs the fake becomes its main thread, so construct it on the thread
  // that will call run_posted().
  FakeShell() : main_id_(std::this_thread::get_id()) {}

  // Runs queued main-thread work (call from the test's thread, which counts as the main thread).
  size_t run_posted() {
    // The queue is looked at afresh on each round, so work posted by running work is run and
    // counted too: one queued piece that posts a second gives 2. Work that always posts itself
    // again would keep this loop from ending.
    size_t n = 0;
    for (;;) {
      std::function<void()> f;
      {
        // The lock covers only taking the piece off the queue. Were it still held during f(), work
        // that calls post() or another locking method would lock the same mutex twice.
        std::lock_guard l(m_);
        if (posted_.empty()) return n;
        f = std::move(posted_.front());
        posted_.pop_front();
      }
      f();
      ++n;
    }
  }

  // How many pieces of posted work wait for run_posted.
  size_t waiting_posts() {
    std::lock_guard l(m_);
    return posted_.size();
  }

  void post(std::function<void()> work) override {
    std::lock_guard l(m_);
    posted_.push_back(std::move(work));
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_id_; }
  // Only the status is noted, and a later call overwrites an earlier one. Queued work stays queued
  // and run_posted() still runs it.
  void exit(int status) override {
    std::lock_guard l(m_);
    exit_status = status;
  }
  // Throwing keeps the promise not to return while leaving the test process alive, so a test can
  // catch the exception.
  [[noreturn]] void restart() override { throw std::runtime_error("restart"); }

  // A refused label is tested before a duplicate one, and neither failure touches `windows` or
  // `created`. The frame starts at the requested position, or at 0,0 when none is given, with the
  // requested size.
  Result<void> create_window(const WindowOptions& o) override {
    std::lock_guard l(m_);
    if (refuse_windows.count(o.label)) return fail("window refused");
    if (windows.count(o.label)) return fail("a window labelled `" + o.label + "` already exists");
    FakeWindow w{
        o, o.visible,
        Rect{o.position ? o.position->x : 0, o.position ? o.position->y : 0, double(o.width), double(o.height)}};
    windows[o.label] = w;
    created.push_back(o.label);
    return ok();
  }
  bool has_window(const std::string& label) override {
    std::lock_guard l(m_);
    return windows.count(label) > 0;
  }
  Result<void> show_window(const std::string& label) override { return set_visible(label, true); }
  Result<void> hide_window(const std::string& label) override { return set_visible(label, false); }
  Result<void> focus_window(const std::string& label) override {
    if (auto r = exists(label); !r) return r;
    std::lock_guard l(m_);
    focused.push_back(label);
    return ok();
  }
  Result<void> close_window(const std::string& label) override {
    std::lock_guard l(m_);
    // Erasing the record also drops the callbacks still waiting in on_shown, so they never run for
    // a window closed before it was shown. The label can be used again at once.
    if (!windows.erase(label)) return fail("no window labelled `" + label + "`");
    closed.push_back(label);
    return ok();
  }
  // Gone at once: a fake window is never on a screen.
  Result<void> close_window_off_screen(const std::string& label, std::chrono::milliseconds) override {
    return close_window(label);
  }
  Result<void> move_window(const std::string& label, Point p) override {
    std::lock_guard l(m_);
    auto it = windows.find(label);
    if (it == windows.end()) return fail("no window labelled `" + label + "`");
    it->second.frame.x = p.x;
    it->second.frame.y = p.y;
    return ok();
  }
  // Only the frame changes; options.width and options.height keep what create_window was asked
  // for, so a test can compare the two.
  Result<void> resize_window(const std::string& label, int w, int h) override {
    std::lock_guard l(m_);
    auto it = windows.find(label);
    if (it == windows.end()) return fail("no window labelled `" + label + "`");
    it->second.frame.width = w;
    it->second.frame.height = h;
    return ok();
  }
  // No value means there is no such window, which differs from false for a hidden one.
  std::optional<bool> window_visible(const std::string& label) override {
    std::lock_guard l(m_);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second.visible;
  }
  // A window is on the screen as soon as it is shown: `shown` runs at once (on the calling thread) when
  // the window is visible, else when it is next shown.
  bool when_shown(const std::string& label, std::function<void()> shown) override {
    {
      std::lock_guard l(m_);
      auto it = windows.find(label);
      if (it == windows.end()) return false;
      if (!it->second.visible) {
        // The callback is stored in the same locked section that found the window hidden, so a
        // show_window() on another thread cannot slip in between and leave it waiting.
        it->second.on_shown.push_back(std::move(shown));
        return true;
      }
    }
    // Reached only for a visible window, after the inner scope has released the lock, so `shown`
    // may call back into the shell.
    shown();
    return true;
  }
  std::optional<Rect> window_frame(const std::string& label) override {
    std::lock_guard l(m_);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second.frame;
  }
  // Outer frame = the window's frame grown by `title_bar` at the top; inner size = the frame's size.
  std::optional<WindowGeometry> window_geometry(const std::string& label) override {
    std::lock_guard l(m_);
    auto it = windows.find(label);
    if (it == windows.end() || refuse_geometry) return std::nullopt;
    const Rect& f = it->second.frame;
    // With a frame of 100,50 sized 300 x 200 and a title_bar of 24, the outer frame is 100,50
    // sized 300 x 224 and the inner size stays 300 x 200.
    return WindowGeometry{Rect{f.x, f.y, f.width, f.height + title_bar}, f.width, f.height};
  }
  Result<void> unminimize_window(const std::string& label) override {
    // exists() takes the mutex itself, so it has to be called before this method locks; the other
    // order would lock it twice.
    if (auto r = exists(label); !r) return r;
    std::lock_guard l(m_);
    unminimized.push_back(label);
    return ok();
  }
  Result<void> set_window_shape(const std::string& label, const std::optional<WindowShape>& shape) override {
    std::lock_guard l(m_);
    auto it = windows.find(label);
    if (it == windows.end()) return fail("no window labelled `" + label + "`");
    // The shape is kept in the window's options, replacing the one it was created with; no value
    // clears it.
    it->second.options.shape = shape;
    return ok();
  }
  Result<void> load_page(const std::string& label, const std::string& url) override {
    if (auto r = exists(label); !r) return r;
    std::lock_guard l(m_);
    loaded_pages.push_back({label, url});
    return ok();
  }
  std::vector<Rect> monitors() override {
    std::lock_guard l(m_);
    return monitor_rects;
  }
  Rect work_area(std::optional<Point>) override { return work_area_rect; }

  Result<void> emit(const std::string& event, const Json& payload) override {
    // The encoded text is thrown away: encoding serves only to fail for a payload that cannot be
    // encoded, before anything is recorded.
    if (auto text = json::dump_compact(payload); !text) return fail(text.error());
    std::lock_guard l(m_);
    emitted.push_back({"", event, payload});
    return ok();
  }
  // Recorded like emit: these tests have no hidden pages to spare.
  Result<void> emit_to_shown(const std::string& event, const std::string&, const Json& payload) override {
    // The base event is ignored and the record has an empty target, just as for emit, whether or
    // not a window is visible.
    return emit(event, payload);
  }
  bool emit_to(const std::string& label, const std::string& event, const Json& payload) override {
    std::lock_guard l(m_);
    // An event for an unknown window leaves no record, so `emitted` holds only those whose target
    // existed at that moment.
    if (!windows.count(label)) return false;
    emitted.push_back({label, event, payload});
    return true;
  }

  Result<void> create_tray(TrayOptions options) override {
    std::lock_guard l(m_);
    if (refuse_tray) return fail("no tray");
    // A second tray replaces the first; the callbacks inside stay reachable through `tray`, so a
    // test can call them as a click would.
    tray = std::move(options);
    return ok();
  }
  void set_tray_title(const std::string& title) override {
    std::lock_guard l(m_);
    tray_titles.push_back(title);
  }
  std::optional<Point> tray_anchor() override { return anchor; }

  Result<void> copy_text(const std::string& text) override {
    std::lock_guard l(m_);
    if (refuse_clipboard) return fail("clipboard unavailable");
    clipboard_text.push_back(text);
    return ok();
  }
  Result<void> copy_png(const std::string& png) override {
    std::lock_guard l(m_);
    if (refuse_clipboard) return fail("clipboard unavailable");
    clipboard_png.push_back(png);
    return ok();
  }

  Result<void> register_shortcut(const KeyCombo& c) override {
    std::lock_guard l(m_);
    // Refusals are compared by modifiers and key together, so refusing Control+KeyS still lets
    // Control+Alt+KeyS through.
    for (const auto& r : refuse_shortcuts)
      if (r == c) return fail("shortcut already in use by another application");
    shortcuts.push_back(c);
    return ok();
  }
  Result<void> unregister_shortcut(const KeyCombo& c) override {
    std::lock_guard l(m_);
    for (auto it = shortcuts.begin(); it != shortcuts.end(); ++it)
      if (*it == c) {
        // Erasing invalidates the iterator, so the method returns straight away. One entry goes
        // per call: a combination registered twice needs two calls.
        shortcuts.erase(it);
        return ok();
      }
    return fail("not registered");
  }
  void unregister_all_shortcuts() override {
    std::lock_guard l(m_);
    shortcuts.clear();
  }

  std::optional<std::filesystem::path> pick_folder(const FolderRequest& request) override {
    std::lock_guard l(m_);
    // The request is noted and the answer returned without waiting, unlike a real chooser; with
    // picked_folder left unset the caller gets no folder.
    folder_requests.push_back(request);
    return picked_folder;
  }

  Result<void> open_url(const std::string& url) override { return record(opened_urls, url); }
  Result<void> open_path(const std::filesystem::path& p) override { return record(opened_paths, p.string()); }
  Result<void> reveal_path(const std::filesystem::path& p) override { return record(revealed_paths, p.string()); }

  Result<void> set_autostart(bool enabled) override {
    std::lock_guard l(m_);
    autostart = enabled;
    return ok();
  }
  bool autostart_enabled() override { return autostart; }
  std::shared_ptr<updater::Updater> updater() override {
    std::lock_guard l(m_);
    return updater_facility;
  }

  // Recorded state (read under lock() in threaded tests).
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_); }
  // `windows` holds only the windows that exist now, while `created` and `closed` keep each
  // success in call order, so a label that was closed and made again appears twice in `created`.
  std::map<std::string, FakeWindow> windows;
  std::vector<std::string> created, closed;
  std::vector<Emitted> emitted;
  std::optional<TrayOptions> tray;
  std::vector<std::string> tray_titles;
  std::vector<std::string> clipboard_text, clipboard_png;
  std::vector<KeyCombo> shortcuts;
  std::vector<KeyCombo> refuse_shortcuts;
  std::set<std::string> refuse_windows;
  std::vector<std::string> opened_urls, opened_paths, revealed_paths;
  std::optional<std::filesystem::path> picked_folder;
  std::vector<FolderRequest> folder_requests;  // what the folder chooser was asked for, in order
  std::optional<Point> anchor;
  Rect work_area_rect{0, 0, 1280, 800};
  std::vector<Rect> monitor_rects{Rect{0, 0, 1280, 800}};
  std::vector<std::string> unminimized, focused;
  std::vector<std::pair<std::string, std::string>> loaded_pages;  // label, relative address
  double title_bar = 0;
  bool refuse_geometry = false;
  bool refuse_tray = false;
  bool refuse_clipboard = false;
  bool autostart = false;
  std::optional<int> exit_status;
  std::shared_ptr<updater::Updater> updater_facility;

 private:
  Result<void> exists(const std::string& label) {
    std::lock_guard l(m_);
    if (!windows.count(label)) return fail("no window labelled `" + label + "`");
    return ok();
  }
  // Showing takes the waiting callbacks out under the lock and runs them after it, in the order
  // they were added. Each runs once, since the swap leaves the record's list empty; hiding leaves
  // them waiting.
  Result<void> set_visible(const std::string& label, bool v) {
    std::vector<std::function<void()>> shown;
    {
      std::lock_guard l(m_);
      auto it = windows.find(label);
      if (it == windows.end()) return fail("no window labelled `" + label + "`");
      it->second.visible = v;
      if (v) shown.swap(it->second.on_shown);
    }
    for (auto& f : shown) f();
    return ok();
  }
  // `list` is one of the public members, so it must be changed only under the lock taken here.
  Result<void> record(std::vector<std::string>& list, const std::string& v) {
    std::lock_guard l(m_);
    list.push_back(v);
    return ok();
  }

  std::thread::id main_id_;
  std::deque<std::function<void()>> posted_;
  // Not recursive: a thread holding it, also through lock(), must not call a method that locks it.
  std::mutex m_;
};

}  // namespace klavora::shell
