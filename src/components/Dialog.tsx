import { useEffect, useId, useRef, type FormEvent, type ReactNode, type SyntheticEvent } from "react";

export interface DialogProps {
  open: boolean;
  title: string;
  onClose: () => void;
  busy?: boolean;
  onSubmit?: () => void;
  footer: ReactNode;
  children: ReactNode;
}

export function Dialog({ open, title, onClose, busy = false, onSubmit, footer, children }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) dialog.showModal();
    else if (!open && dialog.open) dialog.close();
  }, [open]);

  // The owner closes the dialog; Escape only asks it to.
  function onCancel(event: SyntheticEvent<HTMLDialogElement>) {
    event.preventDefault();
    if (!busy) onClose();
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
