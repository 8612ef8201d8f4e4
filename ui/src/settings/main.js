// Entry of the settings page.
import * as bridge from "../framework/index.js";
import { relay_base_url } from "../shared/relay_config.js";
import { start_settings } from "./settings.js";

start_settings({ bridge, window, relay_base_url });
