import { createHashRouter, type RouteObject } from "react-router";
import { DownloadsPage } from "../features/downloads/DownloadsPage";
import { OverviewPage } from "../features/overview/OverviewPage";
import { ProductsPage } from "../features/products/ProductsPage";
import { SettingsPage } from "../features/settings/SettingsPage";
import { AppShell } from "./AppShell";
import { NotFoundPage } from "./NotFoundPage";
import { RouteErrorPage } from "./RouteErrorPage";

export const routes: RouteObject[] = [
  {
    path: "/",
    element: <AppShell />,
    errorElement: <RouteErrorPage />,
    children: [
      { index: true, element: <OverviewPage /> },
      { path: "products", element: <ProductsPage /> },
      { path: "downloads", element: <DownloadsPage /> },
      { path: "settings", element: <SettingsPage /> },
      { path: "*", element: <NotFoundPage /> },
    ],
  },
];

/** Created once when the page's script starts; shown only while signed in. */
export const router = createHashRouter(routes);
