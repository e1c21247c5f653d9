import { useLayoutEffect, useRef } from "react";
import { Outlet, useLocation } from "react-router";
import { EmailVerificationBanner } from "./EmailVerificationBanner";
import { Sidebar } from "./Sidebar";

export function AppShell() {
  const { pathname } = useLocation();
  const main = useRef<HTMLElement>(null);
  // Every screen scrolls in this one area: a new screen opens at its top, not where the last
  // one was left. Before paint, so the old position never shows.
  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [pathname]);
  return (
    <div className="flex h-full overflow-hidden bg-canvas">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <EmailVerificationBanner />
        {/* Its size comes from the frame, never from its content: contained, a poll's changed
            text or a spinner's step lays out and repaints this area only, not the whole window.
            A control that Tab scrolls into view keeps room for its whole focus ring. */}
        <main ref={main} className="flex-1 scroll-py-3 overflow-y-auto contain-strict">
          <div className="mx-auto max-w-6xl p-8">
            <Outlet />
          </div>
        </main>
      </div>
    </div>
  );
}
