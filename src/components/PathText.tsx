import { Fragment } from "react";
import { cx } from "../lib/cx";

// A folder name up to this long stays on one line, blanks included; a longer one may wrap
// inside, so that no name can run out of its column.
const KEEP_WHOLE = 24;

/** A file path that wraps after its separators ("/" or "\"), not inside a folder's name. */
export function PathText({ path, className }: { path: string; className?: string }) {
  const parts = path.split(/(?<=[/\\])/);
  return (
    <span className={cx("wrap-break-word", className)}>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {part.length <= KEEP_WHOLE ? <span className="whitespace-nowrap">{part}</span> : part}
        </Fragment>
      ))}
    </span>
  );
}
