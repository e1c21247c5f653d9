import { fireEvent, render, screen } from "@testing-library/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "../../../src/components/ConfirmDialog";
import { RadioGroup } from "../../../src/components/RadioGroup";
import { TextField } from "../../../src/components/TextField";
import { ProgressBar } from "../../../src/components/ProgressBar";
import { describeRouteError } from "../../../src/app/RouteErrorPage";

beforeAll(() => {
  // jsdom has the dialog element but not its modal methods.
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.open = false;
  };
});

describe("ConfirmDialog", () => {
  it.each([
    [false, 1],
    [true, 0],
  ])("busy %s: Escape asks to close %i times, buttons disabled while busy", (busy, closes) => {
    const onCancel = vi.fn();
    render(
      <ConfirmDialog open title="Uninstall Brivel?" confirmLabel="Uninstall" tone="danger" busy={busy} onConfirm={() => {}} onCancel={onCancel}>
        body
      </ConfirmDialog>,
    );
    const dialog = screen.getByRole("dialog", { hidden: true });
    const cancelEvent = new Event("cancel", { cancelable: true });
    fireEvent(dialog, cancelEvent);
    expect(cancelEvent.defaultPrevented).toBe(true);
    expect(onCancel).toHaveBeenCalledTimes(closes);
    expect(dialog.hasAttribute("open")).toBe(true);
    for (const name of ["Cancel", "Uninstall"]) {
      expect(screen.getByRole("button", { name, hidden: true })).toHaveProperty("disabled", busy);
    }
  });
});

describe("RadioGroup", () => {
  it("shows the reason over the description and cannot choose an unavailable option", () => {
    const onChange = vi.fn();
    render(
      <RadioGroup
        legend="Theme"
        value="dark"
        onChange={onChange}
        options={[
          { value: "dark", label: "Dark" },
          { value: "light", label: "Light", description: "Bright", unavailableReason: "Not available yet" },
        ]}
      />,
    );
    expect(screen.getByText("Not available yet")).toBeTruthy();
    expect(screen.queryByText("Bright")).toBeNull();
    expect(screen.getByLabelText(/Light/)).toHaveProperty("disabled", true);
    expect(screen.getByLabelText(/Dark/)).toHaveProperty("checked", true);
  });
});

describe("TextField and ProgressBar", () => {
  it("shows only the error when both error and hint are given", () => {
    render(<TextField label="Name" error="Enter your name." hint="Your full name." />);
    expect(screen.queryByText("Your full name.")).toBeNull();
    const input = screen.getByLabelText("Name");
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(document.getElementById(input.getAttribute("aria-describedby")!)?.textContent).toBe("Enter your name.");
  });

  it("fills a bar above 1 to 100", () => {
    render(<ProgressBar value={1.7} label="Brivel downloading" />);
    expect(screen.getByRole("progressbar", { name: "Brivel downloading" }).getAttribute("aria-valuenow")).toBe("100");
  });
});

describe("route errors", () => {
  it.each([
    [{ status: 404, statusText: "Not Found", internal: true, data: null }, "404 Not Found"],
    [new Error("Render failed"), "Render failed"],
    ["something", "Unknown error"],
  ])("%j -> %s", (error, text) => {
    expect(describeRouteError(error)).toBe(text);
  });
});
