// The page-side interface this page reaches the core through (invoke,
// listen, emit). The framework's module is wired here, in this one place.
export * as bridge from "../framework/index.js";
