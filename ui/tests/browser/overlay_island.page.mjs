// The island on the built overlay page: the hold that opens island home,
// the saved view's two-click removal and the problem report.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { START_TIME, drive, open_overlay, start_suite, until } from "./overlay_page.mjs";

let suite;
before(async () => {
  suite = await start_suite();
});
after(() => suite?.close());

const move = (overlay, x, y) => overlay.deliver("cursor-moved", { x, y, mx: x, my: y, down: false });
const home_shown = (overlay) =>
  overlay.page.evaluate(() => {
    const home = document.querySelector(".island-home");
    return Boolean(home && !home.hidden && !home.classList.contains("closing"));
  });
const click = (overlay, selector, text = null) =>
  overlay.page.evaluate(
    ([s, t]) => {
      const found = [...document.querySelectorAll(s)].find((node) => t === null || node.textContent === t);
      if (!found) throw new Error("nothing matches " + s + " " + t);
      found.click();
    },
    [selector, text],
  );

async function open_home(overlay) {
  await move(overlay, 640, 7);
  await overlay.page.clock.runFor(650);
  await move(overlay, 640, 7);
  await until(() => home_shown(overlay), "island home");
}

test("holding on the notch: 500 ms opens nothing, 650 ms opens island home", async () => {
  const overlay = await open_overlay(suite, {
    settings: { realtimeVoice: false, pushToTalk: "ctrl+alt" },
    context: { timezoneId: "UTC" },
  });
  await move(overlay, 640, 7);
  await overlay.page.clock.runFor(500);
  await move(overlay, 640, 7);
  await move(overlay, 640, 300);
  await overlay.page.clock.runFor(100);
  assert.equal(await home_shown(overlay), false);
  await open_home(overlay);
  const text = await overlay.page.textContent(".island-home");
  assert.ok(text.includes("Buen día, Ana."), text);
  assert.ok(text.includes("Mantené Ctrl + Alt y contame qué necesitás."), text);
  assert.equal(await overlay.page.textContent(".carousel-eyebrow"), "Novedades · versión 0.9.32");
  assert.equal(await overlay.page.textContent(".carousel-title"), "Ahora somos Velko", "the release notes' first item");
  assert.equal(await overlay.page.textContent(".carousel-text"), "Sin tilde. Y tenemos casa nueva: https://velko.app");
  await overlay.page.clock.runFor(7000);
  assert.equal(await overlay.page.textContent(".carousel-title"), "Marcá una parte de la pantalla");
  await move(overlay, 640, 7);
  await move(overlay, 640, 500);
  assert.equal(await home_shown(overlay), false, "leaving the home view closes it");
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("the saved view: × then ¿Borrar? deletes the item", async () => {
  const overlay = await open_overlay(suite);
  await overlay.script("list_saved", [
    { id: "17", title: "Plano", kind: "draw", createdAt: 1741600000, thumbnail: "" },
    { id: "18", title: "Otro", kind: "scene", createdAt: 1741600000, thumbnail: "" },
  ]);
  await open_home(overlay);
  await click(overlay, ".island-head button", "Guardados");
  await until(async () => (await overlay.page.locator(".saved-item").count()) === 2, "the saved items");
  await click(overlay, ".saved-remove");
  assert.equal(await overlay.page.textContent(".saved-remove.armed"), "¿Borrar?");
  assert.equal((await overlay.calls_of("delete_saved")).length, 0);
  await click(overlay, ".saved-remove.armed");
  await until(async () => (await overlay.calls_of("delete_saved")).length === 1, "delete_saved");
  assert.deepEqual((await overlay.calls_of("delete_saved"))[0].args, { id: "17" });
  await move(overlay, 640, 600);
  assert.equal(await home_shown(overlay), true, "the saved view stays open with the pointer away");
  await overlay.close();
});

test("a blank report is not sent; a typed one reaches /report", async () => {
  const overlay = await open_overlay(suite);
  await open_home(overlay);
  await click(overlay, ".island-foot button", "Reportar");
  await until(async () => (await overlay.page.locator(".report-text").count()) === 1, "the report view");
  await overlay.page.evaluate(() => (document.querySelector(".report-text").value = "   "));
  await click(overlay, ".report-send");
  await overlay.page.clock.runFor(200);
  assert.equal(suite.relay.requests("/report").length, 0);
  await overlay.page.evaluate(() => (document.querySelector(".report-text").value = "no abrió nada"));
  await click(overlay, ".report-send");
  await drive(overlay.page, async () => suite.relay.requests("/report").length === 1, "/report");
  assert.deepEqual(suite.relay.requests("/report")[0].body, { text: "no abrió nada", lastQuestion: "", lastAnswer: "" });
  await until(
    async () => (await overlay.page.textContent(".island-home")).includes("¡Gracias! Ya le llegó tu reporte al equipo."),
    "the thanks",
  );
  await overlay.close();
});

test("Ver on two dropped images opens the viewer; ArrowRight shows the next, Preguntale a Velko attaches it", async () => {
  const overlay = await open_overlay(suite);
  await overlay.script("image_for_view", ["iVBORw0KGgo=", "image/png"]);
  await overlay.script("image_for_claude", ["AAAA", 4, 3]);
  const image = (name) => ({ path: "/home/ana/" + name, name, is_dir: false, ext: "png", category: "imagen", bytes: 10, folder: null });
  await overlay.script("register_dropped", [image("a.png"), image("b.png")]);
  await overlay.deliver("drag-enter", { paths: ["/home/ana/a.png", "/home/ana/b.png"], position: { x: 640, y: 20 } });
  await until(async () => (await overlay.page.locator(".drop-pill").count()) > 0, "the ring");
  const pill = await overlay.page.evaluate(() => {
    const r = document.querySelector('.drop-pill[data-action="ver"]').getBoundingClientRect();
    return { x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2 };
  });
  await overlay.deliver("drag-over", { position: pill });
  await overlay.deliver("drag-drop", { paths: [], position: pill });
  await until(async () => (await overlay.page.locator(".island-card.as-viewer").count()) === 1, "the viewer");
  assert.ok((await overlay.page.textContent(".as-viewer")).includes("1 de 2"));
  await overlay.page.keyboard.press("ArrowRight");
  await until(async () => (await overlay.calls_of("image_for_view")).length === 2, "the next image");
  assert.deepEqual((await overlay.calls_of("image_for_view"))[1].args, { path: "/home/ana/b.png" });
  await until(async () => (await overlay.page.textContent(".island-card.as-viewer")).includes("2 de 2"), "2 de 2");
  await click(overlay, ".island-card.as-viewer button", "Preguntale a Velko");
  await until(async () => (await overlay.page.locator(".text-box .attach-chip").count()) === 1, "the chip");
  assert.equal(await overlay.page.textContent(".text-box .attach-chip"), "📎 b.png");
  await overlay.close();
});

const rect = (overlay, selector) =>
  overlay.page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  }, selector);
