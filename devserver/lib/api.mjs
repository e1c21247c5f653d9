// The maker's API under /api/v1/, as the page uses it.
import { collectTexts, fail, readJsonObject, requireTexts, sendJson, sendNoContent } from './http.mjs';
import { isValidEmail, nameProblem, normalizeEmail, passwordProblem } from './rules.mjs';
import { isVersion } from './catalog.mjs';
import { manifestPayload, PLATFORMS } from './packages.mjs';
import { signManifest } from './signing.mjs';

const PLATFORM_NAMES = { windows: 'Windows', macos: 'macOS' };

function refreshTokenForm(prefix) {
  return new RegExp(`^${prefix.replace(/[^A-Za-z0-9]/g, '\\$&')}[A-Za-z0-9]{1,251}$`);
}

export function apiRoutes(ctx) {
  const { accounts, catalog, grants, settings } = ctx;
  const refreshForm = refreshTokenForm(settings.refreshTokenPrefix);

  const session = (account) => ({
    tokens: accounts.startSession(account),
    account: accounts.accountRecord(account),
  });

  return {
    'POST auth/register': async (req, res) => {
      const body = await readJsonObject(req);
      // Every invalid field in one answer: missing members and rule failures together.
      const { values: input, fields } = collectTexts(body, ['name', 'email', 'password']);
      if (input.name !== undefined) {
        const issue = nameProblem(input.name);
        if (issue) fields.name = [issue];
      }
      if (input.email !== undefined && !isValidEmail(input.email)) fields.email = ['Enter a valid email address.'];
      if (input.password !== undefined) {
        const issue = passwordProblem(input.password, input.email ?? '');
        if (issue) fields.password = [issue];
      }
      if (Object.keys(fields).length > 0) {
        throw fail('validation', Object.values(fields).map((messages) => messages[0]).join(' '), { fields });
      }
      const email = normalizeEmail(input.email);
      const name = input.name.trim();
      if (accounts.get(email)) {
        throw fail('conflict', 'An account with this email address already exists. Sign in instead.');
      }
      const account = accounts.addAccount({ email, name, password: input.password, verified: false });
      accounts.record(account, 'account', 'Account created');
      sendJson(res, 201, session(account));
    },

    'POST auth/login': async (req, res) => {
      const body = await readJsonObject(req);
      const input = requireTexts(body, ['email', 'password'], { optional: ['code', 'recoveryCode'] });
      const account = accounts.signIn(
        {
          email: normalizeEmail(input.email),
          password: input.password,
          code: input.code === undefined ? undefined : input.code.replace(/\s/g, ''),
          recoveryCode: input.recoveryCode,
        },
        req.socket.remoteAddress ?? 'unknown',
      );
      accounts.record(account, 'sign_in', 'Signed in');
      sendJson(res, 200, session(account));
    },

    'POST auth/refresh': async (req, res) => {
      const body = await readJsonObject(req);
      const { refreshToken } = requireTexts(body, ['refreshToken']);
      if (!refreshForm.test(refreshToken)) {
        throw fail('unauthorized', 'Your session has ended. Please sign in again.');
      }
      sendJson(res, 200, { tokens: accounts.rotate(refreshToken) });
    },

    'POST auth/logout': async (req, res) => {
      const { session: current } = accounts.authenticate(req.headers.authorization);
      const body = await readJsonObject(req);
      const { refreshToken } = requireTexts(body, [], { optional: ['refreshToken'] });
      accounts.logout(current, refreshToken);
      sendNoContent(res);
    },

    'GET account': async (req, res) => {
      const { account } = accounts.authenticate(req.headers.authorization);
      sendJson(res, 200, accounts.accountRecord(account));
    },

    'GET activity': async (req, res) => {
      const { account } = accounts.authenticate(req.headers.authorization);
      sendJson(res, 200, account.activity.map((entry) => ({ ...entry })));
    },

    'GET products': async (req, res) => {
      sendJson(res, 200, catalog.products(ctx.origin));
    },

    'POST downloads/authorize': async (req, res) => {
      const { account } = accounts.authenticate(req.headers.authorization);
      const body = await readJsonObject(req);
      const { productId, version, platform } = requireTexts(body, ['productId', 'version', 'platform']);
      const fields = {};
      if (!isVersion(version)) fields.version = ['Use a version of the form 1.2.3.'];
      if (!PLATFORMS.includes(platform)) fields.platform = ['Use "windows" or "macos".'];
      if (Object.keys(fields).length > 0) {
        throw fail('validation', Object.values(fields)[0][0], { fields });
      }
      if (productId !== 'brivel') throw fail('not_found', 'That product is not in the catalogue.');
      if (!catalog.hasRelease(version)) {
        throw fail('not_found', `Brivel ${version} is not available for download.`);
      }
      if (!account.emailVerified) {
        throw fail('forbidden', 'Verify your email address before downloading products.');
      }
      const pkg = catalog.package(version, platform);
      const now = Math.floor(Date.now() / 1000);
      const expires = now + settings.downloadSeconds;
      const grant = grants.grant(pkg.sha256, expires);
      accounts.record(account, 'download', `Brivel ${version} for ${PLATFORM_NAMES[platform]} download authorized`);
      sendJson(res, 200, {
        productId,
        version,
        platform,
        sizeBytes: pkg.size,
        sha256: pkg.sha256,
        url: `${ctx.origin}/packages/${pkg.sha256}.orvanepkg?grant=${grant}`,
        manifest: signManifest(manifestPayload(pkg, now), settings.signingKeyId, ctx.signingKey),
        expiresAt: new Date(expires * 1000).toISOString(),
      });
    },
  };
}
