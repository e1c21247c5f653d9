import { describe, expect, it } from "vitest";
import {
  isCodeRun,
  isValidAuthenticatorCode,
  isValidEmail,
  isValidRecoveryCode,
  nameProblem,
  normalizeEmail,
  passwordProblem,
} from "../../../src/features/auth/inputRules";

describe("e-mail addresses", () => {
  const long = `${"a".repeat(240)}@example.com`; // 252
  it.each([
    ["dana@orvane.test", true],
    ["  Dana@Orvane.Test \u00a0", true],
    ["first.last@mail.orvane.co", true],
    [long, true],
    [`${"a".repeat(242)}@example.com`, true], // 254
    [`${"a".repeat(243)}@example.com`, false], // 255
    ["dana@orvane.t", false],
    ["dana@orvane.com.x", false],
    ["dana@orvane", false],
    ["@orvane.test", false],
    ["dana@@orvane.test", false],
    ["da na@orvane.test", false],
    ["dana@orvane\u200b.test", false],
    ["dana\u0007@orvane.test", false],
    ["", false],
  ])("%j valid: %s", (email, valid) => {
    expect(isValidEmail(email)).toBe(valid);
  });

  it("is sent trimmed and lower-cased", () => {
    expect(normalizeEmail("  Dana.DEMO@Orvane.Test\u3000")).toBe("dana.demo@orvane.test");
  });
});

describe("names", () => {
  it.each([
    ["Dana Demo", null],
    ["a".repeat(80), null],
    [`  ${"a".repeat(80)}  `, null],
    ["a".repeat(81), "Use at most 80 characters."],
    ["   \u00a0 ", "Enter your name."],
    ["", "Enter your name."],
    ["Dana\u200dDemo", "Remove hidden or control characters."],
    ["Dana\u0085Demo", "Remove hidden or control characters."],
    ["Dana\u2066Demo", "Remove hidden or control characters."],
  ])("%j -> %j", (name, problem) => {
    expect(nameProblem(name)).toBe(problem);
  });
});

describe("passwords", () => {
  it.each([
    ["Brass-Lantern-42", "dana@orvane.test", null],
    ["Brass Lantern 42", "dana@orvane.test", null], // a space is a symbol
    ["Brass_Lantern42", "dana@orvane.test", null], // so is an underscore
    ["Ünïcödé-Paß-42", "dana@orvane.test", null],
    ["Short-Pw-42", "dana@orvane.test", "Use at least 12 characters."],
    [`Aa1-${"x".repeat(125)}`, "dana@orvane.test", "Use at most 128 characters."],
    [`Aa1-${"x".repeat(124)}`, "dana@orvane.test", null],
    ["Brass-Lantern\n42", "dana@orvane.test", "Remove line breaks and other control characters."],
    ["brass-lantern-42", "dana@orvane.test", "Use upper- and lower-case letters, a number and a symbol."],
    ["BRASS-LANTERN-42", "dana@orvane.test", "Use upper- and lower-case letters, a number and a symbol."],
    ["Brass-Lantern-xx", "dana@orvane.test", "Use upper- and lower-case letters, a number and a symbol."],
    ["BrassLantern42", "dana@orvane.test", "Use upper- and lower-case letters, a number and a symbol."],
    ["My-DANA-Pass-42", "Dana@orvane.test", "That password is too easy to guess. Choose something less common."],
    ["My-Dan-Pass-42", "dan@orvane.test", null], // local part under 4
    ["  My-dana-Pw-42", " dana@orvane.test", null], // the untrimmed local part has a blank
  ])("%j with %j -> %j", (password, email, problem) => {
    expect(passwordProblem(password, email)).toBe(problem);
  });

  it.each([
    ["abcdefgh", true],
    ["87654321", true],
    ["ab", true],
    ["aceg", false],
    ["abcdefgz", false],
    ["a", false],
  ])("code run %j: %s", (text, run) => {
    expect(isCodeRun(text)).toBe(run);
  });
});

describe("two-step codes", () => {
  it.each([
    ["123456", true],
    ["123 456", true],
    [" 12 34 56\t", true],
    ["12345", false],
    ["1234567", false],
    ["12a456", false],
    ["١٢٣٤٥٦", false], // digits of another script
  ])("authenticator %j: %s", (code, valid) => {
    expect(isValidAuthenticatorCode(code)).toBe(valid);
  });

  it.each([
    ["abcd-efgh", true],
    ["   ", false],
    ["x".repeat(64), true],
    ["x".repeat(65), false],
  ])("recovery %j: %s", (code, valid) => {
    expect(isValidRecoveryCode(code)).toBe(valid);
  });
});
