import { ChevronRight, Download, History, Package, type LucideIcon } from "lucide-react";
import { Link } from "react-router";
import type { ActivityEntry, Product } from "../../api/types";
import { LoadError } from "../../components/LoadError";
import { LoadingSkeleton } from "../../components/LoadingSkeleton";
import { PageHeader } from "../../components/PageHeader";
import { ProductArtwork } from "../../components/ProductArtwork";
import { StatusDot } from "../../components/StatusDot";
import { formatDate, formatRelativeTime } from "../../lib/format";
import { useAccountStore } from "../../stores/accountStore";
import { reloadStores } from "../../stores/lifecycle";
import { useProductsStore } from "../../stores/productsStore";
import { combineStatus, countUpdates, overviewDescription, useInstallState } from "../../stores/installState";
import { SummaryTile } from "./SummaryTile";

const activityIcons: Record<string, LucideIcon> = { install: Package, uninstall: Package, download: Download };

function ProductRow({ product }: { product: Product }) {
  const state = useInstallState(product);
  return (
    <li>
      <Link
        to="/products"
        className="group flex items-center gap-4 px-1 py-3 transition-colors hover:bg-card"
      >
        <ProductArtwork product={product} className="h-14 w-14 shrink-0 rounded-control" />
        <div className="min-w-0 flex-1">
          <p className="truncate font-medium text-fg">{product.name}</p>
          <p className="truncate text-[13px] text-fg-secondary">
            {product.category} · <span className="font-mono">{state.installation?.version ?? product.latest.version}</span>
          </p>
        </div>
        <StatusDot tone={state.tone}>{state.label}</StatusDot>
        <ChevronRight className="h-4 w-4 shrink-0 text-fg-muted transition-colors group-hover:text-fg" aria-hidden={true} />
      </Link>
    </li>
  );
}

function ActivityRow({ entry }: { entry: ActivityEntry }) {
  const Icon = activityIcons[entry.kind] ?? History;
  return (
    <li className="flex items-center gap-3 py-2.5">
      <Icon className="h-4 w-4 shrink-0 text-fg-muted" aria-hidden={true} />
      <span className="min-w-0 flex-1 break-words text-fg">{entry.message}</span>
      <span className="shrink-0 text-[13px] whitespace-nowrap text-fg-muted">{formatRelativeTime(entry.at)}</span>
    </li>
  );
}

function DashedLine({ children }: { children: string }) {
  return <p className="rounded-card border border-dashed border-line px-4 py-3 text-fg-secondary">{children}</p>;
}

export function OverviewPage() {
  const productsStatus = useProductsStore((s) => s.status);
  const productsError = useProductsStore((s) => s.error);
  const products = useProductsStore((s) => s.products);
  const installations = useProductsStore((s) => s.installations);
  const accountStatus = useAccountStore((s) => s.status);
  const accountError = useAccountStore((s) => s.error);
  const account = useAccountStore((s) => s.account);
  const activity = useAccountStore((s) => s.activity);

  const combined = combineStatus(
    { status: productsStatus, error: productsError },
    { status: accountStatus, error: accountError },
  );
  const updates = countUpdates(products, installations);

  return (
    <>
      <PageHeader
        title="Overview"
        description={combined.status === "ready" ? overviewDescription(updates, installations.length) : undefined}
      />
      {combined.status === "loading" && <LoadingSkeleton rows={2} label="Loading your overview" />}
      {combined.status === "error" && (
        <LoadError message={combined.error ?? "Your overview could not be loaded."} onRetry={reloadStores} />
      )}
      {combined.status === "ready" && (
        <div className="flex flex-col gap-8">
          <section aria-label="Summary" className="flex divide-x divide-line rounded-card border border-line bg-card">
            <SummaryTile label="Installed" value={installations.length} hint="on this computer" />
            <SummaryTile label="Updates available" value={updates} />
          </section>

          <div className="flex flex-col gap-8 lg:flex-row lg:gap-0">
            <div className="flex min-w-0 flex-1 flex-col gap-8 lg:pr-8">
              <section className="flex flex-col gap-3">
                <h2 className="text-base font-semibold tracking-tight text-fg">Your products</h2>
                {products.length === 0 ? (
                  <DashedLine>Your catalogue has no products yet.</DashedLine>
                ) : (
                  <ul className="divide-y divide-line border-y border-line">
                    {products.map((product) => (
                      <ProductRow key={product.id} product={product} />
                    ))}
                  </ul>
                )}
              </section>
              <section className="flex flex-col gap-3">
                <h2 className="text-base font-semibold tracking-tight text-fg">Recent activity</h2>
                {activity.length === 0 ? (
                  <DashedLine>Nothing has happened on your account yet.</DashedLine>
                ) : (
                  <ul className="divide-y divide-line">
                    {activity.slice(0, 6).map((entry) => (
                      <ActivityRow key={entry.id} entry={entry} />
                    ))}
                  </ul>
                )}
              </section>
            </div>

            <aside
              aria-label="Account"
              className="flex flex-col gap-1 border-line lg:w-68 lg:shrink-0 lg:border-l lg:pl-8"
            >
              <h2 className="mb-2 text-base font-semibold tracking-tight text-fg">Account</h2>
              <p className="font-medium text-fg">{account?.name ?? "—"}</p>
              {account && <p className="break-all text-fg-secondary">{account.email}</p>}
              <p className="mt-2 text-[13px] text-fg-muted">
                Member since {account ? formatDate(account.memberSince) : "—"}
              </p>
            </aside>
          </div>
        </div>
      )}
    </>
  );
}
