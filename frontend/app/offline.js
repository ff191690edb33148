// The web app's side of its offline worker `sw`: registered in a browser
// only (a host serves the files itself and updates through its bridge); a
// downloaded new version takes over only when the user says so, and the page
// then reloads once onto its files.

import { native, builtIn } from './host.js';
import { toast } from './ui.js';
import { lend, updates } from './hub.js';

function applyUpdate(registration) {
  if (registration.waiting && confirm('新版编辑器已准备好。请确认草稿已保存，立即更新？')) {
    registration.waiting.postMessage('activate');
  }
}

// The update button without a host bridge: asks the worker's registration for
// a new version. One still installing prompts through the watcher below.
async function check() {
  try {
    const registration = await navigator.serviceWorker?.getRegistration();
    if (!registration) {
      toast('请联网刷新页面获取更新');
      return;
    }
    await registration.update();
    if (registration.waiting) applyUpdate(registration);
    else if (!registration.installing) toast('编辑器已是最新版本');
  } catch {
    toast('更新检查失败，请稍后重试');
  }
}

function register(workers) {
  // Only the first change to a controller reloads; a page reloaded once
  // runs the new version's files already.
  let reloaded = false;
  workers.addEventListener('controllerchange', () => {
    if (reloaded || !workers.controller) return;
    reloaded = true;
    location.reload();
  });
  workers.register('./sw', { updateViaCache: 'none' }).then(
    (registration) => {
      // A web view that blocks workers may answer without a registration.
      if (!registration) return;
      if (registration.waiting) applyUpdate(registration);
      registration.addEventListener('updatefound', () => {
        const worker = registration.installing;
        worker?.addEventListener('statechange', () => {
          // Without a controller this is the first install: nothing to take over.
          if (worker.state === 'installed' && workers.controller) setTimeout(() => applyUpdate(registration), 200);
        });
      });
    },
    () => {}, // no offline cache, then; the page works as before
  );
}

export function wireOffline() {
  lend(updates, { check });
  let workers;
  try {
    workers = navigator.serviceWorker; // throws on an opaque origin
  } catch {
    return;
  }
  if (!workers) return;
  if (builtIn) {
    // The built-in copy uses no worker; one the site left behind would serve it stale files.
    workers.getRegistration('/').then((registration) => registration?.unregister()).catch(() => {});
  } else if (!native) {
    register(workers);
  }
}
