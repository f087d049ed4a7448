#pragma once
// The tray item: a StatusNotifierItem on the session bus with its menu exported over dbusmenu.
// It is exported even when no tray host runs, and registers with the StatusNotifierWatcher whenever
// one is (or later comes) on the bus. Main thread only: D-Bus calls are answered by the main loop.
#include <memory>
#include <optional>
#include <string>

#include "klavora/base/result.h"
#include "klavora/shell/shell.h"

namespace klavora::shell {

class SniTray {
 public:
  // Exports the item under "org.kde.StatusNotifierItem-<pid>-<n>" (n counts from 1 within the process).
  // Fails when there is no session bus or the item cannot be exported.
  static Result<std::unique_ptr<SniTray>> create(TrayOptions options);
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // The label beside the icon and the item's title; "" clears the label (the title falls back to the tooltip).
  void set_title(const std::string& text);
  // Replaces the icon with a PNG image (sent to hosts as pixels; the icon name stays as a fallback).
  Result<void> set_icon_png(const std::string& png_bytes);
  // Where the item was last clicked (Activate or ContextMenu), in desktop coordinates.
  std::optional<Point> anchor() const { return anchor_; }
  const std::string& bus_name() const { return bus_name_; }

 private:
  struct Impl;  // the D-Bus side

  SniTray() = default;

  TrayOptions options_;
  std::string bus_name_;
  std::string title_;
  std::optional<Point> anchor_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace klavora::shell
