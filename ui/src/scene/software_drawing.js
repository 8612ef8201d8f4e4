// Where no graphics processor draws, a software rasteriser does, on the
// processor, in the program's own process, which then also composites each
// frame in software: there a scene is drawn without multisampling (which
// costs the rasteriser several times a frame), on a drawing buffer of three
// quarters of a pixel to a CSS pixel (the card shows it scaled), at most 10
// times a second, and never while the rasteriser still draws the frame
// before; after a frame that took it a while, it rests as long again. A
// turning model then costs the program well under one core, however heavy
// it is.

const SOFTWARE_RENDERER = /llvmpipe|softpipe|swiftshader|swrast|software/i;
export const SOFTWARE_FRAME_MS = 1000 / 10;
export const SOFTWARE_PIXEL_RATIO = 0.75;
// Frames come at the display's beat: one a little early still draws.
const BEAT_SLACK_MS = 4;

// The name of what draws a WebGL context, as the driver gives it.
export function renderer_name(gl) {
  const info = gl.getExtension("WEBGL_debug_renderer_info");
  return String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? "");
}

export function is_software_renderer(name) {
  return SOFTWARE_RENDERER.test(String(name ?? ""));
}

// Which animation frames draw, for a WebGL 2 context `gl`; with `paced`
// false, every one. drawn(at) after each drawn frame.
export function frame_pacer(gl, paced) {
  let last = -Infinity;
  let pending = null; // {sync, at}: the last frame, until the rasteriser has drawn it
  let rest_until = -Infinity;
  return {
    due(at) {
      if (!paced) return true;
      if (pending) {
        const status = gl.clientWaitSync(pending.sync, 0, 0);
        if (status === gl.TIMEOUT_EXPIRED) return false;
        gl.deleteSync(pending.sync);
        rest_until = at + (at - pending.at);
        pending = null;
      }
      return at - last >= SOFTWARE_FRAME_MS - BEAT_SLACK_MS && at >= rest_until - BEAT_SLACK_MS;
    },
    drawn(at) {
      last = at;
      if (!paced) return;
      pending = { sync: gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0), at };
      gl.flush();
    },
  };
}
