// The texts that name where the person's system keeps a setting: the
// desktop's own settings on Linux, the Windows (and Mac) wording elsewhere.

const TEXTS = {
  linux: {
    microphone_choice: "Uso el que tengas elegido en la configuración de sonido de tu escritorio.",
    microphone_hint: "¿No se mueve? Revisá el micrófono en la configuración de sonido de tu escritorio.",
  },
  other: {
    microphone_choice: "Uso el que tengas elegido en Windows o Mac.",
    microphone_hint: "¿No se mueve? Revisá el micrófono. En Mac: Ajustes → Privacidad → Micrófono.",
  },
};

// The web engine names the system in its user agent: "X11; Linux" on a Linux
// desktop ("Android" says Linux too, and is none).
export function system_texts(user_agent) {
  const agent = String(user_agent ?? "");
  const linux = /\bLinux\b/.test(agent) && !/\bAndroid\b/.test(agent);
  return linux ? TEXTS.linux : TEXTS.other;
}
