// Small helpers the pages build their elements with.

// h(tag, props, ...children): "class" sets the class name, "on" an object of
// event handlers; other props set the element's property when it has one
// (and the value is not text) or else an attribute. Children that are null,
// undefined or false are left out; arrays are flattened.
export function element_maker(document) {
  return (tag, props = {}, ...children) => {
    const made = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === "class") made.className = value;
      else if (key === "on") for (const [event, fn] of Object.entries(value)) made.addEventListener(event, fn);
      else if (key in made && typeof value !== "string") made[key] = value;
      else made.setAttribute(key, value === true ? "" : value);
    }
    made.append(...children.flat().filter((child) => child !== null && child !== undefined && child !== false));
    return made;
  };
}

// The text of a failure as the interface shows it.
export const message_of = (error) => (typeof error === "string" ? error : String(error?.message ?? error));
