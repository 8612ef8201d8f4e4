/* global __VELKO_RELAY_BASE_URL__, __VELKO_GOOGLE_CLIENT_ID__, __VELKO_REALTIME_BASE_URL__ */
// Build settings of the relay link and the realtime voice. The page build
// defines these names; the fallbacks only serve the module tests, which pass
// their own addresses.

export const relay_base_url =
  typeof __VELKO_RELAY_BASE_URL__ === "string" ? __VELKO_RELAY_BASE_URL__ : "https://relay.tarvin.invalid";

export const google_client_id =
  typeof __VELKO_GOOGLE_CLIENT_ID__ === "string" ? __VELKO_GOOGLE_CLIENT_ID__ : "";

export const realtime_base_url =
  typeof __VELKO_REALTIME_BASE_URL__ === "string" ? __VELKO_REALTIME_BASE_URL__ : "wss://api.openai.com";
