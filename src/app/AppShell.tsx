import { Outlet } from "react-router";
import { EmailVerificationBanner } from "./EmailVerificationBanner";
import { Sidebar } from "./Sidebar";

export function AppShell() {
  return (
    <div className="flex h-full overflow-hidden bg-canvas">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <EmailVerificationBanner />
        <main className="flex-1 overflow-y-auto">
          <div className="mx-auto max-w-6xl p-8">
            <Outlet />
          </div>
        </main>
      </div>
    </div>
  );
}
