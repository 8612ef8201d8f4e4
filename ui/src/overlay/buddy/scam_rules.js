// Whether the title of the window in front reads like a scam message, and
// the watch that warns about each title once and at most every 10 minutes.

// The Windows names and the Linux names of the same browsers and mail
// programs.
export const scam_apps =
  /^(chrome|chromium|msedge|firefox|firefox-esr|brave|opera|vivaldi|vivaldi-bin|arc|safari|outlook|olk|thunderbird|mailspring|hxoutlook)(\.exe)?$/i;

export const scam_urgent_patterns = [
  /tu cuenta (fue |será )?suspendida.{0,40}(ingres|verific|hac[eé] clic)/,
  /(pag[aá]|abon[aá]) (la deuda|el embargo) (hoy|ya|ahora)/,
];

export const scam_patterns = [
  /cuenta.{0,40}(suspendid|bloquead|inhabilitad|desactivad|restringid)/,
  /(verific|valid|confirm|actualiz|reactiv)(á|a|e|ar|ue|ques|ce) (tu|su|sus|tus) (cuenta|datos|identidad|clave|usuario|tarjeta)/,
  /(ingres|accedé|accede|hac[eé] clic) (acá|aqui|aquí|ahora|al siguiente)/,
  /(último|ultimo) aviso|aviso urgente|acción requerida|accion requerida|acción inmediata/,
  /(ganaste|ganador|fuiste seleccionad|premio|sorteo ganado|reembolso pendiente|devolución pendiente)/,
  /(token|clave de seguridad|coordenadas|cbu|cvu|pin) (vencid|bloquead|requerid|actualiz)/,
  /(movimiento|compra|transferencia|inicio de sesión) (sospechos|no reconocid|inusual)/,
  /(embargo|deuda pendiente|multa pendiente|intimación|intimacion)/,
];

export const scam_institutions =
  /(banco|bna|naci[oó]n|galicia|santander|bbva|macro|hsbc|icbc|brubank|ual[aá]|naranja ?x|mercado ?pago|mercadopago|modo|cuenta dni|provincia|ciudad|arca|afip|anses|mi argentina|correo argentino|andreani|oca|dhl|fedex|netflix|paypal|apple|microsoft|whatsapp)/;

const NOT_SUSPICIOUS = { suspicious: false, reason: "" };

export function scam_check(app) {
  if (!app || !app.title) return NOT_SUSPICIOUS;
  const program = String(app.exe ?? "")
    .split(/[\\/]/)
    .pop();
  if (!scam_apps.test(program)) return NOT_SUSPICIOUS;
  const title = String(app.title).toLowerCase().normalize("NFC");
  if (scam_urgent_patterns.some((pattern) => pattern.test(title))) {
    return { suspicious: true, reason: "el mensaje te apura para que entres o pagues" };
  }
  if (!scam_patterns.some((pattern) => pattern.test(title))) return NOT_SUSPICIOUS;
  const institution = scam_institutions.exec(title);
  if (!institution) return NOT_SUSPICIOUS;
  return { suspicious: true, reason: `habla de ${institution[1]} y te pide algo con apuro` };
}

export function create_scam_watch(cooldownMs = 600000) {
  const warned = new Set();
  let lastWarning = -Infinity;
  return {
    shouldWarn(app, now) {
      const result = scam_check(app);
      if (!result.suspicious) return result;
      const key = String(app.title).trim().toLowerCase();
      if (warned.has(key) || now - lastWarning < cooldownMs) return NOT_SUSPICIOUS;
      warned.add(key);
      lastWarning = now;
      return result;
    },
  };
}

export function scam_warning_text(reason) {
  return `⚠️ Ojo, esto tiene pinta de estafa: ${reason}. Nunca des tu clave, el token ni códigos. Si querés, preguntame y lo revisamos juntos.`;
}

// Two colours mixed in script ("#rrggbb", share of the first 0..1): the web
// engine of the program has no CSS color-mix().
export function mix_colours(a, b, share) {
  const parse = (hex) => {
    const value = parseInt(String(hex).replace("#", ""), 16);
    return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
  };
  const [x, y] = [parse(a), parse(b)];
  const mixed = x.map((c, i) => Math.round(c * share + y[i] * (1 - share)));
  return "#" + mixed.map((c) => c.toString(16).padStart(2, "0")).join("");
}
