// Moved to ui/src/shared, which every page uses; kept so overlay modules
// may go on importing it from here.
export * from "../../shared/sounds.js";
