// Two small behaviours of the idle buddy: the scam warning (the title of the
// window in front read every 3 s) and the bird look of labs accounts (faces
// where the mouse goes, flaps while moving, hops at the end of a turn and
// sleeps beside the island).

import { create_scam_watch, mix_colours, scam_warning_text } from "./scam_rules.js";

const SCAM_POLL_MS = 3000;
const WARNING_MS = 12000;
const LABS_REFRESH_MS = 1800000;
const SLEEP_CHECK_MS = 5000;
const SLEEP_AFTER_MS = 45000;
const FLY_MS = 260;
const HOP_MS = 700;
const FALL_ASLEEP_MS = 900;
const BRAND_DEFAULT = "#1f6fe0";

const SVG_NS = "http://www.w3.org/2000/svg";

function bird_markup(brand) {
  const body = brand;
  const belly = mix_colours(brand, "#fff3c4", 0.45);
  const wing = mix_colours(brand, "#3a1d00", 0.7);
  const soft = mix_colours(brand, "#333333", 0.6);
  const dark = "#3b2416";
  return `
<g class="b-all">
  <g class="b-zz" fill="${soft}" font-size="8" font-weight="700"><text x="46" y="9">z</text><text x="52" y="3">z</text></g>
  <g class="b-dots" fill="${soft}"><circle cx="44" cy="5" r="1.8"/><circle cx="50" cy="5" r="1.8"/><circle cx="56" cy="5" r="1.8"/></g>
  <path class="b-tail" d="M15 34 L2 28 L5 38 L1 44 L16 40 Z" fill="${body}"/>
  <g class="b-legs" stroke="${dark}" stroke-width="2" stroke-linecap="round"><path d="M27 49 L25 57 M35 49 L37 57"/></g>
  <ellipse class="b-body" cx="32" cy="33" rx="18" ry="17" fill="${body}"/>
  <ellipse class="b-belly" cx="35" cy="39" rx="11" ry="9" fill="${belly}"/>
  <g class="b-head">
    <path class="b-tuft" d="M36 14 Q38 6 42 9 Q40 11 41 14 Z" fill="${dark}"/>
    <path class="b-brow" d="M35 16 L45 18" stroke="${dark}" stroke-width="2" stroke-linecap="round"/>
    <circle class="b-eye" cx="41" cy="25" r="8" fill="#fffaf0"/>
    <circle class="b-pupil" cx="43" cy="25.5" r="4" fill="#1d1b22"/>
    <circle class="b-shine" cx="44.5" cy="23.5" r="1.2" fill="#fff"/>
    <path class="b-lid" d="M33 25 A8 8 0 0 1 49 25 Z" fill="${body}"/>
    <path class="b-closed" d="M34 26 Q41 31 48 26" stroke="${dark}" stroke-width="2" fill="none" stroke-linecap="round"/>
    <g class="b-beak" fill="${dark}"><path class="b-beak-top" d="M49 27 L60 30 L49 32 Z"/><path class="b-beak-bottom" d="M49 32 L57 32 L49 35 Z"/></g>
  </g>
  <path class="b-wing" d="M22 30 Q30 24 38 32 Q32 44 20 40 Z" fill="${wing}"/>
</g>`;
}

