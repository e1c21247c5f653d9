import { PackageOpen } from "lucide-react";
import { ActionErrorAlert } from "../../components/ActionErrorAlert";
import { EmptyState } from "../../components/EmptyState";
import { LoadError } from "../../components/LoadError";
import { LoadingSkeleton } from "../../components/LoadingSkeleton";
import { PageHeader } from "../../components/PageHeader";
import { useProductsStore } from "../../stores/productsStore";
import { ProductCard } from "./ProductCard";

export function ProductsPage() {
  const status = useProductsStore((s) => s.status);
  const error = useProductsStore((s) => s.error);
  const products = useProductsStore((s) => s.products);
  const actionError = useProductsStore((s) => s.actionError);

  return (
    <>
      <PageHeader title="My Products" description="Install, update and remove your Orvane products on this computer." />
      {actionError !== null && (
        <ActionErrorAlert message={actionError} onDismiss={() => useProductsStore.getState().dismissActionError()} />
      )}
      {(status === "idle" || status === "loading") && <LoadingSkeleton rows={1} label="Loading your products" />}
      {status === "error" && (
        <LoadError
          message={error ?? "Your products could not be loaded."}
          onRetry={() => void useProductsStore.getState().load()}
        />
      )}
      {status === "ready" && products.length === 0 && (
        <EmptyState
          icon={PackageOpen}
          title="No products yet"
          description="Products you own from Orvane Audio Labs will show up here, ready to install."
        />
      )}
      {status === "ready" && products.length > 0 && (
        <div className="flex flex-col gap-6">
          {products.map((product) => (
            <ProductCard key={product.id} product={product} />
          ))}
        </div>
      )}
    </>
  );
}
