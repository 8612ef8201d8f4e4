// Swiping the island carousel's card: past a few pixels the card follows
// the pointer, tilting and fading a little; on release it springs back, and
// a long enough swipe shows the next card (to the left) or the previous one
// (to the right). A drag never counts as a click on the card's button.

const FOLLOW_PX = 4;
const SWALLOW_PX = 6;
const STEP_PX = 50;
const SPRING_MS = 250;
const SPRING_EASING = "cubic-bezier(0.3, 1.3, 0.5, 1)";

// How the card sits with the pointer dx pixels from where it went down.
export function swipe_pose(dx) {
  return {
    transform: `translateX(${dx}px) rotate(${dx / 60}deg)`,
    opacity: String(1 - Math.min(0.5, Math.abs(dx) / 400)),
  };
}

// Which way a released swipe moves the carousel: 1 next, -1 previous, 0 none.
export function swipe_step(dx) {
  if (dx < -STEP_PX) return 1;
  if (dx > STEP_PX) return -1;
  return 0;
}

export const swallows_click = (dx) => Math.abs(dx) > SWALLOW_PX;

// Listens on the carousel's slot, whose card is rebuilt at every change;
// on_step(step) runs after a swipe that moves the carousel.
export function attach_carousel_swipe(slot, on_step) {
  let start = null;
  let dx = 0;
  let following = false;
  let swallow = false;
  const card = () => slot.firstElementChild;

  slot.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    start = event.clientX;
    dx = 0;
    following = false;
    swallow = false;
  });
  slot.addEventListener("pointermove", (event) => {
    if (start === null) return;
    dx = event.clientX - start;
    if (swallows_click(dx)) swallow = true;
    if (!following && Math.abs(dx) > FOLLOW_PX) {
      following = true;
      slot.setPointerCapture?.(event.pointerId);
    }
    if (following && card()) Object.assign(card().style, swipe_pose(dx));
  });
  const release = () => {
    if (start === null) return;
    start = null;
    const shown = card();
    if (following && shown) {
      const pose = swipe_pose(dx);
      shown.style.transform = "";
      shown.style.opacity = "";
      shown.animate?.([pose, { transform: "none", opacity: 1 }], { duration: SPRING_MS, easing: SPRING_EASING });
    }
    following = false;
    const step = swipe_step(dx);
    if (step) on_step(step);
  };
  slot.addEventListener("pointerup", release);
  slot.addEventListener("pointercancel", release);
  slot.addEventListener(
    "click",
    (event) => {
      if (!swallow) return;
      swallow = false;
      event.preventDefault();
      event.stopPropagation();
    },
    true,
  );
}
