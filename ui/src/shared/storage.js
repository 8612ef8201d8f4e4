// Local storage as the pages use it: every read and write ignores a storage
// failure (a failing read counts as absent).

export function safe_storage(storage) {
  return {
    get(key) {
      try {
        return storage ? storage.getItem(key) : null;
      } catch {
        return null;
      }
    },
    set(key, value) {
      try {
        storage?.setItem(key, value);
      } catch {
        // A full or refused storage only loses this write.
      }
    },
    remove(key) {
      try {
        storage?.removeItem(key);
      } catch {
        // Nothing to do: the key stays until the next successful write.
      }
    },
  };
}

// The window's local storage, or null where reading it throws (storage
// turned off).
export function window_storage(window) {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
