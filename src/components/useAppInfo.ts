import { useEffect, useState } from "react";
import { fetchAppInfo } from "../api/appInfo";
import type { AppInfo } from "../api/types";

export function useAppInfo(): AppInfo | null {
  const [info, setInfo] = useState<AppInfo | null>(null);
  useEffect(() => {
    let live = true;
    fetchAppInfo().then(
      (answer) => {
        if (live) setInfo(answer);
      },
      () => {
        if (live) setInfo(null);
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return info;
}
