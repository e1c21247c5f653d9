import { Fragment } from "react";
import { cx } from "../lib/cx";

/**
 * A file path that wraps after its separators ("/" or "\"), never inside a folder's name; only a
 * single name too long for the line on its own is broken.
 */
export function PathText({ path, className }: { path: string; className?: string }) {
  const parts = path.split(/(?<=[/\\])/);
  return (
    <span className={cx("wrap-break-word", className)}>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {part}
        </Fragment>
      ))}
    </span>
  );
}
