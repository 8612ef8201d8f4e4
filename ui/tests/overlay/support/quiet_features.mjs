// Stand-ins for the overlay's features that need the buddy (realtime voice,
// action tags, pointing, the clock, marks, Steam), for the buddy's own tests:
// calls do nothing and queries answer "nothing there". A test replaces the
// ones it exercises.

export function quiet_features() {
  return {
    realtime: {
      available: false,
      speaking: () => false,
      clear_heard() {},
      start_listening() {},
      run_realtime_turn: async () => {},
      cancel() {},
      resolve_collector() {},
      collector: () => null,
      configure() {},
      reset_session() {},
      say_later() {},
    },
    actions: {
      parse_actions: () => [],
      run_actions: async () => "",
      is_screen_action: () => false,
    },
    pointing: {
      parse_targets: () => [],
      point_at_targets: async () => {},
      focus_part: async () => {},
      fly_to: async () => {},
    },
    clock: {
      parse_clock_intent: () => null,
      handle_clock_intent: async () => {},
      start() {},
    },
    marks: {
      lasso_active: () => false,
      cancel_lasso() {},
      select_area: async () => null,
      mask_area: async (capture) => capture,
      clear_area_outline() {},
      clear_marks() {},
      trail_point() {},
      start_mark() {},
      take_stroke: () => null,
      fade_mark() {},
      paint_stroke: async (data) => data,
      configure() {},
    },
    steam: {
      request_steam: async () => "",
    },
  };
}
