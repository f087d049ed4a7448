// The lower half of the popover: the list tabs, a sign-in box when the session has ended, the promo
// for signed-out users, and the captures on this computer together with those known only on the
// sharing service, newest first, each with its quick actions, upload status and item menu.
import { memo, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import {
  acceptSuggestedTitle,
  copyItemLink,
  copyItemPath,
  copyRemoteLink,
  deleteItem,
  fileSrc,
  moveItem,
  openAnnotator,
  openItem,
  openItemLink,
  openRemoteLink,
  openSite,
  revealItem,
  signIn,
  uploadItem,
  type Brand,
  type CaptureItem,
  type RemoteGrab,
  type StateView,
  type UploadStage,
} from "../../bridge";
import { usePageShownOnce, useClock } from "../../shell/clock";
import { daysLeft, formatDuration, itemSubtitle, percentOf, stripExtension } from "../../shell/format";
import { CopyIcon, FolderIcon, LinkIcon, MoreIcon, OpenIcon } from "../../shell/icons";
import { binWord, fileBrowserWord } from "../../shell/platform";
import { expiryOfDays, menuRight, menuTop, ringView } from "./listModel";
import { brandById, listEntries, type ListFilter } from "./model";
import type { ItemMenu, PopoverActions, PopoverState } from "./store";

const TABS: ReadonlyArray<[ListFilter, string]> = [
  ["all", "All"],
  ["local", "On this computer"],
  ["shared", "Shared"],
];

interface Props {
  snapshot: StateView;
  state: PopoverState;
  actions: PopoverActions;
}

/** The attention box's text, by how many captures wait to upload. */
export function waitingText(queued: number): string {
  if (queued === 0) return "Your session ended. Uploads are paused until you sign in again.";
  if (queued === 1) return "Your session ended. 1 capture is waiting to upload and will go up as soon as you sign in.";
  return `Your session ended. ${queued} captures are waiting to upload and will go up as soon as you sign in.`;
}

function SignInButton({ snapshot, actions, label }: { snapshot: StateView; actions: PopoverActions; label: string }) {
  return (
    <button
      type="button"
      className="btn primary small"
      disabled={snapshot.signing_in}
      onClick={() => void actions.runAction(signIn, () => actions.showToast("Finish signing in in your browser"))}
    >
      {snapshot.signing_in ? (
        <>
          <span className="spin" />
          Waiting for your browser…
        </>
      ) : (
        label
      )}
    </button>
  );
}

export function CaptureList({ snapshot, state, actions }: Props) {
  const entries = listEntries(snapshot, state.filter);
  const status = snapshot.upload_status ?? {};
  const queued = Object.values(status).filter((s) => s.stage === "queued").length;
  const menuItem = state.itemMenu ? snapshot.items.find((i) => i.id === state.itemMenu?.id) : undefined;
  return (
    <>
      <div className="tabs" role="tablist">
        {TABS.map(([filter, label]) => (
          <button
            type="button"
            role="tab"
            key={filter}
            aria-selected={state.filter === filter}
            className={state.filter === filter ? "tab on" : "tab"}
            onClick={() => actions.setFilter(filter)}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="list">
        {snapshot.needs_signin ? (
          <div className="attention" role="status">
            <b>Sign in to keep uploading</b>
            <p>{waitingText(queued)}</p>
            <SignInButton snapshot={snapshot} actions={actions} label="Sign in" />
          </div>
        ) : null}
        {snapshot.account == null && !snapshot.needs_signin && !state.promoHidden ? (
          <div className="attention promo">
            <b>Sharing starts with a free account</b>
            <p>
              Captures stay on this computer for now. Create a free account and every capture gets an instant link, a
              share page, and more.
            </p>
            <div className="promobtns">
              <SignInButton snapshot={snapshot} actions={actions} label="Create a free account" />
              <button type="button" className="linkbtn quiet" onClick={actions.dismissPromo}>
                Later
              </button>
            </div>
          </div>
        ) : null}
        {entries.length === 0 ? (
          <p className="empty">
            {state.filter === "shared"
              ? "Nothing shared yet. Choose Upload & share from a capture's ⋯ menu, or turn on Upload it and copy the link in Settings, Behavior."
              : "Nothing captured yet. Record or grab a screenshot and it lands here."}
          </p>
        ) : (
          <ul className="rows">
            {entries.map((entry) =>
              entry.kind === "local" ? (
                <LocalRow
                  key={entry.item.id}
                  item={entry.item}
                  brand={brandById(snapshot.brands, entry.item.brand_id)}
                  severalBrands={snapshot.brands.length > 1}
                  menuOpen={state.itemMenu?.id === entry.item.id}
                  renaming={state.rename?.id === entry.item.id ? state.rename.value : null}
                  actions={actions}
                  stage={status[entry.item.id]}
                />
              ) : (
                <RemoteRow key={`r-${entry.grab.id}`} grab={entry.grab} actions={actions} />
              ),
            )}
          </ul>
        )}
        {snapshot.account ? (
          <button type="button" className="viewall" onClick={() => void actions.runAction(() => openSite("/app"))}>
            View all
          </button>
        ) : null}
      </div>
      {menuItem && state.itemMenu ? (
        <ItemMenuView
          item={menuItem}
          menu={state.itemMenu}
          brands={snapshot.brands}
          stage={status[menuItem.id]}
          actions={actions}
        />
      ) : null}
    </>
  );
}

function PlayDisc() {
  return (
    <svg className="play" width={14} height={14} viewBox="0 0 14 14" aria-hidden="true" focusable="false">
      <circle cx="7" cy="7" r="7" fill="#ec008ceb" />
      <path d="M5.5 4.2v5.6L10 7z" fill="#fff" />
    </svg>
  );
}

/** A row's picture: asked for only once the popover has been on screen, and then as it scrolls into view. */
function Thumb({ kind, src }: { kind: string; src: string | null }) {
  const [broken, setBroken] = useState(false);
  const pageShown = usePageShownOnce();
  const shown = src != null && !broken;
  return (
    <span className={`thumb ${kind}`}>
      {shown && pageShown ? (
        <img src={src} alt="" loading="lazy" decoding="async" draggable={false} onError={() => setBroken(true)} />
      ) : null}
      {kind === "video" ? shown ? <PlayDisc /> : <span className="tdot" /> : null}
    </span>
  );
}

function Expiry({ at }: { at: number }) {
  const v = expiryOfDays(useClock((now) => daysLeft(at, now)));
  return (
    <span className={v.emphasised ? "expiry soon" : "expiry"} title={v.title}>
      {v.text}
    </span>
  );
}

function Ring({ stage, onRetry }: { stage: UploadStage; onRetry: () => void }) {
  // Only the "Retrying in …" title reads the time; the picture follows the stage.
  const title = useClock((now) => ringView(stage, now).title);
  const v = ringView(stage, 0);
  const c = 2 * Math.PI * 6;
  return (
    <span className={`ustatus ${v.kind}`} title={title}>
      <svg width={16} height={16} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
        <circle className="track" cx="8" cy="8" r="6" fill="none" strokeWidth={2} />
        {v.kind === "arc" ? (
          <circle
            className="arc"
            cx="8"
            cy="8"
            r="6"
            fill="none"
            strokeWidth={2}
            strokeLinecap="round"
            strokeDasharray={`${(c * v.percent) / 100} ${c}`}
            transform="rotate(-90 8 8)"
          />
        ) : null}
        {v.kind === "clock" ? <path d="M8 8V4.6M8 8l2.2 1.2" stroke="currentColor" strokeWidth={1.4} fill="none" strokeLinecap="round" /> : null}
        {v.kind === "failed" ? (
          <>
            <path d="M8 4.4v4" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" />
            <circle cx="8" cy="11" r="0.9" fill="currentColor" />
          </>
        ) : null}
      </svg>
      {v.kind === "failed" ? (
        <button
          type="button"
          className="retry"
          title={v.retryTitle}
          onClick={(e) => {
            e.stopPropagation();
            onRetry();
          }}
          onDoubleClick={(e) => e.stopPropagation()}
        >
          Retry
        </button>
      ) : null}
    </span>
  );
}

/**
 * One capture. Memoised: a row is drawn again only when its own capture, brand, stage, menu or rename
 * changed (the snapshot keeps unchanged records' identity, see shareUnchanged).
 */
const LocalRow = memo(function LocalRow({
  item,
  brand,
  severalBrands,
  menuOpen,
  renaming,
  actions,
  stage,
}: {
  item: CaptureItem;
  brand: Brand;
  severalBrands: boolean;
  menuOpen: boolean;
  renaming: string | null;
  actions: PopoverActions;
  stage: UploadStage | undefined;
}) {
  const shared = !!item.share_url;
  const thumb = item.thumb && item.on_disk !== false ? fileSrc(item.thumb) : null;
  const onMore = (e: ReactMouseEvent<HTMLButtonElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    actions.toggleItemMenu(item.id, { right: box.right, top: box.top, bottom: box.bottom });
  };
  return (
    <li
      className={menuOpen ? "row menuopen" : "row"}
      data-id={item.id}
      title="Double-click to open"
      onDoubleClick={() => void actions.runAction(() => openItem(item.id))}
    >
      <Thumb kind={item.kind} src={thumb} />
      <span className="rtext">
        {renaming != null ? (
          <RenameField value={renaming} actions={actions} />
        ) : (
          <span className="rname">{stripExtension(item.file_name)}</span>
        )}
        <span className="rline">
          <span className="rsub">{itemSubtitle(item)}</span>
          {severalBrands ? (
            <span className="bchip" title={`Quib: ${brand.name}`}>
              <span className="bdot" style={{ background: brand.accent, width: 7, height: 7 }} />
              {brand.name}
            </span>
          ) : null}
          {item.expires_at_ms != null ? <Expiry at={item.expires_at_ms} /> : null}
          <span className="iacts">
            <button
              type="button"
              title={`Show in ${fileBrowserWord}`}
              aria-label={`Show in ${fileBrowserWord}`}
              onClick={() => void actions.runAction(() => revealItem(item.id))}
            >
              <FolderIcon />
            </button>
            {shared ? (
              <button
                type="button"
                title="Copy link"
                aria-label="Copy link"
                onClick={() => void actions.runAction(() => copyItemLink(item.id), () => actions.showToast("Link copied"))}
              >
                <LinkIcon />
              </button>
            ) : (
              <button
                type="button"
                title="Copy path"
                aria-label="Copy path"
                onClick={() => void actions.runAction(() => copyItemPath(item.id), () => actions.showToast("Path copied"))}
              >
                <CopyIcon />
              </button>
            )}
            <button type="button" title="More" aria-label="More" onClick={onMore}>
              <MoreIcon />
            </button>
          </span>
        </span>
      </span>
      {stage ? (
        <Ring
          stage={stage}
          onRetry={() =>
            void actions.runAction(() => uploadItem(item.id), () => actions.showToast("Trying that upload again"))
          }
        />
      ) : null}
      {stage?.stage === "uploading" ? (
        <span className="progress">
          <span style={{ width: `${percentOf(stage.sent, stage.total)}%` }} />
        </span>
      ) : null}
    </li>
  );
});

function RenameField({ value, actions }: { value: string; actions: PopoverActions }) {
  const ref = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  return (
    <input
      ref={ref}
      className="rename"
      value={value}
      aria-label="Name"
      onChange={(e) => actions.editRename(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") void actions.commitRename();
      }}
      onBlur={() => void actions.commitRename()}
      onDoubleClick={(e) => e.stopPropagation()}
    />
  );
}

const RemoteRow = memo(function RemoteRow({ grab, actions }: { grab: RemoteGrab; actions: PopoverActions }) {
  return (
    <li
      className="row remote"
      data-id={grab.id}
      title="Double-click to open the share page"
      onDoubleClick={() => void actions.runAction(() => openRemoteLink(grab.id))}
    >
      <Thumb kind={grab.kind} src={grab.posterUrl} />
      <span className="rtext">
        <span className="rname">{grab.title}</span>
        <span className="rline">
          <span className="rsub">
            {grab.kind === "video" ? formatDuration(grab.durationSecs) : `${grab.width} × ${grab.height}`}
          </span>
          {grab.expiresAt != null ? <Expiry at={grab.expiresAt} /> : null}
          <span className="iacts">
            <button
              type="button"
              title="Copy link"
              aria-label="Copy link"
              onClick={() => void actions.runAction(() => copyRemoteLink(grab.id), () => actions.showToast("Link copied"))}
            >
              <LinkIcon />
            </button>
            <button
              type="button"
              title="Open share page"
              aria-label="Open share page"
              onClick={() => void actions.runAction(() => openRemoteLink(grab.id))}
            >
              <OpenIcon />
            </button>
          </span>
        </span>
      </span>
    </li>
  );
});

function ItemMenuView({
  item,
  menu,
  brands,
  stage,
  actions,
}: {
  item: CaptureItem;
  menu: ItemMenu;
  brands: Brand[];
  stage: UploadStage | undefined;
  actions: PopoverActions;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ top: number; right: number } | null>(null);
  const { id: menuId, x: anchorX, top: anchorTop, bottom: anchorBottom, move: moveList } = menu;
  // Drawn invisible under the button first, then measured and placed, then shown. Re-measured only when the
  // menu is opened at another button (or as another list), not on redraws.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setPlace({
      top: menuTop({ top: anchorTop, bottom: anchorBottom }, el.offsetHeight, window.innerHeight),
      right: menuRight(anchorX, window.innerWidth),
    });
  }, [menuId, anchorX, anchorTop, anchorBottom, moveList]);

  const brand = brandById(brands, item.brand_id);
  const shared = !!item.share_url;
  const busy = stage?.stage === "queued" || stage?.stage === "uploading";
  const act = (run: () => Promise<unknown>, toast?: string) => () => {
    actions.closeItemMenu();
    void actions.runAction(run, toast ? () => actions.showToast(toast) : undefined);
  };
  const style = place
    ? { top: place.top, right: place.right, visibility: "visible" as const }
    : { top: menu.bottom + 4, right: menuRight(menu.x, typeof window === "undefined" ? 0 : window.innerWidth || 0), visibility: "hidden" as const };
  return (
    <div className="menu itemmenu" role="menu" ref={ref} style={style}>
      <button type="button" role="menuitem" className="entry" onClick={act(() => openItem(item.id))}>
        Open
      </button>
      <button type="button" role="menuitem" className="entry" onClick={act(() => revealItem(item.id))}>
        Show in {fileBrowserWord}
      </button>
      <button type="button" role="menuitem" className="entry" onClick={act(() => copyItemPath(item.id), "Path copied")}>
        Copy path
      </button>
      <button
        type="button"
        role="menuitem"
        className="entry"
        onClick={() => actions.startRename(item.id, stripExtension(item.file_name))}
      >
        Rename
      </button>
      {item.title_suggestion ? (
        <button type="button" role="menuitem" className="entry" onClick={act(() => acceptSuggestedTitle(item.id), "Renamed")}>
          Use suggested title
          <span className="note">{item.title_suggestion}</span>
        </button>
      ) : null}
      {item.kind === "image" ? (
        <button type="button" role="menuitem" className="entry" onClick={act(() => openAnnotator(item.id))}>
          Annotate
        </button>
      ) : null}
      <button type="button" role="menuitem" className={menu.move ? "entry on" : "entry"} onClick={actions.toggleMoveList}>
        Move to
        <span className="note">{brand.name}</span>
      </button>
      {menu.move
        ? brands.map((b) => (
            <button
              type="button"
              role="menuitem"
              key={b.id}
              className={b.id === brand.id ? "entry sub on" : "entry sub"}
              onClick={act(() => moveItem(item.id, b.id), `Moved to ${b.name}`)}
            >
              <span className="bdot" style={{ background: b.accent, width: 8, height: 8 }} />
              {b.name}
            </button>
          ))
        : null}
      <div className="sep" />
      {shared ? (
        <>
          <button type="button" role="menuitem" className="entry" onClick={act(() => copyItemLink(item.id), "Link copied")}>
            Copy link
          </button>
          <button type="button" role="menuitem" className="entry" onClick={act(() => openItemLink(item.id))}>
            Open share page
          </button>
        </>
      ) : (
        <button
          type="button"
          role="menuitem"
          className="entry"
          disabled={busy}
          onClick={act(() => uploadItem(item.id), "Uploading…")}
        >
          Upload &amp; share
        </button>
      )}
      <div className="sep" />
      <button
        type="button"
        role="menuitem"
        className="entry danger"
        onClick={act(() => deleteItem(item.id), `Moved to ${binWord}`)}
      >
        Delete
      </button>
    </div>
  );
}