const centre = (r) => ({ x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2 });

test("the peeking notch: 290 x 36 at 6 px, shown with its four tools above island home, and taking the pointer", async () => {
  const overlay = await open_overlay(suite);
  await open_home(overlay);
  // Size changes take 0.42 s (of real time: transitions ignore the page's clock).
  await until(async () => (await rect(overlay, "#notch")).height === 36, "the notch's peek size");
  const notch = await rect(overlay, "#notch");
  assert.ok(notch.width >= 290 && notch.height >= 36, JSON.stringify(notch));
  assert.equal(notch.top, 6);
  const tools = await overlay.page.evaluate(() =>
    [...document.querySelectorAll("#notch .notch-tool")].map((tool) => ({
      word: tool.textContent,
      tooltip: tool.title,
      icon: Boolean(tool.querySelector("svg")),
      shown: tool.getBoundingClientRect().width > 0,
    })),
  );
  assert.deepEqual(tools, [
    { word: "Ajustes", tooltip: "Configuración", icon: true, shown: true },
    { word: "Guardados", tooltip: "Guardados", icon: true, shown: true },
    { word: "Reportar", tooltip: "Contanos si algo anduvo mal", icon: true, shown: true },
    { word: "Escribir", tooltip: "Escribir (Ctrl dos veces)", icon: true, shown: true },
  ]);
  assert.equal(await overlay.page.evaluate(() => getComputedStyle(document.querySelector("#notch")).opacity), "1");
  const home = await rect(overlay, ".island-home");
  assert.ok(home.top >= notch.bottom, `home at ${home.top}, notch down to ${notch.bottom}`);
  // What the pointer meets: each tool on the notch, the home's own buttons.
  const hits = await overlay.page.evaluate(() => {
    const hit = (node) => {
      const r = node.getBoundingClientRect();
      const found = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      return node.contains(found);
    };
    return [...document.querySelectorAll("#notch .notch-tool, .island-home button")].every(hit);
  });
  assert.equal(hits, true, "every tool and home button takes its own clicks");
  // The pointer on the notch keeps the overlay taking clicks and the home open.
  const on_notch = centre(notch);
  await move(overlay, on_notch.x + 100, on_notch.y);
  const toggles = await overlay.calls_of("set_click_through");
  assert.deepEqual(toggles.at(-1).args, { enabled: false });
  assert.equal(await home_shown(overlay), true);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("a notch tool ends the peek, then opens its own place", async (t) => {
  const cases = [
    { tool: "Ajustes", signed_in: true, shows: null, command: "open_settings_panel" },
    { tool: "Guardados", signed_in: true, shows: ".island-home .saved-grid", after_ms: 350 },
    { tool: "Escribir", signed_in: true, shows: ".text-box" },
    { tool: "Reportar", signed_in: true, shows: ".island-home .report-text" },
    { tool: "Reportar", signed_in: false, shows: ".login-card" },
  ];
  for (const c of cases) {
    await t.test(`${c.tool}${c.signed_in ? "" : " signed out"}`, async () => {
      const overlay = await open_overlay(suite, { signed_in: c.signed_in });
      await open_home(overlay);
      await click(overlay, "#notch .notch-tool", c.tool);
      if (c.after_ms) {
        await overlay.page.clock.runFor(c.after_ms - 50);
        assert.equal(await overlay.page.locator(c.shows).count(), 0, "not before its time");
      }
      await overlay.page.clock.runFor(400);
      if (c.command) {
        assert.equal((await overlay.calls_of(c.command)).length, 1);
        assert.equal(await home_shown(overlay), false);
      }
      if (c.shows) await until(async () => (await overlay.page.locator(c.shows).count()) === 1, c.shows);
      const peeking = await overlay.page.evaluate(() => document.querySelector("#notch").classList.contains("peek"));
      assert.equal(peeking, c.tool === "Guardados", "only the saved view peeks again");
      assert.deepEqual(overlay.errors, []);
      await overlay.close();
    });
  }
});

test("swiping the carousel: the card follows, springs back, 50 px steps, and a drag never clicks", async () => {
  const overlay = await open_overlay(suite);
  // The home grows out of the notch in real time (animations ignore the
  // page's clock): the card is measured where it comes to rest.
  const open_home_at_rest = async () => {
    await open_home(overlay);
    await until(
      () =>
        overlay.page.evaluate(() =>
          document
            .querySelector(".island-home")
            .getAnimations({ subtree: true })
            .every((animation) => animation.playState !== "running"),
        ),
      "island home at rest",
    );
  };
  await open_home_at_rest();
  const title = () => overlay.page.textContent(".carousel-title");
  const { page } = overlay;
  const swipe = async (dx, from = ".carousel-card") => {
    const start = centre(await rect(overlay, from));
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(start.x + dx / 2, start.y);
    await page.mouse.move(start.x + dx, start.y);
    const pose = await page.evaluate(() => {
      const card = document.querySelector(".carousel-card");
      return { transform: card.style.transform, opacity: card.style.opacity };
    });
    await page.mouse.up();
    return pose;
  };
  assert.equal(await title(), "Ahora somos Velko");
  // A short drag that starts on the card's button: it follows, comes back,
  // and "Ver novedades" does not run.
  assert.deepEqual(await swipe(-30, ".carousel-action"), { transform: "translateX(-30px) rotate(-0.5deg)", opacity: "0.925" });
  assert.equal(await title(), "Ahora somos Velko");
  assert.equal(await page.evaluate(() => document.querySelector(".carousel-card").style.transform), "");
  assert.equal((await overlay.calls_of("open_settings_panel")).length, 0, "the drag swallowed the click");
  assert.equal(await home_shown(overlay), true);
  // A 3 px wobble is a click.
  await swipe(3, ".carousel-action");
  assert.equal((await overlay.calls_of("open_settings_panel")).length, 1, "a still click goes through");

  await open_home_at_rest();
  await page.clock.runFor(5000);
  await swipe(-80);
  assert.equal(await title(), "Marcá una parte de la pantalla", "left: the next card");
  assert.equal(await page.evaluate(() => document.querySelector(".carousel-card").classList.contains("backwards")), false);
  await swipe(120);
  assert.equal(await title(), "Ahora somos Velko", "right: the previous card");
  assert.equal(await page.evaluate(() => document.querySelector(".carousel-card").classList.contains("backwards")), true);
  // The swipe started the 7 s over: the timer set at the start would have
  // moved on 2 s after the swipe.
  await page.clock.runFor(5000);
  assert.equal(await title(), "Ahora somos Velko");
  await page.clock.runFor(2100);
  assert.equal(await title(), "Marcá una parte de la pantalla");
  assert.equal(await page.evaluate(() => document.querySelector(".carousel-card").classList.contains("backwards")), false);
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

test("after a realtime turn the report sends what the voice heard and said, not an older typed exchange", async () => {
  const older = { at: START_TIME, items: [{ role: "user", text: "pregunta vieja" }, { role: "assistant", text: "respuesta vieja" }] };
  const overlay = await open_overlay(suite, {
    settings: { realtimeVoice: true },
    storage: { conversacion: JSON.stringify(older) },
  });
  // Some microphone audio, so that the voice hears something.
  await overlay.script("take_recording_chunk", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  suite.realtime.heard("¿qué tengo abierto?");
  suite.realtime.script("response", [
    [
      { type: "response.created", response: {} },
      { audio_ms: 100 },
      { type: "response.output_audio_transcript.done", transcript: "Un editor de texto." },
      { type: "response.done", response: { status: "completed", output: [] } },
    ],
  ]);
  await overlay.deliver("ptt-pressed");
  await drive(overlay.page, async () => (await overlay.state()) === "listening", "listening");
  await overlay.deliver("ptt-released");
  await drive(overlay.page, () => suite.relay.requests("/realtime/log").length === 1, "the realtime turn's end");
  await drive(overlay.page, async () => (await overlay.state()) === "idle", "idle");
  await open_home(overlay);
  await click(overlay, ".island-foot button", "Reportar");
  await until(async () => (await overlay.page.locator(".report-text").count()) === 1, "the report view");
  await overlay.page.evaluate(() => (document.querySelector(".report-text").value = "tardó mucho"));
  await click(overlay, ".report-send");
  await drive(overlay.page, async () => suite.relay.requests("/report").length === 1, "/report");
  assert.deepEqual(suite.relay.requests("/report")[0].body, {
    text: "tardó mucho",
    lastQuestion: "¿qué tengo abierto?",
    lastAnswer: "Un editor de texto.",
  });
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

const chat_lines = (overlay) =>
  overlay.page.evaluate(() =>
    [...document.querySelectorAll(".island-home .chat-line")].map((line) => ({
      role: line.classList.contains("user") ? "user" : "assistant",
      text: line.querySelector("span")?.textContent ?? line.textContent,
    })),
  );

test("the chat view: a typed question shows at once, and its answer is spoken only with Velko's voice on", async (t) => {
  const cases = [
    { voice: "1", tooltip: "Voz de Velko: prendida (contesta hablando)", spoken: true },
    { voice: "0", tooltip: "Voz de Velko: apagada (contesta solo por escrito)", spoken: false },
  ];
  for (const c of cases) {
    await t.test(c.tooltip, async () => {
      const overlay = await open_overlay(suite, { storage: { "chat-voz": c.voice } });
      suite.relay.script("/chat", { sse: [{ delta: "Son las tres de la tarde, más o menos." }] });
      await open_home(overlay);
      await click(overlay, ".island-head button", "Chat");
      await until(async () => (await overlay.page.locator(".chat-bar input").count()) === 1, "the chat view");
      assert.equal(await overlay.page.getAttribute(".chat-voice", "title"), c.tooltip);
      assert.equal(await overlay.page.textContent(".chat-empty"), "Todavía no hablamos. Preguntame algo (◕‿◕)");
      const at_once = await overlay.page.evaluate(() => {
        const input = document.querySelector(".chat-bar input");
        input.value = "  ¿qué hora es?  ";
        document.querySelector(".chat-bar").requestSubmit();
        return {
          input: input.value,
          locked: input.disabled && document.querySelector(".chat-send").disabled,
          thinking: document.querySelector(".chat-line.thinking")?.textContent,
          empty: document.querySelector(".chat-empty") !== null,
        };
      });
      assert.deepEqual(at_once, { input: "", locked: true, thinking: "pensando…", empty: false });
      await drive(
        overlay.page,
        async () => (await chat_lines(overlay)).some((line) => line.text === "Son las tres de la tarde, más o menos."),
        "the answer in the chat view",
      );
      assert.deepEqual(await chat_lines(overlay), [
        { role: "user", text: "¿qué hora es?" },
        { role: "assistant", text: "Son las tres de la tarde, más o menos." },
      ]);
      assert.equal(suite.relay.requests("/chat").at(-1).body.transcript, "¿qué hora es?");
      if (c.spoken) await drive(overlay.page, async () => suite.relay.requests("/tts").length === 1, "/tts");
      else {
        await overlay.page.clock.runFor(1000);
        assert.equal(suite.relay.requests("/tts").length, 0, "a muted turn says nothing");
      }
      assert.equal(await overlay.page.isDisabled(".chat-bar input"), false, "the rebuilt view takes text again");
      assert.deepEqual(overlay.errors, []);
      await overlay.close();
    });
  }
});

test("the chat view asks the relay for the log when opened over 60 s after its last sync, and shows what came", async () => {
  const overlay = await open_overlay(suite);
  const from_phone = { role: "user", text: "desde el teléfono", at: START_TIME - 60000 };
  suite.relay.script("/chat/history", { json: { entries: [from_phone] } });
  const syncs = () => suite.relay.requests("/chat/history").length;
  const open_chat = async () => {
    await open_home(overlay);
    await click(overlay, ".island-head button", "Chat");
    await until(async () => (await overlay.page.locator(".chat-bar input").count()) === 1, "the chat view");
  };
  await open_chat();
  await until(async () => syncs() === 1, "the first sync");
  await until(
    async () => (await chat_lines(overlay)).some((line) => line.text === "desde el teléfono"),
    "the synced line shown",
  );
  // Within 60 s of it the chat view does not ask again (the page's own
  // start-up sync, 4 s after start, is counted apart: its request reaches
  // the relay a moment after its timer, so it is waited for).
  await click(overlay, ".island-close");
  await overlay.page.clock.runFor(5000);
  await until(async () => syncs() === 2, "the page's start-up sync");
  const after_start = syncs();
  await open_chat();
  await overlay.page.clock.runFor(100);
  assert.equal(syncs(), after_start, "no sync within 60 s");
  await click(overlay, ".island-close");
  await overlay.page.clock.runFor(56000);
  await open_chat();
  await until(async () => syncs() === after_start + 1, "a sync past 60 s");
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});

// Animations run in real time, whatever the page's clock: the home is
// measured where it comes to rest.
const home_at_rest = (overlay) =>
  until(
    () =>
      overlay.page.evaluate(() => {
        const home = document.querySelector(".island-home");
        return Boolean(home) && home.getAnimations({ subtree: true }).every((a) => a.playState !== "running");
      }),
    "island home at rest",
  );

test("the saved view's line when nothing is saved runs across the view, in at most two lines", async () => {
  const overlay = await open_overlay(suite);
  await overlay.script("list_saved", []);
  await open_home(overlay);
  await click(overlay, ".island-head button", "Guardados");
  await until(async () => (await overlay.page.locator(".saved-empty").count()) === 1, "the empty line");
  await home_at_rest(overlay);
  const line = await overlay.page.evaluate(() => {
    const empty = document.querySelector(".saved-empty");
    const range = document.createRange();
    range.selectNodeContents(empty);
    const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
    return {
      text: empty.textContent,
      lines: tops.size,
      share: empty.getBoundingClientRect().width / document.querySelector(".saved-grid").getBoundingClientRect().width,
    };
  });
  assert.equal(line.text, "Todavía no guardaste nada. Cuando te muestre un dibujo, una imagen o un modelo 3D, tocá Guardar.");
  assert.ok(line.lines <= 2, `${line.lines} lines`);
  assert.ok(line.share > 0.9, `${Math.round(line.share * 100)} % of the grid's width`);
  await overlay.close();
});

test("island home opened over a visual card stays above it, and so does the buddy on the card", async () => {
  const overlay = await open_overlay(suite);
  const saved = Array.from({ length: 6 }, (_, i) => ({ id: String(i), title: `Cosa ${i}`, kind: "draw", createdAt: 1741600000, thumbnail: "" }));
  await overlay.script("list_saved", saved);
  // Reopened from the saved view: the card comes, and the saved view again.
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20"><rect width="40" height="20" fill="#cde8c4"/></svg>';
  await overlay.deliver("open-saved", { kind: "draw", title: "casa", svg });
  await overlay.page.clock.runFor(400);
  await until(async () => (await overlay.page.locator(".island-home .saved-item").count()) === 6, "the saved view");
  await home_at_rest(overlay);
  const card = await rect(overlay, ".visual-card");
  const home = await rect(overlay, ".island-home");
  assert.ok(card.left < home.right && card.top < home.bottom, `card ${JSON.stringify(card)}, home ${JSON.stringify(home)}`);
  // Every point of the home, its rounded corners aside, takes its own clicks.
  const covered = await overlay.page.evaluate((r) => {
    const home = document.querySelector(".island-home");
    const misses = [];
    for (let x = r.left + 28; x <= r.right - 28; x += 12)
      for (let y = r.top + 28; y <= r.bottom - 28; y += 12)
        if (!home.contains(document.elementFromPoint(x, y))) misses.push([Math.round(x), Math.round(y)]);
    return misses;
  }, home);
  assert.deepEqual(covered.slice(0, 5), [], `${covered.length} points of the home under something else`);
  // The buddy follows the pointer onto the card, and is drawn above it (it
  // takes no clicks: it is made to, here, to ask what lies on top).
  const on_card = { x: (card.left + card.right) / 2, y: (card.top + card.bottom) / 2 + 40 };
  await move(overlay, on_card.x, on_card.y);
  await overlay.page.clock.runFor(2000);
  const buddy_on_top = await overlay.page.evaluate(() => {
    const pointer = document.querySelector("#buddy svg.pointer");
    pointer.style.pointerEvents = "auto";
    const r = pointer.getBoundingClientRect();
    const found = document.elementFromPoint(r.left + r.width / 3, r.top + r.height / 3);
    return { inside: document.querySelector(".visual-card").contains(found) || pointer.contains(found), on_top: pointer.contains(found) };
  });
  assert.deepEqual(buddy_on_top, { inside: true, on_top: true });
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});
