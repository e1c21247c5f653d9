import { act, fireEvent, render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { describe, expect, it } from "vitest";
import { AppShell } from "../../../src/app/AppShell";

function Screen({ title }: { title: string }) {
  return <h1>{title}</h1>;
}

describe("the frame", () => {
  it("opens every screen at its top, whatever the last one was scrolled to", async () => {
    const router = createMemoryRouter(
      [
        {
          path: "/",
          element: <AppShell />,
          children: [
            { index: true, element: <Screen title="Overview" /> },
            { path: "products", element: <Screen title="My Products" /> },
            { path: "settings", element: <Screen title="Settings" /> },
          ],
        },
      ],
      { initialEntries: ["/settings"] },
    );
    render(<RouterProvider router={router} />);
    const main = screen.getByRole("main");
    main.scrollTop = 480;
    fireEvent.click(screen.getByRole("link", { name: "My Products" }));
    expect(await screen.findByRole("heading", { name: "My Products" })).toBeTruthy();
    expect(main.scrollTop).toBe(0);

    // Back and forward through the history too.
    main.scrollTop = 300;
    await act(() => router.navigate(-1));
    expect(screen.getByRole("heading", { name: "Settings" })).toBeTruthy();
    expect(main.scrollTop).toBe(0);

    // Staying on the same screen keeps the place.
    main.scrollTop = 200;
    await act(() => router.navigate("/settings"));
    expect(main.scrollTop).toBe(200);
  });
});
