import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "../../../src/components/ConfirmDialog";
import { PathText } from "../../../src/components/PathText";
import { RadioGroup } from "../../../src/components/RadioGroup";
import { TextField } from "../../../src/components/TextField";
import { ProgressBar } from "../../../src/components/ProgressBar";
import { Spinner } from "../../../src/components/Spinner";
import { describeRouteError } from "../../../src/app/RouteErrorPage";
import { atNextStep } from "../../../src/lib/stepClock";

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

describe("Dialog", () => {
  it("keeps Tab and Shift+Tab on its own enabled controls, round and round", () => {
    render(
      <>
        <button>Behind</button>
        <ConfirmDialog open title="Uninstall Brivel?" confirmLabel="Uninstall" tone="danger" onConfirm={() => {}} onCancel={() => {}}>
          <a href="#/x">Details</a>
          <button disabled>Not now</button>
          <span tabIndex={-1}>Frame</span>
        </ConfirmDialog>
      </>,
    );
    const dialog = screen.getByRole("dialog");
    const tab = (shiftKey = false) => {
      const event = new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true });
      (document.activeElement ?? dialog).dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
      return document.activeElement?.textContent;
    };
    screen.getByRole("button", { name: "Cancel" }).focus();
    expect([tab(), tab(), tab(), tab()]).toEqual(["Uninstall", "Details", "Cancel", "Uninstall"]);
    expect([tab(true), tab(true), tab(true)]).toEqual(["Cancel", "Details", "Uninstall"]);
    // From the dialog itself (where opening may leave focus), Tab goes to its first control.
    dialog.tabIndex = -1;
    dialog.focus();
    expect(tab()).toBe("Details");
  });
});

describe("PathText", () => {
  it.each([
    ["/tmp/root/data/Orvane Audio Labs/Hub/Downloads", 6],
    ["C:\\Users\\Dana\\AppData\\Local\\Orvane Audio Labs\\Hub\\Downloads", 7],
    ["Downloads › Orvane Hub (default)", 0],
  ])("%s keeps its text and may wrap only after its %i separators", (path, separators) => {
    const { container } = render(<PathText path={path} />);
    expect(container.textContent).toBe(path);
    const breaks = [...container.querySelectorAll("wbr")];
    expect(breaks).toHaveLength(separators);
    for (const wbr of breaks) expect(wbr.previousSibling?.textContent).toMatch(/[/\\]$/);
  });

  it("lets only a name too long to fit wrap inside", () => {
    const { container } = render(<PathText path={`/home/${"x".repeat(40)}/Orvane Audio Labs`} />);
    const whole = [...container.querySelectorAll(".whitespace-nowrap")].map((e) => e.textContent);
    expect(whole).toEqual(["/", "home/", "Orvane Audio Labs"]);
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

describe("timer-driven motion", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const fillWidth = () => (screen.getByRole("progressbar").firstElementChild as HTMLElement).style.width;

  it("eases a bar's width in two steps of the step clock, from where it is drawn when a new value comes", () => {
    const { rerender } = render(<ProgressBar value={0.1} label="Brivel downloading" />);
    expect(fillWidth()).toBe("10%");
    rerender(<ProgressBar value={0.5} label="Brivel downloading" />);
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("50");
    // The first step is drawn with the change itself, the last one tick later.
    expect(fillWidth()).toBe("30%");
    act(() => vi.advanceTimersByTime(125));
    expect(fillWidth()).toBe("50%");
    expect(vi.getTimerCount()).toBe(0);
    // Half-way a poll moves it back: the ease starts from the drawn width.
    rerender(<ProgressBar value={0.9} label="Brivel downloading" />);
    expect(fillWidth()).toBe("70%");
    rerender(<ProgressBar value={0.1} label="Brivel downloading" />);
    expect(fillWidth()).toBe("40%");
    act(() => vi.advanceTimersByTime(125));
    expect(fillWidth()).toBe("10%");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("steps spinners, an easing bar and a waiting change on one timer, in the same tick", () => {
    render(<Spinner className="a" />);
    const bar = render(<ProgressBar value={0.2} label="Brivel downloading" />);
    const icon = document.querySelector("svg.a") as SVGElement;
    bar.rerender(<ProgressBar value={0.6} label="Brivel downloading" />);
    const waiting = vi.fn(() => [icon.style.transform, fillWidth()]);
    atNextStep(waiting);
    expect(waiting).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(1);
    const before = icon.style.transform;
    act(() => vi.advanceTimersByTime(124));
    expect([icon.style.transform, fillWidth()]).toEqual([before, "40%"]);
    act(() => vi.advanceTimersByTime(1));
    // The waiting change ran first in the tick, the spinner's turn and the bar's step with it.
    expect(waiting).toHaveReturnedWith([before, "40%"]);
    expect(icon.style.transform).not.toBe(before);
    expect(fillWidth()).toBe("60%");
    expect(vi.getTimerCount()).toBe(1);
  });

  it("runs a change at once while nothing steps", () => {
    const change = vi.fn();
    atNextStep(change);
    expect(change).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("turns every spinner by one eighth every 125 ms on one timer, stopped with the last spinner", () => {
    const a = render(<Spinner className="a" />);
    const b = render(<Spinner className="b" />);
    const icons = () => [...document.querySelectorAll("svg.a, svg.b")] as SVGElement[];
    const start = icons().map((el) => el.style.transform);
    expect(start[0]).toBe(start[1]);
    act(() => vi.advanceTimersByTime(125));
    const turned = icons().map((el) => el.style.transform);
    expect(turned[0]).toBe(turned[1]);
    expect(turned[0]).not.toBe(start[0]);
    // Eight steps make one turn a second.
    act(() => vi.advanceTimersByTime(125 * 7));
    expect(icons()[0].style.transform).toBe(start[0]);
    expect(vi.getTimerCount()).toBe(1);
    a.unmount();
    expect(vi.getTimerCount()).toBe(1);
    b.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
