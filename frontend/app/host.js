// Which host the page runs in, decided once when the module loads: a host
// application has put its bridge `vusk` into the page; the older Android
// client offers only `VemraAndroid`; a plain browser offers neither.

export const native = globalThis.vusk != null && globalThis.vusk.call != null;
export const vuskAndroid = native && /android/i.test(navigator.userAgent);
export const desktop = native && !vuskAndroid;
export const android = vuskAndroid || globalThis.VemraAndroid != null;
// The newer Android client's built-in copy of the page, which it serves under /_vemra/.
export const builtIn = vuskAndroid && location.pathname.startsWith('/_vemra/');
