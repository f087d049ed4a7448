import { describe, expect, it } from "vitest";
import { daysLeft, formatDuration, formatSize, formatWait, itemSubtitle, percentOf, stripExtension } from "./format";

describe("formatters", () => {
  it.each([
    [null, ""],
    [0, "0:00"],
    [4, "0:04"],
    [134, "2:14"],
    [4500, "75:00"],
    [61.4, "1:01"],
    // Rounding the seconds up to 60 carries into the minutes instead of reading "0:60".
    [59.6, "1:00"],
  ])("formatDuration(%s) = %s", (secs, text) => {
    expect(formatDuration(secs)).toBe(text);
  });

  it.each([
    [-5, "0 KB"],
    [0, "0 KB"],
    [200, "1 KB"],
    [1536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [18_400_000, "17.5 MB"],
    [1_073_741_824, "1.00 GB"],
    [2.5 * 1_073_741_824, "2.50 GB"],
  ])("formatSize(%s) = %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    [1_400, "a moment"],
    [1_500, "2 sec"],
    [59_000, "59 sec"],
    [90_000, "2 min"],
    [3_600_000, "1 hr"],
    [5_400_000, "2 hr"],
  ])("formatWait(%s) = %s", (ms, text) => {
    expect(formatWait(ms)).toBe(text);
  });

  it("daysLeft rounds up and never goes below zero", () => {
    const now = 1_700_000_000_000;
    expect(daysLeft(now - 5_000, now)).toBe(0);
    expect(daysLeft(now, now)).toBe(0);
    expect(daysLeft(now + 1, now)).toBe(1);
    expect(daysLeft(now + 25 * 3_600_000, now)).toBe(2);
  });

  it.each([
    ["Clip.MOV", "Clip"],
    ["Recording 2026-01-02 at 10.11.12.mp4", "Recording 2026-01-02 at 10.11.12"],
    ["photo.JPEG", "photo"],
    ["shot.png.png", "shot.png"],
    ["notes.txt", "notes.txt"],
    ["mp4", "mp4"],
  ])("stripExtension(%s) = %s", (name, text) => {
    expect(stripExtension(name)).toBe(text);
  });

  it("itemSubtitle gives a video's duration and a picture's size", () => {
    expect(itemSubtitle({ kind: "video", duration_secs: 75, width: 1920, height: 1080 })).toBe("1:15");
    expect(itemSubtitle({ kind: "image", duration_secs: null, width: 1440, height: 900 })).toBe("1440 × 900");
  });

  it("percentOf treats a zero whole as one", () => {
    expect(percentOf(62, 100)).toBe(62);
    expect(percentOf(1, 3)).toBe(33);
    expect(percentOf(0, 0)).toBe(0);
    expect(percentOf(5, 0)).toBe(500);
  });
});
