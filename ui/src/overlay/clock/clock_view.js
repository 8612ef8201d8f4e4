// The clock's DOM, kept thin: the pill at the top centre and the body of the
// ring card. Every decision is made in local_clock.js.

export function create_clock_view(document) {
  let pill = null;

  function element(tag, class_name, text) {
    const made = document.createElement(tag);
    if (class_name) made.className = class_name;
    if (text !== undefined) made.textContent = text;
    return made;
  }

  return {
    show_pill(text) {
      if (text === null) {
        if (pill) pill.hidden = true;
        return;
      }
      if (!pill) {
        pill = element("div");
        pill.id = "clock-pill";
        document.body.appendChild(pill);
      }
      pill.textContent = text;
      pill.hidden = false;
    },

    ring_card(model, handlers) {
      const body = element("div", "ring-body");
      const text = element("div", "ring-text");
      text.append(element("b", "", model.text), element("small", "", model.small));
      const chips = element("div", "ring-chips");
      for (const chip of model.chips) {
        const button = element("button", chip.on ? "chip on" : "chip", chip.label);
        button.addEventListener("click", () => {
          for (const other of chips.children) other.classList.toggle("on", other === button);
          handlers.choose(chip.minutes);
        });
        chips.append(button);
      }
      const actions = element("div", "ring-actions");
      const stop = element("button", "ring-stop", "Detener");
      stop.addEventListener("click", () => handlers.stop());
      const more = element("button", "ring-more", "Más tiempo");
      more.addEventListener("click", () => handlers.more());
      actions.append(stop, more);
      body.append(text, chips, actions);
      return body;
    },
  };
}
