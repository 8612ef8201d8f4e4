// The page-side interface this page reaches the core through (invoke,
// listen, emit). The framework's module is wired here, in this one place;
// until then the page takes the object the host window provides.
export const bridge = globalThis.__velko_bridge;
