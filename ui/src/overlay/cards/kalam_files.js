// The bundled Kalam weights a drawing's texts may use, by weight: each a
// module of its own holding the file's bytes as base64, imported with the
// first drawing that needs it, not at the page's start.
export const KALAM_FILES = {
  400: () => import("velko-font:@fontsource/kalam/files/kalam-latin-400-normal.woff2").then((m) => m.default),
  700: () => import("velko-font:@fontsource/kalam/files/kalam-latin-700-normal.woff2").then((m) => m.default),
};
