import { NavLink } from "react-router";
import { cx } from "../lib/cx";
import type { NavEntry } from "./navItems";

export function NavItem({ entry }: { entry: NavEntry }) {
  const Icon = entry.icon;
  return (
    <NavLink
      to={entry.path}
      end={entry.path === "/"}
      className={({ isActive }) =>
        cx(
          "group flex h-9 items-center justify-center gap-3 rounded-control px-3 transition-colors lg:justify-start",
          isActive ? "bg-raised text-fg" : "text-fg-secondary hover:bg-card hover:text-fg",
        )
      }
    >
      {({ isActive }) => (
        <>
          <Icon size={17} strokeWidth={1.75} aria-hidden={true} className={cx("shrink-0", isActive && "text-accent")} />
          <span className="sr-only lg:not-sr-only">{entry.label}</span>
        </>
      )}
    </NavLink>
  );
}
