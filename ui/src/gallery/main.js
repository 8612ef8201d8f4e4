// Entry of the gallery page.
import { invoke, listen } from "../framework/index.js";
import { start_gallery } from "./gallery.js";

start_gallery({ document, invoke, listen });
