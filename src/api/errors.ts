export const serverErrorCodes = [
  "validation",
  "invalid_credentials",
  "unauthorized",
  "forbidden",
  "conflict",
  "not_found",
  "rate_limited",
  "unknown",
] as const;

export type ServerErrorCode = (typeof serverErrorCodes)[number];
export type ServiceErrorCode = ServerErrorCode | "network";

export const GENERIC_MESSAGE = "Something went wrong. Please try again.";
export const NETWORK_MESSAGE = "Cannot reach the Orvane server. Check your connection and try again.";
export const UNREADABLE_MESSAGE = "The server sent an answer the app could not read.";

export interface ServiceErrorInit {
  code?: ServiceErrorCode;
  retryAfterSeconds?: number | null;
  fields?: Record<string, string[]> | null;
}

export class ServiceError extends Error {
  readonly code: ServiceErrorCode;
  readonly retryAfterSeconds: number | null;
  readonly fields: Record<string, string[]> | null;

  constructor(message: string, init: ServiceErrorInit = {}) {
    super(message);
    this.name = "ServiceError";
    this.code = init.code ?? "unknown";
    const delay = init.retryAfterSeconds;
    this.retryAfterSeconds =
      this.code === "rate_limited" && typeof delay === "number" && Number.isFinite(delay) && delay > 0 ? delay : null;
    this.fields = this.code === "validation" ? (init.fields ?? null) : null;
  }
}

export function errorMessage(failure: unknown): string {
  return failure instanceof ServiceError ? failure.message : GENERIC_MESSAGE;
}

export function isUnauthorized(failure: unknown): boolean {
  return failure instanceof ServiceError && failure.code === "unauthorized";
}

export function hasFieldError(failure: unknown, field: string): boolean {
  return (
    failure instanceof ServiceError &&
    failure.code === "validation" &&
    failure.fields !== null &&
    Object.prototype.hasOwnProperty.call(failure.fields, field)
  );
}

export function retryDelay(failure: unknown): number | null {
  return failure instanceof ServiceError && failure.code === "rate_limited" ? failure.retryAfterSeconds : null;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isServerCode(value: unknown): value is ServerErrorCode {
  return typeof value === "string" && (serverErrorCodes as readonly string[]).includes(value);
}

export function errorFromResponse(status: number, body: unknown, retryAfter: string | null): ServiceError {
  const obj = isPlainObject(body) ? body : {};
  const code: ServiceErrorCode = isServerCode(obj.code) ? obj.code : status === 401 ? "unauthorized" : "unknown";
  const message = typeof obj.message === "string" && obj.message.trim() !== "" ? obj.message : GENERIC_MESSAGE;

  let delay: number | null = null;
  if (typeof obj.retryAfterSeconds === "number") {
    delay = obj.retryAfterSeconds;
  } else if (retryAfter !== null) {
    const parsed = Number.parseInt(retryAfter, 10);
    delay = Number.isNaN(parsed) ? null : parsed;
  }

  let fields: Record<string, string[]> | null = null;
  if (code === "validation" && isPlainObject(obj.fields)) {
    fields = {};
    for (const [name, value] of Object.entries(obj.fields)) {
      if (Array.isArray(value)) fields[name] = value.filter((v): v is string => typeof v === "string");
    }
  }
  return new ServiceError(message, { code, retryAfterSeconds: delay, fields });
}
