import { Outlet } from "react-router";
import { EmailVerificationBanner } from "./EmailVerificationBanner";
import { Sidebar } from "./Sidebar";

export function AppShell() {
  return (
    <div className="flex h-full overflow-hidden bg-canvas">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <EmailVerificationBanner />
        {/* Its size comes from the frame, never from its content: contained, a poll's changed
            text or a spinner's step lays out and repaints this area only, not the whole window. */}
        <main className="flex-1 overflow-y-auto contain-strict">
          <div className="mx-auto max-w-6xl p-8">
            <Outlet />
          </div>
        </main>
      </div>
    </div>
  );
}
