// Signed manifests: "VP1.<key id>.<payload>.<signature>", payload and signature in Base64url
// without padding; the signature is Ed25519 over the text before the last ".".
import { createPrivateKey, createPublicKey, sign, verify } from 'node:crypto';

const PKCS8_ED25519_PREFIX = '302e020100300506032b657004220420';
const SPKI_ED25519_PREFIX = '302a300506032b6570032100';

export function privateKeyFromSeed(seedHex) {
  if (!/^[0-9a-fA-F]{64}$/.test(seedHex)) {
    throw new Error('the manifest signing seed must be 64 hex digits (32 bytes)');
  }
  return createPrivateKey({
    key: Buffer.from(PKCS8_ED25519_PREFIX + seedHex, 'hex'),
    format: 'der',
    type: 'pkcs8',
  });
}

export function publicKeyFromHex(publicHex) {
  return createPublicKey({
    key: Buffer.from(SPKI_ED25519_PREFIX + publicHex, 'hex'),
    format: 'der',
    type: 'spki',
  });
}

export function publicKeyHexOf(privateKey) {
  const der = createPublicKey(privateKey).export({ format: 'der', type: 'spki' });
  return der.subarray(der.length - 32).toString('hex');
}

export function signManifest(payload, keyId, privateKey) {
  const body = Buffer.from(JSON.stringify(payload), 'utf8').toString('base64url');
  const signed = `VP1.${keyId}.${body}`;
  const signature = sign(null, Buffer.from(signed, 'ascii'), privateKey).toString('base64url');
  return `${signed}.${signature}`;
}

/** Answers the payload when the text verifies with the public key, else null. */
export function openManifest(text, publicKey) {
  const cut = text.lastIndexOf('.');
  const parts = text.split('.');
  if (cut < 0 || parts.length !== 4 || parts[0] !== 'VP1') return null;
  const ok = verify(
    null,
    Buffer.from(text.slice(0, cut), 'ascii'),
    publicKey,
    Buffer.from(parts[3], 'base64url'),
  );
  return ok ? JSON.parse(Buffer.from(parts[2], 'base64url').toString('utf8')) : null;
}