// deps: document, window, invoke, relay, clock, overlay, session,
// text_box() (is_open), sounds {play_chime}, log.
export function create_bird(deps) {
  const { document, window, invoke, clock, overlay, session } = deps;
  const watch = create_scam_watch();
  let scam_alerts = true;
  let labs_bird = false;
  let labs = false;
  let on = false;
  let last_x = null;
  let last_activity = clock.now();
  let fly_timer = null;
  let hop_timer = null;
  let drawing = null;

  const buddy = () => document.getElementById("buddy");
  const text_box_open = () => deps.text_box()?.is_open?.() ?? false;

  function brand() {
    return (
      window.getComputedStyle(document.documentElement).getPropertyValue("--brand").trim() || BRAND_DEFAULT
    );
  }

  function set_bird_look(next) {
    on = Boolean(next);
    const node = buddy();
    if (node) {
      node.classList.toggle("as-bird", on);
      if (on && !drawing) {
        drawing = document.createElementNS(SVG_NS, "svg");
        drawing.setAttribute("class", "bird");
        drawing.setAttribute("viewBox", "0 0 64 60");
        drawing.setAttribute("width", "46");
        drawing.setAttribute("height", "43");
        drawing.innerHTML = bird_markup(/^#[0-9a-f]{6}$/i.test(brand()) ? brand() : BRAND_DEFAULT);
        node.prepend(drawing);
      } else if (!on) {
        drawing?.remove();
        drawing = null;
        node.classList.remove("flying", "sleeping", "facing-left", "hop");
      }
    }
    last_activity = clock.now();
  }

  function bird_hop() {
    const node = buddy();
    if (!on || !node) return;
    node.classList.remove("hop");
    void node.offsetWidth;
    node.classList.add("hop");
    if (hop_timer !== null) clock.clear_timeout(hop_timer);
    hop_timer = clock.set_timeout(() => node.classList.remove("hop"), HOP_MS);
  }

  function bird_moved(x) {
    const node = buddy();
    if (!on || !node) return;
    const dx = last_x === null ? 0 : x - last_x;
    last_x = x;
    if (dx === 0) return;
    last_activity = clock.now();
    if (node.classList.contains("sleeping")) {
      node.classList.remove("sleeping");
      bird_hop();
    }
    if (Math.abs(dx) > 2) node.classList.toggle("facing-left", dx < 0);
    if (Math.abs(dx) > 4) {
      node.classList.add("flying");
      if (fly_timer !== null) clock.clear_timeout(fly_timer);
      fly_timer = clock.set_timeout(() => node.classList.remove("flying"), FLY_MS);
    }
  }

  function sleep_check() {
    const node = buddy();
    if (on && node && overlay.o.state === "idle" && !text_box_open() && !node.classList.contains("sleeping")) {
      if (clock.now() - last_activity >= SLEEP_AFTER_MS) {
        node.classList.add("flying");
        overlay.move_buddy(window.innerWidth / 2 + 96, 8);
        clock.set_timeout(() => {
          node.classList.remove("flying");
          node.classList.add("sleeping");
        }, FALL_ASLEEP_MS);
      }
    }
  }

  async function refresh_labs() {
    // At start the token may still be on its way from the core.
    await session.ready?.();
    if (session.signed_in()) {
      try {
        const response = await deps.relay.plain_post("/me", {});
        if (response.ok) labs = Boolean((await response.json())?.labs);
      } catch {
        // The flag stays as it was.
      }
    }
    set_bird_look(labs && labs_bird);
  }

  async function scam_poll() {
    if (!scam_alerts || overlay.o.state !== "idle" || text_box_open() || !session.signed_in()) return;
    let app = null;
    try {
      app = await invoke("active_app");
    } catch {
      app = null;
    }
    const result = watch.shouldWarn(app, clock.now());
    if (!result.suspicious) return;
    deps.sounds?.play_chime?.("listen");
    overlay.show_bubble(scam_warning_text(result.reason));
    clock.set_timeout(() => overlay.o.state === "idle" && overlay.show_bubble(null), WARNING_MS);
  }

  function every(ms, fn) {
    const run = () => {
      Promise.resolve(fn()).catch((error) => deps.log.error("pájaro", error));
      clock.set_timeout(run, ms);
    };
    clock.set_timeout(run, ms);
  }

  return {
    start() {
      refresh_labs();
      every(LABS_REFRESH_MS, refresh_labs);
      every(SCAM_POLL_MS, scam_poll);
      every(SLEEP_CHECK_MS, sleep_check);
    },
    active: () => on,
    hop: bird_hop,
    cursor_x: bird_moved,
    configure({ labsBird, scamAlerts }) {
      labs_bird = Boolean(labsBird);
      scam_alerts = scamAlerts !== false;
      set_bird_look(labs && labs_bird);
    },
  };
}
