import { PageHeader } from "../../components/PageHeader";

export function DownloadsPage() {
  return <PageHeader title="Downloads" description="Installs and updates, running and finished." />;
}
