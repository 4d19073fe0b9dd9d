// Preferences kept in the web view's local storage. None of these ever
// throws: a blocked or full storage must never stop an edit.

function almacen() {
  return globalThis.localStorage;
}

export function recordado(clave, porDefecto = null) {
  try {
    const texto = almacen().getItem(clave);
    if (texto === null) return porDefecto;
    const valor = JSON.parse(texto);
    return valor === null ? porDefecto : valor;
  } catch (err) {
    console.warn(`no se pudo leer ${clave}:`, err);
    return porDefecto;
  }
}

export function recordar(clave, valor) {
  try {
    almacen().setItem(clave, JSON.stringify(valor));
  } catch (err) {
    console.warn(`no se pudo guardar ${clave}:`, err);
  }
}

export function olvidar(clave) {
  try {
    almacen().removeItem(clave);
  } catch (err) {
    console.warn(`no se pudo olvidar ${clave}:`, err);
  }
}
