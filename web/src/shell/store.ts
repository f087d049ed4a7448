// The state holder every view's store builds on: an immutable state object that `set` replaces, and
// the listeners React's useSyncExternalStore subscribes with.

export class ViewStore<S extends object> {
  protected state: S;
  private readonly listeners = new Set<() => void>();

  constructor(initial: S) {
    this.state = initial;
  }

  getState = (): S => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Replaces the changed members and tells every listener (a listener added meanwhile waits for the next change). */
  protected set(patch: Partial<S>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }
}
