import { LogoMark } from "../components/LogoMark";
import { Wordmark } from "../components/Wordmark";
import { useAppInfo } from "../components/useAppInfo";
import { useAuthStore } from "../stores/authStore";
import { NavItem } from "./NavItem";
import { navItems } from "./navItems";

export function Sidebar() {
  const account = useAuthStore((s) => s.account);
  const info = useAppInfo();
  return (
    <aside aria-label="Sidebar" className="flex w-16 shrink-0 flex-col border-r border-line bg-panel lg:w-56">
      <div className="flex h-16 shrink-0 items-center justify-center lg:justify-start lg:pl-5">
        <LogoMark className="h-5 w-5 lg:hidden" label="Orvane Hub" />
        <span className="hidden lg:block">
          <Wordmark className="text-[15px]" />
        </span>
      </div>
      <nav aria-label="Primary" className="flex flex-1 flex-col gap-1 overflow-y-auto px-2 py-2">
        {navItems
          .filter((e) => e.group === "main")
          .map((entry) => (
            <NavItem key={entry.id} entry={entry} />
          ))}
      </nav>
      <div className="flex flex-col gap-1 border-t border-line px-2 py-3">
        {navItems
          .filter((e) => e.group === "footer")
          .map((entry) => (
            <NavItem key={entry.id} entry={entry} />
          ))}
        {account && (
          <p title={account.email} className="hidden truncate px-3 pt-2 text-[13px] text-fg-secondary lg:block">
            {account.name}
          </p>
        )}
        {info && <p className="hidden px-3 font-mono text-[11px] text-fg-muted lg:block">v{info.version}</p>}
      </div>
    </aside>
  );
}
