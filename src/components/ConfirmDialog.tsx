import type { ReactNode } from "react";
import { Button } from "./Button";
import { Dialog } from "./Dialog";

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  confirmLabel: string;
  tone?: "default" | "danger";
  busy?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  /** See `Dialog`. */
  returnFocusTo?: () => HTMLElement | null | undefined;
  children: ReactNode;
}

export function ConfirmDialog({
  open,
  title,
  confirmLabel,
  tone = "default",
  busy = false,
  onConfirm,
  onCancel,
  returnFocusTo,
  children,
}: ConfirmDialogProps) {
  return (
    <Dialog
      open={open}
      title={title}
      busy={busy}
      onClose={onCancel}
      returnFocusTo={returnFocusTo}
      footer={
        <>
          <Button variant="ghost" disabled={busy} onClick={onCancel}>
            Cancel
          </Button>
          <Button variant={tone === "danger" ? "danger" : "primary"} disabled={busy} onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      {children}
    </Dialog>
  );
}
