// The installer refuses any archive entry or manifest path outside these rules, so the
// packages built here are checked against the same rules before they are offered.

const ALLOWED = /^[A-Za-z0-9 ()+\-._]+$/;

function isDeviceName(folded) {
  if (folded.length === 3) return ['con', 'prn', 'aux', 'nul'].includes(folded);
  return folded.length === 4 && /^(com|lpt)[0-9]$/.test(folded);
}

/** Answers null when the path passes, else the name of the broken rule. */
export function entryPathProblem(p) {
  const length = Buffer.byteLength(p, 'utf8');
  if (length === 0 || length > 240) return 'path length';
  if (p.startsWith('/')) return 'absolute path';
  for (const component of p.split('/')) {
    if (component.length === 0) return 'empty component';
    if (Buffer.byteLength(component, 'utf8') > 100) return 'component length';
    if (component === '.' || component === '..') return 'dot component';
    if (!ALLOWED.test(component)) return 'character';
    if (component.endsWith(' ') || component.endsWith('.') || component.startsWith(' ')) {
      return 'component ending';
    }
    const dot = component.indexOf('.');
    const stem = (dot === -1 ? component : component.slice(0, dot)).replace(/ +$/, '');
    if (stem.length > 0 && isDeviceName(stem.replace(/[A-Z]/g, (c) => c.toLowerCase()))) {
      return 'device name';
    }
  }
  return null;
}
