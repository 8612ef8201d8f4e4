// Spoken phrase ids and the texts shown with them. The relay may send other
// ids with its errors; they are played the same way.

export const PHRASES = {
  sin_internet: "Me quedé sin internet. Fijate la conexión y probá de nuevo.",
  error_generico: "Uy, algo falló. Probá de nuevo en un ratito.",
  sin_microfono:
    "No puedo usar el micrófono. Puede que otra aplicación lo esté usando o que no tenga permiso. Cerrá esa aplicación o revisá el permiso y probá de nuevo.",
  bienvenida: "¡Listo! Ya estamos conectados. Cuando quieras, mantené apretado tu atajo y hablame.",
};

// The greeting after the login card, with the person's first name when known.
export function welcome_text(first_name) {
  const name = first_name ? `, ${first_name}` : "";
  return `¡Listo${name}! Ya estamos conectados. Cuando quieras, mantené apretado tu atajo y hablame.`;
}

export const PREFETCHED_PHRASES = ["sin_internet", "error_generico", "sin_microfono"];
