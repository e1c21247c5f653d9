import { describe, expect, it } from "vitest";
import { errorFromResponse, errorMessage, hasFieldError, retryDelay, ServiceError } from "../../../src/api/errors";

const GENERIC = "Something went wrong. Please try again.";

describe("errorFromResponse", () => {
  it.each([
    // status, body, Retry-After, code, message, retryAfterSeconds, fields
    [400, { code: "validation", message: "Bad", fields: { email: ["Taken"] } }, null, "validation", "Bad", null, { email: ["Taken"] }],
    [400, { code: "teapot", message: "x" }, null, "unknown", "x", null, null],
    [401, { code: "teapot" }, null, "unauthorized", GENERIC, null, null],
    [401, null, null, "unauthorized", GENERIC, null, null],
    [401, { code: "invalid_credentials", message: "Wrong e-mail or password." }, null, "invalid_credentials", "Wrong e-mail or password.", null, null],
    [500, "not an object", null, "unknown", GENERIC, null, null],
    [500, ["code", "conflict"], null, "unknown", GENERIC, null, null],
    [409, { code: "conflict", message: "   " }, null, "conflict", GENERIC, null, null],
    [409, { code: "conflict", message: "  spaced  " }, null, "conflict", "  spaced  ", null, null],
    [429, { code: "rate_limited" }, "30", "rate_limited", GENERIC, 30, null],
    [429, { code: "rate_limited" }, "12abc", "rate_limited", GENERIC, 12, null],
    [429, { code: "rate_limited" }, "soon", "rate_limited", GENERIC, null, null],
    [429, { code: "rate_limited", retryAfterSeconds: 5 }, "30", "rate_limited", GENERIC, 5, null],
    [429, { code: "rate_limited", retryAfterSeconds: 0 }, "30", "rate_limited", GENERIC, null, null],
    [429, { code: "rate_limited", retryAfterSeconds: -3 }, null, "rate_limited", GENERIC, null, null],
    [409, { code: "conflict", retryAfterSeconds: 9 }, "30", "conflict", GENERIC, null, null],
    [422, { code: "validation", fields: { a: ["one", 2, "three"], b: "single", c: null } }, null, "validation", GENERIC, null, { a: ["one", "three"] }],
    [422, { code: "validation", fields: ["a"] }, null, "validation", GENERIC, null, null],
    [403, { code: "forbidden", fields: { a: ["x"] } }, null, "forbidden", GENERIC, null, null],
  ])("%i %j (Retry-After %s) -> %s", (status, body, retryAfter, code, message, delay, fields) => {
    const e = errorFromResponse(status, body, retryAfter);
    expect(e).toBeInstanceOf(ServiceError);
    expect(e.name).toBe("ServiceError");
    expect({ code: e.code, message: e.message, delay: e.retryAfterSeconds, fields: e.fields }).toEqual({
      code,
      message,
      delay,
      fields,
    });
  });
});

describe("error helpers", () => {
  const validation = new ServiceError("Enter the code.", { code: "validation", fields: { code: [] } });
  const limited = new ServiceError("Slow down.", { code: "rate_limited", retryAfterSeconds: 7 });

  it("reads messages, fields and delays only from service errors", () => {
    expect(errorMessage(validation)).toBe("Enter the code.");
    expect(errorMessage(new Error("internal detail"))).toBe(GENERIC);
    expect(errorMessage("boom")).toBe(GENERIC);
    expect(hasFieldError(validation, "code")).toBe(true);
    expect(hasFieldError(validation, "email")).toBe(false);
    expect(hasFieldError(new ServiceError("x", { code: "conflict", fields: { code: [] } }), "code")).toBe(false);
    expect(retryDelay(limited)).toBe(7);
    expect(retryDelay(validation)).toBeNull();
  });
});
