// The one small DOM helper the overlay's views share: an element with its
// class and text.
export function element_maker(document) {
  return (tag, class_name, text) => {
    const made = document.createElement(tag);
    if (class_name) made.className = class_name;
    if (text !== undefined) made.textContent = text;
    return made;
  };
}
