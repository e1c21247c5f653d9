import { Link, isRouteErrorResponse, useRouteError } from "react-router";

export function describeRouteError(error: unknown): string {
  if (isRouteErrorResponse(error)) return `${error.status} ${error.statusText}`;
  if (error instanceof Error) return error.message;
  return "Unknown error";
}

export function RouteErrorPage() {
  const error = useRouteError();
  return (
    <div className="flex h-full flex-col items-start justify-center gap-4 bg-canvas p-8">
      <h1 className="text-2xl font-semibold tracking-tight text-fg">Something went wrong</h1>
      <p className="max-w-xl text-fg-secondary">{describeRouteError(error)}</p>
      <Link to="/" className="text-accent underline underline-offset-4">
        Back to Overview
      </Link>
    </div>
  );
}
