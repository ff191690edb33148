// The offline cache of the web app. This build's front-end files, each with
// the SHA-256 its served bytes must have, are written in by the build; a
// version is installed only when every file matches, so the cache never holds
// a mixed or damaged set. The worker's own script is not cached.
const version = '__VERSION__';
const assets = { /* __ASSETS__ */ };

const hex = (bytes) => [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, '0')).join('');
const digest = async (response) => hex(await crypto.subtle.digest('SHA-256', await response.clone().arrayBuffer()));
// An asset's address: its path without the leading "/", under the scope.
const address = (path) => new URL(path.slice(1), self.registration.scope).href;

// A stored copy of the address whose bytes are the expected ones, from any
// of the origin's caches (an earlier version's, most often).
async function stored(url, sum) {
  for (const name of await caches.keys()) {
    const response = await (await caches.open(name)).match(url);
    if (response && (await digest(response)) === sum) return response;
  }
  return null;
}

async function fetched(path, url, sum) {
  // The browser's download cache could hold a stale copy: bypass it.
  const response = await fetch(url, { cache: 'no-store' }).catch(() => null);
  if (!response?.ok || (await digest(response)) !== sum) throw new Error(`Invalid build: ${path}`);
  return response;
}

self.addEventListener('install', (event) => {
  event.waitUntil(
    (async () => {
      const cache = await caches.open(version);
      await Promise.all(
        Object.entries(assets).map(async ([path, sum]) => {
          const url = address(path);
          await cache.put(url, (await stored(url, sum)) ?? (await fetched(path, url, sum)));
        }),
      );
    })(),
  );
});

// A new version waits until the page lets it take over.
self.addEventListener('message', (event) => {
  if (event.data === 'activate') self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((name) => name.startsWith('vemra-') && name !== version).map((name) => caches.delete(name)))),
  );
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  const scope = new URL(self.registration.scope);
  if (request.method !== 'GET' || url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return;
  const key = '/' + (url.pathname.slice(scope.pathname.length) || 'index');
  if (!Object.hasOwn(assets, key)) return;
  // Matched by name so that a cache deleted by hand is not made again.
  event.respondWith(caches.match(address(key), { cacheName: version }).then((response) => response ?? fetch(request)));
});
