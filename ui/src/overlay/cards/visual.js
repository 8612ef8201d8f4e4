// The visual card beside the buddy and what it shows: a note board drawn as
// the answer streams, a model's SVG drawing, an image the relay generates
// (with numbered labels when asked) and a 3-D scene in its sandboxed frame.
// One visual at a time; a result that arrives for a card no longer shown is
// dropped.

import { scene_frame } from "./scene_frame.js";
import { kalam_weights, with_kalam_faces } from "./drawing_font.js";
import { drawing_image_text, svg_data_url } from "./svg_sanitize.js";
import { extract_json_objects, has_unfinished_visual, note_body, parse_note_header, parse_visual } from "./visual_parse.js";

const DEFAULT_TITLE = "nota";
const SCENE_TITLE = "modelo 3D";
const THUMBNAIL_WIDTH = 360;
const RENDER_FAILED = "No pude generar el dibujo esta vez.";
const SCENE_FAILED = "No pude armar el modelo esta vez. ";
const CODE_TIMEOUT_MS = 180000;
const READY_TIMEOUT_MS = 45000;
const FOCUS_TIMEOUT_MS = 3000;
const SNAPSHOT_TIMEOUT_MS = 2000;
// The scene's host beats twice a second while its thread is free; a scene
// that holds the thread (or ended its process) is ended after this much
// silence. Its first beat may take longer: a process is started for it.
const SCENE_SILENCE_MS = 4000;
const SCENE_FIRST_BEAT_MS = 15000;
const SCENE_WATCH_MS = 1000;
// A beat of the host with at least this many frames since the one before
// (8 a second) is a scene drawing: the core then lets it use the processor.
const SCENE_DRAWING_FRAMES = 4;

class Timeout extends Error {}

// A note board's drawing code (the board and its layout) comes with the
// first note: the page's start does without it.
const note_board_code = () => import("./note_board.js");

// The status line of a scene being made, s whole seconds after it began.
export function scene_ticker_text(s) {
  if (s < 3) return "armando el modelo 3D…";
  return `armando el modelo 3D… ${s} s` + (s > 40 ? " (es grande, ya casi)" : "");
}

// Whether a beat of the scene's host, with the frames its document was given
// since the one before, says the scene draws.
export function scene_draws(frames) {
  return Number.isFinite(frames) && frames >= SCENE_DRAWING_FRAMES;
}

export function scene_history_line(title, parts) {
  return `(te mostré un modelo 3D de ${title} con estas partes numeradas: ${parts.join(", ")})`;
}

// A JPEG of the source at most 360 wide, on white, for the gallery. A relay
// image served with CORS is loaded as such so that it does not taint the
// canvas.
export async function make_thumbnail(source, { window, document }) {
  const image = new window.Image();
  image.crossOrigin = "anonymous";
  image.src = source;
  await image.decode();
  const natural_width = image.naturalWidth;
  const natural_height = image.naturalHeight;
  const factor = Math.min(1, THUMBNAIL_WIDTH / (natural_width || THUMBNAIL_WIDTH));
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round((natural_width || THUMBNAIL_WIDTH) * factor));
  canvas.height = Math.max(1, Math.round((natural_height || 237.6) * factor));
  const context = canvas.getContext("2d");
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  return canvas.toDataURL("image/jpeg", 0.8);
}

