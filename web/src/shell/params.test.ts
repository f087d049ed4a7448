import { describe, expect, it } from "vitest";
import { parseRouteParams } from "./params";
import { placeTip } from "./tooltip";

describe("page parameters", () => {
  it.each([
    ["", "#prefs&tab=account", { tab: "account" }],
    ["?tab=general", "#prefs?tab=shortcuts", { tab: "shortcuts" }],
    ["?tab=general&perm=denied", "#prefs", { tab: "general", perm: "denied" }],
    ["", "#camera&shape=circle&device=label%3AHD%20Webcam", { shape: "circle", device: "label:HD Webcam" }],
    ["?empty=1&hover", "", { empty: "1", hover: "" }],
    ["", "#annotate?id=a%2Fb&id=c", { id: "c" }],
    // A broken escape is kept as typed rather than failing the page.
    ["?q=%E0%A4%A", "", { q: "%E0%A4%A" }],
  ])("query %j with hash %j", (search, hash, expected) => {
    expect(Object.fromEntries(parseRouteParams(search, hash))).toEqual(expected);
  });
});

describe("tooltip placement", () => {
  const viewport = { width: 330, height: 560 };
  it("centres the tip under its control", () => {
    expect(placeTip({ left: 100, top: 40, width: 40, height: 20 }, { width: 80, height: 22 }, viewport)).toEqual({
      left: 80,
      top: 66,
    });
  });
  it("goes above a control near the bottom edge", () => {
    expect(placeTip({ left: 100, top: 530, width: 40, height: 20 }, { width: 80, height: 22 }, viewport)).toEqual({
      left: 80,
      top: 502,
    });
  });
  it("keeps 6 px from the sides, and starts at the left when wider than the window", () => {
    expect(placeTip({ left: 300, top: 40, width: 28, height: 20 }, { width: 120, height: 22 }, viewport).left).toBe(204);
    expect(placeTip({ left: 0, top: 40, width: 10, height: 20 }, { width: 60, height: 22 }, viewport).left).toBe(6);
    expect(placeTip({ left: 100, top: 40, width: 40, height: 20 }, { width: 400, height: 22 }, viewport).left).toBe(6);
  });
  it("never goes above the top edge", () => {
    expect(placeTip({ left: 10, top: 2, width: 40, height: 20 }, { width: 60, height: 600 }, viewport).top).toBe(6);
  });
});
