// Pointer tooltips in place of the web view's native title tips. Views only set ordinary `title`
// attributes; the layer moves a title into `data-tip` while its control is hovered (so the native
// tip never shows) and gives it back when the tip hides.

const SHOW_DELAY_MS = 250;
const MARGIN_PX = 6;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Where a tip goes: centred under its anchor, kept 6 px inside the viewport, above when it would run off the bottom. */
export function placeTip(anchor: Box, tip: { width: number; height: number }, viewport: { width: number; height: number }) {
  let left = anchor.left + anchor.width / 2 - tip.width / 2;
  left = Math.min(left, viewport.width - tip.width - MARGIN_PX);
  left = Math.max(left, MARGIN_PX);
  let top = anchor.top + anchor.height + MARGIN_PX;
  if (top + tip.height > viewport.height - MARGIN_PX) top = anchor.top - tip.height - MARGIN_PX;
  top = Math.max(top, MARGIN_PX);
  return { left: Math.round(left), top: Math.round(top) };
}

/** Installs the layer on `doc`; the returned function removes it again. */
export function installTooltipLayer(doc: Document = document): () => void {
  const win = doc.defaultView ?? window;
  const tip = doc.createElement("div");
  tip.className = "tip";
  tip.setAttribute("role", "tooltip");
  doc.body.appendChild(tip);

  let anchor: HTMLElement | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const hide = () => {
    if (timer != null) clearTimeout(timer);
    timer = null;
    tip.classList.remove("on");
    if (anchor) {
      const saved = anchor.dataset.tip;
      if (saved !== undefined) {
        if (!anchor.hasAttribute("title")) anchor.setAttribute("title", saved);
        delete anchor.dataset.tip;
      }
    }
    anchor = null;
  };

  const show = (el: HTMLElement, text: string) => {
    if (anchor !== el || !el.isConnected) return;
    tip.textContent = text;
    tip.classList.add("on");
    const a = el.getBoundingClientRect();
    const t = tip.getBoundingClientRect();
    const { left, top } = placeTip(
      { left: a.left, top: a.top, width: a.width, height: a.height },
      { width: t.width, height: t.height },
      { width: win.innerWidth, height: win.innerHeight },
    );
    tip.style.left = `${left}px`;
    tip.style.top = `${top}px`;
  };

  // The nearest element from `target` upward that has a title. The current anchor counts as having
  // one (its title sits in `data-tip` while its tip is up): a target inside it (the mark in a status
  // ring, the icon in a button) is the anchor itself, not the anchor's titled parent.
  const titledFrom = (target: EventTarget | null): HTMLElement | null => {
    const start = target != null && (target as Node).nodeType === 1 ? (target as Element) : null;
    for (let el = start; el; el = el.parentElement) {
      if (el === anchor || el.hasAttribute("title")) return el as HTMLElement;
    }
    return null;
  };

  const onOver = (event: Event) => {
    const el = titledFrom(event.target);
    if (!el || el === anchor) return;
    hide();
    const text = el.getAttribute("title") ?? "";
    if (text.trim() === "") return;
    anchor = el;
    el.dataset.tip = text;
    el.removeAttribute("title");
    timer = setTimeout(() => {
      timer = null;
      show(el, text);
    }, SHOW_DELAY_MS);
  };

  const onOut = (event: MouseEvent) => {
    if (!anchor) return;
    const to = event.relatedTarget as Node | null;
    if (to && anchor.contains(to)) return;
    hide();
  };

  doc.addEventListener("mouseover", onOver);
  doc.addEventListener("mouseout", onOut);
  doc.addEventListener("mousedown", hide, true);
  win.addEventListener("blur", hide);
  return () => {
    hide();
    doc.removeEventListener("mouseover", onOver);
    doc.removeEventListener("mouseout", onOut);
    doc.removeEventListener("mousedown", hide, true);
    win.removeEventListener("blur", hide);
    tip.remove();
  };
}
