import {
  useEffect,
  useId,
  useRef,
  type FormEvent,
  type KeyboardEvent,
  type ReactNode,
  type SyntheticEvent,
} from "react";

export interface DialogProps {
  open: boolean;
  title: string;
  onClose: () => void;
  busy?: boolean;
  onSubmit?: () => void;
  /** Where focus goes when the dialog closes and the control that opened it is gone or disabled. */
  returnFocusTo?: () => HTMLElement | null | undefined;
  footer: ReactNode;
  children: ReactNode;
}

const candidates = "a[href], button, input, select, textarea, [tabindex]";

function shown(el: HTMLElement): boolean {
  // Without layout (a test's document) everything counts as shown.
  return el.checkVisibility?.({ visibilityProperty: true }) ?? true;
}

function usable(el: Element | null): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && !el.matches(":disabled") && el.tabIndex >= 0 && shown(el);
}

/** The controls inside `root` that Tab stops at, in order; one radio per group, as the browser does. */
export function tabStops(root: HTMLElement): HTMLElement[] {
  const stops = [...root.querySelectorAll<HTMLElement>(candidates)].filter(usable);
  return stops.filter((el) => {
    if (!(el instanceof HTMLInputElement) || el.type !== "radio" || el.name === "") return true;
    const group = stops.filter((o) => o instanceof HTMLInputElement && o.type === "radio" && o.name === el.name);
    const checked = group.find((o) => (o as HTMLInputElement).checked);
    return el === (checked ?? group[0]);
  });
}

export function Dialog({ open, title, onClose, busy = false, onSubmit, returnFocusTo, footer, children }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const opener = useRef<Element | null>(null);
  const fallback = useRef(returnFocusTo);
  fallback.current = returnFocusTo;

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      opener.current = document.activeElement;
      dialog.showModal();
    } else if (!open && dialog.open) {
      dialog.close();
      // Back to the control that opened it; when that has gone (the uninstalled product's
      // Uninstall button), to the owner's choice, so focus never falls to the page itself.
      const back = opener.current;
      opener.current = null;
      const target = usable(back) ? back : (fallback.current?.() ?? null);
      if (usable(target)) target.focus();
    }
  }, [open]);

  // The owner closes the dialog; Escape only asks it to.
  function onCancel(event: SyntheticEvent<HTMLDialogElement>) {
    event.preventDefault();
    if (!busy) onClose();
  }

  // Tab and Shift+Tab go round the dialog's own controls only: the web view would otherwise
  // add a stop outside the page and one on the dialog's frame.
  function onKeyDown(event: KeyboardEvent<HTMLDialogElement>) {
    if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    const stops = tabStops(event.currentTarget);
    if (stops.length === 0) return;
    const at = stops.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
    stops[next].focus();
  }

  const content = (
    <>
      <div className="flex flex-col gap-3 p-6">
        <h2 id={titleId} className="text-lg font-semibold text-fg">
          {title}
        </h2>
        <div className="flex flex-col gap-3 text-fg-secondary">{children}</div>
      </div>
      <div className="flex items-center justify-end gap-2 border-t border-line bg-panel px-6 py-4">{footer}</div>
    </>
  );

  function submit(event: FormEvent) {
    event.preventDefault();
    onSubmit?.();
  }

  return (
    <dialog
      ref={ref}
      aria-labelledby={titleId}
      onCancel={onCancel}
      onKeyDown={onKeyDown}
      className="m-auto max-h-[calc(100vh-2rem)] w-[min(32rem,calc(100vw-2rem))] overflow-y-auto rounded-card border border-line bg-card text-fg backdrop:bg-canvas/80"
    >
      {onSubmit ? (
        <form noValidate onSubmit={submit}>
          {content}
        </form>
      ) : (
        content
      )}
    </dialog>
  );
}
