import { invoke, isDesktop } from "./bridge";
import type { AppInfo } from "./types";

export async function fetchAppInfo(): Promise<AppInfo | null> {
  if (!isDesktop()) return null;
  return invoke<AppInfo>("app_info");
}
