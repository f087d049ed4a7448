// The lower half of the popover: the list tabs, a sign-in box when the session has ended, and the
// captures on this computer together with those known only on the sharing service, newest first.
import { openItem, openRemoteLink, signIn, type StateView } from "../../bridge";
import { formatDuration, itemSubtitle, stripExtension } from "../../shell/format";
import { listEntries, type ListEntry, type ListFilter } from "./model";
import type { PopoverActions, PopoverState } from "./store";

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

export function CaptureList({ snapshot, state, actions }: Props) {
  const entries = listEntries(snapshot, state.filter);
  const queued = Object.values(snapshot.upload_status ?? {}).filter((s) => s.stage === "queued").length;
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
                "Sign in"
              )}
            </button>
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
            {entries.map((entry) => (
              <Row key={`${entry.kind}:${entry.kind === "local" ? entry.item.id : entry.grab.id}`} entry={entry} actions={actions} />
            ))}
          </ul>
        )}
      </div>
    </>
  );
}

function Row({ entry, actions }: { entry: ListEntry; actions: PopoverActions }) {
  if (entry.kind === "local") {
    const { item } = entry;
    return (
      <li className="row" data-id={item.id} onDoubleClick={() => void actions.runAction(() => openItem(item.id))}>
        <span className={`kind ${item.kind}`} />
        <span className="rtext">
          <span className="rname">{stripExtension(item.file_name)}</span>
          <span className="rsub">{itemSubtitle(item)}</span>
        </span>
      </li>
    );
  }
  const { grab } = entry;
  return (
    <li className="row remote" data-id={grab.id} onDoubleClick={() => void actions.runAction(() => openRemoteLink(grab.id))}>
      <span className={`kind ${grab.kind}`} />
      <span className="rtext">
        <span className="rname">{grab.title}</span>
        <span className="rsub">{grab.kind === "video" ? formatDuration(grab.durationSecs) : `${grab.width} × ${grab.height}`}</span>
      </span>
    </li>
  );
}
