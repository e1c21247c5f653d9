import { useEffect } from "react";
import { RouterProvider } from "react-router/dom";
import { Wordmark } from "../components/Wordmark";
import { AuthScreen } from "../features/auth/AuthScreen";
import { useAuthStore } from "../stores/authStore";
import { startInstallerEvents } from "../stores/installerEvents";
import { loadIdleStores, resetStores } from "../stores/lifecycle";
import { router } from "./router";

export function Root() {
  const status = useAuthStore((s) => s.status);

  useEffect(() => {
    // Subscribed before the sign-in resumes, so the first task list is heard.
    startInstallerEvents();
    void useAuthStore.getState().resume();
  }, []);

  useEffect(() => {
    if (status === "signedIn") loadIdleStores();
    else resetStores();
  }, [status]);

  if (status === "resuming") {
    return (
      <div role="status" aria-label="Signing in" className="flex h-full items-center justify-center bg-canvas">
        <Wordmark className="text-lg opacity-60" />
      </div>
    );
  }
  if (status === "signedIn") return <RouterProvider router={router} />;
  return <AuthScreen />;
}
