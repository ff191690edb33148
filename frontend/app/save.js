// The one save path: every file leaves the page here. On the desktop host and
// in the Android clients the file goes to the host as Base64; in a browser it
// is a download.

import { work } from './work.js';
import { native, desktop, android } from './host.js';

// The file's bytes as standard Base64. A failed read carries no message, so
// the export step shows its own text for it.
function base64Of(blob) {
  return new Promise((done, fail) => {
    const reader = new FileReader();
    reader.onload = () => done(String(reader.result).slice(String(reader.result).indexOf(',') + 1));
    reader.onerror = () => fail(new Error(''));
    reader.readAsDataURL(blob);
  });
}

// ext: "png", "pdf" or "json". Resolves with whether the file was saved;
// the host proposes its own file name, so the title only names a download.
export async function saveBlob(blob, ext, title = work.name) {
  if (desktop || android) {
    const base64 = await base64Of(blob);
    if (native) return globalThis.vusk.call('Studio.Save', ext, base64);
    return Boolean(globalThis.VemraAndroid.save(ext, base64));
  }
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = `Vemra-${title}.${ext}`;
  document.body.append(link);
  link.click();
  link.remove();
  // A browser gives no word on whether the user kept the download.
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  return true;
}
