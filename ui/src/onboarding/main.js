// Entry of the onboarding page.
import * as bridge from "../framework/index.js";
import { google_client_id, relay_base_url } from "../shared/relay_config.js";
import { start_onboarding } from "./onboarding.js";

start_onboarding({ bridge, window, relay_base_url, google_client_id });
