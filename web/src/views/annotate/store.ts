// The annotator's state and actions: loading the screenshot named by the window's address, the
// editor (marks, crop, history) driven by the pointer, the text field, the keys and the side panel,
// and the three ways out: save over the screenshot, save a copy beside it, copy it to the clipboard.
// A cancel of an edited picture needs a second press within 3 s.
import {
  closeOwnWindow,
  copyPngToClipboard,
  fileSrc,
  getState,
  hasShellBridge,
  saveAnnotation,
  trackEvent,
  type CaptureItem,
} from "../../bridge";
import { failureText } from "../../shell/failure";
import { routeParams } from "../../shell/params";
import { ViewStore } from "../../shell/store";
import type { Picture } from "./drawShape";
import {
  chooseColor,
  chooseSize,
  chooseTool,
  deleteSelected,
  endTyping,
  escape,
  newEditor,
  pointerDown,
  pointerMove,
  pointerUp,
  redoEdit,
  setTypingText,
  undoEdit,
  withPicture,
  type EditorState,
} from "./editing";
import { commit, currentStep, editSummary, isEdited } from "./history";
import type { KeyCommand } from "./keys";
import type { Point, StrokeSize, ToolId } from "./model";
import { UNREADABLE } from "./picture";
import { sampleStep } from "./sample";

export const NOT_LISTED = "That capture is not in the list any more.";
export const NOT_AN_IMAGE = "Only screenshots can be annotated.";
export const COPIED = "Copied to the clipboard";
export const CANCEL_AGAIN = "Cancel again to discard these edits";

export const TOAST_MS = 2_600;
export const ARM_MS = 3_000;
const PREVIEW_EXPORT_DELAY_MS = 250;
/** The preview's picture when it has no capture to go by. */
const PREVIEW_SIZE = { width: 1200, height: 750 };

export interface AnnotatorState {
  /** The capture being annotated, once known. */
  item: CaptureItem | null;
  /** A loading failure: replaces the editor. */
  failure: string | null;
  picture: Picture | null;
  editor: EditorState;
  /** An export (save, save as copy, copy) is under way. */
  busy: boolean;
  /** A first Cancel of an edited picture waits for the second. */
  armed: boolean;
  toast: string | null;
  /** The stage's size in CSS pixels (0 until measured). */
  stage: { width: number; height: number };
  /** The browser preview's export check: what it reported, and the byte count. */
  exported: { text: string; bytes: number | null } | null;
}

/** What the store needs from the page: a way to read the screenshot and to encode an edit. */
export interface AnnotatorDeps {
  loadPicture(url: string): Promise<Picture>;
  placeholderPicture(width: number, height: number): Picture;
  exportPng(picture: Picture | null, step: ReturnType<typeof currentStep>): Promise<Uint8Array>;
  /** The page runs without the shell (the browser preview). */
  preview?: boolean;
  params?: Map<string, string>;
}

/** The toast for a failure: the page's own faults read "Error: …", the backend's texts as written. */
export function failureToast(err: unknown): string {
  if (err instanceof Error) return `Error: ${err.message}`;
  return failureText(err);
}

const logFailure = (what: string) => (err: unknown) => console.error(`${what} failed:`, err);

export class AnnotatorStore extends ViewStore<AnnotatorState> {
  private readonly preview: boolean;
  private readonly params: Map<string, string>;
  private toastTimer: ReturnType<typeof setTimeout> | null = null;
  private armTimer: ReturnType<typeof setTimeout> | null = null;
  /** The copy under way, if any: a save asked for meanwhile runs once it has ended. */
  private copying: Promise<void> | null = null;
  private saveAfterCopy = false;
  /** The load under way: stopped when the view goes (or starts again). */
  private run = { stopped: true };

  constructor(private readonly deps: AnnotatorDeps) {
    super({
      item: null,
      failure: null,
      picture: null,
      editor: newEditor(),
      busy: false,
      armed: false,
      toast: null,
      stage: { width: 0, height: 0 },
      exported: null,
    });
    this.preview = deps.preview ?? !hasShellBridge;
    this.params = deps.params ?? routeParams();
  }