// deps: document, window, clock {now, set_timeout, clear_timeout}, relay
// (relay.js), invoke, history {add_assistant_line}, buddy_x(), runtime() (the
// scene runtime's script text, or a promise of it), kalam_faces(weights) (a
// promise of the base64 Kalam files by weight), log {warn, error}.
export function create_visual(deps) {
  const { document, window, clock, log } = deps;
  let current = null; // {element, card}
  let dragging = false;
  let note = null; // {board (null until its code came), card, title, objects, consumed, closed, finished}
  let scene = null; // {title, parts, frame}
  // Ends the scene card's running frame; set while one runs.
  let end_scene = () => {};
  let focus_waiter = null;
  let snapshot_waiter = null;

  function make(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = text;
    return made;
  }

  // The relay's visual calls run outside the turn: closing the card, not
  // the turn's end, is what makes their answers moot.
  async function relay_post(path, body) {
    const response = await deps.relay.plain_post(path, body);
    deps.relay.check_session_expired(response);
    if (!response.ok) throw new Error(`${path}: ${response.status} ${await response.text()}`);
    return response.json();
  }

  function with_reference(body, reference) {
    return reference ? { ...body, reference } : body;
  }

  function services_for(reference) {
    return {
      async generate(description) {
        const answer = await relay_post("/render", with_reference({ description }, reference));
        return String(answer?.image ?? "");
      },
      async label(image, description) {
        const answer = await relay_post("/label", { image, description });
        return Array.isArray(answer?.labels) ? answer.labels : [];
      },
      async scene(brief) {
        const answer = await relay_post("/scene", with_reference({ brief }, reference));
        if (typeof answer?.code !== "string") throw new Error("/scene: no code");
        return answer.code;
      },
      onSceneReady(title, parts) {
        deps.history.add_assistant_line(scene_history_line(title, parts));
      },
      save: (item, thumbnail) => deps.invoke("save_visual", { item, thumbnail }),
    };
  }

  const thumbnail_of = (source) => make_thumbnail(source, { window, document });

  // ---- the card ----

  function open_card({ title, kind, buddy_x, save, classes = [] }) {
    const element = make("div", ["visual-card", kind, ...classes].join(" "));
    element.classList.add(buddy_x > window.innerWidth / 2 ? "on-left" : "on-right");
    const header = make("div", "visual-header");
    header.title = "Arrastrá para mover";
    const heading = make("span", "visual-title", title);
    const save_button = make("button", "visual-save", "Guardar");
    save_button.type = "button";
    save_button.disabled = true;
    const close_button = make("button", "visual-close", "×");
    close_button.type = "button";
    close_button.title = "Cerrar";
    header.append(heading, save_button, close_button);
    const body = make("div", "visual-body");
    element.append(header, body);

    let grab = null;
    header.addEventListener("pointerdown", (event) => {
      if (event.target.closest("button")) return;
      const rect = element.getBoundingClientRect();
      element.classList.add("placed");
      element.style.left = `${rect.left}px`;
      element.style.top = `${rect.top}px`;
      grab = { dx: event.clientX - rect.left, dy: event.clientY - rect.top, width: rect.width };
      dragging = true;
      header.setPointerCapture?.(event.pointerId);
    });
    header.addEventListener("pointermove", (event) => {
      if (!grab) return;
      const left = Math.min(window.innerWidth - 80, Math.max(40 - grab.width, event.clientX - grab.dx));
      const top = Math.min(window.innerHeight - 40, Math.max(0, event.clientY - grab.dy));
      element.style.left = `${left}px`;
      element.style.top = `${top}px`;
    });
    const end_drag = () => {
      grab = null;
      dragging = false;
    };
    header.addEventListener("pointerup", end_drag);
    header.addEventListener("pointercancel", end_drag);
    close_button.addEventListener("click", () => close_visual());

    let build_saved = null;
    // An item reopened from the gallery is already there: saving it again
    // would only make a second copy.
    let already_saved = false;
    save_button.addEventListener("click", async () => {
      if (!build_saved) return;
      save_button.disabled = true;
      save_button.textContent = "Guardando…";
      try {
        const { item, thumbnail } = await build_saved();
        await save(item, thumbnail);
        save_button.textContent = "Guardado ✓";
      } catch (error) {
        log.error("guardar", error);
        save_button.textContent = "No se pudo";
        save_button.disabled = false;
      }
    });

    document.body.appendChild(element);
    const card = {
      element,
      body,
      setSaveable(fn) {
        if (already_saved) return;
        build_saved = typeof fn === "function" ? fn : null;
        save_button.disabled = !build_saved;
      },
      markSaved() {
        already_saved = true;
        build_saved = null;
        save_button.disabled = true;
        save_button.textContent = "Guardado ✓";
      },
    };
    current = { element, card };
    return card;
  }

  const is_current = (card) => current?.card === card;

  function close_visual() {
    if (current) {
      for (const frame of current.element.querySelectorAll("iframe")) frame.detach?.();
      current.element.remove();
    }
    current = null;
    dragging = false;
    note = null;
    scene = null;
    focus_waiter?.(null);
    snapshot_waiter?.(null);
  }

  // ---- note boards ----

  function brand() {
    return window.getComputedStyle(document.documentElement).getPropertyValue("--brand").trim();
  }

  // The objects of the streamed answer so far go to the board once it is
  // there; when the answer's note is closed, the board finishes and the card
  // can be saved.
  function feed_note_board(state) {
    if (!state.board || state.finished) return;
    for (const object of state.objects.slice(state.consumed)) state.board.add(object);
    state.consumed = Math.max(state.consumed, state.objects.length);
    if (!state.closed) return;
    state.finished = true;
    state.board.finish().then(() => {
      if (note !== state || !is_current(state.card)) return;
      const svg = state.board.static_svg();
      const item = { kind: "draw", title: state.title, svg };
      state.card.setSaveable(async () => ({ item, thumbnail: await thumbnail_of(svg_data_url(svg)) }));
    });
  }

  function open_note_board(header, buddy_x, services) {
    close_visual();
    const title = header.title || DEFAULT_TITLE;
    const card = open_card({
      title,
      kind: "note",
      buddy_x,
      save: services.save,
      classes: ["board", `n${header.cards}`],
    });
    const state = { board: null, card, title, objects: [], consumed: 0, closed: false, finished: false };
    const shown_brand = brand();
    note_board_code().then(
      ({ create_note_board, marker_colour }) => {
        // A card still shown gets its board even when a later turn let go of
        // the note, as it did when the board was made at once.
        if (!is_current(card)) return;
        state.board = create_note_board({ document, clock, cards: header.cards, marker: marker_colour(shown_brand) });
        card.body.appendChild(state.board.svg);
        feed_note_board(state);
      },
      (error) => log.error("nota", error),
    );
    return state;
  }

  function update_note_board(text, buddy_x, services = services_for(null)) {
    const header = parse_note_header(text);
    if (!header) return;
    if (!note) note = open_note_board(header, buddy_x, services);
    if (note.closed) return;
    const { body, closed } = note_body(text, header);
    note.objects = extract_json_objects(body);
    note.closed = closed;
    feed_note_board(note);
  }

  // ---- drawings and renders ----

  function show_drawing(item, buddy_x, services) {
    const title = item.title || DEFAULT_TITLE;
    const card = open_card({ title, kind: "note", buddy_x, save: services.save, classes: ["drawing"] });
    const svg_text = String(item.svg ?? "");
    const data_url = svg_data_url(svg_text);
    // Always an image, never live markup in the page: whatever the model
    // wrote, the engine draws an image's SVG with no script and no network.
    const clean = drawing_image_text(svg_text, { DOMParser: window.DOMParser, XMLSerializer: window.XMLSerializer });
    const image = make("img", "drawing-art");
    image.alt = title;
    // A press on the drawing is no file drag: the card keeps its pointer.
    image.draggable = false;
    card.body.appendChild(image);
    if (clean === null) image.src = data_url;
    else show_with_kalam(image, clean);
    // The gallery shows the thumbnail as it shows the card: bounded as well.
    const thumbnail = clean === null ? data_url : svg_data_url(clean);
    card.setSaveable(async () => ({ item: { kind: "draw", title: item.title ?? "", svg: svg_text }, thumbnail }));
  }

  // The image gets the Kalam weights its texts use inside its own SVG (an
  // image sees none of the page's fonts); without them it still shows.
  function show_with_kalam(image, clean) {
    const parsing = { DOMParser: window.DOMParser, XMLSerializer: window.XMLSerializer };
    const weights = kalam_weights(clean, parsing);
    if (weights.length === 0 || !deps.kalam_faces) {
      image.src = svg_data_url(clean);
      return;
    }
    Promise.resolve(deps.kalam_faces(weights))
      .catch(() => ({}))
      .then((faces) => {
        image.src = svg_data_url(with_kalam_faces(clean, faces, parsing));
      });
  }

  function show_render_image(card, image, labels) {
    card.body.classList.remove("loading");
    card.body.replaceChildren();
    const frame = make("div", "render-frame");
    const img = make("img", "render-image");
    img.alt = "";
    img.crossOrigin = "anonymous";
    img.src = image;
    frame.appendChild(img);
    labels.forEach((label, index) => {
      const x = Number(label?.x);
      const y = Number(label?.y);
      if (!Number.isFinite(x) || !Number.isFinite(y)) return;
      const spot = make("div", "render-label" + (x > 65 ? " flip" : ""));
      spot.style.left = `${x}%`;
      spot.style.top = `${y}%`;
      spot.style.animationDelay = `${120 * index}ms`;
      spot.append(make("span", "dot"), make("span", "stem"), make("span", "pill", String(label?.text ?? "")));
      frame.appendChild(spot);
    });
    card.body.appendChild(frame);
  }

  function clean_labels(labels) {
    return (Array.isArray(labels) ? labels : [])
      .filter((label) => label && typeof label === "object")
      .map((label) => ({ x: Number(label.x), y: Number(label.y), text: String(label.text ?? "") }));
  }

  async function show_render(item, buddy_x, services) {
    const title = item.title || DEFAULT_TITLE;
    const card = open_card({ title, kind: "render", buddy_x, save: services.save });
    card.body.classList.add("loading");
    card.body.appendChild(make("div", "visual-status", "dibujando…"));
    let image;
    try {
      image = await services.generate(item.description);
    } catch (error) {
      if (!is_current(card)) return;
      log.error("dibujo", error);
      card.body.classList.remove("loading");
      card.body.replaceChildren(make("div", "visual-status failed", RENDER_FAILED));
      return;
    }
    if (!is_current(card)) return;
    let labels = [];
    if (item.parts) {
      try {
        labels = clean_labels(await services.label(image, item.description));
      } catch (error) {
        log.error("etiquetas", error);
        labels = [];
      }
      if (!is_current(card)) return;
    }
    show_render_image(card, image, labels);
    const saved = { kind: "render", title: item.title ?? "", image, labels };
    card.setSaveable(async () => ({ item: saved, thumbnail: await thumbnail_of(image) }));
  }

  // ---- scenes ----

  function open_scene_card(title, buddy_x, services, code_source) {
    const shown_title = title || SCENE_TITLE;
    const card = open_card({ title: shown_title, kind: "scene", buddy_x, save: services.save });
    const status = make("div", "scene-status");
    card.body.appendChild(status);
    // Asked for while the scene's code is still being made: by the time the
    // frame wants it, it is there.
    const runtime = Promise.resolve().then(() => deps.runtime());
    runtime.catch(() => {});
    let attempt = 0;

    function start() {
      const mine = ++attempt;
      let settled = false;
      let ticker = null;
      let ready_timer = null;
      let frame = null;
      const began = clock.now();
      const stop_ticker = () => {
        if (ticker !== null) clock.clear_timeout(ticker);
        ticker = null;
      };
      const tick = () => {
        status.textContent = scene_ticker_text(Math.floor((clock.now() - began) / 1000));
        ticker = clock.set_timeout(tick, 1000);
      };
      const live = () => mine === attempt && is_current(card);

      let watchdog = null;
      let last_beat = null;
      const stop_watchdog = () => {
        if (watchdog !== null) clock.clear_timeout(watchdog);
        watchdog = null;
      };

      // A scene that stopped, also after it was ready: the card goes back to
      // its status line with the failure text.
      function end_running(error) {
        if (settled && live()) {
          settled = false;
          scene = null;
          card.setSaveable(null);
          card.body.prepend(status);
        }
        fail(error);
      }

      function fail(error) {
        if (settled || !live()) return;
        settled = true;
        stop_ticker();
        stop_watchdog();
        if (ready_timer !== null) clock.clear_timeout(ready_timer);
        log.error("escena 3D", error);
        card.body.classList.remove("loading");
        if (frame) {
          frame.detach();
          frame.remove();
        }
        status.replaceChildren(SCENE_FAILED);
        const retry = make("button", "scene-retry", "Probar de nuevo");
        retry.type = "button";
        retry.addEventListener("click", () => start());
        status.appendChild(retry);
      }

      for (const old of card.body.querySelectorAll("iframe")) {
        old.detach?.();
        old.remove();
      }
      status.replaceChildren();
      card.body.classList.add("loading");
      tick();

      let timer = null;
      const timeout = new Promise((_, reject) => {
        timer = clock.set_timeout(() => reject(new Timeout("tardó más de 3 minutos")), CODE_TIMEOUT_MS);
      });
      Promise.race([Promise.resolve().then(code_source), timeout])
        .finally(() => clock.clear_timeout(timer))
        .then(
          (code) => {
            if (settled || !live()) {
              stop_ticker();
              return;
            }
            stop_ticker();
            status.textContent = "dibujando el modelo…";
            frame = scene_frame(
              String(code),
              {
                onReady(parts) {
                  if (settled) return;
                  settled = true;
                  clock.clear_timeout(ready_timer);
                  card.body.classList.remove("loading");
                  status.remove();
                  if (!live()) return;
                  scene = { title: shown_title, parts, frame };
                  services.onSceneReady(shown_title, parts);
                  card.setSaveable(async () => {
                    const snapshot = await take_scene_snapshot(frame);
                    return {
                      item: { kind: "scene", title: shown_title, code: String(code), parts },
                      thumbnail: snapshot ? await thumbnail_of(snapshot) : "",
                    };
                  });
                },
                onError: (message) => fail(new Error(message)),
                onEnded: (message) => end_running(new Error(message)),
                onAlive: (frames) => {
                  last_beat = clock.now();
                  // A word the core may miss: the next beat says it again.
                  if (live() && scene_draws(frames))
                    Promise.resolve(deps.invoke("event|emit", { event: "scene-drawing" })).catch(() => {});
                },
                onFocused: (point) => focus_waiter?.(point),
                onSnapshot: (image) => snapshot_waiter?.(image),
              },
              { document, window, runtime, log },
            );
            card.body.appendChild(frame);
            ready_timer = clock.set_timeout(() => fail(new Timeout("el modelo no terminó de dibujarse")), READY_TIMEOUT_MS);
            const began_frame = clock.now();
            const watch = () => {
              watchdog = null;
              if (!live() || !frame.isConnected) return;
              const silence =
                last_beat === null
                  ? clock.now() - began_frame - SCENE_FIRST_BEAT_MS
                  : clock.now() - last_beat - SCENE_SILENCE_MS;
              if (silence <= 0) {
                watchdog = clock.set_timeout(watch, SCENE_WATCH_MS);
                return;
              }
              end_running(new Timeout("la escena dejó de responder"));
            };
            watchdog = clock.set_timeout(watch, SCENE_WATCH_MS);
            end_scene = () => {
              if (live() && frame.isConnected) end_running(new Error("la escena pasó su límite de memoria o de procesador"));
            };
          },
          (error) => {
            if (!live()) stop_ticker();
            fail(error);
          },
        );
    }

    start();
  }

  function waiter_for(ms, set) {
    return new Promise((resolve) => {
      let timer = null;
      const answer = (value) => {
        clock.clear_timeout(timer);
        set(null);
        resolve(value);
      };
      set(answer);
      timer = clock.set_timeout(() => answer(null), ms);
    });
  }

  async function focus_scene_part(n) {
    if (!scene) return null;
    const { frame } = scene;
    focus_waiter?.(null);
    const answered = waiter_for(FOCUS_TIMEOUT_MS, (fn) => {
      focus_waiter = fn;
    });
    frame.contentWindow?.postMessage({ type: "focus", index: n }, "*");
    const point = await answered;
    if (!point || !frame.isConnected) return null;
    const rect = frame.getBoundingClientRect();
    return { x: rect.left + point.x, y: rect.top + point.y };
  }

  function take_scene_snapshot(frame) {
    snapshot_waiter?.(null);
    const answered = waiter_for(SNAPSHOT_TIMEOUT_MS, (fn) => {
      snapshot_waiter = fn;
    });
    frame.contentWindow?.postMessage({ type: "snapshot" }, "*");
    return answered;
  }

  // ---- entry points ----

  async function show_visual(item, buddy_x, capture = null) {
    const services = services_for(capture?.data ?? null);
    if (item.kind === "note") {
      update_note_board(item.text, buddy_x, services);
      return;
    }
    close_visual();
    if (item.kind === "scene") open_scene_card(item.title, buddy_x, services, () => services.scene(item.brief));
    else if (item.kind === "draw") show_drawing(item, buddy_x, services);
    else if (item.kind === "render") await show_render(item, buddy_x, services);
  }

  function reopen_saved_visual(item, buddy_x) {
    const services = services_for(null);
    close_visual();
    if (!item || typeof item !== "object") return;
    if (item.kind === "scene") {
      open_scene_card(item.title, buddy_x, services, () => String(item.code ?? ""));
    } else if (item.kind === "draw") {
      show_drawing(item, buddy_x, services);
    } else {
      const title = item.title || DEFAULT_TITLE;
      const card = open_card({ title, kind: "render", buddy_x, save: services.save });
      const image = String(item.image ?? "");
      show_render_image(card, image, clean_labels(item.labels));
    }
    current?.card.markSaved();
  }

  return {
    parse_visual,
    has_unfinished_visual,
    update_note_board: (text, buddy_x) => update_note_board(text, buddy_x),
    forget_note_board() {
      note = null;
    },
    show_visual,
    reopen_saved_visual,
    reopen: (item) => reopen_saved_visual(item, deps.buddy_x()),
    close_visual,
    close: close_visual,
    // The core ended the process of the scene shown (past its limits).
    end_scene: () => end_scene(),
    open_scene_summary: () => (scene ? { title: scene.title, parts: [...scene.parts] } : null),
    focus_scene_part,
    take_scene_snapshot,
    make_thumbnail: thumbnail_of,
    is_open: () => current !== null,
    is_dragging: () => dragging,
    rect() {
      if (!current) return null;
      const r = current.element.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    },
  };
}
