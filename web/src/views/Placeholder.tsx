// Stands in for a view that is not built yet: shows the route's name. A window that closes itself
// (the annotator) gets a close button that goes through the bridge.
import { closeOwnWindow } from "../bridge";

export interface PlaceholderProps {
  name: string;
  closable?: boolean;
}

export function Placeholder({ name, closable }: PlaceholderProps) {
  return (
    <div className="placeholder-view" data-route={name}>
      {name}
      {closable ? (
        <button
          type="button"
          className="placeholder-close"
          onClick={() => {
            closeOwnWindow().catch((err: unknown) => console.error("closing the window failed:", err));
          }}
        >
          Close
        </button>
      ) : null}
    </div>
  );
}