  get itemId(): string {
    return this.params.get("id") ?? "";
  }

  // Loading.

  /** Finds the capture and loads its picture; the returned function stops whatever is still under way. */
  start = (): (() => void) => {
    const run = { stopped: false };
    this.run = run;
    getState().then(
      (snap) => {
        if (run.stopped) return;
        const items: CaptureItem[] = Array.isArray(snap?.items) ? snap.items : [];
        const item = items.find((i) => i.id === this.itemId) ?? null;
        if (!item && !this.preview) return this.set({ failure: NOT_LISTED });
        if (item && item.kind !== "image") return this.set({ failure: NOT_AN_IMAGE });
        this.set({ item });
        if (this.preview) {
          const w = item && item.width > 0 ? item.width : PREVIEW_SIZE.width;
          const h = item && item.height > 0 ? item.height : PREVIEW_SIZE.height;
          this.pictureReady(this.deps.placeholderPicture(w, h));
          return;
        }
        // A fresh address each time: a screenshot saved over since it was last shown is read anew.
        const url = `${fileSrc(item!.path)}?v=${Date.now()}`;
        this.deps.loadPicture(url).then(
          (picture) => {
            if (!run.stopped) this.pictureReady(picture);
          },
          (err: unknown) => {
            console.error("loading the screenshot failed:", err);
            if (!run.stopped) this.set({ failure: UNREADABLE });
          },
        );
      },
      (err: unknown) => {
        if (!run.stopped) this.set({ failure: failureToast(err) });
      },
    );
    return () => {
      run.stopped = true;
      this.clearTimers();
    };
  };

  private pictureReady(picture: Picture): void {
    let editor = withPicture(this.state.editor, picture.width, picture.height);
    if (this.preview && this.params.has("demo")) {
      const step = sampleStep(picture.width, picture.height, this.params.has("crop"));
      const nextId = Math.max(editor.nextId, ...step.shapes.map((s) => s.id + 1));
      editor = { ...editor, history: commit(editor.history, step), nextId };
    }
    this.set({ picture, editor });
    const run = this.run;
    if (this.preview && this.params.has("export"))
      setTimeout(() => {
        if (!run.stopped) this.previewExport();
      }, PREVIEW_EXPORT_DELAY_MS);
  }

  private previewExport = (): void => {
    this.deps.exportPng(this.state.picture, this.step()).then(
      (bytes) => this.set({ exported: { text: `exported ${bytes.length} bytes`, bytes: bytes.length } }),
      (err: unknown) => this.set({ exported: { text: `export failed: ${err instanceof Error ? err.message : String(err)}`, bytes: null } }),
    );
  };

  // The editor.

  step = () => currentStep(this.state.editor.history);
  edited = (): boolean => isEdited(this.step());

  private edit(editor: EditorState): void {
    if (editor !== this.state.editor) this.set({ editor });
  }

  setStage = (width: number, height: number): void => {
    const s = this.state.stage;
    if (s.width !== width || s.height !== height) this.set({ stage: { width, height } });
  };

  /** A pointer press on the canvas (source pixels); true when it opened the text field. */
  pointerDown = (p: Point): boolean => {
    if (!this.state.picture) return false;
    const before = this.state.editor;
    this.edit(pointerDown(before, p));
    return !before.typing && this.state.editor.typing != null;
  };
  pointerMove = (p: Point): void => this.edit(pointerMove(this.state.editor, p));
  pointerUp = (): void => this.edit(pointerUp(this.state.editor));

  typeText = (text: string): void => this.edit(setTypingText(this.state.editor, text));
  /** Enter or leaving the field keeps the words; Escape drops them. */
  endTyping = (keep: boolean): void => this.edit(endTyping(this.state.editor, keep));

  chooseTool = (tool: ToolId, via: "key" | "click"): void => {
    this.edit(chooseTool(this.state.editor, tool));
    trackEvent("app_annotate_tool", { tool, via });
  };
  chooseColor = (color: string): void => this.edit(chooseColor(this.state.editor, color));
  chooseSize = (size: StrokeSize): void => this.edit(chooseSize(this.state.editor, size));
  undo = (): void => this.edit(undoEdit(this.state.editor));
  redo = (): void => this.edit(redoEdit(this.state.editor));

