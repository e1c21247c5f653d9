/**
 * A button's label that changes while the button stays put: it keeps the room of `room` (its
 * widest text), so the controls beside it never move when it switches. The room is drawn by a
 * hidden pseudo-element, so the label's text and accessible name stay only what is shown.
 */
export function SteadyLabel({ children, room }: { children: string; room: string }) {
  return (
    <span
      data-room={room}
      className="inline-grid justify-items-center after:invisible after:h-0 after:[grid-area:1/1] after:content-[attr(data-room)]"
    >
      <span className="[grid-area:1/1]">{children}</span>
    </span>
  );
}
