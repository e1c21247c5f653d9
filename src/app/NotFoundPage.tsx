import { Link } from "react-router";
import { PageHeader } from "../components/PageHeader";

export function NotFoundPage() {
  return (
    <>
      <PageHeader title="Page not found" description="That page does not exist in Orvane Hub." />
      <Link to="/" className="text-accent underline underline-offset-4">
        Back to Overview
      </Link>
    </>
  );
}
