// Answer and request helpers shared by every route: the JSON error shape the page reads,
// body reading with a size limit, and the CORS rules for the page's origins.

export const STATUS_OF_CODE = {
  validation: 422,
  invalid_credentials: 401,
  unauthorized: 401,
  forbidden: 403,
  conflict: 409,
  not_found: 404,
  rate_limited: 429,
  unknown: 500,
};

export class ApiError extends Error {
  constructor(code, message, { status, fields, retryAfterSeconds } = {}) {
    super(message);
    this.code = code;
    this.status = status ?? STATUS_OF_CODE[code] ?? 500;
    this.fields = fields ?? null;
    this.retryAfterSeconds = retryAfterSeconds ?? null;
  }
}

export const fail = (...args) => new ApiError(...args);

export function errorBody(error) {
  const body = { code: error.code, message: error.message };
  if (error.retryAfterSeconds != null) body.retryAfterSeconds = error.retryAfterSeconds;
  if (error.fields) body.fields = error.fields;
  return body;
}

export function sendJson(res, status, value, headers = {}) {
  const text = JSON.stringify(value);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
    ...headers,
  });
  res.end(text);
}

export function sendNoContent(res) {
  res.writeHead(204, { 'Cache-Control': 'no-store' });
  res.end();
}

export function sendError(res, error) {
  const headers = {};
  if (error.retryAfterSeconds != null) headers['Retry-After'] = String(error.retryAfterSeconds);
  if (error.status === 405 && error.allow) headers.Allow = error.allow;
  sendJson(res, error.status, errorBody(error), headers);
}

const BODY_LIMIT = 64 * 1024;

/** Reads a JSON object body; anything else is a validation error. */
export function readJsonObject(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let failed = false;
    req.on('data', (chunk) => {
      if (failed) return;
      size += chunk.length;
      if (size > BODY_LIMIT) {
        failed = true;
        reject(fail('validation', 'The request is too large.', { status: 413 }));
        return;
      }
      chunks.push(chunk);
    });
    req.on('error', (err) => {
      if (!failed) reject(err);
      failed = true;
    });
    req.on('end', () => {
      if (failed) return;
      const text = Buffer.concat(chunks).toString('utf8');
      let value;
      try {
        value = text.trim() === '' ? {} : JSON.parse(text);
      } catch {
        reject(fail('validation', 'The request body is not valid JSON.', { status: 400 }));
        return;
      }
      if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        reject(fail('validation', 'The request body must be a JSON object.', { status: 400 }));
        return;
      }
      resolve(value);
    });
  });
}

/** Pulls named text members out of a body; a missing or non-text member is a field error. */
export function requireTexts(body, names, { optional = [] } = {}) {
  const { values, fields } = collectTexts(body, names, { optional });
  if (Object.keys(fields).length > 0) {
    throw fail('validation', 'Some fields are missing or invalid.', { fields });
  }
  return values;
}

/** As requireTexts, but answers the field errors instead of throwing them, so a caller can add
 *  its own checks of the present members and report every invalid field at once. */
export function collectTexts(body, names, { optional = [] } = {}) {
  const fields = {};
  const out = {};
  for (const name of names) {
    const value = body[name];
    if (typeof value !== 'string' || value.length === 0) fields[name] = ['This field is required.'];
    else if (value.length > 1024) fields[name] = ['This value is too long.'];
    else out[name] = value;
  }
  for (const name of optional) {
    const value = body[name];
    if (value === undefined || value === null) continue;
    if (typeof value !== 'string') fields[name] = ['This value must be text.'];
    else if (value.length > 1024) fields[name] = ['This value is too long.'];
    else out[name] = value;
  }
  return { values: out, fields };
}

// The page runs under the shell's asset scheme and host, or a local development server.
const ORIGIN_RULES = [
  /^orvane:\/\/orvane\.localhost$/,
  /^http:\/\/orvane\.localhost$/,
  /^http:\/\/(localhost|127\.0\.0\.1)(:[0-9]{1,5})?$/,
];

export function isAllowedOrigin(origin) {
  if (!ORIGIN_RULES.some((rule) => rule.test(origin))) return false;
  const port = origin.match(/:([0-9]{1,5})$/);
  return !port || (Number(port[1]) >= 1 && Number(port[1]) <= 65535);
}

/**
 * Adds CORS headers for an allowed origin. Answers false when the request carries an
 * Origin that is not allowed: such requests are refused before they reach a route.
 */
export function applyCors(req, res) {
  const origin = req.headers.origin;
  res.setHeader('Vary', 'Origin');
  if (origin === undefined) return true;
  if (!isAllowedOrigin(origin)) return false;
  res.setHeader('Access-Control-Allow-Origin', origin);
  res.setHeader('Access-Control-Expose-Headers', 'Retry-After');
  return true;
}

export function answerPreflight(req, res) {
  res.writeHead(204, {
    'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
    'Access-Control-Allow-Headers': 'Authorization, Content-Type, Accept',
    'Access-Control-Max-Age': '600',
    'Content-Length': '0',
  });
  res.end();
}
