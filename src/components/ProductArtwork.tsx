import { cx } from "../lib/cx";
import { LogoMark } from "./LogoMark";

export interface ProductArtworkProps {
  product: { artwork: string };
  /** Size and placement of the box the picture fills. */
  className?: string;
}

/** The product's picture, or the logo on a panel when the catalogue has none. */
export function ProductArtwork({ product, className }: ProductArtworkProps) {
  if (product.artwork.trim() === "") {
    return (
      <div className={cx("flex items-center justify-center bg-panel", className)}>
        <LogoMark className="aspect-square h-1/2 max-h-20 w-auto opacity-70" />
      </div>
    );
  }
  return (
    <img
      src={product.artwork}
      alt=""
      draggable={false}
      className={cx("object-cover object-[60%_20%]", className)}
    />
  );
}
