// Preferences kept in the web view's local storage. None of these ever
// throws: a blocked or full storage must never stop an edit.

function storage() {
  return globalThis.localStorage;
}

export function recall(key, fallback = null) {
  try {
    const text = storage().getItem(key);
    if (text === null) return fallback;
    const value = JSON.parse(text);
    return value === null ? fallback : value;
  } catch (err) {
    console.warn(`no se pudo leer ${key}:`, err);
    return fallback;
  }
}

export function remember(key, value) {
  try {
    storage().setItem(key, JSON.stringify(value));
  } catch (err) {
    console.warn(`no se pudo guardar ${key}:`, err);
  }
}

export function forget(key) {
  try {
    storage().removeItem(key);
  } catch (err) {
    console.warn(`no se pudo olvidar ${key}:`, err);
  }
}
