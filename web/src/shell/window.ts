// The shell's window interface, loaded lazily (a dynamic import) the first time a view closes its own
// window; the build emits it as its own chunk, /assets/window-<hash>.js. It must import no code
// (type imports only), so the chunk has no further dependencies.
import type { ShellApi } from "./api";

/** Closes the window whose page calls it. Rejects with the shell's error text. */
export async function closeCurrentWindow(): Promise<void> {
  const api: ShellApi | undefined = window.__KLAVORA__;
  if (!api) throw new Error("the app's shell is not available");
  await api.invoke("plugin:window|close", { label: null });
}
