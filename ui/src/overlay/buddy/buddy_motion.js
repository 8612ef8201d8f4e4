// Pure geometry of the buddy: the spring that trails the cursor, where the
// bubble goes beside it, the top drop zone and the interactive rectangles.

export const FOLLOW_OFFSET = { x: 18, y: 14 };

// One spring step per axis; answers the new position and velocity.
export function spring_step(position, velocity, target) {
  const vx = velocity.x * 0.55 + (target.x - position.x) * 0.06;
  const vy = velocity.y * 0.55 + (target.y - position.y) * 0.06;
  return { position: { x: position.x + vx, y: position.y + vy }, velocity: { x: vx, y: vy } };
}

export function spring_settled(position, velocity, target) {
  return Math.hypot(target.x - position.x, target.y - position.y) < 0.3 && Math.hypot(velocity.x, velocity.y) < 0.3;
}

// Offset of the bubble from the buddy: to its right when it fits, else to its
// left; lifted when it would run past the bottom of the window.
export function bubble_offset(buddy, bubble, window_size) {
  const left = buddy.x + 30 + bubble.width + 12 <= window_size.width ? 30 : -bubble.width - 8;
  const overflow = Math.max(0, buddy.y + 26 + bubble.height + 12 - window_size.height);
  return { left, top: 26 - overflow };
}

export function top_zone_rect(window_width) {
  return { left: window_width / 2 - 200, top: 0, right: window_width / 2 + 200, bottom: 72 };
}

// The top zone takes the mouse only for a drag that started outside it (a
// file carried towards the island), never for a click inside it.
export function next_top_zone_flag(flag, cursor, window_width) {
  if (!cursor.down) return false;
  if (!point_in_rect(cursor, top_zone_rect(window_width))) return true;
  return flag;
}

export function point_in_rect(point, rect) {
  return (
    rect !== null &&
    rect !== undefined &&
    point.x >= rect.left &&
    point.x <= rect.right &&
    point.y >= rect.top &&
    point.y <= rect.bottom
  );
}
