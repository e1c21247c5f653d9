import { Download, LayoutDashboard, Package, Settings, type LucideIcon } from "lucide-react";

export interface NavEntry {
  id: string;
  label: string;
  path: string;
  icon: LucideIcon;
  group: "main" | "footer";
}

export const navItems: NavEntry[] = [
  { id: "overview", label: "Overview", path: "/", icon: LayoutDashboard, group: "main" },
  { id: "products", label: "My Products", path: "/products", icon: Package, group: "main" },
  { id: "downloads", label: "Downloads", path: "/downloads", icon: Download, group: "main" },
  { id: "settings", label: "Settings", path: "/settings", icon: Settings, group: "footer" },
];
