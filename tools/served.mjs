// The served front-end files: names without extensions, so every server
// (ours, the desktop host, test servers) must send the type by name.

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
