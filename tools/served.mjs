// The served front-end files: names without extensions, so every server
// (ours, the desktop host, test servers) must send the type by name, and the
// one Content-Security-Policy that every answer carries.

const byExtension = {
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
};

const byName = {
  index: 'text/html; charset=utf-8',
  style: 'text/css; charset=utf-8',
};

export function contentType(name) {
  const base = name.replace(/^.*\//, '');
  if (base === '' ) return byName.index;
  if (byName[base]) return byName[base];
  const dot = base.lastIndexOf('.');
  const extension = dot < 0 ? '' : base.slice(dot);
  return byExtension[extension] ?? 'text/javascript; charset=utf-8';
}

// Only the origin's own scripts, styles, fonts, workers and fetches; the
// engine compiles its WebAssembly; pictures may also be canvases turned into
// data: or blob: addresses. Nothing may frame the page or be framed by it.
export const contentSecurityPolicy = [
  "default-src 'none'",
  "script-src 'self' 'wasm-unsafe-eval'",
  "style-src 'self'",
  "img-src 'self' data: blob:",
  "font-src 'self'",
  "connect-src 'self'",
  "worker-src 'self'",
  "manifest-src 'self'",
  "frame-src 'none'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join('; ');
