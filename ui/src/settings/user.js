// The signed-in user beside the navigation: the name ("Tu cuenta" when there
// is none), the e-mail and the avatar (the name's first letter, replaced by
// the picture once it loaded).

export function show_signed_in_user({ h, $, session }) {
  const user = session.signed_in() ? session.current_user() : null;
  const name = user?.name || "Tu cuenta";
  $(".user-name").textContent = name;
  $(".user-email").textContent = user?.email ?? "";
  const avatar = $(".avatar");
  avatar.replaceChildren(h("span", { class: "letter" }, String(name).charAt(0).toUpperCase()));
  if (user?.picture) {
    const picture = h("img", { alt: "", referrerPolicy: "no-referrer" });
    picture.addEventListener("load", () => avatar.replaceChildren(picture), { once: true });
    picture.src = user.picture;
  }
  return user;
}
