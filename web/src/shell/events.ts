// Listening to the backend's events through the shell's built-in event commands.
import { SHELL_COMMANDS, type ShellApi, type ShellEventMessage } from "./api";

/** Stops a subscription; calling it again does nothing. */
export type Unsubscribe = () => void;

/**
 * Registers `handler` for `event` (from any sender) and resolves with its unsubscribe function.
 * The handler receives only the payload. Rejects when the shell is missing or refuses the listen.
 */
export async function shellListen<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  const api: ShellApi | undefined = typeof window === "undefined" ? undefined : window.__KLAVORA__;
  if (!api) throw new Error("the app's shell is not available");
  const callbackId = api.transformCallback((msg) => handler((msg as ShellEventMessage<T>).payload));
  let eventId: number;
  try {
    eventId = (await api.invoke(SHELL_COMMANDS.listen, {
      event,
      target: { kind: "Any" },
      handler: callbackId,
    })) as number;
  } catch (err) {
    api.unregisterCallback(callbackId);
    throw err;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    // Drop the page's entry first, so nothing reaches the handler even while the shell still
    // holds the listener; then ask the shell to forget it.
    api.unregisterCallback(callbackId);
    api.invoke(SHELL_COMMANDS.unlisten, { event, eventId }).catch((err: unknown) => {
      console.warn(`stop listening to "${event}" failed:`, err);
    });
  };
}
