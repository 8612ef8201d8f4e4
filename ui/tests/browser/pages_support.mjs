// The settings, onboarding and gallery pages in chromium over the mock
// interface: one bundle and server per test file, a fresh context per test,
// the relay answered by routes, and the page's clock installed and paused.
import { build_pages, launch_browser, serve } from "./support.mjs";

export const RELAY = "https://relay.tarvin.invalid";
const GOOGLE_AUTH = "https://accounts.google.com";
export const START_TIME = Date.UTC(2026, 10, 3, 12, 0, 0);
export const USER = { name: "Ana Prueba", email: "ana@example.com", picture: "" };

export async function until(condition, what, deadline_ms = 10000) {
  const give_up = Date.now() + deadline_ms;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > give_up) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

export async function start_pages_suite() {
  const pages = build_pages({ mock: true });
  // The pages under the program's own content policy, with the relay (and
  // Google's sign-in) as the services of the build.
  const server = await serve(pages.folder, {
    policy: { connect: [RELAY, GOOGLE_AUTH], images: [RELAY], media: [RELAY] },
  });
  const browser = await launch_browser();
  return {
    base: server.base,
    browser,
    async close() {
      await browser.close();
      await server.close();
      pages.remove();
    },
  };
}

// relay: path -> {status, body} or a function (request body) -> that; paths
// without an answer fail as no network. preset: the mock's first answers
// (values only; `scripts` are functions' source texts run in the page).
// outside: address -> {type, body} of other hosts; user: who is signed in;
// init: a function run in the page before its script.
export async function open_page(
  suite,
  name,
  { relay = {}, preset = {}, scripts = {}, storage = {}, signed_in = true, viewport, context, outside = {}, user = USER, init = null } = {},
) {
  const own_context = !context;
  const used = context ?? (await suite.browser.newContext({ viewport: viewport ?? { width: 800, height: 640 } }));
  const page = await used.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  const requests = [];
  await page.route(`${RELAY}/**`, async (route) => {
    const request = route.request();
    const path = new URL(request.url()).pathname;
    let body = null;
    try {
      body = request.postDataJSON();
    } catch {
      body = request.postData();
    }
    requests.push({ path, body, headers: request.headers() });
    const answer = typeof relay[path] === "function" ? relay[path](body) : relay[path];
    if (!answer) return route.abort("internetdisconnected");
    if (answer.hang) return;
    return route.fulfill({
      status: answer.status ?? 200,
      contentType: "application/json",
      body: typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body ?? {}),
    });
  });
  if (init) await page.addInitScript(init);
  for (const [address, { type, body }] of Object.entries(outside)) {
    await page.route(address, (route) => route.fulfill({ status: 200, contentType: type, body }));
  }
  const first = {
    get_settings: { cursorColor: "#1f6fe0", pushToTalk: "ctrl+alt", dictate: "ctrl+shift", voiceSpeed: 1 },
    get_session_token: signed_in ? "token-de-prueba" : null,
    ...preset,
  };
  await page.addInitScript(
    ({ items, answers, sources, user }) => {
      if (!sessionStorage.getItem("__seeded")) {
        sessionStorage.setItem("__seeded", "1");
        for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
        if (user) localStorage.setItem("usuario", JSON.stringify(user));
      }
      const preset = { ...answers };
      for (const [command, source] of Object.entries(sources)) preset[command] = (0, eval)(source);
      globalThis.__velko_mock_preset = preset;
    },
    { items: storage, answers: first, sources: scripts, user: signed_in ? user : null },
  );
  await page.clock.install({ time: START_TIME - 3600000 });
  await page.clock.pauseAt(START_TIME);
  await page.goto(`${suite.base}/${name}.html`);
  const handle = {
    page,
    errors,
    requests,
    calls: () => page.evaluate(() => globalThis.__velko_mock.calls),
    names: () => page.evaluate(() => globalThis.__velko_mock.names()),
    count: (command) => page.evaluate((c) => globalThis.__velko_mock.names().filter((n) => n === c).length, command),
    script: (command, source) =>
      page.evaluate(([c, s]) => void globalThis.__velko_mock.script(c, (0, eval)(s)), [command, source]),
    deliver: (event, payload) => page.evaluate(([e, p]) => globalThis.__velko_mock.deliver(e, p), [event, payload ?? null]),
    text: (selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector),
    close: () => (own_context ? used.close() : page.close()),
  };
  return handle;
}
