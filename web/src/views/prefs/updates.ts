// The preferences' manual update check. The updater itself arrives with the self-update work; until
// then a check inside the app answers the text the updater gives when it is not there, and the
// browser preview finds the version of its `update` parameter.
import { hasShellBridge, previewUpdateCheck } from "../../bridge";
import { NOT_IN_THIS_VERSION } from "../../shell/failure";

export interface UpdateInfo {
  version: string;
}

export async function checkForUpdate(_manual = false): Promise<UpdateInfo | null> {
  if (!hasShellBridge) return previewUpdateCheck();
  throw NOT_IN_THIS_VERSION;
}

export async function installUpdate(): Promise<void> {
  if (!hasShellBridge) return;
  throw NOT_IN_THIS_VERSION;
}
