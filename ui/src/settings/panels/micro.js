// The microphone panel: where the system keeps its microphone, and the
// five-second test with its meter.

import { message_of } from "../../shared/dom.js";
import { draw_meter, read_level } from "../../shared/meter.js";

const MIC_TICK_MS = 70;
const MIC_TEST_MS = 5000;
const MIC_BARS = 34;

export function create_micro_panel(ctx) {
  const { h, window, state, invoke, now, random, texts } = ctx;
  const { button } = ctx.controls;

  const bars = Array.from({ length: MIC_BARS }, () => h("span", { class: "bar" }));
  const mic_status = h("small", { class: "mic-status" });
  const mic_button = button("Probar micrófono", () => mic_test());
  let mic_timer = null;
  const section = h(
    "section",
    {},
    h(
      "div",
      { class: "row" },
      h(
        "div",
        { class: "row-text" },
        h("strong", {}, "Micrófono"),
        h("small", {}, "Micrófono del sistema"),
        h("small", {}, `${texts.microphone_choice} Los integrados o con cable andan mejor que los Bluetooth.`),
      ),
    ),
    h("div", { class: "meter" }, bars),
    h("div", { class: "mic-line" }, mic_button, mic_status),
  );

  function reset_bars() {
    for (const bar of bars) {
      bar.style.height = "6px";
      bar.classList.remove("lit");
    }
  }

  async function mic_test() {
    try {
      await invoke("start_recording");
    } catch (error) {
      mic_status.textContent = "No pude usar el micrófono: " + message_of(error);
      return;
    }
    state.mic_running = true;
    mic_button.disabled = true;
    mic_status.textContent = "Hablá un poquito…";
    const started = now();
    let heard = 0;
    const tick = async () => {
      if (now() - started >= MIC_TEST_MS) {
        mic_timer = null;
        state.mic_running = false;
        invoke("stop_recording").catch(() => {});
        mic_button.disabled = false;
        reset_bars();
        mic_status.textContent =
          heard > 500
            ? "¡Te escucho perfecto!"
            : "Casi no te escuché. Revisá que el micrófono esté conectado y con permiso.";
        return;
      }
      const level = await read_level(invoke);
      draw_meter(bars, level, { base: 6, span: 34, random });
      if (level > 0.03) heard += MIC_TICK_MS;
      if (state.mic_running) mic_timer = window.setTimeout(tick, MIC_TICK_MS);
    };
    mic_timer = window.setTimeout(tick, MIC_TICK_MS);
  }

  function stop_mic_test() {
    if (!state.mic_running) return;
    state.mic_running = false;
    if (mic_timer !== null) window.clearTimeout(mic_timer);
    mic_timer = null;
    mic_button.disabled = false;
    reset_bars();
    invoke("stop_recording").catch(() => {});
  }

  return { section, on_close: stop_mic_test };
}
