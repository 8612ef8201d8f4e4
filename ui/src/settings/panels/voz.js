// The voice panel: the relay's voices filtered by gender, their samples, the
// realtime switch and the speed chips.

import { SPEEDS, selected_voice_id, speed_of, speed_text, voices_of_gender } from "./voice_rules.js";

export function create_voz_panel(ctx) {
  const { h, window, state, account, toast, save, toggle } = ctx;
  const { row, button } = ctx.controls;

  const gender_chips = [
    ["", "Todas"],
    ["female", "Mujer"],
    ["male", "Varón"],
  ].map(([value, text]) => {
    const chip = button(text, () => {
      state.gender = value;
      ctx.render();
    }, { class: "chip" });
    chip.dataset.gender = value;
    return chip;
  });
  const voice_list = h("div", { class: "voices" });
  const speed_chips = SPEEDS.map((speed) => {
    const chip = button(speed_text(speed), () => change_speed(speed), { class: "chip" });
    chip.dataset.speed = String(speed);
    return chip;
  });
  const section = h(
    "section",
    {},
    h("div", { class: "chips" }, gender_chips),
    voice_list,
    row(
      "Conversación en tiempo real",
      "Te contesto al instante y me podés interrumpir apretando el atajo mientras hablo.",
      toggle("realtimeVoice"),
    ),
    row("Velocidad", null, h("div", { class: "chips" }, speed_chips)),
  );

  const selected_voice = () => selected_voice_id(state.settings, state.default_voice);

  function stop_preview() {
    if (state.preview) {
      try {
        state.preview.pause();
      } catch {
        // Already stopped.
      }
    }
    state.preview = null;
  }

  function play_preview(voice, quiet = false) {
    stop_preview();
    if (!voice?.previewUrl) return;
    const audio = new window.Audio(voice.previewUrl);
    audio.playbackRate = speed_of(state.settings);
    state.preview = audio;
    Promise.resolve()
      .then(() => audio.play())
      .catch(() => {
        if (!quiet) toast("No pude reproducir la muestra");
      });
  }

  async function change_speed(speed) {
    await save({ voiceSpeed: speed });
    const voice = (state.voices ?? []).find((v) => v.id === selected_voice());
    if (voice) play_preview(voice, true);
  }

  function draw_voices() {
    if (state.voices_failed) {
      voice_list.replaceChildren(h("p", { class: "note" }, "No pude cargar las voces. Fijate la conexión."));
      return;
    }
    const shown = voices_of_gender(state.voices, state.gender);
    if (shown.length === 0) {
      voice_list.replaceChildren(h("p", { class: "note" }, state.voices ? "No hay voces así." : "Cargando voces…"));
      return;
    }
    voice_list.replaceChildren(
      ...shown.map((voice) => {
        const line = h(
          "div",
          {
            class: "voice" + (voice.id === selected_voice() ? " selected" : ""),
            on: { click: () => save({ voiceId: voice.id, voiceName: voice.name }) },
          },
          h("span", { class: "voice-text" }, h("strong", {}, voice.name), h("small", {}, voice.description ?? "")),
          voice.previewUrl
            ? h(
                "button",
                {
                  type: "button",
                  class: "play",
                  title: "Escuchar a " + voice.name,
                  on: {
                    click: (event) => {
                      event.stopPropagation();
                      play_preview(voice);
                    },
                  },
                },
                "▶",
              )
            : null,
        );
        line.dataset.voice = voice.id;
        return line;
      }),
    );
  }

  async function load_voices() {
    const answer = await account.post_json("/voices");
    if (!answer) {
      state.voices_failed = true;
    } else {
      state.voices = Array.isArray(answer.voices) ? answer.voices : [];
      state.default_voice = answer.defaultVoiceId ?? null;
    }
    draw_voices();
  }

  function render(settings) {
    for (const chip of speed_chips) chip.classList.toggle("current", Number(chip.dataset.speed) === speed_of(settings));
    for (const chip of gender_chips) chip.classList.toggle("current", chip.dataset.gender === state.gender);
    draw_voices();
  }

  return { section, render, on_close: stop_preview, load_voices };
}
