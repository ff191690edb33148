// The picture store: source pictures (and, on Android, the journal copy of the
// working record) in the indexed database, kept apart from the grids. Every
// call opens its own connection, and completes only once its transaction has:
// a finished store has been committed. Nothing is opened until called.

// original(key) reads, original(key, null) deletes, original(key, file) stores.
export function original(key, file) {
  return new Promise((done, fail) => {
    const opening = indexedDB.open('vemra-images', 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore('photos');
    opening.onerror = () => fail(opening.error);
    opening.onsuccess = () => {
      const db = opening.result;
      const reading = file === undefined;
      let tx, value, failure;
      try {
        tx = db.transaction('photos', reading ? 'readonly' : 'readwrite', { durability: 'strict' });
      } catch (error) {
        db.close();
        fail(error);
        return;
      }
      tx.oncomplete = () => {
        db.close();
        done(reading ? value : key);
      };
      tx.onabort = () => {
        db.close();
        fail(failure ?? tx.error ?? new DOMException('The picture store gave up.', 'AbortError'));
      };
      try {
        const photos = tx.objectStore('photos');
        if (reading) {
          const got = photos.get(key);
          got.onsuccess = () => (value = got.result);
        } else if (file === null) {
          photos.delete(key);
        } else {
          photos.put(file, key);
        }
      } catch (error) {
        failure = error;
        tx.abort();
      }
    };
  });
}
