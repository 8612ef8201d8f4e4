// The page-side interface over the mock host: what each call sends on the
// wire, events in and out, and the mock's scripts.
import { test } from "node:test";
import assert from "node:assert/strict";

import { create_interface } from "../../src/framework/interface.js";
import { create_mock_host } from "../../src/framework/mock.js";
import * as real from "../../src/framework/index.js";
import * as mocked from "../../src/framework/mock.js";

function setup(options) {
  const mock = create_mock_host(options);
  return { mock, ui: create_interface(() => mock.host) };
}

test("the mock module exports the same names as the real one", () => {
  const names = (m) => Object.keys(m).filter((n) => n !== "mock" && n !== "create_mock_host").sort();
  assert.deepEqual(names(mocked), Object.keys(real).sort());
});

test("each call sends its wire name and arguments", async () => {
  const { mock, ui } = setup();
  const rows = [
    [() => ui.invoke("get_settings"), "get_settings", {}],
    [() => ui.invoke("save", { n: 9007199254740991, list: [1, 2.5] }), "save", { n: 9007199254740991, list: [1, 2.5] }],
    [() => ui.emit("turn-finished"), "event|emit", { event: "turn-finished" }],
    [() => ui.emit("ping", { a: 1 }), "event|emit", { event: "ping", payload: { a: 1 } }],
    [() => ui.emitTo("settings", "direct", 7), "event|emit_to", { target: "settings", event: "direct", payload: 7 }],
    [() => ui.current_window.show(), "window|show", {}],
    [() => ui.current_window.hide(), "window|hide", {}],
    [() => ui.current_window.close(), "window|close", {}],
    [() => ui.current_window.set_focus(), "window|set_focus", {}],
    [() => ui.current_window.set_position(10, -20), "window|set_position", { x: 10, y: -20 }],
    [() => ui.current_window.start_dragging(), "window|start_dragging", {}],
    [() => ui.current_window.inner_position(), "window|inner_position", {}],
    [() => ui.current_window.scale_factor(), "window|scale_factor", {}],
    [() => ui.current_window.is_visible(), "window|is_visible", {}],
    [() => ui.app_version(), "app|version", {}],
    [() => ui.app_name(), "app|name", {}],
    [() => ui.app_identifier(), "app|identifier", {}],
    [() => ui.autostart.enable(), "autostart|enable", {}],
    [() => ui.autostart.disable(), "autostart|disable", {}],
    [() => ui.autostart.is_enabled(), "autostart|is_enabled", {}],
    [() => ui.updater.check(), "updater|check", {}],
    [() => ui.updater.download(), "updater|download", {}],
    [() => ui.updater.install(), "updater|install", {}],
    [() => ui.updater.download_and_install(), "updater|download_and_install", {}],
    [() => ui.process.exit(3), "process|exit", { code: 3 }],
    [() => ui.process.exit(), "process|exit", { code: 0 }],
    [() => ui.process.restart(), "process|restart", {}],
  ];
  for (const [run, name, args] of rows) {
    mock.calls.length = 0;
    await run();
    assert.deepEqual(mock.calls, [{ name, args }], name);
  }
});

test("answers come from scripts, built-ins or null", async () => {
  const { mock, ui } = setup({ version: "1.2.3" });
  mock.script("sum", ({ a, b }) => a + b).script("fails", { reject: "no salió" }).script("value", [1, "dos"]);
  mock.script("throws", () => {
    throw new Error("se rompió");
  });
  const rows = [
    [() => ui.invoke("sum", { a: 2, b: 3 }), { resolved: 5 }],
    [() => ui.invoke("value"), { resolved: [1, "dos"] }],
    [() => ui.invoke("fails"), { rejected: "no salió" }],
    [() => ui.invoke("throws"), { rejected: "se rompió" }],
    [() => ui.invoke("unscripted"), { resolved: null }],
    [() => ui.app_version(), { resolved: "1.2.3" }],
    [() => ui.app_name(), { resolved: "Tarvin" }],
    [() => ui.app_identifier(), { resolved: "com.tarvin.app" }],
  ];
  for (const [run, expected] of rows) {
    const outcome = await run().then((resolved) => ({ resolved }), (rejected) => ({ rejected }));
    assert.deepEqual(outcome, expected);
  }
});

test("listen, deliver, once and unlisten", async () => {
  const { mock, ui } = setup();
  const seen = [];
  const stop = await ui.listen("ping", (message) => seen.push(["a", message.event, message.payload]));
  await ui.once("ping", (message) => seen.push(["once", message.payload]));
  assert.deepEqual(mock.listening(), ["ping", "ping"]);
  assert.equal(mock.deliver("ping", { n: 1 }), true);
  assert.equal(mock.deliver("ping", { n: 2 }), true);
  assert.equal(mock.deliver("nobody", 1), false);
  await stop();
  assert.equal(mock.deliver("ping", { n: 3 }), false);
  assert.deepEqual(seen, [
    ["a", "ping", { n: 1 }],
    ["once", { n: 1 }],
    ["a", "ping", { n: 2 }],
  ]);
  assert.deepEqual(mock.listening(), []);
});

test("events emitted reach this window as the core sends them", async () => {
  const { ui } = setup({ label: "overlay" });
  const seen = [];
  await ui.listen("direct", (message) => seen.push(message.payload));
  await ui.emit("direct", 1);
  await ui.emitTo("overlay", "direct", 2);
  await ui.emitTo("settings", "direct", 3);
  await ui.emit("direct");
  assert.deepEqual(seen, [1, 2, null]);
  assert.equal(ui.current_window.label, "overlay");
});

test("download progress reaches its handler", async () => {
  const { mock, ui } = setup();
  const seen = [];
  await ui.updater.on_progress((progress) => seen.push(progress));
  mock.deliver("updater://download-progress", { received: 10, total: null });
  assert.deepEqual(seen, [{ received: 10, total: null }]);
});

test("outside the program every call is refused", async () => {
  const ui = create_interface(() => undefined);
  await assert.rejects(ui.invoke("x"), /no corre dentro de la aplicación/);
  await assert.rejects(ui.listen("x", () => {}), /no corre dentro de la aplicación/);
});
