// The settings page's rows and controls: a row of a bold title, a small line
// and its control; a plain button; a switch around a checkbox.

export function create_controls(h) {
  const row = (title, small, control, extra = {}) =>
    h(
      "div",
      { class: "row " + (extra.class ?? "") },
      h("div", { class: "row-text" }, h("strong", {}, title), small ? h("small", { class: extra.small_class }, small) : null),
      control ? h("div", { class: "row-control" }, control) : null,
    );

  function button(text, on_click, props = {}) {
    return h("button", { type: "button", ...props, on: { click: on_click } }, text);
  }

  const switch_box = (input) => h("label", { class: "switch" }, input, h("span", { class: "knob" }));

  return { row, button, switch_box };
}
