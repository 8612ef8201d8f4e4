// Boundaries of the overlay's later features (realtime voice, action tags,
// pointing, the local clock, marks and the lasso, visual cards and scenes,
// drops, the island, the bird look, connectors, the update schedule and the
// text box). Each one is replaced by its own module when it lands; until
// then the calls do nothing and the queries answer "nothing there".

export function inert_later_parts() {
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
    },
    actions: {
      parse_actions: () => [],
      run_actions: async () => "",
      is_screen_action: () => false,
    },
    pointing: {
      parse_targets: () => [],
      point_at_targets: async () => {},
      focus_scene_part: async () => {},
      fly_to: async () => {},
    },
    clock: {
      parse_clock_intent: () => null,
      answer_locally: async () => {},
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
      paint_stroke: async (capture) => capture,
      configure() {},
    },
    visual: {
      is_open: () => false,
      is_dragging: () => false,
      rect: () => null,
      close() {},
      parse_visual: () => null,
      show_visual: async () => {},
      has_unfinished_visual: () => false,
      update_note_board() {},
      forget_note_board() {},
      open_scene_summary: () => null,
      reopen() {},
    },
    drops: {
      attachment_text: (question) => question,
      take_pending_images: () => [],
      transcribe_files: async () => "",
    },
    island: {
      update_notch_label() {},
      hold_to_open() {},
      rects: () => [],
      chat_view_open: () => false,
      refresh_chat_view() {},
    },
    bird: {
      active: () => false,
      hop() {},
      cursor_x() {},
      configure() {},
    },
    connectors: {
      show_connect_card() {},
    },
    updates: {
      start_schedule() {},
    },
    text_box: {
      tour_active: () => false,
      suggestions_rect: () => null,
      check_onboarding: async () => false,
      mark_island_intro_pending() {},
      listen() {},
    },
    steam: {
      request_steam: async () => "",
    },
  };
}
