// The addresses of the bundled Kalam files a drawing's texts may use, by
// weight: only names here; the bytes are fetched with the first drawing.
import kalam_400 from "@fontsource/kalam/files/kalam-latin-400-normal.woff2";
import kalam_700 from "@fontsource/kalam/files/kalam-latin-700-normal.woff2";

// The bundler names each file relative to the script that imports it.
const beside_script = (file) => new URL(file, import.meta.url).href;

export const KALAM_FILES = { 400: beside_script(kalam_400), 700: beside_script(kalam_700) };
