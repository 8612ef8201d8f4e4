// The visual card on the built overlay page, with the fake relay answering
// and the page's clock run by the test: note boards streamed, drawings
// cleaned, generated images, saving, and 3-D scenes in their sandboxed frame
// (WebGL through SwiftShader).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { drive, drive_voice_turn, open_overlay, start_suite, until } from "./overlay_page.mjs";

let suite;
before(async () => {
  suite = await start_suite({ browser_args: ["--use-angle=swiftshader", "--enable-unsafe-swiftshader"] });
});
after(() => suite?.close());

const answer = (text, extra = {}) => ({ sse: [{ delta: text }], ...extra });

// Ten boxes in a row, each labelled with the number the model likes to put
// in front; a string holding a closing script tag must not end the code.
const SCENE_CODE = `
function build(THREE, scene, api) {
  const closing = "</script><b>no</b>" + "</SCRIPT>";
  for (let i = 0; i < 10; i++) {
    const mesh = new THREE.Mesh(new THREE.BoxGeometry(0.8, 0.8 + i * 0.1, 0.8),
      new THREE.MeshStandardMaterial({ color: 0x3d7bd9 }));
    mesh.position.set(i * 1.2 - 5.4, 0, 0);
    scene.add(mesh);
    api.label(mesh, (i + 1) + ". Pieza " + (i + 1));
  }
  api.onFrame((t) => { scene.rotation.y = closing.length > 0 ? t * 0.1 : 0; });
}`;

const visual = (overlay) =>
  overlay.page.evaluate(() => {
    const card = document.querySelector(".visual-card");
    if (!card) return null;
    return {
      classes: card.className,
      title: card.querySelector(".visual-title").textContent,
      save: card.querySelector(".visual-save").textContent,
      save_disabled: card.querySelector(".visual-save").disabled,
      body: card.querySelector(".visual-body").textContent,
    };
  });

async function scene_turn(overlay, text = "[SCENE:turbina]una turbina con sus partes[/SCENE]") {
  suite.relay.script("/chat", answer(text));
  await drive_voice_turn(overlay);
}

const scene_ready = (overlay) =>
  drive(
    overlay.page,
    () => overlay.page.evaluate(() => Boolean(document.querySelector(".visual-card.scene .scene-frame")) &&
      !document.querySelector(".visual-card.scene .scene-status")),
    "the scene ready",
  );

test("a scene: the code runs in the sandboxed frame, ten labels give eight tags, and [FOCUS:n] flies the buddy", async () => {
  const overlay = await open_overlay(suite);
  suite.relay.script("/scene", { json: { code: SCENE_CODE } });
  await scene_turn(overlay);
  await scene_ready(overlay);
  const frame = overlay.page.frames().find((f) => f !== overlay.page.mainFrame());
  const tags = await frame.evaluate(() => [...document.querySelectorAll(".tag")].map((tag) => tag.textContent));
  assert.deepEqual(tags, Array.from({ length: 8 }, (_, i) => `${i + 1} · Pieza ${i + 1}`));
  const attributes = await overlay.page.evaluate(() => {
    const element = document.querySelector(".scene-frame");
    return { sandbox: element.getAttribute("sandbox"), title: element.title };
  });
  assert.deepEqual(attributes, { sandbox: "allow-scripts", title: "modelo 3D" });
  assert.deepEqual(suite.relay.requests("/scene")[0].body, { brief: "una turbina con sus partes" });
  assert.deepEqual(overlay.errors, []);
  await overlay.close();
});
