// The overlay's DOM, kept thin: every decision is made in overlay.js; this
// module only writes what it is told into the page's elements.

// deps: document, window.
export function create_view({ document, window }) {
  const buddy = document.getElementById("buddy");
  const status = buddy.querySelector(".status");
  const bubble = buddy.querySelector(".bubble");
  const pointer_path = buddy.querySelector("svg.pointer path");
  let login_card = null;

  function rect_of(element) {
    if (!element || element.style.display === "none") return null;
    const r = element.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  }

  return {
    render_state(state, text) {
      buddy.dataset.state = state;
      status.textContent = text;
    },
    show_bubble(text) {
      bubble.textContent = text ?? "";
      bubble.hidden = !text;
    },
    bubble_size() {
      const r = bubble.getBoundingClientRect();
      return { width: r.width, height: r.height };
    },
    place_bubble({ left, top }) {
      bubble.style.left = `${left}px`;
      bubble.style.top = `${top}px`;
    },
    move_buddy(x, y) {
      buddy.style.transform = `translate(${x}px, ${y}px)`;
    },
    window_size() {
      return { width: window.innerWidth, height: window.innerHeight };
    },
    pixel_ratio() {
      return window.devicePixelRatio || 1;
    },
    add_pin_label(x, y, text) {
      const label = document.createElement("div");
      label.className = "pin-label";
      label.textContent = text;
      label.style.left = `${x}px`;
      label.style.top = `${y}px`;
      document.body.appendChild(label);
    },
    clear_pin_labels() {
      for (const label of document.querySelectorAll(".pin-label")) label.remove();
    },
    set_brand_color(color) {
      document.documentElement.style.setProperty("--brand", color);
      pointer_path?.setAttribute("fill", color);
    },
    set_hide_idle(on) {
      buddy.classList.toggle("hide-idle", on);
    },
    login_card_shown: () => login_card !== null,
    login_card_rect: () => rect_of(login_card),
    show_login_card(text, on_click) {
      login_card = document.createElement("div");
      login_card.className = "confirm-card login-card";
      const paragraph = document.createElement("p");
      paragraph.textContent = text;
      const button = document.createElement("button");
      button.className = "yes";
      button.textContent = "Continuar con Google";
      button.addEventListener("click", on_click);
      login_card.append(paragraph, button);
      document.body.appendChild(login_card);
    },
    update_login_card({ text, enabled, visible }) {
      if (!login_card) return;
      if (text !== undefined) login_card.querySelector("p").textContent = text;
      login_card.querySelector("button").disabled = !enabled;
      login_card.style.display = visible ? "" : "none";
    },
    remove_login_card() {
      login_card?.remove();
      login_card = null;
    },
    show_confirm_card(question, left, top, on_answer) {
      const card = document.createElement("div");
      card.className = "confirm-card";
      card.style.left = `${left}px`;
      card.style.top = `${top}px`;
      const paragraph = document.createElement("p");
      paragraph.textContent = question;
      const yes = document.createElement("button");
      yes.className = "yes";
      yes.textContent = "Sí, hacelo";
      yes.addEventListener("click", () => on_answer(true));
      const no = document.createElement("button");
      no.textContent = "No";
      no.addEventListener("click", () => on_answer(false));
      card.append(paragraph, yes, no);
      document.body.appendChild(card);
      return () => card.remove();
    },
  };
}
