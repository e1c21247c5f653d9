import { useState } from "react";
import brivelArtwork from "../assets/brivel.svg";
import { cx } from "../lib/cx";
import { LogoMark } from "./LogoMark";

/**
 * Pictures that travel inside the page's own files, by product id. A
 * catalogue entry whose artwork address is one of these paths shows it
 * without a request to another host; when the catalogue's address cannot be
 * loaded, the product's own copy stands in for it.
 */
export const embeddedArtwork: Readonly<Record<string, string>> = { brivel: brivelArtwork };

export interface ProductArtworkProps {
  product: { id: string; artwork: string };
  /** Size and placement of the box the picture fills. */
  className?: string;
}

function LogoBox({ className }: { className?: string }) {
  return (
    <div className={cx("flex items-center justify-center bg-panel", className)}>
      <LogoMark className="aspect-square h-1/2 max-h-20 w-auto opacity-70" />
    </div>
  );
}

/** The product's picture, or the logo on a panel when the catalogue has none. */
export function ProductArtwork({ product, className }: ProductArtworkProps) {
  const address = product.artwork;
  const own = Object.prototype.hasOwnProperty.call(embeddedArtwork, product.id) ? embeddedArtwork[product.id] : null;
  // Sources that failed to load; a new address starts afresh.
  const [failed, setFailed] = useState<{ address: string; sources: string[] }>({ address, sources: [] });
  const broken = failed.address === address ? failed.sources : [];
  const source = [address, own].find((s): s is string => s !== null && s.trim() !== "" && !broken.includes(s));
  if (address.trim() === "" || source === undefined) return <LogoBox className={className} />;
  return (
    <img
      key={source}
      src={source}
      alt=""
      draggable={false}
      onError={() => setFailed({ address, sources: [...broken, source] })}
      className={cx("object-cover object-[60%_20%]", className)}
    />
  );
}
