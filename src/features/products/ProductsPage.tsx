import { PageHeader } from "../../components/PageHeader";

export function ProductsPage() {
  return <PageHeader title="My Products" description="Install, update and remove your Orvane products." />;
}
