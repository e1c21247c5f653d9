import type { Installation } from "../../api/types";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { PathText } from "../../components/PathText";

export interface UninstallDialogProps {
  name: string;
  /** The installed copy to remove; null keeps the dialog closed. */
  installation: Installation | null;
  busy: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  /** Where focus goes once the dialog closes when the card's Uninstall button has gone. */
  returnFocusTo: () => HTMLElement | null | undefined;
}

export function UninstallDialog({ name, installation, busy, onConfirm, onCancel, returnFocusTo }: UninstallDialogProps) {
  return (
    <ConfirmDialog
      open={installation !== null}
      title={`Uninstall ${name}?`}
      confirmLabel="Uninstall"
      tone="danger"
      busy={busy}
      onConfirm={onConfirm}
      onCancel={onCancel}
      returnFocusTo={returnFocusTo}
    >
      <p>This removes {name} from this computer:</p>
      <ul className="flex flex-col gap-1 rounded-control border border-line bg-panel px-3 py-2">
        {(installation?.locations ?? []).map((location) => (
          <li key={location} className="font-mono text-[13px] text-fg">
            <PathText path={location} />
          </li>
        ))}
      </ul>
      <p>
        Your presets and settings are <strong className="font-semibold text-fg">not</strong> touched, and you can
        install {name} again at any time.
      </p>
    </ConfirmDialog>
  );
}