  /** Carries out a key's command (see keys.ts). */
  runKey = (cmd: KeyCommand): void => {
    switch (cmd.kind) {
      case "save":
        void this.save(cmd.asCopy);
        return;
      case "copy":
        void this.copy();
        return;
      case "undo":
        return this.undo();
      case "redo":
        return this.redo();
      case "escape": {
        const { state, cancel } = escape(this.state.editor);
        if (cancel) return this.cancel();
        return this.edit(state);
      }
      case "delete":
        return this.edit(deleteSelected(this.state.editor));
      case "tool":
        return this.chooseTool(cmd.tool, "key");
    }
  };

  // The ways out.

  /** Words being typed belong to the picture that is saved or copied: typing ends first. */
  private settleTyping(): void {
    if (this.state.editor.typing) this.endTyping(true);
  }

  save = async (asCopy: boolean): Promise<void> => {
    if (this.copying && !this.saveAfterCopy) {
      // Ctrl+S right after Ctrl+C: the save is kept and runs after the copy, on the picture as it
      // is then.
      this.saveAfterCopy = true;
      try {
        await this.copying;
      } finally {
        this.saveAfterCopy = false;
      }
      return this.save(asCopy);
    }
    if (this.state.busy || (!this.state.item && !this.preview)) return;
    this.settleTyping();
    const item = this.state.item;
    const step = this.step();
    this.set({ busy: true });
    try {
      const bytes = await this.deps.exportPng(this.state.picture, step);
      if (this.preview) {
        this.showToast(`${asCopy ? "Copy" : "Save"}: ${bytes.length} bytes ready`);
        return;
      }
      await saveAnnotation(item!.id, bytes, asCopy);
      trackEvent("app_annotation_saved", { as_copy: asCopy, ...editSummary(step) });
      await closeOwnWindow();
    } catch (err) {
      this.showToast(failureToast(err));
    } finally {
      this.set({ busy: false });
    }
  };

  copy = (): Promise<void> => {
    if (this.state.busy) return Promise.resolve();
    // One copy at a time (the page is busy until it ends), so the one under way is this one.
    const copying = this.copyNow().finally(() => {
      this.copying = null;
    });
    this.copying = copying;
    return copying;
  };

  private copyNow = async (): Promise<void> => {
    this.settleTyping();
    const step = this.step();
    this.set({ busy: true });
    try {
      const bytes = await this.deps.exportPng(this.state.picture, step);
      if (this.preview) {
        this.showToast(`Clipboard: ${bytes.length} bytes ready`);
        return;
      }
      await copyPngToClipboard(bytes);
      trackEvent("app_annotation_copied", editSummary(step));
      this.showToast(COPIED);
    } catch (err) {
      this.showToast(failureToast(err));
    } finally {
      this.set({ busy: false });
    }
  };

  /** Cancel (button or Escape): an edited picture asks for a second press within 3 s. */
  cancel = (): void => {
    const edited = this.edited();
    if (edited && !this.state.armed) {
      this.set({ armed: true });
      this.showToast(CANCEL_AGAIN);
      if (this.armTimer != null) clearTimeout(this.armTimer);
      this.armTimer = setTimeout(() => {
        this.armTimer = null;
        this.set({ armed: false });
      }, ARM_MS);
      return;
    }
    trackEvent("app_annotation_cancelled", { edited });
    this.close();
  };

  close = (): void => {
    closeOwnWindow().catch(logFailure("closing the window"));
  };

  private showToast(text: string): void {
    this.set({ toast: text });
    if (this.toastTimer != null) clearTimeout(this.toastTimer);
    this.toastTimer = setTimeout(() => {
      this.toastTimer = null;
      if (this.state.toast === text) this.set({ toast: null });
    }, TOAST_MS);
  }

  private clearTimers(): void {
    if (this.toastTimer != null) clearTimeout(this.toastTimer);
    if (this.armTimer != null) clearTimeout(this.armTimer);
    this.toastTimer = this.armTimer = null;
  }
}
