// Entry of the overlay page.
import { bridge } from "./bridge.js";
import { boot_overlay } from "./page.js";

boot_overlay(bridge, window);
