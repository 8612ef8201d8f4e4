import assert from "node:assert/strict";
import { test } from "node:test";

import { system_texts } from "../../src/shared/system_texts.js";

test("the web engine's user agent picks the Linux texts only on a Linux desktop", () => {
  const cases = [
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 Chrome/102.0 Safari/537.36", true],
    ["Mozilla/5.0 (X11; Linux aarch64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36", true],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36 Edg/130.0", false],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36", false],
    ["Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Mobile Safari/537.36", false],
    [undefined, false],
  ];
  for (const [agent, linux] of cases) {
    const { microphone_choice, microphone_hint } = system_texts(agent);
    assert.equal(microphone_choice.includes("configuración de sonido de tu escritorio"), linux, String(agent));
    assert.equal(microphone_hint.includes("En Mac"), !linux, String(agent));
  }
});
